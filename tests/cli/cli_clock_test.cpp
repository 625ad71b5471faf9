// One clock per run: a drive on virtual time puts the run on the virtual
// clock, so it is measured alike whether --clock=virtual is given or not,
// and the scan's speeds are its reads' true rates, past the screen's
// 16-bit samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "cli_fixture.h"

namespace {

using namespace clitest;

class CliClock : public DiscTest {
 protected:
  void SetUp() override {
    DiscTest::SetUp();
    // The speed test wants a disc larger than its 600 MB stroke.
    const std::uint32_t sectors = 333000;
    disctest::patch(disc.iso, 16 * 2048 + 80,
                    std::string{static_cast<char>(sectors), static_cast<char>(sectors >> 8),
                                static_cast<char>(sectors >> 16), static_cast<char>(sectors >> 24)});
  }
  // A run with a history folder of its own, so no run compares with another.
  RunResult run(const std::string& home, const std::string& args) {
    const std::string data = disc.dir + "/" + home;
    return run_in(disc.dir, "mkdir -p " + quote(data) + " && XDG_DATA_HOME=" + quote(data) + " " + quote(program()) + " " +
                                args + " </dev/null");
  }
};

TEST_F(CliClock, ADriveOnVirtualTimeIsMeasuredAlikeWithAndWithoutTheOption) {
  make_profile(disc, "v", "sectors = 333000\nspeed = 24\nmode = CAV\nunreadable = " + std::to_string(b + 4) + "\nweak = " +
                              std::to_string(c + 1) + ":1\nslow = 3000-3199:4\nclock = virtual\n");
  make_profile(disc, "clean", "sectors = 333000\nspeed = 24\nmode = CAV\nclock = virtual\n");
  // The history file's name holds the time of day, the one thing that differs.
  const std::string scan_view = "{k: v for k, v in d.items() if k != 'history_file'}";
  struct Case {
    const char* command;
    const char* drive;
    int status;
    const char* view;
  };
  for (const Case& k : {Case{"scan --json --reaction 3 --to 9999", "v", 1, scan_view.c_str()},
                        Case{"speed --json", "clean", 0, "d"}}) {
    SCOPED_TRACE(k.command);
    const std::string drive = std::string(k.drive) + ".drive";
    const RunResult plain = run("plain", std::string(k.command) + " " + drive);
    const RunResult asked = run("asked", std::string(k.command) + " --clock=virtual " + drive);
    ASSERT_EQ(plain.status, k.status) << plain.err;
    ASSERT_EQ(asked.status, k.status) << asked.err;
    EXPECT_EQ(plain.err, "telvorn: " + drive + ": the drive runs on virtual time, and so does the program (as with --clock=virtual)\n");
    EXPECT_EQ(asked.err, "");
    EXPECT_EQ(py(plain.out, k.view), py(asked.out, k.view));
  }
  // What was measured is the model's: 24x CAV reads about 1550 KB/s near
  // the hub (blocks 0 and 1 hold the bad sectors), and the slow run is the
  // one slow zone.
  const RunResult scan = run("plain", "scan --json --to 9999 v.drive");
  const std::string hub = py(scan.out, "d['speed_kbps'][2][1]");
  EXPECT_NEAR(std::stoi(hub), 24 * 150 * 25 / 58, 30) << hub;
  EXPECT_EQ(py(scan.out, "[(z['first'], z['count']) for z in d['slow_zones']]"), "[(3000, 200)]");
  EXPECT_EQ(py(scan.out, "[(r['first'], r['count']) for r in d['bad_runs']]"),
            "[(" + std::to_string(b + 4) + ", 1), (" + std::to_string(c + 1) + ", 1)]");
}

TEST_F(CliClock, TheScansSpeedsAreTheTrueRatesPastTheScreensSixteenBits) {
  // 1000x: 150000 KB/s, more than a 16-bit sample holds.
  make_profile(disc, "fast", "sectors = 333000\nspeed = 1000\nmode = CLV\noverhead_ms = 0\nsettle_ms = 0\nfull_stroke_ms = 0\n"
                             "interface_kbps = 10000000\nclock = virtual\n");
  const RunResult r = run("fast", "scan --json --clock=virtual --to 4999 fast.drive");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<double> kbps = json_speeds(r.out);
  ASSERT_EQ(kbps.size(), 100u);
  std::sort(kbps.begin(), kbps.end());
  EXPECT_NEAR(kbps[kbps.size() / 2], 150000, 150000 * 0.02);
  EXPECT_GT(kbps.front(), 65535);
}

// The program's start refuses drives on both clocks together.
TEST_F(CliClock, TheScreenRefusesADriveOnVirtualTimeBesideAnImage) {
  make_profile(disc, "v", "clock = virtual\n");
  const RunResult r = run("screen", "--frontend=headless v.drive disc.iso");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "telvorn: v.drive runs on virtual time and disc.iso on the real clock: give them in separate runs, or all "
                   "on --clock=virtual\n");
}

}  // namespace
