// Disc health as a script sees it: a disc scanned, then scanned again in
// another drive once it has more defects and slower zones; the second
// report lists exactly the new runs and zones, the verdict moves, and
// `history` holds both scans. The drives run on the virtual clock: the slow
// sectors cost modelled time, at 8x, where a block takes 83 ms.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "cli_fixture.h"

namespace {

using namespace clitest;

// Several expressions on one document by one Python run, each printed as
// str() prints it.
std::vector<std::string> pys(const std::string& json, const std::vector<std::string>& exprs) {
  std::string all = "'\\n'.join(str(x) for x in [";
  for (const std::string& e : exprs) all += "(" + e + "),";
  all += "])";
  std::vector<std::string> lines;
  std::istringstream in(py(json, all));
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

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
  const RunResult first = run("scan --clock=virtual --json --reaction 3 " + quote(young));
  ASSERT_EQ(first.status, 1) << first.err;  // the weak sector is a bad sector read after a retry
  EXPECT_EQ(first.err, "");
  const std::vector<std::string> one =
      pys(first.out, {"d['verdict']", "d['changes']", "[(z['first'], z['count']) for z in d['slow_zones']]",
                      "[(f['path'], f['slow_sectors']) for f in d['files_at_risk']]", "d['history_file']",
                      "d['fingerprint']"});
  ASSERT_EQ(one.size(), 6u);
  EXPECT_EQ(one[0], "degrading");
  EXPECT_EQ(one[1], "None");
  EXPECT_EQ(one[2], "[(" + std::to_string(zone1) + ", 50)]");
  EXPECT_EQ(one[3], "[('/ZPAD.BIN', 50)]");
  const std::string& kept = one[4];
  EXPECT_TRUE(std::filesystem::exists(kept)) << kept;
  EXPECT_EQ(kept.rfind(data_home + "/telvorn/discs/" + one[5] + "/scan-", 0), 0u) << kept;

  const RunResult second = run("scan --clock=virtual --json --reaction 3 " + quote(old));
  ASSERT_EQ(second.status, 1) << second.err;
  const std::string c = "d['changes']";
  const std::vector<std::string> two =
      pys(second.out, {"d['verdict']", "d['fingerprint']",
                       "[(r['first'], r['count'], r['fatal']) for r in " + c + "['new_bad_runs']]",
                       c + "['gone_bad_runs'] + " + c + "['grown_bad_runs']",
                       "[(z['first'], z['count']) for z in " + c + "['new_slow_zones']]",
                       "[(g['before']['first'], g['before']['count'], g['after']['count']) for g in " + c +
                           "['grown_slow_zones']]",
                       c + "['gone_slow_zones']", "len(" + c + "['speed_change_percent'])"});
  ASSERT_EQ(two.size(), 8u);
  EXPECT_EQ(two[0], "damaged");
  EXPECT_EQ(two[1], one[5]);
  EXPECT_EQ(two[2], "[(" + std::to_string(bad) + ", 2, True)]");
  EXPECT_EQ(two[3], "[]");
  EXPECT_EQ(two[4], "[(" + std::to_string(zone2) + ", 50)]");
  EXPECT_EQ(two[5], "[(" + std::to_string(zone1) + ", 50, 100)]");
  EXPECT_EQ(two[6], "[]");
  EXPECT_EQ(two[7], "10");

  // The history of the disc, whichever drive holds it.
  const RunResult h = run("history --json " + quote(young));
  ASSERT_EQ(h.status, 0) << h.err;
  const std::vector<std::string> kept_scans =
      pys(h.out, {"[s['verdict'] for s in d['scans']]", "d['scans'][0]['changes']",
                  "[z['first'] for z in d['scans'][1]['changes']['new_slow_zones']]",
                  "[s['drive']['name'] for s in d['scans']]", "d['fingerprint']"});
  EXPECT_EQ(kept_scans, (std::vector<std::string>{"['degrading', 'damaged']", "None", "[" + std::to_string(zone2) + "]",
                                                  "['SIMTEST', 'SIMTEST']", one[5]}));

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
  EXPECT_NE(b.out.find("\"fingerprint\":\"" + f + "\""), std::string::npos) << b.out;
  EXPECT_NE(image.out.find("\"fingerprint\":\"" + f + "\""), std::string::npos) << image.out;
  const RunResult text = run("info " + quote(old));
  EXPECT_NE(text.out.find("Fingerprint    " + f + "\n"), std::string::npos) << text.out;
}

TEST_F(CliHealth, ADamagedHistoryFileIsSkippedWithAWarning) {
  const RunResult first = run("scan --clock=virtual --json " + quote(young));
  ASSERT_EQ(first.status, 1) << first.err;
  const std::string kept = py(first.out, "d['history_file']");
  const std::string dir = kept.substr(0, kept.rfind('/') + 1);
  write_text(dir + "scan-29991231T000000Z-00.json", "{\"date\": \"2999-12-31T00:00:00Z\", \"trunc");  // the newest
  const RunResult h = run("history " + quote(young));
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.err, "telvorn: history file " + dir + "scan-29991231T000000Z-00.json is damaged; skipped\n");
  EXPECT_NE(h.out.find("Scans kept  1 (at most 50)"), std::string::npos) << h.out;
  // A scan after it still compares with the last good one.
  const RunResult again = run("scan --clock=virtual --json " + quote(young));
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("is damaged; skipped"), std::string::npos);
  EXPECT_EQ(py(again.out, "d['changes']['since']"), py(read_text(kept), "d['date']"));

  // Text from a history file never reaches the terminal as a control
  // sequence. Without its key the file is a scan of before the catalog,
  // which the catalog takes in as one of its own.
  std::string text = read_text(kept);
  const std::string key = "\"drive_identity\":\"";
  const std::size_t at = text.find(key);
  ASSERT_NE(at, std::string::npos);
  text.insert(at + key.size(), "\\u001b]0;title\\u0007");
  const std::size_t scan_key = text.find(",\"scan_key\":\"");
  ASSERT_NE(scan_key, std::string::npos);
  text.erase(scan_key, text.find('"', scan_key + 13) + 1 - scan_key);
  write_text(kept, text);
  const RunResult shown = run("history " + quote(young));
  EXPECT_EQ(shown.out.find('\x1b'), std::string::npos);
  EXPECT_NE(shown.out.find("?]0;title?"), std::string::npos) << shown.out;
}

