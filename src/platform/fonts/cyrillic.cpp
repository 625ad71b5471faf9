/*
 * Looks up 8x16 Cyrillic glyphs by linear search on the code point; code page 866 bytes are mapped
 * to code points first.
 */
#include "platform/fonts/fonts.h"

namespace platform {

const std::uint8_t* cyrillic_glyph_8x16(char32_t cp) {
  for (const CyrillicGlyph& g : FONT_8X16_CYRILLIC)
    if (g.cp == cp) return g.rows;
  return nullptr;
}

const std::uint8_t* cp866_glyph_8x16(unsigned char b) {
  if (b >= 0x80 && b <= 0xAF) return cyrillic_glyph_8x16(U'\u0410' + (b - 0x80));  // А..Я, а..п
  // The letters resume after a gap: AFh gives U+043F, E0h gives U+0440.
  if (b >= 0xE0 && b <= 0xEF) return cyrillic_glyph_8x16(U'\u0440' + (b - 0xE0));  // р..я
  if (b == 0xF0) return cyrillic_glyph_8x16(U'\u0401');
  if (b == 0xF1) return cyrillic_glyph_8x16(U'\u0451');
  if (b == 0xFC) return cyrillic_glyph_8x16(U'\u2116');
  return nullptr;
}

}  // namespace platform
