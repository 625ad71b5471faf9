// The disc fingerprint from the bytes every drive reads alike: it moves with
// any of its three parts and nothing else.
#include "report/fingerprint.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <vector>

namespace {

using Sector = std::array<std::uint8_t, 2048>;

// A descriptor sector that is zero except for the identifier, the root directory's sector and a
// label. The identifier and the root field sit at different offsets in the two formats, so a
// reader has to tell the format first.
Sector descriptor(bool high_sierra, std::uint32_t root) {
  Sector s{};
  const int extent = high_sierra ? 182 : 158;
  if (high_sierra) std::memcpy(s.data() + 9, "CDROM", 5);
  else std::memcpy(s.data() + 1, "CD001", 5);
  // Lowest byte first: 0x12345 is stored as 45 23 01 00.
  for (int b = 0; b < 4; ++b) s[extent + b] = static_cast<std::uint8_t>(root >> (8 * b));
  std::memcpy(s.data() + 40, "MY_DISC", 7);
  return s;
}

// The fingerprint moves with any byte of the descriptor and the sector
// count (and a table of contents where there is one), never with the root
// directory, which a failing disc loses first; the fingerprint of before
// moved with it too.
TEST(Fingerprint, MovesWithEachPartAndOnlyWithThem) {
  const Sector pvd = descriptor(false, 20);
  const std::string base = report::disc_fingerprint(pvd.data(), 333000);
  EXPECT_TRUE(report::is_fingerprint(base)) << base;
  EXPECT_EQ(report::disc_fingerprint(pvd.data(), 333000), base);

  Sector other_label = pvd;
  other_label[46] = 'X';
  Sector other_tail = pvd;
  other_tail[2047] = 1;  // the application use area: all of the sector counts
  const std::uint8_t toc[] = {0, 18, 1, 1};
  Sector root{};
  root[0] = 34;
  Sector other_root = root;
  other_root[2047] = 1;
  std::set<std::string> seen = {base};
  for (const std::string& f : {report::disc_fingerprint(other_label.data(), 333000),
                               report::disc_fingerprint(other_tail.data(), 333000),
                               report::disc_fingerprint(pvd.data(), 332999),
                               report::disc_fingerprint(pvd.data(), 333000, toc, sizeof toc),
                               report::legacy_fingerprint(pvd.data(), 333000, root.data()),
                               report::legacy_fingerprint(pvd.data(), 333000, other_root.data()),
                               report::legacy_fingerprint(pvd.data(), 333000, nullptr)}) {
    EXPECT_TRUE(report::is_fingerprint(f)) << f;
    EXPECT_TRUE(seen.insert(f).second) << f;
  }
}

// The table of contents joins the fingerprint where it says more than the
// descriptor: more tracks or sessions, an audio track, a data track that
// does not start the disc. Where a track ends (a drive's reading of the
// lead-out) does not count.
TEST(Fingerprint, TheTableOfContentsCountsWhereItSaysMore) {
  using platform::Track;
  EXPECT_TRUE(report::toc_bytes({}).empty());
  EXPECT_TRUE(report::toc_bytes({Track{1, 1, 0, 333000, false, 1}}).empty());
  EXPECT_TRUE(report::toc_bytes({Track{1, 1, 0, 332998, false, 1}}).empty());
  const Sector pvd = descriptor(false, 20);
  const auto with = [&](const std::vector<Track>& tracks) {
    const std::vector<std::uint8_t> toc = report::toc_bytes(tracks);
    return report::disc_fingerprint(pvd.data(), 333000, toc.data(), toc.size());
  };
  const std::vector<Track> two = {{1, 1, 0, 20000, false, 1}, {2, 2, 31400, 301600, false, 1}};
  std::vector<Track> two_longer = two;
  two_longer[1].length += 150;
  EXPECT_EQ(with(two), with(two_longer));
  std::set<std::string> seen = {report::disc_fingerprint(pvd.data(), 333000)};
  std::vector<Track> moved = two;
  moved[1].first += 1;
  std::vector<Track> mode2 = two;
  mode2[1].mode = 2;
  for (const std::vector<Track>& toc : std::vector<std::vector<Track>>{
           two, moved, mode2, {{1, 1, 0, 20000, true, 0}, {2, 1, 20000, 313000, false, 1}},
           {{1, 1, 0, 20000, false, 1}, {2, 1, 20000, 313000, true, 0}}, {{1, 1, 150, 332850, false, 1}}})
    EXPECT_TRUE(seen.insert(with(toc)).second) << toc.size() << " tracks";
}

// The disc key moves with any path, kind, first sector or length of an entry.
TEST(Fingerprint, TheDiscKeyMovesWithEveryNameAndSize) {
  const auto entry = [](const char* path, bool directory, std::uint64_t first, std::uint64_t length) {
    report::DiscEntry e;
    e.path = e.iso_path = path;
    e.directory = directory;
    e.first_sector = first;
    e.length = length;
    return e;
  };
  const std::vector<report::DiscEntry> tree = {
      entry("/DIR", true, 20, 2048), entry("/DIR/SUB", true, 21, 2048), entry("/DIR/SUB/C.BIN", false, 30, 3000)};
  const std::string base = report::disc_key(tree);
  EXPECT_TRUE(report::is_fingerprint(base));
  std::set<std::string> seen = {base};
  for (int change = 0; change < 5; ++change) {
    std::vector<report::DiscEntry> t = tree;
    report::DiscEntry& e = t[2];
    if (change == 0) e.path = "/DIR/SUB/D.BIN";
    if (change == 1) e.length = 3001;
    if (change == 2) e.first_sector = 31;
    if (change == 3) e.directory = true;
    if (change == 4) e.iso_path = "/DIR/SUB/C_BIN";  // the other naming alone
    EXPECT_TRUE(seen.insert(report::disc_key(t)).second) << change;
  }
}

TEST(Fingerprint, RootDirectoryOfEitherFormat) {
  EXPECT_EQ(report::root_directory_sector(descriptor(false, 0x12345).data()), 0x12345u);
  EXPECT_EQ(report::root_directory_sector(descriptor(true, 0x321).data()), 0x321u);
}

// The form is exactly 16 hex digits in lower case.
TEST(Fingerprint, OnlyItsOwnFormIsOne) {
  const struct { const char* text; bool ok; } cases[] = {
      {"0123456789abcdef", true}, {"0123456789ABCDEF", false}, {"0123456789abcde", false},
      {"0123456789abcdef0", false}, {"../../etc/passwd", false}, {"0123456789abcde/", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(report::is_fingerprint(c.text), c.ok) << c.text;
}

}  // namespace
