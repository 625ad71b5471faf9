// The list viewer: its layout, buttons and keys, scrolling both ways, moving
// by Shift+arrows and by dragging the frame, and the mouse on its buttons
// and close box.
#include "ui/list_viewer.h"

#include <string>
#include <vector>

#include "ui/events.h"
#include "ui_fixture.h"

namespace {

constexpr char QUESTION[] = " Table  has  changes  at  last time.\0 Do you want save?";
// Six lines for a box of three text rows and ten columns.
constexpr char LONG_LINES[] = "zero\0one one one one\0two\0three 3333333\0four\0five";

class ListViewerTest : public uitest::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    desktop();
  }
  static void desktop() { ui::put_cells(0, 2, 176, 80 * 23, 0x13); }
  void key(std::uint16_t k) { frontend.key(k); }
  void keys(const std::vector<std::uint16_t>& ks) {
    for (std::uint16_t k : ks) key(k);
  }
  std::string at(int col, int row, int n) const { return frontend.row_text(row, col, n); }
  void cell_mouse(int col, int row, int buttons) { frontend.mouse(col * 8 + 4, row * 16 + 8, buttons); }
  // Reads `n` cells of `row` from `col` when the program next waits.
  void look(std::string& out, int col, int row, int n) {
    frontend.call([&out, this, col, row, n] { out = at(col, row, n); });
  }
  int question(int set = 1) { return ui::show_list_box(20, 6, 60, 12, QUESTION, "Attention", 2, set); }
  // Box (10, 5)-(21, 12): 10 columns, 3 text rows (6, 7, 8), buttons on row 10.
  int long_box(int set = 2) { return ui::show_list_box(10, 5, 21, 12, LONG_LINES, "T", 6, set); }
};

TEST_F(ListViewerTest, QuestionLayout) {
  std::vector<std::string> rows;
  std::vector<std::uint8_t> attrs;
  frontend.call([&] {
    for (int r = 6; r <= 12; ++r) rows.push_back(at(20, r, 41));
    // window, button strip, frame, focused and other button, the desktop beside
    attrs = {frontend.attr(21, 7), frontend.attr(21, 9), frontend.attr(21, 12), frontend.attr(20, 6),
             frontend.attr(29, 10), frontend.attr(38, 10), frontend.attr(61, 8)};
  });
  key(ui::KEY_ESC);
  EXPECT_EQ(question(), -1);
  // w = 39: title at 20 + 19 - 4 = 35, buttons at 29, 38 and 47.
  EXPECT_EQ(rows[0], "\xC9\xCD[\xFE]" + std::string(10, '\xCD') + "Attention" + std::string(16, '\xCD') + "\xBB");
  EXPECT_EQ(rows[1], "\xBA Table  has  changes  at  last time.   \xBA");
  EXPECT_EQ(rows[2], "\xBA Do you want save?                     \xBA");
  EXPECT_EQ(rows[3], "\xBA" + std::string(39, ' ') + "\xBA");
  EXPECT_EQ(rows[4], "\xBA" + std::string(8, ' ') + " Yes\xDC    " + " No  \xDC   " + " Cancel \xDC" + std::string(4, ' ') +
                         "\xBA");
  EXPECT_EQ(rows[5], "\xBA" + std::string(9, ' ') + "\xDF\xDF\xDF\xDF     \xDF\xDF\xDF\xDF\xDF    \xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF" +
                         std::string(4, ' ') + "\xBA");
  EXPECT_EQ(rows[6], "\xC8" + std::string(39, '\xCD') + "\xBC");
  EXPECT_EQ(attrs, (std::vector<std::uint8_t>{0x1F, 0x78, 0x1F, 0x1F, 0x2F, 0x4B, 0x13}));
  // The box never reached the screen buffer: gone with the next flush.
  ui::flush_screen();
  EXPECT_EQ(frontend.cell(30, 8), 0x1300 | 176);
}

// A terminal resized while the Attention box waits: the box stays on the
// screen (the one taking the keys) until the next key redraws it, both for a
// larger and a smaller screen.
TEST_F(ListViewerTest, AResizeKeepsTheBoxOnScreen) {
  platform::set_resize_handler(ui::handle_screen_resize);
  std::string before, after_grow, after_shrink;
  look(before, 20, 6, 41);
  frontend.call([&] {
    frontend.set_size(100, 30);
    platform::machine().resize_pending = true;
  });
  look(after_grow, 20, 6, 41);
  frontend.call([&] {
    frontend.set_size(80, 24);
    platform::machine().resize_pending = true;
  });
  look(after_shrink, 20, 6, 41);
  key(ui::KEY_ESC);
  question();
  platform::set_resize_handler(nullptr);
  EXPECT_NE(before.find("Attention"), std::string::npos) << before;
  EXPECT_EQ(after_grow, before);
  EXPECT_EQ(after_shrink, before);
}

