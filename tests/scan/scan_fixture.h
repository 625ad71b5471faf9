// A fresh machine on the headless frontend and the virtual clock, with the
// screen measured, its buffers and the work buffer allocated, and simulated
// drives with known defects as drive D:.
#pragma once
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cdrom/disc_info.h"
#include "common/test_drives.h"
#include "cdrom/driver.h"
#include "platform/dos/buffers.h"
#include "platform/drives/drive.h"
#include "platform/drives/simulated_drive.h"
#include "platform/frontends/headless.h"
#include "platform/graphics/graphics.h"
#include "platform/machine/machine.h"
#include "scan/bad_sector_table.h"
#include "scan/scan_plan.h"
#include "scan/scan_state.h"
#include "ui/settings.h"
#include "ui/text_screen.h"

namespace scantest {

// Whether the pixels of `colour` in the 8-pixel-high box of `text` at (x, y)
// are exactly those the graphics layer draws for that text there.
inline ::testing::AssertionResult shows_text(int x, int y, const char* text, int colour) {
  platform::Framebuffer& fb = platform::framebuffer();
  const platform::Framebuffer seen = fb;
  const int w = platform::textwidth(text);
  const int old = platform::getcolor();
  platform::setfillstyle(platform::EMPTY_FILL, 0);
  platform::bar(x, y, x + w - 1, y + 7);
  platform::setcolor(colour);
  platform::outtextxy(x, y, text);
  platform::setcolor(old);
  int differ = 0;
  for (int yy = y; yy < y + 8; ++yy)
    for (int xx = x; xx < x + w; ++xx) differ += (seen.at(xx, yy) == colour) != (fb.at(xx, yy) == colour);
  int drawn = 0;
  for (int yy = y; yy < y + 8; ++yy)
    for (int xx = x; xx < x + w; ++xx) drawn += fb.at(xx, yy) == colour;
  fb = seen;
  if (differ == 0 && drawn > 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << text << "\" at (" << x << ", " << y << "): " << differ
                                       << " pixels differ";
}


using testdisc::BlankVolume;

// Records every read a drive is asked for (start, count) and passes it on.
class ReadLog final : public platform::DriveProvider {
 public:
  explicit ReadLog(std::unique_ptr<platform::DriveProvider> inner) : inner_(std::move(inner)) {}
  int read(std::uint32_t start, std::uint32_t count, std::uint8_t* buf) override {
    reads.emplace_back(start, count);
    return inner_->read(start, count, buf);
  }
  std::string short_name() const override { return inner_->short_name(); }
  std::string description() const override { return inner_->description(); }
  std::uint32_t sector_count() override { return inner_->sector_count(); }
  std::vector<platform::Track> tracks() override { return inner_->tracks(); }
  std::string identity() const override { return inner_->identity(); }
  bool last_failure_located() const override { return inner_->last_failure_located(); }
  std::optional<std::uint32_t> last_failed_sector() const override { return inner_->last_failed_sector(); }
  // How often sector s was read on its own.
  int single_reads(std::uint32_t s) const {
    int n = 0;
    for (const auto& r : reads) n += r.first == s && r.second == 1;
    return n;
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> reads;

 private:
  std::unique_ptr<platform::DriveProvider> inner_;
};

struct Defects {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> unreadable;  // first-last
  std::vector<std::pair<std::uint32_t, std::uint32_t>> weak;        // sector, failing reads
};

class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::reset_machine(&clock, &frontend);
    platform::reset_graphics();
    platform::clear_drives();
    ui::reset_settings();
    ui::measure_screen();
    ui::alloc_screen_buffers();
    cdrom::reset_disc_info();
    platform::sector_buffer() = work.data();
    platform::pending_error() = 0;
    scan::bad_table_clear();
    scan::scan_state() = scan::ScanState{};
  }
  void TearDown() override {
    platform::pending_error() = 0;
    if (platform::graphics_active()) platform::closegraph();
    platform::clear_drives();
  }

  // A simulated 8x CLV drive on the test's clock over `backing`, as D:.
  ReadLog& add_simulated_drive(std::unique_ptr<platform::DriveProvider> backing, const Defects& d,
                               std::uint32_t sectors = 0, double speed_x = 8,
                               const std::vector<platform::Track>& tracks = {}) {
    platform::SimProfile p;
    p.tracks = tracks;
    p.name = "SIM";
    p.speed_x = speed_x;
    p.sectors = sectors;
    p.unreadable = d.unreadable;
    for (const auto& w : d.weak) p.weak[w.first] = w.second;
    disc_sectors_ = sectors ? sectors : backing->sector_count();
    auto sim = std::make_unique<platform::SimulatedDrive>(p, std::move(backing), &clock);
    auto log = std::make_unique<ReadLog>(std::move(sim));
    ReadLog& ref = *log;
    platform::add_drive(std::move(log));
    cdrom::detect_cdrom_driver();
    cdrom::selected_cd_drive() = 0;
    return ref;
  }
  ReadLog& add_blank_disc(std::uint32_t sectors, const Defects& d, double speed_x = 8) {
    return add_simulated_drive(std::make_unique<BlankVolume>(sectors), d, sectors, speed_x);
  }

  void set_scan(int block, int efficiency, int reaction) {
    ui::settings().set_i16(ui::OFS_SCAN_BLOCK_SIZE, static_cast<std::int16_t>(block));
    ui::settings().set_i16(ui::OFS_SCAN_EFFICIENCY, static_cast<std::int16_t>(efficiency));
    ui::settings().set_i16(ui::OFS_ERROR_REACTION, static_cast<std::int16_t>(reaction));
    // For the tests that call the analysis without a scan; a scan plans afresh.
    scan::scan_state().plan = scan::plan_from_settings(disc_sectors_, 2048);
  }
  std::uint32_t disc_sectors_ = 0xFFFFFFFF;

  platform::VirtualClock clock;
  platform::HeadlessFrontend frontend;
  std::vector<std::uint8_t> work = std::vector<std::uint8_t>(platform::SECTOR_BUFFER_SIZE);
};

struct Run {
  std::uint32_t first;
  bool fatal;
  std::uint16_t quantity;
  // Compares all three fields, which lets a test match a whole vector of runs with one EXPECT_EQ.
  bool operator==(const Run&) const = default;
};

inline std::vector<Run> table_runs() {
  std::vector<Run> runs;
  for (int i = 0; i < scan::bad_table().bad_run_count; ++i)
    runs.push_back({scan::bad_table().bad_runs[i].first_sector, scan::bad_table().bad_runs[i].fatal != 0,
                    scan::bad_table().bad_runs[i].quantity});
  return runs;
}

// A test name from a case's name: letters and digits, the rest '_'.
template <class Info>
std::string case_name(const Info& param_info) {
  // "8x, slow" becomes "8x__slow". Names differing only in punctuation, such as "a-b" and "a b",
  // become equal, and GoogleTest requires unique names within a suite.
  std::string n = param_info.param.name;
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
}

// GoogleTest finds this through Run's namespace and prints a mismatch readably, for example
// {100,F,3} for a fatal run of quantity 3.
inline std::ostream& operator<<(std::ostream& os, const Run& r) {
  return os << "{" << r.first << (r.fatal ? ",F," : ",S,") << r.quantity << "}";
}

}  // namespace scantest
