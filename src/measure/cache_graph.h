// The cache-efficiency graph: block size across, read speed up, on a grid of
// 50 x 15 pixel cells, with the reference transfer rate as a blue line. The
// schedule graph shares the view state and the block-size axis.
#pragma once
#include <cstdint>

namespace measure {

struct GraphPoint {
  int x = 0, y = 0;
  bool operator==(const GraphPoint&) const = default;
};

// The view: KB of block size per grid column, columns scrolled off to the
// left, KB/s per grid line, grid lines below the bottom of the plot, and the
// end of the curve drawn so far. The vertical offset is kept in 32 bits: a
// reference rate of a very fast source would wrap a 16-bit one.
struct GraphView {
  std::int32_t graph_x_scale = 8;
  std::int32_t graph_x_offset = 0;
  std::int16_t graph_y_scale = 8;
  std::int32_t graph_y_offset = 0;
  GraphPoint last_point;
};
extern GraphView graph_view;

// Pixel column of block index k and pixel row of speed s at the current view.
int cache_point_x(int k);
int cache_point_y(std::uint16_t s);
int cache_reference_y(std::int32_t rate_kbps);

// Clears the screen and draws grid, labels, the reference line (when a rate
// is known) and the cache_points points measured so far.
void draw_cache_graph();
// A piece of the curve, in yellow, cut at the edges of the plot.
void draw_cache_segment(const GraphPoint& from, const GraphPoint& to);

}  // namespace measure
