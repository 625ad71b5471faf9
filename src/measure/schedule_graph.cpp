#include "measure/schedule_graph.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "measure/cache_graph.h"
#include "measure/cache_test.h"
#include "platform/dos/files.h"
#include "platform/graphics/graphics.h"
#include "platform/machine/machine.h"
#include "platform/machine/vga_colours.h"
#include "ui/events.h"
#include "ui/export_key.h"
#include "ui/settings.h"

namespace measure {

ScheduleState schedule_state;

namespace {

using ui::KEY_F1, ui::KEY_F2, ui::KEY_F3, ui::KEY_F4;
using ui::KEY_ALT_LEFT, ui::KEY_ALT_RIGHT, ui::KEY_ALT_UP, ui::KEY_ALT_DOWN;

// The plot: 12 grid columns of column_width pixels, 30 grid lines of 15
// pixels above the bottom line at y 450.
constexpr int GRID_COLUMNS = 12;
// 30 lines of 15 pixels reach exactly y 0, the top of the screen; y grows downwards.
constexpr int GRID_BOTTOM = 450;
constexpr int LINE_HEIGHT = 15;
// The cache speed is taken over the blocks up to 788 KB.
constexpr int CACHE_SPEED_BLOCKS = 64;

const char* const HELP_LINES[] = {
    "Arrow keys      - Walk around diagram",
    "Alt+ Arrow keys - Change scales of diagram",
    "Home            - Walk to beginning",
    "End             - Walk to end",
    "F2              - Drawing mode",
    "F3              - On/Off info",
    "F4              - Fit curve to grid",
    "ESC             - Exit",
};

// The view as the settings block holds it.
struct View {
  std::int32_t x_scale, x_offset;
  std::int16_t y_scale, y_offset;
};

View read_view() {
  const ui::SettingsBlock& s = ui::settings();
  return {s.i32(ui::OFS_SCHEDULE_X_SCALE), s.i32(ui::OFS_SCHEDULE_X_OFFSET), s.i16(ui::OFS_SCHEDULE_Y_SCALE),
          s.i16(ui::OFS_SCHEDULE_Y_OFFSET)};
}

void write_view(const View& v) {
  ui::SettingsBlock& s = ui::settings();
  s.set_i32(ui::OFS_SCHEDULE_X_SCALE, v.x_scale);
  s.set_i32(ui::OFS_SCHEDULE_X_OFFSET, v.x_offset);
  s.set_i16(ui::OFS_SCHEDULE_Y_SCALE, v.y_scale);
  s.set_i16(ui::OFS_SCHEDULE_Y_OFFSET, v.y_offset);
}

// A scale of 0 or below (an edited telvorn.cfg) would divide by zero, and a
// negative one would double on without end: it takes the built-in value.
// Then the offsets are held where the curves can still be seen.
void fit_view() {
  View v = read_view();
  if (v.x_scale < 1) v.x_scale = ui::BUILTIN_SETTINGS.i32(ui::OFS_SCHEDULE_X_SCALE);
  if (v.y_scale < 1) v.y_scale = ui::BUILTIN_SETTINGS.i16(ui::OFS_SCHEDULE_Y_SCALE);
  // The limit is on offset times scale, so it stays at the same speed at any zoom: a y_scale of
  // 100 allows an offset of 240. The product is taken in 64 bits because the stored values can be
  // large.
  if (std::int64_t{v.y_offset} * v.y_scale > 24000) v.y_offset = static_cast<std::int16_t>(24000 / v.y_scale);
  if (std::int64_t{v.x_offset} * v.x_scale > 2000) v.x_offset = 2000 / v.x_scale;
  write_view(v);
}

// Held inside int: a far-off point of an odd view is still a clipped line.
int to_pixel(std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, -1000000, 1000000)); }

// x_scale is KB per column and x_offset counts whole columns. With w 50, scale 80 and offset 2, a
// block of 788 KB gives 788 * 50 / 80 = 492, less 100, so x 392. Multiplying before dividing keeps
// positions inside a column.
int point_x(int k, const View& v, int w) {
  const std::int64_t scale = v.x_scale < 1 ? 1 : v.x_scale;
  return to_pixel(std::int64_t{CACHE_BLOCK_SIZES_KB[k]} * w / scale - std::int64_t{v.x_offset} * w);
}

