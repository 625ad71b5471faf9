// telvorn copy on simulated drives with unreadable and weak sectors over
// discs written at test time: whole files byte for byte, damaged files
// with exactly the unreadable sectors as zeros and listed with them.
#include <gtest/gtest.h>

#include "rescue/copy_fixture.h"

namespace {

using namespace copytest;

// A tree with nested folders, long names, files of many sizes and a crowd
// of small files.
std::vector<SourceFile> tree_files() {
  std::vector<SourceFile> f = {
      {"A long name with spaces.txt", 5000},
      {"deep/er/and deeper/still/leaf.bin", 70000},
      {"deep/er/b.dat", 300000},
      {"empty folder/", 0},
      {"zero.txt", 0},
      {"odd-sized piece.raw", 2049},
      {"big.bin", 1500000},
      {"a rather long name that no ISO 9660 name holds, kept by Rock Ridge.txt", 1234},
  };
  for (int i = 0; i < 300; ++i) f.push_back({"many/small file " + std::to_string(i) + ".txt", static_cast<std::uint64_t>(1 + i * 37 % 3000)});
  return f;
}

class CopyTest : public testing::Test {
 protected:
  // Each test its own disc, in its own folder: CTest runs them side by side.
  void SetUp() override { disc_ = make_disc("tree", tree_files()); }
  const Disc& disc() const { return disc_; }
  std::string out_dir(const std::string& name) const { return disctest::fresh_dir(name) + "/copy"; }
  // Every file of the disc in `copy`: whole as its source, or with zeros
  // where `bad` sectors lie; and the JSON report says the same.
  void expect_tree(const std::string& copy, const std::set<std::uint64_t>& bad, const std::string& json) const {
    std::map<std::string, std::string> listed;
    std::istringstream lines(py(json, "'\\n'.join('%s|%s|%s|%s' % (x['path'], x['status'], x['unread'], x['written_as']) "
                                      "for x in d['files'])"));
    for (std::string line; std::getline(lines, line);) listed[line.substr(0, line.find('|'))] = line;
    EXPECT_EQ(listed.size(), disc().files.size());
    for (const auto& [path, f] : disc().files) {
      const auto zeros = ranges_in(f, bad);
      expect_copy(disc().root + path, copy + path, zeros);
      EXPECT_EQ(listed[path], path + "|" + (zeros.empty() ? "whole" : "damaged") + "|" + ranges_text(zeros) + "|" +
                                  path.substr(1));
    }
  }
  Disc disc_;
};

TEST_F(CopyTest, WholeFilesAreIdenticalAndDamagedOnesHaveExactlyTheUnreadableSectorsAsZeros) {
  const DiscFile& b = disc().file("/deep/er/b.dat");
  const DiscFile& big = disc().file("/big.bin");
  const DiscFile& leaf = disc().file("/deep/er/and deeper/still/leaf.bin");
  const DiscFile& small = disc().file("/many/small file 7.txt");
  const std::uint64_t b0 = b.parts[0].lba, g0 = big.parts[0].lba;
  // A run inside b.dat, its last sector, a run across a run boundary of
  // big.bin, a single sector in a small file, and leaf.bin's first sector.
  const std::set<std::uint64_t> bad = {b0 + 3, b0 + 4, b0 + 5, b0 + b.parts[0].blocks - 1,
                                       g0 + 60, g0 + 61, g0 + 62, g0 + 63, g0 + 64, g0 + 65,
                                       small.parts[0].lba, leaf.parts[0].lba};
  std::string lines;
  for (std::uint64_t s : bad) lines += "unreadable = " + std::to_string(s) + "\n";
  // Weak sectors that give in after two failures.
  lines += "weak = " + std::to_string(g0 + 200) + ":2\nweak = " + std::to_string(b0 + 40) + ":1\n";
  const std::string drive = profile(disc(), "bad", lines);
  const std::string copy = out_dir("out");
  const RunResult r = telvorn(disc(), "copy --clock=virtual --reaction 3 --json " + quote(drive) + " " + quote(copy));
  ASSERT_EQ(r.status, 1) << r.err;
  expect_tree(copy, bad, r.out);
  EXPECT_EQ(py(r.out, "(d['result'], d['bad_sectors'], d['damaged_files'], d['recovered_sectors'])"), "finished 12 4 2");
  // The list in the folder names each damaged file with its ranges.
  const std::string list = read_text(copy + "/telvorn-rescue.txt");
  EXPECT_NE(list.find("/deep/er/b.dat  ->  deep/er/b.dat\n"), std::string::npos) << list;
  const auto br = ranges_in(b, bad);
  EXPECT_NE(list.find("unread bytes: " + std::to_string(br[0].first) + "-" + std::to_string(br[0].second - 1) + " " +
                      std::to_string(br[1].first) + "-" + std::to_string(br[1].second - 1) + "\n"),
            std::string::npos)
      << list;
  EXPECT_EQ(list.find("/many/small file 8.txt"), std::string::npos) << "a whole file is not listed";
}

// The reaction is the scan's: a weak sector comes back when it is read
// often enough, and reaction 1 reads a failing sector once.
TEST_F(CopyTest, WeakSectorsComeBackWithEnoughAttempts) {
  const DiscFile& big = disc().file("/big.bin");
  const std::uint64_t w = big.parts[0].lba + 100;
  const std::string drive = profile(disc(), "weak", "weak = " + std::to_string(w) + ":2\n");
  struct Case {
    int reaction;
    int passes;
    bool whole;
  } cases[] = {{1, 0, false}, {3, 0, true}, {5, 0, true}, {16, 0, true}, {1, 2, true}, {1, 1, false}};
  for (const Case& c : cases) {
    const std::string copy = out_dir("r" + std::to_string(c.reaction) + "p" + std::to_string(c.passes));
    const RunResult r = telvorn(disc(), "copy --clock=virtual --json --reaction " + std::to_string(c.reaction) +
                                            " --passes " + std::to_string(c.passes) + " " + quote(drive) + " " + quote(copy));
    EXPECT_EQ(r.status, c.whole ? 0 : 1) << c.reaction << " " << c.passes << r.err;
    expect_copy(disc().root + "/big.bin", copy + "/big.bin",
                c.whole ? std::vector<std::pair<std::uint64_t, std::uint64_t>>{} : ranges_in(big, {w}));
  }
}

TEST_F(CopyTest, DamagedFilesAreKeptNamedAsideOrLeftOut) {
  const DiscFile& b = disc().file("/deep/er/b.dat");
  const std::string drive = profile(disc(), "one", "unreadable = " + std::to_string(b.parts[0].lba + 2) + "\n");
  struct Case {
    const char* mode;
    const char* name;  // what the folder holds of b.dat, "" nothing
  } cases[] = {{"keep", "b.dat"}, {"suffix", "b.dat.damaged"}, {"skip", ""}};
  for (const Case& c : cases) {
    const std::string copy = out_dir(c.mode);
    const RunResult r = telvorn(disc(), std::string("copy --clock=virtual --json --damaged=") + c.mode + " " +
                                            quote(drive) + " " + quote(copy));
    EXPECT_EQ(r.status, 1) << c.mode << r.err;
    const std::string files = capture("cd " + quote(copy + "/deep/er") + " && ls");
    EXPECT_EQ(files, std::string("and deeper\n") + (*c.name ? std::string(c.name) + "\n" : "")) << c.mode;
    if (*c.name) expect_copy(disc().root + "/deep/er/b.dat", copy + "/deep/er/" + c.name, ranges_in(b, {b.parts[0].lba + 2}));
    EXPECT_EQ(py(r.out, "[x['written_as'] for x in d['files'] if x['path'] == '/deep/er/b.dat'][0]"),
              *c.name ? std::string("deep/er/") + c.name : "None");
    expect_copy(disc().root + "/big.bin", copy + "/big.bin", {});
  }
}

// On a terminal, standard error gets the progress line: the pass, files
// done, bytes, bad sectors so far and the time left; it is cleared at the end.
TEST_F(CopyTest, ATerminalGetsTheProgressLine) {
  const std::string drive = profile(disc(), "slow", "speed = 1\nunreadable = " +
                                                        std::to_string(disc().file("/big.bin").parts[0].lba + 30) + "\n");
  const std::string copy = out_dir("progress");
  const std::string line = quote(clitest::program()) + " copy --clock=virtual " + quote(drive) + " " + quote(copy) + " >/dev/null";
  const std::string seen = capture("script -qec " + quote(line) + " /dev/null");
  EXPECT_NE(seen.find("\rpass 1  files "), std::string::npos) << seen.substr(0, 300);
  EXPECT_NE(seen.find(" of " + std::to_string(disc().files.size()) + "  0.1 MiB of 2.5 MiB"), std::string::npos)
      << seen.substr(0, 300);
  EXPECT_NE(seen.find("bad 1  left 0:00:"), std::string::npos) << seen.substr(0, 300);
  EXPECT_EQ(seen.substr(seen.size() - 4), "\r\x1b[K") << seen.substr(seen.size() - 100);
}

TEST_F(CopyTest, FilesAndFoldersGetTheDiscsDates) {
  const std::string copy = out_dir("dates");
  const RunResult r = telvorn(disc(), "copy --clock=virtual " + quote(disc().iso) + " " + quote(copy));
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* p : {"/big.bin", "/deep", "/zero.txt", "/empty folder"}) {
    struct stat st{};
    ASSERT_EQ(::stat((copy + p).c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_mtime, 1549188000) << p;
  }
}

TEST_F(CopyTest, AFolderThatIsNotAnEarlierCopyOfThisDiscIsRefused) {
  const std::string base = disctest::fresh_dir("refuse");
  const std::string copy = base + "/copy";
  capture("mkdir -p " + quote(copy) + " && echo mine > " + quote(copy + "/notes.txt"));
  RunResult r = telvorn(disc(), "copy --clock=virtual " + quote(disc().iso) + " " + quote(copy));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
  EXPECT_EQ(capture("ls " + quote(copy)), "notes.txt\n");
  r = telvorn(disc(), "copy --clock=virtual --force " + quote(disc().iso) + " " + quote(copy));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_text(copy + "/notes.txt"), "mine\n");
  // Now it is this disc's copy: taken again without --force.
  r = telvorn(disc(), "copy --clock=virtual " + quote(disc().iso) + " " + quote(copy));
  EXPECT_EQ(r.status, 0) << r.err;
  // Another disc's copy is refused, and so is another disc's mapfile.
  const Disc other = make_disc("other", {{"x.txt", 10}});
  r = telvorn(other, "copy --clock=virtual " + quote(other.iso) + " " + quote(copy));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("another disc"), std::string::npos) << r.err;
  r = telvorn(other, "copy --clock=virtual --mapfile " + quote(copy + "/telvorn-rescue.map") + " " + quote(other.iso) +
                         " " + quote(base + "/fresh"));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("another disc"), std::string::npos) << r.err;
}

