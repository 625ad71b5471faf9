// Crafted discs: what no honest writer produces and a scratched or forged
// disc may hold. Each must end in an error code or an empty directory.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "fixtures/cdfs_disc_builder.h"
#include "platform/cdfs/cdfs.h"

namespace {

using namespace cdfs_fixture;
namespace cdfs = platform::cdfs;

// Builds small disc images in memory, forges or damages one aspect of each, and compares what cdfs
// makes of them with exact names, sizes, return codes and problem texts. Most tests go through
// list(), which opens the volume over a reader of the Disc and gathers entries and problems from
// for_each_listed into a Listed. A problem text does not imply failure: with code 0 it tells what
// was dropped or cut while the rest stayed listed, with code 2 why a directory was refused.
// Directories are placed by sector number, so a record's extent has to match the sector its
// directory was written to.
constexpr std::uint32_t ROOT = 18;

// The reader holds a reference to the disc, not a copy, so the disc must outlive it. That also
// means bytes changed after this call are seen by later reads.
cdfs::SectorReader reader_of(const Disc& d) {
  return [&d](std::uint32_t lba, std::uint32_t n, std::uint8_t* b) { return d.read(lba, n, b); };
}

std::vector<std::string> names_of(const std::vector<cdfs::Entry>& es) {
  std::vector<std::string> r;
  for (const auto& e : es) r.push_back(e.name);
  return r;
}

// The entries own their data, so a Listed stays valid after the disc it came from is gone; several
// tests list a temporary disc and rely on this.
struct Listed {
  int rc;
  std::vector<cdfs::Entry> entries;
  std::vector<std::string> problems;  // what the listing says cut it short
};
Listed list(const Disc& d, const std::string& path = "\\") {
  cdfs::Volume v;
  Listed l{};
  l.rc = cdfs::open_volume(reader_of(d), v);
  // When the volume does not open, its code is returned with no entries and no problems, so a test
  // that checks only for emptiness should check rc as well.
  if (l.rc == 0)
    l.rc = cdfs::for_each_listed(reader_of(d), v, path, [&l](const cdfs::Entry& e) { l.entries.push_back(e); }, nullptr,
                                 &l.problems);
  return l;
}
using Problems = std::vector<std::string>;

// A disc whose root holds `recs` after "." and "..".
Disc disc_with_root(const std::vector<Rec>& recs, std::uint32_t root_size = SECTOR, std::uint32_t sectors = 40) {
  Disc d(false, 2048, sectors);
  // root_size is only what the disc claims, given alike in the descriptor, "." and "..". The
  // records are written whatever it says, which lets a test claim 120 bytes and still store 148.
  d.descriptor(ROOT, root_size);
  std::vector<Rec> all{self(ROOT, root_size), parent(ROOT, root_size)};
  all.insert(all.end(), recs.begin(), recs.end());
  d.directory(ROOT, all);
  return d;
}

TEST(CraftedRecords, LengthsAndNamesThatDoNotFit) {
  // Root of two sectors; what is damaged sits in the first, "NEXT" opens the
  // second and must always be found.
  struct Case {
    const char* what;
    // Receives the byte offset in the whole image of the first free place after A.TXT, not an
    // offset within the directory.
    std::function<void(Disc&, std::size_t first_free)> damage;
    std::vector<std::string> expect;
    Problems problems;
  };
  const std::vector<Case> cases = {
      {"zero length pads the rest of the sector",
       [](Disc& d, std::size_t at) {
         // A length byte of 0 ends the sector's records, so the well-formed record 40 bytes
         // further on must stay unseen. This is normal padding and therefore reports no problem.
         d.bytes[at] = 0;
         d.put(at + 40, d.record(file("HIDDEN.TXT;1", 30, 1)));
       },
       {"A.TXT", "NEXT"}, {}},
      {"record running past its sector",
       [](Disc& d, std::size_t at) {
         // Eight records of 236 bytes lead to offset 1996; the next claims 100.
         for (int i = 0; i < 8; ++i) {
           Rec r = file("F" + std::to_string(i) + ";1", 30, 1);
           // The forced length exceeds what the short name needs, so that eight records fill the
           // sector quickly: 108 + 8 * 236 = 1996.
           r.length = 236;
           d.put(at + 236 * static_cast<std::size_t>(i), d.record(r));
         }
         Rec r = file("CROSS.TXT;1", 30, 1);
         // 1996 + 100 = 2096, which is 48 bytes past the sector's 2048. The reported byte counts
         // from the start of the directory.
         r.length = 100;
         d.put(ROOT * SECTOR + 1996, d.record(r));
       },
       {"A.TXT", "F0", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "NEXT"},
       {"Damaged directory record at byte 1996"}},
      {"record shorter than its fixed part",
       [](Disc& d, std::size_t at) {
         Rec r = file("SHORT.TXT;1", 30, 1);
         // The fixed part of a record takes 33 bytes before the name, so 20 cannot be a true
         // length.
         r.length = 20;
         d.put(at, d.record(r));
         // Placed exactly where a reader trusting the length of 20 would go next. AFTER.TXT is not
         // expected: once a length is unusable, the rest of that sector is given up and reading
         // resumes at the next one.
         d.put(at + 20, d.record(file("AFTER.TXT;1", 30, 1)));
       },
       {"A.TXT", "NEXT"},
       {"Damaged directory record at byte 108"}},
      {"name longer than its record drops that record only",
       [](Disc& d, std::size_t at) {
         Rec r = file("LONGNAME.TXT;1", 30, 1);
         // Only the name length is false here. The record length still holds, so the reader can
         // step over this record and find AFTER.TXT right behind it.
         r.name_length = 200;
         const auto b = d.record(r);
         d.put(at, b);
         d.put(at + b.size(), d.record(file("AFTER.TXT;1", 31, 1)));
       },
       {"A.TXT", "AFTER.TXT", "NEXT"},
       {"Damaged directory record at byte 108"}},
      {"empty name drops that record only",
       [](Disc& d, std::size_t at) {
         Rec r = file("X", 30, 1);
         r.name_length = 0;
         const auto b = d.record(r);
         d.put(at, b);
         d.put(at + b.size(), d.record(file("AFTER.TXT;1", 31, 1)));
       },
       {"A.TXT", "AFTER.TXT", "NEXT"},
       {"Damaged directory record at byte 108"}},
      {"two damaged records: counted, the first named",
       [](Disc& d, std::size_t at) {
         Rec r = file("X", 30, 1);
         r.name_length = 0;
         const auto b = d.record(r);
         d.put(at, b);
         // The same damaged record twice in a row, which gives one message with a count instead of
         // two messages.
         d.put(at + b.size(), b);
         d.put(at + 2 * b.size(), d.record(file("AFTER.TXT;1", 31, 1)));
       },
       {"A.TXT", "AFTER.TXT", "NEXT"},
       {"2 damaged records, the first at byte 108"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case gets a fresh disc, because the damage is written into the image itself.
    Disc d(false, 2048, 40);
    d.descriptor(ROOT, 2 * SECTOR);
    d.directory(ROOT, {self(ROOT, 2 * SECTOR), parent(ROOT, 2 * SECTOR), file("A.TXT;1", 30, 5)});
    d.directory(ROOT + 1, {file("NEXT;1", 31, 6)});
    // 34 bytes each for "." and "..", and 33 + 7 = 40 for "A.TXT;1", make 108, the byte that
    // several expected messages name.
    c.damage(d, ROOT * SECTOR + 34 + 34 + 40);
    const Listed l = list(d);
    ASSERT_EQ(l.rc, 0);
    EXPECT_EQ(names_of(l.entries), c.expect);
    // Compared whole, so a problem reported without cause fails the test just as a missing one
    // does.
    EXPECT_EQ(l.problems, c.problems);
  }
}

TEST(CraftedRecords, RecordBeyondTheDirectoryLengthIsDropped) {
  // Root data length 120: ".", ".." (68 bytes) and A.TXT (40) fit, B.TXT
  // starts at 108 and would end at 148.
  const Listed l = list(disc_with_root({file("A.TXT;1", 30, 1), file("B.TXT;1", 30, 1)}, 120));
  ASSERT_EQ(l.rc, 0);
  EXPECT_EQ(names_of(l.entries), (std::vector<std::string>{"A.TXT"}));
  EXPECT_EQ(l.problems, Problems{"Damaged directory record at byte 108"});
}

TEST(CraftedRecords, ALengthIntoTheNextDirectoryEndsAtIt) {
  // The root claims two sectors; the second is SUB's, which opens with its "." record.
  Disc d(false, 2048, 40);
  d.descriptor(ROOT, 2 * SECTOR);
  // SUB's own sector directly follows the root's first, so the false length of two sectors covers
  // it. Without the check, IN.TXT would show up in the root as well.
  d.directory(ROOT, {self(ROOT, 2 * SECTOR), parent(ROOT, 2 * SECTOR), file("A.TXT;1", 30, 1), dir("SUB", ROOT + 1)});
  d.directory(ROOT + 1, {self(ROOT + 1), parent(ROOT, 2 * SECTOR), file("IN.TXT;1", 31, 1)});
  const Listed l = list(d);
  ASSERT_EQ(l.rc, 0);
  EXPECT_EQ(names_of(l.entries), (std::vector<std::string>{"A.TXT", "SUB"}));
  EXPECT_EQ(l.problems, Problems{"Length runs into the next directory"});
}

TEST(CraftedExtents, DirectoriesOffTheDiscOrTooLong) {
  struct Case {
    const char* what;
    // With claimed_blocks 0 the volume ends with the disc's 40 sectors, numbered 0 to 39, so
    // extent 40 is the first one outside. Another value makes the descriptor claim that many
    // blocks without adding any sectors.
    std::uint32_t extent, size, claimed_blocks;
    int expect_rc;
    Problems problems;
  };
  const Problems past{"Directory lies past the volume's end"};
  const Case cases[] = {
      {"extent past the disc", 5000000, SECTOR, 0, 2, past},
      {"extent at the last block plus one", 40, SECTOR, 0, 2, past},
      {"4 GiB long, cut at the volume's end", 20, 0xFFFFFFFFu, 0, 0,
       {"Length runs past the volume's end"}},
      {"4 GiB long on a volume larger than its data: the read fails", 20, 0xFFFFFFFFu, 1000000, 21, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Disc d(false, 2048, 40);
    d.descriptor(ROOT, SECTOR, 16, c.claimed_blocks);
    d.directory(ROOT, {self(ROOT), parent(ROOT), dir("SUB", c.extent, c.size), file("F.TXT;1", 4000000000u, 10)});
    // The one directory that the two 4 GiB cases point to. When the length is cut at block 40, the
    // sectors from 21 on hold only zeros and add no entries.
    d.directory(20, {self(20), parent(ROOT), file("IN.TXT;1", 30, 1)});
    const Listed root = list(d);
    ASSERT_EQ(root.rc, 0);
    // The root is listed without its "." and "..", so only SUB and F.TXT count; a subdirectory
    // does show both.
    ASSERT_EQ(root.entries.size(), 2u);
    EXPECT_EQ(root.entries[1].extent, 4000000000u);  // a file's extent is reported as it is
    // Nothing is said about SUB here even when its extent is bad: a directory's place is judged
    // when it is entered, not when its parent is listed.
    EXPECT_EQ(root.problems, Problems{"Data of F.TXT lie past the volume's end"});
    const Listed sub = list(d, "\\SUB");
    EXPECT_EQ(sub.rc, c.expect_rc);
    EXPECT_EQ(sub.problems, c.problems);
    if (c.expect_rc == 0) {
      EXPECT_EQ(names_of(sub.entries), (std::vector<std::string>{".", "..", "IN.TXT"}));
    } else {
      EXPECT_TRUE(sub.entries.empty());
    }
  }
}

TEST(CraftedTree, LoopsAndSharedDirectoriesAreNotEntered) {
  // Root(18) -> A(19) -> {SELF -> 19, UP -> 18, B -> 20}; root also has TWIN -> 19
  // (a second way into A); WRONG(21) says its parent is 25; NODOTS(22) has no "..".
  Disc d(false, 2048, 40);
  d.descriptor(ROOT);
  // A comes before TWIN, so A is the one that may be entered and TWIN counts as the repeat.
  d.directory(ROOT, {self(ROOT), parent(ROOT), dir("A", 19), dir("TWIN", 19), dir("WRONG", 21), dir("NODOTS", 22)});
  d.directory(19, {self(19), parent(ROOT), dir("SELF", 19), dir("UP", ROOT), dir("B", 20)});
  d.directory(20, {self(20), parent(19), file("DEEP.TXT;1", 30, 3)});
  d.directory(21, {self(21), parent(25), file("X.TXT;1", 30, 3)});
  d.directory(22, {file("Y.TXT;1", 30, 3)});
  struct Case {
    const char* path;
    int rc;
    const char* problem;  // why the step into it is refused
  };
  // A path is refused at its first bad step, so "\\A\\SELF\\B" gives SELF's reason although B
  // itself is sound.
  const char* again = "Directory repeats one listed before";
  const char* no_way_back = "Its \"..\" does not lead back to the parent";
  const Case cases[] = {
      {"\\A", 0, nullptr},
      {"\\A\\B", 0, nullptr},
      {"\\A\\SELF", 2, again},
      {"\\A\\UP", 2, again},
      {"\\A\\UP\\A", 2, again},
      {"\\TWIN", 2, again},
      {"\\WRONG", 2, no_way_back},
      {"\\NODOTS", 2, no_way_back},
      {"\\A\\SELF\\B", 2, again},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Listed l = list(d, c.path);
    EXPECT_EQ(l.rc, c.rc);
    EXPECT_EQ(l.problems, c.problem == nullptr ? Problems{} : Problems{c.problem});
  }
  // The looping entries are still shown as what the disc says they are.
  EXPECT_EQ(names_of(list(d, "\\A").entries), (std::vector<std::string>{".", "..", "SELF", "UP", "B"}));
}

// Every directory reachable by list_directory, depth first, capped.
int walk(const Disc& d, const std::string& path, int& budget) {
  // The budget is shared by the whole recursion and counts calls, refused directories included. It
  // guarantees an end even if loops were entered, and the wrong count then fails the test.
  if (--budget < 0) return 0;
  const Listed l = list(d, path);
  if (l.rc != 0) return 0;
  int dirs = 1;
  for (const auto& e : l.entries)
    if ((e.attr & cdfs::ATTR_DIRECTORY) && e.name[0] != '.') dirs += walk(d, path + "\\" + e.name, budget);
  return dirs;
}

TEST(CraftedTree, SharedSubtreesCannotMultiplyAWalk) {
  // Levels 1..20 of two directories each, X(i) and Y(i); both of a level
  // point to both of the next, so paths double at every level (2^20 of
  // them). Only the level's declared parent leads on: one way to each.
  constexpr int LEVELS = 20;
  Disc d(false, 2048, 80);
  d.descriptor(ROOT);
  // Two sectors per level: level 1 lies at 22 and 23, level 20 at 60 and 61, within the disc's 80.
  auto x = [](int i) { return static_cast<std::uint32_t>(20 + 2 * i); };
  auto y = [](int i) { return static_cast<std::uint32_t>(21 + 2 * i); };
  d.directory(ROOT, {self(ROOT), parent(ROOT), dir("A", x(1)), dir("B", y(1))});
  for (int i = 1; i <= LEVELS; ++i) {
    // Both directories of a level name the A side of the level above in their "..", so the way
    // through the B side is refused.
    const std::uint32_t up = i == 1 ? ROOT : x(i - 1);
    std::vector<Rec> next;
    if (i < LEVELS) next = {dir("A", x(i + 1)), dir("B", y(i + 1))};
    for (std::uint32_t here : {x(i), y(i)}) {
      std::vector<Rec> recs{self(here), parent(up)};
      recs.insert(recs.end(), next.begin(), next.end());
      d.directory(here, recs);
    }
  }
  int budget = 10000;
  // The root and two directories on each of 20 levels make 41. If shared directories were entered
  // by every path, the budget would stop the walk at a far higher count.
  EXPECT_EQ(walk(d, "", budget), 1 + 2 * LEVELS);
}

TEST(CraftedTree, DeeperThanAPathCanHold) {
  // A chain of directories "D" past the path limit; a path of depth k is 2k
  // characters.
  constexpr std::uint32_t DEPTH = cdfs::MAX_PATH_CHARS / 2 + 20;
  Disc d(false, 2048, ROOT + DEPTH + 2);
  d.descriptor(ROOT);
  for (std::uint32_t i = 0; i <= DEPTH; ++i) {
    const std::uint32_t here = ROOT + i, up = i == 0 ? ROOT : here - 1;
    std::vector<Rec> recs{self(here), parent(up)};
    if (i < DEPTH) recs.push_back(dir("D", here + 1));
    d.directory(here, recs);
  }
  std::string path;
  // Ends with the longest path of two-character steps that still fits the limit.
  for (std::size_t i = 0; 2 * (i + 1) <= cdfs::MAX_PATH_CHARS; ++i) path += "\\D";
  EXPECT_EQ(list(d, path).rc, 0);
  EXPECT_EQ(list(d, path + "\\D").rc, 2);
  int budget = 10 * DEPTH;
  EXPECT_EQ(walk(d, "", budget), 1 + static_cast<int>(cdfs::MAX_PATH_CHARS / 2));
}

TEST(Records, ExtendedAttributeRecordPrecedesTheDirectoryData) {
  // X's extent 19 begins with one block of extended attributes; its records
  // are in block 20.
  Disc d = disc_with_root({Rec{19, SECTOR, F_DIR, "X", 1}});
  // "." names 19, the extent as recorded, although the record itself stands in block 20.
  d.directory(20, {self(19), parent(ROOT), file("IN.TXT;1", 30, 4)});
  const Listed l = list(d, "\\X");
  ASSERT_EQ(l.rc, 0);
  EXPECT_EQ(names_of(l.entries), (std::vector<std::string>{".", "..", "IN.TXT"}));
  EXPECT_EQ(list(d).entries.at(0).extent, 19u);  // the extent as recorded, attributes included
}

TEST(CraftedRecords, MultiExtentHiddenAndAssociated) {
  const Listed l = list(disc_with_root({
      Rec{30, 4096, F_MULTI, "BIG.DAT;1"}, Rec{32, 100, 0, "BIG.DAT;1"},
      Rec{0, 0xFFFFF800u, F_MULTI, "HUGE.DAT;1"}, Rec{0, 0x1000, 0, "HUGE.DAT;1"},
      Rec{33, 1, F_HIDDEN, "HIDDEN.TXT;1"}, Rec{33, 1, F_ASSOCIATED, "RES.TXT;1"},
      Rec{33, 1, F_HIDDEN | F_DIR, "HIDDIR"}, Rec{33, 2, 0, "RES.TXT;1"},
  }));
  ASSERT_EQ(l.rc, 0);
  // Hidden and associated records are left out, and they claim no name either: the later RES.TXT
  // keeps its plain name instead of becoming RES~1.TXT.
  ASSERT_EQ(names_of(l.entries), (std::vector<std::string>{"BIG.DAT", "HUGE.DAT", "RES.TXT"}));
  EXPECT_EQ(l.entries[0].extent, 30u);
  // The parts of one file are added up: 4096 + 100, with the extent taken from the first part.
  EXPECT_EQ(l.entries[0].size, 4196u);
  // The sum is 0x100000800; cut to 32 bits it would be only 0x800.
  EXPECT_EQ(l.entries[1].size, 0xFFFFF800ull + 0x1000);  // past 4 GiB: the sum, not cut at 32 bits
  EXPECT_EQ(l.entries[2].size, 2u);
  // HUGE.DAT's two extents run past the 40 sectors: one file, said once.
  EXPECT_EQ(l.problems, Problems{"Data of HUGE.DAT lie past the volume's end"});
}

TEST(Names, DosFormAndAliasesThatResolve) {
  struct Case {
    std::string raw;
    bool directory;
    std::string dos;
  };
  // A name that fits 8.3 is kept. Otherwise the alias takes up to six characters of the stem, "~"
  // and a number, and up to three of the extension. Names literally on the disc are reserved
  // first, even when they come later: LONG_F~1.TEX pushes the first long name to ~2. Spaces and
  // surplus dots vanish, other unfit characters become "_", and a version suffix is removed from
  // files only, so the directory "DIR;1" becomes DIR_1~1.
  const std::vector<Case> cases = {
      {"FILE.TXT;1", false, "FILE.TXT"},
      {"FILE.;1", false, "FILE"},
      {"README", false, "README"},
      {"a.txt;1", false, "a.txt"},
      {"\x8E\x99.TXT;1", false, "\x8E\x99.TXT"},
      {"DIR.EXT", true, "DIR.EXT"},
      {"FILE.TXT;1", false, "FILE~1.TXT"},  // the same name again
      {"LONG_FILE_NAME_NUMBER_ONE.TEXT;1", false, "LONG_F~2.TEX"},  // ~1 is taken below
      {"LONG_FILE_NAME_NUMBER_TWO.TEXT;1", false, "LONG_F~3.TEX"},
      {"LONG_F~1.TEX;1", false, "LONG_F~1.TEX"},
      {"NOVERSION.TX", false, "NOVERS~1.TX"},
      {"A+B.TXT;1", false, "A_B~1.TXT"},
      {"BACK\\SL.TXT;1", false, "BACK_S~1.TXT"},
      {"STAR*.TXT;1", false, "STAR_~1.TXT"},
      {std::string("A\0B", 3), false, "A_B~1"},
      {";1", false, "_~1"},
      {"TWO.DOTS.TXT;1", false, "TWODOT~1.TXT"},
      {"DIR;1", true, "DIR_1~1"},
      {"SPACE X.TXT;1", false, "SPACEX~1.TXT"},
  };
  std::vector<Rec> recs;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The extent serves as the record's identity for the lookup below. It lies past the disc's 40
    // sectors, which does not matter because no data are read.
    Rec r{static_cast<std::uint32_t>(100 + i), static_cast<std::uint32_t>(i), 0, cases[i].raw};
    if (cases[i].directory) r.flags = F_DIR;
    recs.push_back(r);
  }
  const Disc d = disc_with_root(recs);
  const Listed l = list(d);
  ASSERT_EQ(l.rc, 0);
  ASSERT_EQ(l.entries.size(), cases.size());
  cdfs::Volume v;
  ASSERT_EQ(cdfs::open_volume(reader_of(d), v), 0);
  std::set<std::string> seen;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].dos);
    EXPECT_EQ(l.entries[i].name, cases[i].dos);
    EXPECT_LE(l.entries[i].name.size(), 12u);
    cdfs::Entry e;
    // The alias shown by a listing must lead back to the very record it was made from, which
    // requires both calls to number aliases alike.
    ASSERT_EQ(cdfs::lookup(reader_of(d), v, "\\" + l.entries[i].name, e), 0);
    EXPECT_EQ(e.extent, 100 + i);
  }
}