// y_scale is KB/sec per grid line and y_offset counts lines scrolled up. Speed 1200 at scale 100
// and offset 0 is 180 pixels above the bottom, so y 270; each step of offset moves the curve 15
// pixels down.
int point_y(std::uint16_t speed, const View& v) {
  const std::int64_t scale = v.y_scale < 1 ? 1 : v.y_scale;
  return to_pixel(GRID_BOTTOM - std::int64_t{speed} * LINE_HEIGHT / scale + std::int64_t{v.y_offset} * LINE_HEIGHT);
}

// The model name below the x labels (they end at y 460), its capitals 12
// pixels high: the script face at size 1 and 5/6 is 19 pixels from the tops
// of its capitals to the lowest descender, down to the screen's last row.
constexpr int NAME_Y = 461, NAME_MULTY = 5, NAME_DIVY = 6;

// Grid lines the curves may use: the labels go up to line 27.
constexpr int FIT_LINES = 26;
// KB/s per grid line the fit picks from: round label values.
constexpr std::int16_t FIT_Y_SCALES[] = {1,   2,   4,   5,    10,   20,   25,   40,   50,   100,  200,
                                         250, 400, 500, 1000, 2000, 2500, 4000, 5000, 10000, 20000};
// KB per grid column likewise; the last block size (1700 KB) fits 12 columns of 150.
constexpr std::int32_t FIT_X_SCALES[] = {10, 20, 25, 40, 50, 100, 150, 200, 250, 400, 500};

// The view on which the whole curve lies on the grid: from block size 0,
// and from a grid line below its slowest point (so that it stays off the
// bottom line where it can).
View fitted_view(const DriveRecord& r, View v) {
  const std::uint16_t* speeds = r.cache_speeds;
  const std::uint32_t lo = *std::min_element(speeds, speeds + CACHE_BLOCK_COUNT);
  const std::uint32_t hi = *std::max_element(speeds, speeds + CACHE_BLOCK_COUNT);
  auto bottom = [lo](std::uint32_t s) { return lo / s > 0 ? lo / s - 1 : 0; };
  v.y_scale = FIT_Y_SCALES[std::size(FIT_Y_SCALES) - 1];
  for (std::int16_t s : FIT_Y_SCALES) {
    const auto scale = static_cast<std::uint32_t>(s);
    if (hi / scale - bottom(scale) <= FIT_LINES && bottom(scale) * scale <= 24000) {
      v.y_scale = s;
      break;
    }
  }
  v.y_offset = static_cast<std::int16_t>(bottom(static_cast<std::uint32_t>(v.y_scale)));
  const std::int32_t widest = CACHE_BLOCK_SIZES_KB[CACHE_BLOCK_COUNT - 1];
  v.x_scale = FIT_X_SCALES[std::size(FIT_X_SCALES) - 1];
  for (std::int32_t s : FIT_X_SCALES)
    if (widest <= GRID_COLUMNS * s) {
      v.x_scale = s;
      break;
    }
  v.x_offset = 0;
  return v;
}

void draw_curve(const DriveRecord& r, int colour, const View& v, int w) {
  platform::setcolor(colour);
  // Nothing of a curve below the bottom line, among the labels.
  platform::set_line_clip(0, 0, GRID_COLUMNS * w, GRID_BOTTOM);
  GraphPoint& last = graph_view.last_point;
  for (int k = 0; k < CACHE_BLOCK_COUNT; ++k) {
    const GraphPoint p{point_x(k, v, w), point_y(r.cache_speeds[k], v)};
    if (k == 0) last = p;
    platform::line(last.x, last.y, p.x, p.y);
    last = p;
  }
  platform::reset_line_clip();
}

void draw_labels(const View& v, int w) {
  const int right = GRID_COLUMNS * w;
  platform::setcolor(platform::WHITE);
  // Kept in 64 bits: an edited scale can make a label beyond 32 bits.
  for (int i = 0; i <= 10; ++i)
    platform::graph_printf(i * w + 2, 452, "%ld ", static_cast<long>((std::int64_t{i} + v.x_offset) * v.x_scale));
  platform::outtextxy(right - 20, 452, "Block");
  platform::outtextxy(right - 20, 462, "size,Kb");
  for (int i = 1; i <= 27; ++i) {
    const long value = static_cast<long>((std::int64_t{i} + v.y_offset) * v.y_scale);
    platform::graph_printf(value > 9999 ? right - 5 : right + 5, 440 - LINE_HEIGHT * i, "%ld ", value);
  }
  platform::outtextxy(right - 5, 5, "Speed,");
  platform::outtextxy(right - 5, 15, "kb/sec");
}

