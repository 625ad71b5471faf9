// The cache-efficiency test on drives whose timing is known: a simulated
// drive with a read-ahead cache (its model gives the expected curve in closed
// form) and a scripted volume whose every request costs whole milliseconds
// (the speed formula and the agreement rule exactly).
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cdrom/disc_info.h"
#include "common/test_drives.h"
#include "common/typed_input.h"
#include "cdrom/driver.h"
#include "cdrom/timing.h"
#include "contents/disc_fixture.h"
#include "measure/cache_graph.h"
#include "measure/cache_test.h"
#include "platform/dos/buffers.h"
#include "platform/drives/drive.h"
#include "platform/drives/image_drive.h"
#include "platform/drives/simulated_drive.h"
#include "platform/frontends/headless.h"
#include "platform/graphics/graphics.h"
#include "platform/machine/machine.h"
#include "ui/settings.h"
#include "ui/text_screen.h"

namespace {

using measure::CACHE_BLOCK_SIZES_KB;
constexpr std::uint32_t DISC_SECTORS = 333000;

void put_descriptor(std::uint32_t start, std::uint32_t count, std::uint8_t* buf) {
  testdisc::put_blank_volume(start, count, buf, DISC_SECTORS);
}

// Every request costs what `cost` says, in whole ms of the virtual clock.
class ScriptedVolume final : public platform::DriveProvider {
 public:
  // points: the curve's points when the read came; -1 before the block loop.
  struct Read { std::uint32_t start, count; std::uint64_t at_us, end_us; int points; };
  using Cost = std::function<std::uint64_t(std::uint32_t start, std::uint32_t count)>;
  using Hook = std::function<int(std::uint32_t start, std::uint32_t count)>;
  ScriptedVolume(platform::VirtualClock& clock, Cost cost) : clock_(clock), cost_(std::move(cost)) {}
  int read(std::uint32_t start, std::uint32_t count, std::uint8_t* buf) override {
    if (hook) {
      if (const int rc = hook(start, count)) return rc;
    }
    const std::uint64_t at = clock_.now_us();
    clock_.advance_ms(cost_(start, count));
    log.push_back({start, count, at, clock_.now_us(), block()});
    put_descriptor(start, count, buf);
    return 0;
  }
  // The block being measured: the curve's point count once the reference
  // rate is known, -1 before.
  static int block() { return cdrom::transfer_rate_kbps() == 0 ? -1 : measure::cache_points(); }
  std::string short_name() const override { return "SCRIPT"; }
  std::string description() const override { return "scripted volume"; }
  std::uint32_t sector_count() override { return DISC_SECTORS; }

  std::vector<Read> log;
  Hook hook;

 private:
  platform::VirtualClock& clock_;
  Cost cost_;
};


std::vector<std::uint8_t> read_png_rgb(const std::string& path, int& w, int& h) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  std::vector<std::uint8_t> px;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return px;
  img.format = PNG_FORMAT_RGB;
  w = static_cast<int>(img.width);
  h = static_cast<int>(img.height);
  px.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) px.clear();
  return px;
}

// A PNG read back, its pixels compared by VGA colour number.
struct Picture {
  std::vector<std::uint8_t> rgb;
  int w = 0, h = 0;
  int colour(int x, int y) const {
    const std::uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
    const std::uint32_t v = std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
    for (int c = 0; c < 16; ++c)
      if (platform::VGA_PALETTE[c] == v) return c;
    return -1;
  }
  int count(int colour_number, int x0, int y0, int x1, int y1) const {
    int n = 0;
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) n += colour(x, y) == colour_number;
    return n;
  }
};

Picture snapshot(const std::string& name) {
  const std::string path = std::string(TELVORN_TEST_TMP) + "/" + name;
  EXPECT_TRUE(platform::save_png(path.c_str()));
  Picture p;
  p.rgb = read_png_rgb(path, p.w, p.h);
  EXPECT_EQ(p.w, 640);
  EXPECT_EQ(p.h, 480);
  return p;
}

template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case>& param_info) {
  return param_info.param.name;
}

class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::reset_machine(&clock, &frontend);
    platform::reset_graphics();
    platform::clear_drives();
    ui::reset_settings();
    ui::measure_screen();
    ui::alloc_screen_buffers();
    cdrom::reset_disc_info();
    cdrom::transfer_rate_kbps() = 0;
    platform::sector_buffer() = work.data();
    platform::pending_error() = 0;
    measure::cache_points() = 0;
    std::fill(std::begin(measure::cache_speeds()), std::end(measure::cache_speeds()), 0);
  }
  void TearDown() override {
    platform::pending_error() = 0;
    if (platform::graphics_active()) platform::closegraph();
    platform::clear_drives();
    platform::sector_buffer() = nullptr;
  }
  void use_drive(std::unique_ptr<platform::DriveProvider> drive) {
    platform::add_drive(std::move(drive));
    cdrom::detect_cdrom_driver();
    cdrom::selected_cd_drive() = 0;
  }
  ScriptedVolume& use_scripted(ScriptedVolume::Cost cost) {
    auto v = std::make_unique<ScriptedVolume>(clock, std::move(cost));
    ScriptedVolume& ref = *v;
    use_drive(std::move(v));
    return ref;
  }
  void set_quality(int q) { ui::settings().set_i16(ui::OFS_CACHE_GRAPH_QUALITY, static_cast<std::int16_t>(q)); }

  platform::VirtualClock clock;
  platform::HeadlessFrontend frontend;
  std::vector<std::uint8_t> work = std::vector<std::uint8_t>(platform::SECTOR_BUFFER_SIZE);
};

