// Slow zones found from a scan's own curve: dips below three quarters of the
// CLV or CAV law fitted to the curve (or of the rising staircase of a zoned
// or capped drive) are found block for block, zones of any width at either
// end included, while healthy curves (flat CLV, the rise of CAV, the steps
// of Z-CLV and the cap of P-CAV, jitter) and failed blocks are never taken
// for one. Then the re-read
// that keeps only the blocks slow again, and the files the zones meet.
#include "report/slow_zones.h"

#include <gtest/gtest.h>

#include "run_print.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <utility>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using report::DamagedFile;
using report::SlowZone;
using report::SpeedPoint;

constexpr std::uint64_t BLOCK = 50;

// Speed of a healthy drive at block i of n.
using Shape = std::function<double(std::size_t i, std::size_t n)>;

const Shape FLAT = [](std::size_t, std::size_t) { return 1200.0; };
// CAV: in proportion to the radius, 25 mm at the start to about 58 mm.
const Shape CAV = [](std::size_t i, std::size_t n) {
  const double s = 333000.0 * static_cast<double>(i) / static_cast<double>(n);
  return 7800.0 * std::sqrt(625.0 + s * 1.6e-3 * 16.0 / 3.14159265358979323846) / 58.0;
};
// P-CAV: the CAV rise up to three quarters of its top, then flat.
const Shape PCAV = [](std::size_t i, std::size_t n) { return std::min(CAV(i, n), 7800.0 * 0.75); };
// Z-CLV: four CLV steps of a 24x-32x-40x-48x drive, one a quarter of the disc.
const Shape ZCLV = [](std::size_t i, std::size_t n) { return 1200.0 * (3.0 + static_cast<double>(4 * i / n)) / 6.0; };
// +-20% of jitter, the same every run.
const Shape JITTER = [](std::size_t i, std::size_t) { return 1200.0 * (1.0 + 0.2 * std::sin(static_cast<double>(i) * 2.7)); };

struct Dip {
  std::size_t first, last;  // blocks, inclusive
  double factor;            // of the healthy speed; 0 = a failed block
};

struct ZoneCase {
  const char* name;
  std::size_t blocks;
  Shape shape;
  std::vector<Dip> dips;
  std::vector<SlowZone> zones;
};

std::vector<SpeedPoint> curve_of(const ZoneCase& c) {
  std::vector<SpeedPoint> curve;
  for (std::size_t i = 0; i < c.blocks; ++i) {
    double v = c.shape(i, c.blocks);
    for (const Dip& d : c.dips)
      if (i >= d.first && i <= d.last) v *= d.factor;
    curve.push_back({i * BLOCK, static_cast<std::uint32_t>(v)});
  }
  return curve;
}

