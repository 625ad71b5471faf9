// Audio tracks scanned: a mixed-mode disc (a data track and three audio
// tracks, a .cue/.bin written here) behind a simulated drive with unreadable
// and C2 sectors in the second audio track. The table, the tracks at risk
// (track 3, the times into it) and the JSON are the profile's truth; the
// image itself reads every sector and has no C2.
#include <gtest/gtest.h>

#include <cstdio>

#include "cli_fixture.h"

namespace {

using namespace clitest;

// Builds one disc image per test out of a data track and three generated audio files, then runs
// the command line program on it and compares exit status, stderr, JSON and text. Sector numbers
// in the expected results are sums of the data track's length and the frame counts below, at 75
// frames a second. Tests either scan a .cue directly or scan a .drive profile that wraps the same
// .cue and adds defects. Setup has to finish first, because the profiles and cue sheets refer by
// bare name to files it leaves in the disc's directory.
constexpr std::uint64_t T2_FRAMES = 1500, T3_FRAMES = 6000, T4_FRAMES = 1500;  // 20 s, 80 s, 20 s

class CliAudio : public DiscTest {
 protected:
  void SetUp() override {
    // The base setup comes first: the steps below use the disc's image, directory and sector
    // count.
    DiscTest::SetUp();
    const std::string layouts = std::string(TELVORN_SOURCE_DIR) + "/tests/fixtures/image_layouts.py";
    int rc = 0;
    capture("/usr/bin/python3 " + quote(layouts) + " raw " + quote(disc.iso) + " " + quote(disc.dir + "/data.bin") + " 1 0", &rc);
    // A fatal failure in SetUp keeps the test body from running, so a failed script is not
    // mistaken for a scan error.
    ASSERT_EQ(rc, 0);
    const std::uint64_t frames[] = {T2_FRAMES, T3_FRAMES, T4_FRAMES};
    for (int i = 0; i < 3; ++i) {
      // Files are named after their track on the mixed disc: i = 0 writes a2.bin with 1500 frames,
      // i = 1 writes a3.bin with 6000.
      capture("/usr/bin/python3 " + quote(layouts) + " audio " + quote(disc.dir + "/a" + std::to_string(i + 2) + ".bin") +
                  " " + std::to_string(frames[i]),
              &rc);
      ASSERT_EQ(rc, 0);
    }
    // Each track has a file of its own and starts at its first frame, with no pregap, so the
    // tracks lie end to end and their starts are plain running sums.
    write_text(disc.dir + "/mixed.cue",
               "FILE \"data.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
               "FILE \"a2.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n"
               "FILE \"a3.bin\" BINARY\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n"
               "FILE \"a4.bin\" BINARY\n  TRACK 04 AUDIO\n    INDEX 01 00:00:00\n");
    // The data track starts at sector 0, so its length is also the first audio sector. The value
    // in end is one past the last sector; reports name end - 1.
    t2 = disc.sectors;
    t3 = t2 + T2_FRAMES;
    t4 = t3 + T3_FRAMES;
    end = t4 + T4_FRAMES;
    // Track 3: 01:10:00 to 01:10:02 unreadable, 00:30:00 to 00:30:04 with C2 errors.
    bad = t3 + 70 * 75;
    // 70 * 75 = 5250 and 30 * 75 = 2250 sectors into the track. The bad run ends at 5252, so a
    // T3_FRAMES below 5253 would push it into track 4 and break the expected counts.
    c2 = t3 + 30 * 75;
    drive = disc.dir + "/mixed.drive";
    // Ranges include both ends: bad to bad + 2 is 3 sectors, c2 to c2 + 4 is 5. The :100 is C2
    // bytes per sector, which gives the 500 expected for the run.
    write_text(drive, "name = SIMTEST\nimage = mixed.cue\nunreadable = " + std::to_string(bad) + "-" + std::to_string(bad + 2) +
                          "\nc2 = " + std::to_string(c2) + "-" + std::to_string(c2 + 4) + ":100\nclock = virtual\n");
  }
  // First sectors of tracks 2 to 4, the end of the disc, and the first sector of each defect run.
  // They are filled in by SetUp for every test.
  std::uint64_t t2 = 0, t3 = 0, t4 = 0, end = 0, bad = 0, c2 = 0;
  std::string drive;
};

TEST_F(CliAudio, TheSecondAudioTracksDefectsAreTrack3AtRiskAtTheirTimes) {
  // Asking for the virtual clock here keeps stderr empty; without the option the program prints a
  // note that the drive put it on virtual time.
  const RunResult r = telvorn(disc.dir, "scan --json --clock=virtual --reaction 1 mixed.drive");
  ASSERT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "");
  // The helper evaluates Python over the parsed JSON, named d, so expected text is spelled as
  // Python prints it: True, None, quoted strings in lists, and a space between two expressions.
  EXPECT_EQ(py(r.out, "d['first'], d['last']"), "0 " + std::to_string(end - 1));
  EXPECT_EQ(py(r.out, "[[b['first'], b['count'], b['fatal']] for b in d['bad_runs']]"),
            "[[" + std::to_string(bad) + ", 3, True]]");
  EXPECT_EQ(py(r.out, "[[c['first'], c['count'], c['c2_bytes']] for c in d['c2_runs']]"),
            "[[" + std::to_string(c2) + ", 5, 500]]");
  // Defects must be counted in the track that holds them and nowhere else, so the neighbours on
  // both sides are checked for zeros too.
  EXPECT_EQ(py(r.out, "[(t['number'], t['audio'], t['first'], t['length'], t['bad_sectors'], t['c2_sectors']) for t in d['tracks']]"),
            "[(1, False, 0, " + std::to_string(disc.sectors) + ", 0, 0), (2, True, " + std::to_string(t2) + ", " +
                std::to_string(T2_FRAMES) + ", 0, 0), (3, True, " + std::to_string(t3) + ", " + std::to_string(T3_FRAMES) +
                ", 3, 5), (4, True, " + std::to_string(t4) + ", " + std::to_string(T4_FRAMES) + ", 0, 0)]");
  // Index 2 is track 3, as the list counts from 0. The end time is that of the last sector in the
  // run, 5252 = 70 * 75 + 2, hence 01:10:02 and not 01:10:03.
  EXPECT_EQ(py(r.out, "[(b['from'], b['to']) for b in d['tracks'][2]['bad']], [(c['from'], c['to']) for c in d['tracks'][2]['c2']]"),
            "[('01:10:00', '01:10:02')] [('00:30:00', '00:30:04')]");
  // Unreadable sectors outrank C2 errors in the verdict. They were still tried, so they do not
  // appear as not scanned.
  EXPECT_EQ(py(r.out, "d['verdict'], d['not_scanned']"), "damaged []");

