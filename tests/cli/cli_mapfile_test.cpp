// Mapfiles with GNU ddrescue's own tools: ours read by ddrescuelog, ddrescue's
// read by `files`, and a scan killed by SIGTERM and resumed from its mapfile.
#include <gtest/gtest.h>

#include <algorithm>

#include "cli_fixture.h"

namespace {

using namespace clitest;

class CliMapfile : public DiscTest {
 protected:
  void SetUp() override {
    DiscTest::SetUp();
    for (std::uint32_t s = b + 10; s <= b + 12; ++s) bad.push_back(s);
    bad.push_back(z + 900);
    bad.push_back(z + 1300);
    unreadable = "unreadable = " + std::to_string(b + 10) + "-" + std::to_string(b + 12) + ", " +
                 std::to_string(z + 900) + ", " + std::to_string(z + 1300) + "\n";
  }
  // A mapfile ddrescuelog reads, with some of the disc finished.
  void report_map_ok(const std::string& map) {
    const RunResult st = run_in(disc.dir, "ddrescuelog -b2048 -t " + quote(map));
    EXPECT_EQ(st.status, 0) << st.err;
    EXPECT_NE(capture("ddrescuelog -b2048 -l+ " + quote(map)), "") << read_text(map);
  }
  // The sectors ddrescuelog lists as bad sectors of a mapfile.
  std::vector<std::uint32_t> ddrescuelog_bad(const std::string& map) {
    std::vector<std::uint32_t> out;
    std::istringstream in(capture("ddrescuelog -b2048 -l- " + quote(map)));
    for (std::string line; std::getline(in, line);) out.push_back(static_cast<std::uint32_t>(std::stoul(line)));
    return out;
  }

