// --speed: the speed asked of the drive, what it reports back, and what is
// then measured, on simulated drives whose law the speed caps.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "cli/read_speed.h"
#include "cli_fixture.h"

namespace {

using namespace clitest;

// Fixture for runs on a simulated 48x drive. SetUp enlarges the disc in its descriptor alone; no
// sectors are added to the image.
class CliSpeed : public DiscTest {
 protected:
  void SetUp() override {
    DiscTest::SetUp();
    // The speed test wants a disc larger than its 600 MB stroke.
    const std::uint32_t sectors = 333000;
    // Bytes 80 to 83 of sector 16 hold the volume size, low byte first: 333000 is 0x000514C8, so
    // C8 14 05 00 is written. The braces build a string of four chars, which keeps the zero at the
    // end.
    disctest::patch(disc.iso, 16 * 2048 + 80,
                    std::string{static_cast<char>(sectors), static_cast<char>(sectors >> 8),
                                static_cast<char>(sectors >> 16), static_cast<char>(sectors >> 24)});
    // The sector count repeats the one patched above. The interface's 100000 KB/s lies far above
    // 48 * 150 = 7200 KB/s, so the drive's speed is what limits a transfer.
    drive = make_profile(disc, "d48", "sectors = 333000\nspeed = 48\nmode = CLV\noverhead_ms = 0.05\nsettle_ms = 1\ninterface_kbps = 100000\nclock = virtual\n");
  }
  std::string drive;
};

TEST_F(CliSpeed, FourTimesOnAFortyEightTimesDriveMeasuresFourTimes) {
  struct Case {
    const char* asked;
    double rate, reported;
    const char* json_asked;
  };
  // One speed unit is 150 KB/s: 4 has to measure 600 KB/s within 2 % (588 to 612), and max the
  // profile's own 48x. The JSON gives a number back as a float but max as the word.
  for (const Case& k : {Case{"4", 4 * 150, 4, "4.0"}, Case{"max", 48 * 150, 48, "max"}, Case{"10", 10 * 150, 10, "10.0"}}) {
    SCOPED_TRACE(k.asked);
    const RunResult r = telvorn(disc.dir, std::string("speed --json --clock=virtual --speed ") + k.asked + " d48.drive");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NEAR(std::stod(py(r.out, "d['transfer_rate_kbps']")), k.rate, k.rate * 0.02);
    EXPECT_EQ(py(r.out, "d['read_speed']['asked'], d['read_speed']['set'], d['read_speed']['reported_x'], "
                        "d['read_speed']['note']"),
              std::string(k.json_asked) + " True " + std::to_string(static_cast<int>(k.reported)) + ".0 None");
  }
  const RunResult human = telvorn(disc.dir, "speed --clock=virtual --speed 4 d48.drive");
  ASSERT_EQ(human.status, 0) << human.err;
  // rfind from position 0 can match at the start alone, so this checks a prefix and leaves the
  // measured figure after it open.
  EXPECT_EQ(human.out.rfind("Read speed     4x asked, the drive reports 4.0x (600 KB/s)\nTransfer rate  ", 0), 0u)
      << human.out;
}

TEST_F(CliSpeed, TheScanReadsAtTheSpeedSet) {
  // Sectors 0 to 4999 in blocks of 50 give the 100 samples expected below.
  const RunResult r = telvorn(disc.dir, "scan --json --clock=virtual --speed 4 --to 4999 d48.drive");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<double> kbps = json_speeds(r.out);
  ASSERT_EQ(kbps.size(), 100u);
  // The middle sample is used so that a few slow blocks cannot move the result.
  std::sort(kbps.begin(), kbps.end());
  // Samples are KB/s of a 50-sector block timed to the millisecond: 166 or 167 ms.
  EXPECT_NEAR(kbps[kbps.size() / 2], 600, 600 * 0.02);
  EXPECT_EQ(py(r.out, "d['read_speed']['reported_x']"), "4.0");
}

// The copy reads the files' sectors at the speed set: 1519 sectors of four
// files, 5.06 s at 4x (seeks between them of 1 ms more).
TEST_F(CliSpeed, TheCopyReadsAtTheSpeedSet) {
  std::uint64_t sectors = 0;
  for (const DiscFile& f : disc.files) sectors += (f.size + 2047) / 2048;
  // That is 614400 bytes or 300 sectors a second, and 1519 / 300 = 5.06 s. The 2 % allowed, about
  // 0.1 s, covers the seeks.
  const double want_s = static_cast<double>(sectors) * 2048 / (4 * 150 * 1024.0);
  const RunResult r = telvorn(disc.dir, "copy --json --clock=virtual --speed 4 d48.drive out");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NEAR(std::stod(py(r.out, "d['elapsed_s']")), want_s, want_s * 0.02);
  EXPECT_EQ(py(r.out, "d['read_speed']['reported_x'], d['whole_files']"), "4.0 4");
}

TEST_F(CliSpeed, AnImageSaysItsSpeedCannotBeSetAndIsScannedAsBefore) {
  // A speed the drive cannot take is a warning: the scan still runs and ends with status 0.
  const RunResult r = telvorn(disc.dir, "scan --speed 4 --to 999 disc.iso");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "telvorn: --speed 4x: this drive's read speed cannot be set; the drive reads at its own speed\n");
  EXPECT_EQ(r.out.rfind("Read speed     4x asked, not set: this drive's read speed cannot be set\nDisc ", 0), 0u)
      << r.out;
}

