// The simulated drive: its modelled times against closed-form values worked
// out here from the geometry (r(s)^2 = 25^2 + s * 1.6e-3 * 16 / pi, mm), its
// defects, its cache, and that on a virtual clock it costs no real time.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/drives/drive_args.h"
#include "platform/drives/image_drive.h"
#include "platform/drives/simulated_drive.h"
#include "platform/machine/clock.h"

namespace {

using platform::SimProfile;
using platform::SimulatedDrive;

constexpr double PI = 3.14159265358979323846;
double radius(double s) { return std::sqrt(625.0 + s * 1.6e-3 * 16.0 / PI); }
// The sector at the outer edge of the program area, 58 mm.
const double OUTER_SECTOR = (58.0 * 58.0 - 625.0) / (1.6e-3 * 16.0 / PI);

constexpr std::uint32_t IMAGE_SECTORS = 200;

// An image whose every sector holds its own number in every 32-bit word; one
// per test, as tests run side by side.
std::string numbered_image() {
  const std::string path = std::string(TELVORN_TEST_TMP) + "/sim_" +
                           testing::UnitTest::GetInstance()->current_test_info()->name() + ".iso";
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  for (std::uint32_t s = 0; s < IMAGE_SECTORS; ++s)
    for (std::uint32_t w = 0; w < 512; ++w) f.write(reinterpret_cast<const char*>(&s), 4);
  return path;
}

std::uint32_t word(const std::vector<std::uint8_t>& buf, std::uint32_t sector) {
  std::uint32_t v;
  std::memcpy(&v, buf.data() + sector * 2048 + 1000, 4);
  return v;
}

SimProfile clv_profile(double speed) {
  SimProfile p;
  p.speed_x = speed;
  p.cav = false;
  p.full_stroke_ms = 150;
  p.settle_ms = 10;
  p.overhead_ms = 1;
  p.interface_kbps = 1e6;  // never the bottleneck unless a test says so
  p.cache_kb = 0;
  p.error_ms = 300;
  p.sectors = 333000;
  return p;
}

struct SimFixture : ::testing::Test {
  platform::VirtualClock clock;
  std::unique_ptr<SimulatedDrive> make(SimProfile p, bool with_image = true) {
    std::unique_ptr<platform::DriveProvider> backing;
    if (with_image) {
      std::string error;
      backing = platform::open_iso_image(numbered_image(), error);
      EXPECT_TRUE(backing) << error;
    }
    return std::make_unique<SimulatedDrive>(std::move(p), std::move(backing), &clock);
  }
  // Modelled microseconds one read takes on the virtual clock.
  double timed_read(SimulatedDrive& d, std::uint32_t start, std::uint32_t count, int expect_rc = 0) {
    std::vector<std::uint8_t> buf(static_cast<size_t>(count) * 2048);
    const std::uint64_t t0 = clock.now_us();
    EXPECT_EQ(d.read(start, count, buf.data()), expect_rc);
    return static_cast<double>(clock.now_us() - t0);
  }
};

TEST_F(SimFixture, ModelValuesMatchTheGeometry) {
  SimProfile cav = clv_profile(52);
  cav.cav = true;
  auto d = make(cav);
  EXPECT_NEAR(d->radius_mm(0), 25.0, 1e-9);
  EXPECT_NEAR(d->radius_mm(333000), radius(333000), 1e-9);
  // CAV 52x: 52 x 150 KB/s at 58 mm, in proportion to the radius inside.
  EXPECT_NEAR(d->media_rate_kbps(0), 7800.0 * 25.0 / 58.0, 1e-6);
  EXPECT_NEAR(d->media_rate_kbps(static_cast<std::uint32_t>(OUTER_SECTOR)), 7800.0, 0.1);
  // A run's time is the sum of its sectors' times at their own rates.
  double sum_us = 0;
  for (std::uint32_t s = 100000; s < 100000 + 5000; ++s) sum_us += 2.0 / (7800.0 * radius(s + 0.5) / 58.0) * 1e6;
  EXPECT_NEAR(d->media_time_us(100000, 5000), sum_us, sum_us * 1e-6);
  EXPECT_NEAR(d->rate_kbps(100000, 5000), 10000.0 / (sum_us / 1e6), 0.01);

  auto clv = make(clv_profile(8));
  EXPECT_NEAR(clv->media_time_us(250000, 600), 1e6, 1e-3);  // 8x = 600 sectors a second everywhere
  EXPECT_NEAR(clv->rate_kbps(0, 600), 1200.0, 1e-9);
  // Seeks: the settle time at the least, the full stroke from 25 to 58 mm.
  EXPECT_DOUBLE_EQ(clv->seek_time_us(5, 5), 0.0);
  EXPECT_NEAR(clv->seek_time_us(0, static_cast<std::uint32_t>(OUTER_SECTOR)), 150000.0, 5.0);
  EXPECT_NEAR(clv->seek_time_us(307200, 153600),
              (10.0 + 140.0 * (radius(307200) - radius(153600)) / 33.0) * 1000.0, 1e-6);
  EXPECT_NEAR(clv->time_to_reach_us(1, 307200), 1000.0 + (10.0 + 140.0 * (radius(307200) - radius(1)) / 33.0) * 1000.0, 1e-6);
}

TEST_F(SimFixture, ReadsTakeTheModelledTimeOnTheVirtualClockAndNoRealTime) {
  auto d = make(clv_profile(1));  // 75 sectors a second: slow enough to notice any real sleep
  const auto real0 = std::chrono::steady_clock::now();
  // 1500 sectors from sector 0, where the head starts: overhead + 20 s.
  EXPECT_NEAR(timed_read(*d, 0, 1500), 1000.0 + 20e6, 1.0);
  // Straight on: no seek.
  EXPECT_NEAR(timed_read(*d, 1500, 75), 1000.0 + 1e6, 1.0);
  // Elsewhere: overhead, the seek from the head (at 1575), one sector.
  const double seek = (10.0 + 140.0 * (radius(307200) - radius(1575)) / 33.0) * 1000.0;
  EXPECT_NEAR(timed_read(*d, 307200, 1), 1000.0 + seek + 1e6 / 75.0, 1.0);
  const double real_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - real0).count();
  EXPECT_LT(real_s, 2.0);  // 21 modelled seconds
}