// ---------------------------------------------------------------------------
// The curve against the drive model: 4x CLV (300 sectors/s), an interface of
// 4096 KB/s, 0.5 ms per request, a cache of 256 KB (128 sectors) that the
// 600 ms pause fills completely (180 sectors pass in that time).

constexpr double SPEED_X = 4, IFACE_KBPS = 4096, OV_MS = 0.5;
constexpr std::uint32_t CACHE_KB = 256, CACHE_SECT = CACHE_KB / 2;
constexpr double R_SPS = 75 * SPEED_X;             // media sectors per second
constexpr double C_MS = 2.0 / IFACE_KBPS * 1000;   // one sector over the interface

platform::SimProfile model_profile() {
  platform::SimProfile p;
  p.name = "SIM";
  p.sectors = DISC_SECTORS;
  p.speed_x = SPEED_X;
  p.interface_kbps = IFACE_KBPS;
  p.overhead_ms = OV_MS;
  p.settle_ms = 10;
  p.full_stroke_ms = 150;
  p.cache_kb = CACHE_KB;
  return p;
}

// Requests of a read of n sectors: the driver cuts it into pieces of 64.
double pieces(double n) { return std::ceil(n / 64); }

// ms of a read of n sectors whose first h come from the cache and the rest
// from the media right behind them (no seek).
double model_read_ms(double n, double h) {
  h = std::min(h, n);
  return pieces(n) * OV_MS + h * C_MS + (n - h) / R_SPS * 1000;
}

struct Bounds { double lo, hi; };

// The clock counts whole ms, so a read of T ms measures floor(T) or ceil(T).
// The request overhead: 65 single hits less one hit of 65 (two requests) is
// 63 overheads, measured to within 1 ms either side.
constexpr double OVERHEAD_DIFF_MS = 63 * OV_MS;
const double RO_MIN = std::floor(OVERHEAD_DIFF_MS) - 1, RO_MAX = std::ceil(OVERHEAD_DIFF_MS) + 1;

Bounds speed_bounds(double kb, double t_fast_ms, double t_slow_ms) {
  const double e_min = std::floor(t_fast_ms - 0.01), e_max = std::ceil(t_slow_ms + 0.01);
  const double t_lo = std::max(1.0, 64 * e_min - RO_MAX), t_hi = std::max(1.0, 64 * e_max - RO_MIN);
  return {std::min(65535.0, std::floor(kb * 64000 / t_hi)), std::min(65535.0, kb * 64000 / t_lo)};
}

