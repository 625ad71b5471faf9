// Code page 437 glyphs as Unicode. Every byte 0..255 of a text cell is shown
// as its glyph, so no byte of a cell (text from a disc included) can ever
// reach a terminal as a control character.
#pragma once
#include <string>
#include <string_view>

namespace platform {

extern const char32_t CP437_TO_UNICODE[256];

// Text typed on the Russian layout is code page 866. Its glyph for byte b when
// b is one of the characters that layout types (А..я, Ё, ё, №); 0 otherwise.
char32_t cp866_typed_glyph(unsigned char b);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t cp);

// UTF-8 as code page 437 bytes; a character without a glyph there (or a
// broken sequence) becomes '?'.
std::string utf8_to_cp437(std::string_view text);

}  // namespace platform
