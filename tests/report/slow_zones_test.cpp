// Slow zones found from a scan's own curve: dips below half the running
// median are found block for block, while the shapes of healthy curves (flat
// CLV, the rise of CAV, a zoned drive's steps, jitter) and failed blocks are
// never taken for one. Then the files the zones meet.
#include "report/slow_zones.h"

#include <gtest/gtest.h>

#include "run_print.h"

#include <chrono>
#include <cmath>
#include <functional>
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
// A zoned drive: a step up every quarter of the disc.
const Shape ZONED = [](std::size_t i, std::size_t n) { return 2400.0 + 1200.0 * static_cast<double>(i * 4 / n); };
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
    {"zoned clean", 2000, ZONED, {}, {}},
    {"jitter clean", 2000, JITTER, {}, {}},
    {"failed blocks are no slow zone", 2000, FLAT, {{100, 104, 0}, {700, 700, 0}}, {}},
    // The first block of a scan also pays the seek to sector 0 (and on a
    // real drive the spin-up), where a CAV curve is at its lowest.
    {"cav first block after a seek", 6660, CAV, {{0, 0, 0.7}}, {}},
    // On a fast drive the seek and settle take longer than the block's read.
    {"fast first block after a seek", 2000, FLAT, {{0, 0, 0.4}}, {}},
    {"flat one dip", 2000, FLAT, {{500, 503, 0.3}}, {{500 * BLOCK, 4 * BLOCK, false}}},
    {"just below half", 2000, FLAT, {{900, 900, 0.49}}, {{900 * BLOCK, BLOCK, false}}},
    {"just above half is no zone", 2000, FLAT, {{900, 900, 0.51}}, {}},
    {"cav dips inside and outside", 6660, CAV, {{40, 45, 0.2}, {6000, 6010, 0.4}},
     {{40 * BLOCK, 6 * BLOCK, false}, {6000 * BLOCK, 11 * BLOCK, false}}},
    // The first block is not judged (it follows the seek to sector 0).
    {"at both ends", 2000, FLAT, {{0, 2, 0.1}, {1997, 1999, 0.1}},
     {{BLOCK, 2 * BLOCK, false}, {1997 * BLOCK, 3 * BLOCK, false}}},
    {"on a zone step", 2000, ZONED, {{498, 502, 0.3}}, {{498 * BLOCK, 5 * BLOCK, false}}},
    {"with jitter", 2000, JITTER, {{1200, 1210, 0.25}}, {{1200 * BLOCK, 11 * BLOCK, false}}},
    {"beside failed blocks", 2000, FLAT, {{300, 302, 0}, {303, 305, 0.2}}, {{303 * BLOCK, 3 * BLOCK, false}}},
    {"a small disc", 40, FLAT, {{20, 21, 0.3}}, {{20 * BLOCK, 2 * BLOCK, false}}},
    // A disc that ages at its rim: a fifth of it slow, found whole.
    {"cav outer fifth", 6660, CAV, {{5328, 6659, 0.3}}, {{5328 * BLOCK, 1332 * BLOCK, false}}},
    {"flat long zone inside", 8000, FLAT, {{3000, 4500, 0.4}}, {{3000 * BLOCK, 1501 * BLOCK, false}}},
};

class SlowZoneTest : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(SlowZoneTest, FindsExactlyTheDips) {
  const ZoneCase& c = GetParam();
  EXPECT_EQ(report::find_slow_zones(curve_of(c), BLOCK), c.zones);
}

std::string case_name(const ::testing::TestParamInfo<ZoneCase>& info) {
  std::string n = info.param.name;
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Curves, SlowZoneTest, ::testing::ValuesIn(ZONE_CASES), case_name);

// A DVD in blocks of 25: 88000 blocks, a window of 44001 around each.
TEST(SlowZones, ALargeDiscInLittleTime) {
  ZoneCase c{"dvd", 88000, FLAT, {{50000, 50009, 0.2}}, {{50000 * BLOCK, 10 * BLOCK, false}}};
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(report::find_slow_zones(curve_of(c), BLOCK), c.zones);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

// A resumed scan's curve has a gap: the first block after it follows a seek.
TEST(SlowZones, TheFirstBlockAfterAGapIsNotJudged) {
  ZoneCase c{"resumed", 200, FLAT, {{120, 121, 0.3}}, {}};
  std::vector<SpeedPoint> curve = curve_of(c);
  curve.erase(curve.begin() + 100, curve.begin() + 120);
  EXPECT_EQ(report::find_slow_zones(curve, BLOCK), (std::vector<SlowZone>{{121 * BLOCK, BLOCK, false}}));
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
  EXPECT_TRUE(report::find_slow_zones({{0, 6666}, {50, 0}, {100, 33333}, {150, 14285}, {200, 14285}}, BLOCK).empty());
}

TEST(SlowZones, TooShortACurveHasNone) {
  EXPECT_TRUE(report::find_slow_zones({}, BLOCK).empty());
  EXPECT_TRUE(report::find_slow_zones({{0, 1000}, {50, 10}}, BLOCK).empty());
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
