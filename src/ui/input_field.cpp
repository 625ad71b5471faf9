#include "ui/input_field.h"

#include <cstring>

#include "platform/dos/buffers.h"
#include "ui/events.h"
#include "ui/mouse.h"
#include "ui/settings.h"
#include "ui/text_screen.h"

namespace ui {

namespace {

constexpr int ENTRY_HEADER = 2;  // kind, length
constexpr int MAX_ENTRY_TEXT = 255 - ENTRY_HEADER;
constexpr int OPEN_LIST_ROWS = 2;

std::uint8_t* area() { return settings().bytes + OFS_HISTORY_AREA; }
int entry_kind(int ofs) { return static_cast<std::int8_t>(area()[ofs]); }
int entry_length(int ofs) { return area()[ofs + 1]; }
bool kind_matches(int ofs, int kind) { return kind == HISTORY_ALL_KINDS || entry_kind(ofs) == kind; }

// The bytes of well-formed entries within history_used. telvorn.cfg is used
// as it is read; a length byte below 2 or an entry running past the used
// bytes would otherwise send the walks round for ever or out of the area.
int used_bytes() {
  int used = settings().history_used();
  if (used < 0) used = 0;
  if (used > HISTORY_AREA_SIZE) used = HISTORY_AREA_SIZE;
  int ofs = 0;
  while (ofs + ENTRY_HEADER <= used) {
    const int len = entry_length(ofs);
    if (len < ENTRY_HEADER || ofs + len > used) break;
    ofs += len;
  }
  return ofs;
}

void set_used(int used) { settings().set_i16(OFS_HISTORY_USED, static_cast<std::int16_t>(used)); }

// Closes the gap of the entry at ofs; returns the bytes still in use. The
// freed tail is zeroed so no removed text lingers in telvorn.cfg.
int remove_entry(int ofs, int used) {
  // Read the length first, because the move overwrites this entry's header. With 30 bytes used,
  // removing 8 at offset 10 moves 12 bytes down from 18 and zeroes 22 to 29.
  const int len = entry_length(ofs);
  std::memmove(area() + ofs, area() + ofs + len, static_cast<size_t>(used - ofs - len));
  std::memset(area() + used - len, 0, static_cast<size_t>(len));
  used -= len;
  set_used(used);
  return used;
}

// Offset of the oldest entry of kind, or -1.
int oldest_of(int kind, int used) {
  // Entries are appended at the end, so the first match is the oldest.
  for (int ofs = 0; ofs < used; ofs += entry_length(ofs))
    if (kind_matches(ofs, kind)) return ofs;
  return -1;
}

int text_length(const char* text) {
  return static_cast<int>(strnlen(text, static_cast<size_t>(platform::EDIT_BUFFER_SIZE - 1)));
}

char* edit_text() { return platform::edit_buffer(); }

}  // namespace

// The room returned already counts as used, so the caller must write kind and length before the
// next walk reads them. Returns -1 for a size that could not fit even in an empty area, which also
// ensures that the loop ends.
int history_reserve(int size, int kind) {
  int used = used_bytes();
  set_used(used);
  if (size < 0 || size > HISTORY_AREA_SIZE) return -1;
  while (used + size > HISTORY_AREA_SIZE) {
    int victim = oldest_of(kind, used);
    if (victim < 0) victim = 0;  // none of the kind left: the oldest of any kind
    used = remove_entry(victim, used);
  }
  set_used(used + size);
  return used;
}

void history_add(int kind) {
  const char* text = edit_text();
  int len = text_length(text);
  // The length byte covers the two header bytes as well: 253 + 2 = 255 is the most it can hold.
  if (len > MAX_ENTRY_TEXT) len = MAX_ENTRY_TEXT;
  int used = used_bytes();
  set_used(used);
  for (int ofs = 0; ofs < used;) {
    if (entry_kind(ofs) == kind && entry_length(ofs) == len + ENTRY_HEADER &&
        std::memcmp(area() + ofs + ENTRY_HEADER, text, static_cast<size_t>(len)) == 0)
      used = remove_entry(ofs, used);
    else
      ofs += entry_length(ofs);
  }
  const int at = history_reserve(len + ENTRY_HEADER, kind);
  if (at < 0) return;
  area()[at] = static_cast<std::uint8_t>(kind);
  area()[at + 1] = static_cast<std::uint8_t>(len + ENTRY_HEADER);
  std::memcpy(area() + at + ENTRY_HEADER, text, static_cast<size_t>(len));
}

// Counts the matching entries first, then walks again to the wanted one, because entries can only
// be followed forwards. Among 5 entries, index 1 skips 4 and copies the last. An index past the
// end leaves dst empty and returns the count, which the edit loop uses to step back to the oldest
// entry.
int history_get(int index, int kind, char* dst) {
  std::memset(dst, 0, HISTORY_TEXT_BUFFER);
  if (index <= 0) return 0;
  const int used = used_bytes();
  int count = 0;
  for (int ofs = 0; ofs < used; ofs += entry_length(ofs))
    if (kind_matches(ofs, kind)) ++count;
  if (index > count) return count;
  // Entry number count - index from the oldest (0-based).
  int wanted = count - index;
  for (int ofs = 0; ofs < used; ofs += entry_length(ofs)) {
    if (!kind_matches(ofs, kind)) continue;
    if (wanted-- == 0) {
      // No terminator is stored; the zero fill above supplies it, as a text has at most 253 bytes.
      std::memcpy(dst, area() + ofs + ENTRY_HEADER, static_cast<size_t>(entry_length(ofs) - ENTRY_HEADER));
      break;
    }
  }
  return count;
}

void draw_input_lines(int x, int y, int width, int list_rows, int kind, int scroll, int first_shown, int current,
                      bool typed) {
  fill_box(x, y, x + width - 1, y + list_rows, ' ', settings().color(WINDOW_COLOR));
  if (list_rows != 0)
    draw_frame(x - 1, y - 1, x + width, y + list_rows + 1, settings().color(INPUT_FRAME_COLOR), FRAME_DOUBLE);
  char line[HISTORY_TEXT_BUFFER];
  for (int i = 0; i <= list_rows; ++i) {
    const int index = first_shown + i;
    if (index == current) {
      std::memset(line, 0, sizeof line);
      const size_t n = width > 0 ? strnlen(edit_text() + scroll, static_cast<size_t>(width)) : 0;
      std::memcpy(line, edit_text() + scroll, n);
    } else {
      history_get(index, kind, line);
    }
    if (width < HISTORY_TEXT_BUFFER) line[width > 0 ? width : 0] = 0;
    const int len = text_length(line);
    if (index == current && !typed && len > 0) put_cells(x, y + i, ' ', len, settings().color(INPUT_COLOR));
    put_text(x, y + i, line);
    mark_typed_text(x, y + i, width);
  }
}

namespace {
// Index 0 holds the field's default text, if it has one.
void load_blank_text(int index, const char* blank_text) {
  if (index != 0 || blank_text == nullptr) return;
  std::strncpy(edit_text(), blank_text, INPUT_MAX_TEXT);
  // strncpy writes no terminator when the default has 250 characters or more.
  edit_text()[INPUT_MAX_TEXT] = '\0';
}
}  // namespace

void show_input_field(int x, int y, int width, int index, int kind, const char* blank_text) {
  history_get(index, kind, edit_text());
  load_blank_text(index, blank_text);
  // The field's only line is drawn as current, so it shows the edit buffer whatever index was
  // loaded; typed is true just to suppress the highlight.
  draw_input_lines(x, y, width, 0, kind, 0, 0, 0, true);
}

// The text position is cursor_col + scroll. Cases that end in continue skip the typed = true at
// the bottom of the loop; those that break reach it and end the replace mode. Setting load
// discards changes to the current line and fetches entry current again.
int edit_input_field(int x, int y, int width, int kind, int index, const char* blank_text) {
  char* text = edit_text();
  int current = index < 0 ? 0 : index;
  int first_shown = 0, list_rows = 0, list_kind = kind;
  int cursor_col = 0, scroll = 0;
  bool typed = false;
  bool load = true;

  const auto store_and_return = [&](int result) {
    // Stores under the field's own kind, even when the list shows all kinds.
    history_add(kind);
    return result;
  };
  const auto enter_result = [&] { return list_rows != 0 ? INPUT_LIST_ENTER : INPUT_ENTER; };
  const auto open_older = [&] {
    ++current;
    // Nothing sets list_rows back to 0, so the list stays open until the edit ends.
    list_rows = OPEN_LIST_ROWS;
  };

  for (;;) {
    if (load) {
      const int count = history_get(current, list_kind, text);
      if (current > count) {
        current = count;
        history_get(current, list_kind, text);
      }
      load_blank_text(current, blank_text);
      cursor_col = text_length(text);
      scroll = 0;
      typed = false;
      load = false;
    }
    // Moves the excess into scroll and keeps the sum: at width 20, column 25 with scroll 0 becomes
    // column 19 with scroll 6.
    if (cursor_col >= width) {
      scroll += cursor_col - width + 1;
      cursor_col = width - 1;
    }
    if (cursor_col < 0) {
      scroll += cursor_col;
      cursor_col = 0;
    }
    // Keeps current among the list_rows + 1 visible lines: with 2 list rows, current 4 gives
    // first_shown 2.
    if (first_shown + list_rows < current) first_shown = current - list_rows;
    if (current < first_shown) first_shown = current;
    draw_input_lines(x, y, width, list_rows, list_kind, scroll, first_shown, current, typed);
    set_cursor(y + current - first_shown, x + cursor_col);
    const std::uint16_t event = wait_event();
    const int p = cursor_col + scroll;
    const int len = text_length(text);

    switch (event) {
      case KEY_ESC: return INPUT_ESC;
      case KEY_ENTER: return store_and_return(enter_result());
      case KEY_TAB: return store_and_return(INPUT_TAB);
      case KEY_SHIFT_F5: return store_and_return(INPUT_SHIFT_F5);
      case EV_NONE: return INPUT_USER_SCREEN;
      // A loaded text stays replaceable after this event.
      case EV_CTRL_ALT: continue;  // no key at all
      case KEY_UP:
        if (current > 0) --current;
        load = true;
        continue;
      case KEY_DOWN:
        open_older();
        load = true;
        continue;
      case KEY_SHIFT_DOWN:
        list_kind = HISTORY_ALL_KINDS;
        open_older();
        load = true;
        continue;
      case KEY_HOME:
        cursor_col = 0;
        scroll = 0;
        break;
      case KEY_END:
        scroll = 0;
        cursor_col = len;
        break;
      case KEY_LEFT:
        if (p > 0) --cursor_col;
        break;
      case KEY_RIGHT:
        // The cursor may go past the end of the text; typing there fills the gap with spaces.
        if (p < INPUT_MAX_TEXT) ++cursor_col;
        break;
      case KEY_BACKSPACE:
        if (p > 0) {
          --cursor_col;
          // The count takes in the terminator. Past the end of the text only the cursor moves.
          if (p - 1 < len) std::memmove(text + p - 1, text + p, static_cast<size_t>(len - p + 1));
        }
        break;
      case KEY_DEL:
        if (p < len) std::memmove(text + p, text + p + 1, static_cast<size_t>(len - p));
        break;
      case EV_MOUSE: {
        const bool new_press = click_taken == 0;
        click_taken = 1;
        const bool on_arrow = mouse_row == y && mouse_col == x + width + 1;
        const bool inside =
            mouse_col >= x && mouse_col <= x + width - 1 && mouse_row >= y && mouse_row <= y + list_rows;
        if (on_arrow) {
          if (new_press) open_older();
          load = true;
          continue;
        }
        if (inside) {
          // A new press on the current line accepts it like Enter; on another line it only
          // selects, and holding the button moves the selection along.
          if (new_press && mouse_row == y + current - first_shown) return store_and_return(enter_result());
          current = first_shown + mouse_row - y;
          load = true;
          continue;
        }
        if (new_press) return store_and_return(INPUT_CLICK_OUTSIDE);
        break;  // a held button elsewhere is ignored, and like any ignored key ends the replace
      }
      default: {
        const int ch = event & 0xFF;
        // Function keys have a low byte of 0 and Shift combinations FFh, so neither is typed as a
        // character.
        if (ch < 32 || ch == 255) break;
        int at = p;
        if (!typed) {
          // The first character after a load replaces the loaded text.
          std::memset(text, 0, HISTORY_TEXT_BUFFER);
          cursor_col = 0;
          scroll = 0;
          at = 0;
        }
        // Also makes the text at least as long as the insert position, so the move count below
        // cannot be negative.
        for (int i = 0; i < at; ++i)
          if (text[i] == 0) text[i] = ' ';
        const int n = text_length(text);
        if (n < INPUT_MAX_TEXT) {
          std::memmove(text + at + 1, text + at, static_cast<size_t>(n - at + 1));
          text[at] = static_cast<char>(ch);
          if (at < INPUT_MAX_TEXT) ++cursor_col;
        }
        break;
      }
    }
    typed = true;
  }
}

}  // namespace ui