TEST_F(CacheTest, CurveHoldsCacheSpeedThenFallsToTheMediaRate) {
  // The scale after each block is plotted, seen at the next read.
  std::vector<std::int32_t> x_scale_after(96, 0);
  auto sim = std::make_unique<platform::SimulatedDrive>(model_profile(), std::make_unique<testdisc::BlankVolume>(DISC_SECTORS), &clock);
  use_drive(std::make_unique<testdisc::HookedDrive>(std::move(sim), [&](std::uint32_t, std::uint32_t) {
    if (measure::cache_points() > 0) x_scale_after[measure::cache_points() - 1] = measure::graph_view.graph_x_scale;
    return 0;
  }));
  ASSERT_EQ(measure::run_cache_test(true), 0);
  EXPECT_EQ(platform::pending_error(), 0);
  EXPECT_FALSE(platform::graphics_active());
  ASSERT_EQ(measure::cache_points(), 96);

  // Reference: 512 sectors from 66, right after the 65 from 1. The cache
  // holds at least [66, 129) then, and reads ahead fewer than 30 more sectors
  // while it serves (under 100 ms at 300 sectors/s); the rest is media.
  const double ref_fast = model_read_ms(512, 63 + 30), ref_slow = model_read_ms(512, 63);
  const double rate_lo = 1024.0 * 64000 / (64 * std::ceil(ref_slow) - RO_MIN);
  const double rate_hi = 1024.0 * 64000 / (64 * std::floor(ref_fast) - RO_MAX);
  EXPECT_GE(cdrom::transfer_rate_kbps(), std::floor(rate_lo));
  EXPECT_LE(cdrom::transfer_rate_kbps(), rate_hi);

  const double limit = cdrom::transfer_rate_kbps() * 1.1;
  for (int k = 0; k < 96; ++k) {
    SCOPED_TRACE("block " + std::to_string(CACHE_BLOCK_SIZES_KB[k]) + " KB");
    const double n = CACHE_BLOCK_SIZES_KB[k] / 2.0;
    // A block beyond the cache gets the read-ahead made while the cache part
    // is served on top of the 128 sectors: under 25 at these rates.
    const Bounds b = speed_bounds(CACHE_BLOCK_SIZES_KB[k], model_read_ms(n, CACHE_SECT + (n > CACHE_SECT ? 25 : 0)),
                                  model_read_ms(n, CACHE_SECT));
    EXPECT_GE(measure::cache_speeds()[k], b.lo);
    EXPECT_LE(measure::cache_speeds()[k], b.hi);
    if (n <= CACHE_SECT) {
      EXPECT_GT(measure::cache_speeds()[k], limit);
    }
  }
  // The largest blocks are read at about the reference rate.
  for (int k = 90; k < 96; ++k) EXPECT_LT(measure::cache_speeds()[k], limit) << k;

  // The horizontal scale follows the block sizes alone.
  const std::int32_t SCALES[] = {8, 10, 13, 17, 22, 29, 38, 50, 66, 88, 117, 156};
  for (int k = 0; k < 95; ++k) {
    const std::int32_t* s = std::find_if(std::begin(SCALES), std::end(SCALES),
                                         [&](std::int32_t v) { return CACHE_BLOCK_SIZES_KB[k] * 50 / v < 600; });
    EXPECT_EQ(x_scale_after[k], *s) << CACHE_BLOCK_SIZES_KB[k];
  }
  EXPECT_EQ(measure::graph_view.graph_x_scale, 156);
}

// A volume of 512-byte logical blocks is read in the drive's 2048-byte
// sectors: the same requests, so the same curve as the 2048-byte volume.
class SmallBlocks final : public platform::DriveProvider {
 public:
  explicit SmallBlocks(std::unique_ptr<platform::DriveProvider> inner) : inner_(std::move(inner)) {}
  int read(std::uint32_t start, std::uint32_t count, std::uint8_t* buf) override {
    const int rc = inner_->read(start, count, buf);
    if (start <= 16 && 16 < start + count) {
      std::uint8_t* d = buf + static_cast<std::size_t>(16 - start) * 2048;
      const std::uint32_t blocks = DISC_SECTORS * 4;
      for (int i = 0; i < 4; ++i) d[80 + i] = d[87 - i] = static_cast<std::uint8_t>(blocks >> (8 * i));
      d[128] = d[131] = 0x00;
      d[129] = d[130] = 0x02;  // 512
    }
    return rc;
  }
  std::string short_name() const override { return inner_->short_name(); }
  std::string description() const override { return inner_->description(); }
  std::uint32_t sector_count() override { return inner_->sector_count(); }

 private:
  std::unique_ptr<platform::DriveProvider> inner_;
};

TEST_F(CacheTest, AVolumeOfSmallBlocksGivesTheSameCurve) {
  std::vector<std::int32_t> speeds[2];
  std::int32_t rates[2] = {};
  for (int small = 0; small < 2; ++small) {
    SCOPED_TRACE(small ? "512-byte blocks" : "2048-byte blocks");
    clock = platform::VirtualClock();  // both from the same instant: the same ms roundings
    platform::clear_drives();
    std::unique_ptr<platform::DriveProvider> sim =
        std::make_unique<platform::SimulatedDrive>(model_profile(), std::make_unique<testdisc::BlankVolume>(DISC_SECTORS), &clock);
    use_drive(small ? std::make_unique<SmallBlocks>(std::move(sim)) : std::move(sim));
    ASSERT_EQ(measure::run_cache_test(true), 0);
    ASSERT_EQ(platform::pending_error(), 0);
    ASSERT_EQ(measure::cache_points(), 96);
    EXPECT_EQ(cdrom::sector_size(), small ? 512 : 2048);
    speeds[small].assign(std::begin(measure::cache_speeds()), std::end(measure::cache_speeds()));
    rates[small] = cdrom::transfer_rate_kbps();
  }
  EXPECT_EQ(rates[1], rates[0]);
  EXPECT_EQ(speeds[1], speeds[0]);
}

