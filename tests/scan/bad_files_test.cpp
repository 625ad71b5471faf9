// The search for files with error sectors: the sector arithmetic, files.lst,
// and whole runs on the demo disc, compared with the demo's own record of
// where its defects lie and with xorriso's view of the tree.
#include "scan/bad_files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/cdfs/dir_cache.h"
#include "platform/dos/files.h"
#include "platform/drives/image_drive.h"
#include "scan/scan_engine.h"
#include "scan_fixture.h"

namespace {

using scantest::Run;

const std::string DEMO_DIR = std::string(TELVORN_BINARY_DIR) + "/demo";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// --- the sector arithmetic ---

struct SpanCase {
  const char* name;
  std::uint32_t extent;
  std::uint16_t block_size;
  std::uint32_t length;
  std::uint32_t first, end;
  std::vector<std::pair<std::uint32_t, std::uint16_t>> matching, not_matching;  // runs {first, quantity}
};

const SpanCase SPAN_CASES[] = {
    {"5000 bytes at 100", 100, 2048, 5000, 100, 103, {{102, 1}, {95, 6}, {100, 1}, {90, 20}}, {{103, 5}, {95, 5}, {104, 1}}},
    {"0 bytes at 200", 200, 2048, 0, 200, 200, {{200, 1}, {199, 2}}, {{201, 3}, {195, 5}}},
    {"whole sectors", 300, 2048, 4096, 300, 302, {{301, 1}}, {{302, 1}}},
    {"512-byte blocks", 400, 512, 2048, 100, 101, {{100, 1}}, {{101, 1}, {400, 1}}},
    // Past 4 GiB of a DVD: extent x block size does not fit 32 bits.
    {"beyond 4 GiB", 2200000, 2048, 10000, 2200000, 2200005, {{2200004, 1}}, {{2200005, 1}, {2200000u - 1, 1}}},
};

class SpanTest : public scantest::ScanTest, public ::testing::WithParamInterface<SpanCase> {};

TEST_P(SpanTest, SectorsAndMatches) {
  const SpanCase& c = GetParam();
  const scan::SectorSpan span = scan::entry_sectors(c.extent, c.block_size, c.length);
  EXPECT_EQ(span.first, c.first);
  EXPECT_EQ(span.end, c.end);
  for (const auto& [first, quantity] : c.matching) {
    scan::bad_table_clear();
    scan::add_bad_range(5, 1);  // an earlier run that does not meet it
    scan::add_bad_range(first, quantity);
    EXPECT_EQ(scan::first_matching_run(span), 1) << first << "+" << quantity;
  }
  for (const auto& [first, quantity] : c.not_matching) {
    scan::bad_table_clear();
    scan::add_bad_range(first, quantity);
    EXPECT_EQ(scan::first_matching_run(span), -1) << first << "+" << quantity;
  }
}

INSTANTIATE_TEST_SUITE_P(Spans, SpanTest, ::testing::ValuesIn(SPAN_CASES),
                         scantest::case_name<::testing::TestParamInfo<SpanCase>>);

// --- files.lst and the windows ---

class BadFilesTest : public scantest::ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    dir_ = std::string(TELVORN_TEST_TMP) + "/bad_files_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    shell("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "'");
    scan::bad_files() = scan::BadFilesSearch{};
    old_cwd_ = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    if (old_cwd_) {
      EXPECT_EQ(chdir(old_cwd_), 0);
      free(old_cwd_);
    }
    ScanTest::TearDown();
  }

  // The demo disc as D:, on a simulated drive with its own defects (on the
  // test's clock) or as a plain image without any.
  void add_demo_drive(bool with_defects) {
    std::string error;
    auto image = platform::open_iso_image(DEMO_DIR + "/demo.iso", error);
    ASSERT_TRUE(image) << error;
    if (!with_defects) {
      platform::SimProfile p;
      p.sectors = 333000;
      platform::add_drive(std::make_unique<platform::SimulatedDrive>(p, std::move(image), &clock));
    } else {
      platform::SimProfile p;
      ASSERT_TRUE(platform::parse_sim_profile(read_file(DEMO_DIR + "/demo.drive"), DEMO_DIR, p, error)) << error;
      platform::add_drive(std::make_unique<platform::SimulatedDrive>(p, std::move(image), &clock));
    }
    cdrom::detect_cdrom_driver();
  }

  // The demo's record of its defects.
  struct Defect {
    bool weak = false;
    std::uint32_t first = 0, last = 0;
    int failing_reads = 0;
    std::vector<std::string> files;  // D: paths
  };
  static std::vector<Defect> recorded_defects() {
    std::vector<Defect> defects;
    std::istringstream in(read_file(DEMO_DIR + "/demo_defects.txt"));
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream f(line);
      std::string kind, reads, name;
      Defect d;
      f >> kind >> d.first >> d.last >> reads;
      d.weak = kind == "weak";
      if (d.weak) d.failing_reads = std::stoi(reads);
      while (f >> name)
        if (name != "-") d.files.push_back("D:" + name);
      defects.push_back(d);
    }
    return defects;
  }
  static std::set<std::string> recorded_files() {
    std::set<std::string> files;
    for (const Defect& d : recorded_defects()) files.insert(d.files.begin(), d.files.end());
    return files;
  }
  // The first sector of the defect in `path`.
  static std::uint32_t defect_in(const std::string& path) {
    for (const Defect& d : recorded_defects())
      for (const std::string& f : d.files)
        if (f == path) return d.first;
    ADD_FAILURE() << "no defect in " << path;
    return 0;
  }
  // Every path of the demo tree in xorriso's depth-first order, as D: paths.
  static std::vector<std::string> walk_order(const std::string& iso = DEMO_DIR + "/demo.iso") {
    std::vector<std::string> paths;
    std::istringstream in(shell("xorriso -indev '" + iso + "' -find / 2>/dev/null"));
    std::string line;
    while (std::getline(in, line)) {
      if (line.size() < 3 || line == "'/'") continue;
      std::string p = "D:" + line.substr(1, line.size() - 2);
      for (char& c : p)
        if (c == '/') c = '\\';
      paths.push_back(p);
    }
    return paths;
  }
  // A line of the table as the window shows it: a path past its 56 cells
  // by its end.
  static std::string in_window(const std::string& path) {
    return path.size() <= 56 ? path : "..." + path.substr(path.size() - 53);
  }
  static std::string as_files_lst(const std::vector<std::string>& paths) {
    std::string s;
    for (const auto& p : paths) s += p + "\r\n";
    return s;
  }

  std::string dir_;
  char* old_cwd_ = nullptr;
};

