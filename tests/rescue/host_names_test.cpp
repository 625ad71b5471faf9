// A disc's names (as UTF-8) as file names here, and its records' dates.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "rescue/copy_plan.h"
#include "rescue/host_names.h"

namespace {

using namespace std::string_literals;

// A name of just one or two dots gets a prefix, since it would mean a directory. In
// ../../etc/passwd replacing the slashes is enough, as the dots are then part of a longer name.
TEST(HostName, OutsideInputBecomesOneSafeComponent) {
  struct Case {
    std::string disc, host;
  } cases[] = {
      {"README.TXT", "README.TXT"},
      {"..", "_.."},
      {".", "_."},
      {"", "_"},
      {"a/b", "a_b"},
      {"../../etc/passwd", ".._.._etc_passwd"},
      {"nul\0byte"s, "nul_byte"},
      {"esc\x1b[2Jbell\x07", "esc_[2Jbell_"},
      {"del\x7f", "del_"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},  // UTF-8 stays
      {"c1\xc2\x85" "control", "c1_control"},  // U+0085, a C1 control
  };
  for (const Case& c : cases) EXPECT_EQ(rescue::host_name(c.disc), c.host) << c.disc;
}

TEST(HostName, LongNamesAreCutOnACharacterBoundary) {
  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "\xc3\xa9";  // 2 bytes each
  const std::string name = rescue::host_name(wide);
  EXPECT_LE(name.size(), rescue::MAX_HOST_NAME_BYTES);
  // Each character takes two bytes, so an odd size would mean that the cut from 400 bytes split
  // one.
  EXPECT_EQ(name.size() % 2, 0u);
  EXPECT_EQ(rescue::host_name(std::string(300, 'a')), std::string(255, 'a'));
}

TEST(HostName, NamesThatMapToOneGetSuffixesBeforeTheExtension) {
  std::set<std::string> taken = {rescue::RESCUE_LIST_NAME};
  EXPECT_EQ(rescue::unique_host_name("a/b.txt", taken), "a_b.txt");
  // The call before put its result a_b.txt into the set, so the order of these calls decides the
  // suffixes.
  EXPECT_EQ(rescue::unique_host_name("a_b.txt", taken), "a_b~2.txt");
  EXPECT_EQ(rescue::unique_host_name("a\x01" "b.txt", taken), "a_b~3.txt");
  EXPECT_EQ(rescue::unique_host_name("telvorn-rescue.txt", taken), "telvorn-rescue~2.txt");
  EXPECT_EQ(rescue::unique_host_name("..", taken), "_..");
  EXPECT_EQ(rescue::unique_host_name("_..", taken), "_..~2");
  const std::string longest(255, 'x');
  EXPECT_EQ(rescue::unique_host_name(longest, taken), longest);
  // The suffix replaces the last two bytes instead of being appended: 253 bytes and ~2 make 255.
  const std::string second = rescue::unique_host_name(longest, taken);
  EXPECT_EQ(second.size(), 255u);
  EXPECT_EQ(second.substr(second.size() - 2), "~2");
}

// The bytes are years since 1900, month, day, hour, minute, second and a signed offset from GMT in
// quarter hours. The offset is subtracted to get UTC: 4 takes off 3600 seconds, while 0xF8 is -8
// and adds 7200.
TEST(RecordTime, IsoDatesCarryTheirOffsetHighSierraIsUtc) {
  struct Case {
    std::uint8_t bytes[7];
    bool high_sierra;
    std::optional<std::int64_t> utc;
  } cases[] = {
      {{119, 2, 3, 10, 0, 0, 0}, false, 1549188000},         // 2019-02-03 10:00 UTC
      {{119, 2, 3, 10, 0, 0, 4}, false, 1549188000 - 3600},  // one hour east of GMT
      {{119, 2, 3, 10, 0, 0, 0xF8}, false, 1549188000 + 7200},  // two hours west
      {{119, 2, 3, 10, 0, 0, 99}, true, 1549188000},         // no offset byte
      {{70, 1, 1, 0, 0, 0, 0}, false, 0},
      {{119, 0, 3, 10, 0, 0, 0}, false, std::nullopt},  // no month: no date
      {{119, 2, 3, 24, 0, 0, 0}, false, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(rescue::record_time(c.bytes, c.high_sierra), c.utc) << int(c.bytes[6]);
}

}  // namespace
