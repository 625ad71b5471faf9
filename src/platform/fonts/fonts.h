// The glyph tables built into the program at build time (tools/fontgen,
// tools/strokegen): no font file is read at run time.
#pragma once
#include <cstdint>

namespace platform {

// Code page 437, 8 pixels wide, most significant bit leftmost.
extern const std::uint8_t FONT_8X16[256][16];
extern const std::uint8_t FONT_8X8[256][8];

// Ё, А..я, ё and № in the same 8x16 style, for text typed on the Russian layout.
struct CyrillicGlyph {
  char32_t cp;
  std::uint8_t rows[16];
};
extern const CyrillicGlyph FONT_8X16_CYRILLIC[67];
// The glyph of cp among them, or nullptr.
const std::uint8_t* cyrillic_glyph_8x16(char32_t cp);
// The glyph of a code page 866 byte of those letters (80h..AFh, E0h..F1h,
// FCh), or nullptr.
const std::uint8_t* cp866_glyph_8x16(unsigned char b);

// Stroked fonts from the Hershey fonts, characters 32..126. Coordinates are
// font units, x to the right, y downward, from the glyph's centre; a point
// (STROKE_PEN_UP, STROKE_PEN_UP) lifts the pen.
constexpr std::int8_t STROKE_PEN_UP = -128;
struct StrokeGlyph {
  std::int8_t left, right;  // the glyph's extent: its advance is right - left
  std::uint16_t first, count;  // its points in the font's point table
};
struct StrokeFont {
  const StrokeGlyph* glyphs;  // 95
  const std::int8_t (*points)[2];
  int cap_top, baseline, descent;  // y of capital tops, of the baseline, of the lowest point
};
extern const StrokeFont STROKE_TRIPLEX;  // font 1: a triplex roman
extern const StrokeFont STROKE_SMALL;    // font 2: a small simplex roman
extern const StrokeFont STROKE_SCRIPT;   // font 7: a script face

}  // namespace platform
