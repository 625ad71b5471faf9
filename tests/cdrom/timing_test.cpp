// The timing arithmetic on a drive whose reads take exactly the milliseconds
// a test gives them; the measurements on a modelled drive are in the speed
// test's tests.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "cdrom/disc_info.h"
#include "cdrom/timing.h"
#include "contents/disc_fixture.h"

namespace {

using disctest::ScriptedDrive;
using Reads = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

class TimingTest : public disctest::DiscTest {
 protected:
  // The drive becomes D:, each read costing what cost() says.
  ScriptedDrive& script(ScriptedDrive::Cost cost) {
    auto drive = std::make_unique<ScriptedDrive>(clock, std::move(cost));
    ScriptedDrive& d = *drive;
    use_drive(std::move(drive));
    return d;
  }
  static Reads reads(const ScriptedDrive& d) {
    Reads r;
    for (const auto& x : d.log) r.emplace_back(x.start, x.count);
    return r;
  }
};

TEST_F(TimingTest, NowMsFollowsThePlatformClock) {
  const std::uint32_t t0 = cdrom::now_ms();
  clock.sleep_us(1234900);
  EXPECT_EQ(cdrom::now_ms() - t0, 1234u);
}

TEST_F(TimingTest, TransferRate) {
  struct Case { std::uint32_t bytes; std::uint64_t piece_ms; std::int32_t rate; int pieces; };
  const Case cases[] = {
      {1048576, 200, 640, 8},     // 1600 ms: 1048576000 / 1600 / 1024
      {10485760, 25, 5120, 80},   // 2000 ms
      {1048576, 0, 1024000, 8},   // faster than the clock: taken as 1 ms
      {1048576, 3, 42666, 8},     // 24 ms: 42666.67 truncated
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    ScriptedDrive& d = script([&](std::uint32_t, std::uint32_t count) { return count == 64 ? c.piece_ms : 7; });
    EXPECT_EQ(cdrom::measure_transfer_rate(c.bytes), c.rate);
    EXPECT_EQ(cdrom::transfer_rate_kbps(), c.rate);
    // The head goes to sector 0 first; then the timed run from sector 0.
    ASSERT_EQ(d.log.size(), static_cast<size_t>(c.pieces) + 1);
    EXPECT_EQ(reads(d)[0], std::make_pair(0u, 1u));
    for (int i = 0; i < c.pieces; ++i) EXPECT_EQ(reads(d)[i + 1], std::make_pair(64u * i, 64u));
  }
}

TEST_F(TimingTest, TransferRateReadFailureKeepsTheOldRate) {
  ScriptedDrive& d = script([](std::uint32_t, std::uint32_t) { return 10; });
  d.fail_at = 128;
  cdrom::transfer_rate_kbps() = 777;
  EXPECT_EQ(cdrom::measure_transfer_rate(1048576), -1);
  EXPECT_EQ(platform::pending_error().load(), 21);
  EXPECT_EQ(cdrom::transfer_rate_kbps(), 777);
}

TEST_F(TimingTest, AccessTimesReadTheirMarksAndTakeOneSectorOff) {
  // The marks are drive sectors of 2048 bytes, whatever the volume's block
  // size: a disc of 512-byte blocks is read at the same places.
  struct Mark { std::int16_t (*measure)(); std::uint32_t sector; };
  const Mark marks[] = {
      {cdrom::full_access_time, 307200},
      {cdrom::middle_access_time, 153600},
      {cdrom::third_access_time, 102400},
  };
  struct Case { std::int32_t rate; int size; std::uint64_t access_ms; std::int16_t shown; };
  const Case cases[] = {
      {600, 2048, 100, 97},  // 2048000 / 614400 = 3 ms off
      {0, 2048, 100, 100},   // no rate measured: nothing off
      {600, 2048, 2, -1},    // faster than one sector's transfer: negative
      {600, 512, 100, 97},   // one drive sector of 2048 bytes comes off, as above
      {150, 2048, 100, 87},  // 1x: 2048000 / 153600 = 13
      {600, 2048, 40000, -25539},  // 39997 in 16 bits
      {600, 2048, 70000, 4461},    // 70000 - 65536 - 3
  };
  for (const Mark& m : marks) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << m.sector << " rate " << c.rate << " size " << c.size);
      ScriptedDrive& d = script([&](std::uint32_t start, std::uint32_t) { return start == 0 ? 40 : c.access_ms; });
      cdrom::sector_size() = c.size;
      cdrom::transfer_rate_kbps() = c.rate;
      EXPECT_EQ(m.measure(), c.shown);
      EXPECT_EQ(reads(d), (Reads{{0, 1}, {m.sector, 1}}));
    }
  }
}

