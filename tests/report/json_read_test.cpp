// The JSON reader: what the writer writes comes back whole, and a damaged
// document is refused as a whole.
#include "report/json_read.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "report/json.h"

namespace {

using report::JsonValue;

// The asserts come before the lookups because get gives a null pointer for a missing key, so the
// later lines rely on the document having parsed as an object.
TEST(JsonRead, ReadsBackWhatTheWriterWrote) {
  report::JsonWriter w;
  w.begin_object();
  w.key("big").value(static_cast<std::uint64_t>(9007199254740993ull));  // above 2^53: exact
  w.key("neg").value(static_cast<std::int64_t>(-42));
  w.key("secs").value(12.345);
  w.key("text").value("tab\t \"quoted\" back\\slash \xE2\x82\xAC");
  w.key("yes").value(true);
  w.key("none").null();
  w.key("list").begin_array().value(1).begin_array().value(2).end_array().begin_object().end_object().end_array();
  w.end_object();
  const std::optional<JsonValue> doc = report::parse_json(w.text());
  ASSERT_TRUE(doc) << w.text();
  ASSERT_EQ(doc->kind, JsonValue::Kind::OBJECT);
  // 2^53 + 1 has no exact double, so a reader that went through number alone would give
  // 9007199254740992 here.
  EXPECT_EQ(doc->get("big")->as_count(), 9007199254740993ull);
  EXPECT_EQ(doc->get("neg")->int_value, -42);
  // as_count is empty for a negative number and, below, for a fraction, so callers must test it
  // before use.
  EXPECT_FALSE(doc->get("neg")->as_count());
  EXPECT_DOUBLE_EQ(doc->get("secs")->number, 12.345);
  EXPECT_FALSE(doc->get("secs")->as_count());
  EXPECT_EQ(doc->get("text")->text, "tab\t \"quoted\" back\\slash \xE2\x82\xAC");
  EXPECT_TRUE(doc->get("yes")->flag);
  EXPECT_EQ(doc->get("none")->kind, JsonValue::Kind::NUL);
  const JsonValue* list = doc->get("list");
  ASSERT_EQ(list->items.size(), 3u);
  EXPECT_EQ(list->items[1].items[0].as_count(), 2u);
  EXPECT_EQ(list->items[2].kind, JsonValue::Kind::OBJECT);
  EXPECT_EQ(doc->get("missing"), nullptr);
  // The key exists in the outer object, but list is an array, and get on an array answers null.
  EXPECT_EQ(list->get("big"), nullptr);
}

// Every number reads as strtod reads its text; whole ones that fit 64 bits
// exactly as integers too.
TEST(JsonRead, NumbersReadAsTheirText) {
  struct Case {
    const char* text;
    bool integer;
  };
  // The two 19-digit cases straddle the int64_t maximum: one more than 9223372036854775807 is
  // still accepted, but with integer false.
  for (const Case c : {Case{"0", true}, Case{"-42", true}, Case{"9007199254740993", true},
                       Case{"9223372036854775807", true}, Case{"9223372036854775808", false}, Case{"1.5", false},
                       Case{"-0.5e+3", false}, Case{"2.5E-3", false}, Case{"1e999", false}, Case{"-1e999", false},
                       Case{"1e-999", false}, Case{"4.9e-324", false}}) {
    SCOPED_TRACE(c.text);
    const std::optional<JsonValue> doc = report::parse_json(std::string("[") + c.text + "]");
    ASSERT_TRUE(doc);
    const JsonValue& v = doc->items.at(0);
    EXPECT_EQ(v.kind, JsonValue::Kind::NUMBER);
    EXPECT_EQ(v.integer, c.integer);
    // Exact equality holds at the extremes too: 1e999 is infinity on both sides and 1e-999 is
    // zero.
    EXPECT_EQ(v.number, std::strtod(c.text, nullptr));
    if (c.integer) EXPECT_EQ(v.int_value, std::strtoll(c.text, nullptr, 10));
  }
}

TEST(JsonRead, EscapesAndSurrogatePairs) {
  // The raw string leaves the escapes for the reader to decode. The pair d83d, de00 joins into
  // U+1F600, four UTF-8 bytes, where decoding each half alone would give two invalid sequences.
  const std::optional<JsonValue> doc = report::parse_json(R"(["\u00e9\ud83d\ude00\n\/"])");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->items[0].text, "\xC3\xA9\xF0\x9F\x98\x80\n/");
}

TEST(JsonRead, RefusesDamagedDocuments) {
  // Nesting has a limit: 100 levels are refused here and 60 accepted below, so the limit must stay
  // between them.
  const std::string deep = std::string(100, '[') + std::string(100, ']');
  const char* cases[] = {
      "", "{", "{\"a\":1,}", "[1,]", "[1 2]", "{\"a\" 1}", "{a:1}", "\"open", "[01]", "[1.]", "[-]", "[1e]",
      "tru", "nul", "[\"\\x\"]", "[\"\\ud800\"]", "[\"\\udc00\"]", "[\"a\nb\"]", "{} {}", "{}x", "[1]\x01",
  };
  // Trailing text counts as damage, so "{} {}" fails although its first value is complete.
  for (const char* c : cases) EXPECT_FALSE(report::parse_json(c)) << c;
  EXPECT_FALSE(report::parse_json(deep));
  EXPECT_TRUE(report::parse_json(std::string(60, '[') + std::string(60, ']')));
  EXPECT_TRUE(report::parse_json(" {\"a\" : [ 1 , -0.5e+3 ] } \n"));
}

}  // namespace