  std::vector<std::uint32_t> bad;
  std::string unreadable;
};

TEST_F(CliMapfile, DdrescuelogListsExactlyTheScansBadSectors) {
  // A weak sector read again is still a bad sector of the table.
  const std::string drive = make_profile(disc, "d", unreadable + "weak = " + std::to_string(c + 1) + ":1\nclock = virtual\n");
  const RunResult r = telvorn(disc.dir, "scan " + quote(drive) + " --reaction 3 --mapfile scan.map");
  ASSERT_EQ(r.status, 1) << r.err;
  std::vector<std::uint32_t> want = bad;
  want.push_back(c + 1);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(ddrescuelog_bad(disc.dir + "/scan.map"), want);
  // Every sector was tried, the short last block's too.
  EXPECT_EQ(capture("ddrescuelog -b2048 -l? " + quote(disc.dir + "/scan.map")), "");
  // ddrescue takes the mapfile over: it finds nothing left to copy but the
  // tail and the bad sectors, and keeps them bad.
  const RunResult dd = run_in(disc.dir, "ddrescue -q -b2048 disc.iso copy.img scan.map");
  EXPECT_EQ(dd.status, 0) << dd.err;
  EXPECT_EQ(capture("ddrescuelog -b2048 -l? " + quote(disc.dir + "/scan.map")), "");
}

TEST_F(CliMapfile, FilesOfDdrescuesOwnMapfileAreTheScansFiles) {
  const std::string drive = make_profile(disc, "d", unreadable + "clock = virtual\n");
  const RunResult scan = telvorn(disc.dir, "scan --json " + quote(drive));
  ASSERT_EQ(scan.status, 1) << scan.err;

  // ddrescue rescues the image with the same sectors failing (its test mode).
  std::string list;
  for (const std::uint32_t s : bad) list += std::to_string(s) + "\n";
  write_text(disc.dir + "/bad.txt", list);
  ASSERT_EQ(run_in(disc.dir, "ddrescuelog -b2048 -s " + std::to_string(disc.sectors * 2048) + " -c-+ - <bad.txt >test.map").status, 0);
  const RunResult dd = run_in(disc.dir, "ddrescue -q -b2048 -H test.map disc.iso rescued.img dd.map");
  ASSERT_EQ(dd.status, 0) << dd.err;
  ASSERT_NE(read_text(disc.dir + "/dd.map").find("GNU ddrescue"), std::string::npos);

  const RunResult files = telvorn(disc.dir, "files --json --mapfile dd.map disc.iso");
  ASSERT_EQ(files.status, 1) << files.err;
  const std::string listing = "sorted((f['path'], f['first_sector'], f['length'], f['bad_sectors'], f['bad_bytes']) for f in d['files'])";
  EXPECT_EQ(py(files.out, listing), py(scan.out, listing));
  EXPECT_EQ(py(files.out, "[f['path'] for f in d['files']]"), "['/DIR/B.DAT', '/ZPAD.BIN']");
  EXPECT_EQ(py(files.out, "[f['bad_sectors'] for f in d['files']]"), "[3, 2]");
  EXPECT_EQ(py(files.out, "[(r['first'], r['count']) for r in d['bad_runs']]"),
            "[(" + std::to_string(b + 10) + ", 3), (" + std::to_string(z + 900) + ", 1), (" + std::to_string(z + 1300) +
                ", 1)]");

  const RunResult human = telvorn(disc.dir, "files --mapfile dd.map disc.iso");
  EXPECT_EQ(human.status, 1);
  EXPECT_NE(human.out.find("     3 sectors       6144 bytes  /DIR/B.DAT\n"), std::string::npos) << human.out;
  // A mapfile with no bad area: nothing listed, status 0.
  write_text(disc.dir + "/good.map", "0x0 + 1\n0x0 0x" + std::string("1000") + " +\n");
  EXPECT_EQ(telvorn(disc.dir, "files --mapfile good.map disc.iso").status, 0);
}

TEST_F(CliMapfile, ScanKilledBySigtermAndResumedEndsWithTheSameTable) {
  // On the real clock at 4x the scan takes seconds; it is stopped early.
  const std::string slow = make_profile(disc, "slow", unreadable + "speed = 4\nclock = real\n");
  const std::string fast = make_profile(disc, "fast", unreadable + "clock = virtual\n");
  const RunResult whole = telvorn(disc.dir, "scan --json --mapfile whole.map " + quote(fast));
  ASSERT_EQ(whole.status, 1) << whole.err;

  const std::string cmd = "exec " + quote(program()) + " scan --json --mapfile part.map " + quote(slow) +
                          " >part.json 2>part.err & pid=$!; sleep 1; kill -TERM $pid; wait $pid; echo $?";
  const std::string killed_status = run_in(disc.dir, "sh -c " + quote(cmd)).out;
  EXPECT_EQ(killed_status, "3\n") << read_text(disc.dir + "/part.err");
  EXPECT_EQ(read_text(disc.dir + "/part.err"), "telvorn: interrupted\n");
  // The report and the mapfile hold what was found up to where it stopped.
  const std::string part = read_text(disc.dir + "/part.json");
  const std::uint64_t reached = std::stoull(py(part, "d['last']")) + 1;
  EXPECT_GT(reached, 0u);
  EXPECT_LT(reached, disc.sectors / 50 * 50);
  EXPECT_EQ(py(part, "len(d['speed_kbps']) * 50"), std::to_string(reached));
  std::vector<std::uint32_t> bad_before;
  for (const std::uint32_t s : bad)
    if (s < reached) bad_before.push_back(s);
  EXPECT_EQ(ddrescuelog_bad(disc.dir + "/part.map"), bad_before);
  std::string untried;
  for (std::uint64_t s = reached; s < disc.sectors; ++s) untried += std::to_string(s) + "\n";
  EXPECT_EQ(capture("ddrescuelog -b2048 -l? " + quote(disc.dir + "/part.map")), untried);

  // Resumed: only the untried part is read, and the table is the whole scan's.
  const RunResult resumed = telvorn(disc.dir, "scan --json --mapfile part.map " + quote(fast));
  ASSERT_EQ(resumed.status, 1) << resumed.err;
  EXPECT_EQ(py(resumed.out, "d['bad_runs']"), py(whole.out, "d['bad_runs']"));
  EXPECT_EQ(py(resumed.out, "d['files']"), py(whole.out, "d['files']"));
  EXPECT_EQ(py(resumed.out, "d['speed_kbps'][0][0], d['last']"),
            std::to_string(reached) + " " + py(whole.out, "d['last']"));
  EXPECT_EQ(ddrescuelog_bad(disc.dir + "/part.map"), ddrescuelog_bad(disc.dir + "/whole.map"));
  EXPECT_EQ(capture("ddrescuelog -b2048 -l? " + quote(disc.dir + "/part.map")),
            capture("ddrescuelog -b2048 -l? " + quote(disc.dir + "/whole.map")));
  // Resumed once more, there is nothing left to read.
  const RunResult again = telvorn(disc.dir, "scan --json --mapfile part.map " + quote(fast));
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(py(again.out, "d['speed_kbps'], d['bad_runs'] == " + py(whole.out, "d['bad_runs']")), "[] True");
}

TEST_F(CliMapfile, ScanKilledOutrightResumesFromItsLastRewrite) {
  // SIGKILL leaves no time to write: what is there is the rewrite of every
  // 3 seconds (atomic, so never half a file). Ctrl-C stops it as SIGTERM does.
  const std::string slow = make_profile(disc, "slow", unreadable + "speed = 4\nclock = real\n");
  const std::string fast = make_profile(disc, "fast", unreadable + "clock = virtual\n");
  const RunResult whole = telvorn(disc.dir, "scan --json " + quote(fast));
  const std::string cmd = "exec " + quote(program()) + " scan --mapfile killed.map " + quote(slow) +
                          " >/dev/null 2>&1 & pid=$!; sleep 4; kill -KILL $pid; wait $pid; echo $?";
  EXPECT_EQ(run_in(disc.dir, "sh -c " + quote(cmd)).out, "137\n");
  report_map_ok(disc.dir + "/killed.map");
  const RunResult resumed = telvorn(disc.dir, "scan --json --mapfile killed.map " + quote(fast));
  ASSERT_EQ(resumed.status, 1) << resumed.err;
  EXPECT_GT(std::stoull(py(resumed.out, "d['speed_kbps'][0][0]")), 0u);  // the start was not read again
  EXPECT_EQ(py(resumed.out, "d['bad_runs']"), py(whole.out, "d['bad_runs']"));

  const std::string int_cmd = "exec " + quote(program()) + " scan --mapfile int.map " + quote(slow) +
                              " >/dev/null 2>int.err & pid=$!; sleep 1; kill -INT $pid; wait $pid; echo $?";
  EXPECT_EQ(run_in(disc.dir, "sh -c " + quote(int_cmd)).out, "3\n");
  EXPECT_EQ(read_text(disc.dir + "/int.err"), "telvorn: interrupted\n");
  EXPECT_EQ(py(telvorn(disc.dir, "scan --json --mapfile int.map " + quote(fast)).out, "d['bad_runs']"),
            py(whole.out, "d['bad_runs']"));
}

TEST_F(CliMapfile, AFileThatIsNoMapfileIsNeitherResumedNorOverwritten) {
  write_text(disc.dir + "/notes.txt", "my notes\n");
  const RunResult r = telvorn(disc.dir, "scan --mapfile notes.txt disc.iso");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("notes.txt: line 1: not a current-position line"), std::string::npos) << r.err;
  EXPECT_EQ(read_text(disc.dir + "/notes.txt"), "my notes\n");
}

}  // namespace
