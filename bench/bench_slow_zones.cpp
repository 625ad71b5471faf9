// Slow zones on simulated drives, on the virtual clock, through the menu's
// scan and its end (the re-read included):
// - the detection table: a disc of 333,000 sectors read by a CLV 48x and a
//   CAV 52x drive in blocks of 25, 50 and 100, with one zone of 1 block,
//   1 %, 5 %, 12 %, 25 %, 50 % or 75 % of the disc at its start, middle or
//   outer end, every sector of it 1.5, 2 or 4.6 times slower to read; a zone
//   counts as found when the scan keeps exactly one zone whose first and
//   last sectors lie within one block of the true ones and the verdict is
//   "degrading". The same drives with clean discs keep no zone.
// - the sweep of clean discs: CLV and CAV (and P-CAV and Z-CLV, counted
//   apart), 14 speeds from 1x to 52x, 4 caches, 3 block sizes, 6
//   efficiencies, 3 disc sizes (6,048 scans a pair of modes), where every
//   zone kept is a false alarm.
// Counters: found/zones (the table), clean_zones, sweep_scans, sweep_false,
// pcav_scans, pcav_false, zclv_scans, zclv_false.
// To look at one case: BENCH_ONLY=CLV or CAV (one drive of the table),
// BENCH_CASE="50 75% start 1.5" (one zone; BENCH_LAW=1 prints the law of a
// missed one), BENCH_SWEEP="Z-CLV 20 2048 100 10 333000" (one scan of
// the sweep: mode, speed, cache KB, block, efficiency, sectors; with its curve).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../tests/common/test_drives.h"
#include "app/disc_health.h"
#include "cdrom/disc_info.h"
#include "cdrom/driver.h"
#include "platform/dos/buffers.h"
#include "platform/drives/drive.h"
#include "platform/drives/simulated_drive.h"
#include "platform/frontends/headless.h"
#include "platform/graphics/graphics.h"
#include "platform/machine/clock.h"
#include "platform/machine/machine.h"
#include "report/history.h"
#include "scan/bad_sector_table.h"
#include "scan/scan_engine.h"
#include "ui/settings.h"
#include "ui/text_screen.h"