// Files in the disc's folder that are no history files of ours end no run:
// a FIFO and a link to /dev/zero at the newest names are skipped with the
// reason, and a scan still compares with the last good file.
TEST_F(CliHealth, AFifoOrALinkInTheFolderIsSkipped) {
  const RunResult first = run("scan --clock=virtual --json " + quote(young));
  ASSERT_EQ(first.status, 1) << first.err;
  const std::string kept = py(first.out, "d['history_file']");
  const std::string dir = kept.substr(0, kept.rfind('/') + 1);
  ASSERT_EQ(mkfifo((dir + "scan-29991231T000000Z-00.json").c_str(), 0644), 0);
  ASSERT_EQ(symlink("/dev/zero", (dir + "scan-29991231T000001Z-00.json").c_str()), 0);
  // `timeout`: a run that blocks fails here rather than hanging the suite.
  const RunResult h = run_in(disc.dir, "XDG_DATA_HOME=" + quote(data_home) + " timeout 20 " + quote(program()) +
                                           " history " + quote(young) + " </dev/null");
  EXPECT_EQ(h.status, 0);
  EXPECT_NE(h.out.find("Scans kept  1 (at most 50)"), std::string::npos) << h.out;
  const std::string warnings = "telvorn: history file " + dir +
                               "scan-29991231T000000Z-00.json is not a regular file; skipped\ntelvorn: history file " +
                               dir + "scan-29991231T000001Z-00.json is a link; skipped\n";
  EXPECT_EQ(h.err, warnings);
  const RunResult again = run_in(disc.dir, "XDG_DATA_HOME=" + quote(data_home) + " timeout 20 " + quote(program()) +
                                               " scan --clock=virtual --json " + quote(young) + " </dev/null");
  EXPECT_EQ(again.status, 1) << again.err;
  EXPECT_EQ(again.err, warnings);
  EXPECT_EQ(py(again.out, "d['changes']['since']"), py(read_text(kept), "d['date']"));
}

