/*
 * Copies text while replacing control bytes with visible hex escapes, testing bytes from 80h up as
 * UTF-8 sequences first.
 */
#include "platform/machine/printable.h"

#include <cstdint>
#include <cstdio>

namespace platform {

namespace {
void escape(std::string& out, unsigned char c) {
  char hex[5];
  std::snprintf(hex, sizeof hex, "\\x%02x", c);
  out += hex;
}

// The length of the well-formed UTF-8 sequence at s[i] that is no control
// (U+0080..U+009F), or 0.
std::size_t utf8_length(const std::string& s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  const std::size_t n = b0 >= 0xF0 && b0 <= 0xF4 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 && b0 < 0xE0 ? 2 : 0;
  // A sequence cut off by the end of the text is refused before its missing bytes are read.
  if (n == 0 || i + n > s.size()) return 0;
  std::uint32_t cp = b0 & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (b & 0x3F);
  }
  // Refuses long spellings of small values: E0 80 9B would decode to 1Bh, the escape character.
  const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp <= 0x9F) return 0;
  return n;
}
}  // namespace

std::string printable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++i;
    } else if (const std::size_t n = c >= 0x80 ? utf8_length(text, i) : 0) {
      out.append(text, i, n);
      i += n;
    } else {
      escape(out, c);
      // Moves on by one byte only, so the rest of a refused sequence is examined afresh: C2 9B
      // comes out as \xc2\x9b.
      ++i;
    }
  }
  return out;
}

}  // namespace platform