// A file past 4 GiB lies in two extents (ISO level 3); it stays sparse in
// the copy, and an unreadable sector in either extent lands at its place.
TEST(CopyLarge, AFileOverFourGibInTwoExtentsIsCopiedSparseWithItsDamageInPlace) {
  const Disc disc = make_disc("large", {{"deep/er/huge.bin", 4700000000ull, true}, {"after.txt", 3000}});
  const DiscFile& huge = disc.file("/deep/er/huge.bin");
  ASSERT_EQ(huge.parts.size(), 2u) << "xorriso made one extent";
  const std::uint64_t tail = huge.sector_of(huge.size - 1000), early = huge.parts[0].lba + 1000;
  const std::string drive = profile(disc, "big", "unreadable = " + std::to_string(early) + "\nunreadable = " +
                                                     std::to_string(tail) + "\n");
  const std::string copy = disctest::fresh_dir("out") + "/copy";
  const RunResult r = telvorn(disc, "copy --clock=virtual --json " + quote(drive) + " " + quote(copy));
  ASSERT_EQ(r.status, 1) << r.err;
  const auto zeros = ranges_in(huge, {early, tail});
  ASSERT_EQ(zeros.size(), 2u);
  EXPECT_GT(zeros[1].first, std::uint64_t{1} << 32);
  EXPECT_EQ(py(r.out, "[x['unread'] for x in d['files'] if x['path'] == '/deep/er/huge.bin'][0]"), ranges_text(zeros));
  expect_copy(disc.root + "/deep/er/huge.bin", copy + "/deep/er/huge.bin", zeros);
  expect_copy(disc.root + "/after.txt", copy + "/after.txt", {});
  struct stat st{};
  ASSERT_EQ(::stat((copy + "/deep/er/huge.bin").c_str(), &st), 0);
  EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, std::uint64_t{64} << 20) << "the holes were written";
}

