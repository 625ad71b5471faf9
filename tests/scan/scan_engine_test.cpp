// Whole scans on simulated drives with known unreadable and weak sectors, on
// the virtual clock: the runs found, how the scan ends, the keys it takes.
#include "scan/scan_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "cdrom/disc_info.h"
#include "platform/graphics/graphics.h"
#include "scan/scan_display.h"
#include "scan/scan_state.h"
#include "scan_fixture.h"

namespace {

using scantest::Defects;
using scantest::Run;

// Unreadable 130-131 and 442; weak 705 (fails once), 810 (twice), 920 (three times).
const Defects DISC_DEFECTS = {{{130, 131}, {442, 442}}, {{705, 1}, {810, 2}, {920, 3}}};

struct ScanCase {
  const char* name;
  int block, efficiency, reaction;
  Defects defects;
  std::vector<Run> runs;
  std::uint32_t fatal_runs, nonfatal_runs;
};

const ScanCase SCAN_CASES[] = {
    {"instant", 50, 100, 0, DISC_DEFECTS,
     {{130, true, 20}, {442, true, 8}, {705, true, 45}, {810, true, 40}, {920, true, 30}}, 5, 0},
    {"all sectors in blocks", 50, 100, 1, DISC_DEFECTS,
     {{130, true, 2}, {442, true, 1}, {705, true, 1}, {810, true, 1}, {920, true, 1}}, 5, 0},
    {"2 attempts", 50, 100, 3, DISC_DEFECTS,
     {{130, true, 2}, {442, true, 1}, {705, false, 1}, {810, false, 1}, {920, true, 1}}, 3, 2},
    {"15 attempts", 50, 100, 16, DISC_DEFECTS,
     {{130, true, 2}, {442, true, 1}, {705, false, 1}, {810, false, 1}, {920, false, 1}}, 2, 3},
    {"blocks of 100 in two pieces", 100, 100, 1, DISC_DEFECTS,
     {{130, true, 2}, {442, true, 1}, {705, true, 1}, {810, true, 1}, {920, true, 1}}, 5, 0},
    // Zones 0..49, 100..149, ...: 260 lies in an unread part of a block whose
    // zone reads well and is never seen; 170 is found because a failure in
    // the zone examines the block to its end.
    // Zones of 70 in pieces of 64 and 6: a sector that fails once in the
    // second piece is recorded, fatal or not by the reaction.
    {"once in the second piece", 100, 70, 1, {{}, {{766, 1}}}, {{766, true, 1}}, 1, 0},
    {"once in the second piece, 15 attempts", 100, 70, 16, {{}, {{766, 1}}}, {{766, false, 1}}, 0, 1},
    {"efficiency 50", 100, 50, 1, {{{120, 120}, {170, 171}, {260, 260}, {330, 331}}, {}},
     {{120, true, 1}, {170, true, 2}, {330, true, 2}}, 3, 0},
};

class ScanEngineTest : public scantest::ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    ui::settings().set_u8(ui::OFS_SEARCH_AFTER_SCAN, 0);
  }
  std::uint32_t total_blocks() const {
    return static_cast<std::uint32_t>(cdrom::disc_info().sector_count) /
           static_cast<std::uint32_t>(ui::settings().scan_block_size());
  }
};

class ScanRunsTest : public ScanEngineTest, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(ScanRunsTest, TableHoldsTheTrueRuns) {
  const ScanCase& c = GetParam();
  add_blank_disc(1000, c.defects);
  set_scan(c.block, c.efficiency, c.reaction);
  scan::run_scan();
  EXPECT_EQ(platform::pending_error(), 0);
  EXPECT_EQ(scantest::table_runs(), c.runs);
  EXPECT_EQ(scan::bad_table().fatal_runs, c.fatal_runs);
  EXPECT_EQ(scan::bad_table().nonfatal_runs, c.nonfatal_runs);
  EXPECT_EQ(scan::scan_state().blocks_done, total_blocks());
  EXPECT_FALSE(platform::graphics_active());
  EXPECT_EQ(frontend.escapes_sent(), 1);  // the key the end message waits for
}