// A disc that begins with audio: the test reads from its first data sector
// on, the same requests the same distances apart, so the curve of a disc of
// data alone on this CLV drive.
TEST_F(CacheTest, ADiscThatBeginsWithAudioGivesTheSameCurve) {
  constexpr std::uint32_t ORIGIN = 20000;
  std::vector<std::int32_t> speeds[2];
  for (int audio = 0; audio < 2; ++audio) {
    SCOPED_TRACE(audio ? "audio first" : "data alone");
    clock = platform::VirtualClock();
    platform::clear_drives();
    platform::SimProfile p = model_profile();
    std::unique_ptr<platform::DriveProvider> volume = std::make_unique<testdisc::BlankVolume>(DISC_SECTORS);
    if (audio) {
      p.sectors = ORIGIN + DISC_SECTORS;
      p.tracks = {{1, 1, 0, ORIGIN, true, 0}, {2, 1, ORIGIN, DISC_SECTORS, false, 1}};
      volume = std::make_unique<testdisc::AudioFirst>(std::move(volume), ORIGIN);
    }
    use_drive(std::make_unique<platform::SimulatedDrive>(p, std::move(volume), &clock));
    ASSERT_EQ(measure::run_cache_test(true), 0);
    ASSERT_EQ(platform::pending_error(), 0);
    ASSERT_EQ(measure::cache_points(), 96);
    speeds[audio].assign(std::begin(measure::cache_speeds()), std::end(measure::cache_speeds()));
  }
  // The seeks between the reads are a little shorter that much further out
  // (the same sectors are less radius apart): a block whose time is a few
  // milliseconds, or whose repetitions agree only within the test's margin
  // of 1/64, may round the other way. The first block is one sector: it
  // only has to be measured.
  EXPECT_GT(speeds[1][0], 0);
  for (std::size_t k = 1; k < speeds[0].size(); ++k)
    EXPECT_NEAR(speeds[1][k], speeds[0][k], speeds[0][k] * 2.0 / 64) << "block " << k;
}

// A cache the pause does not fill, like the demo's: 24x CLV reads 1080
// sectors in 600 ms (1800 in 1000 ms), more than the largest block (838
// sectors), into a cache of 4 MB (2048 sectors). Sector 0 is then still
// cached when a block size starts, and its re-read must not let the
// read-ahead push sector 1 out: every block comes from the cache, one read
// each (quality 0), a flat curve at the interface rate less the overheads.
TEST_F(CacheTest, CacheThePauseDoesNotFillServesEveryBlock) {
  platform::SimProfile p = model_profile();
  p.speed_x = 24;
  p.cache_kb = 4096;
  use_drive(std::make_unique<platform::SimulatedDrive>(p, std::make_unique<testdisc::BlankVolume>(DISC_SECTORS), &clock));
  set_quality(0);
  frontend.key(0x1C0D);
  ASSERT_EQ(measure::run_cache_test(false), 0);
  ASSERT_EQ(measure::cache_points(), 96);
  for (int k = 0; k < 96; ++k) {
    const double n = CACHE_BLOCK_SIZES_KB[k] / 2.0;
    const Bounds b = speed_bounds(CACHE_BLOCK_SIZES_KB[k], model_read_ms(n, n), model_read_ms(n, n));
    EXPECT_GE(measure::cache_speeds()[k], b.lo) << CACHE_BLOCK_SIZES_KB[k] << " KB";
    EXPECT_LE(measure::cache_speeds()[k], b.hi) << CACHE_BLOCK_SIZES_KB[k] << " KB";
  }
}

// ---------------------------------------------------------------------------
// The scripted volume: 1 ms per sector of every request and no overhead, so
// 65 singles and one read of 65 both take 65 ms (request overhead 0), the
// reference read of 512 sectors 512 ms: x = 512 x 64 and the rate
// 1048576 x 64000 / 32768 / 1024 = 2000 KB/s. Every block then reads at
// 2000 KB/s unless its cost is scripted, and 2000 < 2000 x 110 / 100.
// Block 0 (8 KB, 4 sectors) and block 1 (12 KB, 6 sectors) follow scripts.

struct AgreementCase {
  const char* name;
  int quality;
  bool for_database;
  std::vector<std::uint64_t> block0_ms;  // per repetition
  std::vector<std::uint64_t> block1_ms;
  int block0_reads, block1_reads;
  std::uint16_t speed0, speed1;
};

class CacheAgreement : public CacheTest, public ::testing::WithParamInterface<AgreementCase> {};

