// The analysis of a failed block on a simulated drive with known defects:
// where the first missing sector is found, which sectors are read again how
// often, and the runs that come of it.
#include "scan/failed_block.h"

#include <gtest/gtest.h>

#include <optional>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "cdrom/driver.h"
#include "common/test_drives.h"
#include "common/typed_input.h"
#include "platform/dos/buffers.h"
#include "scan/scan_state.h"
#include "platform/drives/device_drive_internal.h"
#include "platform/drives/simulated_drive.h"
#include "scan_fixture.h"

namespace {

using scantest::Defects;
using scantest::Run;

struct BlockCase {
  const char* name;
  int block, efficiency, reaction;
  std::uint32_t block_index;
  Defects defects;
  std::vector<Run> runs;
  // Sectors read on their own and how often; every other sector of the
  // block from the first missing one on is read once, the ones before not at all.
  std::uint32_t first_bad;
  std::vector<std::pair<std::uint32_t, int>> single_reads;
};

const BlockCase BLOCK_CASES[] = {
    // The first missing sector is recorded fatal without a re-read; later
    // failing sectors are read once.
    {"reaction 1", 50, 100, 1, 0, {{{20, 22}}, {}}, {{20, true, 3}}, 20, {{20, 0}, {21, 1}, {22, 1}}},
    // 2 attempts: the first missing sector is read twice more, later failing
    // ones three times; a sector a re-read returns is non-fatal.
    {"reaction 3", 50, 100, 3, 1, {{{80, 80}}, {{60, 1}}}, {{60, false, 1}, {80, true, 1}}, 60,
     {{60, 1}, {80, 3}}},
    {"reaction 3, weak sector failing twice", 50, 100, 3, 0, {{}, {{10, 2}}}, {{10, false, 1}}, 10, {{10, 2}}},
    {"reaction 3, weak sector failing three times", 50, 100, 3, 0, {{}, {{10, 3}}}, {{10, true, 1}}, 10, {{10, 2}}},
    // 15 attempts: read 16 times in all, counting the block read.
    {"reaction 16, returned by the last attempt", 25, 100, 16, 2, {{}, {{55, 15}}}, {{55, false, 1}}, 55, {{55, 15}}},
    {"reaction 16, never returned", 25, 100, 16, 2, {{{55, 55}}, {}}, {{55, true, 1}}, 55, {{55, 15}}},
    // Instant: the rest of the block from the first missing sector, unread part included.
    {"instant", 50, 100, 0, 0, {{{20, 20}}, {}}, {{20, true, 30}}, 20, {{20, 0}, {21, 0}, {49, 0}}},
    {"instant, efficiency 50", 100, 50, 0, 1, {{{120, 120}}, {}}, {{120, true, 80}}, 120, {{120, 0}, {199, 0}}},
    // Efficiency 50: a failure at 120 examines 120..199 one by one, so a
    // defect beyond the read zone is found too.
    {"efficiency 50, failure beyond the zone", 100, 50, 1, 1, {{{120, 120}, {170, 171}}, {}},
     {{120, true, 1}, {170, true, 2}}, 120, {{120, 0}, {170, 1}, {171, 1}, {199, 1}}},
    // Blocks of 100 are read in pieces of 64 sectors, each into the start of
    // the buffer: a failure in the second piece leaves the pattern intact
    // from the 65th sector on. That sector did not fail, so it is read like
    // the ones after it.
    {"second piece, reaction 1", 100, 100, 1, 0, {{{80, 80}}, {}}, {{80, true, 1}}, 64, {{64, 1}, {80, 1}}},
    {"second piece, reaction 3", 100, 100, 3, 0, {{{80, 80}}, {}}, {{80, true, 1}}, 64, {{64, 1}, {80, 3}}},
    {"second piece, instant", 100, 100, 0, 0, {{{80, 80}}, {}}, {{64, true, 36}}, 64, {{64, 0}}},
    {"failure at the first sector of the second piece", 100, 100, 1, 0, {{{64, 64}}, {}}, {{64, true, 1}}, 64, {{64, 1}}},
    {"failure at the last sector of the first piece", 100, 100, 1, 0, {{{63, 63}}, {}}, {{63, true, 1}}, 63, {{63, 0}, {64, 1}}},
};

class FailedBlockTest : public scantest::ScanTest, public ::testing::WithParamInterface<BlockCase> {};

// Every way of laying the pattern down gives the same words, each its own
// offset, and stops at the zone's end; a size that is no multiple of the
// steps ends in single words.
TEST(FillPattern, EveryPathWritesEachWordItsOffset) {
  static std::vector<std::uint8_t> buffer(platform::SECTOR_BUFFER_SIZE + 64);
  std::uint8_t* const saved = platform::sector_buffer();
  platform::sector_buffer() = buffer.data();
  for (scan::FillPath path : {scan::FillPath::AUTO, scan::FillPath::STEPS, scan::FillPath::WORDS}) {
    for (std::uint32_t bytes : {0u, 60u, 64u, 100u, 3u * 2048u + 12u, platform::SECTOR_BUFFER_SIZE}) {
      SCOPED_TRACE(::testing::Message() << "path " << static_cast<int>(path) << ", " << bytes << " bytes");
      std::fill(buffer.begin(), buffer.end(), 0xA5);
      scan::set_fill_path(path);
      scan::scan_state().zone_bytes = bytes;
      scan::write_fill_pattern();
      std::uint32_t wrong = 0;
      for (std::uint32_t at = 0; at < bytes; at += 4) {
        const std::uint32_t word = buffer[at] | buffer[at + 1] << 8 | buffer[at + 2] << 16 |
                                   static_cast<std::uint32_t>(buffer[at + 3]) << 24;
        wrong += word != at;
      }
      EXPECT_EQ(wrong, 0u);
      EXPECT_EQ(buffer[bytes], 0xA5) << "written past the zone";
    }
  }
  scan::set_fill_path(scan::FillPath::AUTO);
  platform::sector_buffer() = saved;
}

TEST_P(FailedBlockTest, RunsAndReReads) {
  const BlockCase& c = GetParam();
  scantest::ReadLog& log = add_blank_disc(1000, c.defects);
  set_scan(c.block, c.efficiency, c.reaction);
  scan::ScanState& st = scan::scan_state();
  st.blocks_done = c.block_index;
  st.read_zone = static_cast<std::uint16_t>(c.block * c.efficiency / 100);
  st.zone_bytes = st.read_zone * 2048u;
  scan::write_fill_pattern();
  const std::uint32_t block_start = c.block_index * static_cast<std::uint32_t>(c.block);
  ASSERT_EQ(cdrom::read_sectors(block_start, st.read_zone, platform::sector_buffer()), -1);
  ASSERT_EQ(platform::pending_error(), 21);

  EXPECT_EQ(block_start + scan::find_intact_pattern() / 2048, c.first_bad);
  log.reads.clear();
  EXPECT_EQ(scan::analyse_failed_block(), 0);
  EXPECT_EQ(platform::pending_error(), 0);
  EXPECT_EQ(scantest::table_runs(), c.runs);

  const std::uint32_t block_end = block_start + static_cast<std::uint32_t>(c.block);
  for (std::uint32_t s = block_start; s < block_end; ++s) {
    int expected = s < c.first_bad || c.reaction == 0 ? 0 : 1;
    for (const auto& [sector, n] : c.single_reads)
      if (sector == s) expected = n;
    EXPECT_EQ(log.single_reads(s), expected) << "sector " << s;
  }
  for (const auto& r : log.reads) EXPECT_EQ(r.second, 1u) << "only single sectors are read";
}

INSTANTIATE_TEST_SUITE_P(Blocks, FailedBlockTest, ::testing::ValuesIn(BLOCK_CASES), scantest::case_name<::testing::TestParamInfo<BlockCase>>);

// The zone read as the scan reads it, every piece at its own place in the
// buffer: the intact pattern points at the failing sector in any piece, so a
// sector that fails once there is recorded (read the old way it was never
// recorded: the pattern pointed at the piece's first sector, and the sector
// itself read on its retry).
struct PlacedCase {
  const char* name;
  int block, efficiency, reaction;
  Defects defects;
  std::vector<Run> runs;
  std::vector<std::pair<std::uint32_t, int>> single_reads;  // of the failing sector
};

const PlacedCase PLACED_CASES[] = {
    {"once in the second piece, reaction 1", 100, 70, 1, {{}, {{66, 1}}}, {{66, true, 1}}, {{66, 0}}},
    {"once in the second piece, reaction 16", 100, 70, 16, {{}, {{66, 1}}}, {{66, false, 1}}, {{66, 1}}},
    {"once in the second piece, efficiency 100", 100, 100, 1, {{}, {{90, 1}}}, {{90, true, 1}}, {{90, 0}}},
    {"persistent in the second piece, reaction 3", 100, 70, 3, {{{66, 66}}, {}}, {{66, true, 1}}, {{66, 2}}},
    {"once in the first piece, reaction 16", 100, 70, 16, {{}, {{20, 1}}}, {{20, false, 1}}, {{20, 1}}},
};

class PlacedZoneTest : public scantest::ScanTest, public ::testing::WithParamInterface<PlacedCase> {};

TEST_P(PlacedZoneTest, EverySectorThatFailedIsRecorded) {
  const PlacedCase& c = GetParam();
  scantest::ReadLog& log = add_blank_disc(1000, c.defects);
  set_scan(c.block, c.efficiency, c.reaction);
  scan::ScanState& st = scan::scan_state();
  st.blocks_done = 0;
  st.read_zone = static_cast<std::uint16_t>(c.block * c.efficiency / 100);
  st.zone_bytes = st.read_zone * 2048u;
  scan::write_fill_pattern();
  scan::read_block_zone();
  ASSERT_EQ(platform::pending_error(), 21);
  log.reads.clear();
  EXPECT_EQ(scan::analyse_failed_block(), 0);
  EXPECT_EQ(scantest::table_runs(), c.runs);
  for (const auto& [sector, n] : c.single_reads) EXPECT_EQ(log.single_reads(sector), n) << "sector " << sector;
}

INSTANTIATE_TEST_SUITE_P(Zones, PlacedZoneTest, ::testing::ValuesIn(PLACED_CASES),
                         scantest::case_name<::testing::TestParamInfo<PlacedCase>>);

// A drive that, like many emulated ones, fails a multi-sector command without
// saying where: it delivers nothing of it.
class Unlocating final : public platform::DriveProvider {
 public:
  explicit Unlocating(std::unique_ptr<platform::DriveProvider> inner) : inner_(std::move(inner)) {}
  int read(std::uint32_t start, std::uint32_t count, std::uint8_t* buf) override {
    std::vector<std::uint8_t> tmp(static_cast<size_t>(count) * 2048);
    const int rc = inner_->read(start, count, tmp.data());
    located_ = rc == 0 || count == 1;
    if (located_) std::copy(tmp.begin(), tmp.end(), buf);
    return rc;
  }
  std::string short_name() const override { return "UNLOC"; }
  std::string description() const override { return "unlocating"; }
  bool last_failure_located() const override { return located_; }