  // No clock option this time, so stderr may carry the virtual time note and is shown only on
  // failure.
  const RunResult text = telvorn(disc.dir, "scan --reaction 1 mixed.drive");
  ASSERT_EQ(text.status, 1) << text.err;
  char want[512];
  // The block is matched as one piece, so the order of its lines and their spacing count as well.
  // The casts are there because %llu needs exactly unsigned long long.
  std::snprintf(want, sizeof want,
                "Tracks at risk\n"
                "  track  3  audio, 3 bad, 5 C2 sectors\n"
                "    bad        01:10:00-01:10:02  sectors %llu-%llu\n"
                "    C2         00:30:00-00:30:04  sectors %llu-%llu, C2 bytes 500\n",
                static_cast<unsigned long long>(bad), static_cast<unsigned long long>(bad + 2),
                static_cast<unsigned long long>(c2), static_cast<unsigned long long>(c2 + 4));
  EXPECT_NE(text.out.find(want), std::string::npos) << text.out;
  // Start of the bad run's row: first sector in 10 columns, count in 6. Its position is kept to
  // look at the end of the same line.
  std::snprintf(want, sizeof want, "  %10llu %6d  ", static_cast<unsigned long long>(bad), 3);
  const std::size_t run_line = text.out.find(want);
  ASSERT_NE(run_line, std::string::npos) << text.out;
  // The text \"  track 3 01:10:00\" is 18 characters long, so this compares the tail of the row
  // and leaves its middle unchecked.
  EXPECT_EQ(text.out.substr(text.out.find('\n', run_line) - 18, 18), "  track 3 01:10:00") << text.out;
  EXPECT_NE(text.out.find(want), std::string::npos) << text.out;
  std::snprintf(want, sizeof want, "C2 sectors  5 in 1 runs\n  %10llu %6d  C2, bytes 500  track 3 00:30:00\n",
                static_cast<unsigned long long>(c2), 5);
  EXPECT_NE(text.out.find(want), std::string::npos) << text.out;
}

