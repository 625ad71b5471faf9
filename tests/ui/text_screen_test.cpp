// The off-screen buffer and its primitives, read back from the buffer and,
// after a flush, from the headless frontend's text page.
#include "ui/text_screen.h"

#include <string>

#include "ui_fixture.h"

namespace {

using uitest::UiTest;

class TextScreenTest : public UiTest {
 protected:
  // Every cell of draw_target set to one value, so untouched cells show.
  static void clear_to(std::uint16_t cell) {
    std::fill_n(ui::text_screen.draw_target, ui::screen_rows * ui::screen_cols, cell);
  }
};

constexpr std::uint16_t BLANK = 0x0700 | '.';

TEST_F(TextScreenTest, EightyByTwentyFiveHasTwentyThreeRowsFlushedFromRowTwo) {
  EXPECT_EQ(ui::screen_cols, 80);
  EXPECT_EQ(ui::screen_rows, 23);
  clear_to(BLANK);
  ui::put_cells(0, 2, 'A', 1, 0x1E);
  ui::put_cells(79, 24, 'Z', 1, 0x2F);
  // The top rows belong to the status line: a flush leaves them alone.
  *platform::text_cell(5, 1) = 0x4000 | 'm';
  ui::flush_screen();
  EXPECT_EQ(frontend.cell(0, 2), 0x1E00 | 'A');
  EXPECT_EQ(frontend.cell(79, 24), 0x2F00 | 'Z');
  EXPECT_EQ(frontend.cell(1, 2), BLANK);
  EXPECT_EQ(frontend.cell(5, 1), 0x4000 | 'm');
}

TEST_F(TextScreenTest, PutCellsIgnoresStartsOutsideTheScreenArea) {
  struct Case { int x, y; };
  const Case outside[] = {{0, 1}, {-1, 5}, {80, 5}, {0, 25}, {10, 0}};
  for (const Case& c : outside) {
    clear_to(BLANK);
    ui::put_cells(c.x, c.y, 'X', 3, 0x4F);
    for (int i = 0; i < ui::screen_rows * ui::screen_cols; ++i)
      ASSERT_EQ(ui::text_screen.draw_target[i], BLANK) << c.x << "," << c.y << " wrote cell " << i;
  }
}

TEST_F(TextScreenTest, PutCellsRunsOnToTheNextRowAndAttributeZeroKeepsAttributes) {
  clear_to(BLANK);
  ui::put_cells(78, 3, 'R', 4, 0x1F);  // 78, 79 of row 3, then 0, 1 of row 4
  EXPECT_EQ(buffer_cell(78, 3), 0x1F00 | 'R');
  EXPECT_EQ(buffer_cell(79, 3), 0x1F00 | 'R');
  EXPECT_EQ(buffer_cell(0, 4), 0x1F00 | 'R');
  EXPECT_EQ(buffer_cell(1, 4), 0x1F00 | 'R');
  EXPECT_EQ(buffer_cell(2, 4), BLANK);
  EXPECT_EQ(buffer_cell(77, 3), BLANK);

  ui::put_cells(78, 3, 'k', 3, 0);  // characters only
  EXPECT_EQ(buffer_cell(78, 3), 0x1F00 | 'k');
  EXPECT_EQ(buffer_cell(0, 4), 0x1F00 | 'k');
  EXPECT_EQ(buffer_cell(1, 4), 0x1F00 | 'R');

  ui::put_cells(10, 10, 'Q', 0, 0x70);  // a count of 0 writes nothing
  EXPECT_EQ(buffer_cell(10, 10), BLANK);
}

TEST_F(TextScreenTest, PutCellsStopsAtTheEndOfTheBuffer) {
  clear_to(BLANK);
  // The desktop fill from the last cell with a count far too large: only the
  // screen area is written (the buffer holds top_rows more rows, left zero).
  ui::put_cells(79, 24, 'D', 1000, 0x13);
  EXPECT_EQ(buffer_cell(79, 24), 0x1300 | 'D');
  const auto& buf = ui::text_screen.screen_buffer;
  for (std::size_t i = 23 * 80; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0) << i;
}

TEST_F(TextScreenTest, FillBoxClipsToTheScreenArea) {
  clear_to(BLANK);
  ui::fill_box(-5, 0, 10, 100, '#', 0x5A);
  for (int y = 2; y <= 24; ++y) {
    for (int x = 0; x <= 10; ++x) ASSERT_EQ(buffer_cell(x, y), 0x5A00 | '#') << x << "," << y;
    ASSERT_EQ(buffer_cell(11, y), BLANK) << y;
  }

  // Rectangles wholly outside draw nothing.
  const int outside[][4] = {{-9, 3, -1, 6}, {80, 3, 90, 6}, {5, 0, 9, 1}, {5, 25, 9, 30}};
  for (const auto& r : outside) {
    clear_to(BLANK);
    ui::fill_box(r[0], r[1], r[2], r[3], '#', 0x5A);
    for (int i = 0; i < ui::screen_rows * ui::screen_cols; ++i)
      ASSERT_EQ(ui::text_screen.draw_target[i], BLANK) << r[0] << "," << r[1];
  }

  clear_to(BLANK);
  ui::fill_box(70, 20, 85, 30, '+', 0x21);  // the lower right corner
  EXPECT_EQ(buffer_cell(70, 20), 0x2100 | '+');
  EXPECT_EQ(buffer_cell(79, 24), 0x2100 | '+');
  EXPECT_EQ(buffer_cell(69, 20), BLANK);
  EXPECT_EQ(buffer_cell(70, 19), BLANK);
  EXPECT_EQ(buffer_cell(0, 21), BLANK);  // no run onto the next row
}

TEST_F(TextScreenTest, FrameStylesDrawTheirCharacters) {
  clear_to(BLANK);
  ui::draw_frame(10, 5, 20, 9, 0x1F, ui::FRAME_DOUBLE);
  EXPECT_EQ(buffer_cell(10, 5), 0x1F00 | 201);
  EXPECT_EQ(buffer_cell(10, 9), 0x1F00 | 200);
  EXPECT_EQ(buffer_cell(20, 5), 0x1F00 | 187);
  EXPECT_EQ(buffer_cell(20, 9), 0x1F00 | 188);
  for (int y = 6; y <= 8; ++y) {
    EXPECT_EQ(buffer_cell(10, y), 0x1F00 | 186);
    EXPECT_EQ(buffer_cell(20, y), 0x1F00 | 186);
    EXPECT_EQ(buffer_cell(15, y), BLANK);  // the inside is not touched
  }
  for (int x = 11; x <= 19; ++x) {
    EXPECT_EQ(buffer_cell(x, 5), 0x1F00 | 205);
    EXPECT_EQ(buffer_cell(x, 9), 0x1F00 | 205);
  }

  clear_to(BLANK);
  ui::draw_frame(10, 5, 20, 9, 0x71, ui::FRAME_MIXED);
  EXPECT_EQ(buffer_cell(10, 5), 0x7100 | 213);
  EXPECT_EQ(buffer_cell(10, 9), 0x7100 | 212);
  EXPECT_EQ(buffer_cell(20, 5), 0x7100 | 184);
  EXPECT_EQ(buffer_cell(20, 9), 0x7100 | 190);
  EXPECT_EQ(buffer_cell(10, 7), 0x7100 | 179);
  EXPECT_EQ(buffer_cell(15, 9), 0x7100 | 205);
}

TEST_F(TextScreenTest, FrameWithLeftColumnMinusOneHasNoLeftSide) {
  clear_to(BLANK);
  ui::draw_frame(-1, 5, 12, 9, 0x1F, ui::FRAME_DOUBLE);
  // Horizontal edges from column 0 to 11, the right side at 12.
  for (int x = 0; x <= 11; ++x) {
    EXPECT_EQ(buffer_cell(x, 5), 0x1F00 | 205) << x;
    EXPECT_EQ(buffer_cell(x, 9), 0x1F00 | 205) << x;
  }
  EXPECT_EQ(buffer_cell(12, 5), 0x1F00 | 187);
  EXPECT_EQ(buffer_cell(12, 7), 0x1F00 | 186);
  EXPECT_EQ(buffer_cell(12, 9), 0x1F00 | 188);
  for (int y = 6; y <= 8; ++y) EXPECT_EQ(buffer_cell(0, y), BLANK) << y;
  // Nothing spilled onto the end of the row above.
  EXPECT_EQ(buffer_cell(79, 4), BLANK);
  EXPECT_EQ(buffer_cell(79, 6), BLANK);
}

TEST_F(TextScreenTest, FrameRightSideAndBottomCornersOnlyInsideTheScreen) {
  clear_to(BLANK);
  ui::draw_frame(70, 20, 80, 26, 0x1F, ui::FRAME_DOUBLE);  // x2 off the right, y2 below
  EXPECT_EQ(buffer_cell(70, 20), 0x1F00 | 201);
  EXPECT_EQ(buffer_cell(70, 24), 0x1F00 | 186);
  for (int x = 71; x <= 79; ++x) EXPECT_EQ(buffer_cell(x, 20), 0x1F00 | 205) << x;
  // No right side at column 80: the row below starts clean.
  EXPECT_EQ(buffer_cell(0, 21), BLANK);
  EXPECT_EQ(buffer_cell(0, 20), BLANK);
}

TEST_F(TextScreenTest, OverlayCellsOfZeroShowTheScreenBuffer) {
  clear_to(BLANK);
  ui::put_cells(0, 2, 'S', 80 * 23, 0x13);
  ui::begin_floating_window();
  ui::put_cells(5, 6, 'W', 3, 0x70);              // a window of three cells
  ui::put_cells(9, 6, 0, 1, 0);                   // character 0 with attribute 0 stays clear
  ui::text_screen.draw_target[(7 - 2) * 80 + 5] = 0x0100;  // non-zero: attribute 1, character 0
  ui::end_floating_window();
  EXPECT_EQ(ui::text_screen.draw_target, ui::text_screen.screen_buffer.data());
  ui::flush_screen();
  EXPECT_EQ(frontend.cell(4, 6), 0x1300 | 'S');
  for (int x = 5; x <= 7; ++x) EXPECT_EQ(frontend.cell(x, 6), 0x7000 | 'W') << x;
  EXPECT_EQ(frontend.cell(8, 6), 0x1300 | 'S');
  EXPECT_EQ(frontend.cell(9, 6), 0x1300 | 'S');
  EXPECT_EQ(frontend.cell(5, 7), 0x0100);
  EXPECT_EQ(frontend.cell(79, 24), 0x1300 | 'S');

  // The overlay lasts one flush: the next shows the screen buffer alone.
  EXPECT_EQ(ui::text_screen.overlay_pending, 0);
  ui::flush_screen();
  EXPECT_EQ(frontend.cell(5, 6), 0x1300 | 'S');
}

TEST_F(TextScreenTest, PutTextKeepsAttributes) {
  clear_to(0x4E00 | ' ');
  ui::put_text(3, 4, "Ok\xB0");
  EXPECT_EQ(buffer_cell(3, 4), 0x4E00 | 'O');
  EXPECT_EQ(buffer_cell(4, 4), 0x4E00 | 'k');
  EXPECT_EQ(buffer_cell(5, 4), 0x4E00 | 0xB0);
  EXPECT_EQ(buffer_cell(6, 4), 0x4E00 | ' ');
}

TEST_F(TextScreenTest, ComposeBufferSizeFollowsTheScreenSize) {
  struct Case { int cols, rows, size; };
  // Full-screen bytes: 4000, 8000, 15840, 4050 (not a multiple of 16), 16400.
  const Case cases[] = {{80, 25, 8192}, {80, 50, 8192}, {132, 60, 15840}, {81, 25, 8208}, {164, 50, 16400}};
  for (const Case& c : cases) {
    frontend.set_size(c.cols, c.rows);
    start();
    EXPECT_EQ(ui::settings().compose_buffer_size(), c.size) << c.cols << "x" << c.rows;
    EXPECT_EQ(ui::text_screen.compose_buffer.size() * 2, static_cast<std::size_t>(c.size));
    EXPECT_EQ(ui::text_screen.screen_buffer.size(), static_cast<std::size_t>(c.cols * c.rows));
    EXPECT_EQ(ui::screen_rows, c.rows - 2);
  }
}

TEST_F(TextScreenTest, TopRowsOneGivesOneMoreRow) {
  start(false, 1);
  EXPECT_EQ(ui::screen_rows, 24);
  clear_to(BLANK);
  ui::put_cells(0, 1, 'T', 1, 0x17);
  ui::put_cells(0, 0, 'X', 1, 0x17);  // row 0 is the status line's
  ui::flush_screen();
  EXPECT_EQ(frontend.cell(0, 1), 0x1700 | 'T');
  EXPECT_NE(frontend.chr(0, 0), 'X');
}

TEST_F(TextScreenTest, UserScreenComesBackAtRestore) {
  // What the text page held before the program: saved, then put back.
  for (int x = 0; x < 80; ++x) *platform::text_cell(x, 3) = static_cast<std::uint16_t>(0x0700 | ('a' + x % 26));
  platform::set_cursor_position(3, 7);
  ui::save_user_screen();
  // The program's own screen has no cursor: off the page, where neither
  // frontend draws one.
  EXPECT_GT(platform::machine().video.cursor_row, platform::machine().video.rows_minus_1);
  EXPECT_GE(platform::machine().video.cursor_col, platform::machine().video.cols);
  clear_to(BLANK);
  ui::flush_screen();
  ui::set_cursor(0, 0);
  EXPECT_EQ(frontend.cell(0, 3), BLANK);
  ui::restore_user_screen();
  EXPECT_EQ(frontend.cell(0, 3), 0x0700 | 'a');
  EXPECT_EQ(frontend.cell(27, 3), 0x0700 | 'b');
  EXPECT_EQ(platform::machine().video.cursor_row, 3);
  EXPECT_EQ(platform::machine().video.cursor_col, 7);
  EXPECT_TRUE(frontend.user_screen_shown());
}

}  // namespace

