// The menu engine over a byte-coded menu table. The table is data: MenuDefs one
// after another, items inline; the engine draws the open menus, handles keys,
// hot keys and the mouse, changes bound variables itself and returns only when
// a command is chosen or the bar is left.
#pragma once
#include <cstddef>
#include <cstdint>

namespace ui {

// MenuDef header: orientation, item count, column, row; then the items.
enum : int { MENU_ORIENT = 0, MENU_COUNT = 1, MENU_COL = 2, MENU_ROW = 3, MENU_HEADER = 4 };
enum : int { MENU_HORIZONTAL = 0, MENU_VERTICAL = 1 };

// MenuItem: type, mask A (16), mask B (16), text (terminated, "~" before the
// hot key), tail by type.
enum ItemType : int { ITEM_COMMAND = 0, ITEM_CHOICE = 1, ITEM_NUMBER = 2 };
enum VarWidth : int { VAR_BYTE = 0, VAR_WORD = 1, VAR_DWORD = 2 };
enum : int { ITEM_TYPE = 0, ITEM_MASK_A = 1, ITEM_MASK_B = 3, ITEM_TEXT = 5 };
// Tail sizes: command 2 (submenu), choice 10 (width, variable, toggle, value),
// number 15 (width, variable, first, limit, step).
constexpr int TAIL_SIZE[3] = {2, 10, 15};

constexpr int MENU_LEAVE = -2;
constexpr int MAX_MENU_ITEMS = 32;
constexpr int MAX_MENU_LEVELS = 6;
constexpr int MENU_SAVE_AREA = 4096;
constexpr int MAX_MENUS = 256;

// A menu table in memory. The four bytes a DOS table holds for a variable's
// far address hold here an index into `vars`, the bound variables (each read
// and written little-endian with the item's width).
struct MenuTable {
  std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
  std::uint8_t* const* vars = nullptr;
  std::size_t var_count = 0;
};

// Engine state kept between calls.
struct MenuState {
  MenuTable table;                          // the installed table
  std::uint8_t menu_selection[MAX_MENUS] = {};
  int menu_active = 0;
};
extern MenuState menu_state;
inline std::uint8_t* menu_selection = menu_state.menu_selection;

// Checks a table (structure inside its bytes, at most 32 items a menu, at most
// 6 levels deep, the deepest chain of open rectangles within the save area,
// variables bound) and installs it; on failure the old table stays, `why`
// says what is wrong, and debug builds stop at an assertion.
bool install_menu_table(const MenuTable& table, const char** why = nullptr);
// The same check without installing; null when the table is sound.
const char* check_menu_table(const MenuTable& table);
// Forgets the selections (tests, start-up).
void reset_menu_state();

// Menu k of the installed table (null past the end), and the address behind menu m.
std::uint8_t* menu_at(int k);
std::uint8_t* menu_after(std::uint8_t* m);
// The items of a menu: the first one, and the one after item p.
std::uint8_t* menu_first_item(std::uint8_t* m);
std::uint8_t* item_after(std::uint8_t* item);
// Pieces of an item.
std::uint16_t item_mask_a(const std::uint8_t* item);
std::uint16_t item_mask_b(const std::uint8_t* item);
const char* item_text(const std::uint8_t* item);
std::uint8_t* item_tail(std::uint8_t* item);
// Visible length: the text without "~".
int visible_length(const char* text);

// 0 when the key event selects the hot-key character (Alt+letter, Latin in
// either case, or the code page 866 Cyrillic letter on the same key), else 1.
int hotkey_matches(int hot, std::uint16_t event);

// Draws a menu line into draw_target and returns its hot-key character (0 if
// none). Rows in the top area are left to the status line: nothing is drawn.
int draw_menu_text(int col, int row, const char* text, int attr, int hot_attr);

// Runs the menu until a command is chosen (its CommandCode) or the bar is left
// (MENU_LEAVE). activate non-zero acts on the current selection at once.
int menu_run(std::uint16_t mask_low, std::uint16_t mask_high, int activate);

}  // namespace ui