TEST_F(CliAudio, TheHistoryKeepsTheAudioC2SectorsOfEachScan) {
  // Both commands get the same private data folder: history must find what scan stored, and no
  // scan from elsewhere may add to the list.
  const std::string home = "XDG_DATA_HOME=" + quote(disc.dir + "/data") + " ";
  const RunResult r = run_in(disc.dir, home + quote(program()) + " scan --reaction 1 mixed.drive </dev/null");
  ASSERT_EQ(r.status, 1) << r.err;
  // History exits 0 even though the scan it lists was damaged: the status tells whether the
  // listing worked.
  const RunResult h = run_in(disc.dir, home + quote(program()) + " history --json mixed.drive </dev/null");
  ASSERT_EQ(h.status, 0) << h.err;
  EXPECT_EQ(py(h.out, "[(s['verdict'], [[c['first'], c['count']] for c in s['c2_runs']]) for s in d['scans']]"),
            "[('damaged', [[" + std::to_string(c2) + ", 5]])]");
  const RunResult text = run_in(disc.dir, home + quote(program()) + " history mixed.drive </dev/null");
  // The slow zones are the slow-zone rules' business, not this test's.
  EXPECT_NE(text.out.find("damaged    1 bad runs (1 fatal), "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(" slow zones, 5 C2 in audio tracks  SIMTEST\n"), std::string::npos) << text.out;
}

// What a user is told when the answer is short or the disc is not clean:
// audio tracks a drive cannot read make a partial scan (exit 2, the tracks
// named), C2 sectors alone a degrading disc (exit 1).
TEST_F(CliAudio, ASkippedAudioTrackOrC2AloneIsNoCleanScan) {
  write_text(disc.dir + "/noaudio.drive", "name = SIMTEST\nimage = mixed.cue\naudio = no\nclock = virtual\n");
  write_text(disc.dir + "/c2only.drive", "name = SIMTEST\nimage = mixed.cue\nc2 = " + std::to_string(c2) + "-" +
                                             std::to_string(c2 + 4) + ":100\nclock = virtual\n");
  // The --to sector is included in the scan, so t2 - 1 stops at the end of the data track and no
  // audio track falls in the range.
  const std::string last_data = std::to_string(t2 - 1);
  const struct {
    std::string args;
    int status;
    std::string err, out;  // stderr whole; a part of stdout
  } cases[] = {
      {"scan --clock=virtual noaudio.drive", 2,
       "telvorn: noaudio.drive: the scan is not whole: audio tracks 2, 3, 4 not scanned (this drive cannot read audio "
       "sectors)\n",
       "Audio       not scanned: this drive cannot read audio sectors\nNot scanned sectors " + std::to_string(t2) + " to " +
           std::to_string(t3 - 1) + ": audio track 2\n"},
      // The data track alone was asked for: the answer is whole.
      {"scan --clock=virtual --to " + last_data + " noaudio.drive", 0, "", "Verdict     good ("},
      {"scan --clock=virtual c2only.drive", 1, "", "Verdict     degrading (0 fatal, 0 non-fatal runs, 0 slow zones, 5 C2 sectors)\n"},
  };
  // Checks in the loop are not fatal, so one failing case does not hide the others; the trace
  // names its arguments.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const RunResult r = telvorn(disc.dir, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
  }
  // The skipped tracks touch each other but are listed one by one, each with its number, not
  // merged into one run from t2 to the end.
  const RunResult j = telvorn(disc.dir, "scan --json --clock=virtual noaudio.drive");
  EXPECT_EQ(j.status, 2);
  EXPECT_EQ(py(j.out, "[(n['first'], n['count'], n['audio_track']) for n in d['not_scanned']], d['audio_note']"),
            "[(" + std::to_string(t2) + ", " + std::to_string(T2_FRAMES) + ", 2), (" + std::to_string(t3) + ", " +
                std::to_string(T3_FRAMES) + ", 3), (" + std::to_string(t4) + ", " + std::to_string(T4_FRAMES) +
                ", 4)] this drive cannot read audio sectors");
  // The verdict itself is withheld as incomplete, while verdict_so_far judges the part that was
  // read.
  EXPECT_EQ(py(j.out, "d['verdict'], d['incomplete'], d['verdict_so_far']"),
            "incomplete audio tracks 2, 3, 4 not scanned good");
  const RunResult text = telvorn(disc.dir, "scan --clock=virtual noaudio.drive");
  EXPECT_NE(text.out.find("Verdict     incomplete (audio tracks 2, 3, 4 not scanned), so far good (0 fatal, "),
            std::string::npos)
      << text.out;
}

