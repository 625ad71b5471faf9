// The menu engine over a small hand-made table: the widths of choice and
// number items on a bar and in a pull-down, where their marks and values
// stand, and the pick list of a number item on the bar.
#include <cstring>
#include <string>
#include <vector>

#include "ui/events.h"
#include "ui_fixture.h"

namespace {

struct Bytes {
  std::vector<std::uint8_t> b;
  void u8(int v) { b.push_back(static_cast<std::uint8_t>(v)); }
  void u16(int v) { u8(v & 0xFF); u8(v >> 8 & 0xFF); }
  void u32(std::int32_t v) {
    u16(static_cast<std::uint16_t>(v));
    u16(static_cast<std::uint16_t>(static_cast<std::uint32_t>(v) >> 16));
  }
  void head(int type, const char* text) {
    u8(type);
    u16(0x0001);
    u16(0x0000);
    b.insert(b.end(), text, text + std::strlen(text) + 1);
  }
  void command(const char* text, int sub) { head(ui::ITEM_COMMAND, text); u16(sub); }
  void choice(const char* text, int width, int var, int toggle, std::int32_t value) {
    head(ui::ITEM_CHOICE, text);
    u8(width);
    u32(var);
    u8(toggle);
    u32(value);
  }
  void number(const char* text, int width, int var, std::int32_t first, std::int32_t limit, int step) {
    head(ui::ITEM_NUMBER, text);
    u8(width);
    u32(var);
    u32(first);
    u32(limit);
    u16(step);
  }
};

class MenuLayoutTest : public uitest::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    // Menu 0: a bar on row 3 (in the screen area, so the engine draws it).
    t.u8(0); t.u8(3); t.u8(0); t.u8(3);
    t.command(" A ", 1);
    t.choice(" B ", ui::VAR_BYTE, 0, 1, 1);
    t.number(" C ", ui::VAR_BYTE, 1, 0, 10, 1);
    // Menu 1: a pull-down at (10, 5).
    t.u8(1); t.u8(4); t.u8(10); t.u8(5);
    t.number(" D ", ui::VAR_DWORD, 2, -5, 100, 5);
    t.number(" E ", ui::VAR_BYTE, 1, 0, 10, 1);
    t.choice(" F ", ui::VAR_WORD, 3, 0, 2);
    t.command(" G~", 0);  // a "~" with nothing after it marks no hot key
    vars = {&toggle, &small, dword, word};
    const ui::MenuTable table{t.b.data(), t.b.size(), vars.data(), vars.size()};
    ASSERT_TRUE(ui::install_menu_table(table));
    ui::reset_menu_state();
    ui::put_cells(0, 2, 176, 80 * 23, 0x13);
  }
  void TearDown() override { ui::menu_state.table = ui::MenuTable{}; }
  std::string shown(int row, int col, int count) const { return frontend.row_text(row, col, count); }

  Bytes t;
  std::uint8_t toggle = 1, small = 7;
  std::uint8_t dword[4] = {0xFB, 0xFF, 0xFF, 0xFF};  // -5
  std::uint8_t word[2] = {2, 0};
  std::vector<std::uint8_t*> vars;
};

TEST_F(MenuLayoutTest, WidthsMarksAndValues) {
  std::string bar;
  std::vector<std::string> lines;
  std::uint8_t right_frame = 0;
  frontend.call([&] { bar = shown(3, 0, 19); });
  frontend.key(ui::KEY_ENTER);  // opens the pull-down
  frontend.call([&] {
    for (int r = 6; r <= 9; ++r) lines.push_back(shown(r, 11, 15));
    right_frame = frontend.chr(26, 6);
  });
  frontend.key(0x3920);  // Space: no item has it as its hot key
  frontend.key(ui::KEY_ESC);
  frontend.key(ui::KEY_ESC);
  EXPECT_EQ(ui::menu_run(0xFFFF, 0, 0), ui::MENU_LEAVE);
  // Bar: choice + 3 with its mark after the text, byte number + 6 with one
  // space after the value; the desktop follows at column 18.
  EXPECT_EQ(bar, " A  B [+] C     7 \xB0");
  // Pull-down 15 wide: dword number 3 + 12, byte number 3 + 6, choice 3 + 5
  // with its mark on columns 11..13.
  EXPECT_EQ(lines, (std::vector<std::string>{" D          -5 ", " E           7 ", " F         [+] ",
                                             " G             "}));
  EXPECT_EQ(right_frame, 179);
  EXPECT_EQ(frontend.escapes_sent(), 0);
}

