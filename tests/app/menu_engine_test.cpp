// The menu engine's edge cases over the built-in tree, through the headless
// frontend: keys, hot keys, moves, fitting, the pick list and the mouse.
#include <vector>

#include "menu_fixture.h"
#include "ui/settings.h"

namespace {

using namespace menutest;

class MenuEngineTest : public MenuTest {
 protected:
  void with_mouse() {
    start(true);
    ui::put_cells(0, 2, 176, 80 * 23, 0x13);
    ASSERT_EQ(ui::mouse_present, 1);
  }
};

TEST_F(MenuEngineTest, EscOnTheBarLeaves) {
  key(ui::KEY_ESC);
  EXPECT_EQ(run(), ui::MENU_LEAVE);
  EXPECT_EQ(frontend.escapes_sent(), 0);
  EXPECT_EQ(ui::menu_state.menu_active, 0);
}

TEST_F(MenuEngineTest, BarIsDrawnInTheStatusLineWithItsSelection) {
  std::string bar;
  std::uint8_t sel_attr = 0, other_attr = 0, hot_attr = 0;
  frontend.call([&] {
    bar = shown(1, 0, 38);
    sel_attr = attr(0, 1);
    other_attr = attr(14, 1);
    hot_attr = attr(3, 1);  // the "a" of St~atistics
  });
  key(ui::KEY_ESC);
  EXPECT_EQ(run(), ui::MENU_LEAVE);
  EXPECT_EQ(bar, " Statistics  Testing  Scanning  Setup ");
  EXPECT_EQ(sel_attr, 0x51);   // menu_color with menu_selected_color's background
  EXPECT_EQ(hot_attr, 0x59);
  EXPECT_EQ(other_attr, 0x71);
}

TEST_F(MenuEngineTest, AltLetterOpensAPullDownAndItsLetterReopensIt) {
  std::vector<std::string> seen;
  const auto look = [&] { frontend.call([&] { seen.push_back(shown(3, 22, 19)); }); };
  key(ALT_C);
  look();
  key(0x2E63);  // c: a hot key of the bar, which is not the deepest level
  look();
  key(ui::KEY_ESC);  // closes the pull-down: only two levels were open
  look();
  key(ui::KEY_ESC);
  EXPECT_EQ(run(), ui::MENU_LEAVE);
  EXPECT_EQ(ui::menu_selection[0], 2);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], " Scanning CD-drive ");
  EXPECT_EQ(seen[1], seen[0]);
  EXPECT_NE(seen[2], seen[0]);
  EXPECT_EQ(frontend.escapes_sent(), 0);
}

TEST_F(MenuEngineTest, HotKeyOfAnUpperLevelClosesTheLevelsBelow) {
  key(ALT_U);
  key('n');  // Number CD-drive: menu 5 opens
  std::string drive_menu, after;
  frontend.call([&] { drive_menu = shown(5, 59, 8); });
  key(0x1675);  // u: Setup again, from the bar
  frontend.call([&] { after = shown(5, 59, 8); });
  key(ui::KEY_ESC);
  key(ui::KEY_ESC);
  EXPECT_EQ(run(), ui::MENU_LEAVE);
  EXPECT_EQ(drive_menu, " First  ");
  EXPECT_NE(after, drive_menu);
  EXPECT_EQ(frontend.escapes_sent(), 0);
}

TEST_F(MenuEngineTest, CyrillicLetterActsAsItsLatinKey) {
  key(0x2EE1);  // с on the C key, code page 866
  key(ui::KEY_ENTER);
  EXPECT_EQ(run(), 0x60);
}