TEST_F(SimFixture, ARealClockSleepsTheModelledTime) {
  auto real = platform::make_real_clock();
  SimProfile p = clv_profile(1);
  p.overhead_ms = 0;
  std::string error;
  SimulatedDrive d(p, platform::open_iso_image(numbered_image(), error), real.get());
  std::vector<std::uint8_t> buf(6 * 2048);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(d.read(0, 6, buf.data()), 0);  // 6 / 75 s = 80 ms
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(ms, 80.0);
  EXPECT_LT(ms, 1000.0);
}

TEST_F(SimFixture, DataComesFromTheImageThenZerosUntilTheDiscEnds) {
  SimProfile p = clv_profile(52);
  p.sectors = 300;
  auto d = make(p);
  std::vector<std::uint8_t> buf(64 * 2048, 0xEE);
  ASSERT_EQ(d->read(IMAGE_SECTORS - 2, 4, buf.data()), 0);
  EXPECT_EQ(word(buf, 0), IMAGE_SECTORS - 2);
  EXPECT_EQ(word(buf, 1), IMAGE_SECTORS - 1);
  EXPECT_EQ(word(buf, 2), 0u);
  EXPECT_EQ(word(buf, 3), 0u);
  // Past the disc's end the transfer stops there and fails.
  std::fill(buf.begin(), buf.end(), 0xEE);
  EXPECT_EQ(d->read(298, 4, buf.data()), platform::ERROR_NOT_READY);
  EXPECT_EQ(word(buf, 1), 0u);
  EXPECT_EQ(word(buf, 2), 0xEEEEEEEEu);
  EXPECT_EQ(d->read(300, 1, buf.data()), platform::ERROR_NOT_READY);
  EXPECT_EQ(d->sector_count(), 300u);
}