INSTANTIATE_TEST_SUITE_P(Scans, ScanRunsTest, ::testing::ValuesIn(SCAN_CASES),
                         scantest::case_name<::testing::TestParamInfo<ScanCase>>);

TEST_F(ScanEngineTest, SamplesAreTheBlockRates) {
  // 8x CLV: 1200 KB/s off the media; 50 sectors are 100 KB in 83.3 ms, plus
  // 0.5 ms request overhead. Read on a millisecond clock that is 83 or 84 ms:
  // 102400000 / 84 >> 10 = 1190, / 83 >> 10 = 1204. Failed blocks have sample 0.
  add_blank_disc(1000, {{{130, 130}}, {}});
  set_scan(50, 100, 1);
  scan::run_scan();
  const scan::ScanState& st = scan::scan_state();
  ASSERT_EQ(st.blocks_done, 20u);
  std::uint32_t sum = 0;
  for (std::uint32_t i = 0; i < 20; ++i) {
    sum += st.speed_samples[i];
    if (i == 2) {
      EXPECT_EQ(st.speed_samples[i], 0) << i;
      continue;
    }
    // The first block starts with a seek from the descriptor, the one after
    // the failed block with a seek back from the re-reads.
    if (i == 0 || i == 3) continue;
    EXPECT_GE(st.speed_samples[i], 1190) << i;
    EXPECT_LE(st.speed_samples[i], 1204) << i;
  }
  EXPECT_EQ(st.speed_sum, sum);
  const scan::ScanStatistics s = scan::scan_statistics();
  EXPECT_EQ(s.current_sector, 1000u);
  EXPECT_EQ(s.average_speed, sum / 20);
  EXPECT_EQ(s.elapsed_s, (st.read_end_ms - st.scan_start_ms) / 1000);
  // The whole disc was scanned: the estimate is the elapsed time.
  EXPECT_EQ(s.estimated_s, s.elapsed_s);
}

// Two sessions with the gap a recorder leaves between them (which no drive
// reads) and a bad sector in the second: the blocks of the gap are not read,
// the block that runs from the first session into the gap blames none of the
// gap's sectors, and the bad sector is found.
class TwoSessions final : public platform::DriveProvider {
 public:
  // Each session a blank volume of the disc's 1000 sectors, the second's
  // descriptor at 610 + 16.
  int read(std::uint32_t start, std::uint32_t count, std::uint8_t* buf) override {
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t s = start + i;
      testdisc::put_blank_volume(s >= 610 ? s - 610 : s, 1, buf + static_cast<std::size_t>(i) * 2048, 1000);
    }
    return 0;
  }
  std::string short_name() const override { return "TWO"; }
  std::string description() const override { return "two sessions"; }
  std::uint32_t sector_count() override { return 1000; }
};

TEST_F(ScanEngineTest, BlocksOutsideTheDataTracksAreNotReadNorBlamed) {
  const std::vector<platform::Track> tracks = {{1, 1, 0, 310, false, 1}, {2, 2, 610, 390, false, 1}};
  scantest::ReadLog& log =
      add_simulated_drive(std::make_unique<TwoSessions>(), {{{310, 609}, {700, 700}}, {}}, 1000, 8, tracks);
  set_scan(50, 100, 1);
  scan::run_scan();
  EXPECT_EQ(scan::scan_state().blocks_done, 20u);
  EXPECT_EQ(scantest::table_runs(), (std::vector<scantest::Run>{{700, true, 1}}));
  for (const auto& r : log.reads) EXPECT_FALSE(r.first >= 350 && r.first < 600) << r.first;
  for (std::uint32_t k = 7; k < 12; ++k) EXPECT_EQ(scan::scan_state().speed_samples[k], 0) << k;
}

