// The floating pick list: search, keys, fitting, and the mouse (entries,
// close box, dragging by the frame).
#include "ui/pick_list.h"

#include <cstring>
#include <string>
#include <vector>

#include "ui/events.h"
#include "ui_fixture.h"

namespace {

constexpr int STRIDE = 8;
constexpr unsigned FRUIT = 1;  // the list's identity
constexpr const char* WORDS[] = {"apple", "apricot", "banana", "blue", "cherry",
                                 "date", "fig", "grape", "kiwi", "lemon"};

class PickListTest : public uitest::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    std::memset(entries, 0, sizeof entries);
    for (int i = 0; i < 10; ++i) std::strcpy(entries + i * STRIDE, WORDS[i]);
    ui::put_cells(0, 2, 176, 80 * 23, 0x13);
  }
  // Window (10, 5)-(30, 10): 19 columns and 4 rows inside.
  int pick(int shown = 6) { return ui::pick_list(10, 5, 30, 10, entries, "Fruit", 10, shown, STRIDE, FRUIT); }
  void key(std::uint16_t k) { frontend.key(k); }
  std::string at(int col, int row, int n) const { return frontend.row_text(row, col, n); }
  void cell_press(int col, int row, int buttons) { frontend.mouse(col * 8 + 4, row * 16 + 8, buttons); }

  char entries[10 * STRIDE];
};

TEST_F(PickListTest, DrawsFrameTitleCloseBoxAndCursor) {
  std::vector<std::string> rows;
  std::uint8_t corner = 0, cursor = 0, plain = 0;
  frontend.call([&] {
    corner = frontend.chr(10, 5);
    cursor = frontend.attr(11, 6);
    plain = frontend.attr(11, 7);
    for (int r = 5; r <= 10; ++r) rows.push_back(at(10, r, 21));
  });
  key(ui::KEY_ESC);
  EXPECT_EQ(pick(), -1);
  EXPECT_EQ(corner, 201);
  EXPECT_EQ(cursor, 0x3A);
  EXPECT_EQ(plain, 0x1F);
  // Title centred at 10 + 19 / 2 - 5 / 2 = 17; close box at 12.
  EXPECT_EQ(rows[0], "\xC9\xCD[\xFE]\xCD\xCD""Fruit\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB");
  EXPECT_EQ(rows[1], "\xBA""apple              \xBA");
  EXPECT_EQ(rows[4], "\xBA""blue               \xBA");
  ui::flush_screen();  // the closed list does not come back
  EXPECT_EQ(frontend.cell(11, 7), 0x1300 | 176);
}

TEST_F(PickListTest, IncrementalSearchAndCentring) {
  std::string search_shown;
  std::vector<std::string> rows;
  key(0x3062);  // b -> banana
  key(0x266C);  // l -> blue
  frontend.call([&] { search_shown = at(12, 10, 4); });
  key(0x1E61);  // a: "bla" matches nothing, not kept
  key(ui::KEY_ENTER);
  EXPECT_EQ(pick(), 3);
  EXPECT_EQ(search_shown, "[bl]");

  key(0x256B);  // k -> kiwi, not visible: centred (first = 8 - 2, at most 6)
  frontend.call([&] { for (int r = 6; r <= 9; ++r) rows.push_back(at(11, r, 5)); });
  key(ui::KEY_ENTER);
  EXPECT_EQ(pick(), 8);
  EXPECT_EQ(rows, (std::vector<std::string>{"fig  ", "grape", "kiwi ", "lemon"}));
}

TEST_F(PickListTest, KeysMoveTheSelection) {
  struct Case { std::vector<std::uint16_t> keys; int expected; };
  const std::vector<Case> cases = {
      {{ui::KEY_DOWN, ui::KEY_DOWN, ui::KEY_UP, ui::KEY_ENTER}, 1},
      {{ui::KEY_PGDN, ui::KEY_ENTER}, 4},
      {{ui::KEY_PGDN, ui::KEY_PGDN, ui::KEY_PGDN, ui::KEY_ENTER}, 9},
      {{ui::KEY_RIGHT, ui::KEY_PGUP, ui::KEY_ENTER}, 5},
      {{ui::KEY_CTRL_PGDN, ui::KEY_ENTER}, 9},
      {{ui::KEY_DOWN, ui::KEY_CTRL_PGUP, ui::KEY_ENTER}, 0},
      {{ui::KEY_UP, ui::KEY_ENTER}, 0},
      {{ui::KEY_DOWN, ui::KEY_INS}, 1},
      {{ui::KEY_DOWN, ui::KEY_DEL}, 1},
  };
  for (const Case& c : cases) {
    // A fresh list each time: no identity to be remembered by.
    for (std::uint16_t k : c.keys) key(k);
    EXPECT_EQ(ui::pick_list(10, 5, 30, 10, entries, "", 10, 6, STRIDE, 0), c.expected);
  }
}