TEST_F(MenuEngineTest, HotKeyMatching) {
  struct Case { int hot; std::uint16_t event; int expected; };
  const Case cases[] = {
      {'c', 0x2E00, 0}, {'c', 0x2E63, 0}, {'C', 0x2E63, 0}, {'c', 0x2E43, 0}, {'c', 0x00E1, 0},
      {'c', 0x0091, 0},  // С capital
      {'f', 0x00A0, 0},  // а lies on F
      {'z', 0x00EF, 0},  // я lies on Z
      {'2', 0x0332, 0},  {'c', 0x2F00, 1}, {'c', 0x1C00, 1}, {0, 0x2E63, 1},
      {0xF1, 0x00F1, 0}, // ё stays itself
      {'e', 0x00F1, 1},  {'a', 0x1E00, 0}, {'.', 0x3400, 0}, {'q', 0x1000, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ui::hotkey_matches(c.hot, c.event), c.expected) << c.hot << " " << std::hex << c.event;
}

TEST_F(MenuEngineTest, DriveItemsBeyondTheDrivesAreDisabled) {
  key(ALT_U);
  key('n');
  std::uint8_t second = 0, third = 0, fourth_hot = 0;
  frontend.call([&] {
    second = attr(60, 6);
    third = attr(60, 7);
    fourth_hot = attr(61, 8);
  });
  key(ui::KEY_DOWN);
  key(ui::KEY_DOWN);
  key(ui::KEY_ENTER);  // Third: nothing happens
  key(ui::KEY_DOWN);
  key(ui::KEY_ENTER);  // Fourth: nothing happens
  key(ui::KEY_ESC);
  key(ui::KEY_ESC);
  key(ui::KEY_ESC);
  EXPECT_EQ(run(0x0003), ui::MENU_LEAVE);
  EXPECT_EQ(second, 0x71);
  EXPECT_EQ(third, 0x78);
  EXPECT_EQ(fourth_hot, 0x78);
  EXPECT_EQ(cdrom::selected_cd_drive(), 0);
  EXPECT_EQ(frontend.escapes_sent(), 0);
}

TEST_F(MenuEngineTest, NoDriveDisablesEverythingButLeaving) {
  key(ui::KEY_ENTER);
  key(ui::KEY_ESC);
  EXPECT_EQ(run(0x0000), ui::MENU_LEAVE);
  EXPECT_EQ(frontend.escapes_sent(), 0);
}

TEST_F(MenuEngineTest, TerminationListOfSixtyFourValues) {
  key(ALT_U);
  key('m');
  std::vector<std::string> rows;
  std::uint8_t corner_tl = 0, corner_br = 0, outside = 0;
  frontend.call([&] {
    // Setup at (28, 2) is 50 wide; the item is its sixth: the list at (30, 9)-(52, 15).
    corner_tl = frontend.chr(30, 9);
    corner_br = frontend.chr(52, 15);
    outside = frontend.chr(53, 15);
    for (int r = 10; r <= 14; ++r) rows.push_back(shown(r, 31, 3));
  });
  key(0x0837);  // 7: found by the search
  key(ui::KEY_ENTER);
  std::string line;
  frontend.call([&] { line = shown(8, 29, 50); });
  key(ui::KEY_ESC);
  key(ui::KEY_ESC);
  EXPECT_EQ(run(), ui::MENU_LEAVE);
  EXPECT_EQ(corner_tl, 201);
  EXPECT_EQ(corner_br, 188);
  EXPECT_NE(outside, 188);
  EXPECT_EQ(rows, (std::vector<std::string>{"0  ", "1  ", "2  ", "3  ", "4  "}));
  EXPECT_EQ(ui::settings().scan_stop_errors(), 7);
  EXPECT_EQ(line, " Termination (discontinuance) of scanning       7 ");
  EXPECT_EQ(frontend.escapes_sent(), 0);
}

TEST_F(MenuEngineTest, PickListKeysAndEscape) {
  // Reopened on the same list it starts where it ended; Esc stores nothing.
  key(ALT_U);
  key('m');
  key(ui::KEY_RIGHT);  // last entry
  key(ui::KEY_ENTER);
  key(ui::KEY_ENTER);  // reopens at 63
  key(ui::KEY_PGUP);
  key(ui::KEY_ESC);
  key(ui::KEY_ESC);
  key(ui::KEY_ESC);
  EXPECT_EQ(run(), ui::MENU_LEAVE);
  EXPECT_EQ(ui::settings().scan_stop_errors(), 63);
}

TEST_F(MenuEngineTest, PickListSearchDropsCharactersThatMatchNothing) {
  key(ALT_U);
  key('m');
  std::string bottom1, bottom2;
  key(0x0433);  // 3
  key(0x0231);  // 1 -> "31"
  key(0x0439);  // 9 -> "319" matches nothing: dropped
  frontend.call([&] { bottom1 = shown(15, 32, 4); });
  key(ui::KEY_BACKSPACE);
  frontend.call([&] { bottom2 = shown(15, 32, 4); });
  key(ui::KEY_ENTER);  // still at 31
  key(ui::KEY_ESC);
  key(ui::KEY_ESC);
  EXPECT_EQ(run(), ui::MENU_LEAVE);
  EXPECT_EQ(bottom1, "[31]");
  EXPECT_EQ(bottom2.substr(0, 3), "[3]");
  EXPECT_EQ(ui::settings().scan_stop_errors(), 31);
}

TEST_F(MenuEngineTest, SearchToggleFlipsTwice) {
  std::vector<std::string> marks;
  const auto look = [&] { frontend.call([&] { marks.push_back(shown(7, 75, 3)); }); };
  key(ALT_U);
  for (int i = 0; i < 4; ++i) key(ui::KEY_DOWN);
  look();
  key(ui::KEY_ENTER);
  look();
  std::uint8_t after_one = 0xEE;
  frontend.call([&] { after_one = ui::settings().search_after_scan(); });
  key(ui::KEY_ENTER);
  look();
  key(ui::KEY_ESC);
  key(ui::KEY_ESC);
  EXPECT_EQ(run(), ui::MENU_LEAVE);
  EXPECT_EQ(marks, (std::vector<std::string>{"[+]", "[-]", "[+]"}));
  EXPECT_EQ(after_one, 0);
  EXPECT_EQ(ui::settings().search_after_scan(), 1);
}

TEST_F(MenuEngineTest, ShiftRightMovesAPullDownForGood) {
  key(ALT_A);
  for (int i = 0; i < 4; ++i) key(0x4D00, platform::SHIFT_LEFT);
  std::uint8_t moved = 0, left_behind = 0;
  frontend.call([&] {
    moved = frontend.chr(4, 2);
    left_behind = frontend.chr(0, 2);
  });
  key(ui::KEY_ESC);
  key(ui::KEY_ENTER);  // reopened
  std::uint8_t reopened = 0;
  frontend.call([&] { reopened = frontend.chr(4, 2); });
  key(ui::KEY_ESC);
  key(ui::KEY_ESC);
  EXPECT_EQ(run(), ui::MENU_LEAVE);
  EXPECT_EQ(moved, 213);
  EXPECT_EQ(left_behind, 176);
  EXPECT_EQ(reopened, 213);
  EXPECT_EQ(ui::menu_at(1)[ui::MENU_COL], 4);
  // It stays there for the next call too.
  key(ui::KEY_ENTER);
  frontend.call([&] { reopened = frontend.chr(4, 2); });
  key(ui::KEY_ESC);
  key(ui::KEY_ESC);
  EXPECT_EQ(run(), ui::MENU_LEAVE);
  EXPECT_EQ(reopened, 213);
}

TEST_F(MenuEngineTest, PullDownFittedToTheRightEdge) {
  // Quality graph (59, 10) is 17 wide: five moves right would end it at
  // column 82, so it is put back to end at column 79.
  key(ALT_U);
  key('q');
  for (int i = 0; i < 5; ++i) key(0x4D00, platform::SHIFT_RIGHT);
  std::uint8_t left = 0, right = 0;
  frontend.call([&] {
    left = frontend.chr(61, 10);
    right = frontend.chr(79, 10);
  });
  key(ui::KEY_ESC);
  key(ui::KEY_ESC);
  key(ui::KEY_ESC);
  EXPECT_EQ(run(), ui::MENU_LEAVE);
  EXPECT_EQ(left, 213);
  EXPECT_EQ(right, 184);
  EXPECT_EQ(ui::menu_at(9)[ui::MENU_COL], 61);
}

TEST_F(MenuEngineTest, ArrowKeysWrapAndMoveAlongTheBar) {
  key(ALT_T);        // Testing open, first item
  key(ui::KEY_UP);   // wraps to the last
  key(ui::KEY_ENTER);
  EXPECT_EQ(run(), 0x44);
  key(ui::KEY_ENTER);  // reopens Testing with its last item
  key(ui::KEY_DOWN);   // wraps to the first
  key(ui::KEY_RIGHT);  // Scanning opens
  key(ui::KEY_ENTER);
  EXPECT_EQ(run(), 0x60);
  key(ui::KEY_LEFT);   // on the bar: Testing
  key(ui::KEY_LEFT);
  key(ui::KEY_LEFT);   // wraps to Setup
  key(ui::KEY_ESC);
  EXPECT_EQ(run(), ui::MENU_LEAVE);
  EXPECT_EQ(ui::menu_selection[0], 3);
}

TEST_F(MenuEngineTest, ActivateOpensTheSelectionAtOnce) {
  ui::menu_selection[0] = 1;
  ui::menu_selection[2] = 3;
  key(ui::KEY_ENTER);
  EXPECT_EQ(run(0xFFFF, 1), 0x43);
}

TEST_F(MenuEngineTest, MenusLeaveTheScreenAsTheyFoundIt) {
  std::vector<std::uint16_t> before(ui::text_screen.screen_buffer.begin(),
                                    ui::text_screen.screen_buffer.begin() + 80 * 23);
  key(ALT_U);
  key('r');
  key(ui::KEY_ESC);
  key(ui::KEY_ESC);
  key(ui::KEY_ESC);
  EXPECT_EQ(run(), ui::MENU_LEAVE);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), ui::text_screen.screen_buffer.begin()));
}

