// Disc health as a script sees it: a disc scanned, then scanned again in
// another drive once it has more defects and slower zones; the second
// report lists exactly the new runs and zones, the verdict moves, and
// `history` holds both scans. The drives run on the real clock (the slow
// sectors cost real time), at 8x, where a block takes 83 ms.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli_fixture.h"

namespace {

using namespace clitest;

class CliHealth : public testing::Test {
 protected:
  void SetUp() override {
    disc = make_test_disc();
    data_home = disc.dir + "/data";
    const std::uint32_t z = disc.file("/ZPAD.BIN").lba;
    zone1 = (z / 50 + 2) * 50;   // a block inside ZPAD.BIN
    zone2 = (z / 50 + 12) * 50;  // another, later
    bad = zone2 + 200;
    ASSERT_LT(bad + 50, disc.file("/ZPAD.BIN").lba + 1465u);
    young = make_profile(disc, "young",
                         "speed = 8\nweak = " + std::to_string(zone1 - 100) + ":1\nslow = " + std::to_string(zone1) + "-" +
                             std::to_string(zone1 + 49) + ":10\n");
    old = make_profile(disc, "old",
                       "speed = 10\nmode = CAV\nweak = " + std::to_string(zone1 - 100) + ":1\nslow = " +
                           std::to_string(zone1) + "-" + std::to_string(zone1 + 99) + ":12, " + std::to_string(zone2) +
                           "-" + std::to_string(zone2 + 30) + ":10\nunreadable = " + std::to_string(bad) + "-" +
                           std::to_string(bad + 1) + "\n");
  }
  RunResult run(const std::string& args) {
    return run_in(disc.dir, "XDG_DATA_HOME=" + quote(data_home) + " " + quote(program()) + " " + args + " </dev/null");
  }

  TestDisc disc;
  std::string data_home, young, old;
  std::uint32_t zone1 = 0, zone2 = 0, bad = 0;
};

TEST_F(CliHealth, ADiscAgingBetweenTwoScans) {
  const RunResult first = run("scan --json --reaction 3 " + quote(young));
  ASSERT_EQ(first.status, 1) << first.err;  // the weak sector is a bad sector read after a retry
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(py(first.out, "d['verdict'], d['changes']"), "degrading None");
  EXPECT_EQ(py(first.out, "[(z['first'], z['count']) for z in d['slow_zones']]"),
            "[(" + std::to_string(zone1) + ", 50)]");
  EXPECT_EQ(py(first.out, "[(f['path'], f['slow_sectors']) for f in d['files_at_risk']]"), "[('/ZPAD.BIN', 50)]");
  const std::string kept = py(first.out, "d['history_file']");
  EXPECT_TRUE(std::filesystem::exists(kept)) << kept;
  EXPECT_EQ(kept.rfind(data_home + "/telvorn/discs/" + py(first.out, "d['fingerprint']") + "/scan-", 0), 0u) << kept;

  const RunResult second = run("scan --json --reaction 3 " + quote(old));
  ASSERT_EQ(second.status, 1) << second.err;
  EXPECT_EQ(py(second.out, "d['verdict']"), "damaged");
  EXPECT_EQ(py(second.out, "d['fingerprint']"), py(first.out, "d['fingerprint']"));
  const std::string changes = "d['changes']";
  EXPECT_EQ(py(second.out, "[(r['first'], r['count'], r['fatal']) for r in " + changes + "['new_bad_runs']]"),
            "[(" + std::to_string(bad) + ", 2, True)]");
  EXPECT_EQ(py(second.out, changes + "['gone_bad_runs'], " + changes + "['grown_bad_runs']"), "[] []");
  EXPECT_EQ(py(second.out, "[(z['first'], z['count']) for z in " + changes + "['new_slow_zones']]"),
            "[(" + std::to_string(zone2) + ", 50)]");
  EXPECT_EQ(py(second.out, "[(g['before']['first'], g['before']['count'], g['after']['count']) for g in " + changes +
                               "['grown_slow_zones']]"),
            "[(" + std::to_string(zone1) + ", 50, 100)]");
  EXPECT_EQ(py(second.out, changes + "['gone_slow_zones'], len(" + changes + "['speed_change_percent'])"), "[] 10");

  // The history of the disc, whichever drive holds it.
  const RunResult h = run("history --json " + quote(young));
  ASSERT_EQ(h.status, 0) << h.err;
  EXPECT_EQ(py(h.out, "[s['verdict'] for s in d['scans']]"), "['degrading', 'damaged']");
  EXPECT_EQ(py(h.out, "d['scans'][0]['changes'], [z['first'] for z in d['scans'][1]['changes']['new_slow_zones']]"),
            "None [" + std::to_string(zone2) + "]");
  EXPECT_EQ(py(h.out, "[s['drive']['name'] for s in d['scans']], d['fingerprint']"),
            "['SIMTEST', 'SIMTEST'] " + py(first.out, "d['fingerprint']"));

  // The human forms say the same.
  const RunResult text = run("history " + quote(old));
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("Scans kept  2 (at most 50)"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  damaged    2 bad runs (1 fatal), 2 slow zones"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  new slow zone    " + std::string(10 - std::to_string(zone2).size(), ' ') +
                          std::to_string(zone2) + "     50"),
            std::string::npos)
      << text.out;
}