const ZoneCase ZONE_CASES[] = {
    {"flat clean", 2000, FLAT, {}, {}},
    {"cav clean", 6660, CAV, {}, {}},
    {"jitter clean", 2000, JITTER, {}, {}},
    {"failed blocks are no slow zone", 2000, FLAT, {{100, 104, 0}, {700, 700, 0}}, {}},
    // The first block is judged: one that paid the seek to sector 0 is a
    // candidate, for the re-read to clear.
    {"cav first block after a seek", 6660, CAV, {{0, 0, 0.7}}, {{0, BLOCK, false}}},
    {"flat one dip", 2000, FLAT, {{500, 503, 0.3}}, {{500 * BLOCK, 4 * BLOCK, false}}},
    {"just below three quarters", 2000, FLAT, {{900, 900, 0.74}}, {{900 * BLOCK, BLOCK, false}}},
    {"just above three quarters is no zone", 2000, FLAT, {{900, 900, 0.76}}, {}},
    {"cav dips inside and outside", 6660, CAV, {{40, 45, 0.2}, {6000, 6010, 0.4}},
     {{40 * BLOCK, 6 * BLOCK, false}, {6000 * BLOCK, 11 * BLOCK, false}}},
    {"at both ends", 2000, FLAT, {{0, 2, 0.1}, {1997, 1999, 0.1}},
     {{0, 3 * BLOCK, false}, {1997 * BLOCK, 3 * BLOCK, false}}},
    {"with jitter", 2000, JITTER, {{1200, 1210, 0.25}}, {{1200 * BLOCK, 11 * BLOCK, false}}},
    {"beside failed blocks", 2000, FLAT, {{300, 302, 0}, {303, 305, 0.2}}, {{303 * BLOCK, 3 * BLOCK, false}}},
    {"a small disc", 40, FLAT, {{20, 21, 0.3}}, {{20 * BLOCK, 2 * BLOCK, false}}},
    {"cav outer fifth", 6660, CAV, {{5328, 6659, 0.3}}, {{5328 * BLOCK, 1332 * BLOCK, false}}},
    {"flat long zone inside", 8000, FLAT, {{3000, 4500, 0.4}}, {{3000 * BLOCK, 1501 * BLOCK, false}}},
    // Wide zones, where discs age: the healthy rest, however short, sets the law.
    {"flat three quarters at the start", 6660, FLAT, {{0, 4994, 0.6}}, {{0, 4995 * BLOCK, false}}},
    {"cav three quarters at the outer end", 6660, CAV, {{1665, 6659, 0.6}}, {{1665 * BLOCK, 4995 * BLOCK, false}}},
    {"cav half in the middle", 6660, CAV, {{1665, 4994, 0.6}}, {{1665 * BLOCK, 3330 * BLOCK, false}}},
    {"cav three quarters at the start", 6660, CAV, {{0, 4994, 0.66}}, {{0, 4995 * BLOCK, false}}},
    // Drives of neither law: their rise by steps or up to a cap is theirs.
    {"p-cav clean", 6660, PCAV, {}, {}},
    {"z-clv clean", 6660, ZCLV, {}, {}},
    {"z-clv dip in a step", 6660, ZCLV, {{3000, 3010, 0.3}}, {{3000 * BLOCK, 11 * BLOCK, false}}},
    {"z-clv outer quarter", 6660, ZCLV, {{4995, 6659, 0.6}}, {{4995 * BLOCK, 1665 * BLOCK, false}}},
    {"z-clv a whole step slow", 6660, ZCLV, {{1665, 3329, 0.4}}, {{1665 * BLOCK, 1665 * BLOCK, false}}},
    {"p-cav dip on the rise", 6660, PCAV, {{500, 520, 0.4}}, {{500 * BLOCK, 21 * BLOCK, false}}},
    {"p-cav outer quarter", 6660, PCAV, {{4995, 6659, 0.6}}, {{4995 * BLOCK, 1665 * BLOCK, false}}},
};

class SlowZoneTest : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(SlowZoneTest, FindsExactlyTheDips) {
  const ZoneCase& c = GetParam();
  EXPECT_EQ(report::find_slow_zones(curve_of(c), BLOCK, c.blocks * BLOCK), c.zones);
}

std::string case_name(const ::testing::TestParamInfo<ZoneCase>& info) {
  std::string n = info.param.name;
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Curves, SlowZoneTest, ::testing::ValuesIn(ZONE_CASES), case_name);