TEST_F(MenuEngineTest, MousePressOutsideEveryMenuLeaves) {
  with_mouse();
  key(ALT_A);
  press(50, 20);
  EXPECT_EQ(run(), ui::MENU_LEAVE);
}

TEST_F(MenuEngineTest, MousePressOnTopFrameRowLeaves) {
  with_mouse();
  key(ALT_A);
  press(5, 2);
  EXPECT_EQ(run(), ui::MENU_LEAVE);
}

TEST_F(MenuEngineTest, MousePressOnSideFrameSelectsThatRow) {
  with_mouse();
  key(ALT_A);
  press(0, 4);   // left frame, second item
  release(0, 4);
  key(ui::KEY_ENTER);
  EXPECT_EQ(run(), 0x21);
  EXPECT_EQ(ui::menu_selection[1], 1);
}

TEST_F(MenuEngineTest, KeyTypedWhileAButtonIsHeldWaitsForTheRelease) {
  with_mouse();
  key(ALT_A);
  press(10, 4);  // second item
  key(ui::KEY_DOWN);
  release(10, 4);
  key(ui::KEY_ENTER);
  EXPECT_EQ(run(), 0x22);
}

TEST_F(MenuEngineTest, SecondPressOnTheSelectedItemActivatesIt) {
  with_mouse();
  key(ALT_A);
  press(10, 5);  // third item: selected
  release(10, 5);
  press(10, 5);  // a new press on it: chosen
  release(10, 5);
  EXPECT_EQ(run(), 0x22);
}

