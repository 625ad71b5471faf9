// The disc image layouts CD writers leave (cue sheets of every raw mode,
// one file per track, pregaps, audio before the data, raw files without a
// sheet, Nero images), written at test time from one xorriso disc: each
// gives the contents list of the plain image, its sectors where the disc
// has them; each layout that cannot be read is refused with its reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "cli_fixture.h"

namespace clitest {
namespace {

std::string fixture(const std::string& args) {
  int status = 0;
  const std::string out =
      capture("/usr/bin/python3 " + quote(std::string(TELVORN_FIXTURES) + "/image_layouts.py") + " " + args + " 2>&1", &status);
  EXPECT_EQ(status, 0) << args << ": " << out;
  return out;
}

// The audio-first discs put their data track here: 300 audio frames, then
// a pregap of 150.
constexpr std::uint32_t AFTER_AUDIO = 450;

class ImageLayouts : public testing::Test {
 protected:
  void SetUp() override {
    disc = make_test_disc();
    // The same tree written for a track that starts after the audio.
    shifted = disctest::make_iso("shifted",
                                 {{"A.TXT", 5000},
                                  {"DIR/B.DAT", 100000},
                                  {"DIR/SUB/C.BIN", 3000},
                                  {"EMPTY/", 0},
                                  {"ZPAD.BIN", 3000000}},
                                 disctest::Writer::XORRISO,
                                 "-V CLITEST --modification-date=2019020310000000 -C 0," + std::to_string(AFTER_AUDIO));
    dir = disc.dir + "/layouts";
    capture("mkdir -p " + quote(dir));
    plain = telvorn(disc.dir, "contents --json disc.iso");
    ASSERT_EQ(plain.status, 0) << plain.err;
  }
  std::string sheet(const std::string& name, const std::string& text) {
    write_text(dir + "/" + name, text);
    return dir + "/" + name;
  }
  TestDisc disc;
  std::string shifted, dir;
  RunResult plain;
};

TEST_F(ImageLayouts, EveryLayoutListsThePlainImagesContents) {
  const std::string iso = quote(disc.iso), at = quote(dir) + "/";
  fixture("raw " + iso + " " + at + "'Disc (Track 1).bin' 1 0");
  fixture("raw " + iso + " " + at + "mode2.bin 2 0");
  fixture("raw " + iso + " " + at + "pregap.bin 1 0 150");
  fixture("raw " + iso + " " + at + "lone.bin 1 0");
  fixture("raw " + iso + " " + at + "lonepregap.bin 1 0 150");
  fixture("raw " + quote(shifted) + " " + at + "data02.bin 1 " + std::to_string(AFTER_AUDIO) + " 150");
  fixture("audio " + at + "audio01.bin 300");
  fixture("audio " + at + "audio02.bin 300");
  fixture("nrg " + at + "dao.nrg dao 300 " + quote(shifted) + " " + std::to_string(AFTER_AUDIO));
  fixture("nrg " + at + "tao.nrg tao 300 " + quote(shifted) + " " + std::to_string(AFTER_AUDIO));
  capture("cp " + iso + " " + at + "disc.bin && cp " + iso + " " + at + "discdata.bin");
  // A file named after the sheet, which is not the one it names.
  write_text(dir + "/Disc.bin", std::string(100000, 'x'));
  const struct Case {
    std::string image;
    std::uint32_t shift;  // where the data track starts on the disc: then its sectors are the shifted image's
  } cases[] = {
      {sheet("Disc.cue", "FILE \"Disc (Track 1).bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"), 0},
      {sheet("mode2.cue", "FILE \"mode2.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"), 0},
      {sheet("pregap.cue", "FILE pregap.bin BINARY\n TRACK 01 MODE1/2352\n  INDEX 00 00:00:00\n  INDEX 01 00:02:00\n"), 0},
      {sheet("lower.cue", "\xEF\xBB\xBF" "file \"disc.bin\" binary\r\n  track 01 mode1/2048\r\n    index 01 00:00:00\r\n"), 0},
      {sheet("upper.cue", "FILE \"DISCDATA.BIN\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"), 0},
      {sheet("pertrack.cue", "FILE \"Disc (Track 1).bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                             "FILE audio02.bin BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n"),
       0},
      {sheet("audiofirst.cue", "FILE audio01.bin BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                               "FILE data02.bin BINARY\n  TRACK 02 MODE1/2352\n    INDEX 00 00:00:00\n"
                               "    INDEX 01 00:02:00\n"),
       AFTER_AUDIO},
      {dir + "/lone.bin", 0},
      {dir + "/lonepregap.bin", 0},
      {dir + "/dao.nrg", AFTER_AUDIO},
      {dir + "/tao.nrg", AFTER_AUDIO},
  };
  const std::string listed = "sorted((e['path'], e['directory'], e['first_sector'], e['length']) for e in d['entries'])";
  const std::string from_session = isoinfo_entries(shifted, AFTER_AUDIO);
  ASSERT_EQ(py(plain.out, listed), isoinfo_entries(disc.iso, 0));  // the two accounts agree on the plain disc
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    const RunResult r = telvorn(dir, "contents --json " + quote(c.image));
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.shift == 0) EXPECT_EQ(r.out, plain.out);
    else EXPECT_EQ(py(r.out, listed), from_session);
  }
  // The discs that start with audio are scanned whole, both kinds, from the
  // cue sheet's and the Nero image's frames alike, the data track's pregap
  // read from the image; a track-at-once image holds no frames there, and
  // those sectors are no track's, not bad ones.
  const struct {
    const char* image;
    const char* not_scanned;
  } audio_first[] = {{"audiofirst.cue", "[]"}, {"dao.nrg", "[]"}, {"tao.nrg", "[(300, 150, None)]"}};
  for (const auto& c : audio_first) {
    SCOPED_TRACE(c.image);
    const RunResult r = telvorn(dir, std::string("scan --json ") + c.image);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(py(r.out, "[t['audio'] for t in d['tracks']], d['tracks'][0]['first'], d['tracks'][0]['length'] >= 300, "
                        "d['bad_runs'], d['c2_runs'], d['first'], d['last'] + 1 == d['tracks'][1]['first'] + "
                        "d['tracks'][1]['length'], min(p[1] for p in d['speed_kbps']) > 0"),
              "[True, False] 0 True [] [] 0 True True");
    EXPECT_EQ(py(r.out, "[(n['first'], n['count'], n['audio_track']) for n in d['not_scanned']]"), c.not_scanned);
  }
  // The audio-first disc as the drive sees it.
  const RunResult info = telvorn(dir, "info --json audiofirst.cue");
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(py(info.out, "[(t['number'], t['session'], t['first_sector'], t['sectors'], t['audio']) for t in d['tracks']]"),
            "[(1, 1, 0, 450, True), (2, 1, 450, " + py(info.out, "d['sectors'] - 450") + ", False)]");
}

TEST_F(ImageLayouts, LayoutsThatCannotBeReadSayWhy) {
  fixture("raw " + quote(disc.iso) + " " + quote(dir + "/raw.bin") + " 1 0");
  fixture("audio " + quote(dir + "/music.bin") + " 100");
  fixture("audio " + quote(dir + "/noise.bin") + " 100");
  capture("mkdir -p " + quote(dir + "/inner"));
  const struct Case {
    std::string image, says;
  } cases[] = {
      {sheet("inner/outside.cue", "FILE \"../raw.bin\" BINARY\n TRACK 01 MODE1/2352\n  INDEX 01 00:00:00\n"),
       "the file \"../raw.bin\" named in " + dir + "/inner/outside.cue is missing (it lies outside the cue sheet's folder)"},
      {sheet("odd.cue", "FILE raw.bin BINARY\n TRACK 01 MODE3/2352\n  INDEX 01 00:00:00\n"),
       "not a readable cue sheet (track 1 is of a type this reader does not know (MODE3/2352))"},
      // Opened, but it has no files to list.
      {sheet("music.cue", "FILE music.bin BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n"),
       "an audio disc: no volume, no files (telvorn scan reads its tracks)"},
      {sheet("gone.cue", "FILE gone.bin BINARY\n TRACK 01 MODE1/2352\n  INDEX 01 00:00:00\n"),
       "the file \"gone.bin\" named in " + dir + "/gone.cue is missing (No such file or directory)"},
      {sheet("early.cue", "TRACK 01 MODE1/2352\nFILE raw.bin BINARY\n"), "line 1: TRACK before any FILE"},
      {sheet("noindex.cue", "FILE raw.bin BINARY\n TRACK 01 MODE1/2352\n"), "track 1 has no INDEX 01"},
      {dir + "/noise.bin", "no cue sheet beside it, no raw sectors (no sync pattern at its start)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    const RunResult r = telvorn(dir, "contents --json " + quote(c.image));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.image + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace clitest