TEST_F(PickListTest, InsIsIgnoredWhenTheWholeSlotIsShown) {
  key(ui::KEY_DOWN);
  key(ui::KEY_INS);
  key(ui::KEY_ENTER);
  EXPECT_EQ(pick(STRIDE), 1);
}

TEST_F(PickListTest, SameEntriesReopenAtTheLastIndex) {
  key(ui::KEY_DOWN);
  key(ui::KEY_DOWN);
  key(ui::KEY_ESC);
  EXPECT_EQ(pick(), -1);
  key(ui::KEY_ENTER);
  EXPECT_EQ(pick(), 2);
}

// The identity names the list, not where its entries lie: a new list built
// at the same address starts at the top, the same list built elsewhere
// reopens where it was left.
TEST_F(PickListTest, TheListIsRememberedByItsIdentityNotItsAddress) {
  key(ui::KEY_DOWN);
  key(ui::KEY_DOWN);
  key(ui::KEY_ESC);
  EXPECT_EQ(pick(), -1);
  key(ui::KEY_ENTER);
  EXPECT_EQ(ui::pick_list(10, 5, 30, 10, entries, "Other", 10, 6, STRIDE, FRUIT + 1), 0);
  key(ui::KEY_DOWN);
  key(ui::KEY_ESC);
  EXPECT_EQ(pick(), -1);
  char moved[sizeof entries];
  std::memcpy(moved, entries, sizeof entries);
  key(ui::KEY_ENTER);
  EXPECT_EQ(ui::pick_list(10, 5, 30, 10, moved, "Fruit", 10, 6, STRIDE, FRUIT), 1);
}

// A terminal resized while the list waits: it stays on the screen with its
// selection until the next key, which acts on what the user saw.
TEST_F(PickListTest, AResizeKeepsTheListOnScreen) {
  platform::set_resize_handler(ui::handle_screen_resize);
  key(ui::KEY_DOWN);  // apricot
  std::vector<std::string> before, after;
  const auto rows = [&](std::vector<std::string>& out) {
    frontend.call([&] { for (int r = 5; r <= 10; ++r) out.push_back(at(10, r, 21)); });
  };
  rows(before);
  frontend.call([&] {
    frontend.set_size(100, 30);
    platform::machine().resize_pending = true;
  });
  rows(after);
  key(ui::KEY_ENTER);
  EXPECT_EQ(pick(), 1);
  platform::set_resize_handler(nullptr);
  ASSERT_EQ(before.size(), 6u);
  EXPECT_EQ(before[2], "\xBA""aprico             \xBA");
  EXPECT_EQ(after, before);
}

// The remembered index is both the selection and the first shown entry, even
// near the end of the list; Up then scrolls by one.
TEST_F(PickListTest, ReopenedListStartsWithTheLastIndexAtTheTop) {
  key(ui::KEY_RIGHT);  // lemon, the last of ten
  key(ui::KEY_ESC);
  EXPECT_EQ(pick(), -1);
  std::vector<std::string> reopened, after_up;
  const auto rows = [&](std::vector<std::string>& out) {
    frontend.call([&] { for (int r = 6; r <= 9; ++r) out.push_back(at(11, r, 5)); });
  };
  rows(reopened);
  key(ui::KEY_UP);
  rows(after_up);
  key(ui::KEY_ENTER);
  EXPECT_EQ(pick(), 8);
  EXPECT_EQ(reopened, (std::vector<std::string>{"lemon", "     ", "     ", "     "}));
  EXPECT_EQ(after_up, (std::vector<std::string>{"kiwi ", "lemon", "     ", "     "}));
}

