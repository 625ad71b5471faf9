// Disc health on simulated drives, through the menu's scan: the fingerprint
// is the disc's and not the drive's, slow zones found are the profile's slow
// sectors (and nothing on clean discs of either speed mode), and a disc that
// ages between two scans gets exactly its new runs and zones reported, a
// verdict that moves, and both scans in its history.
#include "app/disc_health.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "contents/disc_fixture.h"
#include "platform/cdfs/dir_cache.h"
#include "platform/machine/vga_colours.h"
#include "report/fingerprint.h"
#include "report/history.h"
#include "report/slow_zones.h"
#include "scan/bad_files.h"
#include "scan/earlier_curve.h"
#include "scan/scan_engine.h"
#include "scan/scan_fixture.h"
#include "scan/scan_state.h"

namespace {

using report::BadRunEntry;
using report::SlowZone;

// A disc that holds a descriptor with a label and a root directory sector
// of its own (sector 18).
class LabelledVolume final : public platform::DriveProvider {
 public:
  LabelledVolume(std::uint32_t sectors, const char* label) : sectors_(sectors), label_(label) {}
  int read(std::uint32_t start, std::uint32_t count, std::uint8_t* buf) override {
    testdisc::put_blank_volume(start, count, buf, sectors_);
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint8_t* s = buf + static_cast<size_t>(i) * 2048;
      if (start + i == 16) {
        std::memset(s + 40, ' ', 32);
        std::memcpy(s + 40, label_.data(), label_.size());
        s[158] = 18;  // the root directory's extent
      }
      if (start + i == 18) std::memcpy(s + 33, label_.data(), label_.size());
    }
    return 0;
  }
  std::string short_name() const override { return "LABEL"; }
  std::string description() const override { return "labelled volume"; }
  std::uint32_t sector_count() override { return sectors_; }

 private:
  std::uint32_t sectors_;
  std::string label_;
};

struct Drive {
  double speed = 8;
  bool cav = false;
  std::uint32_t cache_kb = 0;
  double pcav = 0;                                       // P-CAV: the CAV rise stops there
  std::vector<std::pair<std::uint32_t, double>> zones;  // Z-CLV: its steps
};

// A 24x-32x-40x-48x zoned drive's steps, one a quarter of 333000 sectors.
const std::vector<std::pair<std::uint32_t, double>> ZCLV_48X = {{0, 24}, {83250, 32}, {166500, 40}, {249750, 48}};

class DiscHealthTest : public scantest::ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    data_home_ = std::string(TELVORN_TEST_TMP) + "/health_" +
                 testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(data_home_);
    const char* old = std::getenv("XDG_DATA_HOME");
    had_data_home_ = old != nullptr;
    if (old) saved_data_home_ = old;
    setenv("XDG_DATA_HOME", data_home_.c_str(), 1);
    ui::settings().set_u8(ui::OFS_SEARCH_AFTER_SCAN, 0);
    app::install_scan_health_hooks();
    scan::scan_hooks().end = [](bool complete) {
      end_lines = app::scan_health_end(complete);
      return end_lines;
    };
  }
  void TearDown() override {
    scan::scan_hooks().start = nullptr;
    scan::scan_hooks().end = nullptr;
    if (had_data_home_) setenv("XDG_DATA_HOME", saved_data_home_.c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
    ScanTest::TearDown();
  }

  // The one drive D:, over a disc, with the profile's defects.
  void use_drive(std::unique_ptr<platform::DriveProvider> disc, const Drive& d, std::uint32_t sectors,
                 const platform::SimProfile& defects = {}) {
    platform::clear_drives();
    platform::SimProfile p = defects;
    p.name = "SIM";
    p.speed_x = d.speed;
    p.cav = d.cav;
    p.cache_kb = d.cache_kb;
    p.pcav_x = d.pcav;
    p.zones = d.zones;
    p.sectors = sectors;
    platform::add_drive(std::make_unique<platform::SimulatedDrive>(p, std::move(disc), &clock));
    cdrom::detect_cdrom_driver();
    cdrom::selected_cd_drive() = 0;
  }

  std::string fingerprint() {
    std::string f;
    EXPECT_EQ(report::read_disc_fingerprint(f), 0);
    return f;
  }

  static std::vector<std::string> end_lines;
  std::string data_home_, saved_data_home_;
  bool had_data_home_ = false;
};

std::vector<std::string> DiscHealthTest::end_lines;

platform::SimProfile slow(std::vector<platform::SimProfile::SlowRun> runs) {
  platform::SimProfile p;
  p.slow = std::move(runs);
  return p;
}