// The 10 sectors after the last whole block are a block of their own, read
// to the disc's end and never past it.
TEST_F(ScanEngineTest, LastPartialBlockIsReadToTheDiscsEnd) {
  scantest::ReadLog& log = add_blank_disc(1010, {});
  for (int block : {100, 25}) {
    SCOPED_TRACE(block);
    set_scan(block, 100, 1);
    log.reads.clear();
    scan::run_scan();
    EXPECT_EQ(scan::scan_state().blocks_done, 1000u / block + 1);
    std::uint32_t end = 0;
    for (const auto& r : log.reads) end = std::max(end, r.first + r.second);
    EXPECT_EQ(end, 1010u);
    EXPECT_EQ(log.reads.back(), (std::pair<std::uint32_t, std::uint32_t>{1000, 10}));
    EXPECT_EQ(scan::scan_statistics().current_sector, 1010u);
  }
}

TEST_F(ScanEngineTest, DiscSmallerThanABlockIsOneShortBlock) {
  scantest::ReadLog& log = add_blank_disc(40, {});
  set_scan(50, 100, 1);
  frontend.call([&] {
    EXPECT_TRUE(platform::graphics_active());
    int green = 0;
    for (int y = 210; y < 218; ++y)
      for (int x = 100; x < 100 + 41 * 8; ++x) green += platform::framebuffer().at(x, y) == 10;
    EXPECT_GT(green, 200);
  });
  scan::run_scan();
  EXPECT_EQ(scan::scan_state().blocks_done, 1u);
  EXPECT_EQ(log.reads.back(), (std::pair<std::uint32_t, std::uint32_t>{0, 40}));
}

TEST_F(ScanEngineTest, StopsAtTheFirstFatalRunWhenAskedTo) {
  add_blank_disc(1000, {{{130, 130}, {442, 442}}, {{60, 1}}});
  set_scan(50, 100, 3);
  ui::settings().set_i16(ui::OFS_SCAN_STOP_ERRORS, 1);
  scan::run_scan();
  // Block 1 gives a non-fatal run and goes on; block 2 gives the fatal one
  // and ends the scan unsampled.
  EXPECT_EQ(scantest::table_runs(), (std::vector<scantest::Run>{{60, false, 1}, {130, true, 1}}));
  EXPECT_EQ(scan::scan_state().blocks_done, 2u);
  EXPECT_EQ(platform::pending_error(), 0);
}

TEST_F(ScanEngineTest, BlockSizeKeyRestartsFromSectorZeroKeepingTheTable) {
  add_blank_disc(400, {{{30, 30}}, {}});
  set_scan(100, 100, 1);
  // The key comes in while the scan runs, after the first block.
  frontend.wait_ms(1);
  frontend.text("2");
  scan::run_scan();
  EXPECT_EQ(ui::settings().scan_block_size(), 50);
  EXPECT_EQ(scan::scan_state().blocks_done, 8u);
  // Sector 30 is found again by the second pass; it does not extend the
  // last run, so it is recorded twice.
  EXPECT_EQ(scantest::table_runs(), (std::vector<scantest::Run>{{30, true, 1}, {30, true, 1}}));
  EXPECT_EQ(scan::bad_table().fatal_runs, 2u);
}

TEST_F(ScanEngineTest, EfficiencyKeyChangesTheZoneOfTheNextBlocks) {
  scantest::ReadLog& log = add_blank_disc(1000, {});
  set_scan(100, 100, 1);
  frontend.wait_ms(1);
  frontend.text("6");
  scan::run_scan();
  EXPECT_EQ(ui::settings().scan_efficiency(), 50);
  EXPECT_EQ(scan::scan_state().read_zone, 50);
  // The last block is read with the new zone.
  ASSERT_FALSE(log.reads.empty());
  EXPECT_EQ(log.reads.back(), (std::pair<std::uint32_t, std::uint32_t>{900, 50}));
  EXPECT_EQ(scan::scan_state().blocks_done, 10u);
}

