/*
 * Shows a modal box of scrolling text with buttons and loops until one of them, Enter, Esc or the
 * close box gives a result. Each pass redraws the whole box from its ListBox state, then takes one
 * step from the mouse if a button is down, otherwise from the next event. The steps only change
 * that state, so their effect appears on the following draw. The shared click_taken flag separates
 * a fresh press from one already acted on.
 */
#include "ui/list_viewer.h"

#include <cstring>

#include "ui/buttons.h"
#include "ui/events.h"
#include "ui/mouse.h"
#include "ui/settings.h"
#include "ui/text_screen.h"

namespace ui {
namespace {

// Must differ from -1 (closed) and from button indices, which start at 0, because the main loop
// runs while it holds this value.
constexpr int NO_RESULT = -2;
constexpr int MAX_LINE = 256;

struct ListBox {
  int x1, y1, x2, y2;
  int w, h;  // inner width and text rows, fixed while the box moves
  const char* lines;
  const char* title;
  int line_count;
  int set;
  int buttons;
  int focus = 0, first_line = 0, scroll = 0, widest = 0;
  bool dragging = false;
  int grab_x = 0, grab_y = 0;

  // Recomputes the far corner from the fixed inner size. With y1 = 5 and h = 6, text fills rows 6
  // to 11, y2 is 15 and the buttons sit on row 13.
  void place(int nx, int ny) {
    x1 = nx;
    y1 = ny;
    x2 = x1 + w + 1;
    y2 = y1 + h + 4;
  }
};

int button_count(int set) { return set == 2 ? 1 : set == 8 ? 2 : 3; }

void put_char(int x, int y, int ch) { put_cells(x, y, ch, 1, 0); }

// Draws the box into compose_buffer. A press on a button seen while drawing
// it chooses that button at once: its index, else NO_RESULT.
int draw(ListBox& b) {
  std::uint16_t* const saved = text_screen.draw_target;
  begin_floating_window();
  fill_box(b.x1, b.y1, b.x2, b.y2, ' ', settings().color(WINDOW_COLOR));
  fill_box(b.x1, b.y2 - 3, b.x2, b.y2, ' ', settings().color(DIALOG_COLOR));
  draw_frame(b.x1, b.y1, b.x2, b.y2, settings().color(b.dragging ? FRAME_MOVING_COLOR : FRAME_COLOR), FRAME_DOUBLE);
  const int tlen = static_cast<int>(std::strlen(b.title));
  const int tx = b.x1 + b.w / 2 - tlen / 2;
  for (int i = 0; i < tlen; ++i) put_char(tx + i, b.y1, static_cast<unsigned char>(b.title[i]));
  put_char(b.x1 + 2, b.y1, '[');
  put_char(b.x1 + 3, b.y1, 254);
  put_char(b.x1 + 4, b.y1, ']');

  int pos = b.x1;
  // With w = 40, three buttons start 10, 20 and 30 columns right of x1, and a single one starts at
  // 20.
  const int step = b.buttons == 1 ? b.w / 2 : b.w / 4;
  for (int i = 0; i < b.buttons; ++i) {
    pos += step;
    const char* label = BUTTON_SETS[b.set].labels[i];
    draw_button(pos, b.y2 - 2, label, i == b.focus);
    const int len = static_cast<int>(std::strlen(label));
    if (mouse_present && mouse_buttons != 0 && click_taken == 0 && mouse_row == b.y2 - 2 && mouse_col >= pos &&
        mouse_col <= pos + len - 1) {
      text_screen.draw_target = saved;
      mouse_buttons = 0;
      return i;
    }
  }

  // Each line from its character `scroll`, at most w of them.
  const char* line = b.lines;
  // Measured afresh from the visible lines only, so the limit for scrolling right changes as the
  // list moves up or down.
  b.widest = 0;
  char shown[MAX_LINE + 1];
  // The strings are packed back to back, so lines above first_line must still be walked to find
  // where the visible ones start.
  for (int i = 0; i < b.line_count && i < b.first_line + b.h; ++i) {
    const int len = static_cast<int>(std::strlen(line));
    if (i >= b.first_line) {
      if (len > b.widest) b.widest = len;
      int n = len - b.scroll;
      if (n > b.w) n = b.w;
      if (n > MAX_LINE) n = MAX_LINE;
      // A line shorter than the scroll offset gives a negative count: length 10 at scroll 15 gives
      // -5, drawn as empty.
      if (n < 0) n = 0;
      if (n > 0) std::memcpy(shown, line + b.scroll, static_cast<std::size_t>(n));
      shown[n] = 0;
      put_text(b.x1 + 1, b.y1 + 1 + (i - b.first_line), shown);
    }
    line += len + 1;
  }
  text_screen.overlay_pending = 1;
  text_screen.draw_target = saved;
  return NO_RESULT;
}

bool on_frame(const ListBox& b) {
  const bool rows = mouse_row >= b.y1 && mouse_row <= b.y2 - 1;
  const bool cols = mouse_col >= b.x1 && mouse_col <= b.x2 - 1;
  return ((mouse_col == b.x1 || mouse_col == b.x2) && rows) || ((mouse_row == b.y1 || mouse_row == b.y2) && cols);
}

// A button is down: -1 for the close box, else NO_RESULT.
int mouse_step(ListBox& b) {
  int taken = click_taken;
  if (taken) {
    // Held and already acted on: sleep until the mouse moves or is released.
    wait_while_button_held();
    if (mouse_buttons == 0) return NO_RESULT;
    taken = click_taken;  // released and pressed again meanwhile: a new press
    if (!taken) b.dragging = false;
  }
  const bool new_press = taken == 0;
  // Marks the press as used, so the next draw won't take a held button sliding over a label as a
  // click.
  click_taken = 1;
  flush_screen();
  draw_status_line();
  if (b.dragging) {
    int nx = mouse_col - b.grab_x, ny = mouse_row - b.grab_y;
    // The right and bottom borders may go one cell past the screen: 80 columns and w = 40 give
    // max_x = 39, so x2 = 80.
    const int max_x = screen_cols - b.w - 1, max_y = top_rows() + screen_rows - b.h - 4;
    if (nx > max_x) nx = max_x;
    if (nx < -1) nx = -1;
    if (ny > max_y) ny = max_y;
    if (ny < top_rows()) ny = top_rows();
    b.place(nx, ny);
    return NO_RESULT;
  }
  // Tested before on_frame because this cell lies on the top border and would otherwise start a
  // drag.
  if (new_press && mouse_col == b.x1 + 3 && mouse_row == b.y1) {
    mouse_buttons = 0;
    return -1;
  }
  if (new_press && on_frame(b)) {
    b.dragging = true;
    // Keeps the grabbed cell under the mouse: grabbing column 15 with x1 = 10 stores 5, so moving
    // to column 20 puts x1 at 15.
    b.grab_x = mouse_col - b.x1;
    b.grab_y = mouse_row - b.y1;
  }
  return NO_RESULT;
}

int key_step(ListBox& b, std::uint16_t key) {
  b.dragging = false;
  switch (key) {
    case KEY_ESC: return -1;
    case KEY_ENTER: return b.focus;
    case KEY_TAB:
      if (b.set != 2) b.focus = b.focus + 1 >= b.buttons ? 0 : b.focus + 1;
      break;
    case KEY_UP:
      if (b.first_line > 0) --b.first_line;
      break;
    case KEY_DOWN:
      // Stops with the last line on the bottom row: 20 lines and h = 6 end at first_line 14. A
      // list that fits never scrolls.
      if (b.first_line < b.line_count - b.h) ++b.first_line;
      break;
    case KEY_LEFT:
      if (b.scroll > 0) --b.scroll;
      break;
    case KEY_RIGHT:
      if (b.scroll < b.widest - b.w) ++b.scroll;
      break;
    case KEY_SHIFT_UP:
      if (b.y1 > top_rows()) b.place(b.x1, b.y1 - 1);
      break;
    case KEY_SHIFT_DOWN:
      if (b.y2 < top_rows() + screen_rows) b.place(b.x1, b.y1 + 1);
      break;
    case KEY_SHIFT_LEFT:
      if (b.x1 > 0) b.place(b.x1 - 1, b.y1);
      break;
    case KEY_SHIFT_RIGHT:
      if (b.x2 < screen_cols) b.place(b.x1 + 1, b.y1);
      break;
    default: break;
  }
  return NO_RESULT;
}

}  // namespace

std::int8_t show_list_box(int x1, int y1, int x2, int y2, const char* lines, const char* title, int line_count,
                          int button_set) {
  if (button_set < 0 || button_set >= BUTTON_SET_COUNT) button_set = 2;
  ListBox b{x1, y1, x2, y2, x2 - x1 - 1, y2 - y1 - 4, lines, title ? title : "", line_count < 0 ? 0 : line_count,
            button_set, button_count(button_set)};
  if (!lines) b.line_count = 0;
  int result = NO_RESULT;
  while (result == NO_RESULT) {
    // Releasing the button clears click_taken, which ends the drag here, before the frame colour
    // is chosen.
    if (mouse_present && b.dragging && click_taken == 0) b.dragging = false;
    result = draw(b);
    if (result != NO_RESULT) break;
    if (mouse_present && mouse_buttons != 0) result = mouse_step(b);
    else result = key_step(b, wait_event());
  }
  // The box is gone: the next flush shows the caller's screen alone.
  close_floating_window();
  return static_cast<std::int8_t>(result);
}

}  // namespace ui
