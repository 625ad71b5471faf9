// A small JSON reader for the files telvorn wrote itself (the scan history):
// a whole document into a tree of values. Anything malformed, nested deeper
// than 64 or followed by more than blanks fails the whole document, so a
// damaged file is never half read.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace report {

struct JsonValue {
  enum class Kind { NUL, BOOL, NUMBER, STRING, ARRAY, OBJECT };
  Kind kind = Kind::NUL;
  bool flag = false;
  // Numbers: integers exactly (64-bit), others as double.
  bool integer = false;
  std::int64_t int_value = 0;
  double number = 0;
  std::string text;  // UTF-8
  std::vector<JsonValue> items;
  std::map<std::string, JsonValue> members;

  // The member of that name, or null when there is none (or this is no object).
  const JsonValue* get(const std::string& name) const;
  // A non-negative integer, or nothing.
  std::optional<std::uint64_t> as_count() const;
};

// The document, or nothing when it is not well-formed JSON.
std::optional<JsonValue> parse_json(std::string_view text);

}  // namespace report
