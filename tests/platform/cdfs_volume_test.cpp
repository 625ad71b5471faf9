// Volumes written by our own tiny writer: High Sierra (no tool here writes
// it), logical blocks of 512 bytes, and the descriptor set's edge cases.
#include <gtest/gtest.h>

#include "fixtures/cdfs_disc_builder.h"
#include "platform/cdfs/cdfs.h"

namespace {

using namespace cdfs_fixture;
namespace cdfs = platform::cdfs;

// Captures the disc by reference, so the disc must outlive the reader.
cdfs::SectorReader reader_of(const Disc& d) {
  return [&d](std::uint32_t lba, std::uint32_t n, std::uint8_t* b) { return d.read(lba, n, b); };
}

struct Layout {
  bool high_sierra;
  std::uint16_t block;
};

// Root in sector 18; DOCS one block into sector 19, so that with 512-byte
// blocks a directory starts in the middle of a sector.
struct SmallDisc {
  Disc disc;
  std::uint32_t root, docs, readme, manual;
  explicit SmallDisc(Layout l) : disc(l.high_sierra, l.block, 40) {
    // Blocks per sector. With 512-byte blocks it is 4, so root is 72, docs 77, readme 80 and
    // manual 84; block 77 begins 512 bytes into sector 19. With 2048-byte blocks the extents are
    // simply 18 to 21.
    const std::uint32_t per = SECTOR / l.block;
    root = 18 * per;
    docs = 19 * per + (per > 1 ? 1 : 0);
    readme = 20 * per;
    manual = 21 * per;
    disc.descriptor(root, SECTOR, 16, 0, "COPYRIGH.TXT;1", "ABSTRACT.TXT;1", "BIBLIO.TXT;1");
    // Besides a plain file and a directory, the root holds a hidden file, which must not be
    // listed, and "NOEXT.;1", which must lose its dot as well as its version.
    disc.directory(root, {self(root), parent(root), file("README.TXT;1", readme, 100), dir("DOCS", docs, 1024),
                          Rec{readme, 7, F_HIDDEN, "SECRET.TXT;1"}, file("NOEXT.;1", readme, 0)});
    // DOCS is 1024 bytes long, so even when it starts 512 bytes into sector 19 it ends within that
    // sector.
    disc.directory(docs, {self(docs, 1024), parent(root), file("MANUAL.DOC;1", manual, 5000)});
  }
};

void PrintTo(const Layout& l, std::ostream* os) { *os << (l.high_sierra ? "High Sierra, " : "ISO 9660, ") << l.block; }

// Runs the same tree through each layout, so the expectations are computed from the parameter
// wherever block size or format matters.
class SmallVolume : public ::testing::TestWithParam<Layout> {};

TEST_P(SmallVolume, DescriptorTreeAndLookup) {
  const SmallDisc s(GetParam());
  const auto read = reader_of(s.disc);
  cdfs::Volume v;
  ASSERT_EQ(cdfs::open_volume(read, v), 0);
  EXPECT_EQ(v.high_sierra, GetParam().high_sierra);
  EXPECT_EQ(v.block_size, GetParam().block);
  EXPECT_EQ(v.root_extent, s.root);
  EXPECT_EQ(v.root_size, SECTOR);
  // The volume size counts logical blocks, not sectors: 40 sectors make 160 blocks of 512 bytes.
  EXPECT_EQ(v.volume_sectors, 40u * (SECTOR / GetParam().block));
  EXPECT_EQ(v.copyright_file, "COPYRIGH.TXT;1");
  EXPECT_EQ(v.abstract_file, "ABSTRACT.TXT;1");
  // For High Sierra the bibliographic name must stay empty, although the builder was given one.
  EXPECT_EQ(v.bibliographic_file, GetParam().high_sierra ? "" : "BIBLIO.TXT;1");

  std::vector<cdfs::Entry> root;
  ASSERT_EQ(cdfs::list_directory(read, v, "\\", root), 0);
  ASSERT_EQ(root.size(), 3u);  // no "." and ".." in the root, the hidden file left out
  EXPECT_EQ(root[0].name, "README.TXT");
  EXPECT_EQ(root[0].attr, 0);
  EXPECT_EQ(root[0].size, 100u);
  EXPECT_EQ(root[0].extent, s.readme);
  EXPECT_EQ(root[1].name, "DOCS");
  EXPECT_EQ(root[1].attr, cdfs::ATTR_DIRECTORY);
  EXPECT_EQ(root[2].name, "NOEXT");

  std::vector<cdfs::Entry> docs;
  ASSERT_EQ(cdfs::list_directory(read, v, "\\DOCS", docs), 0);
  ASSERT_EQ(docs.size(), 3u);
  EXPECT_EQ(docs[0].name, ".");
  EXPECT_EQ(docs[1].name, "..");
  EXPECT_EQ(docs[1].extent, s.root);
  EXPECT_EQ(docs[2].name, "MANUAL.DOC");

  cdfs::Entry e;
  // Lower case in the path finds the upper-case names on the disc.
  ASSERT_EQ(cdfs::lookup(read, v, "\\docs\\manual.doc", e), 0);
  EXPECT_EQ(e.extent, s.manual);
  EXPECT_EQ(e.size, 5000u);
  EXPECT_EQ(e.block_size, GetParam().block);
  // The raw record for the driver's directory entry: length, extent.
  EXPECT_EQ(e.record_length, 46);  // 33 + 12 name bytes, padded to even
  EXPECT_EQ(e.record[0], 46);
  // The extent starts at offset 2 with its low byte first. The largest value here is 84, so that
  // byte holds the whole number.
  EXPECT_EQ(e.record[2], static_cast<std::uint8_t>(s.manual));
  EXPECT_EQ(cdfs::lookup(read, v, "\\DOCS", e), 0);
  EXPECT_EQ(e.attr, cdfs::ATTR_DIRECTORY);
  EXPECT_EQ(e.size, 1024u);

  // A hidden file is missing from lookups just as it is from listings.
  EXPECT_EQ(cdfs::lookup(read, v, "\\SECRET.TXT", e), 2);
  EXPECT_EQ(cdfs::lookup(read, v, "\\DOCS\\NONE.TXT", e), 2);
  EXPECT_EQ(cdfs::lookup(read, v, "\\README.TXT\\X", e), 2);  // a file is no directory
  // The root can be listed, but no directory record stands for it, so looking it up finds nothing.
  EXPECT_EQ(cdfs::lookup(read, v, "\\", e), 2);
  EXPECT_EQ(cdfs::list_directory(read, v, "\\README.TXT", docs), 2);
  // ".." is shown in a listing but is not followed as part of a path.
  EXPECT_EQ(cdfs::list_directory(read, v, "\\DOCS\\..", docs), 2);
}

INSTANTIATE_TEST_SUITE_P(Layouts, SmallVolume,
                         ::testing::Values(Layout{true, 2048}, Layout{false, 2048}, Layout{true, 512},
                                           Layout{false, 512}, Layout{false, 1024}),
                         [](const ::testing::TestParamInfo<Layout>& p) {
                           return std::string(p.param.high_sierra ? "HighSierra" : "Iso9660") +
                                  std::to_string(p.param.block);
                         });

TEST(OpenVolume, DescriptorSetCases) {
  struct Case {
    const char* what;
    // Selects the change made to the disc in the switch below; 0 falls to the default and leaves
    // the sectors untouched.
    int setup;  // see below
    int expect;
    std::uint32_t sector;
  };
  const Case cases[] = {
      {"zeros at sector 16", 0, 21, 0},
      {"boot record before the primary descriptor", 1, 0, 17},
      {"terminator before any primary descriptor", 2, 21, 0},
      {"logical block size 0", 3, 21, 0},
      {"logical block size 4096", 4, 21, 0},
      {"logical block size 1000", 5, 21, 0},
      {"root record shorter than 34 bytes", 6, 21, 0},
      {"disc shorter than sector 16", 7, 21, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Disc d(false, 2048, 24);
    switch (c.setup) {
      case 1:
        // The primary descriptor goes to sector 17, behind a type 0 descriptor with a valid
        // "CD001" mark, so the search has to step over sector 16.
        d.descriptor(19, SECTOR, 17);
        d.at(16)[0] = 0;
        std::memcpy(d.at(16) + 1, "CD001", 5);
        break;
      case 2:
        d.descriptor(19, SECTOR, 16);
        // Type 255 turns an otherwise complete primary descriptor into the terminator, so the
        // search must end there.
        d.at(16)[0] = 255;
        break;
      case 3: case 4: case 5:
        d.descriptor(19);
        // Overwrites only the block size, leaving the rest valid. 4096 is larger than a sector,
        // and 1000 does not divide one evenly.
        both16(d.at(16) + 128, c.setup == 3 ? 0 : c.setup == 4 ? 4096 : 1000);
        break;
      case 6:
        d.descriptor(19);
        // The root record sits at offset 156 and begins with its own length. It needs 34 bytes, 33
        // fixed and one for the name.
        d.at(16)[156] = 20;
        break;
      case 7:
        // With ten sectors left, the read of sector 16 itself fails.
        d.bytes.resize(10 * SECTOR);
        break;
      default:
        break;
    }
    cdfs::Volume v;
    EXPECT_EQ(cdfs::open_volume(reader_of(d), v), c.expect);
    // The sector is checked only after a successful open; the 0 in the other rows is a filler.
    if (c.expect == 0) {
      EXPECT_EQ(v.descriptor_sector, c.sector);
    }
  }
}

TEST(OpenVolume, ReaderCodeIsPassedOn) {
  cdfs::Volume v;
  // 15 differs from the 21 expected for a bad descriptor set, so the test can tell the reader's
  // own code from one made up by open_volume.
  EXPECT_EQ(cdfs::open_volume([](std::uint32_t, std::uint32_t, std::uint8_t*) { return 15; }, v), 15);
}

}  // namespace