TEST_F(SimFixture, AnUnreadableSectorEndsTheTransferBeforeIt) {
  SimProfile p = clv_profile(8);
  p.unreadable = {{105, 105}, {150, 159}};
  auto d = make(p);
  struct Case { std::uint32_t start, count, delivered; int rc; };
  const Case cases[] = {{100, 10, 5, 21}, {100, 5, 5, 0}, {105, 1, 0, 21}, {106, 44, 44, 0}, {140, 30, 10, 21}, {159, 1, 0, 21}, {160, 4, 4, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << "+" << c.count);
    std::vector<std::uint8_t> buf(c.count * 2048, 0xEE);
    ASSERT_EQ(d->read(c.start, c.count, buf.data()), c.rc);
    for (std::uint32_t i = 0; i < c.count; ++i)
      EXPECT_EQ(word(buf, i), i < c.delivered ? c.start + i : 0xEEEEEEEEu) << "sector " << c.start + i;
  }
  // A failing read costs the drive's error time on top of its transfer.
  auto fresh = make(p);
  EXPECT_NEAR(timed_read(*fresh, 0, 105), 1000.0 + 105e6 / 600.0, 1.0);
  EXPECT_NEAR(timed_read(*fresh, 105, 2, 21), 1000.0 + 300000.0, 1.0);
}

TEST_F(SimFixture, AWeakSectorFailsItsCountOfReadsThenSucceedsAndStartsOver) {
  SimProfile p = clv_profile(8);
  p.weak = {{120, 2}, {130, 0}};
  auto d = make(p);
  std::vector<std::uint8_t> buf(20 * 2048);
  const int expect[] = {21, 21, 0, 21, 21, 0};
  for (int rc : expect) EXPECT_EQ(d->read(110, 20, buf.data()), rc);  // sector 130 (k = 0) never fails
  // The sectors before it arrive with every failing read.
  std::fill(buf.begin(), buf.end(), 0xEE);
  EXPECT_EQ(d->read(115, 10, buf.data()), 21);
  EXPECT_EQ(word(buf, 4), 119u);
  EXPECT_EQ(word(buf, 5), 0xEEEEEEEEu);
}

TEST_F(SimFixture, TheReadAheadCacheFillsWhileIdleAndServesAtTheInterfaceRate) {
  SimProfile p = clv_profile(8);  // 600 sectors a second off the disc
  p.cache_kb = 2048;              // 1024 sectors
  p.interface_kbps = 16384;       // 8192 sectors a second
  auto d = make(p);
  timed_read(*d, 0, 1);
  clock.advance_ms(600);  // 360 sectors read ahead: 1..360
  EXPECT_EQ(d->head_position(), 361u);
  // 100 sectors inside the cache: interface speed only.
  EXPECT_NEAR(timed_read(*d, 1, 100), 1000.0 + 100e6 / 8192.0, 1.0);
  // The read-ahead went on during that read: 13.2 ms, 7 more sectors. Past
  // them the rest comes off the disc, without a seek.
  const double first_read_us = 1000.0 + 100e6 / 8192.0;
  const std::uint32_t hi = 361 + static_cast<std::uint32_t>(first_read_us * 600.0 / 1e6);
  ASSERT_EQ(hi, 368u);
  const double t = timed_read(*d, 101, 400);
  EXPECT_NEAR(t, 1000.0 + (hi - 101) * 1e6 / 8192.0 + (501 - hi) * 1e6 / 600.0, 1.0);
  // Read-ahead stops with the cache full of unasked sectors.
  clock.advance_ms(10000);
  EXPECT_EQ(d->head_position(), 501u + 1024u);
  // A sector that has left the cache needs the media again (a seek back).
  EXPECT_GT(timed_read(*d, 0, 1), 10000.0);
  // The re-read of the sector just read comes from the cache, the check
  // "the data is cached" is made to catch.
  EXPECT_LT(timed_read(*d, 0, 1), 6000.0);
}

