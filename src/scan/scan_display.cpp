#include "scan/scan_display.h"

#include <algorithm>

#include "cdrom/disc_info.h"
#include "cdrom/driver.h"
#include "platform/graphics/graphics.h"
#include "platform/machine/vga_colours.h"
#include "scan/bad_sector_table.h"
#include "scan/earlier_curve.h"
#include "scan/scan_engine.h"
#include "ui/events.h"
#include "ui/format.h"
#include "ui/settings.h"

namespace scan {

namespace {

// Colours (standard VGA palette numbers).
using platform::LIGHT_GREY, platform::LIGHT_BLUE, platform::LIGHT_RED, platform::YELLOW, platform::WHITE;

struct PanelLabel {
  int x, y, colour;
  const char* text;
};
// The rows at 415 to 445 are shared with the values, which are printed at fixed places elsewhere;
// a label moved here needs its value moved too.
constexpr PanelLabel PANEL_LABELS[] = {
    {2, 415, YELLOW, "Total sectors  :"},
    {2, 425, YELLOW, "Current sector :"},
    {2, 435, YELLOW, "Average speed  :      kb/s"},
    {2, 445, YELLOW, "Common speed   :      kb/s"},
    {220, 415, YELLOW, "Estimated time :"},
    {220, 425, YELLOW, "Elapsed time   :"},
    {220, 435, YELLOW, "Block size,sect:"},
    {220, 445, YELLOW, "Read zone, sect:"},
    {425, 415, LIGHT_RED, "NonFatal errors:"},
    {425, 425, LIGHT_RED, "Fatal errors   :"},
    {425, 435, LIGHT_RED, "Last  sector   :"},
    {425, 445, LIGHT_RED, "Length of zone :"},
};

constexpr const char* HELP_LINES[] = {
    "Arrow keys      - Walk around diagram",
    "Alt+ Arrow keys - Change scales of diagram",
    "Home            - Walk to beginning",
    "End             - Walk to current position",
    "Ctrl Right      - One screen ahead",
    "Ctrl Left      - One screen back",
    "Ctrl-Break     - Abort Scanning",
    "1,2,3          - Scanning block size",
    "4,5,6,7,8      - Efficiency of scanning",
    "F6             - Earlier scan on/off",
    "F9             - Save the screen as PNG",
};
constexpr int HELP_Y[] = {50, 60, 70, 80, 90, 100, 120, 130, 140, 150, 160};
static_assert(std::size(HELP_LINES) == std::size(HELP_Y));

int block_size() { return static_cast<std::uint16_t>(ui::settings().scan_block_size()); }


void print_number(int x, int y, long value) { platform::graph_printf(x, y, "%ld", value); }

// KB/s per grid row: 10..200 in steps of 10, then doubling for drives no
// step of 10 can hold (16 rows of 200 KB/s end at 3200 KB/s).
constexpr std::int16_t Y_STEP = 10, Y_STEP_TOP = 200, Y_SCALE_MAX = 25600;

// 190 gives 200, 200 gives 400, 12800 gives 25600. At the top the scale comes back unchanged,
// which ends the loop in plot_sample.
std::int16_t larger_y_scale(std::int16_t scale) {
  if (scale < Y_STEP_TOP) return static_cast<std::int16_t>(scale + Y_STEP);
  return scale < Y_SCALE_MAX ? static_cast<std::int16_t>(std::min(scale * 2, int{Y_SCALE_MAX})) : scale;
}

// 400 gives 200, 200 gives 190, and 10 stays 10: the scale is a divisor in sample_point and must
// not reach 0.
std::int16_t smaller_y_scale(std::int16_t scale) {
  if (scale > Y_STEP_TOP) return static_cast<std::int16_t>(std::max(scale / 2, int{Y_STEP_TOP}));
  return scale > Y_STEP ? static_cast<std::int16_t>(scale - Y_STEP) : scale;
}

// Curves stay on the grid: nothing of them over the labels or the panel.
void clip_to_grid() { platform::set_line_clip(0, 0, GRID_RIGHT, GRID_BOTTOM); }

// Above 2000 sectors per column the scale stays a multiple of 1000.
std::int32_t round_x_scale(std::int32_t scale) { return scale > 2000 ? scale / 1000 * 1000 : scale; }

void show_help() {
  platform::setcolor(LIGHT_BLUE);
  for (size_t i = 0; i < std::size(HELP_LINES); ++i) platform::outtextxy(20, HELP_Y[i], HELP_LINES[i]);
}

}  // namespace

int block_colour(std::uint32_t block) {
  const ScanState& st = scan_state();
  const std::uint8_t mark = block < st.block_marks.size() ? st.block_marks[block] : BLOCK_READ;
  if (mark == BLOCK_NO_DATA) return platform::DARK_GREY;
  if (block < st.speed_samples.size() && st.speed_samples[block] == 0) return LIGHT_RED;
  return mark == BLOCK_C2 ? platform::LIGHT_MAGENTA : YELLOW;
}

Point sample_point(std::uint32_t block, std::uint16_t sample) {
  const ScanState& st = scan_state();
  // 32-bit arithmetic as the diagram always had; computed wide so that a
  // wrap is a defined one.
  const auto x32 = static_cast<std::int32_t>(static_cast<std::int64_t>(block) * block_size() * COLUMN_PX /
                                             st.graph_x_scale) -
                   st.graph_x_offset * COLUMN_PX;
  const std::int32_t y32 = GRID_BOTTOM - static_cast<std::int32_t>(sample) * ROW_PX / st.graph_y_scale +
                           st.graph_y_offset * ROW_PX;
  return Point{static_cast<std::int16_t>(x32), static_cast<std::int16_t>(y32)};
}

void draw_scan_screen() {
  ScanState& st = scan_state();
  platform::cleardevice();

  platform::setcolor(LIGHT_GREY);
  for (int x = 0; x <= GRID_RIGHT; x += COLUMN_PX) platform::line(x, 0, x, GRID_BOTTOM);
  for (int y = GRID_BOTTOM; y >= 0; y -= ROW_PX) platform::line(0, y, GRID_RIGHT, y);

  platform::setcolor(WHITE);
  // 32 bits: the doubled scales go past 16-bit labels (the steps of 10 do not).
  for (int i = 1; i <= 14; ++i)
    platform::graph_printf(605, 390 - ROW_PX * i, "%d ", (i + st.graph_y_offset) * int{st.graph_y_scale});
  platform::outtextxy(590, 10, "Speed,");
  platform::outtextxy(590, 20, "kb/sec");
  for (int i = 0; i <= 8; ++i)
    platform::graph_printf(COLUMN_PX * i + 2, 402, "%ld ",
                           static_cast<long>(static_cast<std::int32_t>((i + st.graph_x_offset) * static_cast<std::int64_t>(st.graph_x_scale))));
  platform::outtextxy(580, 402, "Sector");

  draw_earlier_curve();
  st.last_point = Point{0, 0};
  clip_to_grid();
  for (std::uint32_t i = 0; i < st.blocks_done; ++i) {
    const std::uint16_t v = st.speed_samples[i];
    const Point p = sample_point(i, v);
    if (i > 0 && p != st.last_point && p.x < GRID_RIGHT && st.last_point.x < GRID_RIGHT) {
      platform::setcolor(block_colour(i));
      platform::line(st.last_point.x, st.last_point.y, p.x, p.y);
    }
    st.last_point = p;
  }
  platform::reset_line_clip();

  for (const PanelLabel& l : PANEL_LABELS) {
    platform::setcolor(l.colour);
    platform::outtextxy(l.x, l.y, l.text);
  }
  platform::setcolor(YELLOW);
  print_number(130, 415, static_cast<std::int32_t>(cdrom::volume_drive_sectors()));
}

void plot_sample() {
  ScanState& st = scan_state();
  const std::uint16_t sample = st.speed_samples[st.blocks_done];
  // A block faster than the top of the grid (or the earlier scan's curve,
  // anywhere on the disc: it is all drawn from the start): the scale steps
  // up until it is on it, unless the user has set the vertical view himself.
  // The row before it is taken as 16 bits, which would wrap for the
  // fastest blocks at the smallest scales.
  const std::int32_t fit = std::max(sample, earlier_peak(0, UINT64_MAX));
  const auto above_grid = [&] {
    return GRID_BOTTOM - fit * ROW_PX / st.graph_y_scale + st.graph_y_offset * ROW_PX < 0;
  };
  if (st.y_scale_auto && above_grid()) {
    while (above_grid() && larger_y_scale(st.graph_y_scale) != st.graph_y_scale)
      st.graph_y_scale = larger_y_scale(st.graph_y_scale);
    draw_scan_screen();
    // The redraw leaves the panel's labels only; a key read before the end
    // of this block would otherwise find it without values.
    if (st.blocks_done > 0) {
      show_scan_statistics();
      show_error_panel();
    }
  }
  const Point p = sample_point(st.blocks_done, sample);
  if (st.blocks_done > 0 && p != st.last_point && p.x <= GRID_RIGHT && st.last_point.x <= GRID_RIGHT) {
    platform::setcolor(block_colour(st.blocks_done));
    clip_to_grid();
    platform::line(st.last_point.x, st.last_point.y, p.x, p.y);
    platform::reset_line_clip();
  }
}

// 3725 seconds give 01-02-05. Hours are taken modulo 100 to keep two digits, so 360000 seconds
// show as 00-00-00.
void format_hms(std::uint32_t seconds, char* out) {
  ui::put_digits(static_cast<std::uint16_t>(seconds / 3600 % 100), out, 2);
  out[2] = '-';
  ui::put_digits(static_cast<std::uint16_t>(seconds / 60 % 60), out + 3, 2);
  out[5] = '-';
  ui::put_digits(static_cast<std::uint16_t>(seconds % 60), out + 6, 2);
  out[8] = '\0';
}

void show_scan_statistics() {
  const ScanState& st = scan_state();
  const ScanStatistics s = scan_statistics();
  char hms[9];
  platform::setcolor(YELLOW);
  platform::bar(130, 425, 175, 479);
  print_number(130, 425, s.current_sector);
  print_number(130, 435, s.average_speed);
  print_number(130, 445, s.common_speed);
  platform::bar(350, 410, 420, 479);
  format_hms(s.estimated_s, hms);
  platform::outtextxy(350, 415, hms);
  format_hms(s.elapsed_s, hms);
  platform::outtextxy(350, 425, hms);
  print_number(350, 435, block_size());
  print_number(350, 445, st.read_zone);
}

bool handle_diagram_key(std::uint16_t key) {
  ScanState& st = scan_state();
  const auto x_reach = static_cast<std::int64_t>(st.graph_x_offset) * st.graph_x_scale;
  bool redraw = false;
  switch (key) {
    case ui::KEY_UP:
      if (st.graph_y_offset * st.graph_y_scale < 9000) ++st.graph_y_offset, redraw = true;
      st.y_scale_auto = false;
      break;
    case ui::KEY_DOWN:
      if (st.graph_y_offset > 0) --st.graph_y_offset, redraw = true;
      st.y_scale_auto = false;
      break;
    case ui::KEY_LEFT:
      if (st.graph_x_offset > 0) --st.graph_x_offset, redraw = true;
      break;
    case ui::KEY_RIGHT:
      if (x_reach < 400000) ++st.graph_x_offset, redraw = true;
      break;
    case ui::KEY_CTRL_LEFT: {
      const std::int32_t old = st.graph_x_offset;
      st.graph_x_offset = st.graph_x_offset > 10 ? st.graph_x_offset - 10 : 0;
      redraw = st.graph_x_offset != old;
      break;
    }
    case ui::KEY_CTRL_RIGHT:
      if (x_reach < 400000) st.graph_x_offset += 10, redraw = true;
      break;
    case ui::KEY_HOME:
      if (st.graph_x_offset != 0) st.graph_x_offset = 0, redraw = true;
      break;
    case ui::KEY_END: {  // the current position in the seventh column
      const std::int32_t old = st.graph_x_offset;
      const auto here = static_cast<std::int64_t>(st.blocks_done) * block_size() / st.graph_x_scale - 6;
      st.graph_x_offset = static_cast<std::int32_t>(std::max<std::int64_t>(here, 0));
      redraw = st.graph_x_offset != old;
      break;
    }
    case ui::KEY_ALT_UP: {
      const std::int16_t old = st.graph_y_scale;
      st.graph_y_scale = smaller_y_scale(old);
      redraw = st.graph_y_scale != old;
      st.y_scale_auto = false;
      break;
    }
    case ui::KEY_ALT_DOWN: {
      const std::int16_t old = st.graph_y_scale;
      // 200 is as far as the key goes; a doubled scale the curve asked for
      // doubles on.
      if (old != Y_STEP_TOP) st.graph_y_scale = larger_y_scale(old);
      redraw = st.graph_y_scale != old;
      st.y_scale_auto = false;
      break;
    }
    case ui::KEY_ALT_LEFT:
      if (st.graph_x_scale < 50000) st.graph_x_scale = round_x_scale(st.graph_x_scale * 2), redraw = true;
      break;
    case ui::KEY_ALT_RIGHT:
      if (st.graph_x_scale > 500) st.graph_x_scale = round_x_scale(st.graph_x_scale - st.graph_x_scale / 4), redraw = true;
      break;
    case ui::KEY_F1:
      show_help();
      return true;
    default:
      return false;
  }
  if (redraw) draw_scan_screen();
  return true;
}

}  // namespace scan
