/*
 * Describes the menus as C++ tables and turns them into the packed byte table that the menu engine
 * reads. The tree is encoded once and those bytes are kept as the pristine table; installing
 * copies them into a second buffer and hands that one to the engine. Setup items do not hold
 * addresses: each carries an index into an array of pointers to the live settings, which travels
 * with the table. Both buffers are static because a table only points at its bytes.
 */
#include "app/menu_tree.h"

#include <bit>
#include <cstring>
#include <vector>

#include "cdrom/driver.h"
#include "ui/settings.h"

namespace app {
namespace {

using ui::ITEM_CHOICE;
using ui::ITEM_COMMAND;
using ui::ITEM_NUMBER;
using ui::VAR_BYTE;
using ui::VAR_WORD;

// Variables the Setup items are bound to; the index is what an item's
// address field holds.
enum BoundVar : std::uint32_t {
  // The order must match BOUND_VARS below, entry for entry: index 1 in an item reaches the second
  // pointer there. V_COUNT stays last, as it sizes that array and is the count given to the
  // engine.
  V_SELECTED_DRIVE, V_SCAN_EFFICIENCY, V_SCAN_BLOCK_SIZE, V_ERROR_REACTION,
  V_SEARCH_AFTER_SCAN, V_SCAN_STOP_ERRORS, V_CACHE_GRAPH_QUALITY, V_COUNT,
};
// The drive number is a native word; the engine reads variables little-endian.
static_assert(std::endian::native == std::endian::little);

// These point at the variables themselves, so installing the menu again leaves the settings as
// they are. An index without an initializer here would compile and hold a null pointer.
std::uint8_t* const BOUND_VARS[V_COUNT] = {
    reinterpret_cast<std::uint8_t*>(&cdrom::selected_cd_drive()),
    ui::settings().bytes + ui::OFS_SCAN_EFFICIENCY,
    ui::settings().bytes + ui::OFS_SCAN_BLOCK_SIZE,
    ui::settings().bytes + ui::OFS_ERROR_REACTION,
    ui::settings().bytes + ui::OFS_SEARCH_AFTER_SCAN,
    ui::settings().bytes + ui::OFS_SCAN_STOP_ERRORS,
    ui::settings().bytes + ui::OFS_CACHE_GRAPH_QUALITY,
};

// The tables below fill this by position, so moving a field changes what their values mean. Fields
// left out keep the defaults given here.
struct Item {
  int type;
  const char* text;
  std::uint16_t mask_a;
  // command: submenu (0 = a command); choice: variable, width, toggle, value;
  // number: variable, width, first, limit, step
  int submenu = 0;
  std::uint32_t var = 0;
  int width = VAR_WORD;
  int toggle = 0;
  std::int32_t value = 0;   // choice value, or first value of a number
  std::int32_t limit = 0;
  std::int16_t step = 0;
};
struct Menu { int vertical, column, row; std::vector<Item> items; };

// Since 0 marks a plain command, menu 0, the bar, can never be named as a submenu.
Item submenu(const char* text, int sub) { return {ITEM_COMMAND, text, 0x0001, sub}; }
Item command(const char* text) { return {ITEM_COMMAND, text, 0x0001, 0}; }
// One choice among several on the same variable, each with its own value; toggle stays 0. The
// variable is taken as a word, so a byte-wide one needs a written-out item, as the search after
// scanning has.
Item radio(const char* text, std::uint32_t var, std::int32_t value, std::uint16_t mask = 0x0001) {
  return {ITEM_CHOICE, text, mask, 0, var, VAR_WORD, 0, value};
}

const std::vector<Menu>& tree() {
  // A menu's place in this list is its number, so the order must follow BuiltinMenu: MENU_DRIVE is
  // 5 and its four items stand sixth. The value stored is the last argument of radio, not the
  // number in the label: the choice of 2 attempts stores 3.
  static const std::vector<Menu> menus = {
      {0, 0, 1, {submenu(" St~atistics ", MENU_STATISTICS), submenu(" ~Testing ", MENU_TESTING),
                 submenu(" S~canning ", MENU_SCANNING), submenu(" Set~up ", MENU_SETUP)}},
      {1, 0, 2, {command(" ~General information on CD "), command(" ~Summary size of files on CD "),
                 command(" C~reate file of contents CD ")}},
      {1, 12, 2, {command(" S~peed of CD-drive "), command(" ~Efficiency of cache-memory "),
                  command(" T~otal testing for data base "), command(" Ta~ble of characteristics CD-drives "),
                  command(" S~hedule of characteristics CD-drives ")}},
      {1, 21, 2, {command(" Sca~nning CD-drive "), command(" Ta~ble of error sectors "),
                  command(" Tab~le of files containing error sectors ")}},
      {1, 28, 2, {submenu(" ~Number CD-drive ", MENU_DRIVE), submenu(" ~Efficiency of scanninig ", MENU_SCAN_EFFICIENCY),
                  submenu(" ~Size of scanning block  ", MENU_SCAN_BLOCK),
                  submenu(" ~Reaction on errors of scanning ", MENU_ERROR_REACTION),
                  {ITEM_CHOICE, " S~earch of files after scanning ", 0x0001, 0, V_SEARCH_AFTER_SCAN, VAR_BYTE, 1, 1},
                  {ITEM_NUMBER, " Ter~mination (discontinuance) of scanning ", 0x0001, 0, V_SCAN_STOP_ERRORS, VAR_WORD,
                   0, 0, 64, 1},
                  submenu(" ~Quality graph of Shedule of cache-memory ", MENU_CACHE_QUALITY)}},
      {1, 58, 4, {radio(" ~First ", V_SELECTED_DRIVE, 0, 0x0001), radio(" Secon~d ", V_SELECTED_DRIVE, 1, 0x0002),
                  radio(" Th~ird ", V_SELECTED_DRIVE, 2, 0x0004), radio(" F~ourth  ", V_SELECTED_DRIVE, 3, 0x0008)}},
      {1, 54, 5, {radio(" Ma~ximal ", V_SCAN_EFFICIENCY, 100), radio(" Su~fficient ", V_SCAN_EFFICIENCY, 70),
                  radio(" A~verage", V_SCAN_EFFICIENCY, 50), radio(" M~oderate ", V_SCAN_EFFICIENCY, 30),
                  radio(" ~Low ", V_SCAN_EFFICIENCY, 10)}},
      {1, 54, 6, {radio(" Lar~ge  ", V_SCAN_BLOCK_SIZE, 100), radio(" A~verage ", V_SCAN_BLOCK_SIZE, 50),
                  radio(" Sma~ll ", V_SCAN_BLOCK_SIZE, 25)}},
      {1, 33, 7, {radio(" ~Instant ", V_ERROR_REACTION, 0), radio(" Scannin~g of all sectors in blocks ", V_ERROR_REACTION, 1),
                  radio(" Scanning of block: ~2 attempts ", V_ERROR_REACTION, 3),
                  radio(" Scanning of block: ~4 attempts ", V_ERROR_REACTION, 5),
                  radio(" Scanning of block: ~6 attempts ", V_ERROR_REACTION, 7),
                  radio(" Scanning of block: 1~5 attempts ", V_ERROR_REACTION, 16)}},
      {1, 59, 10, {radio(" ~High ", V_CACHE_GRAPH_QUALITY, 4), radio(" A~verage  ", V_CACHE_GRAPH_QUALITY, 2),
                   radio(" M~oderate   ", V_CACHE_GRAPH_QUALITY, 1), radio(" ~Low   ", V_CACHE_GRAPH_QUALITY, 0)}},
  };
  return menus;
}

// Low byte first: 0x1234 is stored as 34 12.
void put16(std::vector<std::uint8_t>& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

// MenuDef and MenuItem bytes, exactly as a DOS table lays them out.
std::vector<std::uint8_t> encode() {
  std::vector<std::uint8_t> b;
  for (const Menu& m : tree()) {
    b.push_back(static_cast<std::uint8_t>(m.vertical));
    // The item count has one byte, so a menu can hold at most 255 items.
    b.push_back(static_cast<std::uint8_t>(m.items.size()));
    b.push_back(static_cast<std::uint8_t>(m.column));
    b.push_back(static_cast<std::uint8_t>(m.row));
    for (const Item& it : m.items) {
      b.push_back(static_cast<std::uint8_t>(it.type));
      put16(b, it.mask_a);
      put16(b, 0x0000);  // mask B: no built-in item uses the high half
      // The text goes in with its closing zero, which makes item lengths vary; an item can only be
      // found by walking through those before it.
      b.insert(b.end(), it.text, it.text + std::strlen(it.text) + 1);
      // A command ends after its submenu number. " S~peed of CD-drive " takes 1 byte of type, 4 of
      // masks, 21 of text and 2 of submenu, 28 in all.
      if (it.type == ITEM_COMMAND) {
        put16(b, static_cast<std::uint32_t>(it.submenu));
        continue;
      }
      b.push_back(static_cast<std::uint8_t>(it.width));
      put32(b, it.var);  // the far address of the variable, here its index
      // After width and index, a choice adds 5 bytes (toggle, value) and a number 10 (first,
      // limit, step).
      if (it.type == ITEM_CHOICE) {
        b.push_back(static_cast<std::uint8_t>(it.toggle));
        put32(b, static_cast<std::uint32_t>(it.value));
      } else {
        put32(b, static_cast<std::uint32_t>(it.value));
        put32(b, static_cast<std::uint32_t>(it.limit));
        put16(b, static_cast<std::uint16_t>(it.step));
      }
    }
  }
  return b;
}

// The buffer behind the installed table. It must not be resized elsewhere, or the pointer given to
// the engine would dangle.
std::vector<std::uint8_t>& working_copy() {
  static std::vector<std::uint8_t> bytes;
  return bytes;
}

}  // namespace

ui::MenuTable builtin_menu_table() {
  // Encoded at the first call only; later calls return a table on the same bytes, so writing
  // through it would change every later install.
  static std::vector<std::uint8_t> built = encode();
  ui::MenuTable t;
  t.bytes = built.data();
  t.size = built.size();
  t.vars = BOUND_VARS;
  t.var_count = V_COUNT;
  return t;
}

bool install_builtin_menu() {
  const ui::MenuTable built = builtin_menu_table();
  std::vector<std::uint8_t>& bytes = working_copy();
  // Overwrites whatever the previous install's bytes had become, so each install starts from the
  // table as built.
  bytes.assign(built.bytes, built.bytes + built.size);
  ui::MenuTable t = built;
  // Only the bytes are swapped for the copy; size and bound variables are those of the built
  // table.
  t.bytes = bytes.data();
  return ui::install_menu_table(t);
}

}  // namespace app