TEST_P(CacheAgreement, RepetitionsAndSpeeds) {
  const AgreementCase& c = GetParam();
  set_quality(c.quality);
  size_t rep0 = 0, rep1 = 0;
  ScriptedVolume& drive = use_scripted([&](std::uint32_t start, std::uint32_t count) -> std::uint64_t {
    if (start == DISC_SECTORS - 1) return 10;  // the cache check's re-read: not cached
    const int block = ScriptedVolume::block();
    if (block == 0 && count == 4) return c.block0_ms[std::min(rep0++, c.block0_ms.size() - 1)];
    if (block == 1 && count == 6) return c.block1_ms[std::min(rep1++, c.block1_ms.size() - 1)];
    return count;
  });
  ASSERT_EQ(measure::run_cache_test(c.for_database), 0);
  EXPECT_EQ(cdrom::transfer_rate_kbps(), 2000);
  ASSERT_EQ(measure::cache_points(), 96);

  std::vector<ScriptedVolume::Read> block0, block1;
  for (size_t i = 0; i < drive.log.size(); ++i) {
    const ScriptedVolume::Read& r = drive.log[i];
    const bool timed = (r.points == 0 && r.count == 4) || (r.points == 1 && r.count == 6);
    if (!timed) continue;
    (r.points == 0 ? block0 : block1).push_back(r);
    {
      // A 600 ms pause before each timed read, after the previous request.
      ASSERT_GT(i, 0u);
      EXPECT_EQ(r.at_us - drive.log[i - 1].end_us, 600000u);
    }
  }
  ASSERT_EQ(static_cast<int>(block0.size()), c.block0_reads);
  ASSERT_EQ(static_cast<int>(block1.size()), c.block1_reads);
  for (size_t r = 0; r < block0.size(); ++r) EXPECT_EQ(block0[r].start, 1 + 4 * r);  // the next 4 sectors
  for (size_t r = 0; r < block1.size(); ++r) EXPECT_EQ(block1[r].start, 1 + 6 * r);
  EXPECT_EQ(measure::cache_speeds()[0], c.speed0);
  EXPECT_EQ(measure::cache_speeds()[1], c.speed1);
  for (int k = 2; k < 96; ++k) EXPECT_EQ(measure::cache_speeds()[k], 2000) << k;
}

// Speeds: 8 KB x 64000 / (ms x 64) = 8000 / ms; 12 KB: 12000 / ms.
const AgreementCase AGREEMENT_CASES[] = {
    // Quality 2: 2, 3, 2 (1 earlier match), 3 (1), 3 (2: accepted at 3 ms,
    // 2666 KB/s, above 2200, so block 1 needs 2 matches too: 1, 2, 2 (1), 2).
    {"quality_2", 2, false, {2, 3, 2, 3, 3, 2}, {1, 2}, 5, 4, 2666, 6000},
    // Quality 0: the first reading counts; block 1 at 2 ms is 6000.
    {"quality_0", 0, false, {2, 3}, {2}, 1, 1, 4000, 6000},
    // The total test agrees 4 times whatever Setup says.
    {"database_form", 0, true, {2}, {1}, 5, 5, 4000, 12000},
    // No two alike: the 32nd reading (32 ms, 250 KB/s) is taken; that is
    // below 110 % of the rate, so block 1 is read once though it is fast.
    {"no_agreement",
     4,
     false,
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32},
     {1, 2, 3},
     32,
     1,
     250,
     12000},
    // A quality the menu cannot give (a damaged telvorn.cfg) never agrees.
    {"negative_quality", -3, false, {2}, {1}, 1, 1, 4000, 12000},
};

INSTANTIATE_TEST_SUITE_P(Scripted, CacheAgreement, ::testing::ValuesIn(AGREEMENT_CASES),
                         case_name<AgreementCase>);