TEST_F(DiscHealthTest, TheFingerprintIsTheDiscsNotTheDrives) {
  use_drive(std::make_unique<LabelledVolume>(20000, "DISC_A"), {8, false, 0}, 20000);
  const std::string a_clv = fingerprint();
  use_drive(std::make_unique<LabelledVolume>(20000, "DISC_A"), {52, true, 2048}, 20000, slow({{5000, 5100, 20}}));
  const std::string a_cav = fingerprint();
  use_drive(std::make_unique<LabelledVolume>(20000, "DISC_B"), {8, false, 0}, 20000);
  const std::string b = fingerprint();
  EXPECT_TRUE(report::is_fingerprint(a_clv));
  EXPECT_EQ(a_clv, a_cav);
  EXPECT_NE(a_clv, b);
}

TEST_F(DiscHealthTest, GeneralInformationShowsTheFingerprint) {
  use_drive(std::make_unique<LabelledVolume>(20000, "DISC_A"), {8, false, 0}, 20000);
  const std::string f = fingerprint();
  app::show_disc_information_with_fingerprint();
  EXPECT_EQ(platform::pending_error(), 0);
  ui::flush_screen();
  EXPECT_EQ(frontend.row_text(17, 12, 40), "Fingerprint           : " + f) << frontend.dump();
  EXPECT_EQ(frontend.row_text(16, 12, 24), "Size of disk, Kb      : ");
}

struct ZoneCase {
  const char* name;
  Drive drive;
  std::uint32_t sectors;
  int block;
  std::vector<platform::SimProfile::SlowRun> slow;
  std::vector<SlowZone> zones;
};

const ZoneCase ZONE_CASES[] = {
    {"clean CLV", {8, false, 0}, 40000, 50, {}, {}},
    {"clean CAV", {52, true, 0}, 333000, 50, {}, {}},
    {"clean CAV with cache", {48, true, 2048}, 333000, 100, {}, {}},
    {"clean CLV small blocks", {4, false, 256}, 40000, 25, {}, {}},
    // Zones rounded out to the blocks they touch.
    {"CLV slow", {8, false, 0}, 40000, 50, {{5000, 5199, 20}, {30010, 30020, 10}},
     {{5000, 200, false}, {30000, 50, false}}},
    {"CAV slow inside and outside", {52, true, 2048}, 333000, 50, {{1000, 1149, 4}, {300000, 300499, 2}},
     {{1000, 150, false}, {300000, 500, false}}},
    {"CAV slow large blocks", {40, true, 0}, 333000, 100, {{150050, 150420, 3}},
     {{150000, 500, false}}},
    // Drives of neither law: the steps up and the cap are theirs.
    {"clean P-CAV", {52, true, 2048, 36}, 333000, 50, {}, {}},
    {"clean Z-CLV", {48, false, 2048, 0, ZCLV_48X}, 333000, 50, {}, {}},
    {"clean Z-CLV large blocks", {48, false, 0, 0, ZCLV_48X}, 333000, 100, {}, {}},
    {"P-CAV slow on the rise and on the cap", {52, true, 2048, 36}, 333000, 50, {{20000, 20199, 2}, {300000, 300499, 2}},
     {{20000, 200, false}, {300000, 500, false}}},
    {"Z-CLV slow in a step", {48, false, 2048, 0, ZCLV_48X}, 333000, 50, {{200000, 200499, 2}},
     {{200000, 500, false}}},
};

class SlowZoneTruthTest : public DiscHealthTest, public ::testing::WithParamInterface<ZoneCase> {};

TEST_P(SlowZoneTruthTest, ZonesFoundAreTheProfilesSlowSectors) {
  const ZoneCase& c = GetParam();
  use_drive(std::make_unique<testdisc::BlankVolume>(c.sectors), c.drive, c.sectors, slow(c.slow));
  set_scan(c.block, 100, 1);
  scan::run_scan();
  ASSERT_EQ(platform::pending_error(), 0);
  const report::ScanReport r = app::report_of_menu_scan();
  EXPECT_EQ(r.speed_kbps.size(), c.sectors / c.block);
  EXPECT_EQ(app::last_scan_assessment().slow_zones, c.zones);
  ASSERT_FALSE(end_lines.empty());
  EXPECT_EQ(end_lines[0].rfind(c.zones.empty() ? "Verdict: good" : "Verdict: degrading", 0), 0u)
      << end_lines[0];
}

INSTANTIATE_TEST_SUITE_P(Discs, SlowZoneTruthTest, ::testing::ValuesIn(ZONE_CASES),
                         scantest::case_name<::testing::TestParamInfo<ZoneCase>>);

