// The DOS directory search on a drive letter: patterns, the attribute mask,
// independent records per level, and failing reads through the
// critical-error prompt.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "fixtures/cdfs_disc_builder.h"
#include "platform/dos/files.h"
#include "platform/dos/find.h"
#include "platform/drives/drive.h"

namespace {

using namespace cdfs_fixture;

constexpr std::uint32_t ROOT = 18;

// A disc in memory whose chosen sectors fail a number of times, then read.
class MemoryDrive : public platform::DriveProvider {
 public:
  explicit MemoryDrive(Disc d) : disc(std::move(d)) {}
  int read(std::uint32_t start, std::uint32_t count, std::uint8_t* buf) override {
    ++reads;
    for (std::uint32_t i = 0; i < count; ++i) {
      const auto bad = failures.find(start + i);
      if (bad != failures.end() && bad->second > 0) {
        --bad->second;
        return 21;
      }
      if (disc.read(start + i, 1, buf + static_cast<std::size_t>(i) * SECTOR) != 0) return 21;
    }
    return 0;
  }
  std::string short_name() const override { return "memory"; }
  std::string description() const override { return "test disc in memory"; }
  // A disc put in moves the media generation, as a drive reports a change.
  std::uint32_t media_generation() const override { return generation; }
  void insert(Disc d) {
    disc = std::move(d);
    ++generation;
  }
  Disc disc;
  std::uint32_t generation = 0;
  std::map<std::uint32_t, int> failures;  // sector -> failures left (a large count: always)
  int reads = 0;
};

// Root: README.TXT, DOCS (two files), NOTES.DAT, EMPTY (only "." and "..").
Disc sample_disc() {
  Disc d(false, 2048, 40);
  d.descriptor(ROOT);
  d.directory(ROOT, {self(ROOT), parent(ROOT), file("README.TXT;1", 30, 1234), dir("DOCS", 19),
                     file("NOTES.DAT;1", 31, 77), dir("EMPTY", 20)});
  d.directory(19, {self(19), parent(ROOT), file("MANUAL.DOC;1", 32, 5000), file("LONG_FILE_NAME.TEXT;1", 33, 9)});
  d.directory(20, {self(20), parent(ROOT)});
  return d;
}

struct Found {
  std::string name;
  std::uint8_t attr;
  std::uint64_t size;
  bool operator==(const Found&) const = default;
};
void PrintTo(const Found& f, std::ostream* os) { *os << f.name << "/" << int(f.attr) << "/" << f.size; }

// All entries of one search, or nothing when find_first fails.
std::vector<Found> search(const char* pattern, int mask = 0x10) {
  std::vector<Found> out;
  platform::FindRecord rec{};
  for (int rc = platform::find_first(pattern, mask, &rec); rc == 0; rc = platform::find_next(&rec))
    out.push_back({rec.name, rec.attr, rec.size});
  return out;
}

// The critical-error handler's script: answers in turn, then Fail.
std::vector<int> g_answers;
int g_prompts = 0;
int g_last_code = -1, g_last_drive = -1;
int scripted_handler(int code, int drive) {
  g_last_code = code;
  g_last_drive = drive;
  const int answer = g_prompts < static_cast<int>(g_answers.size()) ? g_answers[static_cast<std::size_t>(g_prompts)]
                                                                   : platform::CRITICAL_FAIL;
  ++g_prompts;
  return answer;
}

class FindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::clear_drives();
    auto d = std::make_unique<MemoryDrive>(sample_disc());
    drive = d.get();
    platform::add_drive(std::move(d));
    g_answers.clear();
    g_prompts = 0;
    g_last_code = g_last_drive = -1;
    platform::set_critical_error_handler(scripted_handler);
  }
  void TearDown() override {
    platform::set_critical_error_handler(nullptr);
    platform::clear_drives();
  }
  MemoryDrive* drive = nullptr;
};