TEST_F(BadFilesTest, DemoScanListsTheDamagedFilesInWalkOrder) {
  add_demo_drive(true);
  // 2 attempts: the weak sectors that fail once or twice become non-fatal
  // runs, the one that fails three times a fatal one; all of them are runs.
  ui::settings().set_i16(ui::OFS_ERROR_REACTION, 3);
  const std::set<std::string> damaged = recorded_files();
  ASSERT_EQ(damaged.size(), 8u);
  std::vector<std::string> expected;
  for (const std::string& p : walk_order())
    if (damaged.count(p)) expected.push_back(p);
  ASSERT_EQ(expected.size(), damaged.size());

  bool shown = false;
  frontend.call([&] {
    EXPECT_EQ(frontend.row_text(4, 14, 53), "Table of files, containing error sectors. Press 'ESC'");
    bool a_long_one = false;
    for (size_t i = 0; i < expected.size(); ++i) {
      // Inside the frame: a path past its 56 cells shows its end.
      const std::string line = in_window(expected[i]);
      a_long_one |= line != expected[i];
      EXPECT_EQ(frontend.row_text(5 + static_cast<int>(i), 12, static_cast<int>(line.size())), line) << i;
      EXPECT_EQ(frontend.row_text(5 + static_cast<int>(i), 70, 1), "\xb3") << "the right frame on row " << 5 + i;
    }
    EXPECT_TRUE(a_long_one) << "the demo disc has a path longer than the window";
    EXPECT_EQ(frontend.attr(12, 5), 0x71);   // cursor line
    EXPECT_EQ(frontend.attr(67, 5), 0x71);
    EXPECT_EQ(frontend.attr(12, 6), 0x1F);
    shown = true;
  });
  frontend.key(0x011B);
  scan::run_scan();
  EXPECT_TRUE(shown);
  EXPECT_EQ(platform::pending_error(), 0);
  // One run per defect: a weak sector is returned by one of the two
  // re-reads when it fails fewer than three reads.
  std::vector<scantest::Run> runs;
  for (const Defect& d : recorded_defects())
    runs.push_back({d.first, !d.weak || d.failing_reads >= 3, static_cast<std::uint16_t>(d.last - d.first + 1)});
  EXPECT_EQ(scantest::table_runs(), runs);
  EXPECT_EQ(read_file(dir_ + "/files.lst"), as_files_lst(expected));
  EXPECT_EQ(scan::bad_files().found_count, expected.size());
  // Every entry of the tree was examined.
  EXPECT_EQ(scan::bad_files().examined_count, walk_order().size());
}