TEST_F(MenuLayoutTest, NumberOnTheBarOpensItsListBelowTheBar) {
  std::uint8_t top_left = 0, bottom_right = 0;
  frontend.key(ui::KEY_RIGHT);
  frontend.key(ui::KEY_RIGHT);
  frontend.key(ui::KEY_ENTER);
  // Corner at (bar column + 2, bar row + 1), 22 columns and 6 rows to the other.
  frontend.call([&] {
    top_left = frontend.chr(2, 4);
    bottom_right = frontend.chr(24, 10);
  });
  frontend.key(ui::KEY_LEFT);   // first value
  frontend.key(ui::KEY_ENTER);
  frontend.key(ui::KEY_ESC);
  EXPECT_EQ(ui::menu_run(0xFFFF, 0, 0), ui::MENU_LEAVE);
  EXPECT_EQ(top_left, 201);
  EXPECT_EQ(bottom_right, 188);
  EXPECT_EQ(small, 0);
  EXPECT_EQ(frontend.escapes_sent(), 0);
}

// The value list takes what the saved rectangles leave of the 4096-byte save
// area, 20 bytes a value: with only a 15-cell bar saved (30 bytes) that is
// 4066 / 20 = 203 values, 0 to 202, however far the limit lies.
class MenuValueListTest : public uitest::UiTest {
 protected:
  void TearDown() override { ui::menu_state.table = ui::MenuTable{}; }
};

TEST_F(MenuValueListTest, ListStopsAtTheFreeSpace) {
  Bytes t;
  t.u8(0); t.u8(1); t.u8(0); t.u8(3);
  t.number(" N ", ui::VAR_DWORD, 0, 0, 1000000, 1);
  std::uint8_t value[4] = {};
  std::vector<std::uint8_t*> vars = {value};
  ASSERT_TRUE(ui::install_menu_table({t.b.data(), t.b.size(), vars.data(), vars.size()}));
  ui::reset_menu_state();
  frontend.key(ui::KEY_ENTER);
  frontend.key(ui::KEY_RIGHT);  // the last value
  frontend.key(ui::KEY_ENTER);
  frontend.key(ui::KEY_ESC);
  EXPECT_EQ(ui::menu_run(0xFFFF, 0, 0), ui::MENU_LEAVE);
  EXPECT_EQ(value[0] | value[1] << 8 | value[2] << 16 | value[3] << 24, 202);
  EXPECT_EQ(frontend.escapes_sent(), 0);
}

// A falling step lists falling values, as many as the save area holds; a
// zero step lists its one value once.
TEST_F(MenuValueListTest, FallingAndZeroSteps) {
  struct Case { int step; std::int32_t last; const char* second; };
  const Case cases[] = {{-1, 5 - 202, "4   "}, {0, 5, "    "}};
  for (const Case& c : cases) {
    Bytes t;
    t.u8(0); t.u8(1); t.u8(0); t.u8(3);
    t.number(" N ", ui::VAR_DWORD, 0, 5, 10, c.step);
    std::uint8_t value[4] = {0x55, 0x55, 0x55, 0x55};
    std::vector<std::uint8_t*> vars = {value};
    ASSERT_TRUE(ui::install_menu_table({t.b.data(), t.b.size(), vars.data(), vars.size()}));
    ui::reset_menu_state();
    std::string second;
    frontend.key(ui::KEY_ENTER);
    frontend.key(ui::KEY_LEFT);  // the first value (the list opens where the last one ended)
    frontend.call([&] { second = frontend.row_text(6, 3, 4); });  // the list's second row
    frontend.key(ui::KEY_RIGHT);  // the last value
    frontend.key(ui::KEY_ENTER);
    frontend.key(ui::KEY_ESC);
    EXPECT_EQ(ui::menu_run(0xFFFF, 0, 0), ui::MENU_LEAVE);
    EXPECT_EQ(static_cast<std::int32_t>(value[0] | value[1] << 8 | value[2] << 16 | static_cast<std::uint32_t>(value[3]) << 24),
              c.last) << c.step;
    EXPECT_EQ(second, c.second) << c.step;
  }
}

// Hot keys are searched from the deepest open level up: a letter that both
// the bar and the open pull-down use belongs to the pull-down. Its selected
// item's letter acts as Enter; another item's letter selects and activates it.
TEST_F(MenuValueListTest, HotKeysOfTheDeepestLevelComeFirst) {
  Bytes t;
  t.u8(0); t.u8(2); t.u8(0); t.u8(3);
  t.command(" ~X ", 1);
  t.command(" ~Y ", 0);  // command 01h
  t.u8(1); t.u8(2); t.u8(0); t.u8(4);
  t.command(" ~Y ", 0);  // command 20h
  t.command(" ~Z ", 0);  // command 21h
  ASSERT_TRUE(ui::install_menu_table({t.b.data(), t.b.size(), nullptr, 0}));
  struct Case { std::uint16_t key; int code; };
  const Case cases[] = {{0x1579, 0x20}, {0x2C7A, 0x21}};  // y, z
  for (const Case& c : cases) {
    ui::reset_menu_state();
    frontend.key(ui::KEY_ENTER);  // the pull-down of X
    frontend.key(c.key);
    EXPECT_EQ(ui::menu_run(0xFFFF, 0, 0), c.code) << std::hex << c.key;
  }
  EXPECT_EQ(frontend.escapes_sent(), 0);
}

}  // namespace