// Four scans of one disc that end together, ten times over: every one is
// kept under a name of its own, and the history lists all 40.
TEST_F(CliHealth, FourScansEndingTogetherAreAllKept) {
  const std::string one = "XDG_DATA_HOME=" + quote(data_home) + " " + quote(program()) + " scan --clock=virtual " +
                          quote(young) + " </dev/null >/dev/null 2>>errors.txt";
  const RunResult r = run_in(disc.dir, "rm -f errors.txt; for p in 1 2 3 4; do (for i in 1 2 3 4 5 6 7 8 9 10; do " + one +
                                           "; done) & done; wait; cat errors.txt");
  EXPECT_EQ(r.out, "");
  const RunResult h = run("history --json " + quote(young));
  ASSERT_EQ(h.status, 0) << h.err;
  EXPECT_EQ(py(h.out, "len(d['scans'])"), "40");
  const std::string dir = data_home + "/telvorn/discs/" + py(h.out, "d['fingerprint']");
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) files += e.path().filename().string().rfind("scan-", 0) == 0;
  EXPECT_EQ(files, 40u);
}

// A data folder that is full or read-only: the scan's report says why the
// scan was not kept, in the system's words. The folder is a small tmpfs in a
// mount namespace of the run's own (unshare), skipped where none can be made.
TEST_F(CliHealth, AFullOrReadOnlyFolderIsSaidInTheReport) {
  const std::string fingerprint = py(run("info --json " + quote(young)).out, "d['fingerprint']");
  const std::string mnt = disc.dir + "/mnt";
  std::filesystem::create_directories(mnt);
  const struct {
    const char* then;
    const char* reason;
  } cases[] = {
      {"(dd if=/dev/zero of=@/fill bs=4k 2>/dev/null; true)", "No space left on device"},
      {"mkdir -p @/telvorn/discs && mount -o remount,ro @", "Read-only file system"},
  };
  for (const auto& c : cases) {
    std::string then = c.then;  // @ is the folder
    for (std::size_t at; (at = then.find('@')) != std::string::npos;) then.replace(at, 1, quote(mnt));
    const std::string script = "mount -t tmpfs -o size=64k tmpfs " + quote(mnt) + " && " + then +
                               " && XDG_DATA_HOME=" + quote(mnt) + " " + quote(program()) + " scan --clock=virtual " + quote(young) +
                               " </dev/null";
    const RunResult r = run_in(disc.dir, "unshare -Urm sh -c " + quote(script));
    if (r.status != 0 && r.status != 1) GTEST_SKIP() << "no private tmpfs here: " << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("History     not kept: " + mnt + "/telvorn/discs/" + fingerprint + "/: " + c.reason + "\n"),
              std::string::npos)
        << r.out;
  }
}