TEST(Names, ExactCaseWinsOverFoldedCase) {
  const Disc d = disc_with_root({file("abc.txt;1", 30, 1), file("ABC.TXT;1", 31, 2)});
  cdfs::Volume v;
  ASSERT_EQ(cdfs::open_volume(reader_of(d), v), 0);
  cdfs::Entry e;
  ASSERT_EQ(cdfs::lookup(reader_of(d), v, "\\ABC.TXT", e), 0);
  EXPECT_EQ(e.extent, 31u);
  ASSERT_EQ(cdfs::lookup(reader_of(d), v, "\\abc.txt", e), 0);
  EXPECT_EQ(e.extent, 30u);
  // No name matches this spelling exactly, so case is ignored and the first match in disc order
  // wins, the one at 30.
  ASSERT_EQ(cdfs::lookup(reader_of(d), v, "\\Abc.Txt", e), 0);
  EXPECT_EQ(e.extent, 30u);
}

TEST(Reads, AFailingDirectorySectorGivesTheReadersCode) {
  Disc d(false, 2048, 40);
  d.descriptor(ROOT, 2 * SECTOR);
  d.directory(ROOT, {self(ROOT, 2 * SECTOR), parent(ROOT, 2 * SECTOR), file("A.TXT;1", 30, 5)});
  cdfs::Volume v;
  ASSERT_EQ(cdfs::open_volume(reader_of(d), v), 0);
  std::vector<cdfs::Entry> out;
  const cdfs::SectorReader failing = [&d](std::uint32_t lba, std::uint32_t n, std::uint8_t* b) {
    // Only the first sector of a request is compared, so the failure shows when a read begins at
    // the root's second sector. The volume was opened with the sound reader, which leaves the
    // directory read as the only one to fail.
    return lba == ROOT + 1 ? 30 : d.read(lba, n, b);
  };
  EXPECT_EQ(cdfs::list_directory(failing, v, "\\", out), 30);
  cdfs::Entry e;
  // A.TXT stands in the readable first sector, yet the lookup fails: a directory that cannot be
  // read in full gives no answer from its readable part.
  EXPECT_EQ(cdfs::lookup(failing, v, "\\A.TXT", e), 30);
}

TEST(Paths, MalformedPaths) {
  Disc d = disc_with_root({dir("A", 19)});
  d.directory(19, {self(19), parent(ROOT), file("F.TXT;1", 30, 1)});
  struct Case {
    std::string path;
    int rc;
  };
  // A missing leading backslash, one trailing backslash and the empty path are accepted, the last
  // meaning the root. An empty step is refused, and so are "." and ".." as steps, although
  // listings show them as entries.
  const Case cases[] = {
      {"\\A", 0}, {"\\A\\", 0}, {"A", 0}, {"", 0}, {"\\a", 0},
      {"\\A\\\\F.TXT", 2}, {"\\.", 2}, {"\\A\\..", 2}, {"\\" + std::string(300, 'A'), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(list(d, c.path).rc, c.rc);
  }
}

}  // namespace