 private:
  std::unique_ptr<platform::DriveProvider> inner_;
  bool located_ = true;
};

class UnlocatedFailureTest : public scantest::ScanTest {
 protected:
  // A 1000-sector simulated drive with the profile's defects behind `wrap`,
  // its reads logged; the first block of `block` sectors read whole and failed.
  template <typename Wrap>
  scantest::ReadLog& fail_first_block(platform::SimProfile p, int block, int reaction, Wrap wrap) {
    platform::clear_drives();
    scan::bad_table_clear();
    platform::pending_error() = 0;
    p.name = "SIM";
    p.speed_x = 8;
    p.sectors = 1000;
    auto sim = std::make_unique<platform::SimulatedDrive>(p, std::make_unique<scantest::BlankVolume>(1000), &clock);
    auto log = std::make_unique<scantest::ReadLog>(wrap(std::move(sim)));
    scantest::ReadLog& ref = *log;
    platform::add_drive(std::move(log));
    cdrom::detect_cdrom_driver();
    cdrom::selected_cd_drive() = 0;
    set_scan(block, 100, reaction);
    scan::ScanState& st = scan::scan_state();
    st.blocks_done = 0;
    st.read_zone = static_cast<std::uint16_t>(block);
    st.zone_bytes = static_cast<std::uint32_t>(block) * 2048u;
    scan::write_fill_pattern();
    scan::read_block_zone();
    EXPECT_EQ(platform::pending_error(), 21);
    return ref;
  }
};

// The block failure goes to the first sector of its piece that fails alone:
// the sectors before it are not blamed, and it is read only as often as the
// reaction setting asks (with 1, the read that found it is a second one).
TEST_F(UnlocatedFailureTest, TheFirstSectorFailingAloneTakesTheBlockFailure) {
  for (int reaction : {1, 3, 16}) {
    SCOPED_TRACE(reaction);
    platform::SimProfile p;
    p.unreadable = {{30, 30}, {40, 40}};
    scantest::ReadLog& ref = fail_first_block(p, 50, reaction, [](std::unique_ptr<platform::DriveProvider> d) {
      return std::make_unique<Unlocating>(std::move(d));
    });
    EXPECT_EQ(scan::find_intact_pattern(), 0u);
    ref.reads.clear();
    EXPECT_EQ(scan::analyse_failed_block(), 0);
    EXPECT_EQ(scantest::table_runs(), (std::vector<scantest::Run>{{30, true, 1}, {40, true, 1}}));
    EXPECT_EQ(ref.single_reads(29), 1);
    EXPECT_EQ(ref.single_reads(30), std::max(1, reaction - 1));
    EXPECT_EQ(ref.single_reads(40), reaction);
  }
}

// A dying disc: every sector of the block fails every read. Ctrl-C typed at
// the terminal during the retries stops them at the next command, not after
// the block's hundreds of reads.
TEST_F(UnlocatedFailureTest, CtrlCTypedDuringTheRetriesStopsThemAtTheNextCommand) {
  testinput::TypedInputSession typed(&clock, frontend);
  int single_reads = 0;
  platform::SimProfile p;
  p.unreadable = {{10, 49}};
  scantest::ReadLog& ref = fail_first_block(p, 50, 16, [&](std::unique_ptr<platform::DriveProvider> d) {
    return std::make_unique<testdisc::HookedDrive>(std::move(d), [&](std::uint32_t, std::uint32_t count) {
      if (count == 1 && ++single_reads == 3) typed.type("\x03");
      return 0;
    });
  });
  ref.reads.clear();
  EXPECT_EQ(scan::analyse_failed_block(), 0);
  EXPECT_EQ(platform::pending_error(), 100) << "Ctrl-Break stays pending for the scan to end on";
  EXPECT_EQ(single_reads, 3);
}

// A drive that fails a multi-sector command delivering nothing of it, yet
// names the failing sector (sense Information with the whole transfer left
// over, as some bridges and targets answer).
class NamingNothingDelivered final : public platform::DriveProvider {
 public:
  NamingNothingDelivered(std::unique_ptr<platform::DriveProvider> inner, std::vector<std::uint32_t> failing)
      : inner_(std::move(inner)), failing_(std::move(failing)) {}
  int read(std::uint32_t start, std::uint32_t count, std::uint8_t* buf) override {
    std::vector<std::uint8_t> tmp(static_cast<size_t>(count) * 2048);
    const int rc = inner_->read(start, count, tmp.data());
    located_ = rc == 0 || count == 1;
    named_.reset();
    if (located_) std::copy(tmp.begin(), tmp.end(), buf);
    for (std::uint32_t f : failing_)
      if (rc != 0 && f >= start && f < start + count && !named_) named_ = f;
    return rc;
  }
  std::string short_name() const override { return "NAMING"; }
  std::string description() const override { return "naming, nothing delivered"; }
  bool last_failure_located() const override { return located_; }
  std::optional<std::uint32_t> last_failed_sector() const override { return named_; }