// The demo drive at reaction 0, in blocks of 25: the block after each failed
// block reads slowly (the drive comes back from its retries) but not when it
// is read again, so the menu's scan keeps no zone and names no file at risk.
TEST_F(DiscHealthTest, TheBlockAfterAFailedBlockIsNoSlowZone) {
  const std::string demo_dir = std::string(TELVORN_BINARY_DIR) + "/demo";
  std::ifstream f(demo_dir + "/demo.drive");
  std::stringstream text;
  text << f.rdbuf();
  platform::SimProfile p;
  std::string error;
  ASSERT_TRUE(platform::parse_sim_profile(text.str(), demo_dir, p, error)) << error;
  std::unique_ptr<platform::DriveProvider> image = platform::open_iso_image(p.image, error);
  ASSERT_NE(image, nullptr) << error;
  platform::clear_drives();
  platform::add_drive(std::make_unique<platform::SimulatedDrive>(p, std::move(image), &clock));
  cdrom::detect_cdrom_driver();
  cdrom::selected_cd_drive() = 0;
  set_scan(25, 100, 0);
  scan::run_scan();
  ASSERT_EQ(platform::pending_error(), 0);
  const report::ScanAssessment& a = app::last_scan_assessment();
  EXPECT_GT(a.slow_check.candidates.size(), 0u) << "no block after a failed one was slow: nothing was tested";
  EXPECT_TRUE(a.slow_zones.empty());
  EXPECT_TRUE(a.files_at_risk.empty());
  ASSERT_GE(end_lines.size(), 2u);
  EXPECT_EQ(end_lines[0].rfind("Verdict: damaged (", 0), 0u) << end_lines[0];
  EXPECT_EQ(end_lines[1], "Slow zones read again: " + std::to_string(a.slow_check.candidates.size()) + " zones, 0 zones kept");
}

TEST_F(DiscHealthTest, ADiscAgingBetweenTwoScans) {
  const std::uint32_t sectors = 20000;
  // First: one weak sector (read after a retry) and one slow zone.
  platform::SimProfile young = slow({{5000, 5199, 20}});
  young.weak = {{705, 1}};
  use_drive(std::make_unique<LabelledVolume>(sectors, "AGING"), {8, false, 0}, sectors, young);
  set_scan(50, 100, 3);
  scan::run_scan();
  ASSERT_EQ(platform::pending_error(), 0);
  EXPECT_TRUE(scan::scan_state().earlier_curve.empty());
  ASSERT_EQ(end_lines.size(), 2u);
  EXPECT_EQ(end_lines[0], "Verdict: degrading (0 fatal, 1 non-fatal runs, 1 slow zones)");
  EXPECT_EQ(end_lines[1].rfind("Slow zones read again: ", 0), 0u) << end_lines[1];

  // Later, in another drive: the zone grew, a new one and a dead run came.
  platform::SimProfile old = slow({{5000, 5299, 40}, {12000, 12099, 30}});
  old.weak = {{705, 1}};
  old.unreadable = {{900, 901}};
  use_drive(std::make_unique<LabelledVolume>(sectors, "AGING"), {24, true, 512}, sectors, old);
  scan::run_scan();
  ASSERT_EQ(platform::pending_error(), 0);
  // The diagram had the first scan's curve behind it.
  EXPECT_EQ(scan::scan_state().earlier_curve.size(), sectors / 50);
  EXPECT_TRUE(scan::scan_state().earlier_curve_shown);
  ASSERT_EQ(end_lines.size(), 5u);
  EXPECT_EQ(end_lines[0], "Verdict: damaged (1 fatal, 1 non-fatal runs, 2 slow zones)");
  EXPECT_EQ(end_lines[2].substr(16), ": bad runs 1 new, 0 grown, 0 gone");
  EXPECT_EQ(end_lines[3], "Slow zones 1 new, 1 grown, 0 gone");
  EXPECT_EQ(end_lines[4].rfind("Speed by tenth, %: ", 0), 0u);

  std::vector<std::string> warnings;
  const std::string dir = report::disc_history_dir(fingerprint());
  EXPECT_EQ(dir.rfind(data_home_ + "/telvorn/discs/", 0), 0u) << dir;
  const std::vector<report::HistoryRecord> h = report::load_history(dir, warnings);
  EXPECT_TRUE(warnings.empty());
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].verdict, "degrading");
  EXPECT_EQ(h[1].verdict, "damaged");
  EXPECT_EQ(h[0].slow_zones, (std::vector<SlowZone>{{5000, 200, false}}));
  EXPECT_EQ(h[1].slow_zones, (std::vector<SlowZone>{{5000, 300, false}, {12000, 100, false}}));
  EXPECT_FALSE(h[1].drive_identity.empty());

  const report::ScanChanges c = report::compare_scans(report::scan_health(h[0]), report::scan_health(h[1]));
  EXPECT_EQ(c.bad_runs.added, (std::vector<BadRunEntry>{{900, 2, true}}));
  EXPECT_TRUE(c.bad_runs.gone.empty());
  EXPECT_EQ(c.slow_zones.added, (std::vector<SlowZone>{{12000, 100, false}}));
  EXPECT_EQ(c.slow_zones.grown, (std::vector<report::GrownRun>{{{5000, 200, false}, {5000, 300, false}}}));
  // Even at its slowest, inside, the 24x CAV drive outreads the 8x CLV one.
  ASSERT_TRUE(c.tenth_speed_percent[0]);
  EXPECT_GT(*c.tenth_speed_percent[0], 0);
}