TEST_F(ScanEngineTest, EscThenNoGoesOnEscThenYesEnds) {
  add_blank_disc(1000, {});
  set_scan(50, 100, 1);
  frontend.wait_ms(1);
  frontend.key(0x011B);
  frontend.text("n");
  frontend.wait_ms(1);
  // Right after the answer the screen was drawn again: no question.
  frontend.call([&] {
    int green = 0;
    for (int y = 210; y < 218; ++y)
      for (int x = 100; x < 540; ++x) green += platform::framebuffer().at(x, y) == 10;
    EXPECT_EQ(green, 0);
  });
  scan::run_scan();
  EXPECT_EQ(scan::scan_state().blocks_done, 20u);

  frontend.wait_ms(1);
  frontend.key(0x011B);
  frontend.text("Y");
  scan::run_scan();
  EXPECT_LT(scan::scan_state().blocks_done, 20u);
  EXPECT_GT(scan::scan_state().blocks_done, 0u);
  EXPECT_EQ(platform::pending_error(), 0);
}

TEST_F(ScanEngineTest, CtrlBreakEndsTheScanWithItsError) {
  add_blank_disc(1000, {});
  set_scan(50, 100, 1);
  frontend.wait_ms(200);
  frontend.call([] { platform::pending_error() = 100; });
  scan::run_scan();
  EXPECT_EQ(platform::pending_error(), 100);
  EXPECT_LT(scan::scan_state().blocks_done, 20u);
  EXPECT_FALSE(platform::graphics_active());
}

TEST_F(ScanEngineTest, WithoutGraphicsTheTableIsClearedAndNothingRead) {
  scantest::ReadLog& log = add_blank_disc(1000, {});
  scan::add_bad_sector(5, true);
  frontend.set_graphics_available(false);
  scan::run_scan();
  EXPECT_EQ(platform::pending_error(), 102);
  EXPECT_EQ(scan::bad_table().bad_run_count, 0);
  for (const auto& r : log.reads) EXPECT_EQ(r.first, 16u);
}

TEST_F(ScanEngineTest, UnreadableDescriptorDrawsNothing) {
  add_blank_disc(1000, {{{16, 16}}, {}});
  scan::add_bad_sector(5, true);
  scan::run_scan();
  EXPECT_EQ(platform::pending_error(), 21);
  EXPECT_EQ(scan::bad_table().bad_run_count, 1);  // kept: the scan never started
  EXPECT_EQ(frontend.escapes_sent(), 0);
}

TEST_F(ScanEngineTest, FullTableEndsTheScanWithTooManyErrors) {
  // 600 single bad sectors 50 apart, each in a block of its own.
  Defects d;
  for (std::uint32_t i = 0; i < 600; ++i) d.unreadable.push_back({100 + 50 * i, 100 + 50 * i});
  add_blank_disc(40000, d);
  set_scan(25, 100, 1);
  scan::run_scan();
  EXPECT_EQ(platform::pending_error(), 101);
  EXPECT_EQ(scan::bad_table().bad_run_count, 500);
  EXPECT_EQ(scan::bad_table().bad_runs[499].first_sector, 100u + 50 * 499);
  // The block of the 501st run is neither sampled nor counted.
  EXPECT_EQ(scan::scan_state().blocks_done, (100u + 50 * 500) / 25);
}