 private:
  std::unique_ptr<platform::DriveProvider> inner_;
  std::vector<std::uint32_t> failing_;
  bool located_ = true;
  std::optional<std::uint32_t> named_;
};

// A sector that fails once in the second piece of the zone: the drive named
// it, but nothing of the piece arrived, not even the sectors before it, so
// the name is not believed. Every sector of the piece is read alone, each
// reads, and the failed read is kept as an unplaced run, no sector blamed.
TEST_F(UnlocatedFailureTest, ANamedSectorIsNotBelievedWhenTheSectorsBeforeItDidNotArrive) {
  for (int reaction : {1, 16}) {
    SCOPED_TRACE(reaction);
    platform::SimProfile p;
    p.weak = {{70, 1}};
    scantest::ReadLog& ref = fail_first_block(p, 100, reaction, [](std::unique_ptr<platform::DriveProvider> d) {
      return std::make_unique<NamingNothingDelivered>(std::move(d), std::vector<std::uint32_t>{70});
    });
    EXPECT_EQ(scan::find_intact_pattern(), 64u * 2048u) << "nothing of the second piece arrived";
    ref.reads.clear();
    EXPECT_EQ(scan::analyse_failed_block(), 0);
    EXPECT_EQ(scantest::table_runs(), std::vector<scantest::Run>{});
    EXPECT_EQ(scan::unplaced_runs(), (std::vector<scan::UnplacedRun>{{64, 36, 1}}));
    EXPECT_EQ(ref.single_reads(64), 1);
    EXPECT_EQ(ref.single_reads(69), 1);
    EXPECT_EQ(ref.single_reads(70), 1);
  }
}

// A node that refuses SCSI commands (virtio-blk): the device provider's
// fallback reads it by pread, here over a disc of 1000 sectors that fail
// where the case says, every pread logged as (first sector, sectors).
class FallbackDiscTest : public scantest::ScanTest {
 protected:
  struct Disc {
    std::vector<std::uint32_t> bad;            // fail every read
    std::map<std::uint32_t, int> weak;         // fail this many reads
    std::vector<std::pair<std::uint32_t, std::uint32_t>> reads;
    ssize_t read(void* buf, std::size_t bytes, off_t offset) {
      const auto first = static_cast<std::uint32_t>(offset / 2048), n = static_cast<std::uint32_t>(bytes / 2048);
      reads.emplace_back(first, n);
      bool failed = false;
      for (std::uint32_t s = first; s < first + n; ++s) {
        failed = failed || std::find(bad.begin(), bad.end(), s) != bad.end();
        if (auto w = weak.find(s); w != weak.end() && w->second > 0) {
          --w->second;
          failed = true;
        }
      }
      if (failed) {
        errno = EIO;
        return -1;
      }
      std::memset(buf, 0, bytes);
      return static_cast<ssize_t>(bytes);
    }
    // Reads of sector s, alone or within a longer read.
    int reads_of(std::uint32_t s, bool alone) const {
      int k = 0;
      for (const auto& [first, n] : reads) k += s >= first && s < first + n && (!alone || n == 1);
      return k;
    }
  };
  // The first block of 50 read whole and failed.
  void fail_first_block(int reaction) {
    std::string error;
    auto d = platform::device_drive_over(
        "/dev/null",
        [](int, const std::uint8_t*, std::size_t, std::uint8_t*, std::uint32_t, unsigned) {
          platform::scsi::Reply r;
          r.status = platform::scsi::Status::REFUSED;
          r.sys_errno = ENOTTY;
          return r;
        },
        error, [this](int, void* buf, std::size_t bytes, off_t offset) { return disc.read(buf, bytes, offset); });
    ASSERT_TRUE(d) << error;
    platform::add_drive(std::move(d));
    cdrom::detect_cdrom_driver();
    cdrom::selected_cd_drive() = 0;
    disc_sectors_ = 1000;
    set_scan(50, 100, reaction);
    scan::ScanState& st = scan::scan_state();
    st.blocks_done = 0;
    st.read_zone = 50;
    st.zone_bytes = 50 * 2048;
    scan::write_fill_pattern();
    disc.reads.clear();
    scan::read_block_zone();
    EXPECT_EQ(platform::pending_error(), 21);
    EXPECT_EQ(disc.reads, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 50}})) << "one read, none behind it";
  }
  Disc disc;
};