// No false alarm: what makes a block slow once but not when it is read
// again. Each case's pass had a candidate (the table says which), the
// re-read after the pass dropped it, the report says the zones were read
// again, and no zone and no file at risk is left.
// The program stopped (SIGSTOP) for a while during a real-clock scan of a
// clean disc of 15,000 sectors (4 s at 48x): the block read across the stop
// took that much longer. A block of 100 takes 28 ms, so even the shortest
// stop doubles the one it falls into, while a re-read must lose 9 ms to a
// busy machine to seem slow again. A stop that falls between two blocks'
// reads is measured by none: the run is tried again until one was.
TEST_F(CliHealth, APauseIsNoSlowZone) {
  const std::string iso = disctest::make_iso("pause", {{"BIG.BIN", 30000000}}, disctest::Writer::XORRISO, "-V PAUSE");
  const std::string dir = iso.substr(0, iso.rfind('/'));
  write_text(dir + "/clean.drive", "name = SIMTEST\nimage = " + iso + "\nspeed = 48\n");
  const std::string out = dir + "/pause.json";
  for (const char* stop : {"0.03", "0.3", "3"}) {
    SCOPED_TRACE(std::string("stopped for ") + stop + " s");
    bool measured = false;
    for (int run = 0; run < 3 && !measured; ++run) {
      const RunResult r = run_in(dir, "XDG_DATA_HOME=" + quote(data_home) + " " + quote(program()) +
                                          " scan --json --block 100 clean.drive >" + quote(out) +
                                          " </dev/null & pid=$!; sleep 1; kill -STOP $pid || echo NOT RUNNING; sleep " +
                                          stop + "; kill -CONT $pid; wait $pid");
      ASSERT_EQ(r.status, 0) << r.err << read_text(out);
      ASSERT_EQ(r.out, "");  // the scan was still running when it was stopped
      const std::string json = read_text(out);
      EXPECT_EQ(py(json, "d['slow_zones'], d['files_at_risk'], d['verdict']"), "[] [] good");
      EXPECT_EQ(py(json, "d['slow_zone_check']['read_again'] or not d['slow_zone_check']['candidates']"), "True");
      // The stop made a candidate beyond block 0 (which follows the seek to it).
      measured = py(json, "any(z['first'] > 0 for z in d['slow_zone_check']['candidates'])") == "True";
    }
    EXPECT_TRUE(measured) << "in three runs no block's read was stopped";
  }
}

// The demo drive at reaction 0 in blocks of 25: the block after each failed
// one is read slowly (the drive comes back from its retries), but not again.
TEST_F(CliHealth, TheBlockAfterAFailedBlockIsNoSlowZone) {
  const std::string demo = std::string(TELVORN_BINARY_DIR) + "/demo/demo.drive";
  const RunResult r = run("scan --json --clock=virtual --reaction 0 --block 25 " + quote(demo));
  ASSERT_EQ(r.status, 1) << r.err;  // its bad sectors
  EXPECT_EQ(py(r.out, "d['slow_zones'], d['files_at_risk'], d['verdict']"), "[] [] damaged");
  EXPECT_EQ(py(r.out, "d['slow_zone_check']['read_again'], len(d['slow_zone_check']['candidates']) > 0"), "True True");
  const RunResult text = run("scan --clock=virtual --reaction 0 --block 25 " + quote(demo));
  EXPECT_NE(text.out.find("Slow zones  0 sectors in 0 zones\n            Slow zones read again: "), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find(" zones, 0 zones kept\n"), std::string::npos) << text.out;
}