void draw_help() {
  platform::setcolor(platform::LIGHT_GREEN);
  platform::settextstyle(platform::SCRIPT_FONT, platform::HORIZ_DIR, 4);
  platform::setusercharsize(1, 2, 1, 2);
  int y = 50;
  for (const char* text : HELP_LINES) {
    platform::outtextxy(20, y, text);
    y += 20;
  }
}

// The width at size 4 up to which the panel's model line keeps its height.
constexpr int MODEL_TALL_WIDTH = 500;

void draw_panel(const DriveRecord& r, const char* name) {
  constexpr int X = 435;
  char model[8 + MODEL_NAME_SIZE + 1] = "Model : ";
  std::strcat(model, name);
  platform::settextstyle(platform::TRIPLEX_FONT, platform::HORIZ_DIR, 4);
  // About 200 pixels wide; a long name squeezed past 2.5 times its height's
  // proportion (below 8 pixels a letter) is made lower too, so its letters
  // keep a shape that reads.
  const int width = platform::textwidth(model);
  platform::setusercharsize(100, width / 2, std::min(width, MODEL_TALL_WIDTH), width);
  platform::outtextxy(X, 10, model);

  platform::settextstyle(platform::SCRIPT_FONT, platform::HORIZ_DIR, 1);
  platform::setusercharsize(1, 2, 1, 1);
  platform::graph_printf(X, 50, "Speed : %d kb/sec", r.transfer_rate);
  platform::graph_printf(X, 80, "Full seek : %d ms", r.full_access);
  platform::graph_printf(X, 110, "Half seek : %d ms", r.middle_access);
  platform::graph_printf(X, 140, "Third seek : %d ms", r.third_access);
  platform::graph_printf(X, 170, "Average seek : %d ms", r.average_seek);
  platform::setusercharsize(2, 5, 1, 1);
  platform::graph_printf(X, 200, "Cache speed : %d kb/sec", record_cache_speed(r));
  platform::setusercharsize(1, 2, 1, 1);
  // The lone % at the end is drawn as it stands.
  platform::graph_printf(X, 230, "Cache index : %d %", static_cast<int>(record_cache_index(r)));
}

// What a key does to the view and the state; true when it wants a redraw.
bool act_on_key(std::uint16_t key) {
  ScheduleState& st = schedule_state;
  View v = read_view();
  bool redraw = true;
  switch (key) {
    case ui::KEY_TAB:
      st.selected_record = st.selected_record + 1 >= drive_record_count() ? 0 : st.selected_record + 1;
      break;
    case KEY_F1: st.show_help = true; break;
    case KEY_F2: st.show_selected_only = !st.show_selected_only; break;
    case KEY_F3:
      st.column_width = st.column_width == SCHEDULE_WIDE_COLUMN ? SCHEDULE_PANEL_COLUMN : SCHEDULE_WIDE_COLUMN;
      break;
    case KEY_F4:
      if (st.selected_record < drive_record_count()) v = fitted_view(drive_record(st.selected_record), v);
      break;
    case ui::KEY_HOME:
      redraw = v.x_offset != 0;
      v.x_offset = 0;
      break;
    case ui::KEY_END: v.x_offset = std::max(0, 1700 / v.x_scale - 12); break;
    case ui::KEY_RIGHT: v.x_offset += 1; break;
    case ui::KEY_LEFT:
      redraw = v.x_offset > 0;
      if (redraw) v.x_offset -= 1;
      break;
    case ui::KEY_UP: v.y_offset = static_cast<std::int16_t>(v.y_offset + 1); break;
    case ui::KEY_DOWN:
      redraw = v.y_offset >= 1;
      if (redraw) v.y_offset = static_cast<std::int16_t>(v.y_offset - 1);
      break;
    case KEY_ALT_LEFT:
      redraw = v.x_scale < 160;
      if (redraw) v.x_scale *= 2;
      break;
    case KEY_ALT_RIGHT:
      redraw = v.x_scale > 10;
      if (redraw) v.x_scale -= v.x_scale / 4;
      break;
    case KEY_ALT_UP:
      redraw = v.y_scale > 4;
      if (redraw) v.y_scale = static_cast<std::int16_t>(v.y_scale - v.y_scale / 4);
      break;
    case KEY_ALT_DOWN:
      redraw = v.y_scale < 200;
      if (redraw) v.y_scale = static_cast<std::int16_t>(v.y_scale + 4);
      break;
    default: redraw = false; break;
  }
  write_view(v);
  return redraw;
}

}  // namespace