// An audio CD's image (the three audio tracks alone): scanned from its
// tracks, clean; behind a simulated drive its defects are found as on the
// mixed disc, at the same times into track 2 (the first track is now audio).
TEST_F(CliAudio, AnAudioOnlyImageIsScannedFromItsTracks) {
  // The files keep their names but move up one number: the long a3.bin is track 2 here.
  write_text(disc.dir + "/music.cue",
             "FILE \"a2.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
             "FILE \"a3.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n"
             "FILE \"a4.bin\" BINARY\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n");
  // Track 2 starts at 1500, so its bad sector is 1500 + 5250 = 6750 and its C2 sector 1500 + 2250
  // = 3750.
  const std::uint64_t m3 = T2_FRAMES, m_end = T2_FRAMES + T3_FRAMES + T4_FRAMES;
  write_text(disc.dir + "/music.drive", "name = SIMTEST\nimage = music.cue\nunreadable = " + std::to_string(m3 + 70 * 75) +
                                            "\nc2 = " + std::to_string(m3 + 30 * 75) + ":7\nclock = virtual\n");
  const RunResult r = telvorn(disc.dir, "scan --json music.cue");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(py(r.out, "d['first'], d['last'], d['bad_runs'], d['c2_runs'], [t['audio'] for t in d['tracks']], d['files']"),
            "0 " + std::to_string(m_end - 1) + " [] [] [True, True, True] []");
  // A run of one sector prints the same time and sector at both ends, 01:10:00-01:10:00 and
  // 6750-6750.
  const RunResult sim = telvorn(disc.dir, "scan --clock=virtual --reaction 1 music.drive");
  ASSERT_EQ(sim.status, 1) << sim.err;
  EXPECT_NE(sim.out.find("Tracks at risk\n  track  2  audio, 1 bad, 1 C2 sectors\n"
                         "    bad        01:10:00-01:10:00  sectors " + std::to_string(m3 + 70 * 75) + "-" +
                         std::to_string(m3 + 70 * 75) + "\n"),
            std::string::npos)
      << sim.out;
  EXPECT_NE(sim.out.find("Verdict     damaged (1 fatal, 0 non-fatal runs, 0 slow zones, 1 C2 sectors)\n"), std::string::npos)
      << sim.out;
  // Unlike scan, info needs a volume, so the same image that scans with status 0 ends here with 2.
  const RunResult info = telvorn(disc.dir, "info music.cue");
  EXPECT_EQ(info.status, 2);
  EXPECT_EQ(info.err, "telvorn: music.cue: an audio disc: no volume, no files (telvorn scan reads its tracks)\n");
}