// A plain image, its pages dropped from the cache first: a page-cache miss
// is slow, but an image has no surface to judge.
TEST_F(CliHealth, AnImageFileHasNoSlowZones) {
  const int fd = ::open(disc.iso.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
  ::close(fd);
  const RunResult r = run("scan --json " + quote(disc.iso));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(py(r.out, "d['slow_zones'], d['files_at_risk'], d['verdict'], d['slow_zone_check']['judged']"),
            "[] [] good False");
  const RunResult text = run("scan " + quote(disc.iso));
  EXPECT_NE(text.out.find("            No slow zones: an image file has no surface\n"), std::string::npos) << text.out;
}

// The root directory's sector, from the disc's volume descriptor.
std::uint32_t root_sector(const std::string& iso) {
  std::ifstream f(iso, std::ios::binary);
  f.seekg(16 * 2048 + 158);
  unsigned char b[4] = {};
  f.read(reinterpret_cast<char*>(b), 4);
  return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

// A disc whose root directory fails (unreadable now, or weak at its first
// read) is still the disc it was: the same fingerprint, its history goes on,
// and the failure is a new bad run.
TEST_F(CliHealth, ARootDirectoryThatFailsKeepsTheDiscsHistory) {
  const std::uint32_t root = root_sector(disc.iso);
  ASSERT_GT(root, 16u);
  // Unreadable, the tree cannot be searched for the files it hits: exit 2;
  // weak, it may fail again when the search reads it.
  const struct {
    const char* name;
    std::string defect;
    const char* run;
    int status;
  } cases[] = {
      {"unreadable", "unreadable = " + std::to_string(root) + "\n", "True", 2},
      {"weak", "weak = " + std::to_string(root) + ":1\n", "False", 1},
  };
  const std::string healthy = make_profile(disc, "healthy", "speed = 8\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    data_home = disc.dir + "/data_" + c.name;
    const RunResult first = run("scan --json --clock=virtual --reaction 3 " + quote(healthy));
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string failing = make_profile(disc, std::string("root_") + c.name, "speed = 8\n" + c.defect);
    const RunResult second = run("scan --json --clock=virtual --reaction 3 " + quote(failing));
    ASSERT_TRUE(second.status == c.status || second.status == 2) << second.status << second.err;
    EXPECT_EQ(py(second.out, "d['fingerprint']"), py(first.out, "d['fingerprint']"));
    EXPECT_EQ(py(second.out, "[(r['first'], r['count'], r['fatal']) for r in d['changes']['new_bad_runs']]"),
              "[(" + std::to_string(root) + ", 1, " + c.run + ")]");
    const RunResult text = run("history " + quote(failing));
    EXPECT_NE(text.out.find("Scans kept  2 (at most 50)"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("  new bad run      " + std::string(10 - std::to_string(root).size(), ' ') +
                            std::to_string(root) + "      1"),
              std::string::npos)
        << text.out;
  }
}

// Two discs whose volume descriptors are alike to the byte (every date
// fixed) but whose files differ inside a subdirectory, in size or in name:
// one fingerprint, two disc keys, and neither disc's scans are the other's.
TEST_F(CliHealth, TwoDiscsOfOneDescriptorKeepTheirHistoriesApart) {
  const std::string options = "-V PAIR --modification-date=2019020310000000 --set_all_file_dates 2019020310000000";
  const struct {
    const char* name;
    std::vector<disctest::TreeFile> one, other;
  } pairs[] = {
      {"size", {{"DIR/B.DAT", 100000}, {"DIR/SUB/C.BIN", 3000}}, {{"DIR/B.DAT", 100100}, {"DIR/SUB/C.BIN", 3000}}},
      {"name", {{"DIR/B.DAT", 100000}, {"DIR/SUB/C.BIN", 3000}}, {{"DIR/B.DAT", 100000}, {"DIR/SUB/D.BIN", 3000}}},
  };
  for (const auto& p : pairs) {
    SCOPED_TRACE(p.name);
    data_home = disc.dir + "/data_pair_" + p.name;
    const std::string one = disctest::make_iso(std::string("pair_one_") + p.name, p.one, disctest::Writer::XORRISO, options);
    const std::string other = disctest::make_iso(std::string("pair_other_") + p.name, p.other, disctest::Writer::XORRISO, options);
    const RunResult a = run("scan --json " + quote(one));
    ASSERT_EQ(a.status, 0) << a.err;
    const RunResult b = run("scan --json " + quote(other));
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(py(a.out, "d['fingerprint']"), py(b.out, "d['fingerprint']"));  // the descriptor cannot tell them
    EXPECT_NE(py(a.out, "d['disc_key']"), py(b.out, "d['disc_key']"));
    EXPECT_EQ(py(b.out, "d['changes'], d['no_earlier']"), "None None");
    EXPECT_NE(b.err.find(" is of another disc of this fingerprint (its files differ); skipped\n"), std::string::npos) << b.err;
    const RunResult h = run("history " + quote(one));
    EXPECT_NE(h.out.find("Scans kept  1 (at most 50)"), std::string::npos) << h.out;
  }
}

// Like with like: a scan of an unchanged disc with other settings is not
// compared (no "grown" from a larger block), and says with what the last
// one was made; another drive's scan is compared, but not its speed.
TEST_F(CliHealth, ScansOfOtherSettingsOrDrivesAreNotComparedAlike) {
  // At a block's start for every block size, so every efficiency reads it.
  const std::string bad = "unreadable = " + std::to_string(zone1 / 100 * 100) + "\n";
  const std::string fast = make_profile(disc, "fast", "name = FAST52\nspeed = 52\nmode = CAV\n" + bad);
  const std::string slow_drive = make_profile(disc, "slow8", "name = SLOW8\nspeed = 8\n" + bad);
  const RunResult first = run("scan --json --clock=virtual --block 25 --reaction 1 " + quote(fast));
  ASSERT_EQ(first.status, 1) << first.err;
  // Blocks of 100 after 25, as text; then efficiency 10 after 100, as JSON.
  const RunResult text = run("scan --clock=virtual --block 100 --reaction 1 " + quote(fast));
  ASSERT_EQ(text.status, 1) << text.err;
  EXPECT_NE(text.out.find("Changes     no earlier scan with these settings; the last one used blocks of 25, "
                          "efficiency 100%, reaction 1, virtual clock ("),
            std::string::npos)
      << text.out;
  EXPECT_EQ(text.out.find("grown bad run"), std::string::npos) << text.out;
  const RunResult ten = run("scan --json --clock=virtual --block 25 --efficiency 10 --reaction 1 " + quote(fast));
  ASSERT_EQ(ten.status, 1) << ten.err;
  EXPECT_EQ(py(ten.out, "d['changes']"), "None");
  EXPECT_EQ(py(ten.out, "d['no_earlier']").rfind("no earlier scan with these settings; the last one used blocks of 100, "
                                                 "efficiency 100%, reaction 1, virtual clock (", 0),
            0u);

  // The 8x drive after the 52x one, with the first scan's settings: the
  // runs compared, the speed not.
  const RunResult eight = run("scan --json --clock=virtual --block 25 --reaction 1 " + quote(slow_drive));
  ASSERT_EQ(eight.status, 1) << eight.err;
  EXPECT_EQ(py(eight.out, "d['changes']['since']"), py(read_text(py(first.out, "d['history_file']")), "d['date']"));
  EXPECT_EQ(py(eight.out, "d['changes']['speed_compared'], d['changes']['speed_change_percent'], "
                          "d['changes']['new_bad_runs'], d['changes']['grown_bad_runs']"),
            "False [None, None, None, None, None, None, None, None, None, None] [] []");
  const RunResult h = run("history " + quote(slow_drive));
  EXPECT_NE(h.out.find("  speed not compared: another drive read the disc then (FAST52)\n"), std::string::npos) << h.out;
  EXPECT_NE(h.out.find("  no earlier scan with these settings; the last one used blocks of 25, efficiency 100%"),
            std::string::npos)
      << h.out;
}

// A record dated in the future, or copied from another disc's folder, is
// no base for a comparison: each is skipped with a warning, and the scan
// compares with the disc's own last one.
TEST_F(CliHealth, RecordsThatAreNotThisDiscsAreSkipped) {
  const RunResult first = run("scan --json --clock=virtual " + quote(young));
  ASSERT_EQ(first.status, 1) << first.err;
  const std::string kept = py(first.out, "d['history_file']");
  const std::string dir = kept.substr(0, kept.rfind('/') + 1);
  const std::string text = read_text(kept);
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string t = text;
    const std::size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) t.replace(at, from.size(), to);
    return t;
  };
  const std::string fingerprint = py(first.out, "d['fingerprint']");
  write_text(dir + "scan-29991231T000000Z-00.json",
             replaced("\"date\":\"" + py(text, "d['date']") + "\"", "\"date\":\"2999-12-31T00:00:00Z\""));
  write_text(dir + "scan-29991231T000001Z-00.json",
             replaced("\"fingerprint\":\"" + fingerprint + "\"", "\"fingerprint\":\"0123456789abcdef\""));
  write_text(dir + "scan-29991231T000002Z-00.json",
             replaced("\"sectors\":" + std::to_string(disc.sectors), "\"sectors\":" + std::to_string(disc.sectors + 1)));
  const RunResult again = run("scan --json --clock=virtual " + quote(young));
  EXPECT_EQ(again.status, 1) << again.err;
  EXPECT_EQ(again.err, "telvorn: history file " + dir + "scan-29991231T000000Z-00.json is dated in the future "
                       "(2999-12-31T00:00:00Z); skipped\n"
                       "telvorn: history file " + dir + "scan-29991231T000001Z-00.json is of another disc "
                       "(fingerprint 0123456789abcdef); skipped\n"
                       "telvorn: history file " + dir + "scan-29991231T000002Z-00.json is of another disc (" +
                       std::to_string(disc.sectors + 1) + " sectors, this one " + std::to_string(disc.sectors) +
                       "); skipped\n");
  EXPECT_EQ(py(again.out, "d['changes']['since']"), py(text, "d['date']"));
}

// Stopped and resumed from its mapfile to the end, a scan covers the whole
// disc as one run through does: it is kept, once; resumed again it reads
// nothing and keeps nothing more.
TEST_F(CliHealth, AResumedScanThatCompletesTheDiscIsKept) {
  const std::string cmd = "XDG_DATA_HOME=" + quote(data_home) + " exec " + quote(program()) +
                          " scan --json --reaction 3 --mapfile r.map " + quote(old) +
                          " >part.json 2>/dev/null </dev/null & pid=$!; sleep 1; kill -TERM $pid; wait $pid; echo $?";
  ASSERT_EQ(run_in(disc.dir, "sh -c " + quote(cmd)).out, "3\n");
  EXPECT_EQ(py(read_text(disc.dir + "/part.json"), "d['history_file']"), "None");
  const RunResult rest = run("scan --json --reaction 3 --mapfile r.map " + quote(old));
  ASSERT_EQ(rest.status, 1) << rest.err;
  EXPECT_NE(py(rest.out, "d['speed_kbps'][0][0]"), "0");  // only the rest was read
  const std::string kept = py(rest.out, "d['history_file']");
  ASSERT_NE(kept, "None");
  EXPECT_TRUE(std::filesystem::exists(kept)) << kept;
  const RunResult again = run("scan --reaction 3 --mapfile r.map " + quote(old));
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.out.find("History     not kept: only a scan of the whole disc is\n"), std::string::npos) << again.out;
  const std::string runs = "[[b['first'], b['count'], b['fatal']] for b in ";
  EXPECT_EQ(py(run("history --json " + quote(old)).out, "len(d['scans']), " + runs + "d['scans'][0]['bad_runs']]"),
            "1 " + py(rest.out, runs + "d['bad_runs']]"));
}