// The cache test's sequence: sector 0 read again while it is still cached
// (the read-ahead has not filled the cache yet), then the sectors after it.
// The read-ahead now runs ahead of sector 0, so it may push out sector 0
// itself but never sector 1 while sector 0 stays.
TEST_F(SimFixture, ReReadingAnEarlierCachedSectorKeepsTheSectorsAfterIt) {
  SimProfile p = clv_profile(8);  // 600 sectors a second off the disc
  p.cache_kb = 2048;              // 1024 sectors
  p.interface_kbps = 16384;       // 8192 sectors a second
  auto d = make(p);
  timed_read(*d, 0, 1);
  clock.advance_ms(600);  // 1..360 read ahead
  EXPECT_NEAR(timed_read(*d, 1, 100), 1000.0 + 100e6 / 8192.0, 1.0);
  // Sector 0 is still inside [0, 368): served from the cache, no seek.
  EXPECT_NEAR(timed_read(*d, 0, 1), 1000.0 + 1e6 / 8192.0, 1.0);
  // The cache fills to 1024 sectors after sector 0 and stops: [1, 1025).
  clock.advance_ms(10000);
  EXPECT_EQ(d->head_position(), 1u + 1024u);
  EXPECT_NEAR(timed_read(*d, 1, 100), 1000.0 + 100e6 / 8192.0, 1.0);
  // Sector 0, the oldest, went to make room: a seek back from the head
  // (near sector 1025), at least the settle time.
  EXPECT_GT(timed_read(*d, 0, 1), 1000.0 + 10000.0);
}

TEST_F(SimFixture, ReadAheadStopsBeforeADefect) {
  SimProfile p = clv_profile(8);
  p.cache_kb = 2048;
  p.unreadable = {{50, 50}};
  p.weak = {{30, 1}};
  auto d = make(p);
  timed_read(*d, 0, 1);
  clock.advance_ms(1000);
  EXPECT_EQ(d->head_position(), 30u);
  EXPECT_NE(timed_read(*d, 10, 30, 21), 0.0);  // the weak sector is read from the disc, and fails
}

// A slow sector costs its extra time each time it comes off the disc, and
// the read succeeds; the read-ahead never takes one into the cache.
TEST_F(SimFixture, SlowSectorsCostTheirExtraTimeAndStayOutOfTheCache) {
  SimProfile p = clv_profile(8);  // 600 sectors a second: 1666.7 us each
  p.cache_kb = 2048;
  p.slow = {{100, 109, 5.0}, {150, 150, 40.0}};
  auto d = make(p, false);
  const double sector_us = 1e6 / 600.0;
  struct Case { std::uint32_t start, count; double extra_ms; };
  const Case cases[] = {{0, 50, 0}, {95, 10, 25}, {100, 10, 50}, {105, 50, 5 * 5 + 40}, {151, 20, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << "+" << c.count);
    auto fresh = make(p, false);
    const double seek = c.start == 0 ? 0 : fresh->seek_time_us(0, c.start);
    EXPECT_NEAR(timed_read(*fresh, c.start, c.count), 1000.0 + seek + c.count * sector_us + c.extra_ms * 1000.0, 1.0);
  }
  // Idle time does not read ahead into a slow sector: a re-read pays again.
  timed_read(*d, 90, 1);
  clock.advance_ms(1000);
  EXPECT_EQ(d->head_position(), 100u);
  EXPECT_NEAR(timed_read(*d, 91, 9), 1000.0 + 9 * 2.0 / p.interface_kbps * 1e6, 1.0);  // from the cache
  EXPECT_NEAR(timed_read(*d, 100, 1), 1000.0 + sector_us + 5000.0, 1.0);  // off the disc, no seek
  EXPECT_GE(timed_read(*d, 100, 1), 1000.0 + sector_us + 5000.0 + 10000.0);  // not cached: a seek back
}