TEST_F(FindTest, PatternsAndMask) {
  const Found readme{"README.TXT", 0, 1234}, docs{"DOCS", 0x10, 2048}, notes{"NOTES.DAT", 0, 77},
      empty{"EMPTY", 0x10, 2048};
  struct Case {
    const char* pattern;
    int mask;
    std::vector<Found> expect;
  };
  const std::vector<Case> cases = {
      {"D:\\*.*", 0x10, {readme, docs, notes, empty}},
      {"D:*.*", 0x10, {readme, docs, notes, empty}},
      {"d:\\*.*", 0x10, {readme, docs, notes, empty}},
      {"D:\\*.*", 0x00, {readme, notes}},
      {"D:\\*.TXT", 0x10, {readme}},
      {"D:\\N?TES.*", 0x10, {notes}},
      {"D:\\*", 0x10, {docs, empty}},  // "*" has an empty extension
      {"D:\\DOCS\\*.*", 0x10,
       {{".", 0x10, 2048}, {"..", 0x10, 2048}, {"MANUAL.DOC", 0, 5000}, {"LONG_F~1.TEX", 0, 9}}},
      {"D:\\docs\\*.*", 0x00, {{"MANUAL.DOC", 0, 5000}, {"LONG_F~1.TEX", 0, 9}}},
      {"D:\\EMPTY\\*.*", 0x10, {{".", 0x10, 2048}, {"..", 0x10, 2048}}},
      {"D:\\EMPTY\\*.*", 0x00, {}},
      {"D:\\NONE\\*.*", 0x10, {}},
      {"D:\\README.TXT\\*.*", 0x10, {}},
      {"E:\\*.*", 0x10, {}},  // no second drive
      {"C:\\*.*", 0x10, {}},  // below the first CD-ROM letter
      {"D:", 0x10, {}},
      {"D:\\", 0x10, {}},
      {"", 0x10, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(search(c.pattern, c.mask), c.expect);
  }
  EXPECT_EQ(g_prompts, 0);
  platform::FindRecord rec{};
  EXPECT_EQ(platform::find_first(nullptr, 0x10, &rec), -1);
  EXPECT_EQ(platform::find_first("D:\\*.*", 0x10, nullptr), -1);
  EXPECT_EQ(platform::find_next(nullptr), -1);
}

TEST_F(FindTest, NestedSearchesKeepTheirOwnPlace) {
  platform::FindRecord outer{}, inner{};
  ASSERT_EQ(platform::find_first("D:\\*.*", 0x10, &outer), 0);
  EXPECT_STREQ(outer.name, "README.TXT");
  ASSERT_EQ(platform::find_next(&outer), 0);
  EXPECT_STREQ(outer.name, "DOCS");
  ASSERT_EQ(platform::find_first("D:\\DOCS\\*.*", 0x10, &inner), 0);
  EXPECT_STREQ(inner.name, ".");
  ASSERT_EQ(platform::find_next(&outer), 0);
  EXPECT_STREQ(outer.name, "NOTES.DAT");
  ASSERT_EQ(platform::find_next(&inner), 0);
  EXPECT_STREQ(inner.name, "..");
  ASSERT_EQ(platform::find_next(&outer), 0);
  EXPECT_EQ(platform::find_next(&outer), -1);
  EXPECT_EQ(platform::find_next(&outer), -1);  // and stays at the end
  // A new search with a used record starts from its own directory.
  ASSERT_EQ(platform::find_first("D:\\EMPTY\\*.*", 0x10, &outer), 0);
  EXPECT_STREQ(outer.name, ".");
}

TEST_F(FindTest, PatternLengthLimit) {
  // A chain of directories "D" deep enough to pass the pattern limit.
  constexpr std::uint32_t DEPTH = platform::cdfs::MAX_PATH_CHARS / 2 + 10;
  Disc d(false, 2048, ROOT + DEPTH + 2);
  d.descriptor(ROOT);
  for (std::uint32_t i = 0; i <= DEPTH; ++i) {
    const std::uint32_t here = ROOT + i;
    std::vector<Rec> recs{self(here), parent(i == 0 ? ROOT : here - 1)};
    if (i < DEPTH) recs.push_back(dir("D", here + 1));
    d.directory(here, recs);
  }
  drive->insert(d);
  std::string dirs;
  while (2 + dirs.size() + 2 + 4 <= platform::FIND_MAX_PATTERN) dirs += "\\D";
  EXPECT_EQ(search(("D:" + dirs + "\\*.*").c_str()).size(), 3u);  // ".", "..", "D"
  EXPECT_TRUE(search(("D:" + dirs + "\\D\\*.*").c_str()).empty());
  EXPECT_TRUE(search(("D:\\" + std::string(platform::cdfs::MAX_PATH_CHARS + 1, 'A') + "\\*.*").c_str()).empty());
}

TEST_F(FindTest, FailingReadsMeetThePrompt) {
  using platform::CRITICAL_ABORT;
  using platform::CRITICAL_FAIL;
  using platform::CRITICAL_IGNORE;
  using platform::CRITICAL_RETRY;
  struct Case {
    const char* what;
    std::uint32_t bad_sector;
    int failures;
    std::vector<int> answers;
    const char* pattern;
    std::size_t expect_entries;
    int expect_prompts;
  };
  const std::vector<Case> cases = {
      {"retry reads again", 19, 1, {CRITICAL_RETRY}, "D:\\DOCS\\*.*", 4, 1},
      {"three retries", 19, 3, {CRITICAL_RETRY, CRITICAL_RETRY, CRITICAL_RETRY}, "D:\\DOCS\\*.*", 4, 3},
      {"fail", 19, 100, {CRITICAL_FAIL}, "D:\\DOCS\\*.*", 0, 1},
      {"retry, then fail", 19, 100, {CRITICAL_RETRY, CRITICAL_FAIL}, "D:\\DOCS\\*.*", 0, 2},
      {"an abort that returns counts as fail", 19, 100, {CRITICAL_ABORT}, "D:\\DOCS\\*.*", 0, 1},
      {"ignore: the sector reads as empty", 19, 100, {CRITICAL_IGNORE}, "D:\\DOCS\\*.*", 0, 1},
      {"no disc: the descriptor cannot be read", 16, 100, {CRITICAL_FAIL}, "D:\\*.*", 0, 1},
      {"the root is unreadable", ROOT, 100, {CRITICAL_FAIL}, "D:\\*.*", 0, 1},
      {"an unreadable parent fails the subdirectory", ROOT, 100, {CRITICAL_FAIL}, "D:\\DOCS\\*.*", 0, 1},
      {"nothing fails, nothing asked", 25, 100, {}, "D:\\DOCS\\*.*", 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    drive->failures = {{c.bad_sector, c.failures}};
    ++drive->generation;  // each case reads the disc afresh, nothing cached
    g_answers = c.answers;
    g_prompts = 0;
    EXPECT_EQ(search(c.pattern).size(), c.expect_entries);
    EXPECT_EQ(g_prompts, c.expect_prompts);
    if (c.expect_prompts > 0) {
      EXPECT_EQ(g_last_code, 21);
      EXPECT_EQ(g_last_drive, 3);  // D:
    }
  }
}

TEST_F(FindTest, IgnoreKeepsTheReadableSectorsOfADirectory) {
  // A root of two sectors; the second cannot be read.
  Disc d(false, 2048, 40);
  d.descriptor(ROOT, 2 * SECTOR);
  d.directory(ROOT, {self(ROOT, 2 * SECTOR), parent(ROOT, 2 * SECTOR), file("FIRST.TXT;1", 30, 1)});
  d.directory(ROOT + 1, {file("SECOND.TXT;1", 31, 2)});
  drive->insert(d);
  drive->failures = {{ROOT + 1, 100}};
  g_answers = {platform::CRITICAL_IGNORE};
  EXPECT_EQ(search("D:\\*.*"), (std::vector<Found>{{"FIRST.TXT", 0, 1}}));
  g_answers = {platform::CRITICAL_FAIL};
  g_prompts = 0;
  EXPECT_TRUE(search("D:\\*.*").empty());
  EXPECT_EQ(g_prompts, 1);
}

TEST_F(FindTest, WithoutAHandlerAFailingReadFails) {
  platform::set_critical_error_handler(nullptr);
  drive->failures = {{19, 1}};
  EXPECT_TRUE(search("D:\\DOCS\\*.*").empty());
  EXPECT_EQ(search("D:\\DOCS\\*.*").size(), 4u);  // the sector reads again
}

// The walk every caller does: one record per level, names beginning with
// "." skipped, subdirectories descended. Returns directories walked.
int walk(const std::string& dir, std::set<std::string>& paths) {
  int dirs = 0;
  platform::FindRecord rec{};
  for (int rc = platform::find_first((dir + "\\*.*").c_str(), 0x10, &rec); rc == 0;
       rc = platform::find_next(&rec)) {
    if (rec.name[0] == '.') continue;
    const std::string path = dir + "\\" + rec.name;
    EXPECT_TRUE(paths.insert(path).second) << "walked twice: " << path;
    if (rec.attr & 0x10) dirs += 1 + walk(path, paths);
  }
  return dirs;
}

TEST_F(FindTest, WalkOfALoopingDiscEnds) {
  // A holds itself, the root and B; B's ".." points to A; C shares A's
  // extent. The walk sees each directory the disc shows, enters only A and B.
  Disc d(false, 2048, 40);
  d.descriptor(ROOT);
  d.directory(ROOT, {self(ROOT), parent(ROOT), dir("A", 19), dir("C", 19)});
  d.directory(19, {self(19), parent(ROOT), dir("SELF", 19), dir("ROOT", ROOT), dir("B", 20)});
  d.directory(20, {self(20), parent(19), dir("BACK", 19), file("F.TXT;1", 30, 5)});
  drive->insert(d);
  std::set<std::string> paths;
  EXPECT_EQ(walk("D:", paths), 6);  // A, C, A\SELF, A\ROOT, A\B, A\B\BACK
  EXPECT_EQ(paths.count("D:\\A\\B\\F.TXT"), 1u);
  EXPECT_EQ(paths.size(), 7u);
}

}  // namespace

// --- the directory cache under the search ---

namespace cache_tests {

using platform::cdfs::directory_cache;
using platform::cdfs::DirectoryCache;

class DirectoryCacheTest : public FindTest {};

TEST_F(DirectoryCacheTest, ASecondSearchReadsNothingUntilTheDiscChanges) {
  const std::vector<Found> docs = search("D:\\DOCS\\*.*");
  ASSERT_EQ(docs.size(), 4u);
  const int first = drive->reads;
  EXPECT_GT(first, 0);
  EXPECT_EQ(search("D:\\DOCS\\*.*"), docs);
  EXPECT_EQ(search("D:\\*.*").size(), 4u);  // the root was read on the way to DOCS
  EXPECT_EQ(drive->reads, first);

  // Another disc in the same drive: the drive reports it by its media
  // generation, and the search sees the new disc.
  Disc other(false, 2048, 40);
  other.descriptor(ROOT);
  other.directory(ROOT, {self(ROOT), parent(ROOT), file("OTHER.TXT;1", 30, 5)});
  drive->insert(other);
  EXPECT_EQ(search("D:\\*.*"), (std::vector<Found>{{"OTHER.TXT", 0, 5}}));
  EXPECT_GT(drive->reads, first);
}

TEST_F(DirectoryCacheTest, AnotherDriveInTheTableIsNeverAnsweredFromTheFirstOnesSectors) {
  ASSERT_EQ(search("D:\\*.*").size(), 4u);
  Disc other(false, 2048, 40);
  other.descriptor(ROOT);
  other.directory(ROOT, {self(ROOT), parent(ROOT), file("OTHER.TXT;1", 30, 5)});
  // Possibly at the very address of the drive it replaces.
  platform::clear_drives();
  platform::add_drive(std::make_unique<MemoryDrive>(other));
  EXPECT_EQ(search("D:\\*.*"), (std::vector<Found>{{"OTHER.TXT", 0, 5}}));
}

TEST_F(DirectoryCacheTest, TwoDrivesInTurnEachShowTheirOwnDisc) {
  Disc other(false, 2048, 40);
  other.descriptor(ROOT);
  other.directory(ROOT, {self(ROOT), parent(ROOT), file("OTHER.TXT;1", 30, 5)});
  platform::add_drive(std::make_unique<MemoryDrive>(other));  // E:
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(search("D:\\*.*").size(), 4u) << round;
    EXPECT_EQ(search("E:\\*.*"), (std::vector<Found>{{"OTHER.TXT", 0, 5}})) << round;
  }
}

TEST_F(DirectoryCacheTest, AFailedReadDropsEverythingAndIgnoredSectorsAreNotKept) {
  ASSERT_EQ(search("D:\\*.*").size(), 4u);
  const int root_read = drive->reads;
  // DOCS's sector fails once; Ignore lists it empty.
  drive->failures = {{19, 1}};
  g_answers = {platform::CRITICAL_IGNORE};
  EXPECT_TRUE(search("D:\\DOCS\\*.*").empty());
  EXPECT_EQ(g_prompts, 1);
  // The cache went with the failure: the root is read again, and DOCS, now
  // readable, lists its entries rather than the zeros Ignore put in.
  const int before = drive->reads;
  EXPECT_EQ(search("D:\\DOCS\\*.*").size(), 4u);
  EXPECT_GE(drive->reads - before, root_read);
}

TEST_F(DirectoryCacheTest, HoldsAtMostItsBoundOfSectorsLeastRecentlyUsedGoFirst) {
  Disc big(false, 2048, DirectoryCache::MAX_SECTORS + 40);
  big.descriptor(ROOT);
  big.directory(ROOT, {self(ROOT), parent(ROOT)});
  drive->insert(big);
  DirectoryCache& cache = directory_cache();
  cache.bind(*drive);
  std::vector<std::uint8_t> buf(platform::cdfs::SECTOR_BYTES);
  for (std::uint32_t lba = 0; lba < DirectoryCache::MAX_SECTORS; ++lba) ASSERT_EQ(cache.read(lba, 1, buf.data()), 0);
  ASSERT_EQ(cache.read(0, 1, buf.data()), 0);  // 0 is now the most recent, 1 the oldest
  const int full = drive->reads;
  EXPECT_EQ(full, static_cast<int>(DirectoryCache::MAX_SECTORS));
  ASSERT_EQ(cache.read(DirectoryCache::MAX_SECTORS, 1, buf.data()), 0);  // pushes 1 out
  ASSERT_EQ(cache.read(0, 1, buf.data()), 0);
  ASSERT_EQ(cache.read(2, 1, buf.data()), 0);
  EXPECT_EQ(drive->reads, full + 1);
  ASSERT_EQ(cache.read(1, 1, buf.data()), 0);
  EXPECT_EQ(drive->reads, full + 2);
}

// A directory larger than the bound of parsed entries is kept beside the
// small ones of the path into it: were it pushed out by its parents and they
// by it, every lookup in it would parse it all again.
TEST_F(DirectoryCacheTest, AHugeDirectoryIsKeptBesideItsParents) {
  constexpr std::uint32_t SUB = 20;
  Disc d(false, 2048, 40);
  const auto huge_directory = [&](std::uint32_t extent) {
    std::vector<Rec> recs{self(extent), parent(ROOT)};
    char name[16];
    for (std::size_t i = 0; i < DirectoryCache::MAX_ENTRIES + 10; ++i) {
      std::snprintf(name, sizeof name, "F%05zu.DAT;1", i);
      recs.push_back(file(name, 30, 5));
    }
    return d.directory(extent, recs);
  };
  const std::uint32_t sub_size = huge_directory(SUB);
  const std::uint32_t other = SUB + sub_size / 2048;
  const std::uint32_t other_size = huge_directory(other);
  d.at(other + other_size / 2048);  // the last sector of the disc written whole
  d.directory(ROOT, {self(ROOT), parent(ROOT), dir("SUB", SUB, sub_size), dir("OTHER", other, other_size)});
  d.descriptor(ROOT);
  drive->insert(d);
  const auto key = [&](std::uint32_t extent, std::uint32_t size) {
    return DirectoryCache::DirectoryKey{extent, size, 0, 2048, false, d.sectors()};
  };
  DirectoryCache& cache = directory_cache();

  EXPECT_EQ(search("D:\\SUB\\F00007.DAT").size(), 1u);
  EXPECT_EQ(search("D:\\SUB\\F16390.DAT").size(), 1u);
  EXPECT_NE(cache.find(key(ROOT, 2048)), nullptr);
  EXPECT_NE(cache.find(key(SUB, sub_size)), nullptr);
  // Another huge directory takes its place; the root stays.
  EXPECT_EQ(search("D:\\OTHER\\F00007.DAT").size(), 1u);
  EXPECT_NE(cache.find(key(other, other_size)), nullptr);
  EXPECT_EQ(cache.find(key(SUB, sub_size)), nullptr);
  EXPECT_NE(cache.find(key(ROOT, 2048)), nullptr);
}

}  // namespace cache_tests