TEST_F(CliHealth, InfoShowsTheFingerprintOfTheDiscNotTheDrive) {
  const RunResult a = run("info --json " + quote(young));
  const RunResult b = run("info --json " + quote(old));
  const RunResult image = run("info --json " + quote(disc.iso));
  ASSERT_EQ(a.status, 0) << a.err;
  const std::string f = py(a.out, "d['fingerprint']");
  EXPECT_EQ(f.size(), 16u) << f;
  EXPECT_EQ(py(b.out, "d['fingerprint']"), f);
  EXPECT_EQ(py(image.out, "d['fingerprint']"), f);
  const RunResult text = run("info " + quote(old));
  EXPECT_NE(text.out.find("Fingerprint    " + f + "\n"), std::string::npos) << text.out;
}

TEST_F(CliHealth, ADamagedHistoryFileIsSkippedWithAWarning) {
  const RunResult first = run("scan --json " + quote(young));
  ASSERT_EQ(first.status, 1) << first.err;
  const std::string kept = py(first.out, "d['history_file']");
  const std::string dir = kept.substr(0, kept.rfind('/') + 1);
  write_text(dir + "scan-29991231T000000Z-00.json", "{\"date\": \"2999-12-31T00:00:00Z\", \"trunc");  // the newest
  const RunResult h = run("history " + quote(young));
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.err, "telvorn: history file " + dir + "scan-29991231T000000Z-00.json is damaged; skipped\n");
  EXPECT_NE(h.out.find("Scans kept  1 (at most 50)"), std::string::npos) << h.out;
  // A scan after it still compares with the last good one.
  const RunResult again = run("scan --json " + quote(young));
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("is damaged; skipped"), std::string::npos);
  EXPECT_EQ(py(again.out, "d['changes']['since']"), py(read_text(kept), "d['date']"));

  // Text from a history file never reaches the terminal as a control sequence.
  std::string text = read_text(kept);
  const std::string key = "\"drive_identity\":\"";
  const std::size_t at = text.find(key);
  ASSERT_NE(at, std::string::npos);
  text.insert(at + key.size(), "\\u001b]0;title\\u0007");
  write_text(kept, text);
  const RunResult shown = run("history " + quote(young));
  EXPECT_EQ(shown.out.find('\x1b'), std::string::npos);
  EXPECT_NE(shown.out.find("?]0;title?"), std::string::npos) << shown.out;
}

TEST_F(CliHealth, APartOfTheDiscIsJudgedButNotKept) {
  const RunResult r = run("scan --json --reaction 3 --from 0 --to 499 " + quote(young));
  // The weak sector and the slow zone lie in the part.
  ASSERT_LT(zone1 + 50, 500u);
  EXPECT_EQ(py(r.out, "d['verdict'], d['history_file'], d['changes']"), "degrading None None");
  EXPECT_FALSE(std::filesystem::exists(data_home + "/telvorn/discs"));
}

}  // namespace