TEST_F(SimFixture, ALastSectorReReadAfterSectorZeroIsNotCached) {
  // What the cache check of the timing tests does on the demo's kind of drive.
  SimProfile p = clv_profile(52);
  p.cav = true;
  p.cache_kb = 2048;
  auto d = make(p, false);
  timed_read(*d, 332999, 1);
  timed_read(*d, 0, 1);
  EXPECT_GE(timed_read(*d, 332999, 1), 6000.0);
}

TEST(SimProfileParse, ReadsEveryKey) {
  const std::string text =
      "# a drive\n"
      "name = DEMO52X\n"
      "image = disc.iso   # beside the profile\n"
      "sectors = 333000\n"
      "speed = 52\n"
      "mode = CAV\n"
      "full_stroke_ms = 160\n"
      "settle_ms = 12.5\n"
      "overhead_ms = 0.4\n"
      "interface_kbps = 33000\n"
      "cache_kb = 2048\n"
      "error_ms = 250\n"
      "unreadable = 1000-1015, 2000\n"
      "unreadable = 3000-3000\n"
      "weak = 5000:2 6000:1\n"
      "slow = 7000-7099:12.5, 8000:30\n"
      "clock = virtual\n"
      "track = 1:0-149:audio\n"
      "track = 1:150-999:data\n"
      "track = 2:12399-20000:mode2\n";
  SimProfile p;
  std::string error;
  ASSERT_TRUE(platform::parse_sim_profile(text, "/discs", p, error)) << error;
  EXPECT_EQ(p.name, "DEMO52X");
  EXPECT_EQ(p.image, "/discs/disc.iso");
  EXPECT_EQ(p.sectors, 333000u);
  EXPECT_EQ(p.speed_x, 52);
  EXPECT_TRUE(p.cav);
  EXPECT_EQ(p.full_stroke_ms, 160);
  EXPECT_EQ(p.settle_ms, 12.5);
  EXPECT_EQ(p.overhead_ms, 0.4);
  EXPECT_EQ(p.interface_kbps, 33000);
  EXPECT_EQ(p.cache_kb, 2048u);
  EXPECT_EQ(p.error_ms, 250);
  EXPECT_EQ(p.unreadable, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1000, 1015}, {2000, 2000}, {3000, 3000}}));
  EXPECT_EQ(p.weak, (std::map<std::uint32_t, std::uint32_t>{{5000, 2}, {6000, 1}}));
  EXPECT_EQ(p.slow, (std::vector<SimProfile::SlowRun>{{7000, 7099, 12.5}, {8000, 8000, 30}}));
  EXPECT_TRUE(p.virtual_clock);
  EXPECT_EQ(p.tracks, (std::vector<platform::Track>{
                          {1, 1, 0, 150, true, 0}, {2, 1, 150, 850, false, 1}, {3, 2, 12399, 7602, false, 2}}));
}

// A changer's discs: each line a profile (relative to the changer's folder),
// its time in and, optionally, out; anything else is refused with why.
TEST(SimProfileParse, ReadsAChangersDiscs) {
  SimProfile p;
  std::string error;
  ASSERT_TRUE(platform::parse_sim_profile("name = CH\ndisc = a.drive at 0\ndisc = /x/b.drive at 2.5 out 30\n", "/discs", p,
                                          error))
      << error;
  ASSERT_EQ(p.discs.size(), 2u);
  EXPECT_EQ(p.discs[0].profile, "/discs/a.drive");
  EXPECT_EQ(p.discs[0].insert_s, 0);
  EXPECT_EQ(p.discs[0].out_s, -1);
  EXPECT_EQ(p.discs[1].profile, "/x/b.drive");
  EXPECT_EQ(p.discs[1].insert_s, 2.5);
  EXPECT_EQ(p.discs[1].out_s, 30);
  for (const char* bad : {"disc = a.drive\n", "disc = a.drive at\n", "disc = a.drive at -1\n", "disc = at 5\n",
                          "disc = a.drive in 5\n", "disc = a.drive at 5 out 4\n", "disc = a.drive at 5 until 9\n"}) {
    SimProfile q;
    EXPECT_FALSE(platform::parse_sim_profile(bad, "", q, error)) << bad;
    EXPECT_EQ(error, "line 1: disc: PROFILE at SECONDS [out SECONDS]") << bad;
  }
}

