// A walk of the disc's tree that cannot be finished is never a short
// listing called complete: every command prints what it read, then one line
// a reason on standard error, and exits 2.
#include <gtest/gtest.h>

#include <sstream>

#include "cli_fixture.h"

namespace {

using namespace clitest;

// Breaks a test disc in one place at a time, by patching a copy of the image, by a drive profile
// with an unreadable sector or by a tree too deep, and compares the program's exit status, error
// text and remaining output with what that damage should give. Sector numbers are looked up in the
// image made for the test, so no layout is fixed here. Descriptor patches count from byte 32768,
// sector 16, where ISO 9660 puts the primary volume descriptor.
constexpr long PVD = 16 * 2048;

// The sector of a directory of the test disc, by isoinfo.
std::uint64_t directory_sector(const std::string& iso, const std::string& name) {
  std::istringstream out(capture("isoinfo -l -i " + quote(iso)));
  for (std::string line; std::getline(out, line);) {
    const std::size_t close = line.find("]  ");
    if (line.empty() || line[0] != 'd' || close == std::string::npos) continue;
    // The space after the name keeps "." from matching ".." and DIR from matching a longer name.
    // The first match wins, so "." gives the root, which isoinfo lists first. stoull skips the
    // padding after the bracket and stops at the next space.
    if (line.substr(close + 3, name.size() + 1) == name + " ") return std::stoull(line.substr(line.find('[') + 1));
  }
  ADD_FAILURE() << "no directory " << name;
  return 0;
}

TEST(CliWalkProblems, UnusableVolumesGiveTheirReason) {
  const TestDisc disc = make_test_disc();
  struct Case {
    const char* what;
    long offset;
    std::string bytes;
    const char* reason;
  };
  // Sizes are stored little-endian, then big-endian: 00 10 10 00 is 4096 twice. Strings holding
  // NULs need an explicit length, or they would end at the first one. The garbage covers
  // descriptor bytes 40 to 199, so block size and root record are both broken, and the block size
  // must be the reason given.
  const Case cases[] = {
      {"size 0", PVD + 80, std::string(8, '\0'), "Volume size is 0"},
      {"block size 4096", PVD + 128, std::string("\0\x10\x10\0", 4), "Block size is not 512, 1024 or 2048"},
      {"no primary descriptor", PVD, "\x02", "No primary volume descriptor"},
      {"broken root record", PVD + 156, "\x01", "Root directory record is broken"},
      {"a descriptor of garbage", PVD + 40, std::string(160, '0'), "Block size is not 512, 1024 or 2048"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case, so that patches do not add up.
    capture("cp " + quote(disc.iso) + " " + quote(disc.dir + "/bad.iso"));
    disctest::patch(disc.dir + "/bad.iso", c.offset, c.bytes);
    for (const char* command : {"info", "contents", "info --json", "contents --json"}) {
      SCOPED_TRACE(command);
      const RunResult r = telvorn(disc.dir, std::string(command) + " bad.iso");
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err, std::string("telvorn: bad.iso: ") + c.reason + "\n");
    }
  }
}

TEST(CliWalkProblems, AnUnreadableDirectorySectorIsADriveErrorAfterWhatWasRead) {
  const TestDisc disc = make_test_disc();
  const std::uint64_t sub = directory_sector(disc.iso, "SUB");
  write_text(disc.dir + "/hole.drive",
             "image = disc.iso\nunreadable = " + std::to_string(sub) + "\nclock = virtual\n");
  const std::string line = "telvorn: hole.drive: /DIR/SUB: Sector " + std::to_string(sub) + " cannot be read\n";
  const RunResult contents = telvorn(disc.dir, "contents --json --clock=virtual hole.drive");
  EXPECT_EQ(contents.status, 2);
  EXPECT_EQ(contents.err, line);
  EXPECT_EQ(py(contents.out, "d['complete'], [e['path'] for e in d['entries']][:3]"),
            "False ['/A.TXT', '/DIR', '/DIR/B.DAT']");
  const RunResult info = telvorn(disc.dir, "info --clock=virtual hole.drive");
  EXPECT_EQ(info.status, 2);
  EXPECT_EQ(info.err, line);
  EXPECT_NE(info.out.find("Directories    "), std::string::npos) << info.out;
  // A file search cut short names fewer files than the bad areas meet.
  const std::uint64_t b = disc.file("/DIR/B.DAT").lba;
  std::ostringstream map;
  // std::hex stays set on the stream, so the second offset is hexadecimal too: for sector 30 both
  // are 0xf000. Only the first sector of B.DAT is marked bad.
  map << "# Mapfile\n0x0 +\n0x0 0x" << std::hex << b * 2048 << " +\n0x" << b * 2048 << " 0x800 -\n";
  write_text(disc.dir + "/b.map", map.str());
  const RunResult files = telvorn(disc.dir, "files --json --clock=virtual --mapfile b.map hole.drive");
  EXPECT_EQ(files.status, 2);
  EXPECT_EQ(files.err, line);
  EXPECT_EQ(py(files.out, "[f['path'] for f in d['files']]"), "['/DIR/B.DAT']");
}

TEST(CliWalkProblems, APathPastTheLimitAndADirectoryPastTheVolumeAreNamed) {
  // 120 levels of 9 characters: the directories past 1024 are not read.
  std::vector<disctest::TreeFile> tree;
  std::string path;
  for (int i = 1; i <= 120; ++i) {
    char level[16];
    std::snprintf(level, sizeof level, "DIR%05d/", i);
    path += level;
  }
  tree.push_back({path + "F.TXT", 10});
  const std::string iso = disctest::make_iso("deep", tree);
  const std::string dir = iso.substr(0, iso.rfind('/'));
  const RunResult r = telvorn(dir, "info --json disc.iso");
  EXPECT_EQ(r.status, 2);
  // 113 levels make 1017 characters and 114 make 1026, so level 114 is the first past the limit:
  // counted, but not opened, which leaves F.TXT unseen.
  EXPECT_EQ(py(r.out, "d['directories'], d['files']"), "114 0");
  std::string named;
  for (int i = 1; i <= 114; ++i) {
    char level[16];
    std::snprintf(level, sizeof level, "/DIR%05d", i);
    named += level;
  }
  EXPECT_EQ(r.err, "telvorn: disc.iso: " + named + ": Path over 1024 characters; not read\n");

  // The length of DIR's record forged past the end of the volume: read up
  // to the end, and said.
  const TestDisc disc = make_test_disc();
  const std::string bytes = read_text(disc.iso);
  const std::size_t root = directory_sector(disc.iso, ".") * 2048;
  // Steps from record to record by the length in each one's first byte; byte 32 holds the name's
  // length and the name follows.
  std::size_t at = root;
  while (at < root + 2048 && !(bytes[at + 32] == 3 && bytes.compare(at + 33, 3, "DIR") == 0)) at += static_cast<unsigned char>(bytes[at]);
  ASSERT_LT(at, root + 2048);
  capture("cp " + quote(disc.iso) + " " + quote(disc.dir + "/long.iso"));
  // Bytes 10 to 17 of a record hold the data length in both byte orders; 0x7f000000 is 2130706432.
  disctest::patch(disc.dir + "/long.iso", static_cast<long>(at) + 10, std::string("\0\0\0\x7f\x7f\0\0\0", 8));
  const RunResult forged = telvorn(disc.dir, "contents long.iso");
  EXPECT_EQ(forged.status, 2);
  // The next directory's records are not taken for DIR's.
  EXPECT_EQ(forged.err,
            "telvorn: long.iso: /DIR: Directory length 2130706432 runs past the end of the volume; read up to it\n"
            "telvorn: long.iso: /DIR: Directory length 2130706432 runs into the next directory at byte 2048; read up to it\n");
  std::string want = telvorn(disc.dir, "contents disc.iso").out;
  // The forged length has ten digits, so it replaces "2048" and the six characters before it, and
  // the column keeps its width. All other output must equal the undamaged disc's.
  want.replace(want.find("2048  /DIR/\n") - 6, 10, "2130706432");
  EXPECT_EQ(forged.out, want);
}

}  // namespace
