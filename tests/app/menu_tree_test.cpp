// The built-in menu tree: the menus and items the program shows, the
// engine's limits, and a walk through every pull-down and every Setup value
// with all items enabled.
#include <cstring>
#include <vector>

#include "menu_fixture.h"
#include "ui/settings.h"

namespace {

using namespace menutest;

// Compares the built-in menu table with a second copy written out by hand, first as bytes in
// memory, then as cells on the screen, and also checks the settings that key presses change.
// wanted_tree feeds both the byte check and the screen walk, so a changed menu text or position
// has to be changed there too. The interactive tests queue their keys first and then call run,
// which needs one Esc for each open level to return MENU_LEAVE.
struct ItemWant { const char* text; int type; std::uint16_t mask; };
struct MenuWant {
  int number, col, row;
  std::vector<std::uint16_t> path;  // keys that open it from the bar
  std::vector<ItemWant> items;
};

// The tree as tabled: positions, texts, types and masks.
const std::vector<MenuWant>& wanted_tree() {
  static const std::vector<MenuWant> t = {
      {1, 0, 2, {ALT_A}, {{" ~General information on CD ", 0, 1}, {" ~Summary size of files on CD ", 0, 1},
                          {" C~reate file of contents CD ", 0, 1}}},
      {2, 12, 2, {ALT_T}, {{" S~peed of CD-drive ", 0, 1}, {" ~Efficiency of cache-memory ", 0, 1},
                           {" T~otal testing for data base ", 0, 1}, {" Ta~ble of characteristics CD-drives ", 0, 1},
                           {" S~hedule of characteristics CD-drives ", 0, 1}}},
      {3, 21, 2, {ALT_C}, {{" Sca~nning CD-drive ", 0, 1}, {" Ta~ble of error sectors ", 0, 1},
                           {" Tab~le of files containing error sectors ", 0, 1}}},
      {4, 28, 2, {ALT_U}, {{" ~Number CD-drive ", 0, 1}, {" ~Efficiency of scanninig ", 0, 1},
                           {" ~Size of scanning block  ", 0, 1}, {" ~Reaction on errors of scanning ", 0, 1},
                           {" S~earch of files after scanning ", 1, 1},
                           {" Ter~mination (discontinuance) of scanning ", 2, 1},
                           {" ~Quality graph of Shedule of cache-memory ", 0, 1}}},
      {5, 58, 4, {ALT_U, 'n'}, {{" ~First ", 1, 1}, {" Secon~d ", 1, 2}, {" Th~ird ", 1, 4}, {" F~ourth  ", 1, 8}}},
      {6, 54, 5, {ALT_U, 'e'}, {{" Ma~ximal ", 1, 1}, {" Su~fficient ", 1, 1}, {" A~verage", 1, 1},
                                {" M~oderate ", 1, 1}, {" ~Low ", 1, 1}}},
      {7, 54, 6, {ALT_U, 's'}, {{" Lar~ge  ", 1, 1}, {" A~verage ", 1, 1}, {" Sma~ll ", 1, 1}}},
      {8, 33, 7, {ALT_U, 'r'}, {{" ~Instant ", 1, 1}, {" Scannin~g of all sectors in blocks ", 1, 1},
                                {" Scanning of block: ~2 attempts ", 1, 1}, {" Scanning of block: ~4 attempts ", 1, 1},
                                {" Scanning of block: ~6 attempts ", 1, 1}, {" Scanning of block: 1~5 attempts ", 1, 1}}},
      {9, 59, 10, {ALT_U, 'q'}, {{" ~High ", 1, 1}, {" A~verage  ", 1, 1}, {" M~oderate   ", 1, 1}, {" ~Low   ", 1, 1}}},
  };
  return t;
}

// Drops the tildes, which mark the hot key and take no cell: " Ma~ximal " is shown as " Maximal "
// and answers to x.
std::string visible(const char* text) {
  std::string s;
  for (; *text; ++text)
    if (*text != '~') s.push_back(*text);
  return s;
}

class MenuTreeTest : public MenuTest {};

TEST_F(MenuTreeTest, TableHoldsTheProgramsMenus) {
  // Menu 0 is the bar. The four header bytes are a flag (0 here, nonzero for pull-downs), the item
  // count, the column and the row.
  const std::uint8_t* bar = ui::menu_at(0);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar[0], 0);
  EXPECT_EQ(bar[1], 4);
  EXPECT_EQ(bar[2], 0);
  EXPECT_EQ(bar[3], 1);
  const char* bar_texts[] = {" St~atistics ", " ~Testing ", " S~canning ", " Set~up "};
  std::uint8_t* item = ui::menu_first_item(ui::menu_at(0));
  for (int i = 0; i < 4; ++i, item = ui::item_after(item)) {
    EXPECT_STREQ(ui::item_text(item), bar_texts[i]);
    EXPECT_EQ(ui::item_tail(item)[0], i + 1);  // submenu i + 1
  }
  for (const MenuWant& m : wanted_tree()) {
    std::uint8_t* def = ui::menu_at(m.number);
    ASSERT_NE(def, nullptr) << m.number;
    EXPECT_NE(def[0], 0) << m.number;
    EXPECT_EQ(def[1], m.items.size()) << m.number;
    EXPECT_EQ(def[2], m.col) << m.number;
    EXPECT_EQ(def[3], m.row) << m.number;
    item = ui::menu_first_item(def);
    for (const ItemWant& s : m.items) {
      EXPECT_STREQ(ui::item_text(item), s.text);
      EXPECT_EQ(item[0], s.type) << s.text;
      EXPECT_EQ(ui::item_mask_a(item), s.mask) << s.text;
      EXPECT_EQ(ui::item_mask_b(item), 0) << s.text;
      // Sizes n + 8, n + 16, n + 21.
      const int n = static_cast<int>(std::strlen(s.text));
      // The fixed part depends on the type: " ~First " has 8 characters and is of type 1, so it
      // takes 24 bytes. A wrong size would lead item_after into the middle of an item.
      EXPECT_EQ(ui::item_after(item) - item, n + (s.type == 0 ? 8 : s.type == 1 ? 16 : 21)) << s.text;
      item = ui::item_after(item);
    }
    EXPECT_EQ(item, ui::menu_after(def));
  }
  EXPECT_EQ(ui::menu_at(10), nullptr);  // ten menus
}