TEST_F(TimingTest, AccessTimeWithAnErrorPendingOrAFailingRead) {
  ScriptedDrive& d = script([](std::uint32_t, std::uint32_t) { return 10; });
  platform::pending_error().store(100);
  EXPECT_EQ(cdrom::full_access_time(), 0);
  EXPECT_TRUE(d.log.empty());

  platform::pending_error().store(0);
  d.fail_at = 153600;
  EXPECT_EQ(cdrom::middle_access_time(), -1);
  EXPECT_EQ(platform::pending_error().load(), 21);
}

TEST_F(TimingTest, AveragesOfAccesses) {
  // Successive accesses take 10, 11, 13, 10, 11, 13, ... ms.
  const std::uint64_t pattern[] = {10, 11, 13};
  int k = 0;
  ScriptedDrive& d = script([&](std::uint32_t start, std::uint32_t) { return start == 0 ? 5 : pattern[k++ % 3]; });
  EXPECT_EQ(cdrom::average_full_access(3), 11);  // 34 / 3
  EXPECT_EQ(cdrom::average_middle_access(6), 11);  // 68 / 6
  EXPECT_EQ(cdrom::average_third_access(1), 10);
  d.log.clear();
  EXPECT_EQ(cdrom::average_full_access(0), 0);
  EXPECT_TRUE(d.log.empty());

  // Ctrl-Break during the second access: that one completes, then -1.
  int targets = 0;
  d.on_read = [&](std::uint32_t start) {
    if (start != 0 && ++targets == 2) platform::pending_error().store(100);
  };
  EXPECT_EQ(cdrom::average_third_access(8), -1);
  EXPECT_EQ(targets, 2);
}

TEST_F(TimingTest, AverageSeekPositionsAndOverhead) {
  // Position k * step costs 20 + k ms; the sum of 8 is 188.
  struct Case { std::uint16_t n; std::int32_t rate; std::int16_t shown; std::uint32_t step; };
  const Case cases[] = {
      {8, 600, 20, 38400},   // (188 - 16384000 / 614400 = 26) / 8 = 20.25
      {8, 0, 23, 38400},     // 188 / 8
      {32, 600, 32, 9600},   // sum 32 * 20 + 496 = 1136; overhead 106; 1030 / 32
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    bool homing = true;
    ScriptedDrive& d = script([&](std::uint32_t start, std::uint32_t) -> std::uint64_t {
      const bool home = homing;
      homing = !homing;
      return home ? 40 : 20 + start / c.step;
    });
    cdrom::transfer_rate_kbps() = c.rate;
    EXPECT_EQ(cdrom::average_seek_time(c.n), c.shown);
    Reads want;
    for (std::uint32_t k = 0; k < c.n; ++k) {
      want.emplace_back(0, 1);
      want.emplace_back(k * c.step, 1);
    }
    EXPECT_EQ(reads(d), want);
  }
}