TEST(CacheRule, AgreementWithinOneSixtyFourth) {
  struct Case { std::vector<std::uint32_t> t; int expected; };
  const Case cases[] = {
      {{6400, 6500}, 1}, {{6400, 6501}, 0}, {{6400, 6300}, 1}, {{6400, 6299}, 0},
      // Below 64 the margin is 0: only the same value agrees.
      {{63, 63}, 1},     {{63, 64}, 0},     {{64, 65}, 1},
      // Each earlier result with its own margin: 6400 +-100 and 6500 +-101
      // hold 6450, 6600 +-103 does not.
      {{6400, 6500, 6600, 6450}, 2}, {{1, 1, 1, 1, 1}, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(measure::agreeing_repetitions(c.t.data(), static_cast<int>(c.t.size()) - 1), c.expected)
        << c.t.back();
  }
}

TEST(CacheRule, SpeedFormula) {
  EXPECT_EQ(measure::cache_speed(8192, 192), 2666);         // 8 x 64000 / 192 = 2666.7
  EXPECT_EQ(measure::cache_speed(1048576, 64000), 1024);    // 1 MB in 1000 ms
  EXPECT_EQ(measure::cache_speed(8192, 1), 512000);
  EXPECT_EQ(measure::cache_speed(8192, 0), 512000);         // 0 counts as 1/64 ms
  EXPECT_EQ(measure::cache_speed(1716224, 4294967295u), 0); // 1676 KB in 67000 s
}

TEST_F(CacheTest, TooFastReadIsTheLargestSpeedNotAWrap) {
  // Block 0 within 0 ms: elapsed x 64 - overhead is at most 0, taken as 1:
  // 512000 KB/s, shown as 65535.
  use_scripted([](std::uint32_t, std::uint32_t count) -> std::uint64_t {
    return ScriptedVolume::block() == 0 && count == 4 ? 0 : count;
  });
  ASSERT_EQ(measure::run_cache_test(true), 0);
  EXPECT_EQ(measure::cache_speeds()[0], 65535);
}

// ---------------------------------------------------------------------------
// Failures.

TEST_F(CacheTest, NoGraphicsSurfaceIs102AndTouchesNothing) {
  frontend.set_graphics_available(false);
  ScriptedVolume& drive = use_scripted([](std::uint32_t, std::uint32_t count) -> std::uint64_t { return count; });
  const std::vector<std::uint16_t> before = ui::text_screen.screen_buffer;
  cdrom::transfer_rate_kbps() = 777;
  for (bool form : {false, true}) {
    platform::pending_error() = 0;
    EXPECT_EQ(measure::run_cache_test(form), -1);
    EXPECT_EQ(platform::pending_error(), 102);
  }
  EXPECT_TRUE(drive.log.empty());
  EXPECT_FALSE(platform::graphics_active());
  EXPECT_FALSE(frontend.graphics_shown());
  EXPECT_EQ(ui::text_screen.screen_buffer, before);
  EXPECT_EQ(cdrom::transfer_rate_kbps(), 0);
}

TEST_F(CacheTest, ImageFileIsCacheable) {
  const std::string iso = disctest::make_iso("cache_image", {{"A.TXT", 100}});
  std::string error;
  auto image = platform::open_iso_image(iso, error);
  ASSERT_TRUE(image) << error;
  use_drive(std::move(image));
  EXPECT_EQ(measure::run_cache_test(false), -1);
  EXPECT_EQ(platform::pending_error(), 83);
  EXPECT_FALSE(platform::graphics_active());
  EXPECT_FALSE(frontend.graphics_shown());
  EXPECT_EQ(measure::cache_points(), 0);
  EXPECT_EQ(cdrom::transfer_rate_kbps(), 0);
}

TEST_F(CacheTest, DriveNotReadyAtTheStart) {
  use_drive(std::make_unique<disctest::FailingDrive>(21));
  EXPECT_EQ(measure::run_cache_test(false), -1);
  EXPECT_EQ(platform::pending_error(), 21);
  EXPECT_FALSE(platform::graphics_active());
  EXPECT_FALSE(frontend.graphics_shown());
}

enum class Stop { BEFORE_BLOCK, DURING_READ, DRIVE_ERROR };
struct StopCase { const char* name; int at_block; Stop how; std::uint16_t code; int points_kept; };

class CacheStop : public CacheTest, public ::testing::WithParamInterface<StopCase> {};

// Ctrl-Break before block `at_block` (at its read of sector 0), during its
// timed read (which completes: its point counts, the next check stops the
// test), or a drive error in that read: the points done stay, graphics are
// left. Every block reads at 2000 KB/s, so each is read once.
TEST_P(CacheStop, KeepsThePointsDone) {
  const StopCase& c = GetParam();
  bool fired = false;
  const std::uint32_t n = CACHE_BLOCK_SIZES_KB[c.at_block] / 2;
  ScriptedVolume& drive = use_scripted([](std::uint32_t start, std::uint32_t count) -> std::uint64_t {
    return start == DISC_SECTORS - 1 ? 10 : count;
  });
  drive.hook = [&](std::uint32_t start, std::uint32_t count) {
    if (fired || ScriptedVolume::block() != c.at_block) return 0;
    const bool block_start = start == 0 && count == 1;
    const bool timed = start == 1 && count == std::min<std::uint32_t>(n, 64);
    if (c.how == Stop::BEFORE_BLOCK && block_start) {
      fired = true;
      platform::pending_error() = c.code;
    } else if (c.how != Stop::BEFORE_BLOCK && timed) {
      fired = true;
      if (c.how == Stop::DRIVE_ERROR) return static_cast<int>(c.code);
      platform::pending_error() = c.code;
    }
    return 0;
  };
  EXPECT_EQ(measure::run_cache_test(false), -1);
  EXPECT_TRUE(fired);
  EXPECT_EQ(platform::pending_error(), c.code);
  EXPECT_EQ(measure::cache_points(), c.points_kept);
  for (int k = 0; k < c.points_kept; ++k) EXPECT_EQ(measure::cache_speeds()[k], 2000) << k;
  EXPECT_EQ(measure::cache_speeds()[c.points_kept], 0);
  EXPECT_FALSE(platform::graphics_active());
  EXPECT_FALSE(frontend.graphics_shown());
}

const StopCase STOP_CASES[] = {
    {"ctrl_break_before_block_10", 10, Stop::BEFORE_BLOCK, 100, 10},
    {"ctrl_break_during_block_10", 10, Stop::DURING_READ, 100, 11},
    {"ctrl_break_before_block_0", 0, Stop::BEFORE_BLOCK, 100, 0},
    {"drive_error_in_block_40", 40, Stop::DRIVE_ERROR, 21, 40},
};
INSTANTIATE_TEST_SUITE_P(Stops, CacheStop, ::testing::ValuesIn(STOP_CASES), case_name<StopCase>);

// Ctrl-C typed at a terminal (byte 03h through the terminal input parser)
// while block 10 is read: the test takes its input in between its reads, so
// it stops there as with a Ctrl-Break.
TEST_F(CacheTest, CtrlCTypedAtATerminalStopsIt) {
  testinput::TypedInputSession typed(&clock, frontend);
  bool typed_once = false;
  ScriptedVolume& drive = use_scripted([](std::uint32_t start, std::uint32_t count) -> std::uint64_t {
    return start == DISC_SECTORS - 1 ? 10 : count;
  });
  drive.hook = [&](std::uint32_t start, std::uint32_t count) {
    if (!typed_once && ScriptedVolume::block() == 10 && start == 0 && count == 1) {
      typed.type("\x03");
      typed_once = true;
    }
    return 0;
  };
  EXPECT_EQ(measure::run_cache_test(false), -1);
  EXPECT_TRUE(typed_once);
  EXPECT_EQ(platform::pending_error().load(), 100);
  EXPECT_GE(measure::cache_points(), 10);
  EXPECT_LE(measure::cache_points(), 11);
}

// ---------------------------------------------------------------------------
// The screen.

// Block 0 at 8000 KB/s over a reference of 2000 KB/s: the vertical scale
// grows 8, 12, 18, 27, 40, 60, 90, 135, 202 (8000 x 15 / 202 = 594, offset
// 2000 / 202 - 2 = 7: y = 450 - 594 + 105 = -39) to 303 (offset 4:
// y = 450 - 396 + 60 = 114). 2000 KB/s lies at 450 - 99 + 60 = 411, on the
// reference line. Across, block 0 at 8 x 50 / 156 = 2, block 1 at 3, the
// last at 1676 x 50 / 156 = 537.
TEST_F(CacheTest, FinishedGraph) {
  set_quality(0);
  use_scripted([](std::uint32_t start, std::uint32_t count) -> std::uint64_t {
    if (start == DISC_SECTORS - 1) return 10;
    return ScriptedVolume::block() == 0 && count == 4 ? 1 : count;
  });
  // A key typed during the test is dropped; the end waits for a fresh one.
  bool typed = false;
  Picture shot;
  bool shot_taken = false;
  platform::type_key(0x1E61);  // 'a', waiting from the start
  frontend.call([&] {
    typed = platform::machine().keyboard.empty();
    shot = snapshot("cache_finished.png");
    shot_taken = true;
  });
  frontend.key(0x1F73);  // 's' ends the test
  ASSERT_EQ(measure::run_cache_test(false), 0);
  EXPECT_TRUE(frontend.script_done());
  EXPECT_EQ(frontend.escapes_sent(), 0);
  EXPECT_TRUE(typed) << "the early key was not dropped";
  ASSERT_TRUE(shot_taken);
  EXPECT_FALSE(platform::graphics_active());

  EXPECT_EQ(measure::graph_view.graph_y_scale, 303);
  EXPECT_EQ(measure::graph_view.graph_y_offset, 4);
  EXPECT_EQ(measure::graph_view.graph_x_scale, 156);
  EXPECT_EQ((measure::graph_view.last_point), (measure::GraphPoint{537, 411}));

  // Reference line (9) where the curve is not; the curve (14) over it.
  EXPECT_EQ(shot.colour(580, 411), 9);
  EXPECT_EQ(shot.colour(1, 411), 9);
  EXPECT_EQ(shot.colour(300, 411), 14);
  EXPECT_EQ(shot.colour(2, 114), 14);   // block 0's point
  EXPECT_EQ(shot.colour(3, 411), 14);   // block 1's
  EXPECT_EQ(shot.colour(537, 411), 14);
  // Grid (7): a vertical and a horizontal line away from the curve.
  EXPECT_EQ(shot.colour(250, 200), 7);
  EXPECT_EQ(shot.colour(320, 435), 7);
  EXPECT_EQ(shot.colour(320, 433), 0);
  // Labels (15): y labels right of the grid from y 425 up, x labels below it.
  EXPECT_GT(shot.count(15, 605, 425, 639, 432), 0);  // 5 x 303 = "1515 "
  EXPECT_GT(shot.count(15, 605, 35, 639, 42), 0);    // i = 27: 31 x 303
  EXPECT_EQ(shot.count(15, 605, 433, 639, 439), 0);  // between two labels
  EXPECT_GT(shot.count(15, 2, 452, 9, 459), 0);      // "0 "
  EXPECT_GT(shot.count(15, 52, 452, 83, 459), 0);    // "156 "
  EXPECT_GT(shot.count(15, 590, 10, 639, 17), 0);    // "Speed,"
  EXPECT_GT(shot.count(15, 560, 462, 615, 469), 0);  // "size,Kb"
  EXPECT_EQ(shot.count(15, 0, 0, 560, 450), 0);      // nothing white on the plot
  // The closing message in light green, 40 characters of 8 pixels at (100, 210).
  EXPECT_GT(shot.count(10, 100, 210, 419, 217), 40);
  EXPECT_EQ(shot.count(10, 420, 200, 639, 230), 0);
  // "Please, wait." went with the redraw after the reference rate.
  EXPECT_EQ(shot.count(10, 0, 90, 99, 209), 0);
}

TEST_F(CacheTest, LabelsAboveFiveDigitsMoveLeft) {
  int driver = platform::DETECT, mode = 0;
  platform::initgraph(&driver, &mode, "");
  platform::settextstyle(platform::DEFAULT_FONT, platform::HORIZ_DIR, 1);
  struct Case { std::int32_t rate; std::int16_t scale; bool moved; };
  // 20000 / 500 - 2 = 38: the first label is 39 x 500 = 19500; 9000 / 250 - 2
  // = 34: 35 x 250 = 8750.
  for (const Case& c : {Case{20000, 500, true}, Case{9000, 250, false}}) {
    cdrom::transfer_rate_kbps() = c.rate;
    measure::graph_view.graph_y_scale = c.scale;
    measure::graph_view.graph_x_scale = 8;
    measure::graph_view.graph_x_offset = 0;
    measure::draw_cache_graph();
    const Picture shot = snapshot("cache_labels.png");
    EXPECT_EQ(shot.count(15, 595, 425, 599, 432) > 0, c.moved) << c.rate;
    EXPECT_GT(shot.count(15, 601, 425, 639, 432), 0);
    // The reference line two grid lines above the bottom.
    EXPECT_EQ(shot.colour(300, 420), 9);
  }
  platform::closegraph();
}

TEST_F(CacheTest, CurveStaysAboveTheBottomAxis) {
  int driver = platform::DETECT, mode = 0;
  platform::initgraph(&driver, &mode, "");
  platform::settextstyle(platform::DEFAULT_FONT, platform::HORIZ_DIR, 1);
  // The reference rate puts the bottom line at 2984 KB/s: blocks read slower
  // than that (the media rate past the cache) lie below it, among the labels;
  // the last blocks reach past the right edge.
  cdrom::transfer_rate_kbps() = 3000;
  measure::graph_view = measure::GraphView{};
  measure::graph_view.graph_x_scale = 100;
  for (int k = 0; k < 96; ++k) measure::cache_speeds()[k] = static_cast<std::uint16_t>(k < 30 ? 3100 : 1500);
  measure::cache_points() = 96;
  measure::draw_cache_graph();
  const platform::Framebuffer& pic = platform::picture_without_text();
  int outside = 0, inside = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      const bool curve = pic.at(x, y) == 14 || pic.at(x, y) == 9;
      (x > 600 || y > 450 ? outside : inside) += curve;
    }
  EXPECT_EQ(outside, 0);
  EXPECT_GT(inside, 100);
  platform::closegraph();
}