namespace {

TEST_F(TextScreenTest, ResizeKeepsTheScreenAndShadesTheNewCells) {
  platform::set_resize_handler(ui::handle_screen_resize);
  ui::text_screen.user_screen_shown = false;  // the program's screen is up
  clear_to(BLANK);
  ui::put_cells(79, 24, 'E', 1, 0x4F);
  ui::put_cells(0, 2, 'S', 1, 0x4F);
  frontend.set_size(100, 30);
  platform::machine().resize_pending = true;
  platform::bios_test_key();  // the owner answers where the program looks for keys
  EXPECT_EQ(ui::screen_cols, 100);
  EXPECT_EQ(ui::screen_rows, 28);
  EXPECT_EQ(platform::machine().video.cols, 100);
  EXPECT_EQ(ui::settings().compose_buffer_size(), 8192);  // 6000 bytes
  EXPECT_EQ(frontend.cell(0, 2), 0x4F00 | 'S');
  EXPECT_EQ(frontend.cell(79, 24), 0x4F00 | 'E');
  const std::uint16_t shade = static_cast<std::uint16_t>(ui::settings().color(ui::DESKTOP_COLOR) << 8 | 176);
  EXPECT_EQ(frontend.cell(80, 24), shade);
  EXPECT_EQ(frontend.cell(99, 29), shade);
  EXPECT_EQ(frontend.cell(0, 25), shade);

  // Smaller again: what still fits stays.
  frontend.set_size(80, 24);
  platform::machine().resize_pending = true;
  platform::bios_test_key();
  EXPECT_EQ(ui::screen_cols, 80);
  EXPECT_EQ(ui::screen_rows, 22);
  EXPECT_EQ(frontend.cell(0, 2), 0x4F00 | 'S');
  EXPECT_EQ(frontend.cell(79, 23), BLANK);
  EXPECT_EQ(frontend.cell(0, 23), BLANK);
  // While the user's own screen is shown (Alt+F5) the program's waits.
  ui::restore_user_screen();
  frontend.set_size(90, 25);
  platform::machine().resize_pending = true;
  platform::bios_test_key();
  EXPECT_EQ(ui::screen_cols, 80);
  EXPECT_TRUE(frontend.user_screen_shown());
  ui::save_user_screen();
  platform::bios_test_key();
  EXPECT_EQ(ui::screen_cols, 90);
  EXPECT_EQ(frontend.cell(0, 2), 0x4F00 | 'S');
  EXPECT_FALSE(platform::machine().resize_pending);
  platform::set_resize_handler(nullptr);
}

}  // namespace
