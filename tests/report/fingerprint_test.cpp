// The disc fingerprint from the bytes every drive reads alike: it moves with
// any of its three parts and nothing else.
#include "report/fingerprint.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>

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

TEST(Fingerprint, MovesWithEachPartAndOnlyWithThem) {
  const Sector pvd = descriptor(false, 20);
  Sector root{};
  root[0] = 34;
  const std::string base = report::disc_fingerprint(pvd.data(), 333000, root.data());
  EXPECT_TRUE(report::is_fingerprint(base)) << base;
  EXPECT_EQ(report::disc_fingerprint(pvd.data(), 333000, root.data()), base);

  Sector other_label = pvd;
  // The last letter of the label, which fills bytes 40 to 46.
  other_label[46] = 'X';
  Sector other_root = root;
  // A change in the very last byte must count, so the whole sector has to enter the fingerprint.
  other_root[2047] = 1;
  // Starting with base makes insert fail for a variant equal to it as well as for two equal
  // variants. A null root directory is a valid input with a fingerprint of its own.
  std::set<std::string> seen = {base};
  for (const std::string& f : {report::disc_fingerprint(other_label.data(), 333000, root.data()),
                               report::disc_fingerprint(pvd.data(), 332999, root.data()),
                               report::disc_fingerprint(pvd.data(), 333000, other_root.data()),
                               report::disc_fingerprint(pvd.data(), 333000, nullptr)}) {
    EXPECT_TRUE(report::is_fingerprint(f)) << f;
    EXPECT_TRUE(seen.insert(f).second) << f;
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
