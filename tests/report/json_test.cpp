#include "report/json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

// std::string and not a char pointer, because one input has a zero byte inside; its explicit
// length of 11 keeps what follows that byte.
struct QuoteCase {
  std::string in, out;
};

// Each byte that is not part of valid UTF-8 becomes one replacement character (EF BF BD), so the
// cut sequence E2 96 gives two and the three-byte surrogate three.
TEST(JsonQuote, EscapesWhatJsonForbidsAndKeepsUtf8) {
  const QuoteCase cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {std::string("nl\nnul\0esc\x1b", 11), "\"nl\\u000anul\\u0000esc\\u001b\""},
      {"del\x7f", "\"del\\u007f\""},
      {"\xD0\x94\xE2\x96\x91", "\"\xD0\x94\xE2\x96\x91\""},   // Д░: well-formed, kept
      {"bad\xFF", "\"bad\xEF\xBF\xBD\""},                       // not UTF-8
      {"cut\xE2\x96", "\"cut\xEF\xBF\xBD\xEF\xBF\xBD\""},       // a sequence cut short
      {"over\xC0\xAF", "\"over\xEF\xBF\xBD\xEF\xBF\xBD\""},     // overlong '/'
      {"sur\xED\xA0\x80", "\"sur\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate
  };
  for (const QuoteCase& c : cases) EXPECT_EQ(report::json_quote(c.in), c.out) << c.in;
}

TEST(JsonWriter, NestsWithCommasOnlyBetweenMembers) {
  report::JsonWriter j;
  j.begin_object();
  j.key("a").value(1);
  j.key("b").begin_array().value("x").begin_object().end_object().begin_array().end_array().null().end_array();
  j.key("c").begin_object().key("d").value(true).key("e").value(false).end_object();
  // A double is written with three decimals, so 1.5 becomes 1.500.
  j.key("f").value(1.5);
  j.end_object();
  EXPECT_EQ(j.text(), R"({"a":1,"b":["x",{},[],null],"c":{"d":true,"e":false},"f":1.500})");
}

// The two limits and 5000000000, which is past 32 bits, must come out digit for digit. JSON has no
// NaN or infinity, so both become null and the document stays valid.
TEST(JsonWriter, IntegersExactTo64BitsAndNoNanOrInfinity) {
  report::JsonWriter j;
  j.begin_array();
  j.value(std::numeric_limits<std::uint64_t>::max());
  j.value(std::numeric_limits<std::int64_t>::min());
  j.value(std::uint64_t{5000000000});
  j.value(std::numeric_limits<double>::quiet_NaN());
  j.value(std::numeric_limits<double>::infinity());
  j.end_array();
  EXPECT_EQ(j.text(), "[18446744073709551615,-9223372036854775808,5000000000,null,null]");
}

TEST(Cp437ToUtf8, EveryByteBecomesItsGlyph) {
  EXPECT_EQ(report::cp437_to_utf8("AB"), "AB");
  EXPECT_EQ(report::cp437_to_utf8("\x01"), "\xE2\x98\xBA");    // ☺, not a control byte
  EXPECT_EQ(report::cp437_to_utf8("\xB0"), "\xE2\x96\x91");    // ░
  EXPECT_EQ(report::cp437_to_utf8("\x81"), "\xC3\xBC");        // ü
  // Every byte gives something that quotes without a replacement character.
  for (int b = 0; b < 256; ++b) {
    // Built with a count of one so that byte 0 is passed on as a character; as a C string it would
    // be empty.
    const std::string glyph = report::cp437_to_utf8(std::string(1, static_cast<char>(b)));
    EXPECT_EQ(report::json_quote(glyph).find("\xEF\xBF\xBD"), std::string::npos) << b;
  }
}

TEST(Utf8ToCp437, TheWayBackForTheGraphicsScreens) {
  // Every glyph but byte 0's (a space on screen) comes back as its byte.
  for (int b = 1; b < 256; ++b) {
    const std::string byte(1, static_cast<char>(b));
    EXPECT_EQ(report::utf8_to_cp437(report::cp437_to_utf8(byte)), byte) << b;
  }
  EXPECT_EQ(report::utf8_to_cp437(report::cp437_to_utf8(std::string("A\0B", 3))), "A B");  // never a C string's end
  EXPECT_EQ(report::utf8_to_cp437("/DIR/CAF\xC3\xA9"), "/DIR/CAF\x82");
  // A character without a glyph in the code page is one '?'; a byte of a
  // broken or cut sequence is one '?'; the text after them is still read.
  EXPECT_EQ(report::utf8_to_cp437("a\xE4\xB8\xAD" "b"), "a?b");  // U+4E2D
  EXPECT_EQ(report::utf8_to_cp437("a\xC3" "b"), "a?b");            // lead byte without its tail
  EXPECT_EQ(report::utf8_to_cp437("a\x80\x80" "b"), "a??b");      // stray tail bytes
  EXPECT_EQ(report::utf8_to_cp437("a\xF0\x9F\x98"), "a???");     // cut at the end
}

}  // namespace
