// The speed test on the simulated drive, whose model gives the true values
// in closed form: the rate from its speed and the radius of the sectors read,
// the access times from its seek law.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "cdrom/timing.h"
#include "contents/disc_fixture.h"
#include "measure/speed_test.h"
#include "platform/drives/simulated_drive.h"

namespace {

using platform::SimProfile;

constexpr int VALUE_COL = 44;
constexpr double PI = 3.14159265358979323846;
// The model's geometry: sector 0 at 25 mm, the program area's edge at 58 mm,
// a spiral of 1.6 um pitch at 1.2 m/s (one sector is 16 mm of track).
constexpr double R_IN = 25.0, R_OUT = 58.0, K = 1.6e-3 * 16.0 / PI;

double radius(double sector) { return std::sqrt(R_IN * R_IN + sector * K); }

// KB/s of a sequential read of `sectors` from sector 0.
double true_rate(const SimProfile& p, double sectors) {
  if (!p.cav) return p.speed_x * 150.0;
  // N x 150 KB/s at the outer edge, proportional to the radius: 75 N r / R_OUT
  // sectors a second, integrated over the spiral from r(0) to r(n).
  const double seconds = 2.0 * R_OUT * (radius(sectors) - radius(0)) / (75.0 * p.speed_x * K);
  return sectors * 2.0 / seconds;
}

// ms from the request to the head at `target`, the head being just past sector 0.
double true_access(const SimProfile& p, double target) {
  const double travel = std::fabs(radius(target) - radius(1)) / (R_OUT - R_IN);
  return p.overhead_ms + p.settle_ms + (p.full_stroke_ms - p.settle_ms) * travel;
}

double true_average_seek(const SimProfile& p) {
  double sum = 0;
  for (int k = 0; k < 8; ++k) sum += true_access(p, k * 38400.0);
  return sum / 8;
}

SimProfile profile(double speed, bool cav, double settle, double full_stroke, double overhead) {
  SimProfile p;
  p.name = "SIM";
  p.sectors = 333000;
  p.speed_x = speed;
  p.cav = cav;
  p.settle_ms = settle;
  p.full_stroke_ms = full_stroke;
  p.overhead_ms = overhead;
  p.interface_kbps = 1e6;
  p.cache_kb = 0;
  p.virtual_clock = true;
  return p;
}

class SpeedTest : public disctest::DiscTest {
 protected:
  // A small image whose descriptor claims `sectors`, behind the model.
  std::unique_ptr<platform::SimulatedDrive> simulated(SimProfile p) {
    const std::string iso = disctest::make_iso("speed_disc", {{"A.TXT", 100}});
    const char size[4] = {static_cast<char>(p.sectors), static_cast<char>(p.sectors >> 8),
                          static_cast<char>(p.sectors >> 16), static_cast<char>(p.sectors >> 24)};
    disctest::patch(iso, 16 * 2048 + 80, std::string(size, 4));
    std::string error;
    auto image = platform::open_iso_image(iso, error);
    EXPECT_TRUE(image) << error;
    return std::make_unique<platform::SimulatedDrive>(p, std::move(image), &clock);
  }
  // The five values as the window holds them ("" for an empty line).
  static std::vector<std::string> values() {
    std::vector<std::string> v;
    for (int row = 7; row <= 11; ++row) v.push_back(field(VALUE_COL, row, 26));
    return v;
  }
};

// The figures have the resolution of the millisecond clock and of the
// truncating arithmetic they are computed with: an access time may be off by
// the clock's 1 ms, by the truncated one-sector transfer taken off (the read
// of that sector is inside the timed access), and the average seek further by
// its truncating division. Each figure must be within that bound, and all of
// them together within 1 ms on average.
TEST_F(SpeedTest, FiguresAgreeWithTheModel) {
  struct Case { const char* name; SimProfile p; };
  const Case cases[] = {
      {"52x CAV", profile(52, true, 0.5, 110, 0.05)},
      {"52x CLV", profile(52, false, 0.3, 130, 0.05)},
      {"8x CLV", profile(8, false, 2, 200, 0.2)},
      {"24x CAV", profile(24, true, 1, 95, 0.1)},
  };
  double error_sum = 0;
  int figures = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::pending_error().store(0);
    use_drive(simulated(c.p));
    measure::run_speed_test();
    ASSERT_EQ(platform::pending_error().load(), 0);
    const std::vector<std::string> v = values();
    const double rate = true_rate(c.p, 512);
    EXPECT_NEAR(std::stod(v[0]), rate, rate * 0.01);
    EXPECT_EQ(std::to_string(cdrom::transfer_rate_kbps()), v[0]);

    const double sector_ms = 2.0 / rate * 1000;  // one sector at the sequential rate
    const double access_bound = std::max(2.0, sector_ms + 1);
    const double want[4] = {true_access(c.p, 307200), true_access(c.p, 153600), true_access(c.p, 102400),
                            true_average_seek(c.p)};
    for (int i = 0; i < 4; ++i) {
      const double error = std::stod(v[1 + i]) - want[i];
      EXPECT_LT(std::fabs(error), i < 3 ? access_bound : sector_ms + 2) << "figure " << i + 1 << ": " << v[1 + i]
                                                                         << " against " << want[i];
      error_sum += std::fabs(error);
      ++figures;
    }
  }
  EXPECT_LT(error_sum / figures, 1.0);
}