// The fallback sends one read a piece and reads nothing again behind the
// scan: the scan's own single reads place the failure, a bad sector is read
// as often as the reaction says (the block read counted for the one that
// takes its failure), and a sector that failed once is an unplaced run.
TEST_F(FallbackDiscTest, TheScansOwnSingleReadsPlaceTheFailureAndReadItAsTheReactionSays) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> bad;
    std::map<std::uint32_t, int> weak;
    std::vector<scantest::Run> runs;
    std::vector<scan::UnplacedRun> unplaced;
  };
  const Case cases[] = {
      {"two bad sectors", {30, 40}, {}, {{30, true, 1}, {40, true, 1}}, {}},
      {"a sector failing once", {}, {{20, 1}}, {}, {{0, 50, 1}}},
      {"a sector failing once before a bad one", {40}, {{20, 1}}, {{40, true, 1}}, {}},
  };
  for (const Case& c : cases) {
    for (int reaction : {1, 3, 16}) {
      SCOPED_TRACE(std::string(c.name) + ", reaction " + std::to_string(reaction));
      platform::clear_drives();
      scan::bad_table_clear();
      platform::pending_error() = 0;
      disc = Disc{c.bad, c.weak, {}};
      fail_first_block(reaction);
      EXPECT_EQ(scan::find_intact_pattern(), 0u) << "nothing of the failed read arrived";
      EXPECT_EQ(scan::analyse_failed_block(), 0);
      EXPECT_EQ(scantest::table_runs(), c.runs);
      EXPECT_EQ(scan::unplaced_runs(), c.unplaced);
      for (std::uint32_t s = 0; s < 50; ++s) {
        const bool is_bad = std::find(c.bad.begin(), c.bad.end(), s) != c.bad.end();
        // The first bad sector takes the block read's failure: with it, as
        // many reads as the reaction asks (at least the one that placed it).
        const bool first_bad = is_bad && s == c.bad.front();
        const int want = !is_bad ? 2 : first_bad ? std::max(2, reaction) : reaction + 1;
        EXPECT_EQ(disc.reads_of(s, false), want) << "sector " << s;
      }
    }
  }
}

