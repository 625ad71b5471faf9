// The byte-coded menu table: walking it, checking it, hot keys and item text.
#include <cassert>
#include <cstring>

#include "platform/machine/little_endian.h"
#include "ui/menu.h"
#include "ui/settings.h"
#include "ui/text_screen.h"

namespace ui {

// Reads a packed table in which menus and items store no lengths, so each position is found by
// stepping over everything before it. check_menu_table first measures all menus into a Walk, then
// lets check_chain follow the submenu links from menu 0. install_menu_table puts a table into
// menu_state only when both passes succeed, and item_tail and item_after rely on that, having no
// bounds tests themselves. The hot-key half links drawing to input: draw_menu_text returns the
// marked character, which hotkey_matches later compares with a key event.
MenuState menu_state;

namespace {


// Width of a menu's drawn content, as the engine measures it.
int content_width(const std::uint8_t* m, const std::uint8_t* end, bool* ok) {
  const bool vertical = m[MENU_ORIENT] != MENU_HORIZONTAL;
  int w = 0;
  const std::uint8_t* item = m + MENU_HEADER;
  for (int i = 0; i < m[MENU_COUNT]; ++i) {
    // The type is tested before it indexes TAIL_SIZE below.
    if (item + ITEM_TEXT >= end || item[ITEM_TYPE] > ITEM_NUMBER) { *ok = false; return 0; }
    // The search stops at the table's end; a terminator found here is what lets later passes use
    // strlen on the same text.
    const void* nul = std::memchr(item + ITEM_TEXT, 0, static_cast<size_t>(end - (item + ITEM_TEXT)));
    if (!nul) { *ok = false; return 0; }
    const char* text = reinterpret_cast<const char*>(item + ITEM_TEXT);
    int iw = visible_length(text);
    const std::uint8_t* tail = static_cast<const std::uint8_t*>(nul) + 1;
    if (tail + TAIL_SIZE[item[ITEM_TYPE]] > end) { *ok = false; return 0; }
    // These additions must equal those of item_width in the engine, or the save area is checked
    // against the wrong size. A 4-character choice takes 9 cells in a vertical menu, 7 in a bar.
    if (item[ITEM_TYPE] == ITEM_CHOICE) iw += vertical ? 5 : 3;
    if (item[ITEM_TYPE] == ITEM_NUMBER) iw += tail[0] == VAR_BYTE ? 6 : tail[0] == VAR_WORD ? 8 : 12;
    w = vertical ? (iw > w ? iw : w) : w + iw;
    item = tail + TAIL_SIZE[item[ITEM_TYPE]];
  }
  return w;
}

// Bytes the engine saves for a menu while it is open.
int save_bytes(const std::uint8_t* m, int w) {
  // A bar is one unframed row at two bytes a cell. A vertical menu adds a frame cell on each side:
  // width 10 with 5 items takes 2 * 12 * 7 = 168 bytes.
  if (m[MENU_ORIENT] == MENU_HORIZONTAL) return 2 * w;
  return 2 * (w + 2) * (m[MENU_COUNT] + 2);
}

// Both arrays are indexed by menu number, so a submenu link finds its menu without another walk.
// The pointers lead into the table being checked.
struct Walk {
  const MenuTable* t;
  const std::uint8_t* menus[MAX_MENUS];
  int widths[MAX_MENUS];
  int count = 0;
};

// The deepest save-area use of any chain of open levels from menu k.
const char* check_chain(const Walk& w, int k, int depth, int used, int* worst) {
  // This limit also ends the recursion when a menu links back to itself or to an ancestor.
  if (depth > MAX_MENU_LEVELS) return "menus nest deeper than 6 levels";
  // `used` is passed by value, so sibling submenus don't add up; only levels open together do.
  used += save_bytes(w.menus[k], w.widths[k]);
  if (used > MENU_SAVE_AREA) return "open menus overflow the 4096-byte save area";
  if (used > *worst) *worst = used;
  const std::uint8_t* item = w.menus[k] + MENU_HEADER;
  for (int i = 0; i < w.menus[k][MENU_COUNT]; ++i) {
    const char* text = reinterpret_cast<const char*>(item + ITEM_TEXT);
    const std::uint8_t* tail = item + ITEM_TEXT + std::strlen(text) + 1;
    if (item[ITEM_TYPE] == ITEM_COMMAND) {
      const int sub = platform::le16(tail);
      // Zero marks a plain command, so menu 0 can't be a submenu.
      if (sub != 0) {
        if (sub >= w.count) return "submenu number past the end of the table";
        if (const char* why = check_chain(w, sub, depth + 1, used, worst)) return why;
      }
    }
    item = tail + TAIL_SIZE[item[ITEM_TYPE]];
  }
  return nullptr;
}

}  // namespace

int visible_length(const char* text) {
  int n = 0;
  for (; *text; ++text)
    if (*text != '~') ++n;
  return n;
}

std::uint8_t* menu_first_item(std::uint8_t* m) { return m + MENU_HEADER; }

std::uint16_t item_mask_a(const std::uint8_t* item) { return platform::le16(item + ITEM_MASK_A); }
std::uint16_t item_mask_b(const std::uint8_t* item) { return platform::le16(item + ITEM_MASK_B); }
const char* item_text(const std::uint8_t* item) { return reinterpret_cast<const char*>(item + ITEM_TEXT); }
// For a command with the text "~Quit" the tail starts at 5 + 5 + 1 = 11, and the next item at 13.
std::uint8_t* item_tail(std::uint8_t* item) { return item + ITEM_TEXT + std::strlen(item_text(item)) + 1; }
std::uint8_t* item_after(std::uint8_t* item) { return item_tail(item) + TAIL_SIZE[item[ITEM_TYPE]]; }

std::uint8_t* menu_after(std::uint8_t* m) {
  std::uint8_t* item = menu_first_item(m);
  for (int i = 0; i < m[MENU_COUNT]; ++i) item = item_after(item);
  return item;
}

// Walks from the start on each call. In a checked table of three menus, k = 3 lands exactly on the
// end and gives null.
std::uint8_t* menu_at(int k) {
  const MenuTable& t = menu_state.table;
  if (!t.bytes || k < 0) return nullptr;
  std::uint8_t* m = t.bytes;
  for (int i = 0; i < k; ++i) m = menu_after(m);
  return m < t.bytes + t.size ? m : nullptr;
}

const char* check_menu_table(const MenuTable& t) {
  if (!t.bytes || t.size < MENU_HEADER) return "empty menu table";
  Walk w;
  w.t = &t;
  const std::uint8_t* end = t.bytes + t.size;
  const std::uint8_t* m = t.bytes;
  while (m < end) {
    if (w.count == MAX_MENUS) return "more than 256 menus";
    if (m + MENU_HEADER > end) return "menu header past the end of the table";
    // The engine takes count - 1 and a remainder by count, so zero items can't be allowed.
    if (m[MENU_COUNT] == 0) return "a menu without items";
    if (m[MENU_COUNT] > MAX_MENU_ITEMS) return "a menu with more than 32 items";
    bool ok = true;
    const int width = content_width(m, end, &ok);
    if (!ok) return "an item runs past the end of the table";
    w.menus[w.count] = m;
    w.widths[w.count] = width;
    ++w.count;
    // Variables must be bound, and their widths known.
    const std::uint8_t* item = m + MENU_HEADER;
    for (int i = 0; i < m[MENU_COUNT]; ++i) {
      const char* text = reinterpret_cast<const char*>(item + ITEM_TEXT);
      const std::uint8_t* tail = item + ITEM_TEXT + std::strlen(text) + 1;
      if (item[ITEM_TYPE] != ITEM_COMMAND) {
        if (tail[0] > VAR_DWORD) return "unknown variable width";
        const std::uint32_t v = platform::le32(tail + 1);
        if (v >= t.var_count || !t.vars[v]) return "an item's variable is not bound";
      }
      item = tail + TAIL_SIZE[item[ITEM_TYPE]];
    }
    m = item;
  }
  if (w.menus[0][MENU_ORIENT] != MENU_HORIZONTAL) return "menu 0 is not a bar";
  int worst = 0;
  // Depth and save-area use are checked only for menus reachable from menu 0, where the engine
  // starts drawing.
  return check_chain(w, 0, 1, 0, &worst);
}

// Only the descriptor is copied: the bytes and variables must outlive the installation, and the
// engine writes menu positions into those bytes.
bool install_menu_table(const MenuTable& table, const char** why) {
  const char* problem = check_menu_table(table);
  if (why) *why = problem;
  assert(!problem && "menu table rejected");
  if (problem) return false;
  // Selections are kept across the change; draw_levels pulls back one that lies past a menu's new
  // count.
  menu_state.table = table;
  return true;
}

void reset_menu_state() {
  std::memset(menu_state.menu_selection, 0, sizeof menu_state.menu_selection);
  menu_state.menu_active = 0;
}

namespace {

// Latin letter of an Alt+letter scan code, 0 for others.
constexpr char ALT_ROW_1[] = "QWERTYUIOP[]";  // 10h..1Bh
constexpr char ALT_ROW_2[] = "ASDFGHJKL;'";   // 1Eh..28h
constexpr char ALT_ROW_3[] = "ZXCVBNM,.";     // 2Ch..34h
// Latin keys under the Russian layout's letters, А..Я in code page 866 order.
constexpr char CYRILLIC_KEYS[] = "F,DULT;PBQRKVYJGHCNEA[WXIO]SM'.Z";

int alt_letter(int scan) {
  if (scan >= 0x10 && scan <= 0x1B) return ALT_ROW_1[scan - 0x10];
  if (scan >= 0x1E && scan <= 0x28) return ALT_ROW_2[scan - 0x1E];
  if (scan >= 0x2C && scan <= 0x34) return ALT_ROW_3[scan - 0x2C];
  return 0;
}

// Brings both alphabets to one key: code page 866 splits the lower-case letters, so E0h continues
// at index 16. 94h gives index 20, "A", the same as Alt+A.
int normalise(int c) {
  if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
  if (c >= 0x80 && c <= 0x9F) return CYRILLIC_KEYS[c - 0x80];
  if (c >= 0xA0 && c <= 0xAF) return CYRILLIC_KEYS[c - 0xA0];
  if (c >= 0xE0 && c <= 0xEF) return CYRILLIC_KEYS[c - 0xE0 + 16];
  return c;
}

}  // namespace

int hotkey_matches(int hot, std::uint16_t event) {
  hot &= 0xFF;
  if (hot == 0) return 1;
  int c = event & 0xFF;
  // A zero low byte means no character came with the key, so the scan code in the high byte
  // decides.
  if (c == 0) c = alt_letter(event >> 8);
  if (c == 0) return 1;
  return normalise(hot) == normalise(c) ? 0 : 1;
}

int draw_menu_text(int col, int row, const char* text, int attr, int hot_attr) {
  int hot = 0;
  // The text is still scanned when the row isn't drawn, so the hot key is returned either way.
  const bool draw = row >= top_rows();
  bool next_hot = false;
  int x = col;
  for (const char* p = text; *p; ++p) {
    if (*p == '~') { next_hot = true; continue; }
    const int ch = static_cast<unsigned char>(*p);
    // The first marked character wins; later marked ones are only coloured.
    if (next_hot && hot == 0) hot = ch;
    if (draw) put_cells(x, row, ch, 1, next_hot ? hot_attr : attr);
    ++x;
    next_hot = false;
  }
  return hot;
}

}  // namespace ui