TEST_F(TimingTest, AverageSeekEdges) {
  ScriptedDrive& d = script([](std::uint32_t, std::uint32_t) { return 30; });
  cdrom::transfer_rate_kbps() = 600;
  EXPECT_EQ(cdrom::average_seek_time(0), 0);
  // With an error pending nothing is read: (0 - 26) / 8, truncated toward zero.
  platform::pending_error().store(100);
  EXPECT_EQ(cdrom::average_seek_time(8), -3);
  EXPECT_TRUE(d.log.empty());
  // Ctrl-Break during the third position: -1 once that read is done.
  platform::pending_error().store(0);
  d.on_read = [&](std::uint32_t start) {
    if (start == 76800) platform::pending_error().store(100);
  };
  EXPECT_EQ(cdrom::average_seek_time(8), -1);
  EXPECT_EQ(d.log.back().start, 76800u);
  // A failing read.
  platform::pending_error().store(0);
  d.on_read = nullptr;
  d.fail_at = 115200;
  EXPECT_EQ(cdrom::average_seek_time(8), -1);
  EXPECT_EQ(platform::pending_error().load(), 21);
}

TEST_F(TimingTest, AverageSeekSumsIn16Bits) {
  // Eight positions of 5000 ms: 40000 wraps to -25536, then (-25536 - 26) / 8.
  script([](std::uint32_t, std::uint32_t) { return 5000; });
  cdrom::transfer_rate_kbps() = 600;
  EXPECT_EQ(cdrom::average_seek_time(8), -3195);
}

// A frontend whose pump takes time (a frame presented, input parsed): that
// time must stay outside the two clock readings of a timed read.
TEST_F(TimingTest, ThePumpOfTheClockReadingStaysOutsideTheTimedRead) {
  frontend.on_pump = [this] { clock.advance_ms(4); };

  script([](std::uint32_t, std::uint32_t count) { return count == 64 ? 200 : 7; });
  EXPECT_EQ(cdrom::measure_transfer_rate(1048576), 640);  // 1600 ms, not 1604

  script([](std::uint32_t start, std::uint32_t) { return start == 0 ? 40 : 100; });
  cdrom::transfer_rate_kbps() = 600;
  EXPECT_EQ(cdrom::full_access_time(), 97);
  EXPECT_EQ(cdrom::average_seek_time(8), 89);  // (40 + 7 * 100 - 26) / 8: position 0 is sector 0

  cdrom::disc_info().sector_count = 333000;
  script([](std::uint32_t start, std::uint32_t) { return start == 0 ? 100 : 5; });
  cdrom::check_data_not_cached();
  EXPECT_EQ(platform::pending_error().load(), 83);  // the re-read took 5 ms, not 9
}

TEST_F(TimingTest, CacheCheckTimesTheReReadOfTheLastSector) {
  struct Case { std::uint64_t reread_ms; std::uint16_t posted; };
  const Case cases[] = {{0, 83}, {5, 83}, {6, 0}, {150, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reread_ms);
    platform::pending_error().store(0);
    cdrom::disc_info().sector_count = 333000;
    ScriptedDrive& d = script([&](std::uint32_t start, std::uint32_t) { return start == 0 ? 100 : c.reread_ms; });
    cdrom::check_data_not_cached();
    EXPECT_EQ(platform::pending_error().load(), c.posted);
    EXPECT_EQ(reads(d), (Reads{{332999, 1}, {0, 1}, {332999, 1}}));
  }
}

TEST_F(TimingTest, DiscSizeCheckNeedsTheFullAccessSector) {
  struct Case { std::int32_t sectors; int size; std::uint16_t posted; };
  const Case cases[] = {
      {307200, 2048, 81}, {307201, 2048, 0}, {333000, 2048, 0}, {256000, 2048, 81},
      // 512-byte blocks: the drive sector 307200 must be on the disc.
      {1228803, 512, 81}, {1228804, 512, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sectors);
    platform::pending_error().store(0);
    cdrom::sector_size() = c.size;
    cdrom::disc_info().sector_count = c.sectors;
    cdrom::check_disc_size();
    EXPECT_EQ(platform::pending_error().load(), c.posted);
  }
}

}  // namespace