TEST_F(PickListTest, FittedIntoTheScreen) {
  std::uint8_t left = 0, right = 0, bottom = 0;
  frontend.call([&] {
    left = frontend.chr(57, 18);
    right = frontend.chr(79, 18);
    bottom = frontend.chr(57, 24);
  });
  key(ui::KEY_ESC);
  // 21 inside columns from 70 would pass column 78: moved to end at 79;
  // 5 rows from 20 would pass row 23: moved to end at 24.
  EXPECT_EQ(ui::pick_list(70, 20, 92, 26, entries, "", 10, 6, STRIDE, FRUIT), -1);
  EXPECT_EQ(left, 201);
  EXPECT_EQ(right, 187);
  EXPECT_EQ(bottom, 200);
}

TEST_F(PickListTest, ShiftArrowsMoveTheWindow) {
  std::uint8_t corner = 0;
  frontend.key(0x4D00, platform::SHIFT_LEFT);
  frontend.key(0x5000, platform::SHIFT_LEFT);
  frontend.call([&] { corner = frontend.chr(11, 6); });
  key(ui::KEY_ESC);
  EXPECT_EQ(pick(), -1);
  EXPECT_EQ(corner, 201);
}

class PickListMouseTest : public PickListTest {
 protected:
  void SetUp() override {
    PickListTest::SetUp();
    start(true);
    ui::put_cells(0, 2, 176, 80 * 23, 0x13);
    ASSERT_EQ(ui::mouse_present, 1);
  }
};

TEST_F(PickListMouseTest, CloseBoxCancels) {
  cell_press(13, 5, 1);
  EXPECT_EQ(pick(), -1);
  EXPECT_EQ(ui::mouse_buttons, 0);
}

TEST_F(PickListMouseTest, PressSelectsAndSecondPressChooses) {
  cell_press(15, 7, 1);  // apricot
  cell_press(15, 7, 0);
  cell_press(15, 7, 1);
  cell_press(15, 7, 0);
  EXPECT_EQ(pick(), 1);
}

TEST_F(PickListMouseTest, DragByTheFrame) {
  std::uint8_t moving = 0, moved = 0, old_corner = 0;
  cell_press(20, 5, 1);   // the top edge
  cell_press(24, 8, 1);   // held: the window follows, 4 right and 3 down
  frontend.call([&] { moving = frontend.attr(10, 5); });  // shown before the move
  cell_press(24, 8, 0);
  frontend.call([&] {
    moved = frontend.chr(14, 8);
    old_corner = frontend.chr(10, 5);
  });
  key(ui::KEY_ESC);
  EXPECT_EQ(pick(), -1);
  EXPECT_EQ(moving, 0x12);  // frame_moving_color while dragged
  EXPECT_EQ(moved, 201);
  EXPECT_EQ(old_corner, 176);
}

// A release and a new press that reach the program between two of its looks
// at a held button are a new press: on the selected entry it chooses it.
TEST_F(PickListMouseTest, ReleaseAndPressInOneWaitIsANewPress) {
  cell_press(15, 7, 1);  // apricot: selected, the press is taken
  frontend.call([] {
    ui::mouse_handler(0x04, 0, 15 * 8 + 4, 7 * 16 + 8);
    ui::mouse_handler(0x02, 1, 15 * 8 + 4, 7 * 16 + 8);
  });
  cell_press(15, 7, 0);
  key(ui::KEY_DOWN);
  key(ui::KEY_ENTER);
  EXPECT_EQ(pick(), 1);
}

// The same while dragging: the release ends the drag, and the new press on an
// entry selects it instead of moving the window.
TEST_F(PickListMouseTest, ReleaseAndPressInOneWaitEndsADrag) {
  std::uint8_t corner = 0;
  cell_press(20, 5, 1);  // the top edge: dragging
  frontend.call([] {
    ui::mouse_handler(0x04, 0, 20 * 8 + 4, 5 * 16 + 8);
    ui::mouse_handler(0x02, 1, 15 * 8 + 4, 8 * 16 + 8);  // banana
  });
  cell_press(15, 8, 0);
  frontend.call([&] { corner = frontend.chr(10, 5); });
  key(ui::KEY_ENTER);
  EXPECT_EQ(pick(), 2);
  EXPECT_EQ(corner, 201);  // the window stayed where it was
}

}  // namespace
