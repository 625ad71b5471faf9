// The named walk of the command-line reports on crafted discs: records that
// cross a sector end, files of many extents, data and directories past the
// volume, an unreadable directory sector. Each case also lists the root the
// way the screens do, which must agree on which entries exist.
#include <gtest/gtest.h>

#include <functional>

#include "fixtures/cdfs_disc_builder.h"
#include "platform/cdfs/cdfs.h"
#include "platform/cdfs/name_tree.h"

namespace {

using namespace cdfs_fixture;
namespace cdfs = platform::cdfs;

constexpr std::uint32_t ROOT = 18;

struct Walked {
  int rc = 0;
  std::vector<std::string> lines;     // "iso_path size" per entry, "+N" extents when more than one
  std::vector<std::string> problems;  // "path: reason"
  std::vector<std::string> screen;    // the screens' names of the root
};

Walked walk(const Disc& d, std::function<int(std::uint32_t)> fail = nullptr) {
  const cdfs::SectorReader read = [&d, fail](std::uint32_t lba, std::uint32_t n, std::uint8_t* b) {
    if (fail)
      if (const int rc = fail(lba)) return rc;
    return d.read(lba, n, b);
  };
  Walked w;
  cdfs::Volume v;
  EXPECT_EQ(cdfs::open_volume(read, v), 0);
  std::vector<cdfs::TreeProblem> problems;
  w.rc = cdfs::walk_named_tree(read, v, [&](const cdfs::NamedEntry& e) {
    std::string line = e.iso_path + " " + std::to_string(e.size);
    if (!e.extents.empty()) line += " +" + std::to_string(e.extents.size());
    w.lines.push_back(line);
    return true;
  }, problems);
  for (const cdfs::TreeProblem& p : problems) w.problems.push_back(p.path + ": " + p.reason);
  std::vector<cdfs::Entry> root;
  if (cdfs::list_directory(read, v, "\\", root) == 0)
    for (const cdfs::Entry& e : root) w.screen.push_back(e.name);
  return w;
}

// Root of two sectors; eight records of 236 bytes fill the first up to
// offset 1956, where CROSS.TXT (140 bytes) begins.
Disc crossing_disc(bool read_on) {
  Disc d(false, 2048, 40);
  d.descriptor(ROOT, 2 * SECTOR);
  d.directory(ROOT, {self(ROOT, 2 * SECTOR), parent(ROOT, 2 * SECTOR)});
  std::size_t at = ROOT * SECTOR + 68;
  for (int i = 0; i < 8; ++i) {
    Rec r = file("F" + std::to_string(i) + ";1", 30, 1);
    r.length = 236;
    d.put(at, d.record(r));
    at += 236;
  }
  Rec cross = file("CROSS.TXT;1", 31, 7);
  cross.length = 140;
  std::vector<std::uint8_t> b = d.record(cross);
  b.resize(140);
  if (read_on) {
    d.put(at, b);  // its last 48 bytes open the next sector
    d.put((ROOT + 1) * SECTOR + 48, d.record(file("NEXT;1", 32, 6)));
  } else {
    d.directory(ROOT + 1, {file("NEXT;1", 32, 6)});
    // Only the part in the first sector: the next one opens with NEXT.
    d.put(at, std::vector<std::uint8_t>(b.begin(), b.begin() + 52));
  }
  return d;
}

TEST(NamedTree, RecordsThatCrossASectorEnd) {
  std::vector<std::string> fs;
  for (int i = 0; i < 8; ++i) fs.push_back("F" + std::to_string(i));
  {
    SCOPED_TRACE("written to be read on into the next sector");
    const Walked w = walk(crossing_disc(true));
    EXPECT_EQ(w.rc, 0);
    EXPECT_TRUE(w.problems.empty()) << w.problems[0];
    std::vector<std::string> want = fs;
    want.push_back("CROSS.TXT");
    want.push_back("NEXT");
    EXPECT_EQ(w.screen, want);
    ASSERT_EQ(w.lines.size(), 10u);
    EXPECT_EQ(w.lines[8], "/CROSS.TXT 7");
    EXPECT_EQ(w.lines[9], "/NEXT 6");
  }
  {
    SCOPED_TRACE("overlapping the record that opens the next sector");
    const Walked w = walk(crossing_disc(false));
    EXPECT_EQ(w.rc, 0);
    std::vector<std::string> want = fs;
    want.push_back("NEXT");
    EXPECT_EQ(w.screen, want);
    ASSERT_EQ(w.lines.size(), 9u);
    EXPECT_EQ(w.lines[8], "/NEXT 6");
    ASSERT_EQ(w.problems.size(), 1u);
    EXPECT_EQ(w.problems[0], "/: Damaged directory record at byte 1956");
  }
}

TEST(NamedTree, FileOfManySmallExtentsIsOneEntryOfTheirSum) {
  // 47 extents of 8 KiB and a tail, as xorriso -file_size_limit writes.
  Disc d(false, 2048, 300);
  d.descriptor(ROOT, 2 * SECTOR);
  std::vector<Rec> recs{self(ROOT, 2 * SECTOR), parent(ROOT, 2 * SECTOR)};
  for (int i = 0; i < 47; ++i) {
    Rec r = file("MANY.BIN;1", 30 + 4 * static_cast<std::uint32_t>(i), 8192);
    r.flags = F_MULTI;
    recs.push_back(r);
  }
  recs.push_back(file("MANY.BIN;1", 30 + 4 * 47, 1000));
  recs.push_back(file("AFTER.TXT;1", 250, 10));
  d.directory(ROOT, recs);
  const Walked w = walk(d);
  EXPECT_EQ(w.rc, 0);
  EXPECT_EQ(w.lines, (std::vector<std::string>{"/MANY.BIN " + std::to_string(47 * 8192 + 1000) + " +48", "/AFTER.TXT 10"}));
  EXPECT_EQ(w.screen, (std::vector<std::string>{"MANY.BIN", "AFTER.TXT"}));
}

TEST(NamedTree, WhatLiesPastTheVolumeOrCannotBeReadIsNamed) {
  struct Case {
    const char* what;
    std::function<void(Disc&)> make;
    std::function<int(std::uint32_t)> fail;
    int rc;
    std::vector<std::string> lines, problems;
  };
  const std::vector<Case> cases = {
      {"a file whose data run past the volume",
       [](Disc& d) {
         d.directory(ROOT, {self(ROOT), parent(ROOT), file("BIG.DAT;1", 35, 10 * SECTOR), file("OK.TXT;1", 30, 5)});
       },
       nullptr, 0, {"/BIG.DAT 20480", "/OK.TXT 5"}, {"/BIG.DAT: Data lie past the end of the volume"}},
      {"a directory whose length runs past the volume",
       [](Disc& d) {
         d.directory(ROOT, {self(ROOT), parent(ROOT), dir("SUB", 36, 100 * SECTOR)});
         d.directory(36, {self(36, 100 * SECTOR), parent(ROOT), file("IN.TXT;1", 30, 5)});
       },
       nullptr, 0, {"/SUB 204800", "/SUB/IN.TXT 5"},
       {"/SUB: Directory length 204800 runs past the end of the volume; read up to it"}},
      {"an unreadable directory sector ends the walk with the drive's code",
       [](Disc& d) {
         d.directory(ROOT, {self(ROOT), parent(ROOT), dir("A", 30), dir("B", 32)});
         d.directory(30, {self(30), parent(ROOT), file("X.TXT;1", 34, 5)});
         d.directory(32, {self(32), parent(ROOT), file("Y.TXT;1", 35, 5)});
       },
       [](std::uint32_t lba) { return lba == 30 ? 21 : 0; }, 21, {"/A 2048"}, {"/A: Sector 30 cannot be read"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Disc d(false, 2048, 40);
    d.descriptor(ROOT);
    c.make(d);
    const Walked w = walk(d, c.fail);
    EXPECT_EQ(w.rc, c.rc);
    EXPECT_EQ(w.lines, c.lines);
    EXPECT_EQ(w.problems, c.problems);
  }
}

// A directory length that claims the next directory's sector too: neither
// walk takes that directory's records for its own.
TEST(NamedTree, ALengthIntoTheNextDirectoryStopsThere) {
  Disc d(false, 2048, 40);
  d.descriptor(ROOT);
  d.directory(ROOT, {self(ROOT), parent(ROOT), dir("OTHER", 37), dir("SUB", 36, 2 * SECTOR)});
  d.directory(36, {self(36, 2 * SECTOR), parent(ROOT), file("IN.TXT;1", 30, 5)});
  d.directory(37, {self(37), parent(ROOT), file("X.TXT;1", 31, 5)});
  const Walked w = walk(d);
  EXPECT_EQ(w.rc, 0);
  EXPECT_EQ(w.lines, (std::vector<std::string>{"/OTHER 2048", "/OTHER/X.TXT 5", "/SUB 4096", "/SUB/IN.TXT 5"}));
  EXPECT_EQ(w.problems,
            (std::vector<std::string>{"/SUB: Directory length 4096 runs into the next directory at byte 2048; read up to it"}));
  const cdfs::SectorReader read = [&d](std::uint32_t lba, std::uint32_t n, std::uint8_t* b) { return d.read(lba, n, b); };
  cdfs::Volume v;
  ASSERT_EQ(cdfs::open_volume(read, v), 0);
  std::vector<cdfs::Entry> sub;
  ASSERT_EQ(cdfs::list_directory(read, v, "\\SUB", sub), 0);
  std::vector<std::string> names;
  for (const cdfs::Entry& e : sub) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "IN.TXT"}));
}

}  // namespace
