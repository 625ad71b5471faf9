/*
 * Turns block sizes and read speeds into pixel positions and draws the grid, labels, reference
 * line and measured curve from them. The scales and offsets live in the shared graph_view, so
 * after a scale change the whole graph has to be redrawn. A redraw recomputes the vertical offset
 * and replays the stored points, leaving last_point where the next segment joins.
 */
#include "measure/cache_graph.h"

#include "cdrom/timing.h"
#include "measure/cache_test.h"
#include "platform/graphics/graphics.h"
#include "platform/machine/machine.h"
#include "platform/machine/vga_colours.h"

namespace measure {

GraphView graph_view;

namespace {

using platform::LIGHT_GREY, platform::LIGHT_BLUE, platform::YELLOW, platform::WHITE;
constexpr int CELL_W = 50, CELL_H = 15;
constexpr int PLOT_RIGHT = 600, PLOT_BOTTOM = 450;

// The y of a speed, in 64 bits: the reference rate may be far above 16 bits.
int speed_y(std::int64_t s) {
  // Multiplying before dividing keeps fractions of a grid cell: at scale 8 and offset 0, speed 150
  // gives 450 - 281 = 169.
  const GraphView& v = graph_view;
  return static_cast<int>(PLOT_BOTTOM - s * CELL_H / v.graph_y_scale + std::int64_t{v.graph_y_offset} * CELL_H);
}

}  // namespace

int cache_point_x(int k) {
  const GraphView& v = graph_view;
  // At scale 8 and offset 0, 64 KB lands on x = 64 * 50 / 8 = 400.
  return static_cast<int>(std::int32_t{CACHE_BLOCK_SIZES_KB[k]} * CELL_W / v.graph_x_scale -
                          v.graph_x_offset * CELL_W);
}

int cache_point_y(std::uint16_t s) { return speed_y(s); }

int cache_reference_y(std::int32_t rate_kbps) { return speed_y(rate_kbps); }

void draw_cache_graph() {
  GraphView& v = graph_view;
  // The reference line two grid lines above the bottom when the rate allows.
  const std::int32_t offset = cdrom::transfer_rate_kbps() / v.graph_y_scale - 2;
  // With rate 1200 and scale 8 the offset is 148, which puts the reference line at y = 420; slow
  // rates clamp to 0.
  v.graph_y_offset = offset < 0 ? 0 : offset;

  platform::cleardevice();
  platform::setcolor(LIGHT_GREY);
  for (int x = 0; x <= PLOT_RIGHT; x += CELL_W) platform::line(x, 0, x, PLOT_BOTTOM);
  for (int y = PLOT_BOTTOM; y >= 0; y -= CELL_H) platform::line(0, y, PLOT_RIGHT, y);

  platform::setcolor(WHITE);
  for (int i = 1; i <= 27; ++i) {
    const std::int32_t value = (i + v.graph_y_offset) * std::int32_t{v.graph_y_scale};
    platform::graph_printf(value > 9999 ? 595 : 605, 440 - CELL_H * i, "%d ", value);
  }
  platform::outtextxy(590, 10, "Speed,");
  platform::outtextxy(590, 20, "kb/sec");
  for (int i = 0; i <= 10; ++i)
    platform::graph_printf(CELL_W * i + 2, 452, "%d ", (i + v.graph_x_offset) * v.graph_x_scale);
  platform::outtextxy(560, 452, "Block");
  platform::outtextxy(560, 462, "size,Kb");

  // The reference line and the curve stay on the plot, off the labels.
  platform::set_line_clip(0, 0, PLOT_RIGHT, PLOT_BOTTOM);
  if (cdrom::transfer_rate_kbps() != 0) {
    platform::setcolor(LIGHT_BLUE);
    const int y = cache_reference_y(cdrom::transfer_rate_kbps());
    platform::line(0, y, PLOT_RIGHT, y);
  }

  platform::reset_line_clip();

  for (int k = 0; k < cache_points(); ++k) {
    if (platform::pending_error().load() != 0) break;
    const GraphPoint p{cache_point_x(k), cache_point_y(cache_speeds()[k])};
    // The first point has no predecessor, so it is joined to itself and a stale last_point is
    // ignored.
    draw_cache_segment(k == 0 ? p : v.last_point, p);
    v.last_point = p;
  }
}

void draw_cache_segment(const GraphPoint& from, const GraphPoint& to) {
  platform::setcolor(YELLOW);
  // With a vertical offset, slow speeds fall below the plot and would otherwise cross the labels.
  platform::set_line_clip(0, 0, PLOT_RIGHT, PLOT_BOTTOM);
  platform::line(from.x, from.y, to.x, to.y);
  platform::reset_line_clip();
}

}  // namespace measure
