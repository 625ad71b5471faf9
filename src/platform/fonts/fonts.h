// The glyph tables built into the program at build time (tools/fontgen):
// no font file is read at run time.
#pragma once
#include <cstdint>

namespace platform {

// Code page 437, 8 pixels wide, most significant bit leftmost.
extern const std::uint8_t FONT_8X16[256][16];
extern const std::uint8_t FONT_8X8[256][8];

}  // namespace platform