TEST_F(MenuTreeTest, BuiltInTreeFitsTheEngine) {
  // check_menu_table gives null for a table it accepts and non-null for one it refuses.
  EXPECT_EQ(ui::check_menu_table(app::builtin_menu_table()), nullptr);
}

// A hand-made table: a bar with one item opening a chain of pull-downs.
struct TableBuilder {
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t*> vars;
  // Menus are numbered in the order they are added, from 0 for the bar. The count is written as
  // given and not compared with the commands that follow, so a test can promise more items than it
  // adds.
  void menu(int vertical, int count, int col, int row) {
    bytes.insert(bytes.end(), {static_cast<std::uint8_t>(vertical), static_cast<std::uint8_t>(count),
                               static_cast<std::uint8_t>(col), static_cast<std::uint8_t>(row)});
  }
  // Writes a type 0 item: five bytes ahead of the text, the text with its zero byte, the submenu
  // number and one more byte, n + 8 in all. A sub of 0 opens nothing, as menu 0 is the bar.
  void command(const std::string& text, int sub) {
    bytes.insert(bytes.end(), {0, 1, 0, 0, 0});
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
    bytes.push_back(static_cast<std::uint8_t>(sub));
    bytes.push_back(0);
  }
  // The table points into the two vectors, so take it after the last menu or command and keep the
  // builder alive while it is in use.
  ui::MenuTable table() { return {bytes.data(), bytes.size(), vars.data(), vars.size()}; }
};