// A drive whose failing read also delivers the first half of the bad
// sector's bytes before it gives up, as a transfer cut short inside a
// sector would: only the other half of that sector still shows the pattern.
class HalfOfTheBadSector final : public platform::DriveProvider {
 public:
  HalfOfTheBadSector(std::uint32_t sectors, std::uint32_t bad) : blank_(sectors), bad_(bad) {}
  int read(std::uint32_t start, std::uint32_t count, std::uint8_t* buf) override {
    if (bad_ < start || bad_ >= start + count) return blank_.read(start, count, buf);
    blank_.read(start, bad_ - start, buf);
    std::memset(buf + static_cast<size_t>(bad_ - start) * 2048, 0x5A, 1024);
    return platform::ERROR_NOT_READY;
  }
  std::string short_name() const override { return "HALF"; }
  std::string description() const override { return "half a bad sector"; }
  std::uint32_t sector_count() override { return blank_.sector_count(); }

 private:
  scantest::BlankVolume blank_;
  std::uint32_t bad_;
};

TEST_F(ScanEngineTest, BadSectorDeliveredInPartIsStillTheFirstMissing) {
  // Blocks 0 and 1 read well, so the buffer holds disc data when block 2
  // (100..149) fails at 130; the pattern written before that read is intact
  // from the middle of sector 130 on.
  platform::add_drive(std::make_unique<HalfOfTheBadSector>(1000, 130));
  cdrom::detect_cdrom_driver();
  set_scan(50, 100, 1);
  scan::run_scan();
  EXPECT_EQ(scantest::table_runs(), (std::vector<scantest::Run>{{130, true, 1}}));
  EXPECT_EQ(scan::scan_state().blocks_done, 20u);
}

TEST_F(ScanEngineTest, MoreThan8000BlocksAreAllSampled) {
  // 210000 sectors: 2100 blocks of 100, then key "1" restarts with 8400
  // blocks of 25.
  add_blank_disc(210000, {{{209990, 209990}}, {}}, 100);
  set_scan(100, 100, 1);
  frontend.wait_ms(1);
  frontend.text("1");
  scan::run_scan();
  const scan::ScanState& st = scan::scan_state();
  ASSERT_EQ(st.blocks_done, 8400u);
  ASSERT_GE(st.speed_samples.size(), 8400u);
  EXPECT_GT(st.speed_samples[8000], 0);
  EXPECT_EQ(st.speed_samples[8399], 0);  // the block of 209990
  EXPECT_EQ(scantest::table_runs().back(), (scantest::Run{209990, true, 1}));
}

// Passes reads on to a drive and stores Ctrl-Break (100) in pending_error
// while the n-th single-sector read runs, as the interrupt would.
class BreakDuringRead final : public platform::DriveProvider {
 public:
  BreakDuringRead(std::unique_ptr<platform::DriveProvider> inner, int n) : inner_(std::move(inner)), n_(n) {}
  int read(std::uint32_t start, std::uint32_t count, std::uint8_t* buf) override {
    const int rc = inner_->read(start, count, buf);
    if (count == 1 && --n_ == 0) platform::pending_error() = 100;
    return rc;
  }
  std::string short_name() const override { return "BREAK"; }
  std::string description() const override { return "break during a read"; }
  std::uint32_t sector_count() override { return inner_->sector_count(); }

 private:
  std::unique_ptr<platform::DriveProvider> inner_;
  int n_;
};

TEST_F(ScanEngineTest, CtrlBreakDuringTheAnalysisEndsTheScan) {
  // Block 2 fails at 110; the fourth single read (the descriptor's is the
  // first; this one is of 113, which reads well) meets the break: 110..112
  // are recorded, the rest of the block is not examined, and the break is
  // not cleared with the read errors.
  platform::SimProfile p;
  p.sectors = 1000;
  p.unreadable = {{110, 112}};
  auto sim = std::make_unique<platform::SimulatedDrive>(p, std::make_unique<scantest::BlankVolume>(1000), &clock);
  platform::add_drive(std::make_unique<BreakDuringRead>(std::move(sim), 4));
  cdrom::detect_cdrom_driver();
  set_scan(50, 100, 1);
  scan::run_scan();
  EXPECT_EQ(platform::pending_error(), 100);
  EXPECT_EQ(scantest::table_runs(), (std::vector<scantest::Run>{{110, true, 3}}));
  EXPECT_EQ(scan::scan_state().blocks_done, 3u);
}

