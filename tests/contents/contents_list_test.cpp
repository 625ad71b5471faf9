/*
 * Runs contents::write_contents_list against disc images and drives that fail on purpose, then
 * checks three results: the bytes of contents.lst, the pending error and the text on the screen. A
 * test first installs a disc with use_image or use_drive, then calls run(), then reads the list
 * back from the work directory. Expected lines come mostly from xorriso's own report of the same
 * image, so sectors and sizes are checked by an independent reader. Events in the middle of a
 * walk, such as a stop or a vanished disc, are injected from frontend.on_flush, which recognises
 * the moment by the file count on screen row 9.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "contents/contents_list.h"
#include "contents/disc_fixture.h"

namespace {

using disctest::make_iso;
using disctest::TreeFile;

using disctest::HEADER;
using disctest::line;
using disctest::pad;
using disctest::read_all;

class ContentsTest : public disctest::WorkDirTest {
 protected:
  // Needs a drive installed beforehand, and leaves its outcome in the pending error, which a test
  // with several runs must clear itself.
  void run() {
    char path[8] = "D:";
    contents::write_contents_list(path);
  }
  std::string list() const { return read_all(work + "/contents.lst"); }

  // The lines expected for every file xorriso reports, in walk order (the
  // order of names on an ISO 9660 disc).
  static std::string expected_lines(const std::string& iso) {
    std::vector<disctest::IsoFile> files = disctest::xorriso_files(iso);
    // Sorting whole paths reproduces the walk: D:\ALPHA\DEEP\TWO.TXT comes before
    // D:\ALPHA\ONE.TXT, and both before D:\GAMMA.TXT.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    std::string s;
    for (const auto& f : files) s += line(f.name, f.lba, f.size);
    return s;
  }
  static std::vector<TreeFile> many_files(int n) {
    std::vector<TreeFile> tree;
    // Starting at 1000 keeps the numbers at four digits, so name order equals creation order. The
    // sizes differ from file to file, so swapped lines would be noticed.
    for (int i = 0; i < n; ++i) tree.push_back({"F" + std::to_string(1000 + i) + ".DAT", 100u + i});
    return tree;
  }
  // Stops the walk with Ctrl-Break while the n-th file is shown.
  void break_at_file(int n) {
    // n is captured by value because the hook outlives this call. It stays installed until
    // on_flush is set again.
    frontend.on_flush = [this, n] {
      if (field(40, 9, 10) == std::to_string(n)) platform::pending_error().store(100);
    };
  }

};

TEST_F(ContentsTest, OneFileDisc) {
  const std::string iso = make_iso("cl_one", {{"FILE.TXT", 1234}});
  const auto files = disctest::xorriso_files(iso);
  ASSERT_EQ(files.size(), 1u);
  use_image(iso);
  run();
  EXPECT_EQ(platform::pending_error().load(), 0);
  // The line is spelled out here rather than built with line(), which pins the layout itself: 50 +
  // 13 + 15 characters and CR LF make 80 bytes, after a header of 80.
  const std::string want = HEADER + pad("D:\\FILE.TXT", 50) + pad(std::to_string(files[0].lba), 13) + pad("1234", 15) + "\r\n";
  EXPECT_EQ(want.size(), 160u);
  EXPECT_EQ(list(), want);
  EXPECT_EQ(screen_text(12, 8, 41), "Information is saved in file:contents.lst");
  // Row 9 carries the file count during the walk and must be blank again once the list is saved.
  EXPECT_EQ(screen_text(12, 9, 57), std::string(57, ' '));
}

TEST_F(ContentsTest, WindowWhileWalking) {
  use_image(make_iso("cl_window", {{"DIR/SUB/ABCDEFGH.TXT", 3}}));
  std::vector<std::string> names, counts;
  std::uint8_t name_attr = 0;
  frontend.on_flush = [&] {
    names.push_back(shown_text(40, 8, 28));
    counts.push_back(field(40, 9, 10));
    name_attr = frontend.inner.attr(40, 8);
    EXPECT_EQ(shown_text(12, 8, 27), " Directory scanning      : ");
    EXPECT_EQ(shown_text(12, 9, 27), " Pass of files           : ");
  };
  run();
  // Without this check the loops below would pass on empty vectors if the hook had never run.
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) EXPECT_EQ(name, pad("D:\\DIR\\SUB\\ABCDEFGH.TXT", 28));
  for (const std::string& count : counts) EXPECT_EQ(count, "1");
  EXPECT_EQ(name_attr, ui::settings().color(ui::DESKTOP_COLOR));
}

TEST_F(ContentsTest, TreeAgreesWithXorriso) {
  const std::string iso = make_iso("cl_tree", {{"ZETA.BIN", 70000}, {"ALPHA/ONE.TXT", 1}, {"ALPHA/DEEP/TWO.TXT", 2049},
                                               {"BETA/THREE.TXT", 3}, {"GAMMA.TXT", 4096}});
  use_image(iso);
  run();
  EXPECT_EQ(platform::pending_error().load(), 0);
  EXPECT_EQ(list(), HEADER + expected_lines(iso));
}

// Each line here is 80 bytes and lines are saved 200 at a time, so a full block is 16000 bytes. A
// normal end also writes the remainder (450 files: 80 + 450 * 80 = 36080), while a stop drops the
// lines not yet saved.
TEST_F(ContentsTest, BlocksOf200Lines) {
  struct Case { int files; int break_at; size_t size; };
  const Case cases[] = {
      {450, 0, 80 + 36000},    // two blocks during the walk, 50 lines at the end
      {200, 0, 80 + 16000},    // one final write
      {201, 0, 80 + 16080},
      {450, 300, 80 + 16000},  // stopped: only the full blocks before it
      {200, 200, 80},          // the 200 lines were still waiting
  };
  std::map<int, std::string> images;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.files << " files, break at " << c.break_at);
    // A reference into the map, so the disc built for one case is reused by a later case with the
    // same number of files.
    std::string& iso = images[c.files];
    if (iso.empty()) iso = make_iso("cl_many_" + std::to_string(c.files), many_files(c.files));
    use_image(iso);
    // A stopped case leaves 100 here, which would carry over into the next run.
    platform::pending_error().store(0);
    // A hook left from an earlier case would stop this walk at the old count.
    frontend.on_flush = nullptr;
    if (c.break_at) break_at_file(c.break_at);
    run();
    EXPECT_EQ(platform::pending_error().load(), c.break_at ? 100 : 0);
    const std::string got = list();
    // Checked first, so that the comparison below is with a prefix of the same length and a wrong
    // size does not print two long lists.
    ASSERT_EQ(got.size(), c.size);
    const std::string want = HEADER + expected_lines(iso);
    EXPECT_EQ(got, want.substr(0, c.size));
    EXPECT_EQ(screen_text(12, 8, 41), "Information is saved in file:contents.lst");
  }
}

// The path fills a field of 50 but is always followed by at least one blank, so longer paths push
// the line out: 49 characters still give 80 bytes, 50 give 50 + 1 + 30 = 81, and 60 give 91.
TEST_F(ContentsTest, LongNamesGetOneBlankBeforeTheSector) {
  struct Case { const char* path; size_t name_chars; size_t line_bytes; };
  const Case cases[] = {
      {"DIRNAME1/DIRNAME2/DIRNAME3/DIRNAME4/ABC.TXT", 46, 80},
      {"DIRNAME1/DIRNAME2/DIRNAME3/DIRNAME4/ABCDEF.TXT", 49, 80},
      {"DIRNAME1/DIRNAME2/DIRNAME3/DIRNAME4/ABCDEFG.TXT", 50, 81},
      {"DIRNAME1/DIRNAME2/DIRNAME3/DIRNAME4/ABCDEFGH.TXT", 51, 82},
      {"DIRNAME1/DIRNAME2/DIRNAME3/DIRNAME4/DIRNAME5/LONGNAME.TXT", 60, 91},
  };
  std::vector<TreeFile> tree;
  size_t total = HEADER.size();
  for (const Case& c : cases) {
    // Checks the table itself: the expected line lengths hold only if the DOS path has the stated
    // length.
    ASSERT_EQ(disctest::dos_path(std::string("/") + c.path).size(), c.name_chars) << c.path;
    tree.push_back({c.path, 10});
    total += c.line_bytes;
  }
  const std::string iso = make_iso("cl_long", tree);
  use_image(iso);
  run();
  EXPECT_EQ(platform::pending_error().load(), 0);
  const std::string got = list();
  EXPECT_EQ(got, HEADER + expected_lines(iso));
  EXPECT_EQ(got.size(), total);
  const size_t at = got.find("\\ABCDEFG.TXT ");  // one blank, then the sector
  ASSERT_NE(at, std::string::npos);
  // The search text is 13 characters long including its blank, so this is the character right
  // after it. The cast is needed because isdigit is undefined for negative char values.
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(got[at + 13])));
}

TEST_F(ContentsTest, EmptyRootGivesTheHeaderOnly) {
  use_image(make_iso("cl_empty", {}, disctest::Writer::GENISOIMAGE));
  run();
  EXPECT_EQ(platform::pending_error().load(), 0);
  EXPECT_EQ(list(), HEADER);
  EXPECT_EQ(screen_text(12, 8, 41), "Information is saved in file:contents.lst");
}

// The old file is far longer than the new list, so any of it left behind would show in the size:
// 80 for the header and 80 for one line.
TEST_F(ContentsTest, AnOldListIsReplaced) {
  std::ofstream(work + "/contents.lst") << std::string(50000, 'x');
  use_image(make_iso("cl_old", {{"A.TXT", 1}}));
  run();
  EXPECT_EQ(list().size(), 160u);
}

TEST_F(ContentsTest, ListCannotBeCreated) {
  // A directory blocks the name even when the tests run as root, whom permission bits would not
  // stop.
  ASSERT_EQ(mkdir((work + "/contents.lst").c_str(), 0755), 0);  // a directory by that name
  use_image(make_iso("cl_nocreate", {{"A.TXT", 1}}));
  run();
  EXPECT_EQ(platform::pending_error().load(), 67);
  EXPECT_EQ(screen_text(12, 8, 27), " Directory scanning      : ");
  // The labels are already drawn, but the name field is still blank: no file was shown before the
  // error.
  EXPECT_EQ(screen_text(40, 8, 28), std::string(28, ' '));
}

// The process may not write more than `bytes` to a file while it lives.
struct FileSizeLimit {
  explicit FileSizeLimit(rlim_t bytes) {
    // By default SIGXFSZ ends the process. Ignored, it lets the write past the limit fail with an
    // error instead. The signal stays ignored after the limit is lifted.
    std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Only the soft limit is lowered. An unprivileged process could not raise a lowered hard limit
    // again, and the destructor has to.
    small.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &old); }
  rlimit old{};
};

// A failed write (a full disc) keeps the older list whole and leaves no
// temporary file; the header and a later block alike.
TEST_F(ContentsTest, FailedWritesKeepTheOlderList) {
  struct Case { const char* name; int files; rlim_t limit; bool saved_message; };
  // A limit of 10 cannot hold the 80-byte header. A limit of 80 holds exactly the header, so the
  // first block of 200 lines is the write that fails.
  for (const Case c : {Case{"header", 1, 10, false}, Case{"block", 250, 80, true}}) {
    SCOPED_TRACE(c.name);
    std::ofstream(work + "/contents.lst") << "older list";
    use_image(make_iso(std::string("cl_fail_") + c.name, many_files(c.files)));
    {
      // Limited to this scope: building the image and writing the older list need files larger
      // than the limit.
      const FileSizeLimit limit(c.limit);
      run();
    }
    EXPECT_EQ(platform::pending_error().load(), 68);
    EXPECT_EQ(list(), "older list");
    EXPECT_EQ(screen_text(12, 8, 41) == "Information is saved in file:contents.lst", c.saved_message);
    const auto entries = std::distance(std::filesystem::directory_iterator(work), std::filesystem::directory_iterator());
    // One entry means contents.lst alone; a leftover temporary file would make it two.
    EXPECT_EQ(entries, 1);
    platform::pending_error().store(0);
  }
}

// A link planted at the name (say to a system file, with the program run as
// root) is replaced by the list; what it pointed at is never written.
TEST_F(ContentsTest, PlantedLinkIsReplacedNotFollowed) {
  const std::string target = work + "/precious";
  std::ofstream(target) << "keep me";
  ASSERT_EQ(symlink(target.c_str(), (work + "/contents.lst").c_str()), 0);
  use_image(make_iso("cl_link", {{"A.TXT", 1}}));
  run();
  EXPECT_EQ(platform::pending_error().load(), 0);
  EXPECT_EQ(read_all(target), "keep me");
  // is_symlink looks at the name itself without following it, so it tells a replaced link from one
  // written through.
  EXPECT_FALSE(std::filesystem::is_symlink(work + "/contents.lst"));
  EXPECT_EQ(list().size(), 160u);
}

TEST_F(ContentsTest, DescriptorCannotBeRead) {
  std::ofstream(work + "/contents.lst") << "old";
  use_drive(std::make_unique<disctest::FailingDrive>(21));
  run();
  EXPECT_EQ(platform::pending_error().load(), 21);
  // The earlier list must survive, so nothing may touch it before the disc has proved readable.
  EXPECT_EQ(list(), "old");
}

TEST_F(ContentsTest, DirectoryEntryQueryFails) {
  const std::string iso = make_iso("cl_entry", many_files(230));
  std::string error;
  auto image = platform::open_iso_image(iso, error);
  ASSERT_TRUE(image) << error;
  // From the 210th file on the disc is gone (the drive reports the change)
  // and every read fails: so does the next query.
  bool failing = false;
  auto hooked = std::make_unique<disctest::HookedDrive>(std::move(image), [&](std::uint32_t) { return failing ? 21 : 0; });
  // Ownership moves to use_drive below, and this pointer is what lets the hook still reach the
  // drive.
  disctest::HookedDrive* drive = hooked.get();
  use_drive(std::move(hooked));
  frontend.on_flush = [&] {
    // The screen may be flushed more than once while 210 is shown; the flag makes the change count
    // move only once.
    if (field(40, 9, 10) == "210" && !failing) {
      failing = true;
      ++drive->changes;
    }
  };
  run();
  EXPECT_EQ(platform::pending_error().load(), 21);
  // The first 200 lines were saved as a block; the later ones were still waiting when the query
  // failed and are lost.
  EXPECT_EQ(list(), (HEADER + expected_lines(iso)).substr(0, 80 + 16000));
  EXPECT_EQ(screen_text(12, 8, 41), "Information is saved in file:contents.lst");
}

// A disc of 512-byte logical blocks whose first descriptor (a boot record,
// sector 16) gives 2048 as the block size: the list converts the file's
// extent of 100 blocks of 512 bytes into sector 25 of 2048.
std::string make_512_block_disc(const std::string& dir) {
  std::vector<std::uint8_t> img(28 * 2048, 0);
  // Stores a number low byte first, then again high byte first: 2048 (0x0800) becomes 00 08 08 00.
  auto both16 = [&](size_t at, std::uint16_t v) {
    img[at] = v & 0xFF; img[at + 1] = v >> 8; img[at + 2] = v >> 8; img[at + 3] = v & 0xFF;
  };
  auto both32 = [&](size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      img[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
      img[at + 7 - i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
  };
  auto text = [&](size_t at, const std::string& s) { std::copy(s.begin(), s.end(), img.begin() + at); };
  auto record = [&](size_t at, std::uint32_t extent, std::uint32_t length, std::uint8_t flags, const std::string& name) {
    // A name of even length gets a pad byte so that the record length is even: FILE.TXT;1 gives 33
    // + 10 + 1 = 44, a one-byte name 34.
    const size_t len = 33 + name.size() + (name.size() % 2 == 0 ? 1 : 0);
    img[at] = static_cast<std::uint8_t>(len);
    both32(at + 2, extent);
    both32(at + 10, length);
    img[at + 18] = 95; img[at + 19] = 10; img[at + 20] = 17;  // 1995-10-17
    img[at + 25] = flags;
    both16(at + 28, 1);
    img[at + 32] = static_cast<std::uint8_t>(name.size());
    text(at + 33, name);
    return at + len;
  };
  // Sector 16: a boot record descriptor, then the primary one, then the end.
  const size_t boot = 16 * 2048, pvd = 17 * 2048, end = 18 * 2048;
  img[boot] = 0; text(boot + 1, "CD001"); img[boot + 6] = 1;
  both32(boot + 80, 28);
  both16(boot + 128, 2048);
  img[pvd] = 1; text(pvd + 1, "CD001"); img[pvd + 6] = 1;
  text(pvd + 8, pad("", 32));
  text(pvd + 40, pad("BLOCKS512", 32));
  // Counted in this descriptor's own 512-byte blocks: 28 sectors are 112 blocks.
  both32(pvd + 80, 28 * 4);
  both16(pvd + 120, 1);
  both16(pvd + 124, 1);
  both16(pvd + 128, 512);
  both32(pvd + 132, 10);
  for (int i = 0; i < 4; ++i) img[pvd + 140 + i] = static_cast<std::uint8_t>(80 >> (8 * i));  // L path table
  // The M table's location is stored high byte first at 148 to 151, so a small number needs only
  // the last byte.
  img[pvd + 151] = 84;                                                                         // M path table
  // The length is given explicitly because a plain "\0" literal would make an empty string.
  record(pvd + 156, 76, 512, 2, std::string(1, '\0'));
  text(pvd + 813, "1995101712000000");
  img[pvd + 881] = 1;
  img[end] = 255; text(end + 1, "CD001"); img[end + 6] = 1;
  // Root directory at block 76 (byte 38912), path tables at blocks 80 and 84.
  size_t at = 76 * 512;
  at = record(at, 76, 512, 2, std::string(1, '\0'));
  at = record(at, 76, 512, 2, std::string(1, '\1'));
  record(at, 100, 1234, 0, "FILE.TXT;1");
  const std::uint8_t path_entry_le[10] = {1, 0, 76, 0, 0, 0, 1, 0, 0, 0};
  const std::uint8_t path_entry_be[10] = {1, 0, 0, 0, 0, 76, 0, 1, 0, 0};
  std::copy(path_entry_le, path_entry_le + 10, img.begin() + 80 * 512);
  std::copy(path_entry_be, path_entry_be + 10, img.begin() + 84 * 512);
  text(100 * 512, std::string(1234, 'x'));
  const std::string path = dir + "/blocks512.iso";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(img.data()), static_cast<std::streamsize>(img.size()));
  return path;
}

TEST_F(ContentsTest, RecordOf512ByteBlocksOnADiscOf2048ByteSectors) {
  use_image(make_512_block_disc(disctest::fresh_dir("cl_512")));
  run();
  EXPECT_EQ(platform::pending_error().load(), 0);
  EXPECT_EQ(cdrom::sector_size(), 2048);
  // An unconverted extent would be listed as 100, which lies beyond the 28 sectors of this image.
  EXPECT_EQ(list(), HEADER + line("D:\\FILE.TXT", 25, 1234));
}

}  // namespace