// A disc that begins with 20000 sectors of audio: the figures are the
// model's from the first data sector on.
TEST_F(SpeedTest, ADiscThatBeginsWithAudioIsTimedFromItsData) {
  constexpr std::uint32_t ORIGIN = 20000;
  SimProfile p = profile(24, true, 1, 95, 0.1);
  p.tracks = {{1, 1, 0, ORIGIN, true, 0}, {2, 1, ORIGIN, 333000 - ORIGIN, false, 1}};
  // The data track's volume, its extents counted from the disc's start.
  const std::string iso =
      disctest::make_iso("audio_first", {{"A.TXT", 100}}, disctest::Writer::XORRISO, "-C 0," + std::to_string(ORIGIN));
  const std::uint32_t space = 333000 - ORIGIN;
  const char size[4] = {static_cast<char>(space), static_cast<char>(space >> 8), static_cast<char>(space >> 16),
                        static_cast<char>(space >> 24)};
  disctest::patch(iso, 16 * 2048 + 80, std::string(size, 4));
  std::string error;
  auto image = platform::open_iso_image(iso, error);
  ASSERT_TRUE(image) << error;
  use_drive(std::make_unique<platform::SimulatedDrive>(
      p, std::make_unique<testdisc::AudioFirst>(std::move(image), ORIGIN), &clock));
  measure::run_speed_test();
  ASSERT_EQ(platform::pending_error().load(), 0);
  const std::vector<std::string> v = values();
  // The rate of the 512 sectors after the origin: the model's from sector 0
  // shifted by it.
  const double seconds = 2.0 * R_OUT * (radius(ORIGIN + 512) - radius(ORIGIN)) / (75.0 * p.speed_x * K);
  const double rate = 512 * 2.0 / seconds;
  EXPECT_NEAR(std::stod(v[0]), rate, rate * 0.01);
  const auto access = [&](double target) {
    const double travel = std::fabs(radius(ORIGIN + target) - radius(ORIGIN + 1)) / (R_OUT - R_IN);
    return p.overhead_ms + p.settle_ms + (p.full_stroke_ms - p.settle_ms) * travel;
  };
  double seek = 0;
  for (int k = 0; k < 8; ++k) seek += access(k * 38400.0) / 8;
  const double want[4] = {access(307200), access(153600), access(102400), seek};
  const double sector_ms = 2.0 / rate * 1000;
  for (int i = 0; i < 4; ++i)
    EXPECT_LT(std::fabs(std::stod(v[1 + i]) - want[i]), sector_ms + 2) << "figure " << i + 1 << ": " << v[1 + i]
                                                                       << " against " << want[i];
}

TEST_F(SpeedTest, WindowLabels) {
  use_drive(simulated(profile(52, true, 0.5, 110, 0.05)));
  measure::run_speed_test();
  const char* labels[] = {
      "Transfer Rate, Kb/Sec         : ", "Full Access Time to CD, ms    : ", "Access Time to middle CD, ms  : ",
      "Access Time to third CD, ms   : ", "Average seek time, ms         : ",
  };
  for (int i = 0; i < 5; ++i) EXPECT_EQ(screen_text(12, 7 + i, 32), labels[i]);
  EXPECT_EQ(screen_text(10, 6, 1), "\xD5");
  EXPECT_EQ(screen_text(70, 12, 1), "\xBE");
}