// A drive that delivers every sector and still reports the read failed.
class CompleteButFailing final : public platform::DriveProvider {
 public:
  int read(std::uint32_t start, std::uint32_t count, std::uint8_t* buf) override {
    BlankVolume(1000).read(start, count, buf);
    return count > 1 ? platform::ERROR_NOT_READY : 0;
  }
  std::string short_name() const override { return "LIAR"; }
  std::string description() const override { return "complete but failing"; }

 private:
  using BlankVolume = scantest::BlankVolume;
};

class WholeZoneArrivedTest : public scantest::ScanTest {
 protected:
  void analyse(int block, int efficiency, int reaction) {
    platform::add_drive(std::make_unique<CompleteButFailing>());
    cdrom::detect_cdrom_driver();
    set_scan(block, efficiency, reaction);
    scan::ScanState& st = scan::scan_state();
    st.blocks_done = 1;
    st.read_zone = static_cast<std::uint16_t>(block * efficiency / 100);
    st.zone_bytes = st.read_zone * 2048u;
    scan::write_fill_pattern();
    cdrom::read_sectors(static_cast<std::uint32_t>(block), st.read_zone, platform::sector_buffer());
    ASSERT_EQ(platform::pending_error(), 21);
    EXPECT_EQ(scan::find_intact_pattern(), st.zone_bytes);
    EXPECT_EQ(scan::analyse_failed_block(), 0);
  }
};

