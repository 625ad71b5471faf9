// A copy stopped (SIGKILL, SIGTERM) and run again, merges of two damaged
// copies of one disc and of a ddrescue rescue, and discs whose names try to
// leave the target folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "fixtures/cdfs_disc_builder.h"
#include "rescue/copy_fixture.h"

namespace {

using namespace copytest;

std::vector<SourceFile> resume_files() {
  std::vector<SourceFile> f = {{"one.bin", 400000}, {"sub/two.bin", 700000}, {"sub/deeper/three.bin", 300000}};
  for (int i = 0; i < 200; ++i) f.push_back({"small/f" + std::to_string(i) + ".txt", static_cast<std::uint64_t>(100 + i * 53 % 4000)});
  return f;
}

// What a copy leaves in its folder, to compare two copies: every file and
// folder with its size, date and bytes (the folder itself has no date of
// the disc), and the files the list says are not whole.
std::string folder_state(const std::string& dir) {
  const std::string files = capture("cd " + quote(dir) +
                                    " && find . -mindepth 1 -path ./telvorn-rescue.txt -prune -o -path ./telvorn-rescue.map -prune -o "
                                    "-printf '%y %s %T@ %p\\n' | sort && find . -type f ! -name 'telvorn-rescue.*' -print0 | "
                                    "sort -z | xargs -0 md5sum");
  const std::string list = read_text(dir + "/telvorn-rescue.txt");
  const std::size_t from = list.find("Files not whole");
  return files + (from == std::string::npos ? std::string() : list.substr(from));
}

std::string map_areas(const std::string& path) {
  std::string areas;
  std::istringstream in(read_text(path));
  bool past_position = false;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    if (past_position) areas += line + "\n";
    past_position = true;
  }
  return areas;
}

// Killed or stopped at ten random moments and run again each time, the copy
// ends as one run through: the same files, bytes, dates and list.
TEST(CopyResume, StoppedAtTenRandomMomentsItEndsAsOneRunThrough) {
  const Disc disc = make_disc("resume", resume_files());
  const DiscFile& two = disc.file("/sub/two.bin");
  const DiscFile& f7 = disc.file("/small/f7.txt");
  const std::uint64_t t0 = two.parts[0].lba;
  // Real time: about 18 s a run through at 0.8x, with two unreadable
  // places and a weak sector.
  const std::string lines = "speed = 0.8\nclock = real\nerror_ms = 50\nunreadable = " + std::to_string(t0 + 10) + "-" +
                            std::to_string(t0 + 12) + "\nunreadable = " + std::to_string(f7.parts[0].lba) +
                            "\nweak = " + std::to_string(t0 + 200) + ":1\n";
  const std::string drive = profile(disc, "slow", lines);
  const std::string ref = disctest::fresh_dir("ref") + "/copy", copy = disctest::fresh_dir("copy") + "/copy";
  const RunResult whole = telvorn(disc, "copy --clock=virtual --reaction 3 " + quote(drive) + " " + quote(ref));
  ASSERT_EQ(whole.status, 1) << whole.err;

  // TELVORN_TEST_SEED repeats a run's moments.
  const char* given = std::getenv("TELVORN_TEST_SEED");
  const unsigned seed = given ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : std::random_device{}();
  std::mt19937 rng(seed);
  // Most moments within the first 2 s of a run, two after its mapfile was
  // first rewritten (3 s): a killed run keeps only what that holds.
  std::uniform_int_distribution<int> early(100, 2000), late(3200, 3800);
  for (int i = 0; i < 10; ++i) {
    const bool kill9 = i % 2 == 0;
    const int wait_ms = i == 4 || i == 7 ? late(rng) : early(rng);
    const RunResult r = clitest::run_in(
        disc.dir, quote(clitest::program()) + " copy --reaction 3 " + quote(drive) + " " + quote(copy) +
                      " </dev/null >/dev/null 2>&1 & pid=$!; sleep " + std::to_string(wait_ms / 1000.0) + "; kill -" +
                      (kill9 ? "KILL" : "TERM") + " $pid; wait $pid; echo $?");
    EXPECT_EQ(std::atoi(r.out.c_str()), kill9 ? 137 : 3) << "seed " << seed << ", run " << i << " at " << wait_ms << " ms";
  }
  const RunResult last = telvorn(disc, "copy --reaction 3 " + quote(drive) + " " + quote(copy));
  ASSERT_EQ(last.status, 1) << last.err;
  const std::string got = folder_state(copy), want = folder_state(ref);
  if (got != want) {
    write_text(copy + ".state", got);
    write_text(ref + ".state", want);
    ADD_FAILURE() << "seed " << seed << ": the copies differ:\n"
                  << capture("diff " + quote(ref + ".state") + " " + quote(copy + ".state") + " | head -20");
  }
  EXPECT_EQ(map_areas(copy + "/telvorn-rescue.map"), map_areas(ref + "/telvorn-rescue.map")) << "seed " << seed;
  expect_copy(disc.root + "/sub/two.bin", copy + "/sub/two.bin", ranges_in(two, {t0 + 10, t0 + 11, t0 + 12}));
}

