/*
 * A recursive-descent parser that turns JSON text into a tree of values. value() chooses by the
 * first character, and object() and array() call it again one level deeper. The methods share one
 * index that only moves forward, and a false from one of them is passed straight up until
 * parse_json() drops the partial tree. Strings are copied into the tree, so the result does not
 * depend on the input text.
 */
#include "report/json_read.h"

#include <charconv>
#include <cstdlib>
#include <string>

namespace report {

namespace {

constexpr int MAX_DEPTH = 64;

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  bool document(JsonValue& out) {
    if (!value(out, 0)) return false;
    blanks();
    return i_ == s_.size();
  }

 private:
  void blanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  // Blanks are skipped first, which allows them around punctuation. They stay skipped when the
  // character does not match.
  bool take(char c) {
    blanks();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool word(std::string_view w) {
    // substr() shortens the piece at the end of the text, so a cut-off word such as "tru" compares
    // unequal instead of reading too far.
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }

  bool value(JsonValue& v, int depth) {
    // Each level of nesting uses stack, so the limit keeps a deeply nested file from exhausting
    // it. The outermost value has depth 0.
    if (depth > MAX_DEPTH) return false;
    blanks();
    if (i_ >= s_.size()) return false;
    const char c = s_[i_];
    if (c == '{') return object(v, depth);
    if (c == '[') return array(v, depth);
    if (c == '"') {
      v.kind = JsonValue::Kind::STRING;
      return string(v.text);
    }
    if (c == 't' || c == 'f') {
      v.kind = JsonValue::Kind::BOOL;
      v.flag = c == 't';
      return word(c == 't' ? "true" : "false");
    }
    if (c == 'n') {
      v.kind = JsonValue::Kind::NUL;
      return word("null");
    }
    return number(v);
  }

  bool object(JsonValue& v, int depth) {
    v.kind = JsonValue::Kind::OBJECT;
    ++i_;
    if (take('}')) return true;
    // After a comma the loop demands another member, so a trailing comma as in {"a":1,} fails at
    // the missing quote.
    do {
      blanks();
      std::string name;
      if (i_ >= s_.size() || s_[i_] != '"' || !string(name) || !take(':')) return false;
      JsonValue member;
      if (!value(member, depth + 1)) return false;
      // When a name occurs twice the later value replaces the earlier one.
      v.members[name] = std::move(member);
    } while (take(','));
    return take('}');
  }

  bool array(JsonValue& v, int depth) {
    v.kind = JsonValue::Kind::ARRAY;
    ++i_;
    if (take(']')) return true;
    do {
      v.items.emplace_back();
      // The element is parsed in place. The reference stays good because the nested call touches
      // only that element, not this vector.
      if (!value(v.items.back(), depth + 1)) return false;
    } while (take(','));
    return take(']');
  }

  static void put_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | cp >> 6);
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | cp >> 12);
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | cp >> 18);
      out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  bool hex4(std::uint32_t& cp) {
    if (i_ + 4 > s_.size()) return false;
    const auto [p, ec] = std::from_chars(s_.data() + i_, s_.data() + i_ + 4, cp, 16);
    // from_chars() stops quietly at the first character that is no hex digit, so the end must be
    // checked: 12G4 would otherwise pass as 0x12.
    if (ec != std::errc() || p != s_.data() + i_ + 4) return false;
    i_ += 4;
    return true;
  }

  bool string(std::string& out) {
    ++i_;  // the opening quote
    while (i_ < s_.size()) {
      const char c = s_[i_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i_ >= s_.size()) return false;
      const char e = s_[i_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          std::uint32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00) {
            std::uint32_t low = 0;
            if (!word("\\u") || !hex4(low) || low < 0xDC00 || low >= 0xE000) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp < 0xE000) {
            return false;
          }
          put_utf8(out, cp);
          break;
        }
        default: return false;
      }
    }
    return false;
  }

  bool number(JsonValue& v) {
    v.kind = JsonValue::Kind::NUMBER;
    const std::size_t start = i_;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    const auto digits = [&] {
      const std::size_t from = i_;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
      return i_ > from;
    };
    // A leading zero must stand alone. For 012 only the 0 is taken, and the caller then fails on
    // the 12 left over.
    if (i_ < s_.size() && s_[i_] == '0') ++i_;
    else if (!digits()) return false;
    bool whole = true;
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      whole = false;
      if (!digits()) return false;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      whole = false;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digits()) return false;
    }
    // No copy of the text, no strtod: a history holds thousands of numbers.
    const char* first = s_.data() + start;
    const char* last = s_.data() + i_;
    // A whole number too large for 64 signed bits, such as 9223372036854775808, leaves integer
    // false and is read as a double below, so as_count() gives nothing for it.
    if (whole) {
      const auto [p, ec] = std::from_chars(first, last, v.int_value);
      v.integer = ec == std::errc() && p == last;
      if (v.integer) {
        v.number = static_cast<double>(v.int_value);
        return true;
      }
    }
    const auto [p, ec] = std::from_chars(first, last, v.number);
    // Out of a double's range: as strtod has it (infinity, or next to 0).
    if (ec == std::errc::result_out_of_range) v.number = std::strtod(std::string(first, last).c_str(), nullptr);
    return true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

const JsonValue* JsonValue::get(const std::string& name) const {
  if (kind != Kind::OBJECT) return nullptr;
  const auto it = members.find(name);
  return it == members.end() ? nullptr : &it->second;
}

std::optional<std::uint64_t> JsonValue::as_count() const {
  // 3.0 and 3e0 are refused too: a fraction or an exponent leaves integer false whatever the
  // value.
  if (kind != Kind::NUMBER || !integer || int_value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(int_value);
}

std::optional<JsonValue> parse_json(std::string_view text) {
  JsonValue v;
  if (!Parser(text).document(v)) return std::nullopt;
  return v;
}

}  // namespace report