TEST_F(MenuTreeTest, TablesBeyondTheEngineLimitsAreRejected) {
  {  // 33 items
    TableBuilder b;
    b.menu(0, 1, 0, 1);
    b.command(" A ", 1);
    b.menu(1, 33, 0, 2);
    for (int i = 0; i < 33; ++i) b.command(" x ", 0);
    EXPECT_NE(ui::check_menu_table(b.table()), nullptr);
  }
  {  // 7 levels
    TableBuilder b;
    b.menu(0, 1, 0, 1);
    b.command(" A ", 1);
    // The bar is level one and each pull-down opens the next, so k = 6 is the seventh level and
    // ends the chain with 0.
    for (int k = 1; k <= 6; ++k) {
      b.menu(1, 1, k, 2 + k);
      b.command(" x ", k < 6 ? k + 1 : 0);
    }
    EXPECT_NE(ui::check_menu_table(b.table()), nullptr);
  }
  {  // 6 levels are fine
    TableBuilder b;
    b.menu(0, 1, 0, 1);
    b.command(" A ", 1);
    for (int k = 1; k <= 5; ++k) {
      b.menu(1, 1, k, 2 + k);
      b.command(" x ", k < 5 ? k + 1 : 0);
    }
    EXPECT_EQ(ui::check_menu_table(b.table()), nullptr);
  }
  {  // 20 items of 70 columns: 72 x 22 cells of 2 bytes = 3168 bytes, and a
     // second such level under it needs 6336 > 4096
    TableBuilder b;
    b.menu(0, 1, 0, 1);
    b.command(" A ", 1);
    b.menu(1, 20, 0, 2);
    // Only the first item leads on to menu 2. Item count and depth stay below those refused above,
    // which leaves the size in bytes as the reason.
    b.command(std::string(70, 'x'), 2);
    for (int i = 1; i < 20; ++i) b.command(std::string(70, 'y'), 0);
    b.menu(1, 20, 0, 3);
    for (int i = 0; i < 20; ++i) b.command(std::string(70, 'z'), 0);
    EXPECT_NE(ui::check_menu_table(b.table()), nullptr);
  }
  {  // a submenu number past the table, a cycle
    TableBuilder b;
    b.menu(0, 1, 0, 1);
    b.command(" A ", 5);
    EXPECT_NE(ui::check_menu_table(b.table()), nullptr);
    TableBuilder c;
    c.menu(0, 1, 0, 1);
    c.command(" A ", 1);
    c.menu(1, 1, 0, 2);
    // Menu 1 opens itself; a check that simply followed the submenus would not come to an end.
    c.command(" B ", 1);
    EXPECT_NE(ui::check_menu_table(c.table()), nullptr);
  }
  {  // truncated
    TableBuilder b;
    b.menu(0, 2, 0, 1);
    b.command(" A ", 0);
    EXPECT_NE(ui::check_menu_table(b.table()), nullptr);
  }
}

// Every pull-down opens where the table puts it, with its exact lines.
TEST_F(MenuTreeTest, WalkEveryPullDown) {
  const auto marked = [](int menu, int i) {
    using ui::settings;
    switch (menu) {
      case 4: return settings().search_after_scan() == 1;
      case 5: return cdrom::selected_cd_drive() == i;
      case 6: return settings().scan_efficiency() == std::vector<int>{100, 70, 50, 30, 10}[i];
      case 7: return settings().scan_block_size() == std::vector<int>{100, 50, 25}[i];
      case 8: return settings().error_reaction() == std::vector<int>{0, 1, 3, 5, 7, 16}[i];
      case 9: return settings().cache_graph_quality() == std::vector<int>{4, 2, 1, 0}[i];
      default: return false;
    }
  };
  for (const MenuWant& m : wanted_tree()) {
    SCOPED_TRACE(m.number);
    ui::reset_menu_state();
    int w = 0;
    for (const ItemWant& s : m.items) {
      const int n = static_cast<int>(visible(s.text).size()) + (s.type == 1 ? 5 : s.type == 2 ? 8 : 0);
      w = std::max(w, n);
    }
    std::vector<std::string> lines;
    std::uint8_t tl = 0, br = 0;
    for (std::uint16_t k : m.path) key(k);
    frontend.call([&] {
      tl = frontend.chr(m.col, m.row);
      br = frontend.chr(m.col + w + 1, m.row + static_cast<int>(m.items.size()) + 1);
      for (size_t i = 0; i < m.items.size(); ++i) lines.push_back(shown(m.row + 1 + static_cast<int>(i), m.col + 1, w));
    });
    for (size_t i = 0; i <= m.path.size(); ++i) key(ui::KEY_ESC);
    ASSERT_EQ(run(), ui::MENU_LEAVE);
    EXPECT_EQ(tl, 213);
    EXPECT_EQ(br, 190);
    ASSERT_EQ(lines.size(), m.items.size());
    for (size_t i = 0; i < m.items.size(); ++i) {
      std::string expect = visible(m.items[i].text);
      expect.resize(static_cast<size_t>(w), ' ');
      if (m.items[i].type == 1) expect.replace(static_cast<size_t>(w - 4), 3, marked(m.number, static_cast<int>(i)) ? "[+]" : "[-]");
      if (m.items[i].type == 2) expect.replace(static_cast<size_t>(w - 2), 1, "0");
      EXPECT_EQ(lines[i], expect);
    }
  }
  EXPECT_EQ(frontend.escapes_sent(), 0);
}

struct Choice { std::vector<std::uint16_t> keys; int offset; int bytes; std::int32_t value; };