TEST_F(BadFilesTest, DirectoryMatchesByItsOwnSectors) {
  add_demo_drive(false);
  // The DATA directory's own extent, as isoinfo reports it: its "." record.
  const std::string listing = shell("isoinfo -l -i '" + DEMO_DIR + "/demo.iso' 2>/dev/null");
  const size_t at = listing.find("Directory listing of /DATA/");
  ASSERT_NE(at, std::string::npos);
  const size_t bracket = listing.find('[', at);
  const std::uint32_t data_extent = static_cast<std::uint32_t>(std::stoul(listing.substr(bracket + 1)));
  // And the defect of a file inside DATA, after it.
  scan::add_bad_range(data_extent + 1, 1);
  scan::add_bad_range(defect_in("D:\\DATA\\FILE023.DAT"), 1);
  frontend.key(0x5000);  // Down: cursor on the second line
  frontend.call([&] {
    EXPECT_EQ(frontend.attr(12, 5), 0x1F);
    EXPECT_EQ(frontend.attr(12, 6), 0x71);
  });
  frontend.key(0x011B);
  scan::search_bad_files("D:");
  EXPECT_EQ(platform::pending_error(), 0);
  EXPECT_EQ(read_file(dir_ + "/files.lst"), "D:\\DATA\r\nD:\\DATA\\FILE023.DAT\r\n");
}

TEST_F(BadFilesTest, NoMatchWritesNothingAndShowsNoTable) {
  add_demo_drive(false);
  { std::ofstream(dir_ + "/files.lst") << "older"; }
  scan::add_bad_range(250000, 20);
  frontend.key(0x5000);
  scan::search_bad_files("D:");
  EXPECT_EQ(read_file(dir_ + "/files.lst"), "older");
  EXPECT_FALSE(frontend.script_done());  // no window waited for a key
  // The progress window stays.
  ui::flush_screen();
  EXPECT_EQ(frontend.row_text(6, 20, 36), " Search of files with error sectors ");
  EXPECT_EQ(frontend.row_text(9, 12, 27), " Check  files            : ");
  EXPECT_EQ(frontend.row_text(9, 40, 3), std::to_string(walk_order().size()));
  EXPECT_EQ(frontend.row_text(10, 12, 27), " Found  files            : ");
}

TEST_F(BadFilesTest, EmptyTableDoesNothing) {
  add_demo_drive(false);
  scan::search_bad_files("D:");
  EXPECT_NE(access((dir_ + "/files.lst").c_str(), F_OK), 0);
  EXPECT_EQ(scan::bad_files().examined_count, 0);
}

TEST_F(BadFilesTest, UncreatableFilesLstIsReported) {
  add_demo_drive(false);
  mkdir((dir_ + "/files.lst").c_str(), 0755);  // a directory cannot be created as a file
  scan::add_bad_range(638, 1);
  frontend.key(0x5000);
  scan::search_bad_files("D:");
  EXPECT_EQ(platform::pending_error(), 67);
  EXPECT_FALSE(frontend.script_done());  // no table
}