// A drive whose disc is taken out after `reads` reads: every read fails from
// then on and the medium generation moves, as the device provider does.
class DiscTakenOut final : public platform::DriveProvider {
 public:
  DiscTakenOut(std::unique_ptr<platform::DriveProvider> inner, int good_reads)
      : inner_(std::move(inner)), left_(good_reads) {}
  int read(std::uint32_t start, std::uint32_t count, std::uint8_t* buf) override {
    ++reads;
    if (left_ > 0 && --left_ == 0) ++generation_;
    return left_ > 0 ? inner_->read(start, count, buf) : platform::ERROR_NOT_READY;
  }
  std::string short_name() const override { return "EJECT"; }
  std::string description() const override { return "disc taken out"; }
  std::uint32_t sector_count() override { return inner_->sector_count(); }
  std::uint32_t media_generation() const override { return generation_; }
  int reads = 0;

 private:
  std::unique_ptr<platform::DriveProvider> inner_;
  int left_;
  std::uint32_t generation_ = 0;
};

TEST_F(ScanEngineTest, ADiscTakenOutEndsTheScanNotReadyWithoutBlamingSectors) {
  platform::SimProfile p;
  p.sectors = 1000;
  auto sim = std::make_unique<platform::SimulatedDrive>(p, std::make_unique<scantest::BlankVolume>(1000), &clock);
  auto drive = std::make_unique<DiscTakenOut>(std::move(sim), 6);  // the descriptor, then blocks 0..3 read
  DiscTakenOut& ref = *drive;
  platform::add_drive(std::move(drive));
  cdrom::detect_cdrom_driver();
  set_scan(50, 100, 16);
  scan::run_scan();
  EXPECT_EQ(platform::pending_error(), 21);
  EXPECT_EQ(scan::scan_state().blocks_done, 4u);
  EXPECT_EQ(scan::bad_table().bad_run_count, 0);
  EXPECT_EQ(ref.reads, 6) << "no sector of the lost disc is tried again";
  EXPECT_FALSE(platform::graphics_active());
}

TEST_F(ScanEngineTest, CommonSpeedOfAScanWithinOneMillisecond) {
  // 1 block of 50 sectors of 2048 bytes in 0 ms, taken as 1 ms:
  // 1 x 1000 x 50 x 2048 / 1 / 1024 = 100000 KB/s.
  add_blank_disc(1000, {});
  ui::settings().set_i16(ui::OFS_SCAN_BLOCK_SIZE, 50);
  cdrom::refresh_disc_info();
  scan::ScanState& st = scan::scan_state();
  st.plan = scan::plan_from_settings(1000, 2048);
  st.blocks_done = 1;
  st.speed_sum = 65535;
  st.scan_start_ms = st.read_end_ms = 5000;
  const scan::ScanStatistics s = scan::scan_statistics();
  EXPECT_EQ(s.common_speed, 100000u);
  EXPECT_EQ(s.average_speed, 65535u);
  EXPECT_EQ(s.elapsed_s, 0u);
  EXPECT_EQ(s.estimated_s, 0u);
}

struct SettingsCase {
  const char* name;
  int block, efficiency;
  int want_block, want_efficiency;
};

// Values only a damaged telvorn.cfg can hold: 0 would divide by zero, more
// than 100 percent or sectors would read past the work buffer.
const SettingsCase SETTINGS_CASES[] = {
    {"block 0", 0, 100, 50, 100},       {"block 200", 200, 100, 50, 100}, {"block -3", -3, 100, 50, 100},
    {"efficiency 150", 50, 150, 50, 100}, {"efficiency -10", 50, -10, 50, 100}, {"block 1", 1, 100, 1, 100},
};

