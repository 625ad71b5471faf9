/*
 * Turns the earlier scan's points of sector and speed into diagram pixels, joins neighbours with
 * lines, and finds the highest speed within a sector range. Both functions only read scan_state.
 * draw_scan_screen calls the drawing before it plots the current curve, which therefore lies on
 * top.
 */
#include "scan/earlier_curve.h"

#include <algorithm>
#include <cstdint>

#include "platform/graphics/graphics.h"
#include "platform/machine/vga_colours.h"
#include "scan/scan_display.h"
#include "scan/scan_state.h"

namespace scan {

namespace {

bool in_grid(std::int64_t x, std::int64_t y) { return x >= 0 && x < GRID_RIGHT && y >= 0 && y <= GRID_BOTTOM; }

}  // namespace

void draw_earlier_curve() {
  const ScanState& st = scan_state();
  if (!st.earlier_curve_shown || st.earlier_curve.empty() || st.graph_x_scale <= 0 || st.graph_y_scale <= 0) return;
  platform::setcolor(EARLIER_CURVE_COLOUR);
  bool have_last = false;
  std::int64_t lx = 0, ly = 0;
  for (const auto& [sector, kbps] : st.earlier_curve) {
    // Multiplying before dividing keeps the place within a column: at scale 1000 and offset 2,
    // sector 3500 lands 1.5 columns from the left.
    const std::int64_t x = static_cast<std::int64_t>(sector) * COLUMN_PX / st.graph_x_scale -
                           static_cast<std::int64_t>(st.graph_x_offset) * COLUMN_PX;
    const std::int64_t y = GRID_BOTTOM - static_cast<std::int64_t>(kbps) * ROW_PX / st.graph_y_scale +
                           static_cast<std::int64_t>(st.graph_y_offset) * ROW_PX;
    // Both ends must be inside because no line clip is set here; draw_scan_screen sets its own
    // afterwards.
    if (have_last && (x != lx || y != ly) && in_grid(x, y) && in_grid(lx, ly))
      platform::line(static_cast<int>(lx), static_cast<int>(ly), static_cast<int>(x), static_cast<int>(y));
    // Points off the grid are remembered too, so the next segment starts at its true neighbour
    // instead of bridging the gap.
    lx = x;
    ly = y;
    have_last = true;
  }
}

std::uint16_t earlier_peak(std::uint64_t first, std::uint64_t end) {
  const ScanState& st = scan_state();
  // A hidden curve must not raise the scale in plot_sample.
  if (!st.earlier_curve_shown) return 0;
  // The points lie in the order of their sectors, one a block.
  auto it = std::lower_bound(st.earlier_curve.begin(), st.earlier_curve.end(), first,
                             [](const auto& point, std::uint64_t sector) { return point.first < sector; });
  std::uint16_t peak = 0;
  for (; it != st.earlier_curve.end() && it->first < end; ++it) peak = std::max(peak, it->second);
  return peak;
}

}  // namespace scan