// A run again after a whole copy reads nothing and writes no file again.
TEST(CopyResume, WholeFilesAreNotWrittenAgain) {
  const Disc disc = make_disc("again", resume_files());
  const std::string copy = disctest::fresh_dir("copy") + "/copy";
  ASSERT_EQ(telvorn(disc, "copy --clock=virtual " + quote(disc.iso) + " " + quote(copy)).status, 0);
  capture("touch -d '2001-01-01 UTC' " + quote(copy + "/one.bin") + " && chmod a-w " + quote(copy + "/one.bin"));
  const RunResult r = telvorn(disc, "copy --clock=virtual --json " + quote(disc.iso) + " " + quote(copy));
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat st{};
  ASSERT_EQ(::stat((copy + "/one.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u) << "one.bin was made again";
  // A file removed meanwhile is read again.
  ::unlink((copy + "/sub/two.bin").c_str());
  EXPECT_EQ(telvorn(disc, "copy --clock=virtual " + quote(disc.iso) + " " + quote(copy)).status, 0);
  expect_copy(disc.root + "/sub/two.bin", copy + "/sub/two.bin", {});
}

// Two damaged copies of one disc (or two drives), with unreadable sectors
// where the other has none, give every file whole in one folder.
TEST(CopyMerge, TwoProfilesWithDisjointDefectsGiveEveryFileWhole) {
  const Disc disc = make_disc("merge", resume_files());
  const std::uint64_t one = disc.file("/one.bin").parts[0].lba, two = disc.file("/sub/two.bin").parts[0].lba;
  const std::uint64_t three = disc.file("/sub/deeper/three.bin").parts[0].lba;
  const std::string a = profile(disc, "a", "unreadable = " + std::to_string(one + 5) + "-" + std::to_string(one + 9) +
                                               "\nunreadable = " + std::to_string(two + 100) + "\n");
  const std::string b = profile(disc, "b", "unreadable = " + std::to_string(three) + "-" + std::to_string(three + 3) +
                                               "\nunreadable = " + std::to_string(two + 101) + "\n");
  const std::string base = disctest::fresh_dir("merged");
  const std::string copy = base + "/copy", map = base + "/rescue.map";
  RunResult r = telvorn(disc, "copy --clock=virtual --json --mapfile " + quote(map) + " " + quote(a) + " " + quote(copy));
  ASSERT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(py(r.out, "(d['damaged_files'], d['bad_sectors'])"), "2 6");
  r = telvorn(disc, "copy --clock=virtual --json --mapfile " + quote(map) + " " + quote(b) + " " + quote(copy));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(py(r.out, "(d['damaged_files'], d['bad_sectors'], d['whole_files'])"), "0 0 " + std::to_string(disc.files.size()));
  for (const auto& [path, f] : disc.files) expect_copy(disc.root + path, copy + path, {});
  // The mapfile is ddrescue's: ddrescuelog reads it, and nothing is bad.
  EXPECT_EQ(capture("ddrescuelog -b2048 -l- " + quote(map)), "");
}

// A partial rescue by GNU ddrescue (its image and mapfile) is merged: only
// the sectors it finished are taken from its image, whose other sectors are
// zeros it never read; the drive then gives the rest.
TEST(CopyMerge, APartialRescueOfDdrescueIsMerged) {
  const Disc disc = make_disc("ddrescue", resume_files());
  const std::string base = disctest::fresh_dir("rescue");
  const std::string img = base + "/part.iso", map = base + "/part.map", copy = base + "/copy";
  struct stat st{};
  ASSERT_EQ(::stat(disc.iso.c_str(), &st), 0);
  int status = 0;
  const std::string log = capture("ddrescue -q -b2048 -s 800KiB " + quote(disc.iso) + " " + quote(img) + " " + quote(map) +
                                      " 2>&1 && truncate -s " + std::to_string(st.st_size) + " " + quote(img),
                                  &status);
  ASSERT_EQ(status, 0) << log;
  RunResult r = telvorn(disc, "copy --clock=virtual --json --image-map " + quote(map) + " " + quote(img) + " " + quote(copy));
  ASSERT_EQ(r.status, 1) << r.err;
  // Whatever lies past the 800 KiB ddrescue read is not taken.
  std::istringstream listed(py(r.out, "'\\n'.join('%s|%s' % (x['path'], x['unread']) for x in d['files'])"));
  std::map<std::string, std::string> unread;
  for (std::string line; std::getline(listed, line);) unread[line.substr(0, line.find('|'))] = line.substr(line.find('|') + 1);
  int past = 0;
  for (const auto& [path, f] : disc.files) {
    std::set<std::uint64_t> missing;
    for (std::uint64_t pos = 0; pos < f.size; pos += 2048)
      if (f.sector_of(pos) >= 400) missing.insert(f.sector_of(pos));
    past += !missing.empty();
    EXPECT_EQ(unread[path], ranges_text(ranges_in(f, missing))) << path;
  }
  EXPECT_GT(past, 0);
  r = telvorn(disc, "copy --clock=virtual " + quote(disc.iso) + " " + quote(copy));
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto& [path, f] : disc.files) expect_copy(disc.root + path, copy + path, {});
}

// A crafted disc whose names try to leave the folder, carry control
// characters, or map to one name; and a link planted in the folder.
TEST(CopyHostile, NamesFromTheDiscWriteNothingOutsideTheFolder) {
  cdfs_fixture::Disc d(false, 2048, 64);
  d.descriptor(20);
  const std::vector<std::pair<std::string, std::uint32_t>> names = {
      {"..", 30}, {"../../escape.txt", 31}, {"a/b", 32}, {"a_b", 33}, {"ctl\x01\x1b[2J", 34},
      {"telvorn-rescue.txt", 35}, {"/etc/passwd", 36}, {std::string("nul\0x", 5), 37}, {"planted", 38}};
  using cdfs_fixture::Rec;
  using cdfs_fixture::SECTOR;
  using cdfs_fixture::self;
  using cdfs_fixture::parent;
  using cdfs_fixture::file;
  using cdfs_fixture::dir;
  std::vector<Rec> root = {self(20), parent(20)};
  for (const auto& [name, lba] : names) {
    root.push_back(file(name, lba, 100));
    std::vector<std::uint8_t> data(100, static_cast<std::uint8_t>('A' + (lba - 30)));
    d.put(static_cast<std::size_t>(lba) * SECTOR, data);
  }
  root.push_back(dir("..", 40));
  root.push_back(dir("/", 41));
  d.directory(20, root);
  d.directory(40, {self(40), parent(20), file("x", 45, 10)});
  d.directory(41, {self(41), parent(20), file("..", 46, 10)});
  d.put(45 * SECTOR, std::vector<std::uint8_t>(10, 'X'));
  d.put(46 * SECTOR, std::vector<std::uint8_t>(10, 'Y'));
  const std::string base = disctest::fresh_dir("hostile");
  const std::string iso = base + "/disc/hostile.iso";
  capture("mkdir -p " + quote(base + "/disc") + " " + quote(base + "/outside") + " " + quote(base + "/copy"));
  write_text(iso, std::string(d.bytes.begin(), d.bytes.end()));
  write_text(base + "/outside/target", "keep me\n");
  ASSERT_EQ(::symlink("../outside/target", (base + "/copy/planted").c_str()), 0);
  ASSERT_EQ(::symlink("../outside", (base + "/copy/_").c_str()), 0);
  // The file with control characters in its name is damaged, so the list
  // names it.
  write_text(base + "/disc/bad.drive", "image = hostile.iso\nunreadable = 34\n");
  const RunResult r = clitest::run_in(base + "/disc", quote(clitest::program()) + " copy --clock=virtual --force --json bad.drive ../copy");
  ASSERT_EQ(r.status, 1) << r.err << r.out;
  EXPECT_EQ(capture("cd " + quote(base) + " && find outside disc | sort"),
            "disc\ndisc/bad.drive\ndisc/hostile.iso\ndisc/stderr.txt\noutside\noutside/target\n");
  EXPECT_EQ(read_text(base + "/outside/target"), "keep me\n");
  EXPECT_EQ(capture("cd " + quote(base + "/copy") + " && find . -type l"), "");
  EXPECT_EQ(capture("cd " + quote(base + "/copy") + " && find . | LC_ALL=C sort"),
            // The file "..": "_.."; the folder "..": "_..~2"; the folder "/"
            // and its file "..": "_/_..".
            ".\n./.._.._escape.txt\n./_\n./_..\n./_..~2\n./_..~2/x\n./_/_..\n./_etc_passwd\n./a_b\n./a_b~2\n./ctl__[2J\n"
            "./nul_x\n./planted\n./telvorn-rescue.map\n./telvorn-rescue.txt\n./telvorn-rescue~2.txt\n");
  // The list shows the disc's names with their control characters escaped.
  const std::string list = read_text(base + "/copy/telvorn-rescue.txt");
  EXPECT_EQ(list.find('\x1b'), std::string::npos);
  EXPECT_NE(list.find("/ctl\\x01\\x1b[2J  ->  ctl__[2J\n"), std::string::npos) << list;
  EXPECT_EQ(read_text(base + "/copy/planted"), std::string(100, 'A' + 8));
}

}  // namespace