// A DVD in blocks of 25: 88000 blocks.
TEST(SlowZones, ALargeDiscInLittleTime) {
  ZoneCase c{"dvd", 88000, FLAT, {{50000, 50009, 0.2}}, {{50000 * BLOCK, 10 * BLOCK, false}}};
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(report::find_slow_zones(curve_of(c), BLOCK, c.blocks * BLOCK), c.zones);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

// The law found is the drive's: CLV at its speed, CAV of the disc's s0
// (sectors inside the first one's radius), whatever lies slow below it.
TEST(SlowZones, TheLawIsTheHealthyDrives) {
  const report::SpeedLaw flat = report::fit_speed_law(curve_of({"", 6660, FLAT, {{0, 4994, 0.6}}, {}}), 333000);
  EXPECT_EQ(flat.b, 0);
  EXPECT_NEAR(flat.at(0), 1200, 12);
  const report::SpeedLaw cav = report::fit_speed_law(curve_of({"", 6660, CAV, {{1665, 6659, 0.5}}, {}}), 333000);
  ASSERT_GT(cav.b, 0);
  const double s0 = 625.0 / (1.6e-3 * 16.0 / 3.14159265358979323846);  // CAV's r0^2 / K
  EXPECT_NEAR(cav.a / cav.b, s0, s0 * 0.1);
  EXPECT_NEAR(cav.at(333000), 7800, 7800 * 0.05);
  EXPECT_FALSE(report::fit_speed_law({{0, 1000}, {50, 1000}}, 100).found);
}

// A resumed scan's curve has a gap: the first block after it is judged too.
TEST(SlowZones, TheFirstBlockAfterAGapIsJudged) {
  ZoneCase c{"resumed", 200, FLAT, {{120, 121, 0.3}}, {}};
  std::vector<SpeedPoint> curve = curve_of(c);
  curve.erase(curve.begin() + 100, curve.begin() + 120);
  EXPECT_EQ(report::find_slow_zones(curve, BLOCK, 200 * BLOCK), (std::vector<SlowZone>{{120 * BLOCK, 2 * BLOCK, false}}));
}

// The short last block of a disc (2 sectors after the last whole block) reads
// at a fraction of the others' rate, its command's overhead on 2 sectors:
// not a slow zone. The same rate in a whole last block is one.
TEST(SlowZones, AShortLastBlockIsNotJudged) {
  ZoneCase c{"short end", 200, FLAT, {{199, 200, 0.1}}, {}};
  const std::vector<SpeedPoint> curve = curve_of(c);
  EXPECT_TRUE(report::find_slow_zones(curve, BLOCK, 199 * BLOCK + 2).empty());
  EXPECT_EQ(report::find_slow_zones(curve, BLOCK, 200 * BLOCK), (std::vector<SlowZone>{{199 * BLOCK, BLOCK, false}}));
}

// Five blocks of a 100x simulated drive, the second unreadable and the third
// read from the cache the analysis filled: too few for a reference.
TEST(SlowZones, ATinyDiscHasNone) {
  EXPECT_TRUE(report::find_slow_zones({{0, 6666}, {50, 0}, {100, 33333}, {150, 14285}, {200, 14285}}, BLOCK, 250).empty());
}

TEST(SlowZones, TooShortACurveHasNone) {
  EXPECT_TRUE(report::find_slow_zones({}, BLOCK, 0).empty());
  EXPECT_TRUE(report::find_slow_zones({{0, 1000}, {50, 10}}, BLOCK, 100).empty());
}

// The re-read: each candidate read again after its first sector alone (the
// head put there, no seek and no failed sector before it in the time), kept
// where a block is slow again; a block that reads at speed now (a pause, a
// cache miss, a drive recovering) is dropped.
TEST(SlowZones, OnlyWhatIsSlowAgainIsKept) {
  report::ScanReport scan;
  scan.drive.kind = "simulated";
  scan.disc_sectors = 2000 * BLOCK;
  scan.settings.block = static_cast<int>(BLOCK);
  scan.speed_kbps = curve_of({"", 2000, FLAT, {{0, 0, 0.5}, {300, 300, 0}, {301, 303, 0.3}, {900, 909, 0.3}, {1500, 1500, 0.3}}, {}});
  scan.bad_runs = {{300 * BLOCK + 10, 40, true}};  // the failed block's last 40 sectors
  // Slow again: blocks 902-905 of the third zone, and block 1500.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> reads;
  const report::TimedRead reread = [&](std::uint64_t first, std::uint32_t count) -> std::optional<std::uint32_t> {
    reads.emplace_back(first, count);
    if (count == 1) return 1200;
    const std::uint64_t b = first / BLOCK;
    return (b >= 902 && b <= 905) || b == 1500 ? 400u : 1190u;
  };
  const report::SlowZoneCheck c = report::check_slow_zones(scan, 40, &reread);
  EXPECT_TRUE(c.judged);
  EXPECT_TRUE(c.read_again);
  EXPECT_FALSE(c.stopped);
  EXPECT_EQ(c.candidates, (std::vector<SlowZone>{{0, BLOCK, false}, {301 * BLOCK, 3 * BLOCK, false},
                                                 {900 * BLOCK, 10 * BLOCK, false}, {1500 * BLOCK, BLOCK, false}}));
  EXPECT_EQ(c.zones, (std::vector<SlowZone>{{902 * BLOCK, 4 * BLOCK, false}, {1500 * BLOCK, BLOCK, false}}));
  // The first round: the 4 zones, each after its first sector alone; the
  // second over what was slow again, each run from the disc's other end.
  ASSERT_EQ(reads.size(), 4u + 1 + 3 + 10 + 1 + 2 + 4 + 2 + 1);
  const std::vector<std::pair<std::uint64_t, std::uint32_t>> first_reads = {
      {0, 1}, {1, 39}, {301 * BLOCK, 1}, {301 * BLOCK + 1, 39}, {302 * BLOCK, 40}, {303 * BLOCK, 40}, {900 * BLOCK, 1}};
  EXPECT_EQ(std::vector(reads.begin(), reads.begin() + 7), first_reads);
  const std::vector<std::pair<std::uint64_t, std::uint32_t>> second_round = {
      {1999 * BLOCK, 1}, {902 * BLOCK, 1}, {902 * BLOCK + 1, 39}, {903 * BLOCK, 40}, {904 * BLOCK, 40}, {905 * BLOCK, 40},
      {0, 1}, {1500 * BLOCK, 1}, {1500 * BLOCK + 1, 39}};
  EXPECT_EQ(std::vector(reads.end() - 9, reads.end()), second_round);

  // Stopped during the second zone: what was not read again is kept.
  reads.clear();
  const report::TimedRead stop = [&](std::uint64_t first, std::uint32_t count) -> std::optional<std::uint32_t> {
    reads.emplace_back(first, count);
    if (first >= 302 * BLOCK) return std::nullopt;
    return 1200u;
  };
  const report::SlowZoneCheck s = report::check_slow_zones(scan, 40, &stop);
  EXPECT_TRUE(s.stopped);
  EXPECT_EQ(s.zones, (std::vector<SlowZone>{{302 * BLOCK, 2 * BLOCK, false}, {900 * BLOCK, 10 * BLOCK, false},
                                            {1500 * BLOCK, BLOCK, false}}));
  EXPECT_EQ(reads.size(), 5u);  // nothing read after the stop: 0, 1-39, 15050, 15051-15089, 15100

  // Without a re-read the candidates stand; an image file has none at all.
  EXPECT_EQ(report::check_slow_zones(scan, 40, nullptr).zones, c.candidates);
  scan.drive.kind = "image";
  const report::SlowZoneCheck image = report::check_slow_zones(scan, 40, &reread);
  EXPECT_FALSE(image.judged);
  EXPECT_TRUE(image.candidates.empty());
  EXPECT_TRUE(image.zones.empty());
}

// A candidate is kept on two undisturbed re-reads that find it slow (a
// busy machine stalls one re-read of hundreds now and then, two seldom); a
// re-read during which the program waited for a processor does not count,
// one that is not slow drops the block; every round after the first reads
// each run from the disc's other end.
TEST(SlowZones, ACandidateIsKeptOnTwoUndisturbedSlowReReads) {
  report::ScanReport scan;
  scan.drive.kind = "simulated";
  scan.disc_sectors = 2000 * BLOCK;
  scan.settings.block = static_cast<int>(BLOCK);
  std::vector<Dip> dips;
  for (const std::size_t b : {100, 900, 1200, 1500, 1700, 1800}) dips.push_back({b, b, 0.3});
  scan.speed_kbps = curve_of({"", 2000, FLAT, dips, {}});
  // Each block's re-reads, round by round: {KB/s, disturbed}; the last repeats.
  std::map<std::uint64_t, std::vector<report::ReadTime>> tries = {
      {100, {{400, true}, {1190, false}}},                               // the system's: dropped
      {900, {{1190, true}}},                                             // not slow now: dropped
      {1200, {{400, true}, {400, true}, {400, false}}},                  // slow when undisturbed: kept
      {1500, {{400, false}}},                                            // slow twice: kept
      {1700, {{400, true}}},                                             // never told apart: kept
      {1800, {{400, false}, {1190, false}}},                             // slow once: dropped
  };
  std::map<std::uint64_t, int> timed;
  std::vector<std::uint64_t> aways;
  const report::TimedRead reread = [&](std::uint64_t first, std::uint32_t count) -> std::optional<report::ReadTime> {
    if (count == 1) {
      if (first % BLOCK == 0 && tries.count(first / BLOCK) == 0) aways.push_back(first);
      return report::ReadTime(1200);
    }
    std::vector<report::ReadTime>& t = tries.at(first / BLOCK);
    ++timed[first / BLOCK];
    const report::ReadTime now = t.front();
    if (t.size() > 1) t.erase(t.begin());
    return now;
  };
  const report::SlowZoneCheck c = report::check_slow_zones(scan, 40, &reread);
  EXPECT_EQ(c.zones, (std::vector<SlowZone>{{1200 * BLOCK, BLOCK, false}, {1500 * BLOCK, BLOCK, false},
                                            {1700 * BLOCK, BLOCK, false}}));
  EXPECT_EQ(timed, (std::map<std::uint64_t, int>{{100, 2}, {900, 1}, {1200, 4}, {1500, 2}, {1700, 4}, {1800, 2}}));
  // Round 2: 100 from the outer end, 1200, 1500, 1700, 1800 from the inner;
  // rounds 3 and 4: 1200 and 1700.
  const std::uint64_t outer = 1999 * BLOCK;
  EXPECT_EQ(aways, (std::vector<std::uint64_t>{outer, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(SlowZones, TheBlocksReadAreTheScans) {
  EXPECT_EQ(report::scan_read_sectors({50, 100, 1}, 2048), 50u);
  EXPECT_EQ(report::scan_read_sectors({25, 10, 1}, 2048), 2u);
  EXPECT_EQ(report::scan_read_sectors({100, 100, 1}, 4096), 63u);  // the work buffer's room
}

TEST(FilesAtRisk, TheFilesASlowZoneMeetsWithTheirSectorsInIt) {
  const std::vector<SlowZone> zones = {{1000, 100, false}, {5000, 50, false}};
  const std::vector<DamagedFile> entries = {
      {"/BEFORE.DAT", 900, 100 * 2048, 0, 0},           // ends just before the zone
      {"/INTO.DAT", 950, 60 * 2048, 0, 0},              // its last 10 sectors
      {"/INSIDE.DAT", 1010, 1000, 0, 0},                // one partial sector
      {"/TAIL.DAT", 1090, 20 * 2048 + 100, 0, 0},       // 10 sectors, whole ones
      {"/DIR/", 5040, 2048 * 20, 0, 0},                 // a directory meets too
      {"/EMPTY.DAT", 1050, 0, 0, 0},                    // no sectors at all
      {"/FAR.DAT", 9000, 4096, 0, 0},
  };
  const std::vector<DamagedFile> want = {
      {"/INTO.DAT", 950, 60 * 2048, 10, 10 * 2048},
      {"/INSIDE.DAT", 1010, 1000, 1, 1000},
      {"/TAIL.DAT", 1090, 20 * 2048 + 100, 10, 10 * 2048},
      {"/DIR/", 5040, 2048 * 20, 10, 10 * 2048},
  };
  EXPECT_EQ(report::files_at_risk(entries, zones, 2048), want);
  EXPECT_TRUE(report::files_at_risk(entries, {}, 2048).empty());
}

}  // namespace
