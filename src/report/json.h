// A small JSON writer: one document built as text, keys in the order they
// are written, integers exact to 64 bits. Strings go in as UTF-8; bytes
// that are not UTF-8 come out as U+FFFD, so the document is always valid.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace report {

class JsonWriter {
 public:
  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  // The key of the next value inside an object.
  JsonWriter& key(std::string_view name);
  JsonWriter& value(std::string_view text);
  JsonWriter& value(const char* text) { return value(std::string_view(text)); }
  JsonWriter& value(const std::string& text) { return value(std::string_view(text)); }
  JsonWriter& value(std::int64_t number);
  JsonWriter& value(std::uint64_t number);
  JsonWriter& value(int number) { return value(static_cast<std::int64_t>(number)); }
  JsonWriter& value(unsigned number) { return value(static_cast<std::uint64_t>(number)); }
  // Written with three decimals (seconds, to the millisecond).
  JsonWriter& value(double number);
  JsonWriter& value(bool flag);
  JsonWriter& null();

  // The document so far; complete once every object and array is closed.
  const std::string& text() const { return out_; }

 private:
  void before_value();
  std::string out_;
  // One entry per open object or array: true until its first member.
  std::vector<bool> first_;
  bool after_key_ = false;
};

// text as a quoted JSON string.
std::string json_quote(std::string_view text);

// Bytes read from a disc (labels, names) as UTF-8 of their code page 437
// glyphs, the way the screens show them.
std::string cp437_to_utf8(std::string_view bytes);
// The way back, for the graphics screens that draw code page 437 bytes; a
// character without a glyph there (or a broken sequence) becomes '?'.
std::string utf8_to_cp437(std::string_view text);

// Whether text is valid UTF-8 (no overlong forms, no surrogates).
bool is_utf8(std::string_view text);
// Text from a disc for a terminal line: control characters (C0, DEL, C1)
// and bytes that are no UTF-8 as \xNN, everything else as it is.
std::string printable(std::string_view text);

}  // namespace report
