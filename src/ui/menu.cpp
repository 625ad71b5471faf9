// The menu engine: restore everything, redraw every open level, act on one event.
#include "ui/menu.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/dos/buffers.h"
#include "platform/machine/little_endian.h"
#include "platform/machine/machine.h"
#include "ui/events.h"
#include "ui/mouse.h"
#include "ui/pick_list.h"
#include "ui/settings.h"
#include "ui/text_screen.h"

namespace ui {
namespace {

constexpr int VALUE_SLOT = 20;

struct Level {
  int col = 0, row = 0, w = 0, h = 0;  // the drawn rectangle
  int menu = 0;
  bool vertical = false;
  std::uint8_t* def = nullptr;
  int count = 0;
  // The saved cells: rows y0..y1 of columns x0..x1, at save_offset (bytes).
  int x0 = 0, x1 = -1, y0 = 0, y1 = -1, save_offset = 0;
  std::uint8_t hot[MAX_MENU_ITEMS] = {};
  int end_col[MAX_MENU_ITEMS] = {};  // bar: first column after each item
};

struct Run {
  Level levels[MAX_MENU_LEVELS];
  int drawn = 0;        // levels drawn by the last pass
  int open = 1;
  int free = MENU_SAVE_AREA;
  std::uint8_t save_area[MENU_SAVE_AREA];
  std::uint16_t mask_low = 0, mask_high = 0;
};

bool item_enabled(const Run& r, const std::uint8_t* item) {
  return ((item_mask_a(item) & r.mask_low) | (item_mask_b(item) & r.mask_high)) != 0;
}

std::uint8_t* item_at(std::uint8_t* m, int i) {
  std::uint8_t* item = menu_first_item(m);
  for (int k = 0; k < i; ++k) item = item_after(item);
  return item;
}

// A bound variable, read with the item's width and sign-extended.
std::uint8_t* variable(const std::uint8_t* tail) {
  const std::uint32_t v = platform::le32(tail + 1);
  const MenuTable& t = menu_state.table;
  return v < t.var_count ? t.vars[v] : nullptr;
}

std::int32_t read_var(const std::uint8_t* tail) {
  const std::uint8_t* p = variable(tail);
  if (!p) return 0;
  switch (tail[0]) {
    case VAR_BYTE: return static_cast<std::int8_t>(p[0]);
    case VAR_WORD: return static_cast<std::int16_t>(platform::le16(p));
    default: return static_cast<std::int32_t>(platform::le32(p));
  }
}

void write_var(const std::uint8_t* tail, std::int32_t value) {
  std::uint8_t* p = variable(tail);
  if (!p) return;
  const int bytes = tail[0] == VAR_BYTE ? 1 : tail[0] == VAR_WORD ? 2 : 4;
  const auto u = static_cast<std::uint32_t>(value);
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(u >> (8 * i));
}

std::int32_t i32_at(const std::uint8_t* p) { return static_cast<std::int32_t>(platform::le32(p)); }

int number_field(int width) { return width == VAR_BYTE ? 6 : width == VAR_WORD ? 8 : 12; }

int item_width(std::uint8_t* item, bool vertical) {
  int w = visible_length(item_text(item));
  if (item[ITEM_TYPE] == ITEM_CHOICE) w += vertical ? 5 : 3;
  if (item[ITEM_TYPE] == ITEM_NUMBER) w += number_field(item_tail(item)[0]);
  return w;
}

std::uint16_t* target_cell(int x, int y) {
  return text_screen.draw_target + (y - top_rows()) * screen_cols + x;
}

// Saves the cells of the rectangle that lie in the screen area.
void save_rect(Run& r, Level& lv, int x, int y, int w, int h) {
  lv.x0 = std::max(x, 0);
  lv.x1 = std::min(x + w - 1, screen_cols - 1);
  lv.y0 = std::max(y, top_rows());
  lv.y1 = std::min(y + h - 1, top_rows() + screen_rows - 1);
  const int cells = (lv.x1 >= lv.x0 && lv.y1 >= lv.y0) ? (lv.x1 - lv.x0 + 1) * (lv.y1 - lv.y0 + 1) : 0;
  // The table was checked at install to fit; never write outside the area.
  if (cells == 0 || cells * 2 > r.free) {
    lv.y1 = lv.y0 - 1;
    return;
  }
  r.free -= cells * 2;
  lv.save_offset = r.free;
  std::uint8_t* out = r.save_area + r.free;
  const auto row_bytes = static_cast<size_t>(lv.x1 - lv.x0 + 1) * 2;
  for (int yy = lv.y0; yy <= lv.y1; ++yy, out += row_bytes) std::memcpy(out, target_cell(lv.x0, yy), row_bytes);
}

void restore_rect(Run& r, const Level& lv) {
  if (lv.y1 < lv.y0) return;
  const std::uint8_t* in = r.save_area + lv.save_offset;
  const auto row_bytes = static_cast<size_t>(lv.x1 - lv.x0 + 1) * 2;
  // The screen may have shrunk since the save (a terminal resized while the
  // menu waited): put back only what still lies on it, never onto the next row.
  const int x1 = std::min(lv.x1, screen_cols - 1), y1 = std::min(lv.y1, top_rows() + screen_rows - 1);
  if (x1 < lv.x0) return;
  const auto keep_bytes = static_cast<size_t>(x1 - lv.x0 + 1) * 2;
  for (int yy = lv.y0; yy <= y1; ++yy, in += row_bytes) std::memcpy(target_cell(lv.x0, yy), in, keep_bytes);
}

// Builds an item's line: the visible characters padded to `width`, with the
// mark or the number placed, and "~" put back before the hot key.
void build_line(std::uint8_t* item, bool vertical, int width, char* out) {
  char vis[256];
  int hot_pos = -1, n = 0;
  for (const char* p = item_text(item); *p && n < 255; ++p) {
    if (*p == '~') { hot_pos = n; continue; }
    vis[n++] = *p;
  }
  width = std::min(width, 255);
  for (int i = n; i < width; ++i) vis[i] = ' ';
  const int type = item[ITEM_TYPE];
  const std::uint8_t* tail = item_tail(item);
  if (type == ITEM_CHOICE) {
    const bool on = read_var(tail) == i32_at(tail + 6);
    const int at = vertical ? width - 4 : n;
    if (at >= 0 && at + 2 < 256) {
      vis[at] = '[';
      vis[at + 1] = on ? '+' : '-';
      vis[at + 2] = ']';
    }
  } else if (type == ITEM_NUMBER) {
    char digits[16];
    const int len = std::snprintf(digits, sizeof digits, "%d", static_cast<int>(read_var(tail)));
    const int end = vertical ? width - 1 : n + number_field(tail[0]) - 1;  // one space after
    const int at = end - len;
    for (int i = 0; i < len; ++i)
      if (at + i >= 0 && at + i < 256) vis[at + i] = digits[i];
  }
  int k = 0;
  for (int i = 0; i < width && k < platform::EDIT_BUFFER_SIZE - 2; ++i) {
    if (i == hot_pos && hot_pos < n) out[k++] = '~';  // a final "~" marks nothing: no padding space as hot key
    out[k++] = vis[i];
  }
  out[k] = 0;
}

// The drawing pass: saves and draws every open level from the bar down.
void draw_levels(Run& r) {
  r.free = MENU_SAVE_AREA;
  r.drawn = 0;
  int menu = 0;
  const int bottom = top_rows() + screen_rows;
  for (int L = 0; L < r.open && L < MAX_MENU_LEVELS; ++L) {
    std::uint8_t* m = menu_at(menu);
    if (!m) { r.open = L; break; }
    Level& lv = r.levels[L];
    lv = Level{};
    lv.menu = menu;
    lv.def = m;
    lv.count = m[MENU_COUNT];
    lv.vertical = m[MENU_ORIENT] != MENU_HORIZONTAL;
    if (menu_selection[menu] >= lv.count) menu_selection[menu] = static_cast<std::uint8_t>(lv.count - 1);
    int w = 0;
    std::uint8_t* item = menu_first_item(m);
    for (int i = 0; i < lv.count; ++i, item = item_after(item)) {
      const int iw = item_width(item, lv.vertical);
      w = lv.vertical ? std::max(w, iw) : w + iw;
    }
    int col = m[MENU_COL], row = m[MENU_ROW];
    if (lv.vertical) {
      if (col + w + 2 > screen_cols) col = screen_cols - w - 2;
      if (row + lv.count + 2 > bottom) row = bottom - lv.count - 2;
      // The position is kept in a byte: a menu wider or taller than the screen
      // stops at the top-left corner instead of wrapping to 255.
      col = std::max(col, 0);
      row = std::max(row, 0);
      m[MENU_COL] = static_cast<std::uint8_t>(col);
      m[MENU_ROW] = static_cast<std::uint8_t>(row);
      lv.w = w + 2;
      lv.h = lv.count + 2;
    } else {
      if (col + w >= screen_cols) col = std::max(screen_cols - w - 1, 0);
      m[MENU_COL] = static_cast<std::uint8_t>(col);
      lv.w = w;
      lv.h = 1;
    }
    lv.col = col;
    lv.row = row;
    save_rect(r, lv, col, row, lv.w, lv.h);
    r.drawn = L + 1;
    if (lv.vertical)
      draw_frame(col, row, col + w + 1, row + lv.count + 1, settings().color(MENU_FRAME_COLOR), FRAME_MIXED);
    const int sel = menu_selection[menu];
    const std::uint8_t sel_bg = settings().color(MENU_SELECTED_COLOR) & 0xF0;
    int x = col;
    item = menu_first_item(m);
    for (int i = 0; i < lv.count; ++i, item = item_after(item)) {
      const int iw = item_width(item, lv.vertical);
      build_line(item, lv.vertical, lv.vertical ? w : iw, platform::edit_buffer());
      int attr = settings().color(MENU_COLOR), hot = settings().color(MENU_HOTKEY_COLOR);
      if (!item_enabled(r, item)) attr = hot = settings().color(MENU_DISABLED_COLOR);
      if (i == sel) {
        attr = (attr & 0x0F) | sel_bg;
        hot = (hot & 0x0F) | sel_bg;
      }
      if (lv.vertical) {
        lv.hot[i] = static_cast<std::uint8_t>(draw_menu_text(col + 1, row + 1 + i, platform::edit_buffer(), attr, hot));
      } else {
        lv.hot[i] = static_cast<std::uint8_t>(draw_menu_text(x, row, platform::edit_buffer(), attr, hot));
        x += iw;
        lv.end_col[i] = x;
      }
    }
    std::uint8_t* chosen = item_at(m, sel);
    const int sub = chosen[ITEM_TYPE] == ITEM_COMMAND ? platform::le16(item_tail(chosen)) : 0;
    if (sub != 0 && L + 1 < r.open) {
      menu = sub;
    } else {
      r.open = L + 1;
      break;
    }
  }
}

void restore_levels(Run& r) {
  for (int L = r.drawn - 1; L >= 0; --L) restore_rect(r, r.levels[L]);
  r.drawn = 0;
}

// Acts on the selected item of the deepest level; returns the new result.
int activate(Run& r) {
  Level& lv = r.levels[r.open - 1];
  const int sel = menu_selection[lv.menu];
  std::uint8_t* item = item_at(lv.def, sel);
  if (!item_enabled(r, item)) return 0;
  std::uint8_t* tail = item_tail(item);
  switch (item[ITEM_TYPE]) {
    case ITEM_COMMAND: {
      const int sub = platform::le16(tail);
      if (sub == 0) return lv.menu * 32 + sel + 1;
      if (r.open < MAX_MENU_LEVELS) ++r.open;
      return 0;
    }
    case ITEM_CHOICE: {
      const std::int32_t value = i32_at(tail + 6);
      if (tail[5] == 0) write_var(tail, value);
      else write_var(tail, read_var(tail) == value ? 0 : value);
      return 0;
    }
    default: {
      // The values go into the free part of the save area, one 20-byte slot each.
      const std::int32_t first = i32_at(tail + 5), limit = i32_at(tail + 9);
      const auto step = static_cast<std::int16_t>(platform::le16(tail + 13));
      char* list = reinterpret_cast<char*>(r.save_area);
      std::memset(list, 0, static_cast<size_t>(r.free));
      const int room = r.free / VALUE_SLOT;
      int count = 0;
      for (std::int64_t v = first; v < limit && count < room; v += step, ++count) {
        std::snprintf(list + count * VALUE_SLOT, VALUE_SLOT, "%d", static_cast<int>(v));
        if (step == 0) { ++count; break; }  // the same value again and again: list it once
      }
      if (count == 0) return 0;
      const int x1 = lv.col + 2;
      const int y1 = lv.row + 1 + (lv.vertical ? sel + 1 : 0);
      // The list is the item's: its command number names it.
      const auto id = static_cast<unsigned>(lv.menu * 32 + sel + 1);
      const int chosen = pick_list(x1, y1, x1 + 22, y1 + 6, list, "", count, VALUE_SLOT, VALUE_SLOT, id);
      if (chosen >= 0) write_var(tail, static_cast<std::int32_t>(first + static_cast<std::int64_t>(chosen) * step));
      return 0;
    }
  }
}

// Index of the item under the mouse in a level, or -1.
int hit_index(const Level& lv) {
  if (mouse_col < lv.col || mouse_col >= lv.col + lv.w || mouse_row < lv.row || mouse_row >= lv.row + lv.h)
    return -2;  // not in this level
  if (lv.vertical) {
    const int i = mouse_row - lv.row - 1;
    return i >= 0 && i < lv.count ? i : -1;
  }
  for (int i = 0; i < lv.count; ++i)
    if (lv.end_col[i] > mouse_col) return i;
  return -1;
}

// The mouse while a button is held; returns the new result.
int mouse_step(Run& r, bool* do_activate) {
  int prev = click_taken;
  if (prev) {
    wait_while_button_held();  // a press already acted on: no spinning
    if (mouse_buttons == 0) return 0;
    // Released and pressed again during the wait: the handler cleared it.
    prev = click_taken;
  }
  click_taken = 1;
  flush_screen();
  draw_status_line();
  for (int L = r.open - 1; L >= 0; --L) {
    const int i = hit_index(r.levels[L]);
    if (i == -2) continue;
    if (i == -1) break;  // a frame cell: no hit
    if (prev == 0 && L == r.open - 1 && i == menu_selection[r.levels[L].menu]) {
      *do_activate = true;
      return 0;
    }
    menu_selection[r.levels[L].menu] = static_cast<std::uint8_t>(i);
    // A new press on an item that opens a menu opens it at once: a first
    // click on the bar that only moved the selection looked lost.
    std::uint8_t* item = item_at(r.levels[L].def, i);
    if (prev == 0 && item[ITEM_TYPE] == ITEM_COMMAND && platform::le16(item_tail(item)) != 0) {
      r.open = L + 1;
      *do_activate = true;
    }
    return 0;
  }
  if (prev == 0) {
    r.open = 0;
    return -1;
  }
  return 0;
}

// The nearest bar at or above the deepest level.
Level* nearest_bar(Run& r) {
  for (int L = r.open - 1; L >= 0; --L)
    if (!r.levels[L].vertical) return &r.levels[L];
  return nullptr;
}

void step_selection(const Level& lv, int delta) {
  std::uint8_t& s = menu_selection[lv.menu];
  s = static_cast<std::uint8_t>((s + delta + lv.count) % lv.count);
}

// Hot keys, from the deepest level up: the item's level becomes the deepest
// and the next pass acts on it; the selected item of the deepest level is Enter.
bool hot_key(Run& r, std::uint16_t* ev, int* activate_next) {
  for (int L = r.open - 1; L >= 0; --L) {
    const Level& lv = r.levels[L];
    for (int i = 0; i < lv.count; ++i) {
      if (lv.hot[i] == 0 || hotkey_matches(lv.hot[i], *ev) != 0) continue;
      if (L == r.open - 1 && i == menu_selection[lv.menu]) {
        *ev = KEY_ENTER;
        return false;
      }
      r.open = L + 1;
      menu_selection[lv.menu] = static_cast<std::uint8_t>(i);
      *activate_next = 1;
      return true;
    }
  }
  return false;
}

int key_step(Run& r, std::uint16_t ev, bool* do_activate, int* activate_next) {
  if (hot_key(r, &ev, activate_next)) return 0;
  Level& cur = r.levels[r.open - 1];
  std::uint8_t* m = cur.def;
  switch (ev) {
    case KEY_ESC:
      if (--r.open == 0) return -1;
      break;
    case KEY_ENTER: *do_activate = true; break;
    case KEY_UP: if (cur.vertical) step_selection(cur, -1); break;
    case KEY_DOWN: if (cur.vertical) step_selection(cur, 1); break;
    case KEY_LEFT: case KEY_RIGHT:
      if (Level* bar = nearest_bar(r)) step_selection(*bar, ev == KEY_LEFT ? -1 : 1);
      break;
    // Positions are bytes: moves down and right stop at 255 (fitting then
    // brings the menu back onto the screen).
    case KEY_SHIFT_UP: if (m[MENU_ROW] > 0) --m[MENU_ROW]; break;
    case KEY_SHIFT_DOWN: if (m[MENU_ROW] < 255) ++m[MENU_ROW]; break;
    case KEY_SHIFT_LEFT: if (m[MENU_COL] > 0) --m[MENU_COL]; break;
    case KEY_SHIFT_RIGHT: if (m[MENU_COL] < 255) ++m[MENU_COL]; break;
    default: break;
  }
  return 0;
}

}  // namespace

int menu_run(std::uint16_t mask_low, std::uint16_t mask_high, int activate_now) {
  if (!menu_state.table.bytes) return MENU_LEAVE;
  static Run r;  // 4 KiB of save area: not on the stack
  r = Run{};
  r.mask_low = mask_low;
  r.mask_high = mask_high;
  menu_state.menu_active = 1;
  int result = 0;
  while (result == 0) {
    draw_levels(r);
    bool do_activate = false;
    if (activate_now) {
      activate_now = 0;
      do_activate = true;
    } else if (mouse_present && mouse_buttons != 0) {
      result = mouse_step(r, &do_activate);
    } else {
      result = key_step(r, wait_event(), &do_activate, &activate_now);
    }
    if (do_activate && r.open > 0) result = activate(r);
    restore_levels(r);
  }
  menu_state.menu_active = 0;
  return result - 1;
}

}  // namespace ui