// One press opens the pull-down under it, from the bar alone and from another
// open pull-down: a first click that only moved the selection looked lost.
TEST_F(MenuEngineTest, OnePressOnTheBarOpensThePullDownUnderIt) {
  struct Case { const char* what; std::vector<std::uint16_t> keys_before; int col; int expected; };
  const Case cases[] = {
      {"the bar alone", {}, 16, 0x40},  // " Testing " spans columns 12..20
      {"another pull-down open", {ALT_A}, 16, 0x40},
      {"the selected bar item", {}, 2, 0x20},  // Statistics, selected from the start
      {"the open bar item", {ALT_C}, 24, 0x60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    with_mouse();
    ASSERT_TRUE(app::install_builtin_menu());
    ui::reset_menu_state();
    for (std::uint16_t k : c.keys_before) key(k);
    press(c.col, 1);
    release(c.col, 1);
    key(ui::KEY_ENTER);
    EXPECT_EQ(run(), c.expected);
  }
}

// Setup > Efficiency of scanning opens its list of values on one press.
TEST_F(MenuEngineTest, OnePressOnAnItemWithASubmenuOpensIt) {
  with_mouse();
  key(ALT_U);
  press(32, 4);
  release(32, 4);
  std::string sub;
  frontend.call([&] { sub = shown(6, 55, 9); });
  key(ui::KEY_ESC);
  key(ui::KEY_ESC);
  key(ui::KEY_ESC);
  EXPECT_EQ(run(), ui::MENU_LEAVE);
  EXPECT_EQ(sub, " Maximal ");
}

// A release and a new press that reach the menu between two of its looks at
// a held button are a new press: on the selected item it chooses it.
TEST_F(MenuEngineTest, ReleaseAndPressInOneWaitIsANewPress) {
  with_mouse();
  key(ALT_A);
  press(10, 5);  // third item: selected, the press taken
  frontend.call([] {
    ui::mouse_handler(0x04, 0, 10 * 8 + 4, 5 * 16 + 8);
    ui::mouse_handler(0x02, 1, 10 * 8 + 4, 5 * 16 + 8);
  });
  release(10, 5);
  key(ui::KEY_ESC);
  key(ui::KEY_ESC);
  EXPECT_EQ(run(), 0x22);
}

// A terminal made smaller while a pull-down waits: closing it puts back only
// what still lies on the screen, never wrapped onto the next row.
TEST_F(MenuEngineTest, PullDownClosedAfterTheScreenShrankRestoresInPlace) {
  platform::set_resize_handler(ui::handle_screen_resize);
  const auto pattern = [](int x, int y) { return static_cast<std::uint16_t>(0x1700 | ('a' + (x + 3 * y) % 26)); };
  for (int y = 2; y < 25; ++y)
    for (int x = 0; x < 80; ++x) ui::put_cells(x, y, pattern(x, y) & 0xFF, 1, pattern(x, y) >> 8);
  key(ALT_U);
  key('r');  // Reaction on errors: columns 33..74, rows 7..14
  frontend.call([&] {
    frontend.set_size(60, 12);
    platform::machine().resize_pending = true;
  });
  for (int i = 0; i < 3; ++i) key(ui::KEY_ESC);
  EXPECT_EQ(run(), ui::MENU_LEAVE);
  platform::set_resize_handler(nullptr);
  ASSERT_EQ(ui::screen_cols, 60);
  ASSERT_EQ(ui::screen_rows, 10);
  for (int y = 2; y < 12; ++y)
    for (int x = 0; x < 60; ++x) ASSERT_EQ(buffer_cell(x, y), pattern(x, y)) << x << "," << y;
}

}  // namespace