TEST_F(ListViewerTest, EnterEscAndTabThroughEachSetsButtons) {
  struct Case {
    int set;
    std::vector<std::uint16_t> keys;
    int expected;
  };
  const Case cases[] = {
      {1, {ui::KEY_ENTER}, 0},
      {1, {ui::KEY_TAB, ui::KEY_ENTER}, 1},
      {1, {ui::KEY_TAB, ui::KEY_TAB, ui::KEY_ENTER}, 2},
      {1, {ui::KEY_TAB, ui::KEY_TAB, ui::KEY_TAB, ui::KEY_ENTER}, 0},
      {8, {ui::KEY_TAB, ui::KEY_ENTER}, 1},
      {8, {ui::KEY_TAB, ui::KEY_TAB, ui::KEY_ENTER}, 0},
      {2, {ui::KEY_TAB, ui::KEY_ENTER}, 0},
      {1, {ui::KEY_TAB, ui::KEY_ESC}, -1},
      {1, {0x1E61, ui::KEY_DOWN, ui::KEY_RIGHT, ui::EV_MOUSE, ui::KEY_TAB, ui::KEY_ENTER}, 1},
  };
  for (const Case& c : cases) {
    keys(c.keys);
    EXPECT_EQ(question(c.set), c.expected) << "set " << c.set << ", " << c.keys.size() << " keys";
  }
}

TEST_F(ListViewerTest, ButtonsOfOneAndTwoButtonSets) {
  std::string one, two;
  look(one, 20, 10, 41);
  key(ui::KEY_ESC);
  question(2);
  look(two, 20, 10, 41);
  key(ui::KEY_ESC);
  question(8);
  // One button: w / 2 = 19 from the left edge; two: w / 4 = 9 apart.
  EXPECT_EQ(one, "\xBA" + std::string(18, ' ') + " Ok \xDC" + std::string(16, ' ') + "\xBA");
  EXPECT_EQ(two, "\xBA" + std::string(8, ' ') + " Ok \xDC    " + " Repeat   \xDC" + std::string(11, ' ') + "\xBA");
}

TEST_F(ListViewerTest, ScrollsDownAndRightWithinTheLines) {
  std::vector<std::string> start, down, bottom, right, far_right, back;
  auto rows = [&](std::vector<std::string>& out) {
    frontend.call([&] { for (int r = 6; r <= 8; ++r) out.push_back(at(11, r, 10)); });
  };
  rows(start);
  key(ui::KEY_DOWN);
  rows(down);
  keys({ui::KEY_DOWN, ui::KEY_DOWN, ui::KEY_DOWN, ui::KEY_DOWN});  // stops at 6 - 3
  rows(bottom);
  key(ui::KEY_RIGHT);
  rows(right);
  // The widest shown line is 13 long: at most 3 to the right.
  for (int i = 0; i < 8; ++i) key(ui::KEY_RIGHT);
  rows(far_right);
  keys({ui::KEY_UP, ui::KEY_UP, ui::KEY_UP, ui::KEY_UP, ui::KEY_LEFT, ui::KEY_LEFT, ui::KEY_LEFT, ui::KEY_LEFT,
        ui::KEY_LEFT, ui::KEY_LEFT});
  rows(back);
  key(ui::KEY_ENTER);
  EXPECT_EQ(long_box(), 0);
  EXPECT_EQ(start, (std::vector<std::string>{"zero      ", "one one on", "two       "}));
  EXPECT_EQ(down, (std::vector<std::string>{"one one on", "two       ", "three 3333"}));
  EXPECT_EQ(bottom, (std::vector<std::string>{"three 3333", "four      ", "five      "}));
  EXPECT_EQ(right, (std::vector<std::string>{"hree 33333", "our       ", "ive       "}));
  EXPECT_EQ(far_right, (std::vector<std::string>{"ee 3333333", "r         ", "e         "}));
  EXPECT_EQ(back, (std::vector<std::string>{"zero      ", "one one on", "two       "}));
}

TEST_F(ListViewerTest, NoScrollingWhenEverythingFits) {
  std::vector<std::string> rows;
  keys({ui::KEY_DOWN, ui::KEY_RIGHT, ui::KEY_RIGHT});
  frontend.call([&] { for (int r = 7; r <= 8; ++r) rows.push_back(at(21, r, 5)); });
  key(ui::KEY_ESC);
  question();
  EXPECT_EQ(rows, (std::vector<std::string>{" Tabl", " Do y"}));
}