TEST(CliSpeedOptions, SpeedsAndCommandsRefused) {
  const TestDisc disc = make_test_disc();
  struct Case {
    const char* args;
    const char* err;
  };
  // 0 and 301 lie just outside the range, and -4 has to be taken as the option's value, not as
  // another option. The last case has a valid speed but a command that does not read at one.
  for (const Case& c : {
           Case{"scan --speed 0 disc.iso", "telvorn: --speed takes N (times 150 KB/s, 1 to 300) or max\n"},
           Case{"scan --speed fast disc.iso", "telvorn: --speed takes N (times 150 KB/s, 1 to 300) or max\n"},
           Case{"scan --speed -4 disc.iso", "telvorn: --speed takes N (times 150 KB/s, 1 to 300) or max\n"},
           Case{"scan --speed 301 disc.iso", "telvorn: --speed takes N (times 150 KB/s, 1 to 300) or max\n"},
           Case{"info --speed 4 disc.iso", "telvorn: --speed is for scan, speed and copy\n"},
       }) {
    const RunResult r = telvorn(disc.dir, c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_EQ(r.err, c.err) << c.args;
  }
}

}  // namespace

namespace {

// A drive that records the speeds asked of it.
struct SpeedRecorder final : platform::DriveProvider {
  bool takes = true;
  std::vector<double> asked;
  int read(std::uint32_t, std::uint32_t, std::uint8_t*) override { return platform::ERROR_NONE; }
  std::string short_name() const override { return "REC"; }
  std::string description() const override { return "recorder"; }
  platform::ReadSpeedAnswer set_read_speed(double x) override {
    // Logged before the answer is given, so a refused request is counted too.
    asked.push_back(x);
    return {takes, x, takes ? "" : "refused"};
  }
};

TEST(ReadSpeedGuard, TheMaximumIsAskedForAgainWhenTheCommandIsOver) {
  SpeedRecorder d;
  {
    // The braces end the guard's life while the recorder lives on, so the request made by its
    // destructor can be checked after them. That request is 0.0, which stands for the maximum.
    const cli::ReadSpeed s(&d, 4.0);
    EXPECT_EQ(d.asked, std::vector<double>{4.0});
  }
  EXPECT_EQ(d.asked, (std::vector<double>{4.0, 0.0}));
  d.asked.clear();
  d.takes = false;
  {
    const cli::ReadSpeed s(&d, 4.0);
    EXPECT_EQ(s.warning(), "--speed 4x: refused; the drive reads at its own speed");
  }
  EXPECT_EQ(d.asked, std::vector<double>{4.0});  // nothing was changed, nothing to restore
  d.asked.clear();
  {
    // Without a speed the guard asks nothing of the drive, neither when made nor when destroyed,
    // and adds nothing to the output.
    const cli::ReadSpeed s(&d, std::nullopt);
    EXPECT_FALSE(s.asked());
    EXPECT_EQ(s.text(), "");
    EXPECT_EQ(s.json_member(), "");
  }
  EXPECT_TRUE(d.asked.empty());
}

}  // namespace