// A disc written by xorriso with slow sectors inside one known file: the
// menu's scan names that file at risk on screen and in the history, and a
// scan of the same disc without slow sectors walks the disc only once, for
// its disc key, not a second time for files at risk.
TEST_F(DiscHealthTest, FilesAtRiskOfAMenuScan) {
  const std::string iso = disctest::make_iso(
      "risk", {{"A.TXT", 5000}, {"DIR/BETA.DAT", 400000}, {"ZPAD.BIN", 40000000}}, disctest::Writer::XORRISO,
      "-V RISK");
  std::uint32_t b_lba = 0;
  for (const disctest::IsoFile& f : disctest::xorriso_files(iso))
    if (f.name.rfind("D:\\DIR\\", 0) == 0) b_lba = f.lba;
  ASSERT_GT(b_lba, 0u);
  std::string error;
  ASSERT_NE(platform::open_iso_image(iso, error), nullptr) << error;
  const std::uint32_t sectors = platform::open_iso_image(iso, error)->sector_count();
  const platform::cdfs::DirectoryCache& cache = platform::cdfs::directory_cache();
  const auto cache_use = [&] { return cache.drive_sectors_read + cache.sector_hits; };
  set_scan(50, 100, 1);

  use_drive(platform::open_iso_image(iso, error), {8, false, 0}, sectors);
  const auto before_clean = cache_use();
  scan::run_scan();
  ASSERT_EQ(platform::pending_error(), 0);
  const auto clean_walks = cache_use() - before_clean;
  EXPECT_GT(clean_walks, 0u);  // the disc key's walk
  ASSERT_EQ(end_lines.size(), 1u);
  EXPECT_EQ(end_lines[0], "Verdict: good (0 fatal, 0 non-fatal runs, 0 slow zones)");

  // The first whole block of the file (it has 196 sectors) reads slowly.
  const std::uint32_t zone = (b_lba + 49) / 50 * 50;
  use_drive(platform::open_iso_image(iso, error), {8, false, 0}, sectors, slow({{zone, zone + 49, 20}}));
  const auto before_slow = cache_use();
  scan::run_scan();
  ASSERT_EQ(platform::pending_error(), 0);
  EXPECT_GT(cache_use() - before_slow, clean_walks) << "no walk for the files at risk";
  // Under the verdict and the changes since the clean scan.
  ASSERT_EQ(end_lines.size(), 7u);
  EXPECT_EQ(end_lines[0], "Verdict: degrading (0 fatal, 0 non-fatal runs, 1 slow zones)");
  EXPECT_EQ(end_lines[1].rfind("Slow zones read again: ", 0), 0u) << end_lines[1];
  EXPECT_EQ(end_lines[3], "Slow zones 1 new, 0 grown, 0 gone");
  EXPECT_EQ(end_lines[5], "Files at risk: 1");
  EXPECT_EQ(end_lines[6], "  /DIR/BETA.DAT");

  std::vector<std::string> warnings;
  const std::vector<report::HistoryRecord> h = report::load_history(report::disc_history_dir(fingerprint()), warnings);
  ASSERT_EQ(h.size(), 2u);
  EXPECT_TRUE(h[0].files_at_risk.empty());
  ASSERT_EQ(h[1].files_at_risk.size(), 1u);
  EXPECT_EQ(h[1].files_at_risk[0].path, "/DIR/BETA.DAT");
  EXPECT_EQ(h[1].files_at_risk[0].first_sector, b_lba);
  EXPECT_EQ(h[1].slow_zones, (std::vector<SlowZone>{{zone, 50, false}}));
  EXPECT_EQ(h[1].files_at_risk[0].bad_sectors, 50u);
}

// With the file search after the scan (the default), the end message and
// the verdict come first, on the diagram; their key starts the search.
TEST_F(DiscHealthTest, TheVerdictIsSeenBeforeTheFileSearch) {
  const std::string iso = disctest::make_iso("verdict", {{"DATA.BIN", 400000}, {"ZPAD.BIN", 4000000}},
                                             disctest::Writer::XORRISO, "-V VERDICT");
  std::uint32_t lba = 0;
  for (const disctest::IsoFile& f : disctest::xorriso_files(iso))
    if (f.name == "D:\\DATA.BIN") lba = f.lba;
  ASSERT_GT(lba, 0u);
  std::string error;
  platform::SimProfile dead;
  dead.unreadable = {{lba + 10, lba + 11}};
  const std::uint32_t sectors = platform::open_iso_image(iso, error)->sector_count();
  use_drive(platform::open_iso_image(iso, error), {8, false, 0}, sectors, dead);
  ui::settings().set_u8(ui::OFS_SEARCH_AFTER_SCAN, 1);
  set_scan(50, 100, 1);
  // The search writes files.lst in the working directory.
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::create_directories(data_home_);
  std::filesystem::current_path(data_home_);

  const std::string verdict = "Verdict: damaged (1 fatal, 0 non-fatal runs, 0 slow zones)";
  bool verdict_seen = false, table_seen = false;
  frontend.call([&] {
    verdict_seen = frontend.graphics_shown() &&
                   scantest::shows_text(100, 210, "Scanning has finished now. Press any key.", platform::LIGHT_GREEN) &&
                   scantest::shows_text(100, 225, verdict.c_str(), platform::WHITE);
  });
  frontend.key(' ');
  frontend.call([&] {
    ui::flush_screen();
    table_seen = !frontend.graphics_shown() &&
                 frontend.row_text(4, 14, 53) == "Table of files, containing error sectors. Press 'ESC'" &&
                 frontend.row_text(5, 12, 11) == "D:\\DATA.BIN";
  });
  scan::run_scan();
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(std::filesystem::exists(data_home_ + "/files.lst"));
  EXPECT_EQ(end_lines, std::vector<std::string>{verdict});
  EXPECT_TRUE(verdict_seen);
  EXPECT_TRUE(table_seen) << frontend.dump();
}

