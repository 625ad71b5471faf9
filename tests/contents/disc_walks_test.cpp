// The three walks of the disc's tree (Summary size, Create file of
// contents, the search of files with error sectors) on discs that make them
// work: a directory of 20,000 files, 200 directories of 100, a 30-level tree
// (written by xorriso now), Ctrl-C typed at a terminal, volumes no walk can
// use, a path past the limit and a file of several extents past 4 GiB
// (crafted in memory).
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cdrom/disc_info.h"
#include "contents/contents_list.h"
#include "contents/disc_fixture.h"
#include "contents/walk.h"
#include "fixtures/cdfs_disc_builder.h"
#include "platform/cdfs/cdfs.h"
#include "platform/frontends/terminal.h"
#include "scan/bad_files.h"
#include "scan/bad_sector_table.h"

namespace {

namespace fs = std::filesystem;
using disctest::quote;

using disctest::HEADER;
using disctest::line;
using disctest::read_all;

// A drive that counts the reads of every sector.
struct ReadCounts {
  std::map<std::uint32_t, int> of_sector;
  int most_of_one_sector(std::uint32_t except) const {
    int most = 0;
    for (const auto& [lba, n] : of_sector)
      if (lba != except) most = std::max(most, n);
    return most;
  }
};

class WalksTest : public disctest::WorkDirTest {
 protected:
  void SetUp() override {
    WorkDirTest::SetUp();
    scan::bad_table_clear();
  }

  // The image as drive D:, every read counted in `counts` (a fresh drive, so
  // nothing of an earlier walk is cached).
  void use_counted(const std::string& iso, ReadCounts& counts) {
    std::string error;
    auto image = platform::open_iso_image(iso, error);
    ASSERT_TRUE(image) << error;
    use_drive(std::make_unique<disctest::HookedDrive>(std::move(image), [&counts](std::uint32_t start) {
      ++counts.of_sector[start];
      return 0;
    }));
  }
  void use_memory(const cdfs_fixture::Disc& d) { use_drive(std::make_unique<disctest::MemoryDrive>(d.bytes)); }

  std::string row(int r, int from = 12, int count = 57) { return field(from, r, count); }
};

// --- large discs written now ---

struct LargeDisc {
  const char* name;
  int dirs, files_per_dir, depth;  // depth > 0: a chain of that many levels, one file in each
};
const LargeDisc LARGE_DISCS[] = {
    {"TwentyThousandFilesInOneDirectory", 0, 20000, 0},
    {"TwoHundredDirectoriesOfOneHundred", 200, 100, 0},
    {"ThirtyLevels", 0, 0, 30},
};

// The tree under <dir>/root, then xorriso's image of it; deep directories
// stay where they are (no relocation), as on the disc of a user who asked
// for it.
std::string write_large_disc(const LargeDisc& c) {
  const std::string dir = disctest::fresh_dir("large");
  const fs::path root = dir + "/root";
  fs::create_directories(root);
  auto put = [](const fs::path& p, std::size_t bytes) { std::ofstream(p) << std::string(bytes, 'x'); };
  if (c.depth > 0) {
    fs::path p = root;
    for (int i = 1; i <= c.depth; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "LEVEL_%02d", i % 100);
      p /= name;
      fs::create_directory(p);
      std::snprintf(name, sizeof name, "FILE%02d.DAT", i % 100);
      put(p / name, static_cast<std::size_t>(i));
    }
  } else {
    for (int d = 0; d < std::max(c.dirs, 1); ++d) {
      char name[16];
      std::snprintf(name, sizeof name, "D%03d", d % 1000);
      const fs::path sub = c.dirs > 0 ? root / name : root;
      fs::create_directories(sub);
      for (int f = 0; f < c.files_per_dir; ++f) {
        std::snprintf(name, sizeof name, "F%05d.DAT", f % 100000);
        put(sub / name, static_cast<std::size_t>(1 + f % 7));
      }
    }
  }
  const std::string iso = dir + "/disc.iso";
  int status = 0;
  const std::string log = disctest::capture(
      "xorriso -as mkisofs -quiet -disable-deep-relocation -o " + quote(iso) + " " + quote(root.string()) + " 2>&1", &status);
  EXPECT_EQ(status, 0) << log;
  return iso;
}