TEST_F(ListViewerTest, ShiftArrowsMoveTheBoxWithinTheScreen) {
  struct Case {
    int x1, y1;
    std::uint16_t key;
    int x, y;  // where the top-left corner is afterwards
  };
  // Box (x1, y1)-(x1 + 11, y1 + 7).
  const Case cases[] = {
      {10, 5, ui::KEY_SHIFT_UP, 10, 4},    {10, 2, ui::KEY_SHIFT_UP, 10, 2},
      {10, 5, ui::KEY_SHIFT_DOWN, 10, 6},  {10, 17, ui::KEY_SHIFT_DOWN, 10, 18},
      {10, 5, ui::KEY_SHIFT_LEFT, 9, 5},   {0, 5, ui::KEY_SHIFT_LEFT, 0, 5},
      {10, 5, ui::KEY_SHIFT_RIGHT, 11, 5}, {68, 5, ui::KEY_SHIFT_RIGHT, 69, 5},
  };
  for (const Case& c : cases) {
    desktop();
    std::uint8_t corner = 0;
    key(c.key);
    frontend.call([&] { corner = frontend.chr(c.x, c.y); });
    key(ui::KEY_ESC);
    ui::show_list_box(c.x1, c.y1, c.x1 + 11, c.y1 + 7, LONG_LINES, "", 6, 2);
    EXPECT_EQ(corner, 201) << c.x1 << "," << c.y1 << " key " << std::hex << c.key;
  }
  // At the bottom limit y2 is 25, one past the screen: a further Shift+Down
  // keeps it there.
  std::uint8_t corner = 0;
  keys({ui::KEY_SHIFT_DOWN, ui::KEY_SHIFT_DOWN});
  frontend.call([&] { corner = frontend.chr(10, 18); });
  key(ui::KEY_ESC);
  ui::show_list_box(10, 17, 21, 24, LONG_LINES, "", 6, 2);
  EXPECT_EQ(corner, 201);
}

class ListViewerMouseTest : public ListViewerTest {
 protected:
  void SetUp() override {
    start(true);
    desktop();
    ASSERT_EQ(ui::mouse_present, 1);
  }
};

TEST_F(ListViewerMouseTest, APressOnAButtonChoosesItAtOnce) {
  struct Case {
    int col;
    int expected;
  };
  // Labels " Yes" 29-32, " No  " 38-42, " Cancel " 47-54.
  for (const Case c : {Case{29, 0}, Case{32, 0}, Case{38, 1}, Case{42, 1}, Case{47, 2}, Case{54, 2}}) {
    cell_mouse(c.col, 10, 1);
    EXPECT_EQ(question(), c.expected) << c.col;
    EXPECT_EQ(ui::mouse_buttons, 0);
    cell_mouse(c.col, 10, 0);
    key(ui::KEY_ESC);
    EXPECT_EQ(question(), -1);  // the release alone chooses nothing
  }
  // Beside a label, or on the shadow row: nothing.
  cell_mouse(33, 10, 1);
  cell_mouse(33, 10, 0);
  cell_mouse(30, 11, 1);
  cell_mouse(30, 11, 0);
  key(ui::KEY_ENTER);
  EXPECT_EQ(question(), 0);
}

TEST_F(ListViewerMouseTest, CloseBoxCancels) {
  cell_mouse(23, 6, 1);
  EXPECT_EQ(question(), -1);
  EXPECT_EQ(ui::mouse_buttons, 0);
}

TEST_F(ListViewerMouseTest, DragByTheFrameAndRelease) {
  std::uint8_t moving = 0, moved = 0, plain = 0, old_corner = 0;
  cell_mouse(30, 6, 1);  // the top edge
  cell_mouse(35, 9, 1);  // held: the box follows, 5 right and 3 down
  frontend.wait_ms(100);  // shown at the next tick
  frontend.call([&] { moving = frontend.attr(25, 9); });
  cell_mouse(35, 9, 0);
  frontend.call([&] {
    moved = frontend.chr(25, 9);
    plain = frontend.attr(25, 9);
    old_corner = frontend.chr(20, 6);
  });
  key(ui::KEY_ESC);
  EXPECT_EQ(question(), -1);
  EXPECT_EQ(moving, 0x12);
  EXPECT_EQ(moved, 201);
  EXPECT_EQ(plain, 0x1F);
  EXPECT_EQ(old_corner, 176);
}

TEST_F(ListViewerMouseTest, DraggingStopsAtTheScreenEdges) {
  std::uint8_t left_top = 0, right_bottom = 0;
  cell_mouse(25, 6, 1);  // the top edge, grabbed 5 columns right of the corner
  cell_mouse(0, 0, 1);   // x1 stops at -1, y1 at row 2
  frontend.wait_ms(100);
  frontend.call([&] { left_top = frontend.chr(0, 2); });
  cell_mouse(79, 24, 1);  // x1 stops at 80 - 39 - 1 = 40, y1 at 25 - 2 - 4 = 19
  frontend.wait_ms(100);
  frontend.call([&] { right_bottom = frontend.chr(40, 19); });
  cell_mouse(79, 24, 0);
  key(ui::KEY_ESC);
  EXPECT_EQ(question(), -1);
  EXPECT_EQ(left_top, 205);  // the top edge; its corner is off the screen
  EXPECT_EQ(right_bottom, 201);
}

}  // namespace