// The demo drive as the demo starts it (its profile, on the test's clock).
TEST_F(CacheTest, DemoDrive) {
  const std::string dir = std::string(TELVORN_BINARY_DIR) + "/demo";
  std::string error, text;
  {
    FILE* f = std::fopen((dir + "/demo.drive").c_str(), "r");
    if (!f) GTEST_SKIP() << "no demo disc built";
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  platform::SimProfile p;
  ASSERT_TRUE(platform::parse_sim_profile(text, dir, p, error)) << error;
  auto image = platform::open_iso_image(dir + "/demo.iso", error);
  ASSERT_TRUE(image) << error;
  use_drive(std::make_unique<platform::SimulatedDrive>(p, std::move(image), &clock));
  set_quality(4);
  frontend.call([&] { snapshot("cache_demo.png"); });
  frontend.key(0x1C0D);
  ASSERT_EQ(measure::run_cache_test(false), 0);
  EXPECT_EQ(measure::cache_points(), 96);
  // Its 2 MB cache holds every block size, so from 256 KB on (where the
  // clock's 1 ms is under 7 % of a read) the speed is the interface's,
  // less one 0.4 ms request overhead per 64 sectors (7.8 ms of transfer).
  const double iface = p.interface_kbps, per_piece = 128.0 / iface * 1000;
  for (int k = 36; k < 96; ++k) {
    EXPECT_GT(measure::cache_speeds()[k], iface * per_piece / (per_piece + p.overhead_ms) * 0.92) << k;
    EXPECT_LT(measure::cache_speeds()[k], iface * 1.08) << k;
  }
}

}  // namespace
