/*
 * Runs a floating list until an entry is picked or the list is left. pick_list sets up one List on
 * its stack, then loops: draw composes the window, and either mouse_step (a button is held) or
 * key_step (the next event) changes the List and returns -2 to go on, or an index or -1 to end.
 * All coordinates are cells counted from the top of the page, frame included. What outlives a call
 * is last_id and last_index, and the mouse variables are shared with the handler.
 */
#include "ui/pick_list.h"

#include <algorithm>
#include <cstring>

#include "platform/machine/machine.h"
#include "ui/events.h"
#include "ui/mouse.h"
#include "ui/settings.h"
#include "ui/text_screen.h"

namespace ui {
namespace {

// search has one byte more than this, so a full search of 31 characters still ends in a zero.
constexpr int MAX_SEARCH = 31;

// Remembered between calls: the list last shown and where that call ended.
unsigned last_id = 0;
int last_index = 0;

struct List {
  int x1, y1, x2, y2, iw, ih;
  const char* entries;
  const char* title;
  int count, shown, stride;
  int sel = 0, first = 0;
  char search[MAX_SEARCH + 1] = {};
  int search_len = 0;
  bool dragging = false;
  int grab_x = 0, grab_y = 0;

  // Entries lie stride bytes apart, however few of their characters are shown.
  const char* entry(int i) const { return entries + static_cast<long>(i) * stride; }