TEST_F(WholeZoneArrivedTest, InstantRecordsNothingWhenNothingIsMissing) {
  analyse(50, 100, 0);
  EXPECT_EQ(scan::bad_table().bad_run_count, 0);
  EXPECT_EQ(scan::bad_table().fatal_runs, 0u);
}

TEST_F(WholeZoneArrivedTest, SectorsBeyondTheZoneAreReadBeforeTheyCount) {
  // Zone 25 of 50: sectors 75..99 were never read; each is read once and
  // found good, so nothing is recorded.
  analyse(50, 50, 1);
  EXPECT_EQ(scan::bad_table().bad_run_count, 0);
  EXPECT_EQ(platform::pending_error(), 0);
}

class TableFullTest : public scantest::ScanTest {};

TEST_F(TableFullTest, FullTableStopsTheAnalysis) {
  add_blank_disc(1000, {{{10, 12}}, {}});
  set_scan(50, 100, 1);
  for (std::uint32_t i = 0; i < 499; ++i) scan::add_bad_sector(500 + 2 * i, true);
  scan::ScanState& st = scan::scan_state();
  st.blocks_done = 0;
  st.read_zone = 50;
  st.zone_bytes = 50 * 2048;
  scan::write_fill_pattern();
  cdrom::read_sectors(0, 50, platform::sector_buffer());
  // Sector 10 takes the last place; 11 extends that run; a new run is
  // refused only when one is needed, so here all three fit.
  EXPECT_EQ(scan::analyse_failed_block(), 0);
  EXPECT_EQ(scan::bad_table().bad_run_count, 500);

  scan::bad_table_clear();
  for (std::uint32_t i = 0; i < 500; ++i) scan::add_bad_sector(500 + 2 * i, true);
  scan::write_fill_pattern();
  platform::pending_error() = 0;
  cdrom::read_sectors(0, 50, platform::sector_buffer());
  EXPECT_EQ(scan::analyse_failed_block(), -1);
  EXPECT_EQ(platform::pending_error(), 101);
}

