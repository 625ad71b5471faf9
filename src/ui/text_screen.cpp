/*
 * Keeps the text screen as 16-bit cells, character in the low byte and attribute in the high one,
 * and copies it to the machine's text page. Drawing goes through draw_target into screen_buffer,
 * or into compose_buffer between begin_floating_window and end_floating_window, and flush_screen
 * merges the two. Rows passed in count from the top of the page, while the buffers begin below the
 * top rows, hence the subtraction of top_rows(). Sizes come from measure_screen, and
 * alloc_screen_buffers must follow it before anything is drawn, because draw_target is null until
 * then.
 */
#include "ui/text_screen.h"

#include <algorithm>
#include <cstring>

#include "platform/graphics/graphics.h"
#include "platform/machine/machine.h"
#include "ui/mouse.h"
#include "ui/settings.h"

namespace ui {

TextScreen text_screen;

const std::uint8_t FRAME_CHARS[2][6] = {
    {201, 200, 187, 188, 186, 205},  // FRAME_DOUBLE
    {213, 212, 184, 190, 179, 205},  // FRAME_MIXED
};

int top_rows() { return settings().top_rows(); }

int bios_rows() { return platform::machine().video.rows_minus_1 + 1; }

// Lets the frontend settle the size, then derives the drawing area from it: 25 rows with 2 top
// rows leave screen_rows 23. The buffers are not touched, so a changed size needs
// alloc_screen_buffers afterwards.
void measure_screen() {
  platform::Machine& m = platform::machine();
  if (m.frontend) {
    int cols = m.video.cols, rows = bios_rows();
    m.frontend->measure(cols, rows);
    m.video.cols = static_cast<std::uint16_t>(cols);
    m.video.rows_minus_1 = static_cast<std::uint8_t>(rows - 1);
    // Cells already there keep their values; only added ones become blanks.
    m.text_page.resize(static_cast<size_t>(cols) * rows, 0x0720);
  }
  text_screen.screen_rows = bios_rows() - top_rows();
  text_screen.screen_cols = m.video.cols;
  text_screen.video_segment = m.video.mode == 7 ? 0xB000 : 0xB800;
  mouse_init();
}

void save_user_screen() {
  platform::Machine& m = platform::machine();
  TextScreen& t = text_screen;
  t.user_mode = m.video.mode;
  t.user_char_height = m.video.char_height;
  t.user_cursor_row = m.video.cursor_row;
  t.user_cursor_col = m.video.cursor_col;
  // The page is copied before measure_screen, which may resize it. At most USER_SCREEN_CELLS cells
  // are kept.
  const size_t n = std::min<size_t>(m.text_page.size(), USER_SCREEN_CELLS);
  std::copy_n(m.text_page.begin(), n, t.user_screen);
  if (m.frontend) m.frontend->show_user_screen(m, false);
  t.user_screen_shown = false;
  measure_screen();
  platform::hide_cursor();
}

void restore_user_screen() {
  platform::Machine& m = platform::machine();
  TextScreen& t = text_screen;
  // Must come before the copy below: the shutdown leaves the borrowed characters on the page, and
  // the copy overwrites them.
  if (mouse_present) mouse_shutdown();
  m.video.cursor_row = t.user_cursor_row;
  m.video.cursor_col = t.user_cursor_col;
  const size_t n = std::min<size_t>(m.text_page.size(), USER_SCREEN_CELLS);
  std::copy_n(t.user_screen, n, m.text_page.begin());
  platform::text_page_changed();
  if (m.frontend) m.frontend->show_user_screen(m, true);
  t.user_screen_shown = true;
}

void alloc_screen_buffers() {
  TextScreen& t = text_screen;
  const int full = (top_rows() + t.screen_rows) * t.screen_cols * 2;
  // Sizes are in bytes here, at least 8192 and otherwise rounded up to 16: 100 columns by 45 rows
  // give 9000, cut to 8992 and raised to 9008. The 16000 cells of the largest screen give 32000,
  // which still fits the signed 16-bit setting.
  int size = full < 8192 ? 8192 : (full & ~15);
  if (full % 16 != 0) size += 16;
  settings().set_i16(OFS_COMPOSE_BUFFER_SIZE, static_cast<std::int16_t>(size));
  // Room for the largest screen a frontend offers, so a later resize never
  // moves the buffers under a saved draw_target.
  const size_t room = std::max<size_t>(MAX_SCREEN_CELLS, static_cast<size_t>(size / 2));
  t.screen_buffer.reserve(room);
  t.compose_buffer.reserve(room);
  // assign also wipes both buffers, so a caller that wants to keep their contents must copy them
  // first.
  t.screen_buffer.assign(static_cast<size_t>(full / 2), 0);
  t.compose_buffer.assign(static_cast<size_t>(size / 2), 0);
  t.draw_target = t.screen_buffer.data();
}

void handle_screen_resize() {
  TextScreen& t = text_screen;
  if (platform::graphics_active() || t.user_screen_shown) {
    platform::machine().resize_pending = true;  // again when the program's screen is back
    return;
  }
  const int old_cols = t.screen_cols, old_rows = t.screen_rows;
  // Copied now, with the old size, because alloc_screen_buffers clears the buffer.
  const std::vector<std::uint16_t> old(t.screen_buffer.begin(),
                                       t.screen_buffer.begin() + static_cast<std::ptrdiff_t>(std::min(
                                           t.screen_buffer.size(), static_cast<size_t>(old_cols) * old_rows)));
  // Tells whether the resize came in the middle of drawing a floating window. alloc_screen_buffers
  // points draw_target at screen_buffer, so this has to be remembered and put back after it.
  const bool floating = t.draw_target != t.screen_buffer.data();
  resume_after_user_screen();
  alloc_screen_buffers();
  if (floating) t.draw_target = t.compose_buffer.data();
  const auto shade = static_cast<std::uint16_t>(settings().color(DESKTOP_COLOR) << 8 | 176);
  std::uint16_t* dst = t.screen_buffer.data();
  // Goes cell by cell because the row length changes: from 80 to 100 columns, the first cell of
  // row 1 moves from index 80 to 100. Cells outside the old screen get the shade.
  for (int r = 0; r < t.screen_rows; ++r)
    for (int c = 0; c < t.screen_cols; ++c)
      dst[static_cast<size_t>(r) * t.screen_cols + c] =
          r < old_rows && c < old_cols && static_cast<size_t>(r) * old_cols + c < old.size()
              ? old[static_cast<size_t>(r) * old_cols + c]
              : shade;
  t.overlay_pending = 0;
  // A floating window waiting for a key stays where it was, as far as it fits.
  if (!floating && !t.shown_overlay.empty() && old_cols == t.shown_overlay_cols) {
    std::uint16_t* comp = t.compose_buffer.data();
    // Cells left at 0 let the screen buffer show through when flush_screen merges.
    std::fill_n(comp, static_cast<size_t>(t.screen_rows) * t.screen_cols, 0);
    const size_t old_n = t.shown_overlay.size();
    for (int r = 0; r < t.screen_rows; ++r)
      for (int c = 0; c < t.screen_cols && c < old_cols; ++c)
        if (const size_t from = static_cast<size_t>(r) * old_cols + c; from < old_n)
          comp[static_cast<size_t>(r) * t.screen_cols + c] = t.shown_overlay[from];
    t.overlay_pending = 1;
  }
  flush_screen();
}

void close_floating_window() {
  // screen_buffer still holds what the window covered, so nothing has to be saved or put back.
  text_screen.overlay_pending = 0;
  text_screen.shown_overlay.clear();
}

void flush_screen() {
  TextScreen& t = text_screen;
  const size_t n = static_cast<size_t>(t.screen_rows) * t.screen_cols;
  std::uint16_t* comp = t.compose_buffer.data();
  const std::uint16_t* scr = t.screen_buffer.data();
  if (t.overlay_pending) {
    // Saved before the merge, while 0 still marks the cells the window does not cover;
    // handle_screen_resize relies on those zeros.
    t.shown_overlay.assign(comp, comp + n);
    t.shown_overlay_cols = t.screen_cols;
    for (size_t i = 0; i < n; ++i)
      if (comp[i] == 0) comp[i] = scr[i];
  } else {
    t.shown_overlay.clear();
    std::copy_n(scr, n, comp);
  }
  // A window is merged by one flush only. Its owner must draw it again before the next one, or
  // that flush shows the screen buffer alone.
  t.overlay_pending = 0;
  // The page includes the top rows, which the buffers leave out: 2 rows of 80 columns put the
  // first buffer cell at 160.
  const int start = top_rows() * t.screen_cols;
  platform::Machine& m = platform::machine();
  // A marked cell that now shows something else has lost its mark.
  if (m.cp866_marks.size() == m.text_page.size())
    for (size_t i = 0; i < n && start + i < m.cp866_marks.size(); ++i)
      if (std::uint16_t& mark = m.cp866_marks[start + i]; mark != 0 && mark != comp[i]) mark = 0;
  // Runs after the marks were compared with the real characters and before the copy, since it may
  // change cells in comp to keep the pointer on screen.
  const int changed = pointer_patch(start, static_cast<int>(n), comp);
  // The subtraction is unsigned and would wrap around if start lay past the page, so that case
  // gives 0 and nothing is copied.
  const size_t room = m.text_page.size() > static_cast<size_t>(start) ? m.text_page.size() - start : 0;
  std::copy_n(comp, std::min(n, room), m.text_page.begin() + start);
  platform::text_page_changed();
  // Has to wait until the new cells are on the page, which the pointer is then redrawn over.
  if (changed) pointer_refresh();
}

// Writes a run of one character; attribute 0 keeps the colour each cell has. A start outside the
// area draws nothing. The run is not cut at the right edge but goes on in the next row, up to the
// end of the area: 5 cells from column 78 of the last row of 80 become 2.
void put_cells(int x, int y, int ch, int count, int attr) {
  TextScreen& t = text_screen;
  if (x < 0 || x >= t.screen_cols || y < top_rows() || y >= top_rows() + t.screen_rows) return;
  std::uint16_t* p = t.draw_target + (y - top_rows()) * t.screen_cols + x;
  // A run past the end of the screen area would leave the buffer: cut there.
  count = std::min(count, t.screen_rows * t.screen_cols - ((y - top_rows()) * t.screen_cols + x));
  const auto c = static_cast<std::uint8_t>(ch);
  const auto a = static_cast<std::uint8_t>(attr);
  for (int i = 0; i < count; ++i) {
    if (a != 0) p[i] = static_cast<std::uint16_t>(a << 8 | c);
    else p[i] = static_cast<std::uint16_t>((p[i] & 0xFF00) | c);
  }
}

void mark_typed_text(int x, int y, int count) {
  TextScreen& t = text_screen;
  platform::Machine& m = platform::machine();
  // Marks are kept one for each page cell, so after a change of page size the old ones no longer
  // fit and all are dropped.
  if (m.cp866_marks.size() != m.text_page.size()) m.cp866_marks.assign(m.text_page.size(), 0);
  const int cols = m.video.cols;
  if (cols != t.screen_cols || y < top_rows() || y >= top_rows() + t.screen_rows) return;
  for (int c = std::max(x, 0); c < std::min(x + count, cols); ++c) {
    // Reads the cell where it was just drawn, so in a floating window this must be called before
    // end_floating_window.
    const std::uint16_t cell = t.draw_target[(y - top_rows()) * cols + c];
    // Marks are indexed over the whole page, top rows included, so here y is used without
    // subtracting them.
    const size_t i = static_cast<size_t>(y) * cols + c;
    if (i < m.cp866_marks.size())
      m.cp866_marks[i] = platform::is_russian_layout_char(static_cast<std::uint8_t>(cell)) ? cell : 0;
  }
}

// Changes characters only and keeps each cell's colour. Cells are numbered straight through the
// area, so text that passes the right edge goes on in the next row.
void put_text(int x, int y, const char* text) {
  TextScreen& t = text_screen;
  // Text that would leave the screen area is cut, so the buffer is never left.
  long pos = static_cast<long>(y - top_rows()) * t.screen_cols + x;
  const long end = static_cast<long>(t.screen_rows) * t.screen_cols;
  for (; *text; ++text, ++pos) {
    // Text starting before the area loses just its beginning: from position -3 three characters
    // are skipped and the fourth lands in cell 0.
    if (pos < 0 || pos >= end) {
      if (pos >= end) return;
      continue;
    }
    std::uint16_t& cell = t.draw_target[pos];
    cell = static_cast<std::uint16_t>((cell & 0xFF00) | static_cast<std::uint8_t>(*text));
  }
}

// Cuts the box to the screen area on all four sides, so corners may lie outside.
void fill_box(int x1, int y1, int x2, int y2, int ch, int attr) {
  TextScreen& t = text_screen;
  const int top = top_rows(), bottom = top_rows() + t.screen_rows - 1;
  if (x2 < 0 || y2 < top || x1 >= t.screen_cols || y1 > bottom) return;
  x1 = std::max(x1, 0);
  x2 = std::min(x2, t.screen_cols - 1);
  y1 = std::max(y1, top);
  y2 = std::min(y2, bottom);
  // Unlike in put_cells, attribute 0 is written as it is. In a floating window character 0 with
  // attribute 0 therefore makes a see-through cell.
  const auto cell = static_cast<std::uint16_t>(static_cast<std::uint8_t>(attr) << 8 | static_cast<std::uint8_t>(ch));
  for (int y = y1; y <= y2; ++y) {
    std::uint16_t* p = t.draw_target + (y - top) * t.screen_cols;
    for (int x = x1; x <= x2; ++x) p[x] = cell;
  }
}

namespace {
// Corner and vertical cells are written directly, within the screen area.
void frame_cell(int x, int y, std::uint8_t ch, std::uint8_t attr) {
  TextScreen& t = text_screen;
  if (x < 0 || x >= t.screen_cols || y < top_rows() || y >= top_rows() + t.screen_rows) return;
  t.draw_target[(y - top_rows()) * t.screen_cols + x] = static_cast<std::uint16_t>(attr << 8 | ch);
}
}  // namespace

// Draws the border only and leaves the inside alone. put_cells does not stop at the right edge, so
// x2 may be at most screen_cols for the horizontal lines to stay in their rows.
void draw_frame(int x1, int y1, int x2, int y2, int attr, int style) {
  const std::uint8_t* f = FRAME_CHARS[style ? 1 : 0];
  const auto a = static_cast<std::uint8_t>(attr);
  const int bottom = top_rows() + text_screen.screen_rows - 1;
  put_cells(x1 + 1, y2, f[5], x2 - x1 - 1, attr);
  put_cells(x1 + 1, y1, f[5], x2 - x1 - 1, attr);
  const bool y2_inside = y2 >= top_rows() && y2 <= bottom;
  // A window moved one column off the left edge has x1 at -1: its left side is left out, while the
  // horizontal lines begin at column 0.
  if (x1 != -1) {
    frame_cell(x1, y1, f[0], a);
    for (int y = y1 + 1; y < y2; ++y) frame_cell(x1, y, f[4], a);
    if (y2_inside) frame_cell(x1, y2, f[1], a);
  }
  // The same on the right, where x2 equal to screen_cols drops that side.
  if (x2 < text_screen.screen_cols) {
    frame_cell(x2, y1, f[2], a);
    for (int y = y1 + 1; y < y2; ++y) frame_cell(x2, y, f[4], a);
    if (y2_inside) frame_cell(x2, y2, f[3], a);
  }
}

void set_cursor(int row, int col) { platform::set_cursor_position(row, col); }
void hide_cursor() { platform::hide_cursor(); }

void begin_floating_window() {
  TextScreen& t = text_screen;
  t.draw_target = t.compose_buffer.data();
  // The last flush left the merged screen in this buffer. Without clearing it, those cells would
  // count as part of the new window.
  std::fill_n(t.compose_buffer.begin(), static_cast<size_t>(t.screen_rows) * t.screen_cols, 0);
}

void end_floating_window() {
  TextScreen& t = text_screen;
  // Nothing appears yet: the window reaches the page with the next flush_screen.
  t.overlay_pending = 1;
  t.draw_target = t.screen_buffer.data();
}

}  // namespace ui
