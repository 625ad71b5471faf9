/*
 * Finds a Cyrillic glyph by linear search of a fixed table.
 */
#include "platform/fonts/fonts.h"

namespace platform {

const std::uint8_t* cyrillic_glyph_8x16(char32_t cp) {
  for (const CyrillicGlyph& g : FONT_8X16_CYRILLIC)
    if (g.cp == cp) return g.rows;
  return nullptr;
}

}  // namespace platform