std::uint16_t record_cache_speed(const DriveRecord& record) {
  return *std::max_element(record.cache_speeds, record.cache_speeds + CACHE_SPEED_BLOCKS);
}

std::uint32_t record_cache_index(const DriveRecord& record) {
  if (record.transfer_rate == 0) return 0;
  // Widened first, as 65535 * 100 does not fit 16 bits. A cache speed of 1200 over a rate of 600
  // gives 200, so values above 100 are normal.
  return std::uint32_t{record_cache_speed(record)} * 100 / record.transfer_rate;
}

void draw_schedule() {
  ScheduleState& st = schedule_state;
  const int w = st.column_width;
  const int right = GRID_COLUMNS * w;
  const View v = read_view();

  platform::cleardevice();
  platform::setcolor(platform::LIGHT_GREY);
  platform::settextstyle(platform::SMALL_FONT, platform::HORIZ_DIR, 4);
  platform::setusercharsize(w, 50, 1, 1);
  for (int i = 0; i <= GRID_COLUMNS; ++i) platform::line(i * w, 0, i * w, GRID_BOTTOM);
  for (int y = GRID_BOTTOM; y >= 0; y -= LINE_HEIGHT) platform::line(0, y, right, y);

  const int count = drive_record_count();
  if (st.selected_record >= count) st.selected_record = 0;
  if (!st.show_selected_only)
    for (int r = 0; r < count; ++r)
      if (r != st.selected_record) draw_curve(drive_record(r), 12, v, w);
  const DriveRecord selected = count > 0 ? drive_record(st.selected_record) : DriveRecord{};
  if (count > 0) draw_curve(selected, 14, v, w);

  // Whatever ran past the grid goes, before the labels are put there.
  platform::setfillstyle(platform::EMPTY_FILL, platform::BLACK);
  platform::bar(right + 1, 0, 639, 479);
  draw_labels(v, w);

  if (st.show_help) {
    draw_help();
    st.show_help = false;
  }

  char name[MODEL_NAME_SIZE + 1];
  std::memcpy(name, selected.model_name, MODEL_NAME_SIZE);
  name[MODEL_NAME_SIZE] = '\0';
  if (w >= SCHEDULE_WIDE_COLUMN) {
    // Stretched or squeezed to about 300 pixels, whatever its length.
    platform::settextstyle(platform::SCRIPT_FONT, platform::HORIZ_DIR, 1);
    platform::setcolor(platform::LIGHT_CYAN);
    platform::setusercharsize(100, platform::textwidth(name) / 3, NAME_MULTY, NAME_DIVY);
    platform::outtextxy(10, NAME_Y, name);
  } else {
    platform::setcolor(platform::LIGHT_CYAN);
    draw_panel(selected, name);
  }
}

void show_schedule() {
  schedule_state.selected_record = 0;
  cache_points() = 0;
  if (load_drive_file() < 0) {
    platform::pending_error().store(platform::ERROR_OPENING_FILE);
    return;
  }
  if (drive_record_count() == 0) return;
  if (!platform::enter_graph_screen()) return;
  bool redraw = true;
  for (;;) {
    if (redraw) {
      fit_view();
      draw_schedule();
    }
    if (platform::pending_error().load() != 0) break;
    std::uint16_t key = ui::read_key();
    while (ui::export_key(key, ui::ExportScreen::GRAPH)) key = ui::read_key();
    if (key == ui::KEY_ESC) break;
    redraw = act_on_key(key);
  }
  platform::closegraph();
}

}  // namespace measure