TEST(SimProfileParse, ReadsTheZonedAndThePartialModes) {
  SimProfile p;
  std::string error;
  ASSERT_TRUE(platform::parse_sim_profile("speed = 52\nmode = p-cav\npcav = 36\n", "", p, error)) << error;
  EXPECT_TRUE(p.cav);
  EXPECT_EQ(p.pcav_x, 36);
  SimProfile z;
  ASSERT_TRUE(platform::parse_sim_profile("mode = Z-CLV\nzones = 0:24, 83000:32 166000:40\n", "", z, error)) << error;
  EXPECT_FALSE(z.cav);
  EXPECT_EQ(z.zones, (std::vector<std::pair<std::uint32_t, double>>{{0, 24}, {83000, 32}, {166000, 40}}));
}

TEST(SimProfileParse, RejectsMistakesWithTheirLine) {
  const struct { const char* text; const char* error; } cases[] = {
      {"speed = 52\nsped = 4\n", "line 2: unknown key 'sped'"},
      {"speed\n", "line 1: expected key = value"},
      {"speed = fast\n", "line 1: speed: not a number"},
      {"speed = 0\n", "line 1: speed: not a number"},
      {"mode = ZCLV\n", "line 1: mode: CAV, CLV, P-CAV or Z-CLV"},
      {"mode = P-CAV\n", "mode P-CAV goes with pcav, Z-CLV with zones, and each only with its mode"},
      {"mode = Z-CLV\n", "mode P-CAV goes with pcav, Z-CLV with zones, and each only with its mode"},
      {"mode = CAV\npcav = 30\n", "mode P-CAV goes with pcav, Z-CLV with zones, and each only with its mode"},
      {"zones = 0:24\n", "mode P-CAV goes with pcav, Z-CLV with zones, and each only with its mode"},
      {"mode = Z-CLV\nzones = 100:24\n", "line 2: zones: the first at sector 0, then in disc order"},
      {"mode = Z-CLV\nzones = 0:24 5000:32 5000:40\n", "line 2: zones: the first at sector 0, then in disc order"},
      {"mode = Z-CLV\nzones = 0:24 5000\n", "line 2: zones: SECTOR:SPEED, ..."},
      {"sectors = -5\n", "line 1: sectors: not a sector count"},
      {"unreadable = 20-10\n", "line 1: unreadable: 20-10 ends before it starts"},
      {"unreadable = 1-x\n", "line 1: unreadable: SECTOR or FIRST-LAST"},
      {"weak = 5000\n", "line 1: weak: SECTOR:FAILING_READS"},
      {"slow = 7000-7100\n", "line 1: slow: FIRST-LAST:MS or SECTOR:MS"},
      {"slow = 7000-7100:x\n", "line 1: slow: FIRST-LAST:MS or SECTOR:MS"},
      {"slow = 7100-7000:5\n", "line 1: slow: 7100-7000:5 ends before it starts"},
      {"clock = wall\n", "line 1: clock: real or virtual"},
      {"track = 1:0-99\n", "line 1: track: SESSION:FIRST-LAST:KIND (data, mode2 or audio)"},
      {"track = 1:0-99:video\n", "line 1: track: SESSION:FIRST-LAST:KIND (data, mode2 or audio)"},
      {"track = 1:0-99:data\ntrack = 1:50-200:data\n", "line 2: track: 1:50-200:data does not follow the track before it"},
      {"track = 2:0-99:data\ntrack = 1:100-200:data\n", "line 2: track: 1:100-200:data does not follow the track before it"},
      {"track = 1:99-0:data\n", "line 1: track: 1:99-0:data does not follow the track before it"},
      {"settle_ms = 50\nfull_stroke_ms = 20\n", "settle_ms is longer than full_stroke_ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SimProfile p;
    std::string error;
    EXPECT_FALSE(platform::parse_sim_profile(c.text, "", p, error));
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
}

using Zones = std::vector<std::pair<std::uint32_t, double>>;

// A read speed set caps the law (as a P-CAV drive's own cap does): summed
// sector by sector here, each at the lower of the law's rate at its radius
// (or its zone's speed) and the caps.
double capped_run_us(bool cav, double speed, double cap, std::uint32_t start, std::uint32_t count, double pcav = 0,
                     const Zones& zones = {}) {
  double us = 0;
  for (std::uint32_t s = start; s < start + count; ++s) {
    double law = cav ? speed * radius(s + 0.5) / 58.0 : speed;
    for (const auto& [from, x] : zones)
      if (from <= s) law = x;
    for (const double c : {cap, pcav})
      if (c > 0) law = std::min(law, c);
    us += 1e6 / (75.0 * law);
  }
  return us;
}

struct SpeedCase {
  const char* name;
  bool cav;
  double speed, cap;
  std::uint32_t start, count;
  double reported;
  double pcav = 0;
  Zones zones = {};
};

const SpeedCase SPEED_CASES[] = {
    {"clv_48x_at_4x", false, 48, 4, 0, 3000, 4},
    {"clv_8x_asked_for_16x", false, 8, 16, 0, 3000, 8},
    {"clv_48x_at_max", false, 48, 0, 0, 3000, 48},
    {"cav_48x_at_8x_everywhere_capped", true, 48, 8, 0, 3000, 8},
    // 30x is reached at 36.25 mm, about sector 84560: the run crosses it.
    {"cav_48x_at_30x_across_the_knee", true, 48, 30, 80000, 9000, 30},
    {"cav_48x_at_max", true, 48, 0, 200000, 3000, 48},
    // P-CAV 52x rising to 36x, reached at 40.15 mm, about sector 121000.
    {"pcav_52x_to_36x_across_the_knee", true, 52, 0, 117000, 9000, 52, 36},
    {"pcav_52x_to_36x_on_the_cap", true, 52, 0, 250000, 3000, 52, 36},
    {"pcav_52x_to_36x_at_24x", true, 52, 24, 0, 9000, 24, 36},
    {"zclv_across_a_step", false, 48, 0, 98500, 3000, 40, 0, {{0, 24}, {50000, 32}, {100000, 40}}},
    {"zclv_at_28x_across_a_step", false, 48, 28, 98500, 3000, 28, 0, {{0, 24}, {50000, 32}, {100000, 40}}},
};

class SimSpeedCap : public SimFixture, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(SimSpeedCap, ReadsAtTheLowerOfTheLawAndTheSpeedSet) {
  const SpeedCase& c = GetParam();
  SimProfile p = clv_profile(c.speed);
  p.cav = c.cav;
  p.pcav_x = c.pcav;
  p.zones = c.zones;
  auto d = make(p, false);
  const platform::ReadSpeedAnswer a = d->set_read_speed(c.cap);
  EXPECT_TRUE(a.set);
  EXPECT_DOUBLE_EQ(a.reported_x, c.reported);
  timed_read(*d, c.start, 1);  // the head to the run
  const double us = timed_read(*d, c.start + 1, c.count);
  const double want = capped_run_us(c.cav, c.speed, c.cap, c.start + 1, c.count, c.pcav, c.zones) + 1000;  // and the overhead
  EXPECT_NEAR(us, want, want * 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Laws, SimSpeedCap, ::testing::ValuesIn(SPEED_CASES),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(SimFixture, TheMaximumAgainLiftsTheCap) {
  auto d = make(clv_profile(48), false);
  d->set_read_speed(4);
  const double slow = timed_read(*d, 0, 750);
  d->set_read_speed(0);
  const double fast = timed_read(*d, 750, 750);
  EXPECT_NEAR(slow, 1000 + 750 / (75.0 * 4) * 1e6, 1);
  EXPECT_NEAR(fast, 1000 + 750 / (75.0 * 48) * 1e6, 1);
}

}  // namespace
