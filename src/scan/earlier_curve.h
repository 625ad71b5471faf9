// The disc's previous scan drawn behind the current curve of the scan
// diagram, so that a zone that reads slower than last time stands out.
#pragma once
#include <cstdint>

#include "platform/machine/vga_colours.h"

namespace scan {

// The earlier curve's colour: apart from the grid (light grey), the current
// curve (yellow, light red where a block failed) and the black ground.
constexpr int EARLIER_CURVE_COLOUR = platform::LIGHT_CYAN;

// Draws scan_state.earlier_curve in the view of the diagram, in
// EARLIER_CURVE_COLOUR, when there is one and it is shown. Segments that
// leave the grid are left out.
void draw_earlier_curve();

// The fastest speed of the shown earlier curve in sectors [first, end), 0
// where it is hidden or has no point there: the diagram's scale steps up for
// it as for the current curve.
std::uint16_t earlier_peak(std::uint64_t first, std::uint64_t end);

}  // namespace scan