TEST_F(DiscHealthTest, AScanCutShortIsJudgedButNotKept) {
  use_drive(std::make_unique<LabelledVolume>(20000, "SHORT"), {8, false, 0}, 20000);
  set_scan(50, 100, 1);
  scan::run_scan();  // a whole scan first
  frontend.wait_ms(2000);
  frontend.key(0x011B);  // Esc, then Y: finish
  frontend.text("y");
  scan::run_scan();
  EXPECT_LT(scan::scan_state().blocks_done, 400u);
  // No changes against the whole scan before: a part would show runs gone.
  EXPECT_EQ(end_lines, std::vector<std::string>{"Verdict: good (0 fatal, 0 non-fatal runs, 0 slow zones)"});
  std::vector<std::string> warnings;
  EXPECT_EQ(report::load_history(report::disc_history_dir(fingerprint()), warnings).size(), 1u);
}

// Like with like in the menu: blocks of 25 after blocks of 50 on one disc
// give no changes but the settings of the last scan, in two lines that fit.
TEST_F(DiscHealthTest, AnotherBlockSizeIsNotCompared) {
  use_drive(std::make_unique<LabelledVolume>(20000, "SETTINGS"), {8, false, 0}, 20000, slow({{5000, 5199, 20}}));
  set_scan(50, 100, 1);
  scan::run_scan();
  ASSERT_EQ(end_lines.size(), 2u);
  set_scan(25, 100, 1);
  scan::run_scan();
  ASSERT_EQ(platform::pending_error(), 0);
  EXPECT_TRUE(scan::scan_state().earlier_curve.empty());  // nothing of other settings behind it
  ASSERT_EQ(end_lines.size(), 4u);
  EXPECT_EQ(end_lines[2], "No earlier scan with these settings; the last one used");
  EXPECT_EQ(end_lines[3].rfind("blocks of 50, efficiency 100%, reaction 1, virtual (", 0), 0u) << end_lines[3];
  for (const std::string& l : end_lines) EXPECT_LE(l.size(), 68u) << l;
  EXPECT_FALSE(app::last_scan_assessment().has_earlier);
}

// The history is a help, never a failure: a damaged file of it or a data
// directory that cannot be written is said under the verdict, and the scan
// ends as always.
TEST_F(DiscHealthTest, HistoryTroubleIsSaidAndTheScanEndsAsAlways) {
  use_drive(std::make_unique<LabelledVolume>(20000, "TROUBLE"), {8, false, 0}, 20000);
  set_scan(50, 100, 1);
  scan::run_scan();
  const std::string dir = report::disc_history_dir(fingerprint());
  std::ofstream(dir + "scan-29991231T000000Z-00.json") << "{\"cut short";  // newer than the good one
  scan::run_scan();
  EXPECT_EQ(platform::pending_error(), 0);
  ASSERT_EQ(end_lines.size(), 5u);
  EXPECT_EQ(end_lines[4], "1 history file(s) skipped (damaged, or not this disc's)");

  // The data directory is a file now: nothing can be kept.
  std::filesystem::remove_all(data_home_);
  std::ofstream(data_home_) << "not a directory";
  scan::run_scan();
  EXPECT_EQ(platform::pending_error(), 0);
  ASSERT_EQ(end_lines.size(), 3u);
  EXPECT_EQ(end_lines[1], "History not saved: Not a directory");
  EXPECT_EQ(end_lines[2], "Not in the catalog: unable to open database file");
  std::filesystem::remove(data_home_);
}

// Pixels of the earlier curve's colour in a part of the diagram's grid
// (all of it by default).
int earlier_curve_pixels(int x0 = 1, int y0 = 1, int x1 = 599, int y1 = 399) {
  int n = 0;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) n += platform::framebuffer().at(x, y) == scan::EARLIER_CURVE_COLOUR;
  return n;
}

