// The disc's previous scan drawn dim behind the current curve of the scan
// diagram, so that a zone that reads slower than last time stands out.
#pragma once

namespace scan {

// Draws scan_state.earlier_curve in the view of the diagram, in dark grey,
// when there is one and it is shown. Segments that leave the grid are left out.
void draw_earlier_curve();

}  // namespace scan