// The owner's names come from Rock Ridge; a symbolic link is named in the
// list, never made (it could point anywhere).
TEST(CopyNames, RockRidgeNamesAreUsedAndLinksAreLeftOut) {
  const std::string dir = disctest::fresh_dir("names");
  capture("cd " + quote(dir) + " && mkdir -p root/Sub && echo data > 'root/Sub/Mixed Case and a long name of fifty-six characters.txt' && "
          "ln -s /etc/passwd root/link && xorriso -as mkisofs -quiet -R -o disc.iso root 2>/dev/null");
  const RunResult r = clitest::telvorn(dir, "copy --clock=virtual --json disc.iso out");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_text(dir + "/out/Sub/Mixed Case and a long name of fifty-six characters.txt"), "data\n");
  EXPECT_EQ(py(r.out, "d['left_out']"), "[{'path': '/link', 'kind': 'symlink', 'link_target': '/etc/passwd'}]");
  EXPECT_EQ(capture("cd " + quote(dir + "/out") + " && find . -type l"), "");
  EXPECT_NE(read_text(dir + "/out/telvorn-rescue.txt").find("Left out    /link (symlink to /etc/passwd)\n"), std::string::npos);
}

TEST(CopyUsage, WrongCommandLinesAreUsageErrors) {
  const std::string dir = disctest::fresh_dir("usage");
  for (const char* args : {"copy", "copy d.iso", "copy a b c", "copy a b --damaged=maybe", "copy a b --passes x",
                           "copy a b --block 25", "scan a --passes 2", "scan a --force"}) {
    const RunResult r = clitest::telvorn(dir, args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_NE(r.err.find("telvorn: "), std::string::npos) << args;
  }
}

}  // namespace
