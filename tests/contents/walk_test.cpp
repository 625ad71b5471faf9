/*
 * Builds disc images from small file trees, walks them and checks the directory, file and byte
 * totals along with the text on screen. A test mounts an image with use_image, may hook the
 * display with record_updates, then runs show_summary_size or walk_tree. Results come back through
 * the walk_counts totals, the screen cells and the pending error. The hook has to be in place
 * before the walk starts, since it sees only flushes made after that.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contents/disc_fixture.h"
#include "contents/walk.h"

namespace {

using disctest::make_iso;
using disctest::TreeFile;
using disctest::Writer;

// First column after the labels, which start at column 12 and take 25 cells: 12 + 25 = 37.
constexpr int VALUE_COL = 37;

// One display update as the user saw it.
struct Update {
  // Kept as screen text, not numbers, so a value not yet drawn compares as an empty string.
  std::string path, dirs, files, bytes;
  bool operator==(const Update&) const = default;
};

class WalkTest : public disctest::DiscTest {
 protected:
  // Records every flush of the summary window.
  void record_updates() {
    // Reads the cells at the moment of the flush, because the next update overwrites them.
    frontend.on_flush = [this] {
      updates.push_back({trimmed(shown_text(VALUE_COL, 8, 28)), trimmed(shown_text(VALUE_COL, 9, 20)),
                         trimmed(shown_text(VALUE_COL, 10, 20)), trimmed(shown_text(VALUE_COL, 11, 20))});
    };
  }
  // Strips trailing blanks only; a field of nothing but blanks becomes "".
  static std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  std::vector<Update> updates;
};

TEST_F(WalkTest, CountsAgreeWithTheImageWriter) {
  std::vector<TreeFile> tree = {
      {"README.TXT", 1234}, {"EMPTYDIR/", 0},       {"DOCS/GUIDE.TXT", 5000}, {"DOCS/API/INDEX.HTM", 70001},
      {"DOCS/API/A.HTM", 1}, {"DATA/BIG.BIN", 300000}, {"DATA/X/Y/Z/DEEP.DAT", 2048},
  };
  for (int i = 0; i < 37; ++i) tree.push_back({"MANY/F" + std::to_string(i) + ".DAT", 100u + i * 13u});
  for (Writer writer : {Writer::XORRISO, Writer::GENISOIMAGE}) {
    SCOPED_TRACE(disctest::writer_command(writer));
    const std::string iso = make_iso("walk_counts", tree, writer);
    // The expected figures are read back from the image by xorriso, so they do not depend on the
    // walk under test.
    const std::vector<disctest::IsoFile> files = disctest::xorriso_files(iso);
    // One of the 44 tree entries is the directory EMPTYDIR/, which leaves 43 files.
    ASSERT_EQ(files.size(), tree.size() - 1);
    std::uint64_t bytes = 0;
    for (const auto& f : files) bytes += f.size;
    const int dirs = disctest::xorriso_directory_count(iso);
    // EMPTYDIR, DOCS, DOCS/API, DATA, its nested X, Y and Z, and MANY; the root is not counted.
    ASSERT_EQ(dirs, 8);

    use_image(iso);
    contents::show_summary_size();
    EXPECT_EQ(platform::pending_error().load(), 0);
    EXPECT_EQ(contents::walk_counts().walk_dir_count, dirs);
    EXPECT_EQ(contents::walk_counts().walk_file_count, static_cast<int>(files.size()));
    EXPECT_EQ(contents::walk_counts().walk_total_bytes, static_cast<std::int32_t>(bytes));
    // The window shows the final counts, the root as the last directory.
    EXPECT_EQ(shown_text(VALUE_COL, 8, 4), "D:\\ ");
    EXPECT_EQ(field(VALUE_COL, 9, 20), std::to_string(dirs));
    EXPECT_EQ(field(VALUE_COL, 10, 20), std::to_string(files.size()));
    EXPECT_EQ(field(VALUE_COL, 11, 20), std::to_string(bytes));
  }
}

TEST_F(WalkTest, WindowLabels) {
  use_image(make_iso("walk_labels", {{"A.TXT", 5}}));
  contents::show_summary_size();
  EXPECT_EQ(screen_text(12, 8, 25), "Current directory      : ");
  EXPECT_EQ(screen_text(12, 9, 25), "Whole of directories   : ");
  EXPECT_EQ(screen_text(12, 10, 25), "Whole of files         : ");
  EXPECT_EQ(screen_text(12, 11, 25), "Summary size, byte     : ");
  EXPECT_EQ(screen_text(10, 6, 1), "\xD5");
  EXPECT_EQ(screen_text(70, 13, 1), "\xBE");
}

TEST_F(WalkTest, FlatRootUpdatesAfterThe16thFileAndAtTheEnd) {
  std::vector<TreeFile> tree;
  std::uint64_t bytes = 0;
  for (int i = 0; i < 20; ++i) {
    // Starting at 10 keeps the numbers two digits wide, so name order on the disc is also size
    // order and the first 16 listed are the 16 smallest.
    tree.push_back({"FILE" + std::to_string(10 + i) + ".TXT", 1000u + i});
    bytes += 1000u + i;
  }
  use_image(make_iso("walk_flat", tree));
  record_updates();
  contents::show_summary_size();
  // Sizes 1000 to 1015: 16000 plus 0 + 1 + ... + 15 = 120 gives 16120.
  const std::uint64_t first16 = 16 * 1000 + 15 * 16 / 2;
  EXPECT_EQ(updates, (std::vector<Update>{{"D:\\", "0", "16", std::to_string(first16)},
                                          {"D:\\", "0", "20", std::to_string(bytes)}}));
}

TEST_F(WalkTest, NestedDirectoriesShowTheirPathWhileListed) {
  use_image(make_iso("walk_nested", {{"A/B/ONLY.TXT", 77}}));
  record_updates();
  contents::show_summary_size();
  // The listing of B ends with its one file counted and its path shown.
  const Update end_of_b{"D:\\A\\B\\", "0", "1", "77"};
  const Update end_of_a{"D:\\A\\", "1", "1", "77"};
  const Update end_of_root{"D:\\", "2", "1", "77"};
  // Only the last three updates are fixed; the check also keeps the indexes below from wrapping.
  ASSERT_GE(updates.size(), 3u);
  EXPECT_EQ(updates[updates.size() - 3], end_of_b);
  EXPECT_EQ(updates[updates.size() - 2], end_of_a);
  EXPECT_EQ(updates.back(), end_of_root);
}

TEST_F(WalkTest, LongPathShowsItsLast28Characters) {
  const std::string dirs = "DIRECTOR/SUBDIREC/THIRDDIR/";
  use_image(make_iso("walk_long", {{dirs + "F.TXT", 1}}));
  record_updates();
  contents::show_summary_size();
  const std::string full = "D:\\DIRECTOR\\SUBDIREC\\THIRDDIR\\";
  ASSERT_EQ(full.size(), 30u);
  bool seen = false;
  // The field holds 28 characters, so the 30 of the full path lose their first two, "D:".
  for (const Update& u : updates) seen |= u.path == full.substr(2) && u.files == "1";
  EXPECT_TRUE(seen);
}

TEST_F(WalkTest, EmptyRootMakesNoUpdate) {
  use_image(make_iso("walk_empty", {}, Writer::GENISOIMAGE));
  record_updates();
  contents::show_summary_size();
  EXPECT_TRUE(updates.empty());
  EXPECT_EQ(platform::pending_error().load(), 0);
  EXPECT_EQ(field(VALUE_COL, 10, 20), "");
}

TEST_F(WalkTest, CtrlBreakStopsAtTheNextEntry) {
  std::vector<TreeFile> tree;
  for (int i = 0; i < 40; ++i) tree.push_back({"F" + std::to_string(i) + ".TXT", 10});
  use_image(make_iso("walk_break", tree));
  record_updates();
  // The capture copies the recording hook before the assignment replaces it, so record_updates
  // must have run first.
  frontend.on_flush = [this, record = frontend.on_flush] {
    record();
    if (updates.size() == 1) platform::pending_error().store(100);
  };
  contents::show_summary_size();
  EXPECT_EQ(platform::pending_error().load(), 100);
  // With 40 files, a walk that ignored the error would flush again; a single update and a count of
  // 16 show it stopped before the 17th.
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].files, "16");
  EXPECT_EQ(contents::walk_counts().walk_file_count, 16);
}

TEST_F(WalkTest, WalkOfASubtreeKeepsCountingWhenNested) {
  use_image(make_iso("walk_sub", {{"A/ONE.TXT", 5}, {"A/C/TWO.TXT", 6}, {"B/THREE.TXT", 7}}));
  char path[] = "D:\\A";
  contents::walk_tree(path, false);
  EXPECT_EQ(contents::walk_counts().walk_dir_count, 1);
  EXPECT_EQ(contents::walk_counts().walk_file_count, 2);
  char other[] = "D:\\B";
  // Passing true carries the totals on from the first walk: 2 + 1 files and 5 + 6 + 7 = 18 bytes.
  contents::walk_tree(other, true);
  EXPECT_EQ(contents::walk_counts().walk_file_count, 3);
  EXPECT_EQ(contents::walk_counts().walk_total_bytes, 18);
}

}  // namespace

// 100,000 Rock Ridge files in the root: more than 8 MiB of records, which
// the walk used to cut at 65,534 files without a word.
TEST_F(WalkTest, ARootOf100000RockRidgeFilesIsCountedWhole) {
  const std::string dir = disctest::fresh_dir("huge_root");
  int status = 0;
  // The names contain spaces, so they are passed to xargs separated by NUL, and xargs splits them
  // over several touch calls to stay within the argument limit.
  const std::string log = disctest::capture(
      "cd " + disctest::quote(dir) + " && mkdir root && (cd root && seq -f '%06g a file with a long name.txt' 0 99999 | "
      "tr '\\n' '\\0' | xargs -0 touch) && genisoimage -quiet -R -o disc.iso root 2>&1", &status);
  ASSERT_EQ(status, 0) << log;
  use_image(dir + "/disc.iso");
  contents::show_summary_size();
  EXPECT_EQ(platform::pending_error().load(), 0);
  EXPECT_EQ(contents::walk_counts().walk_file_count, 100000);
  EXPECT_EQ(field(VALUE_COL, 10, 20), "100000");
}