// A FIFO planted at files.lst is replaced like a link: the list is written
// without waiting for a reader (the write into it used to freeze the program).
TEST_F(BadFilesTest, AFifoAtFilesLstIsReplacedNotWaitedOn) {
  add_demo_drive(false);
  ASSERT_EQ(mkfifo((dir_ + "/files.lst").c_str(), 0644), 0);
  scan::add_bad_range(defect_in("D:\\DATA\\FILE023.DAT"), 1);
  frontend.key(0x011B);
  // In a child, so that a write that waits fails the test instead of hanging it.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(10);
    scan::search_bad_files("D:");
    _exit(platform::pending_error() == 0 ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status) << " (SIGALRM: it waited on the FIFO)";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  struct stat st {};
  ASSERT_EQ(lstat((dir_ + "/files.lst").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(read_file(dir_ + "/files.lst"), "D:\\DATA\\FILE023.DAT\r\n");
}

// files.lst is replaced whole: a link planted at the name is replaced, its
// target never written; a write that fails (a full disc) keeps the older
// list and is reported, where it used to leave an empty file unreported.
TEST_F(BadFilesTest, FilesLstIsReplacedNeverFollowedNorLeftShort) {
  add_demo_drive(false);
  const std::string target = dir_ + "/precious";
  { std::ofstream(target) << "keep me"; }
  ASSERT_EQ(symlink(target.c_str(), (dir_ + "/files.lst").c_str()), 0);
  scan::add_bad_range(defect_in("D:\\DATA\\FILE023.DAT"), 1);
  frontend.key(0x011B);
  scan::search_bad_files("D:");
  EXPECT_EQ(platform::pending_error(), 0);
  EXPECT_EQ(read_file(target), "keep me");
  struct stat st {};
  ASSERT_EQ(lstat((dir_ + "/files.lst").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(read_file(dir_ + "/files.lst"), "D:\\DATA\\FILE023.DAT\r\n");

  { std::ofstream(dir_ + "/files.lst") << "older"; }
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = 5;
  setrlimit(RLIMIT_FSIZE, &small);
  scan::search_bad_files("D:");
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_EQ(platform::pending_error(), 67);
  EXPECT_EQ(read_file(dir_ + "/files.lst"), "older");
  platform::pending_error() = 0;
}

TEST_F(BadFilesTest, CtrlBreakStopsTheWalkAndKeepsWhatWasFound) {
  // Through the simulated drive every directory lookup costs drive time, so
  // the break comes in the middle of the walk.
  add_demo_drive(false);
  // How long the whole walk takes on the drive's clock, from nothing cached
  // (with a run that matches nothing, so no table waits for a key).
  scan::add_bad_range(250000, 20);
  const std::uint64_t start_us = clock.now_us();
  scan::search_bad_files("D:");
  const std::uint64_t walk_ms = (clock.now_us() - start_us) / 1000;
  ASSERT_GT(walk_ms, 20u);
  platform::cdfs::directory_cache().drop();
  scan::bad_table_clear();
  const std::string longname = "D:\\ARCHIVES\\YEAR1995\\REPORTS1\\QUARTER3\\FINANCES\\SUMMARY1\\APPENDIX\\LONGNAME.DAT";
  scan::add_bad_range(defect_in(longname), 1);                     // early in the walk
  scan::add_bad_range(defect_in("D:\\SAMPLES\\SET01\\SAMP0005.DAT"), 1);  // late
  frontend.wait_ms(walk_ms / 2);
  frontend.call([] { platform::pending_error() = 100; });
  frontend.key(0x011B);
  scan::search_bad_files("D:");
  EXPECT_EQ(platform::pending_error(), 100);
  EXPECT_LT(scan::bad_files().examined_count, walk_order().size());
  const std::string lst = read_file(dir_ + "/files.lst");
  EXPECT_EQ(lst, longname + "\r\n");
}

TEST_F(BadFilesTest, FileWriteLongWritesInPieces) {
  std::string data(100000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  const int h = platform::file_create("long.bin", 0);
  ASSERT_NE(h, -1);
  EXPECT_EQ(scan::file_write_long(h, 0, 100000, data.data()), 100000);
  EXPECT_EQ(scan::file_write_long(h, 10, 5, "ABCDE"), 5);
  platform::file_close(h);
  data.replace(10, 5, "ABCDE");
  EXPECT_EQ(read_file(dir_ + "/long.bin"), data);
  EXPECT_EQ(scan::file_write_long(-1, 0, 10, data.data()), -1);
}

TEST_F(BadFilesTest, ListLongerThanTheWorkBufferGrows) {
  // 4400 files (of a byte each: a file of none has no sector to meet) with
  // paths of about 65 characters: some 290 KB of files.lst,
  // more than the 256 KiB work buffer the list used to be built in.
  const std::string deep = dir_ + "/tree/LEVEL001/LEVEL002/LEVEL003/LEVEL004/LEVEL005";
  shell("for d in $(seq -w 0 43); do mkdir -p '" + deep + "'/DIR0$d && (cd '" + deep +
        "'/DIR0$d && for f in $(seq -f FILE%04g.DAT 0 99); do printf x > $f; done); done");
  shell("xorriso -as mkisofs -quiet -iso-level 1 -o '" + dir_ + "/many.iso' '" + dir_ + "/tree' 2>/dev/null");
  std::string error;
  auto image = platform::open_iso_image(dir_ + "/many.iso", error);
  ASSERT_TRUE(image) << error;
  platform::add_drive(std::move(image));
  cdrom::detect_cdrom_driver();
  scan::add_bad_range(0, 65535);  // every entry starts in it
  const std::vector<std::string> paths = walk_order(dir_ + "/many.iso");
  // 17 lines a page: Down 17 times puts the cursor on the last line and the
  // window one entry further.
  for (int i = 0; i < 17; ++i) frontend.key(0x5000);
  frontend.call([&] {
    for (int i = 0; i < 17; ++i) {
      const std::string line = in_window(paths[static_cast<size_t>(i + 1)]);
      EXPECT_EQ(frontend.row_text(5 + i, 12, static_cast<int>(line.size())), line) << i;
      EXPECT_EQ(frontend.attr(13, 5 + i), i == 16 ? 0x71 : 0x1F) << i;
    }
  });
  frontend.key(0x011B);
  scan::search_bad_files("D:");
  EXPECT_EQ(platform::pending_error(), 0);
  const std::string expected = as_files_lst(paths);
  EXPECT_GT(expected.size(), 262144u);
  EXPECT_EQ(scan::bad_files().found_count, 4400u + 44u + 5u);
  EXPECT_EQ(read_file(dir_ + "/files.lst"), expected);
}

}  // namespace