// Every sector reads, but a zone is slow: the disc is degrading, and a
// script is told so by the exit status as by the verdict.
TEST_F(CliHealth, ASlowZoneAloneIsAFinding) {
  const std::string slow = make_profile(disc, "slowonly",
                                        "speed = 8\nslow = " + std::to_string(zone1) + "-" + std::to_string(zone1 + 49) + ":10\n");
  const RunResult r = run("scan --clock=virtual --reaction 3 " + quote(slow));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("Bad sectors 0 in 0 runs (0 fatal)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Slow zones  50 sectors in 1 zones\n  " + std::string(10 - std::to_string(zone1).size(), ' ') +
                       std::to_string(zone1) + "     50\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Verdict     degrading (0 fatal, 0 non-fatal runs, 1 slow zones)\n"), std::string::npos) << r.out;
  const RunResult clean = run("scan --clock=virtual --reaction 3 " + quote(make_profile(disc, "clean", "speed = 8\n")));
  EXPECT_EQ(clean.status, 0) << clean.err;
  EXPECT_NE(clean.out.find("Verdict     good (0 fatal, 0 non-fatal runs, 0 slow zones)\n"), std::string::npos) << clean.out;
}

TEST_F(CliHealth, APartOfTheDiscIsJudgedButNotKept) {
  const RunResult r = run("scan --clock=virtual --json --reaction 3 --from 0 --to 499 " + quote(young));
  // The weak sector and the slow zone lie in the part.
  ASSERT_LT(zone1 + 50, 500u);
  EXPECT_EQ(py(r.out, "d['verdict'], d['history_file'], d['changes']"), "degrading None None");
  EXPECT_FALSE(std::filesystem::exists(data_home + "/telvorn/discs"));
}

}  // namespace