// An Enhanced CD: two audio tracks in the first session, the data in the
// second (after the 11400 sectors of lead-out, lead-in and pregap). Both
// kinds are scanned; the gap alone is not, and leaves the answer whole.
TEST_F(CliAudio, AnEnhancedCdScansItsAudioSessionAndItsDataSession) {
  // 1500 + 6000 = 7500 audio sectors, so the data session starts at 7500 + 11400 = 18900.
  constexpr std::uint64_t FRAMES = T2_FRAMES + T3_FRAMES, SECOND = FRAMES + 11400;
  // The -C option gives the session's start sector, so the block addresses inside the image fit
  // its place on the disc instead of counting from 0.
  const std::string iso = disctest::make_iso("enhanced", {{"A.TXT", 5000}, {"B.DAT", 300000}}, disctest::Writer::XORRISO,
                                             "-V ENHANCED -C 0," + std::to_string(SECOND));
  capture("cp " + quote(iso) + " " + quote(disc.dir + "/s2.iso"));
  write_text(disc.dir + "/enhanced.cue",
             "REM SESSION 01\nFILE \"a2.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
             "FILE \"a3.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n"
             "REM SESSION 02\nFILE \"s2.iso\" BINARY\n  TRACK 03 MODE1/2048\n    INDEX 01 00:00:00\n");
  // 1500 + 750 = sector 2250.
  const std::uint64_t c2_at = T2_FRAMES + 10 * 75;  // track 2, 00:10:00
  write_text(disc.dir + "/enhanced.drive",
             "name = SIMTEST\nimage = enhanced.cue\nc2 = " + std::to_string(c2_at) + "-" + std::to_string(c2_at + 1) + ":3\n");
  // None marks sectors that belong to no track; a skipped audio track would carry its number
  // there.
  const std::string gap = "[(" + std::to_string(FRAMES) + ", 11400, None)]";
  const RunResult image = telvorn(disc.dir, "scan --json --clock=virtual enhanced.cue");
  ASSERT_EQ(image.status, 0) << image.err;
  EXPECT_EQ(py(image.out, "[(t['number'], t['audio'], t['first']) for t in d['tracks']], d['disc']['label'], d['bad_runs'], d['c2_runs']"),
            "[(1, True, 0), (2, True, " + std::to_string(T2_FRAMES) + "), (3, False, " + std::to_string(SECOND) +
                ")] ENHANCED [] []");
  EXPECT_EQ(py(image.out, "[(n['first'], n['count'], n['audio_track']) for n in d['not_scanned']]"), gap);
  const RunResult sim = telvorn(disc.dir, "scan --json --clock=virtual enhanced.drive");
  ASSERT_EQ(sim.status, 1) << sim.err;
  // The filter keeps only tracks with C2 sectors, which also makes c2[0] valid for each track
  // left.
  EXPECT_EQ(py(sim.out, "[(c['first'], c['count']) for c in d['c2_runs']], [(t['number'], t['c2_sectors'], t['c2'][0]['from']) "
                        "for t in d['tracks'] if t['c2_sectors']], d['verdict']"),
            "[(" + std::to_string(c2_at) + ", 2)] [(2, 2, '00:10:00')] degrading");
}

// The counterpart to the drive tests: the same .cue without a profile, showing that the defects
// come from the profile.
TEST_F(CliAudio, TheImageReadsEveryAudioSectorAndHasNoC2) {
  const RunResult r = telvorn(disc.dir, "scan --json mixed.cue");
  ASSERT_EQ(r.status, 0) << r.err;
  // An image is read on the real clock: its speeds (and slow zones) are the host's.
  EXPECT_EQ(py(r.out, "d['first'], d['last'], d['bad_runs'], d['c2_runs'], len(d['tracks']), d['audio_note']"),
            "0 " + std::to_string(end - 1) + " [] [] 4 None");
  // Each sample's second value is its speed, so a single sample of zero would fail the minimum.
  EXPECT_EQ(py(r.out, "min(p[1] for p in d['speed_kbps']) > 0"), "True");  // every block read
}

}  // namespace