class LargeDiscWalks : public WalksTest, public ::testing::WithParamInterface<LargeDisc> {};

TEST_P(LargeDiscWalks, EachWalkReadsEveryDirectorySectorOnceAndAgreesWithTheWriter) {
  const std::string iso = write_large_disc(GetParam());
  std::vector<disctest::IsoFile> files = disctest::xorriso_files(iso);
  ASSERT_FALSE(files.empty());
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  constexpr std::uint32_t DESCRIPTOR = 16;  // read once more, raw, by the disc information

  {
    SCOPED_TRACE("Create file of contents");
    ReadCounts counts;
    use_counted(iso, counts);
    contents::write_contents_list("D:");
    EXPECT_EQ(platform::pending_error().load(), 0);
    std::string expected = HEADER;
    for (const auto& f : files) expected += line(f.name, f.lba, f.size);
    EXPECT_EQ(read_all(work + "/contents.lst"), expected);
    EXPECT_EQ(counts.most_of_one_sector(DESCRIPTOR), 1);
    EXPECT_LE(counts.of_sector[DESCRIPTOR], 2);
    // The drive itself, not the cache, answers a raw read of a directory
    // sector: the commands that measure the drive must see it.
    const std::uint32_t some_directory_sector = std::prev(counts.of_sector.end())->first;
    const int before = counts.of_sector[some_directory_sector];
    ASSERT_EQ(cdrom::read_sectors(some_directory_sector, 1, platform::sector_buffer()), 0);
    EXPECT_EQ(counts.of_sector[some_directory_sector], before + 1);
  }
  {
    SCOPED_TRACE("Summary size");
    ReadCounts counts;
    use_counted(iso, counts);
    contents::show_summary_size();
    EXPECT_EQ(platform::pending_error().load(), 0);
    std::int64_t bytes = 0;
    for (const auto& f : files) bytes += static_cast<std::int64_t>(f.size);
    EXPECT_EQ(contents::walk_counts().walk_file_count, static_cast<int>(files.size()));
    EXPECT_EQ(contents::walk_counts().walk_dir_count, disctest::xorriso_directory_count(iso));
    EXPECT_EQ(contents::walk_counts().walk_total_bytes, bytes);
    EXPECT_EQ(counts.most_of_one_sector(0xFFFFFFFF), 1);
  }
  {
    SCOPED_TRACE("search of files with error sectors");
    ReadCounts counts;
    use_counted(iso, counts);
    const disctest::IsoFile& last = files.back();
    scan::add_bad_range(last.lba, 1);
    frontend.inner.key(0x011B);  // leaves the table
    scan::search_bad_files("D:");
    EXPECT_EQ(platform::pending_error().load(), 0);
    EXPECT_EQ(read_all(work + "/files.lst"), last.name + "\r\n");
    EXPECT_EQ(scan::bad_files().examined_count, files.size() + static_cast<std::size_t>(disctest::xorriso_directory_count(iso)));
    EXPECT_EQ(counts.most_of_one_sector(0xFFFFFFFF), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Discs, LargeDiscWalks, ::testing::ValuesIn(LARGE_DISCS),
                         [](const ::testing::TestParamInfo<LargeDisc>& p) { return std::string(p.param.name); });

// --- Ctrl-C typed at a terminal ---

// A pseudo-terminal for the terminal frontend, its output drained by a thread.
class Pty {
 public:
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    ::grantpt(master_);
    ::unlockpt(master_);
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    winsize ws{};
    ws.ws_col = 80;
    ws.ws_row = 25;
    ::ioctl(master_, TIOCSWINSZ, &ws);
    reader_ = std::thread([this] {
      char buf[4096];
      while (::read(master_, buf, sizeof buf) > 0) {
      }
    });
  }
  ~Pty() {
    ::close(slave_);
    ::close(master_);
    reader_.join();
  }
  int slave() const { return slave_; }
  // Types bytes and waits until the terminal side can read them.
  void type(const char* s) {
    [[maybe_unused]] const ssize_t n = ::write(master_, s, std::strlen(s));
    pollfd p{slave_, POLLIN, 0};
    ::poll(&p, 1, 1000);
  }

 private:
  int master_ = -1, slave_ = -1;
  std::thread reader_;
};

struct BreakCase {
  const char* name;
  std::function<void()> walk;
  std::function<int()> done;  // entries handled when it stopped
  int all;                    // entries of the whole walk
};

TEST_F(WalksTest, CtrlCTypedAtTheTerminalStopsEveryWalk) {
  const std::string iso = std::string(TELVORN_BINARY_DIR) + "/demo/demo.iso";
  const std::vector<disctest::IsoFile> files = disctest::xorriso_files(iso);
  const int dirs = disctest::xorriso_directory_count(iso);
  const BreakCase cases[] = {
      {"Summary size", [] { contents::show_summary_size(); }, [] { return contents::walk_counts().walk_file_count; },
       static_cast<int>(files.size())},
      {"Create file of contents", [] { contents::write_contents_list("D:"); },
       [] { return static_cast<int>(contents::contents_state().contents_files_done); }, static_cast<int>(files.size())},
      {"search of files with error sectors", [] { scan::search_bad_files("D:"); },
       [] { return static_cast<int>(scan::bad_files().examined_count); }, static_cast<int>(files.size()) + dirs},
  };
  scan::add_bad_range(250000, 1);  // matches nothing: the search walks all
  const std::unique_ptr<platform::Clock> real = platform::make_real_clock();
  for (const BreakCase& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    platform::TerminalFrontend terminal(pty.slave(), pty.slave());
    ASSERT_TRUE(terminal.start());
    platform::reset_machine(real.get(), &terminal);
    platform::set_ctrl_break_handler([] { platform::pending_error().store(100); });
    platform::pending_error().store(0);
    // Ctrl-C is typed while the walk reads its fourth directory sector, a
    // read that takes 5 ms (the terminal looks at its input at most once a
    // millisecond).
    std::string error;
    auto image = platform::open_iso_image(iso, error);
    ASSERT_TRUE(image) << error;
    int reads = 0;
    use_drive(std::make_unique<disctest::HookedDrive>(std::move(image), [&](std::uint32_t start) {
      if (start != 16 && ++reads == 4) {
        pty.type("\x03");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      return 0;
    }));
    c.walk();
    const int code = platform::pending_error().load();
    terminal.stop();
    platform::reset_machine(&clock, &frontend);
    platform::set_ctrl_break_handler(nullptr);
    EXPECT_EQ(code, 100);
    EXPECT_GE(reads, 4);
    EXPECT_LT(c.done(), c.all);
  }
  platform::pending_error().store(0);
}

// A raw read that fails (a scan meeting a bad sector, a disc pulled out)
// may mean another disc comes next: what the walks kept of the disc goes,
// and the next walk reads the drive again.
TEST_F(WalksTest, AFailedRawReadDropsWhatTheWalksKept) {
  const std::string iso = disctest::make_iso("raw_failure", {{"A.TXT", 10}, {"SUB/B.TXT", 20}});
  std::string error;
  auto image = platform::open_iso_image(iso, error);
  ASSERT_TRUE(image) << error;
  int walk_reads = 0;
  bool failing = false;
  use_drive(std::make_unique<disctest::HookedDrive>(std::move(image), [&](std::uint32_t start) {
    walk_reads += start != 16;  // the disc information reads the descriptor raw at every walk
    return failing ? 21 : 0;
  }));
  contents::show_summary_size();
  const int first = walk_reads;
  ASSERT_GT(first, 0);
  contents::show_summary_size();
  EXPECT_EQ(walk_reads, first) << "the second walk is served from what the first kept";

  failing = true;
  EXPECT_EQ(cdrom::read_sectors(100, 1, platform::sector_buffer()), -1);
  failing = false;
  platform::pending_error().store(0);
  const int before = walk_reads;
  contents::show_summary_size();
  EXPECT_EQ(platform::pending_error().load(), 0);
  EXPECT_EQ(walk_reads - before, first) << "every directory sector read again";
}

// --- volumes no walk can use ---

struct BadVolume {
  const char* name;
  long offset;          // in the primary descriptor
  std::string bytes;
  const char* message;
};
const BadVolume BAD_VOLUMES[] = {
    {"size 0", 80, std::string(8, '\0'), "Volume size is 0"},
    {"block size 4096", 128, std::string("\x00\x10\x10\x00", 4), "Block size is not 512, 1024 or 2048"},
    {"root outside the disc", 156 + 2, std::string("\xFF\xFF\xFF\x00\x00\xFF\xFF\xFF", 8), "Root directory lies outside the disc"},
};

TEST_F(WalksTest, AVolumeNoWalkCanUseSaysSoInTheWindow) {
  for (const BadVolume& c : BAD_VOLUMES) {
    SCOPED_TRACE(c.name);
    const std::string iso = disctest::make_iso("bad_volume", {{"A.TXT", 10}, {"SUB/B.TXT", 20}});
    disctest::patch(iso, 16 * 2048 + c.offset, c.bytes);
    use_image(iso);
    const std::string message = c.message;

    contents::show_summary_size();
    EXPECT_EQ(row(12, 12, static_cast<int>(message.size()) + 2), message);
    EXPECT_EQ(contents::walk_counts().walk_file_count, 0);

    std::ofstream(work + "/contents.lst") << "old";
    platform::pending_error().store(0);
    contents::write_contents_list("D:");
    if (platform::pending_error().load() == 0) {  // a descriptor the disc information takes
      EXPECT_EQ(row(10, 12, static_cast<int>(message.size()) + 2), message);
      EXPECT_EQ(read_all(work + "/contents.lst"), "old");
    }

    platform::pending_error().store(0);
    scan::bad_table_clear();
    scan::add_bad_range(20, 1);
    scan::search_bad_files("D:");
    EXPECT_EQ(row(12, 12, static_cast<int>(message.size()) + 2), message);
    EXPECT_EQ(scan::bad_files().examined_count, 0);
  }
}

// --- discs with Rock Ridge and Joliet names ---

// One directory of isoinfo's account of the primary tree: its entries in
// record order, names in DOS form (";1" and a trailing "." dropped).
struct IsoinfoEntry {
  std::string name;
  bool directory;
  std::uint64_t lba, size;
};
std::map<std::string, std::vector<IsoinfoEntry>> isoinfo_primary(const std::string& iso) {
  std::map<std::string, std::vector<IsoinfoEntry>> dirs;
  std::istringstream out(disctest::capture("isoinfo -l -i " + quote(iso)));
  std::string dir;
  for (std::string l; std::getline(out, l);) {
    if (l.rfind("Directory listing of ", 0) == 0) {
      dir = l.substr(21);
      continue;
    }
    const std::size_t open = l.find('['), close = l.find("]  ");
    if (open == std::string::npos || close == std::string::npos) continue;
    std::string name = l.substr(close + 3);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name == "." || name == "..") continue;
    if (const std::size_t semi = name.rfind(';'); semi != std::string::npos) name.resize(semi);
    if (!name.empty() && name.back() == '.') name.pop_back();
    std::istringstream fields(l.substr(0, open));
    std::string perms, links, uid, gid;
    std::uint64_t size = 0;
    fields >> perms >> links >> uid >> gid >> size;
    dirs[dir].push_back({name, l[0] == 'd', std::stoull(l.substr(open + 1)), size});
  }
  return dirs;
}

// The screens' lists from isoinfo's account, in walk order (a
// subdirectory's files where its entry is met): contents.lst's lines, and
// the files with data with their first sectors.
struct WalkLists {
  std::string lines, with_data;
  std::set<std::uint64_t> first_sectors;
};
void lists_of(const std::map<std::string, std::vector<IsoinfoEntry>>& dirs, const std::string& iso_dir,
              const std::string& dos_dir, WalkLists& out) {
  const auto it = dirs.find(iso_dir);
  if (it == dirs.end()) return;
  for (const IsoinfoEntry& e : it->second) {
    if (e.name[0] == '.') continue;
    const std::string path = dos_dir + "\\" + e.name;
    if (e.directory) {
      lists_of(dirs, iso_dir + e.name + "/", path, out);
    } else {
      out.lines += line(path, e.lba, e.size);
      if (e.size == 0) continue;
      out.with_data += path + "\r\n";
      out.first_sectors.insert(e.lba);
    }
  }
}

// Rock Ridge and Joliet names change nothing of the screens' DOS view:
// contents.lst is the primary tree's as isoinfo reads it, byte for byte,
// and files.lst with a bad sector in every file with data names each of
// them in walk order; the relocation directory stays where the primary
// tree has it.
TEST_F(WalksTest, OnRockRidgeAndJolietDiscsTheListsAreThePrimaryTrees) {
  const std::vector<std::pair<std::string, std::size_t>> tree = {
      {"Holiday photos/Beach at sunset.jpg", 5000}, {"semi;colon.txt", 10}, {".hidden", 20},
      {"\xC3\x84\xC3\x96\xC3\x9C.txt", 30}, {std::string(70, 'n') + " and more.text", 40},
      {"deep/a/b/c/d/e/f/g/h/i/deepfile.txt", 3000}, {"small.dat", 0}, {"DOCS/README.TXT", 99}};
  const char* writers[] = {
      "xorriso -as mkisofs -quiet -R -J",
      "xorriso -compliance deep_paths_off -rr_reloc_dir RR_MOVED -as mkisofs -quiet -R -J",
      "genisoimage -quiet -R -J",
      "genisoimage -quiet -J -joliet-long -D",
  };
  for (const char* writer : writers) {
    SCOPED_TRACE(writer);
    const std::string dir = disctest::fresh_dir("names");
    for (const auto& [path, bytes] : tree) {
      const fs::path p = fs::path(dir) / "root" / path;
      fs::create_directories(p.parent_path());
      std::ofstream(p) << std::string(bytes, 'x');
    }
    fs::create_directory_symlink("Holiday photos", fs::path(dir) / "root" / "link");
    int status = 0;
    const std::string log = disctest::capture("cd " + quote(dir) + " && " + writer + " -o disc.iso root 2>&1", &status);
    ASSERT_EQ(status, 0) << log;
    WalkLists want;
    lists_of(isoinfo_primary(dir + "/disc.iso"), "/", "D:", want);
    ASSERT_GE(want.first_sectors.size(), 6u);

    use_image(dir + "/disc.iso");
    contents::write_contents_list("D:");
    EXPECT_EQ(platform::pending_error().load(), 0);
    EXPECT_EQ(read_all(work + "/contents.lst"), HEADER + want.lines);

    scan::bad_table_clear();
    for (std::uint64_t b : want.first_sectors) scan::add_bad_range(static_cast<std::uint32_t>(b), 1);
    frontend.inner.key(0x011B);
    scan::search_bad_files("D:");
    EXPECT_EQ(platform::pending_error().load(), 0);
    EXPECT_EQ(read_all(work + "/files.lst"), want.with_data);
  }
}

// --- directories read in part ---

// Root: A.TXT and SUB; SUB: IN.TXT and then what each case damages. Every
// walk goes on with what was read, and its window names the directory and
// why it is short, where it stays to be read: the Summary's last row, the
// contents' row under "Information is saved", the file search's progress
// window and the foot of its table.
TEST_F(WalksTest, ADirectoryReadInPartIsNamedInEveryWalksWindow) {
  using namespace cdfs_fixture;
  constexpr std::uint32_t ROOT = 18, SUB = 19, SECTORS = 40;
  struct Case {
    const char* what;
    std::uint32_t sub_size;
    std::function<void(Disc&)> damage;
    std::string sub_lines;  // SUB's lines of contents.lst: what was read of it
    const char* found;  // files.lst with IN.TXT's sector bad
    const char* reason;
  };
  const std::size_t after_in = SUB * SECTOR + 34 + 34 + 42;  // behind ".", ".." and IN.TXT
  const std::string in_line = line("D:\\SUB\\IN.TXT", 31, 7);
  const Case cases[] = {
      {"a damaged record", SECTOR,
       [&](Disc& d) {
         Rec r = file("X", 30, 1);
         r.name_length = 0;
         d.put(after_in, d.record(r));
       },
       in_line, "D:\\SUB\\IN.TXT\r\n", "D:\\SUB: Damaged directory record at byte 110"},
      // SUB's own sectors (as its record claims them) hold IN.TXT's too.
      {"a length past the volume", 30 * SECTOR, [](Disc&) {}, in_line, "D:\\SUB\r\nD:\\SUB\\IN.TXT\r\n",
       "D:\\SUB: Length runs past the volume's end"},
      {"an unreadable sector, answered Fail", 2 * SECTOR, [](Disc&) {}, "", "", "D:\\SUB: Sector 20 cannot be read"},
      // Listed as the disc has it, and said.
      {"a file whose data lie past the volume", SECTOR,
       [&](Disc& d) { d.put(after_in, d.record(file("FAR.TXT;1", 1000, 10))); },
       in_line + line("D:\\SUB\\FAR.TXT", 1000, 10), "D:\\SUB\\IN.TXT\r\n",
       "D:\\SUB: Data of FAR.TXT lie past the volume's end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Disc d(false, 2048, SECTORS);
    d.descriptor(ROOT);
    d.directory(ROOT, {self(ROOT), parent(ROOT), file("A.TXT;1", 30, 5), dir("SUB", SUB, c.sub_size)});
    d.directory(SUB, {self(SUB, c.sub_size), parent(ROOT), file("IN.TXT;1", 31, 7)});
    c.damage(d);
    std::vector<std::uint8_t> bytes = d.bytes;
    if (c.sub_size == 2 * SECTOR) bytes.resize((SUB + 1) * SECTOR);  // SUB's second sector is not there
    const std::string reason = c.reason;
    const int width = static_cast<int>(reason.size());
    auto use = [&] { use_drive(std::make_unique<disctest::MemoryDrive>(bytes)); };

    platform::pending_error().store(0);
    use();
    contents::show_summary_size();
    EXPECT_EQ(row(12, 12, width + 2), reason);
    EXPECT_EQ(contents::walk_counts().walk_file_count, 1 + static_cast<int>(c.sub_lines.size() / 80));
    EXPECT_EQ(contents::walk_counts().walk_dir_count, 1);

    platform::pending_error().store(0);
    use();
    contents::write_contents_list("D:");
    EXPECT_EQ(screen_text(12, 8, 41), "Information is saved in file:contents.lst");
    EXPECT_EQ(row(10, 12, width + 2), reason);
    EXPECT_EQ(read_all(work + "/contents.lst"), HEADER + line("D:\\A.TXT", 30, 5) + c.sub_lines);

    platform::pending_error().store(0);
    use();
    scan::bad_table_clear();
    scan::add_bad_range(31, 1);  // IN.TXT
    frontend.inner.key(0x011B);
    scan::search_bad_files("D:");
    EXPECT_EQ(scan::bad_files().list, c.found);
    EXPECT_EQ(scan::bad_files().problem, reason);
    // At the foot of the table, or in the progress window when nothing was found.
    EXPECT_EQ(screen_text(12, *c.found != '\0' ? 22 : 12, width), reason);
    EXPECT_EQ(platform::pending_error().load(), 0);
  }
}

// --- a path past the limit ---

// A chain of directories "D" deeper than the path limit, with a file F.DAT
// in the root and at every level (before the next D).
cdfs_fixture::Disc deep_chain(std::uint32_t& depth) {
  using namespace cdfs_fixture;
  constexpr std::uint32_t ROOT = 18;
  depth = static_cast<std::uint32_t>(platform::cdfs::MAX_PATH_CHARS / 2 + 4);
  Disc d(false, 2048, ROOT + depth + 2);
  d.descriptor(ROOT);
  for (std::uint32_t i = 0; i <= depth; ++i) {
    const std::uint32_t here = ROOT + i;
    std::vector<Rec> recs{self(here), parent(i == 0 ? ROOT : here - 1), file("F.DAT;1", 5, i + 1)};
    if (i < depth) recs.push_back(dir("D", here + 1));
    d.directory(here, recs);
  }
  return d;
}

TEST_F(WalksTest, AnEntryPastThePathLimitIsTheWalksError) {
  std::uint32_t depth = 0;
  const cdfs_fixture::Disc disc = deep_chain(depth);
  // "D:", 2 characters a level, "\F.DAT": the file of level k fits while
  // 2 + 2k + 6 <= 2 + limit; the directory of level k while 2k <= limit.
  const int limit = static_cast<int>(platform::cdfs::MAX_PATH_CHARS);
  const int files_that_fit = (limit - 6) / 2 + 1;
  const int dirs_that_fit = limit / 2 + 1;  // the root included
  const std::string head = "Path over " + std::to_string(limit) + " characters: ";

  use_memory(disc);
  contents::show_summary_size();
  EXPECT_EQ(platform::pending_error().load(), 2);
  EXPECT_EQ(row(12).substr(0, head.size()), head);
  EXPECT_EQ(contents::walk_counts().walk_file_count, dirs_that_fit);

  platform::pending_error().store(0);
  use_memory(disc);
  contents::write_contents_list("D:");
  EXPECT_EQ(platform::pending_error().load(), 2);
  EXPECT_EQ(screen_text(12, 8, 41), "Information is saved in file:contents.lst");
  EXPECT_EQ(row(10).substr(0, head.size()), head);
  // What was written is the blocks of lines written before the stop (long
  // lines make blocks of fewer than 200), in walk order: the files of the
  // levels from the root down, each path within the limit.
  const std::string lst = read_all(work + "/contents.lst");
  ASSERT_EQ(lst.substr(0, HEADER.size()), HEADER);
  int lines = 0;
  std::string dirs;
  for (std::size_t at = HEADER.size(); at < lst.size(); ++lines, dirs += "\\D") {
    const std::size_t end = lst.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(lst.substr(at, lst.find(' ', at) - at), "D:" + dirs + "\\F.DAT");
    at = end + 2;
  }
  EXPECT_GT(lines, 0);
  EXPECT_LT(lines, files_that_fit);

  platform::pending_error().store(0);
  use_memory(disc);
  scan::add_bad_range(5, 1);  // every F.DAT
  frontend.inner.key(0x011B);
  scan::search_bad_files("D:");
  EXPECT_EQ(platform::pending_error().load(), 2);
  EXPECT_EQ(scan::bad_files().found_count, files_that_fit);
  (void)depth;
}

// --- past 4 GiB ---

TEST_F(WalksTest, AFileOfSeveralExtentsPast4GiBIsOneEntryWithItsWholeLength) {
  using namespace cdfs_fixture;
  constexpr std::uint32_t ROOT = 18, FIRST = 100;
  constexpr std::uint32_t PART = 0xFFFFF800u;  // the largest whole-sector extent
  constexpr std::uint64_t WHOLE = 5ull << 30;   // 5 GiB
  constexpr std::uint32_t SECOND = FIRST + PART / 2048;
  constexpr std::uint64_t SECTORS = WHOLE / 2048;
  // A DVD-sized volume whose directory is all that is held: the file's data
  // is never read.
  Disc d(false, 2048, 40);
  d.descriptor(ROOT, SECTOR, 16, static_cast<std::uint32_t>(FIRST + SECTORS + 10));
  d.directory(ROOT, {self(ROOT), parent(ROOT), Rec{FIRST, PART, F_MULTI, "BIG.DAT;1"},
                     Rec{SECOND, static_cast<std::uint32_t>(WHOLE - PART), 0, "BIG.DAT;1"}, file("SMALL.TXT;1", 30, 7)});

  use_memory(d);
  contents::write_contents_list("D:");
  EXPECT_EQ(platform::pending_error().load(), 0);
  EXPECT_EQ(read_all(work + "/contents.lst"), HEADER + line("D:\\BIG.DAT", FIRST, WHOLE) + line("D:\\SMALL.TXT", 30, 7));

  use_memory(d);
  contents::show_summary_size();
  EXPECT_EQ(contents::walk_counts().walk_file_count, 2);
  EXPECT_EQ(contents::walk_counts().walk_total_bytes, static_cast<std::int64_t>(WHOLE + 7));
  EXPECT_EQ(field(37, 11), std::to_string(WHOLE + 7));

  // Its last sector lies in the second extent, past 4 GiB of the file.
  struct Run { std::uint32_t first; bool matches; };
  for (const Run r : {Run{static_cast<std::uint32_t>(FIRST + SECTORS - 1), true}, Run{static_cast<std::uint32_t>(FIRST + SECTORS), false}}) {
    SCOPED_TRACE(r.first);
    use_memory(d);
    std::filesystem::remove(work + "/files.lst");
    scan::bad_table_clear();
    scan::add_bad_range(r.first, 1);
    frontend.inner.key(0x011B);
    scan::search_bad_files("D:");
    EXPECT_EQ(read_all(work + "/files.lst"), r.matches ? "D:\\BIG.DAT\r\n" : "");
  }
}

}  // namespace