class DamagedSettingsTest : public ScanEngineTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(DamagedSettingsTest, ScanRunsWithTheDefaults) {
  const SettingsCase& c = GetParam();
  add_blank_disc(1000, {}, 52);
  set_scan(c.block, c.efficiency, 1);
  scan::run_scan();
  EXPECT_EQ(platform::pending_error(), 0);
  EXPECT_EQ(ui::settings().scan_block_size(), c.want_block);
  EXPECT_EQ(ui::settings().scan_efficiency(), c.want_efficiency);
  EXPECT_EQ(scan::scan_state().blocks_done, 1000u / static_cast<std::uint32_t>(c.want_block));
  EXPECT_EQ(scan::scan_state().read_zone, c.want_block * c.want_efficiency / 100);
}

INSTANTIATE_TEST_SUITE_P(Settings, DamagedSettingsTest, ::testing::ValuesIn(SETTINGS_CASES),
                         scantest::case_name<::testing::TestParamInfo<SettingsCase>>);

// A descriptor that gives 4096-byte logical blocks (no CD has them) over
// 2000 of the drive's sectors: the scan reads the drive's 2048-byte sectors,
// so its largest block (100 sectors, 409600 bytes if they were the volume's
// blocks) stays inside the work buffer.
class WideBlockVolume final : public platform::DriveProvider {
 public:
  int read(std::uint32_t start, std::uint32_t count, std::uint8_t* buf) override {
    scantest::BlankVolume(1000).read(start, count, buf);
    if (start <= 16 && 16 < start + count) {
      std::uint8_t* pvd = buf + static_cast<size_t>(16 - start) * 2048;
      pvd[129] = pvd[130] = 0x10;  // 4096, both-endian
    }
    return start + count > 2000 ? platform::ERROR_NOT_READY : platform::ERROR_NONE;
  }
  std::string short_name() const override { return "WIDE"; }
  std::string description() const override { return "4096-byte blocks"; }
  std::uint32_t sector_count() override { return 2000; }
};

TEST_F(ScanEngineTest, ReadZoneStaysInsideTheWorkBuffer) {
  platform::add_drive(std::make_unique<WideBlockVolume>());
  cdrom::detect_cdrom_driver();
  set_scan(100, 100, 1);
  scan::run_scan();
  EXPECT_EQ(scan::scan_state().read_zone, 100);
  EXPECT_EQ(scan::scan_state().zone_bytes, 100u * 2048);
  EXPECT_EQ(scan::scan_state().blocks_done, 20u);
  EXPECT_EQ(platform::pending_error(), 0);
}

// Answers 15 (invalid drive) from sector 200 on, as a drive taken away would.
class GoneAt200 final : public platform::DriveProvider {
 public:
  int read(std::uint32_t start, std::uint32_t count, std::uint8_t* buf) override {
    scantest::BlankVolume(1000).read(start, count, buf);
    return start + count > 200 ? platform::ERROR_INVALID_DRIVE : platform::ERROR_NONE;
  }
  std::string short_name() const override { return "GONE"; }
  std::string description() const override { return "gone at 200"; }
  std::uint32_t sector_count() override { return 1000; }
};

TEST_F(ScanEngineTest, OtherReadErrorPlotsTheBlockAndEndsTheScan) {
  platform::add_drive(std::make_unique<GoneAt200>());
  cdrom::detect_cdrom_driver();
  set_scan(50, 100, 1);
  scan::run_scan();
  EXPECT_EQ(platform::pending_error(), 15);
  EXPECT_EQ(scan::scan_state().blocks_done, 5u);  // block 4 (200..249) still counted
  EXPECT_EQ(scan::bad_table().bad_run_count, 0);
  EXPECT_EQ(frontend.escapes_sent(), 1);  // the end message waited for its key
}

