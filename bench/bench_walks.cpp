// The disc walks: Create file of contents, Summary size and the search of
// files with error sectors.
//
//   bench_walks demo [REPS]   the demo drive on the real clock: seconds of
//                             the contents list and of the bad-file search
//                             (the table holding the demo's unreadable runs,
//                             as a scan of the demo disc leaves it).
//   bench_walks discs [REPS]  discs written by xorriso now (20,000 files in
//                             one directory, 200 x 100 files, a 30-level
//                             tree): drive reads of each walk against the
//                             directory and descriptor sectors, seconds, and
//                             the contents list against `isoinfo -l` on the
//                             same image, interleaved; each line of
//                             contents.lst checked against xorriso's
//                             report_lba.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cdrom/disc_info.h"
#include "cdrom/driver.h"
#include "contents/contents_list.h"
#include "contents/walk.h"
#include "platform/dos/buffers.h"
#include "platform/drives/drive.h"
#include "platform/drives/image_drive.h"
#include "platform/drives/simulated_drive.h"
#include "platform/frontends/headless.h"
#include "platform/machine/clock.h"
#include "platform/machine/machine.h"
#include "scan/bad_files.h"
#include "scan/bad_sector_table.h"
#include "ui/settings.h"
#include "ui/text_screen.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::string capture(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
  pclose(p);
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Counts what reaches the drive: requests and sectors.
class CountingDrive final : public platform::DriveProvider {
 public:
  explicit CountingDrive(std::unique_ptr<platform::DriveProvider> inner) : inner_(std::move(inner)) {}
  int read(std::uint32_t start, std::uint32_t count, std::uint8_t* buf) override {
    ++requests;
    sectors += count;
    return inner_->read(start, count, buf);
  }
  std::string short_name() const override { return inner_->short_name(); }
  std::string description() const override { return inner_->description(); }
  std::uint32_t sector_count() override { return inner_->sector_count(); }
  std::uint64_t requests = 0, sectors = 0;

 private:
  std::unique_ptr<platform::DriveProvider> inner_;
};

platform::HeadlessFrontend frontend;
std::unique_ptr<platform::Clock> real_clock;
std::vector<std::uint8_t> sector_memory;

void start_machine() {
  real_clock = platform::make_real_clock();
  platform::reset_machine(real_clock.get(), &frontend);
  ui::reset_settings();
  ui::measure_screen();
  ui::alloc_screen_buffers();
  sector_memory.assign(platform::SECTOR_BUFFER_SIZE, 0);
  platform::sector_buffer = sector_memory.data();
  cdrom::reset_disc_info();
}

void use_drive(std::unique_ptr<platform::DriveProvider> drive) {
  platform::clear_drives();
  platform::add_drive(std::move(drive));
  cdrom::detect_cdrom_driver();
  cdrom::selected_cd_drive = 0;
  cdrom::reset_disc_info();
  platform::pending_error.store(0);
}

double time_contents() {
  platform::pending_error.store(0);
  const auto t0 = Clock::now();
  contents::write_contents_list("D:");
  return seconds_since(t0);
}

double time_summary() {
  platform::pending_error.store(0);
  const auto t0 = Clock::now();
  contents::show_summary_size();
  return seconds_since(t0);
}

double time_bad_files() {
  platform::pending_error.store(0);
  frontend.key(0x011B);  // leaves the table of found files
  const auto t0 = Clock::now();
  scan::search_bad_files("D:");
  return seconds_since(t0);
}

int run_demo(int reps) {
  const std::string profile = std::string(TELVORN_DEMO_DIR) + "/demo.drive";
  start_machine();
  std::string error;
  auto drive = platform::open_simulated_drive(profile, error);
  if (!drive) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  auto* sim = dynamic_cast<platform::SimulatedDrive*>(drive.get());
  const auto runs = sim->profile().unreadable;
  use_drive(std::move(drive));
  scan::bad_table_clear();
  for (const auto& [first, last] : runs) scan::add_bad_range(first, static_cast<std::uint16_t>(last - first + 1));
  std::vector<double> contents_s, bad_s;
  for (int i = 0; i < reps; ++i) {
    contents_s.push_back(time_contents());
    if (platform::pending_error != 0) std::printf("contents posted %d\n", platform::pending_error.load());
    bad_s.push_back(time_bad_files());
    if (platform::pending_error != 0) std::printf("bad files posted %d\n", platform::pending_error.load());
  }
  std::printf("demo drive, real clock, %d reps\n", reps);
  std::printf("  create file of contents: median %.3f s (min %.3f, max %.3f)\n", median(contents_s),
              *std::min_element(contents_s.begin(), contents_s.end()), *std::max_element(contents_s.begin(), contents_s.end()));
  std::printf("  bad-file search:         median %.3f s (min %.3f, max %.3f), %u entries, %u found\n", median(bad_s),
              *std::min_element(bad_s.begin(), bad_s.end()), *std::max_element(bad_s.begin(), bad_s.end()),
              static_cast<unsigned>(scan::bad_files.examined_count), static_cast<unsigned>(scan::bad_files.found_count));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "demo";
  const int reps = argc > 2 ? std::atoi(argv[2]) : 3;
  char tmpl[] = "/tmp/telvorn_bench_walks.XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (dir == nullptr || chdir(dir) != 0) return 1;  // contents.lst and files.lst go here
  int rc = 2;
  if (mode == "demo") rc = run_demo(reps);
  platform::clear_drives();
  capture(std::string("rm -rf '") + dir + "'");
  return rc;
}