TEST_F(DiscHealthTest, TheEarlierCurveIsDrawnBehindAndF6HidesIt) {
  // 4x and 1x: 600 and 150 KB/s, inside the diagram's first view and apart
  // from the end lines' box (which hides what runs under it).
  use_drive(std::make_unique<LabelledVolume>(20000, "F6"), {4, false, 0}, 20000);
  set_scan(50, 100, 1);
  int pixels = -1;
  frontend.call([&] { pixels = earlier_curve_pixels(); });
  scan::run_scan();  // no earlier scan yet
  EXPECT_EQ(pixels, 0);

  // The same disc in a slower drive: the curves lie apart.
  use_drive(std::make_unique<LabelledVolume>(20000, "F6"), {1, false, 0}, 20000);
  frontend.call([&] { pixels = earlier_curve_pixels(); });
  scan::run_scan();
  EXPECT_GT(pixels, 250);  // 600 KB/s across the 400 pixels of the disc

  bool shown = true;
  frontend.wait_ms(1000);
  frontend.key(0x4000);  // F6 during the scan
  frontend.call([&] {
    shown = scan::scan_state().earlier_curve_shown;
    pixels = earlier_curve_pixels();
  });
  scan::run_scan();
  EXPECT_FALSE(shown);
  EXPECT_EQ(pixels, 0);
}

// The end screen: the earlier curve in a colour of its own, the end lines
// in a box that hides the curves under them, the verdict in a colour no
// curve has, and F6 showing and hiding the earlier curve as during the scan.
TEST_F(DiscHealthTest, TheEndScreenBoxesItsLinesAndF6TogglesTheEarlierCurve) {
  // 2x, then 1x: the earlier curve at 300 KB/s (y 250, under the end
  // lines), the current one at 150 KB/s, below them.
  use_drive(std::make_unique<LabelledVolume>(20000, "END"), {2, false, 0}, 20000, slow({{5000, 5199, 20}}));
  set_scan(50, 100, 1);
  scan::run_scan();
  use_drive(std::make_unique<LabelledVolume>(20000, "END"), {1, false, 0}, 20000, slow({{5000, 5199, 20}}));
  int before = -1, left_of_box = -1, in_box = -1, after = -1;
  bool verdict = false, message = false, hidden = false;
  std::string verdict_line;
  frontend.wait_ms(400000);  // past the scan's end: what follows meets the end screen
  frontend.call([&] {
    before = earlier_curve_pixels();
    left_of_box = earlier_curve_pixels(1, 240, 90, 260);
    in_box = earlier_curve_pixels(97, 207, 560, 255);
    verdict_line = end_lines.empty() ? "" : end_lines[0];
    verdict = scantest::shows_text(100, 225, verdict_line.c_str(), platform::LIGHT_MAGENTA);
  });
  frontend.key(0x4000);  // F6
  frontend.call([&] {
    after = earlier_curve_pixels();
    hidden = !scan::scan_state().earlier_curve_shown;
    message = scantest::shows_text(100, 210, "Scanning has finished now. Press any key.", platform::LIGHT_GREEN);
  });
  scan::run_scan();
  EXPECT_EQ(verdict_line.rfind("Verdict: degrading", 0), 0u) << verdict_line;
  EXPECT_GT(before, 90);
  EXPECT_GT(left_of_box, 0);  // the earlier curve runs at y 250 up to the box
  EXPECT_EQ(in_box, 0);       // and not through it
  EXPECT_TRUE(verdict);
  EXPECT_TRUE(hidden);
  EXPECT_EQ(after, 0);
  EXPECT_TRUE(message);  // F6 redrew the end screen: the scan had not ended
}

// A disc that reads slower than last time: the earlier curve, far above the
// current one, takes the scale up with it instead of leaving the grid.
TEST_F(DiscHealthTest, AnEarlierCurveAboveTheViewStepsTheScaleUp) {
  use_drive(std::make_unique<LabelledVolume>(20000, "FASTER"), {24, false, 0}, 20000);  // 3600 KB/s
  set_scan(50, 100, 1);
  scan::run_scan();
  use_drive(std::make_unique<LabelledVolume>(20000, "FASTER"), {1, false, 0}, 20000);  // 150 KB/s
  int pixels = -1;
  frontend.call([&] { pixels = earlier_curve_pixels(); });
  scan::run_scan();
  EXPECT_GT(pixels, 250);  // across the 400 pixels of the disc
}