// Every read of it takes exactly 100 ms of the test's clock.
class HundredMsVolume final : public platform::DriveProvider {
 public:
  explicit HundredMsVolume(platform::VirtualClock& clock) : clock_(clock) {}
  int read(std::uint32_t start, std::uint32_t count, std::uint8_t* buf) override {
    clock_.advance_ms(100);
    return scantest::BlankVolume(1000).read(start, count, buf);
  }
  std::string short_name() const override { return "TIMED"; }
  std::string description() const override { return "100 ms a read"; }
  std::uint32_t sector_count() override { return 1000; }

 private:
  platform::VirtualClock& clock_;
};

// The fixture's frontend, but every pump costs 4 ms (a frame presented, input
// parsed). Put in place for one test and taken out again whatever happens.
class SlowPumpFrontend final : public platform::Frontend {
 public:
  SlowPumpFrontend(platform::HeadlessFrontend& inner, platform::VirtualClock& clock) : inner_(inner), clock_(clock) {
    platform::machine().frontend = this;
  }
  ~SlowPumpFrontend() override { platform::machine().frontend = &inner_; }
  void pump(platform::Machine& m) override {
    inner_.pump(m);
    clock_.advance_ms(4);
  }
  void idle(platform::Machine& m, std::uint64_t deadline_us) override { inner_.idle(m, deadline_us); }
  void text_changed(platform::Machine& m) override { inner_.text_changed(m); }
  void measure(int& cols, int& rows) override { inner_.measure(cols, rows); }
  void show_user_screen(platform::Machine& m, bool shown) override { inner_.show_user_screen(m, shown); }
  bool has_graphics() const override { return inner_.has_graphics(); }
  void graphics_mode(platform::Machine& m, bool on) override { inner_.graphics_mode(m, on); }
  void graphics_changed(platform::Machine& m, const platform::Framebuffer& fb) override {
    inner_.graphics_changed(m, fb);
  }

 private:
  platform::HeadlessFrontend& inner_;
  platform::VirtualClock& clock_;
};

TEST_F(ScanEngineTest, ThePumpOfTheClockReadingStaysOutsideTheBlockRead) {
  platform::add_drive(std::make_unique<HundredMsVolume>(clock));
  cdrom::detect_cdrom_driver();
  SlowPumpFrontend slow(frontend, clock);
  set_scan(50, 100, 1);
  scan::run_scan();
  const scan::ScanState& st = scan::scan_state();
  ASSERT_EQ(st.blocks_done, 20u);
  // 50 sectors in one read of 100 ms: 102400000 / 100 >> 10 = 1000 KB/s. A
  // pump between the two readings would make it 104 ms and 961 KB/s.
  for (std::uint32_t i = 0; i < 20; ++i) EXPECT_EQ(st.speed_samples[i], 1000) << i;
  EXPECT_EQ(platform::pending_error(), 0);
  EXPECT_EQ(frontend.escapes_sent(), 1);
}

TEST(BlockSample, KilobytesPerSecondTruncated) {
  EXPECT_EQ(scan::block_sample(102400, 100), 1000);   // 100 KB in 0.1 s
  EXPECT_EQ(scan::block_sample(102400, 0), 65535);    // 0 ms counts as 1: 100000, at most 65535
  EXPECT_EQ(scan::block_sample(2048, 0), 2000);
  EXPECT_EQ(scan::block_sample(204800, 3), 65535);
  EXPECT_EQ(scan::block_sample(204800, 7), 28571);    // 204800000 / 7 = 29257142, >> 10
  EXPECT_EQ(scan::block_sample(0, 5), 0);
}

TEST(HoursMinutesSeconds, TwoDigitsEach) {
  char out[9];
  scan::format_hms(3725, out);
  EXPECT_STREQ(out, "01-02-05");
  scan::format_hms(0, out);
  EXPECT_STREQ(out, "00-00-00");
  scan::format_hms(100 * 3600 + 59 * 60 + 59, out);  // hours lose their high digits
  EXPECT_STREQ(out, "00-59-59");
}

}  // namespace
