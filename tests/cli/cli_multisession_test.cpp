// A CD-R of two sessions, as a recorder leaves it: xorriso writes the first
// and then a second that adds a folder and replaces a file (-C / -M). Served
// as a cue sheet with REM SESSION, as a simulated drive over the disc's
// sectors with its table of contents in the profile, and as a simulated
// drive over that cue sheet with a defect: every command sees the second
// session's tree, info lists both sessions, and a bad sector in a file of
// the second session is named.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "cli_fixture.h"

namespace clitest {
namespace {

std::uint32_t sectors_of(const std::string& path) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(f.tellg()) / 2048);
}

TEST(MultiSession, EveryCommandSeesTheLastSession) {
  const std::string s1 = disctest::make_iso("s1", {{"A.TXT", 5000}, {"DIR/B.DAT", 100000}, {"OLD.TXT", 3000}},
                                            disctest::Writer::XORRISO, "-V MULTI");
  const std::string dir = s1.substr(0, s1.rfind('/'));
  const std::uint32_t first = sectors_of(s1);
  const std::uint32_t second = first + 11400;  // after lead-out, lead-in and pregap, as cdrecord -msinfo says
  // The second session: B.DAT replaced by a larger one, NEW/N.TXT added.
  capture("mkdir -p " + quote(dir + "/root2/DIR") + " " + quote(dir + "/root2/NEW") + " && head -c 200000 /dev/zero | tr '\\0' 'b' > " +
          quote(dir + "/root2/DIR/B.DAT") + " && head -c 70000 /dev/zero | tr '\\0' 'n' > " + quote(dir + "/root2/NEW/N.TXT"));
  int status = 0;
  const std::string log = capture("cd " + quote(dir) + " && xorriso -as mkisofs -quiet -V MULTI2 -C 0," +
                                      std::to_string(second) + " -M disc.iso -o s2.iso root2 2>&1",
                                  &status);
  ASSERT_EQ(status, 0) << log;
  const std::uint32_t length = sectors_of(dir + "/s2.iso");
  const std::string tree = isoinfo_entries(dir + "/s2.iso", second);
  ASSERT_NE(tree.find("('/NEW/N.TXT', False, "), std::string::npos) << tree;
  ASSERT_NE(tree.find("('/DIR/B.DAT', False, "), std::string::npos) << tree;
  const std::size_t b_at = tree.find("('/DIR/B.DAT', False, ") + 22;
  const std::uint32_t b = static_cast<std::uint32_t>(std::stoul(tree.substr(b_at)));
  ASSERT_GE(b, second);  // the replacing file lies in the second session

  write_text(dir + "/multi.cue", "REM SESSION 01\nFILE \"disc.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"
                                 "REM SESSION 02\nFILE \"s2.iso\" BINARY\n  TRACK 02 MODE1/2048\n    INDEX 01 00:00:00\n");
  // The disc's sectors in one file, the gap between the sessions empty.
  capture("cp " + quote(s1) + " " + quote(dir + "/whole.iso") + " && dd if=" + quote(dir + "/s2.iso") + " of=" +
          quote(dir + "/whole.iso") + " bs=2048 seek=" + std::to_string(second) + " conv=notrunc status=none");
  const std::string toc = "track = 1:0-" + std::to_string(first - 1) + ":data\ntrack = 2:" + std::to_string(second) + "-" +
                          std::to_string(second + length - 1) + ":data\n";
  const std::string defect = "unreadable = " + std::to_string(b + 3) + "\nclock = virtual\n";
  write_text(dir + "/whole.drive", "name = MULTI\nimage = whole.iso\n" + toc + defect);
  write_text(dir + "/cue.drive", "name = MULTICUE\nimage = multi.cue\n" + defect);

  const std::string sessions = "[(1, 1, 1, 0, " + std::to_string(first) + "), (2, 2, 2, " + std::to_string(second) + ", " +
                               std::to_string(length) + ")]";
  // The table of contents is in the fingerprint, the same whatever serves
  // it; the same sessions with an audio track more (in the gap) are another disc.
  write_text(dir + "/audio.drive", "name = MULTI\nimage = whole.iso\ntrack = 1:0-" + std::to_string(first - 1) +
                                       ":data\ntrack = 1:" + std::to_string(first) + "-" + std::to_string(first + 1499) +
                                       ":audio\ntrack = 2:" + std::to_string(second) + "-" +
                                       std::to_string(second + length - 1) + ":data\nclock = virtual\n");
  const RunResult audio = telvorn(dir, "info --json audio.drive");
  ASSERT_EQ(audio.status, 0) << audio.err;
  EXPECT_EQ(py(audio.out, "d['label'], d['sectors']"), "MULTI2 " + std::to_string(second + length));
  std::string fingerprint;
  for (const std::string drive : {"multi.cue", "whole.drive", "cue.drive"}) {
    SCOPED_TRACE(drive);
    const bool defective = drive != "multi.cue";
    const RunResult info = telvorn(dir, "info --json " + drive);
    ASSERT_EQ(info.status, 0) << info.err;
    if (fingerprint.empty()) fingerprint = py(info.out, "d['fingerprint']");
    EXPECT_EQ(py(info.out, "d['fingerprint']"), fingerprint);
    EXPECT_NE(py(audio.out, "d['fingerprint']"), fingerprint);
    EXPECT_EQ(py(info.out, "d['label'], d['files'], d['sectors']"), "MULTI2 4 " + std::to_string(second + length));
    EXPECT_EQ(py(info.out, "[(s['number'], s['first_track'], s['last_track'], s['first_sector'], s['sectors']) for s in d['sessions']]"),
              sessions);
    EXPECT_EQ(py(info.out, "[(t['number'], t['session'], t['audio']) for t in d['tracks']]"), "[(1, 1, False), (2, 2, False)]");
    const RunResult human = telvorn(dir, "info " + drive);
    EXPECT_NE(human.out.find("Sessions       2\n"), std::string::npos) << human.out;

    const RunResult contents = telvorn(dir, "contents --json " + drive);
    ASSERT_EQ(contents.status, 0) << contents.err;
    EXPECT_EQ(py(contents.out, "sorted((e['path'], e['directory'], e['first_sector'], e['length']) for e in d['entries'])"),
              tree);

    const RunResult scan = telvorn(dir, "scan --json " + drive);
    EXPECT_EQ(scan.status, defective ? 1 : 0) << scan.err;
    // The gap between the sessions is no track's: not read, and said so.
    EXPECT_EQ(py(scan.out, "[(n['first'], n['count'], n['audio_track']) for n in d['not_scanned']]"),
              "[(" + std::to_string(first) + ", 11400, None)]");
    if (defective) {
      EXPECT_EQ(py(scan.out, "[(r['first'], r['count']) for r in d['bad_runs']]"), "[(" + std::to_string(b + 3) + ", 1)]");
      EXPECT_EQ(py(scan.out, "[f['path'] for f in d['files']]"), "['/DIR/B.DAT']");
    }
    // ddrescue's account of the same sector, read back by `files`.
    const auto hex = [](std::uint64_t sector) {
      char text[32];
      std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(sector * 2048));
      return std::string(text);
    };
    write_text(dir + "/bad.map", "0x0 + 1\n0x0 " + hex(b + 3) + " +\n" + hex(b + 3) + " 0x800 -\n" + hex(b + 4) + " " +
                                     hex(second + length - b - 4) + " +\n");
    const RunResult files = telvorn(dir, "files --json --mapfile bad.map " + drive);
    EXPECT_EQ(files.status, 1) << files.err;
    EXPECT_EQ(py(files.out, "[f['path'] for f in d['files']]"), "['/DIR/B.DAT']");
  }
}

}  // namespace
}  // namespace clitest
