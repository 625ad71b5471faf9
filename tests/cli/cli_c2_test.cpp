// --c2 on a data disc: the sectors a simulated drive delivers with C2
// errors are reported as corrected, exactly those, at either reaction; the
// verdict calls the disc degrading and the history keeps the count; a drive
// without C2 pointers says so once and is scanned as without --c2.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "cli_fixture.h"

namespace {

using namespace clitest;

class CliC2 : public DiscTest {
 protected:
  void SetUp() override {
    DiscTest::SetUp();
    data_home = disc.dir + "/data";
    // Three sectors of B.DAT with 40 C2 bytes each, one of ZPAD.BIN with 7,
    // and the last sector of C.BIN weak (fails once) and with 9.
    drive = make_profile(disc, "c2", "c2 = " + std::to_string(b + 3) + "-" + std::to_string(b + 5) + ":40, " +
                                         std::to_string(z + 100) + ":7, " + std::to_string(c + 1) + ":9\nweak = " +
                                         std::to_string(c + 1) + ":1\nclock = virtual\n");
  }
  RunResult run(const std::string& args) {
    return run_in(disc.dir, "XDG_DATA_HOME=" + quote(data_home) + " " + quote(program()) + " " + args + " </dev/null");
  }
  std::string data_home, drive;
};

// Runs as Python prints a list of [first, count, n], in sector order.
std::string runs_text(std::vector<std::array<std::uint64_t, 3>> runs, bool last_as_flag = false) {
  std::sort(runs.begin(), runs.end());
  std::string t = "[";
  for (const auto& r : runs) {
    if (t.size() > 1) t += ", ";
    t += "[" + std::to_string(r[0]) + ", " + std::to_string(r[1]) + ", " +
         (last_as_flag ? (r[2] ? "True" : "False") : std::to_string(r[2])) + "]";
  }
  return t + "]";
}

TEST_F(CliC2, TheC2SectorsAreReportedAsCorrectedAtReactionOneAndSixteen) {
  struct Case {
    int reaction;
    std::string corrected, bad_runs;
  };
  // With reaction 1 the weak sector gets no second read: it is bad, never
  // corrected; with 16 it reads on the retry, with its C2 errors.
  const Case cases[] = {
      {1, runs_text({{b + 3, 3, 120}, {z + 100, 1, 7}}), runs_text({{c + 1, 1, 1}}, true)},
      {16, runs_text({{c + 1, 1, 9}, {b + 3, 3, 120}, {z + 100, 1, 7}}), runs_text({{c + 1, 1, 0}}, true)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.reaction);
    const RunResult r = run("scan --json --clock=virtual --c2 --reaction " + std::to_string(k.reaction) + " " + quote(drive));
    ASSERT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(py(r.out, "[[x['first'], x['count'], x['c2_bytes']] for x in d['corrected']]"), k.corrected);
    EXPECT_EQ(py(r.out, "[[x['first'], x['count'], x['fatal']] for x in d['bad_runs']]"), k.bad_runs);
    EXPECT_EQ(py(r.out, "d['c2']"), "{'used': True, 'note': None}");
    EXPECT_EQ(py(r.out, "d['verdict']"), k.reaction == 1 ? "damaged" : "degrading");
  }

  // C2 alone: every sector read, the disc degrading, the count in the history.
  const std::string clean = make_profile(disc, "c2clean", "c2 = " + std::to_string(b + 3) + "-" + std::to_string(b + 5) +
                                                              ":40\nclock = virtual\n");
  const RunResult text = run("scan --c2 --clock=virtual --mapfile c2.map " + quote(clean));
  EXPECT_EQ(text.status, 1) << text.err;  // a finding, though every sector read
  EXPECT_EQ(text.err, "");
  char c2_line[64];
  std::snprintf(c2_line, sizeof c2_line, "# telvorn C2: 0x%08X 0x00001800\n", (b + 3) * 2048);
  EXPECT_NE(read_text(disc.dir + "/c2.map").find(c2_line), std::string::npos) << read_text(disc.dir + "/c2.map");
  char want[160];
  std::snprintf(want, sizeof want, "Corrected   3 sectors in 1 runs read with C2 errors\n  %10u      3  corrected, C2 bytes 120\n",
                b + 3);
  EXPECT_NE(text.out.find(want), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("Verdict     degrading (0 fatal, 0 non-fatal runs, 0 slow zones, 3 sectors corrected)\n"),
            std::string::npos)
      << text.out;
  const RunResult h = run("history --json " + quote(clean));
  ASSERT_EQ(h.status, 0) << h.err;
  // The three whole scans of this disc, oldest first, each with its count.
  EXPECT_EQ(py(h.out, "[(s['verdict'], sum(x['count'] for x in s['corrected'])) for s in d['scans']]"),
            "[('damaged', 4), ('degrading', 5), ('degrading', 3)]");
  const RunResult ht = run("history " + quote(clean));
  EXPECT_NE(ht.out.find("degrading  0 bad runs (0 fatal), 0 slow zones, 3 corrected (C2)  SIMTEST\n"), std::string::npos)
      << ht.out;
}

TEST_F(CliC2, WithoutC2TheScanIsAsBefore) {
  const RunResult r = run("scan --json --reaction 16 " + quote(drive));
  ASSERT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(py(r.out, "'c2' in d, 'corrected' in d, d['verdict']"), "False False degrading");
  const RunResult text = run("scan --reaction 16 " + quote(drive));
  EXPECT_EQ(text.out.find("Corrected"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("\nC2 "), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("sectors corrected"), std::string::npos) << text.out;
}

TEST_F(CliC2, AnImageSaysOnceItHasNoC2AndIsScannedAsBefore) {
  // The virtual clock: an image read at the host's pace has slow zones when
  // the machine is busy, and the verdict is then degrading.
  const RunResult r = run("scan --json --clock=virtual --c2 disc.iso");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "telvorn: --c2: this drive gives no C2 error pointers; scanned without C2\n");
  EXPECT_EQ(py(r.out, "d['c2'], d['corrected'], d['verdict']"),
            "{'used': False, 'note': 'this drive gives no C2 error pointers'} [] good");
  const RunResult text = run("scan --c2 disc.iso");
  EXPECT_NE(text.out.find("C2          not used: this drive gives no C2 error pointers\n"), std::string::npos) << text.out;
  EXPECT_EQ(run("info --c2 disc.iso").err, "telvorn: --c2 is for scan\n");
}

}  // namespace