TEST_F(SpeedTest, EachValueShowsWhileTheNextIsMeasured) {
  // The display's rows 7..11 when each measurement reads its first mark.
  std::vector<std::vector<std::string>> seen;
  std::vector<std::uint32_t> marks = {307200, 153600, 102400, 38400};
  auto drive = simulated(profile(52, true, 0.5, 110, 0.05));
  use_drive(std::make_unique<disctest::HookedDrive>(std::move(drive), [&](std::uint32_t start) {
    if (seen.size() < marks.size() && start == marks[seen.size()]) {
      std::vector<std::string> rows;
      for (int row = 7; row <= 11; ++row) {
        std::string s = shown_text(VALUE_COL, row, 20);
        while (!s.empty() && s.back() == ' ') s.pop_back();
        rows.push_back(s);
      }
      seen.push_back(rows);
    }
    return 0;
  }));
  measure::run_speed_test();
  ASSERT_EQ(seen.size(), 4u);
  const std::vector<std::string> final_values = values();
  for (size_t m = 0; m < 4; ++m) {
    for (size_t row = 0; row < 5; ++row) {
      if (row <= m) EXPECT_EQ(seen[m][row], final_values[row]) << "mark " << m << " row " << row;
      else EXPECT_EQ(seen[m][row], "") << "mark " << m << " row " << row;
    }
  }
  // The last value waits for the menu's next flush.
  EXPECT_EQ(shown_text(VALUE_COL, 11, 5), "     ");
  EXPECT_NE(final_values[4], "");
}

TEST_F(SpeedTest, ImageFileIsCacheable) {
  std::string error;
  const std::string iso = disctest::make_iso("speed_image", {{"A.TXT", 100}});
  use_image(iso);
  measure::run_speed_test();
  EXPECT_EQ(platform::pending_error().load(), 83);
  EXPECT_EQ(values(), std::vector<std::string>(5, ""));
}

TEST_F(SpeedTest, DiscTooSmall) {
  struct Case { std::uint32_t sectors; std::uint16_t posted; };
  for (const Case& c : {Case{256000, 81}, Case{307200, 81}, Case{307201, 0}}) {
    SCOPED_TRACE(c.sectors);
    platform::pending_error().store(0);
    SimProfile p = profile(52, true, 0.5, 110, 0.05);
    p.sectors = c.sectors;
    use_drive(simulated(p));
    measure::run_speed_test();
    EXPECT_EQ(platform::pending_error().load(), c.posted);
    EXPECT_EQ(values()[0] == "", c.posted != 0);
  }
}

TEST_F(SpeedTest, CtrlBreakDuringTheMiddleAccess) {
  auto drive = simulated(profile(52, true, 0.5, 110, 0.05));
  use_drive(std::make_unique<disctest::HookedDrive>(std::move(drive), [](std::uint32_t start) {
    if (start == 153600) platform::pending_error().store(100);
    return 0;
  }));
  measure::run_speed_test();
  EXPECT_EQ(platform::pending_error().load(), 100);
  const std::vector<std::string> v = values();
  EXPECT_NE(v[0], "");
  EXPECT_NE(v[1], "");
  EXPECT_NE(v[2], "");
  EXPECT_EQ(v[3], "");
  EXPECT_EQ(v[4], "");
}

TEST_F(SpeedTest, ReadErrorDuringTheRateKeepsTheEarlierRate) {
  auto drive = simulated(profile(52, true, 0.5, 110, 0.05));
  use_drive(std::make_unique<disctest::HookedDrive>(std::move(drive), [](std::uint32_t start) {
    return start == 256 ? 21 : 0;
  }));
  cdrom::transfer_rate_kbps() = 1234;
  measure::run_speed_test();
  EXPECT_EQ(platform::pending_error().load(), 21);
  EXPECT_EQ(values(), (std::vector<std::string>{"1234", "", "", "", ""}));
}

TEST_F(SpeedTest, DriveNotReadyShowsTheLabelsOnly) {
  use_drive(std::make_unique<disctest::FailingDrive>(21));
  measure::run_speed_test();
  EXPECT_EQ(platform::pending_error().load(), 21);
  EXPECT_EQ(screen_text(12, 7, 32), "Transfer Rate, Kb/Sec         : ");
  EXPECT_EQ(values(), std::vector<std::string>(5, ""));
}

}  // namespace