// Every Setup value chosen lands at its SettingsBlock offset.
TEST_F(MenuTreeTest, EverySetupValueLandsInTheSettingsBlock) {
  const std::vector<Choice> choices = {
      {{ALT_U, 'e', 'x'}, ui::OFS_SCAN_EFFICIENCY, 2, 100}, {{ALT_U, 'e', 'f'}, ui::OFS_SCAN_EFFICIENCY, 2, 70},
      {{ALT_U, 'e', 'v'}, ui::OFS_SCAN_EFFICIENCY, 2, 50},  {{ALT_U, 'e', 'o'}, ui::OFS_SCAN_EFFICIENCY, 2, 30},
      {{ALT_U, 'e', 'l'}, ui::OFS_SCAN_EFFICIENCY, 2, 10},
      {{ALT_U, 's', 'g'}, ui::OFS_SCAN_BLOCK_SIZE, 2, 100}, {{ALT_U, 's', 'l'}, ui::OFS_SCAN_BLOCK_SIZE, 2, 25},
      {{ALT_U, 's', 'v'}, ui::OFS_SCAN_BLOCK_SIZE, 2, 50},
      {{ALT_U, 'r', 'i'}, ui::OFS_ERROR_REACTION, 2, 0},    {{ALT_U, 'r', 'g'}, ui::OFS_ERROR_REACTION, 2, 1},
      {{ALT_U, 'r', '2'}, ui::OFS_ERROR_REACTION, 2, 3},    {{ALT_U, 'r', '4'}, ui::OFS_ERROR_REACTION, 2, 5},
      {{ALT_U, 'r', '6'}, ui::OFS_ERROR_REACTION, 2, 7},    {{ALT_U, 'r', '5'}, ui::OFS_ERROR_REACTION, 2, 16},
      {{ALT_U, 'q', 'h'}, ui::OFS_CACHE_GRAPH_QUALITY, 2, 4}, {{ALT_U, 'q', 'o'}, ui::OFS_CACHE_GRAPH_QUALITY, 2, 1},
      {{ALT_U, 'q', 'l'}, ui::OFS_CACHE_GRAPH_QUALITY, 2, 0}, {{ALT_U, 'q', 'v'}, ui::OFS_CACHE_GRAPH_QUALITY, 2, 2},
      // S~earch shares its "e" with ~Efficiency, which comes first: by arrows.
      {{ALT_U, ui::KEY_DOWN, ui::KEY_DOWN, ui::KEY_DOWN, ui::KEY_DOWN, ui::KEY_ENTER}, ui::OFS_SEARCH_AFTER_SCAN, 1, 0},
      {{ALT_U, 'm', '4', '2', ui::KEY_ENTER}, ui::OFS_SCAN_STOP_ERRORS, 2, 42},
  };
  for (const Choice& c : choices) {
    SCOPED_TRACE(c.offset);
    SCOPED_TRACE(c.value);
    ui::reset_settings();
    ui::reset_menu_state();
    for (std::uint16_t k : c.keys) key(k);
    // Bar, Setup and the value's submenu are open; the toggle and the number
    // live in Setup itself.
    const int open = c.offset == ui::OFS_SEARCH_AFTER_SCAN || c.offset == ui::OFS_SCAN_STOP_ERRORS ? 2 : 3;
    for (int i = 0; i < open; ++i) key(ui::KEY_ESC);
    ASSERT_EQ(run(), ui::MENU_LEAVE);
    std::int32_t got = ui::settings().bytes[c.offset];
    if (c.bytes == 2) got = ui::settings().i16(c.offset);
    EXPECT_EQ(got, c.value);
  }
  EXPECT_EQ(frontend.escapes_sent(), 0);
}

TEST_F(MenuTreeTest, LowEfficiencyStoresTenAtOffset24) {
  for (std::uint16_t k : {ALT_U, std::uint16_t('e'), std::uint16_t('l')}) key(k);
  for (int i = 0; i < 3; ++i) key(ui::KEY_ESC);
  ASSERT_EQ(run(), ui::MENU_LEAVE);
  EXPECT_EQ(ui::settings().bytes[24], 0x0A);
  EXPECT_EQ(ui::settings().bytes[25], 0x00);
}

TEST_F(MenuTreeTest, DriveChoiceSetsTheSelectedDrive) {
  for (int d = 3; d >= 0; --d) {
    ui::reset_menu_state();
    key(ALT_U);
    key('n');
    key("fdio"[d]);
    for (int i = 0; i < 3; ++i) key(ui::KEY_ESC);
    ASSERT_EQ(run(0x000F), ui::MENU_LEAVE);
    EXPECT_EQ(cdrom::selected_cd_drive(), d);
  }
}

}  // namespace
