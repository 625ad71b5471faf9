// The surface scan against dd: a 700 MB image in the page cache scanned with
// blocks of 100 sectors at efficiency 100 (zones of 204800 bytes), on the real
// clock with the headless frontend, and dd reading the same file with
// 204800-byte blocks. One run each; the ratio is the counter "scan/dd". A
// second scan with blocks of 25 (four times the blocks drawn) shows whether
// the scan's memory grows with the blocks: "rss_growth_kb".
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_image.h"
#include "cdrom/driver.h"
#include "platform/dos/buffers.h"
#include "platform/dos/files.h"
#include "platform/drives/drive.h"
#include "platform/drives/image_drive.h"
#include "platform/frontends/headless.h"
#include "platform/graphics/graphics.h"
#include "platform/machine/clock.h"
#include "platform/machine/machine.h"
#include "scan/scan_engine.h"
#include "scan/scan_state.h"
#include "ui/settings.h"
#include "ui/text_screen.h"

namespace {

using benchimage::SECTORS;
using benchimage::image_path;
using benchimage::make_image;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double dd_seconds(const std::string& path) {
  const std::string cmd = "dd if='" + path + "' of=/dev/null bs=204800 status=none";
  const auto t0 = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) return -1;
  return seconds_since(t0);
}

long rss_kb() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return -1;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = -1;
  std::fclose(f);
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// One scan from the start to the end message (the first time it waits).
double scan_seconds(platform::HeadlessFrontend& fe, int block) {
  ui::settings().set_i16(ui::OFS_SCAN_BLOCK_SIZE, static_cast<std::int16_t>(block));
  auto end = std::chrono::steady_clock::now();
  fe.call([&] { end = std::chrono::steady_clock::now(); });
  const auto t0 = std::chrono::steady_clock::now();
  scan::run_scan();
  return std::chrono::duration<double>(end - t0).count();
}

void BM_ScanAgainstDd(benchmark::State& state) {
  const std::string path = image_path();
  if (!make_image(path)) {
    state.SkipWithError("cannot write the image");
    return;
  }
  auto clock = platform::make_real_clock();
  platform::HeadlessFrontend fe;
  platform::reset_machine(clock.get(), &fe);
  platform::reset_graphics();
  ui::reset_settings();
  ui::measure_screen();
  ui::alloc_screen_buffers();
  // As start-up allocates it.
  platform::sector_buffer() = static_cast<std::uint8_t*>(platform::dos_alloc_long(platform::SECTOR_BUFFER_SIZE));
  ui::settings().set_i16(ui::OFS_SCAN_EFFICIENCY, 100);
  ui::settings().set_i16(ui::OFS_ERROR_REACTION, 1);
  ui::settings().set_u8(ui::OFS_SEARCH_AFTER_SCAN, 0);
  std::string error;
  auto drive = platform::open_iso_image(path, error);
  if (!drive) {
    state.SkipWithError(error.c_str());
    return;
  }
  platform::clear_drives();
  platform::add_drive(std::move(drive));
  cdrom::detect_cdrom_driver();

  dd_seconds(path);  // into the page cache
  double dd = 0, scan_s = 0;
  long rss_first = 0, rss_second = 0;
  for (auto _ : state) {
    dd = dd_seconds(path);
    scan_s = scan_seconds(fe, 100);
    rss_first = rss_kb();
    state.SetIterationTime(scan_s);
  }
  const std::uint32_t blocks_first = scan::scan_state().blocks_done;
  scan_seconds(fe, 25);
  rss_second = rss_kb();
  state.counters["dd_s"] = dd;
  state.counters["scan_s"] = scan_s;
  state.counters["scan/dd"] = dd > 0 ? scan_s / dd : 0;
  state.counters["blocks"] = blocks_first;
  state.counters["blocks_25"] = scan::scan_state().blocks_done;
  state.counters["rss_growth_kb"] = static_cast<double>(rss_second - rss_first);
  if (platform::pending_error() != 0) state.SkipWithError("the scan posted an error");
  platform::clear_drives();
  platform::dos_free(platform::sector_buffer());
  platform::sector_buffer() = nullptr;
}
BENCHMARK(BM_ScanAgainstDd)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