TEST(FillPattern, WordsHoldTheirOffsetsLittleEndian) {
  std::vector<std::uint8_t> buf(platform::SECTOR_BUFFER_SIZE, 0xEE);
  platform::sector_buffer() = buf.data();
  scan::scan_state().zone_bytes = 204800;
  scan::write_fill_pattern();
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(buf[4], 4);
  const std::uint32_t p = 204796;  // the last word: 0x00031FFC
  EXPECT_EQ(buf[p], 0xFC);
  EXPECT_EQ(buf[p + 1], 0x1F);
  EXPECT_EQ(buf[p + 2], 0x03);
  EXPECT_EQ(buf[p + 3], 0x00);
  EXPECT_EQ(buf[204800], 0xEE);  // nothing past the zone
  EXPECT_EQ(scan::find_intact_pattern(), 0u);
  // Zeroed data holds the pattern's first word by chance; the search wants
  // three words in a row, so it is not taken for the pattern.
  std::fill(buf.begin(), buf.begin() + 4096, 0);
  EXPECT_EQ(scan::find_intact_pattern(), 4096u);
  buf[4097] = 0;  // 4096 = 00 10 00 00
  EXPECT_EQ(scan::find_intact_pattern(), 4100u);
  platform::sector_buffer() = nullptr;
}

// The fill is written in wide steps with a word-by-word tail: every word of
// every zone length holds its offset, and nothing past the zone is touched.
TEST(FillPattern, EveryWordOfAnyZoneLength) {
  std::vector<std::uint8_t> buf(platform::SECTOR_BUFFER_SIZE, 0xEE);
  platform::sector_buffer() = buf.data();
  // Sector sizes whose zones end inside a 64-byte step as well as on one.
  for (std::uint32_t zone : {0u, 4u, 60u, 64u, 68u, 124u, 2340u * 7, 2048u * 100, 4096u * 63}) {
    SCOPED_TRACE(zone);
    std::fill(buf.begin(), buf.end(), 0xEE);
    scan::scan_state().zone_bytes = zone;
    scan::write_fill_pattern();
    std::uint32_t wrong = 0;
    for (std::uint32_t pos = 0; pos < zone; pos += 4)
      wrong += buf[pos] != (pos & 0xFF) || buf[pos + 1] != (pos >> 8 & 0xFF) || buf[pos + 2] != (pos >> 16 & 0xFF) ||
               buf[pos + 3] != (pos >> 24);
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(std::count(buf.begin() + zone, buf.end(), 0xEE), static_cast<long>(buf.size() - zone));
  }
  platform::sector_buffer() = nullptr;
}

}  // namespace

namespace {

class RefillTest : public scantest::ScanTest {};

TEST_F(RefillTest, AfterAGoodBlockTheFirstMissingSectorIsFoundAsWithAFullFill) {
  add_blank_disc(1000, {{{20, 20}, {380, 380}}, {}});
  struct Case {
    std::uint16_t zone;
    std::uint32_t good_block, failing_start;
    std::uint32_t want_pos;
  };
  // Zone of 50: the failure at 20 of block 0. Zone of 100 (two pieces):
  // the failure at 380 lies in the second piece of block 3, so the pattern
  // is intact from the end of the first piece on.
  for (const Case& c : {Case{50, 100, 0, 20 * 2048}, Case{100, 100, 300, 64 * 2048}}) {
    scan::scan_state().zone_bytes = c.zone * 2048u;
    scan::write_fill_pattern();
    ASSERT_EQ(cdrom::read_sectors(c.good_block, c.zone, platform::sector_buffer()), 0);
    scan::write_fill_pattern();
    EXPECT_EQ(cdrom::read_sectors(c.failing_start, c.zone, platform::sector_buffer()), -1);
    EXPECT_EQ(scan::find_intact_pattern(), c.want_pos) << c.zone;
    platform::pending_error() = 0;
  }
}

}  // namespace