namespace {

constexpr std::uint32_t SECTORS = 333000;

struct Machine {
  platform::VirtualClock clock;
  platform::HeadlessFrontend frontend;
  std::vector<std::uint8_t> work = std::vector<std::uint8_t>(platform::SECTOR_BUFFER_SIZE);
  std::string data_home;
  Machine() {
    platform::reset_machine(&clock, &frontend);
    platform::reset_graphics();
    ui::reset_settings();
    ui::measure_screen();
    ui::alloc_screen_buffers();
    platform::sector_buffer() = work.data();
    ui::settings().set_u8(ui::OFS_SEARCH_AFTER_SCAN, 0);
    data_home = std::filesystem::temp_directory_path().string() + "/bench_slow_zones." + std::to_string(getpid());
    setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    app::install_scan_health_hooks();
  }
  ~Machine() {
    std::filesystem::remove_all(data_home);
    platform::clear_drives();
    platform::sector_buffer() = nullptr;
  }
};

enum class Mode { CLV, CAV, PCAV, ZCLV };
const char* const MODE_NAMES[] = {"CLV", "CAV", "P-CAV", "Z-CLV"};

struct Drive {
  double speed;
  Mode mode;
  std::uint32_t cache_kb;
};

// The drive's law: a P-CAV drive rises as CAV to three quarters of its
// speed, reached about halfway out, and reads on at that; a Z-CLV drive of
// top speed X reads X/2, 2X/3, 5X/6 and X in four quarters of the disc
// (the steps of a 24x-32x-40x-48x drive).
void set_mode(platform::SimProfile& p, const Drive& d, std::uint32_t sectors) {
  p.speed_x = d.speed;
  p.cav = d.mode == Mode::CAV || d.mode == Mode::PCAV;
  if (d.mode == Mode::PCAV) p.pcav_x = d.speed * 0.75;
  if (d.mode == Mode::ZCLV)
    p.zones = {{0, d.speed / 2}, {sectors / 4, d.speed * 2 / 3}, {sectors / 2, d.speed * 5 / 6}, {sectors / 4 * 3, d.speed}};
}

// One menu scan of a disc on the drive, and what its end made of it.
report::ScanAssessment scan_disc(const Drive& d, std::uint32_t sectors, int block, int efficiency,
                                 const std::vector<platform::SimProfile::SlowRun>& slow) {
  platform::clear_drives();
  platform::SimProfile p;
  p.name = "SIM";
  set_mode(p, d, sectors);
  p.cache_kb = d.cache_kb;
  p.sectors = sectors;
  p.slow = slow;
  platform::add_drive(std::make_unique<platform::SimulatedDrive>(p, std::make_unique<testdisc::BlankVolume>(sectors)));
  cdrom::reset_disc_info();
  cdrom::detect_cdrom_driver();
  cdrom::selected_cd_drive() = 0;
  ui::settings().set_i16(ui::OFS_SCAN_BLOCK_SIZE, static_cast<std::int16_t>(block));
  ui::settings().set_i16(ui::OFS_SCAN_EFFICIENCY, static_cast<std::int16_t>(efficiency));
  ui::settings().set_i16(ui::OFS_ERROR_REACTION, 1);
  platform::pending_error() = 0;
  std::filesystem::remove_all(std::getenv("XDG_DATA_HOME"));
  scan::run_scan();
  return app::last_scan_assessment();
}

// Every sector of [first, last] `times` slower than the drive reads it
// there: a run per 100 sectors, each with the extra time of its place.
std::vector<platform::SimProfile::SlowRun> slower(const Drive& d, std::uint32_t first, std::uint32_t last, double times) {
  platform::SimProfile p;
  set_mode(p, d, SECTORS);
  p.sectors = SECTORS;
  const platform::SimulatedDrive model(p, nullptr);
  std::vector<platform::SimProfile::SlowRun> runs;
  for (std::uint32_t s = first; s <= last; s += 100) {
    const std::uint32_t e = std::min(last, s + 99);
    const double per_sector_ms = model.media_time_us(s, e - s + 1) / 1000.0 / (e - s + 1);
    runs.push_back({s, e, per_sector_ms * (times - 1)});
  }
  return runs;
}

void BM_DetectionTable(benchmark::State& state) {
  Machine m;
  const struct { const char* name; Drive drive; } drives[] = {{"CLV 48x", {48, Mode::CLV, 2048}}, {"CAV 52x", {52, Mode::CAV, 2048}}};
  const char* only = std::getenv("BENCH_ONLY");  // "CLV" or "CAV": one drive
  const int blocks[] = {25, 50, 100};
  const struct { const char* name; double share; } widths[] = {
      {"1 block", 0}, {"1%", 0.01}, {"5%", 0.05}, {"12%", 0.12}, {"25%", 0.25}, {"50%", 0.5}, {"75%", 0.75}};
  const char* places[] = {"start", "middle", "end"};
  const double slownesses[] = {1.5, 2, 4.6};
  int zones = 0, found = 0, clean_zones = 0, clean_scans = 0;
  for (auto _ : state) {
    std::printf("%-8s %5s %-8s %-6s %5s  %-9s %s\n", "drive", "block", "zone", "place", "times", "found", "kept zones");
    for (const auto& d : drives)
      for (const int block : blocks) {
        if (only && std::strncmp(only, d.name, 3) != 0) continue;
        const report::ScanAssessment clean = scan_disc(d.drive, SECTORS, block, 100, {});
        ++clean_scans;
        clean_zones += static_cast<int>(clean.slow_zones.size());
        std::printf("%-8s %5d %-8s %-6s %5s  %-9s %zu (%s)\n", d.name, block, "clean", "-", "-",
                    clean.slow_zones.empty() ? "ok" : "FALSE", clean.slow_zones.size(), report::verdict_name(clean.verdict));
        for (const auto& w : widths)
          for (int place = 0; place < 3; ++place)
            for (const double times : slownesses) {
              if (const char* c = std::getenv("BENCH_CASE");  // "block width place times": one case
                  c && std::string(c) != std::to_string(block) + " " + w.name + " " + places[place] + " " +
                                             std::to_string(times).substr(0, 3))
                continue;
              const std::uint32_t width =
                  w.share == 0 ? static_cast<std::uint32_t>(block) : static_cast<std::uint32_t>(SECTORS * w.share);
              const std::uint32_t usable = SECTORS / block * block;  // the scan reads whole blocks
              std::uint32_t first = place == 0 ? 0 : place == 1 ? (usable - width) / 2 : usable - width;
              if (w.share == 0) first = first / block * block;
              const std::uint32_t last = first + width - 1;
              const report::ScanAssessment a = scan_disc(d.drive, SECTORS, block, 100, slower(d.drive, first, last, times));
              ++zones;
              const bool ok = a.slow_zones.size() == 1 && a.verdict == report::Verdict::DEGRADING &&
                              std::llabs(static_cast<long long>(a.slow_zones[0].first) - first) <= block &&
                              std::llabs(static_cast<long long>(a.slow_zones[0].first + a.slow_zones[0].count - 1) - last) <= block;
              found += ok;
              std::string kept;
              for (const auto& z : a.slow_zones)
                kept += std::to_string(z.first) + "-" + std::to_string(z.first + z.count - 1) + " ";
              if (kept.size() > 60) kept = kept.substr(0, 60) + "... ";
              std::printf("%-8s %5d %-8s %-6s %5.1f  %-9s %u-%u -> %s(%s; %zu candidates)\n", d.name, block, w.name,
                          places[place], times, ok ? "ok" : "MISSED", first, last, kept.c_str(),
                          report::verdict_name(a.verdict), a.slow_check.candidates.size());
              if (!ok && std::getenv("BENCH_LAW")) {
                const report::SpeedLaw law = report::fit_speed_law(app::report_of_menu_scan().speed_kbps, SECTORS);
                std::printf("    law a=%g b=%g s0=%g\n", law.a, law.b, law.b > 0 ? law.a / law.b : 0);
              }
            }
      }
  }
  state.counters["zones"] = zones;
  state.counters["found"] = found;
  state.counters["clean_scans"] = clean_scans;
  state.counters["clean_zones"] = clean_zones;
}
BENCHMARK(BM_DetectionTable)->Iterations(1)->Unit(benchmark::kSecond);

void BM_CleanSweep(benchmark::State& state) {
  Machine m;
  const double speeds[] = {1, 2, 4, 6, 8, 10, 12, 16, 20, 24, 32, 40, 48, 52};
  const std::uint32_t caches[] = {0, 256, 2048, 8192};
  const int blocks[] = {25, 50, 100};
  const int efficiencies[] = {100, 80, 70, 50, 30, 10};  // the menu's and the keys'
  const std::uint32_t sizes[] = {40000, 150000, SECTORS};
  int scans[4] = {}, false_scans[4] = {}, false_zones = 0;
  for (auto _ : state)
    for (const Mode mode : {Mode::CLV, Mode::CAV, Mode::PCAV, Mode::ZCLV})
      for (const double speed : speeds)
        for (const std::uint32_t cache : caches)
          for (const int block : blocks)
            for (const int efficiency : efficiencies)
              for (const std::uint32_t sectors : sizes) {
                const int mi = static_cast<int>(mode);
                char name[96];
                std::snprintf(name, sizeof name, "%s %g %u %d %d %u", MODE_NAMES[mi], speed, cache, block, efficiency, sectors);
                if (const char* one = std::getenv("BENCH_SWEEP"); one && name != std::string(one)) continue;
                const report::ScanAssessment a = scan_disc({speed, mode, cache}, sectors, block, efficiency, {});
                ++scans[mi];
                if (a.slow_zones.empty() && a.verdict == report::Verdict::GOOD) continue;
                ++false_scans[mi];
                false_zones += static_cast<int>(a.slow_zones.size());
                std::printf("FALSE ALARM: %s %gx cache %u block %d efficiency %d, %u sectors: %zu zones (%zu candidates)\n",
                            MODE_NAMES[mi], speed, cache, block, efficiency, sectors, a.slow_zones.size(),
                            a.slow_check.candidates.size());
                for (const auto& z : a.slow_zones) std::printf("  zone %llu +%llu\n", (unsigned long long)z.first, (unsigned long long)z.count);
                if (std::getenv("BENCH_SWEEP")) {
                  const report::ScanReport r = app::report_of_menu_scan();
                  const report::SpeedLaw law = report::fit_speed_law(r.speed_kbps, sectors);
                  for (std::size_t i = 0; i < r.speed_kbps.size(); i += r.speed_kbps.size() / 40)
                    std::printf("  block %llu %u KB/s, law %.0f\n", (unsigned long long)r.speed_kbps[i].sector, r.speed_kbps[i].kbps, law.at(r.speed_kbps[i].sector));
                }
              }
  // CLV and CAV: the sweep the rule was first built on, every efficiency now.
  state.counters["sweep_scans"] = scans[0] + scans[1];
  state.counters["sweep_false"] = false_scans[0] + false_scans[1];
  state.counters["pcav_scans"] = scans[2];
  state.counters["pcav_false"] = false_scans[2];
  state.counters["zclv_scans"] = scans[3];
  state.counters["zclv_false"] = false_scans[3];
  state.counters["sweep_false_zones"] = false_zones;
}
BENCHMARK(BM_CleanSweep)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