// The earlier curve stays on the grid for the whole disc from the first
// block: read at 24x CAV it was fastest at the disc's end, where the current
// scan has not been yet when Esc stops it early.
TEST_F(DiscHealthTest, TheEarlierCurveIsOnTheGridForTheWholeDiscFromTheStart) {
  use_drive(std::make_unique<LabelledVolume>(20000, "WHOLE"), {24, true, 0}, 20000);
  set_scan(50, 100, 1);
  scan::run_scan();
  use_drive(std::make_unique<LabelledVolume>(20000, "WHOLE"), {1, false, 0}, 20000);
  int far_pixels = -1;
  std::uint32_t blocks = 0;
  frontend.wait_ms(300);
  frontend.key(0x011B);  // its question waits: the screen as it is then
  frontend.call([&] {
    blocks = scan::scan_state().blocks_done;
    far_pixels = earlier_curve_pixels(300, 1, 399, 399);
  });
  frontend.text("y");
  scan::run_scan();
  EXPECT_LT(blocks, 20u) << "the question came late";
  EXPECT_GT(far_pixels, 50) << "the end of the earlier curve, over the disc's last quarter";
}

// The picture of a disc that aged: where it reads as before, the current
// curve covers the earlier one; the earlier one shows apart from it where
// the disc got slower (the grown and the new slow zone) and where a block
// now fails.
TEST_F(DiscHealthTest, TheEarlierCurveShowsWhereTheDiscGotSlower) {
  // 7000 sectors a grid column: x = sector * 60 / 7000. 2x CAV reads 129 to
  // 172 KB/s here: the curve lies below the end message and its lines.
  const std::uint32_t sectors = 60000;
  use_drive(std::make_unique<LabelledVolume>(sectors, "PICTURE"), {2, true, 0}, sectors, slow({{20000, 20999, 20}}));
  set_scan(50, 100, 1);
  scan::run_scan();
  ASSERT_EQ(end_lines.size(), 2u);
  EXPECT_EQ(end_lines[0], "Verdict: degrading (0 fatal, 0 non-fatal runs, 1 slow zones)");

  platform::SimProfile old = slow({{20000, 23999, 28}, {50000, 50999, 20}});
  old.unreadable = {{40000, 40000}};
  use_drive(std::make_unique<LabelledVolume>(sectors, "PICTURE"), {2, true, 0}, sectors, old);
  std::vector<int> apart;  // columns where the earlier curve shows away from the current one
  frontend.call([&] {
    const platform::Framebuffer& fb = platform::framebuffer();
    const auto current_near = [&](int x, int y) {
      for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -3; dy <= 3; ++dy) {
          const int c = fb.at(x + dx, y + dy);
          if (c == 14 || c == 12) return true;
        }
      return false;
    };
    for (int x = 2; x < 598; ++x) {
      bool shows = false;
      for (int y = 4; y < 396 && !shows; ++y) shows = fb.at(x, y) == scan::EARLIER_CURVE_COLOUR && !current_near(x, y);
      if (shows) apart.push_back(x);
    }
    const std::string png = std::string(TELVORN_TEST_TMP) + "/scan_with_earlier_curve.png";
    EXPECT_TRUE(platform::save_png(png.c_str()));
  });
  scan::run_scan();
  ASSERT_EQ(end_lines.size(), 5u);
  EXPECT_EQ(end_lines[3], "Slow zones 1 new, 1 grown, 0 gone");
  const auto x_of = [](std::uint32_t sector) { return static_cast<int>(sector * 60 / 7000); };
  int over_the_growth = 0;
  for (int x : apart) {
    const bool grown = x >= x_of(20000) - 1 && x <= x_of(24000) + 1;
    const bool failed = x >= x_of(40000) - 1 && x <= x_of(40050) + 1;
    const bool added = x >= x_of(50000) - 1 && x <= x_of(51000) + 1;
    EXPECT_TRUE(grown || failed || added) << "earlier curve apart at x " << x;
    over_the_growth += x > x_of(21000) + 1 && x < x_of(24000) - 1;
  }
  EXPECT_GT(over_the_growth, 20);  // the zone's new part: the earlier curve above the current
}

}  // namespace

