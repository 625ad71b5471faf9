// The five commands as a script runs them: exit statuses, JSON equal to the
// disc's and the simulated drive's truth, the human report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "cli_fixture.h"

namespace {

using namespace clitest;

class CliRun : public DiscTest {
 protected:
  void SetUp() override {
    DiscTest::SetUp();
    // Three sectors of B.DAT unreadable, the last sector of C.BIN weak
    // (fails once), one sector deep in ZPAD.BIN unreadable.
    defects = make_profile(disc, "defects",
                           "unreadable = " + std::to_string(b + 10) + "-" + std::to_string(b + 12) + ", " +
                               std::to_string(z + 900) + "\nweak = " + std::to_string(c + 1) + ":1\nclock = virtual\n");
    clean = make_profile(disc, "clean", "clock = virtual\n");
  }
  std::string scan_json(const std::string& drive, const std::string& options, int want_status) {
    const RunResult r = telvorn(disc.dir, "scan " + quote(drive) + " --json --clock=virtual " + options);
    EXPECT_EQ(r.status, want_status) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
  }
  // The last block holds what is left of the disc.
  std::uint64_t blocks(std::uint64_t block) const { return (disc.sectors + block - 1) / block; }

  std::string defects, clean;
};

// A fatal run says how often its sectors were read before they were given
// up: under the default reaction a sector that a re-read would return is
// fatal, and the report says it was never retried.
TEST_F(CliRun, FatalRunsSayAfterHowManyReads) {
  const struct {
    int reaction;
    const char* text;
    int reads;
  } cases[] = {
      {0, "fatal (Instant: the rest of the block, not read alone)", 1},
      {1, "fatal after 1 read, never retried", 1},
      {5, "fatal after 5 reads", 5},
  };
  for (const auto& k : cases) {
    const std::string reaction = "--reaction " + std::to_string(k.reaction);
    const RunResult text = telvorn(disc.dir, "scan " + quote(defects) + " " + reaction);
    EXPECT_EQ(text.status, 1) << text.err;
    EXPECT_NE(text.out.find("  " + std::string(k.text) + "\n"), std::string::npos) << reaction << "\n" << text.out;
    const std::string json = scan_json(defects, reaction, 1);
    EXPECT_EQ(py(json, "sorted({b.get('reads') for b in d['bad_runs'] if b['fatal']})"), "[" + std::to_string(k.reads) + "]");
    EXPECT_EQ(py(json, "[b for b in d['bad_runs'] if not b['fatal'] and 'reads' in b]"), "[]");
  }
  // The sector that fails once is fatal under reaction 1, read once; five
  // reads return it.
  EXPECT_EQ(py(scan_json(defects, "--reaction 1", 1),
               "[b['fatal'] for b in d['bad_runs'] if b['first'] <= " + std::to_string(c + 1) + " < b['first'] + b['count']]"),
            "[True]");
  EXPECT_EQ(py(scan_json(defects, "--reaction 5", 1),
               "[b['fatal'] for b in d['bad_runs'] if b['first'] <= " + std::to_string(c + 1) + " < b['first'] + b['count']]"),
            "[False]");
}

TEST_F(CliRun, InfoJsonIsTheDiscsTruth) {
  std::uint64_t bytes = 0;
  for (const DiscFile& f : disc.files) bytes += f.size;
  for (const std::string& drive : {disc.iso, clean}) {
    SCOPED_TRACE(drive);
    const RunResult r = telvorn(disc.dir, "info --json " + quote(drive));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(py(r.out, "d['format'], d['label'], d['created'], d['copyright'], d['sector_size']"),
              "ISO-9660 CLITEST 2019-02-03  2048");
    EXPECT_EQ(py(r.out, "d['sectors'], d['size_bytes']"),
              std::to_string(disc.sectors) + " " + std::to_string(disc.sectors * 2048));
    EXPECT_EQ(py(r.out, "d['directories'], d['files'], d['files_bytes']"), "3 4 " + std::to_string(bytes));
    EXPECT_EQ(py(r.out, "d['drive']['path'], d['drive']['kind']"),
              drive + (drive == clean ? " simulated" : " image"));
    EXPECT_EQ(py(r.out, "sorted(d.keys())"),
              "['abstract', 'bibliographic', 'copyright', 'created', 'directories', 'drive', 'files', 'files_bytes', "
              "'fingerprint', 'format', 'label', 'sector_size', 'sectors', 'sessions', 'size_bytes', 'tracks']");
    // A plain image is one session of one data track from sector 0.
    EXPECT_EQ(py(r.out, "[(t['number'], t['session'], t['first_sector'], t['audio'], t['mode']) for t in d['tracks']]"),
              "[(1, 1, 0, False, 1)]");
    EXPECT_EQ(py(r.out, "[(s['number'], s['first_track'], s['last_track'], s['first_sector'], s['sectors']) for s in "
                        "d['sessions']] == [(1, 1, 1, 0, d['tracks'][0]['sectors'])] and d['tracks'][0]['sectors'] >= d['sectors']"),
              "True");
  }
  const RunResult human = telvorn(disc.dir, "info " + quote(disc.iso));
  EXPECT_EQ(human.status, 0);
  EXPECT_NE(human.out.find("Label          CLITEST\n"), std::string::npos) << human.out;
  EXPECT_NE(human.out.find("Files          4, " + std::to_string(bytes) + " bytes\n"), std::string::npos) << human.out;
  EXPECT_NE(human.out.find("Sessions       1\nTrack 1        session 1, sectors 0-"), std::string::npos) << human.out;
}

TEST_F(CliRun, ContentsJsonListsEveryEntryWithXorrisosExtents) {
  const RunResult r = telvorn(disc.dir, "contents --json " + quote(disc.iso));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(py(r.out, "[e['path'] for e in d['entries'] if e['directory']]"), "['/DIR', '/DIR/SUB', '/EMPTY']");
  // Entries are picked by path, so their order does not matter here, and a path listed twice would
  // fail because the result would hold two tuples.
  for (const DiscFile& f : disc.files) {
    EXPECT_EQ(py(r.out, "[(e['first_sector'], e['length']) for e in d['entries'] if e['path'] == '" + f.path + "']"),
              "[(" + std::to_string(f.lba) + ", " + std::to_string(f.size) + ")]")
        << f.path;
  }
  // Three directories and four files; with the checks above this leaves no room for an extra
  // entry.
  EXPECT_EQ(py(r.out, "len(d['entries'])"), "7");
  const RunResult human = telvorn(disc.dir, "contents " + quote(disc.iso));
  char line[128];
  std::snprintf(line, sizeof line, "%10u %12u  /DIR/B.DAT\n", b, 100000u);
  EXPECT_NE(human.out.find(line), std::string::npos) << human.out;
}

TEST_F(CliRun, ScanJsonHoldsTheProfilesDefectsAndTheFilesTheyMeet) {
  const std::string out = scan_json(defects, "--block 50 --efficiency 100 --reaction 3", 1);
  std::vector<std::pair<std::uint32_t, std::string>> runs = {
      {b + 10, "(" + std::to_string(b + 10) + ", 3, True)"},
      {c + 1, "(" + std::to_string(c + 1) + ", 1, False)"},  // read again: not fatal
      {z + 900, "(" + std::to_string(z + 900) + ", 1, True)"}};
  std::sort(runs.begin(), runs.end());
  EXPECT_EQ(py(out, "[(r['first'], r['count'], r['fatal']) for r in d['bad_runs']]"),
            "[" + runs[0].second + ", " + runs[1].second + ", " + runs[2].second + "]");
  EXPECT_EQ(py(out, "sorted((f['path'], f['first_sector'], f['length'], f['bad_sectors'], f['bad_bytes']) for f in d['files'])"),
            "[('/DIR/B.DAT', " + std::to_string(b) + ", 100000, 3, 6144), ('/DIR/SUB/C.BIN', " + std::to_string(c) +
                ", 3000, 1, 952), ('/ZPAD.BIN', " + std::to_string(z) + ", 3000000, 1, 2048)]");
  EXPECT_EQ(py(out, "d['settings'], d['first'], d['last'], d['disc']"),
            "{'block': 50, 'efficiency': 100, 'reaction': 3} 0 " + std::to_string(disc.sectors - 1) +
                " {'label': 'CLITEST', 'sectors': " + std::to_string(disc.sectors) + "}");
  // One sample per block at its first sector; the failed blocks read 0.
  EXPECT_EQ(py(out, "len(d['speed_kbps']), all(s == 50 * i for i, (s, v) in enumerate(d['speed_kbps']))"),
            std::to_string(blocks(50)) + " True");
  EXPECT_EQ(py(out, "sorted(s for s, v in d['speed_kbps'] if v == 0)"),
            "[" + std::to_string((runs[0].first / 50) * 50) + ", " + std::to_string((runs[1].first / 50) * 50) + ", " +
                std::to_string((runs[2].first / 50) * 50) + "]");
  EXPECT_EQ(py(out, "sorted(d.keys())"),
            "['bad_runs', 'catalog', 'changes', 'disc', 'disc_key', 'drive', 'elapsed_s', 'files', 'files_at_risk', 'fingerprint', 'first', "
            "'given_up', 'history_file', 'last', 'no_earlier', 'not_scanned', 'settings', 'slow_zone_check', 'slow_zones', 'speed_kbps', 'unplaced', 'verdict']");
  EXPECT_EQ(py(out, "d['drive']['name'], d['drive']['kind'], type(d['elapsed_s']).__name__"), "SIMTEST simulated float");
}

TEST_F(CliRun, ScanObeysBlockReactionAndRange) {
  // Instant: the rest of each failed block of 25 is recorded, all of it fatal.
  const std::string instant = scan_json(defects, "--block 25 --reaction 0", 1);
  std::vector<std::uint32_t> starts = {b + 10, c + 1, z + 900};
  std::sort(starts.begin(), starts.end());
  std::string want;
  for (const std::uint32_t s : starts) {
    const std::uint32_t end = (s / 25 + 1) * 25;
    want += std::string(want.empty() ? "" : ", ") + "(" + std::to_string(s) + ", " + std::to_string(end - s) + ", True)";
  }
  EXPECT_EQ(py(instant, "[(r['first'], r['count'], r['fatal']) for r in d['bad_runs']]"), "[" + want + "]");
  EXPECT_EQ(py(instant, "d['settings']['block'], d['settings']['reaction'], len(d['speed_kbps'])"),
            "25 0 " + std::to_string(blocks(25)));

  // A range is widened to whole blocks and only it is read.
  const std::uint64_t from = z + 850, to = z + 949;
  const std::string part = scan_json(defects, "--from " + std::to_string(from) + " --to " + std::to_string(to), 1);
  const std::uint64_t first = from / 50 * 50, last = (to / 50 + 1) * 50 - 1;
  EXPECT_EQ(py(part, "d['first'], d['last'], len(d['speed_kbps']), d['speed_kbps'][0][0]"),
            std::to_string(first) + " " + std::to_string(last) + " " + std::to_string((last + 1 - first) / 50) + " " +
                std::to_string(first));
  EXPECT_EQ(py(part, "[(r['first'], r['count']) for r in d['bad_runs']], [f['path'] for f in d['files']]"),
            "[(" + std::to_string(z + 900) + ", 1)] ['/ZPAD.BIN']");

  // Efficiency 10 reads 5 sectors of each block of 50: a defect past them is not met.
  const std::string light = scan_json(defects, "--efficiency 10 --from " + std::to_string(z + 900) + " --to " +
                                                   std::to_string(z + 900), (z + 900) % 50 < 5 ? 1 : 0);
  EXPECT_EQ(py(light, "d['settings']['efficiency'], len(d['speed_kbps'])"), "10 1");
}

TEST_F(CliRun, CleanDiscScansToStatusZero) {
  const std::string out = scan_json(clean, "", 0);
  EXPECT_EQ(py(out, "d['bad_runs'], d['files']"), "[] []");
  const RunResult human = telvorn(disc.dir, "scan " + quote(clean));
  EXPECT_EQ(human.status, 0);
  EXPECT_NE(human.out.find("Bad sectors 0 in 0 runs (0 fatal)\n"), std::string::npos) << human.out;
}

// The scan covers the disc as the drive reports it: a drive whose disc runs
// past the volume is scanned to its end (a bad sector there is found), and a
// volume that claims more than the drive has is read there and fails.
TEST_F(CliRun, TheScanCoversTheReadableAreaAndTheWholeVolume) {
  const std::uint64_t longer = disc.sectors + 500;
  const std::string past = make_profile(disc, "past", "sectors = " + std::to_string(longer) + "\nunreadable = " +
                                                          std::to_string(disc.sectors + 321) + "\nclock = virtual\n");
  const std::string out = scan_json(past, "--block 50", 1);
  EXPECT_EQ(py(out, "d['disc']['sectors'], d['first'], d['last']"),
            std::to_string(disc.sectors) + " 0 " + std::to_string(longer - 1));
  EXPECT_EQ(py(out, "[(r['first'], r['count']) for r in d['bad_runs']]"), "[(" + std::to_string(disc.sectors + 321) + ", 1)]");

  const std::string shorter = make_profile(disc, "short", "sectors = " + std::to_string(disc.sectors - 40) + "\nclock = virtual\n");
  const std::string cut = scan_json(shorter, "--block 50", 1);
  EXPECT_EQ(py(cut, "d['disc']['sectors'], d['last'], sum(r['count'] for r in d['bad_runs'])"),
            std::to_string(disc.sectors) + " " + std::to_string(disc.sectors - 1) + " 40");
}

}  // namespace