  // Scrolls only as far as the selection needs: a list reopened near its end
  // keeps the remembered entry on its top row.
  void keep_visible() {
    if (sel < first) first = sel;
    if (sel >= first + ih) first = sel - ih + 1;
    // search_key centres a match and may pass a negative first, which is raised to 0 here.
    first = std::max(0, first);
  }
  void select(int i) {
    sel = std::max(0, std::min(i, count - 1));
    keep_visible();
  }
  // Lets the window go one cell past the left, right and bottom edges, so just its frame leaves
  // the screen. With 80 columns and iw 20, x1 runs from -1 to 59 and x2 reaches 80 at most. The
  // size stays the same, since x2 and y2 are derived again.
  void move_to(int nx, int ny) {
    nx = std::max(-1, std::min(nx, screen_cols - iw - 1));
    ny = std::max(top_rows(), std::min(ny, top_rows() + screen_rows - ih - 1));
    x1 = nx;
    y1 = ny;
    x2 = x1 + iw + 1;
    y2 = y1 + ih + 1;
  }
};

// Changes the colour of cells already drawn and keeps their characters. It writes through
// draw_target, so it has to run before end_floating_window points that elsewhere.
void set_attr(int x, int y, int count, int attr) {
  for (int i = 0; i < count; ++i) {
    const int xx = x + i;
    if (xx < 0 || xx >= screen_cols || y < top_rows() || y >= top_rows() + screen_rows) continue;
    std::uint16_t& c = text_screen.draw_target[(y - top_rows()) * screen_cols + xx];
    c = static_cast<std::uint16_t>((c & 0x00FF) | attr << 8);
  }
}

// Attribute 0 makes put_cells keep the cell's colour, so titles and entries take the colour of the
// frame or box beneath. The box and frame must therefore be drawn first.
void put_char(int x, int y, int ch) { put_cells(x, y, ch, 1, 0); }

void draw(const List& l) {
  begin_floating_window();
  fill_box(l.x1, l.y1, l.x2, l.y2, ' ', settings().color(WINDOW_COLOR));
  draw_frame(l.x1, l.y1, l.x2, l.y2, settings().color(l.dragging ? FRAME_MOVING_COLOR : FRAME_COLOR), FRAME_DOUBLE);
  const int tlen = static_cast<int>(std::strlen(l.title));
  int x = l.x1 + l.iw / 2 - tlen / 2;
  for (int i = 0; i < tlen; ++i) put_char(x + i, l.y1, static_cast<unsigned char>(l.title[i]));
  // mouse_step looks for the middle character of this box at x1 + 3; the two places must agree.
  put_char(l.x1 + 2, l.y1, '[');
  put_char(l.x1 + 3, l.y1, 254);
  put_char(l.x1 + 4, l.y1, ']');
  if (l.search_len > 0) {
    x = l.x1 + 2;
    put_char(x++, l.y2, '[');
    for (int i = 0; i < l.search_len; ++i) put_char(x++, l.y2, static_cast<unsigned char>(l.search[i]));
    put_char(x, l.y2, ']');
  }
  const int n = std::min(l.ih, l.count - l.first);
  const int chars = std::min(l.shown, l.iw);
  for (int r = 0; r < n; ++r) {
    const char* e = l.entry(l.first + r);
    // An entry shorter than the shown width ends at its zero byte; one that fills its slot has
    // none and is stopped by chars.
    for (int i = 0; i < chars && e[i]; ++i) put_char(l.x1 + 1 + i, l.y1 + 1 + r, static_cast<unsigned char>(e[i]));
    if (l.first + r == l.sel) set_attr(l.x1 + 1, l.y1 + 1 + r, l.iw, settings().color(LIST_CURSOR_COLOR));
  }
  end_floating_window();
}

bool on_frame(const List& l) {
  const bool in_x = mouse_col >= l.x1 && mouse_col <= l.x2;
  const bool in_y = mouse_row >= l.y1 && mouse_row <= l.y2;
  return (in_x && (mouse_row == l.y1 || mouse_row == l.y2)) || (in_y && (mouse_col == l.x1 || mouse_col == l.x2));
}

// One pass of the mouse while a button is held: -2 to go on, else the result.
int mouse_step(List& l) {
  // click_taken is 0 while a press has not been acted on. prev therefore tells a new press (0)
  // from a button still held, and only a new press may close, grab or pick.
  int prev = click_taken;
  if (prev) {
    wait_while_button_held();  // held and acted on: no spinning
    if (mouse_buttons == 0) return -2;
    // Released and pressed again during the wait: the handler cleared it,
    // which also ends a drag.
    prev = click_taken;
    if (!prev) l.dragging = false;
  }
  click_taken = 1;
  // draw has only filled compose_buffer, and this path does not reach wait_event, so the list is
  // shown here.
  flush_screen();
  draw_status_line();
  if (l.dragging) {
    // The grabbed cell stays under the mouse: grabbed at column 15 with x1 at 10, grab_x is 5, and
    // moving to column 18 puts x1 at 13.
    l.move_to(mouse_col - l.grab_x, mouse_row - l.grab_y);
    return -2;
  }
  // Tested before on_frame, because this cell lies on the frame and would otherwise start a drag.
  if (!prev && mouse_col == l.x1 + 3 && mouse_row == l.y1) return -1;
  if (!prev && on_frame(l)) {
    l.dragging = true;
    l.grab_x = mouse_col - l.x1;
    l.grab_y = mouse_row - l.y1;
    return -2;
  }
  if (mouse_col >= l.x1 + 1 && mouse_col <= l.x2 - 2) {
    const int r = mouse_row - (l.y1 + 1);
    const int n = std::min(l.ih, l.count - l.first);
    if (r >= 0 && r < n) {
      // A new press on the entry already selected picks it; on another entry it just moves the
      // selection there.
      if (!prev && l.first + r == l.sel) return l.sel;
      l.sel = l.first + r;
    } else if (r >= n) {
      // Below the last visible entry the selection moves down one step on each pass, above the
      // first one it moves up, so a held button scrolls the list.
      l.select(l.sel + 1);
    } else {
      l.select(l.sel - 1);
    }
  }
  return -2;
}

// Tries the search with the new character added and takes the first entry, counted from the top,
// that begins with it; case matters. With entries "aa" and "ab", typing a selects the first and b
// then the second.
void search_key(List& l, std::uint16_t key) {
  const char c = static_cast<char>(key & 0xFF);
  if (c == 0 || l.search_len >= MAX_SEARCH) return;
  l.search[l.search_len] = c;
  const int len = l.search_len + 1;
  for (int i = 0; i < l.count; ++i) {
    const char* e = l.entry(i);
    // A search longer than the slot would compare into the next entry, so it never matches.
    if (len > l.stride || std::strncmp(e, l.search, static_cast<size_t>(len)) != 0) continue;
    l.search_len = len;
    l.search[len] = 0;
    if (i < l.first || i >= l.first + l.ih) {
      l.sel = i;
      // A match out of view is put near the middle: entry 50 with ih 10 gives first 45. A visible
      // match moves only the selection.
      l.first = i - l.ih / 2;
      l.keep_visible();
    } else {
      l.sel = i;
    }
    return;
  }
  l.search[l.search_len] = 0;  // no entry starts so: the character is not kept
}

// One key: -2 to go on, else the result.
int key_step(List& l, std::uint16_t key) {
  // These keys leave the search as it is, apart from backspace, which drops its last character
  // without moving the selection.
  switch (key) {
    case EV_NONE: case EV_MOUSE: case EV_CTRL_ALT: return -2;
    case KEY_SHIFT_UP: l.move_to(l.x1, l.y1 - 1); return -2;
    case KEY_SHIFT_DOWN: l.move_to(l.x1, l.y1 + 1); return -2;
    case KEY_SHIFT_LEFT: l.move_to(l.x1 - 1, l.y1); return -2;
    case KEY_SHIFT_RIGHT: l.move_to(l.x1 + 1, l.y1); return -2;
    case KEY_BACKSPACE:
      if (l.search_len > 0) l.search[--l.search_len] = 0;
      return -2;
    default: break;
  }
  // A key the list itself knows clears the search; any other key goes to search_key.
  bool table_key = true;
  int result = -2;
  switch (key) {
    case KEY_ESC: result = -1; break;
    case KEY_ENTER: result = l.sel; break;
    case KEY_UP: l.select(l.sel - 1); break;
    case KEY_DOWN: l.select(l.sel + 1); break;
    case KEY_PGUP: case KEY_PGDN: {
      const int d = key == KEY_PGUP ? -l.ih : l.ih;
      // The page moves first and the selection follows by the same step, so it keeps its row:
      // first 0, sel 3 and ih 10 become 10 and 13. Near the ends first is clamped to a full page
      // and select clamps the entry.
      l.first = std::max(0, std::min(l.first + d, std::max(0, l.count - l.ih)));
      l.select(l.sel + d);
      break;
    }
    case KEY_LEFT: case KEY_CTRL_PGUP: l.select(0); break;
    case KEY_RIGHT: case KEY_CTRL_PGDN: l.select(l.count - 1); break;
    case KEY_INS: case KEY_DEL:
      // Only lists whose slots hold more than is shown end on these keys, with the same result as
      // Enter. Elsewhere they just clear the search.
      if (l.shown != l.stride) result = l.sel;
      break;
    default: table_key = false; break;
  }
  if (table_key) {
    l.search_len = 0;
    l.search[0] = 0;
    return result;
  }
  search_key(l, key);
  return -2;
}

}  // namespace

int pick_list(int x1, int y1, int x2, int y2, const char* entries, const char* title, int count, int shown,
              int stride, unsigned list_id) {
  // Without entries there is nothing to select, and the remembered list stays as it was.
  if (count <= 0) return -1;
  List l{x1, y1, x2, y2, x2 - x1 - 1, y2 - y1 - 1, entries, title ? title : "", count, shown, stride};
  if (list_id != 0 && list_id == last_id) {
    // The list may have become shorter since, so the remembered index is clamped to its last
    // entry.
    l.sel = l.first = std::max(0, std::min(last_index, count - 1));
  }
  last_id = list_id;
  // Moves a window that is too far right back in with its width kept: 80 columns, iw 20 and x1 65
  // give x1 58 and x2 79.
  if (l.x1 + l.iw > screen_cols - 2) {
    l.x1 = screen_cols - 2 - l.iw;
    l.x2 = screen_cols - 1;
  }
  if (l.x1 < -1) {
    // x2 is shifted before x1 is overwritten, as the shift needs the old x1. An x1 of -1 is let
    // through, since draw_frame can leave out that column.
    l.x2 = l.x2 - l.x1;
    l.x1 = 0;
  }
  if (l.y1 + l.ih > top_rows() + screen_rows - 2) {
    l.y1 = top_rows() + screen_rows - 2 - l.ih;
    l.y2 = top_rows() + screen_rows - 1;
  }
  int result = -2;
  while (result == -2) {
    // A new press ends a drag, and this comes before draw so that the frame gets its normal colour
    // again.
    if (click_taken == 0) l.dragging = false;
    draw(l);
    if (mouse_present && mouse_buttons != 0) result = mouse_step(l);
    else result = key_step(l, wait_event());
  }
  // Kept even when the list was left without a choice, so reopening starts at the same entry.
  last_index = l.sel;
  // The press that ended the list must not count as still held for whatever reads mouse_buttons
  // next.
  mouse_buttons = 0;
  // The closed list must not come back with the next flush.
  close_floating_window();
  return result;
}

void reset_pick_list() {
  last_id = 0;
  last_index = 0;
}

}  // namespace ui