namespace {

// A mixed-mode disc on the screen: a data track of 3000 sectors, then three
// audio tracks; in the second (track 3) three unreadable sectors at 01:10:00
// and five with C2 errors at 00:30:00. The menu's scan reads the audio
// tracks as sectors, draws the C2 block in its colour and judges the disc
// with them; a drive that cannot read audio leaves them out and says so.
constexpr std::uint32_t DATA = 3000, T2 = DATA, T3 = T2 + 1500, T4 = T3 + 6000, END = T4 + 1500;
constexpr std::uint32_t BAD = T3 + 70 * 75, C2 = T3 + 30 * 75;

platform::SimProfile mixed_disc(bool reads_audio) {
  platform::SimProfile p;
  p.tracks = {{1, 1, 0, DATA, false, 1}, {2, 1, T2, T3 - T2, true, 0}, {3, 1, T3, T4 - T3, true, 0}, {4, 1, T4, END - T4, true, 0}};
  p.unreadable = {{BAD, BAD + 2}};
  p.c2 = {{C2, C2 + 4, 100}};
  p.reads_audio = reads_audio;
  return p;
}

TEST_F(DiscHealthTest, AMenuScanReadsTheAudioTracksOfAMixedModeDisc) {
  set_scan(50, 100, 1);
  use_drive(std::make_unique<testdisc::BlankVolume>(DATA), {8, false, 0}, END, mixed_disc(true));
  scan::run_scan();
  ASSERT_EQ(platform::pending_error(), 0);
  const scan::ScanState& st = scan::scan_state();
  EXPECT_EQ(st.blocks_done, END / 50);
  // The panel's time for the whole scan is the time it took, not that of the volume alone.
  const scan::ScanStatistics stats = scan::scan_statistics();
  EXPECT_GT(stats.elapsed_s, 10u);
  EXPECT_EQ(stats.estimated_s, stats.elapsed_s);
  EXPECT_EQ(end_lines.at(0), "Verdict: damaged (1 fatal, 0 non-fatal runs, 0 slow zones)");
  EXPECT_EQ(end_lines.at(1), "C2 sectors: 5, read with C2 errors");
  for (const std::string& l : end_lines) EXPECT_EQ(l.find("Not scanned"), std::string::npos) << l;
  ASSERT_EQ(scan::bad_table().bad_run_count, 1);
  EXPECT_EQ(scan::bad_table().bad_runs[0].first_sector, BAD);
  EXPECT_EQ(scan::bad_table().bad_runs[0].quantity, 3u);
  // The C2 block alone is marked; the failed block is no C2 block.
  for (std::uint32_t k = 0; k < st.blocks_done; ++k)
    EXPECT_EQ(st.block_marks[k], k == C2 / 50 ? scan::BLOCK_C2 : scan::BLOCK_READ) << k;
  const report::ScanReport r = app::report_of_menu_scan();
  EXPECT_EQ(r.last, END - 1);
  EXPECT_EQ(r.c2_runs, (std::vector<report::CorrectedRun>{{C2, 5, 500}}));
  std::vector<std::string> warnings;
  const std::vector<report::HistoryRecord> h = report::load_history(report::disc_history_dir(fingerprint()), warnings);
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].scan.c2_runs, r.c2_runs);
  EXPECT_EQ(h[0].verdict, "damaged");

  // Without audio: the end lines say what was left out, and the scan, not
  // of the whole disc, is neither compared nor kept.
  use_drive(std::make_unique<testdisc::BlankVolume>(DATA), {8, false, 0}, END, mixed_disc(false));
  const std::vector<std::string> reasons = {"Audio tracks not read: this drive cannot read audio sectors",
                                            "Not scanned: sectors 3000-4499, audio track 2",
                                            "Not scanned: sectors 4500-10499, audio track 3",
                                            "Not scanned: sectors 10500-11999, audio track 4"};
  std::vector<int> rows;  // the end line each reason is shown on
  frontend.call([&] {
    for (const std::string& line : reasons)
      for (int i = 0; i < 12; ++i)
        if (scantest::shows_text(100, 225 + 10 * i, line.c_str(), platform::LIGHT_GREEN)) rows.push_back(i);
  });
  scan::run_scan();
  ASSERT_EQ(platform::pending_error(), 0);
  EXPECT_EQ(end_lines, std::vector<std::string>{"Verdict: good (0 fatal, 0 non-fatal runs, 0 slow zones)"});
  EXPECT_EQ(rows, (std::vector<int>{1, 2, 3, 4}));
  for (std::uint32_t k = DATA / 50; k < st.blocks_done; ++k) EXPECT_EQ(st.block_marks[k], scan::BLOCK_NO_DATA) << k;
  EXPECT_EQ(report::load_history(report::disc_history_dir(fingerprint()), warnings).size(), 1u);
}

// An audio CD has no volume: the menu's scan takes its size from the tracks,
// reads them all, and searches no files.
TEST_F(DiscHealthTest, AMenuScanOfAnAudioDisc) {
  platform::SimProfile p = mixed_disc(true);
  p.tracks.erase(p.tracks.begin());
  ui::settings().set_u8(ui::OFS_SEARCH_AFTER_SCAN, 1);
  scan::bad_files().examined_count = 7;  // a search starts it afresh
  set_scan(50, 100, 1);
  use_drive(std::make_unique<testdisc::BlankVolume>(0), {8, false, 0}, END, p);
  scan::run_scan();
  ASSERT_EQ(platform::pending_error(), 0);
  EXPECT_EQ(cdrom::disc_info().sector_count, static_cast<std::int32_t>(END));
  EXPECT_EQ(scan::scan_state().blocks_done, END / 50);
  EXPECT_EQ(end_lines.at(0), "Verdict: damaged (1 fatal, 0 non-fatal runs, 0 slow zones)");
  EXPECT_EQ(end_lines.at(1), "C2 sectors: 5, read with C2 errors");
  EXPECT_EQ(scan::bad_table().bad_runs[0].first_sector, BAD);
  EXPECT_EQ(scan::bad_files().examined_count, 7) << "files searched on a disc without a volume";
}

}  // namespace
