// The event wait, the keyboard translations and the status line, read back
// from the headless frontend's text page.
#include "ui/events.h"

#include <string>

#include "ui/format.h"
#include "ui_fixture.h"

namespace {

using uitest::UiTest;
using uitest::day_time;

class EventsTest : public UiTest {};

TEST_F(EventsTest, ClockShowsColonOnOddSecondsAndTheDayAfterTheMonth) {
  clock.set_local_time(day_time(9, 11, 10, 5, 7));
  ui::draw_status_line();
  // Month entry from column 80 - 18 = 62, the day directly after it, three
  // cells of fill, then the time.
  EXPECT_EQ(frontend.row_text(0, 62, 14), "Nov ,9   10:05");
  for (int x = 62; x <= 67; ++x) EXPECT_EQ(frontend.attr(x, 0), 0x7E) << x;
  for (int x = 68; x <= 70; ++x) EXPECT_EQ(frontend.attr(x, 0), 0x71) << x;  // menu_color fill
  for (int x = 71; x <= 75; ++x) EXPECT_EQ(frontend.attr(x, 0), 0x7E) << x;

  clock.advance_ms(1000);  // 10:05:08
  ui::draw_status_line();
  EXPECT_EQ(frontend.row_text(0, 71, 5), "10 05");
}

TEST_F(EventsTest, TwoDigitDayPushesTheTime) {
  clock.set_local_time(day_time(17, 10, 9, 3, 1));
  ui::draw_status_line();
  EXPECT_EQ(frontend.row_text(0, 62, 15), "Oct, 17   09:03");
}

TEST_F(EventsTest, StatusLineLayout) {
  ui::draw_status_line();
  EXPECT_EQ(frontend.row_text(0, 0, 56), ui::STATUS_BANNER);
  for (int x = 0; x < 56; ++x) ASSERT_EQ(frontend.attr(x, 0), 0x78) << x;
  // Status fill: cells 0..39 status_left_color, the rest menu_color (row 1 too).
  EXPECT_EQ(frontend.cell(79, 0), 0x7120);
  EXPECT_EQ(frontend.attr(40, 1) , 0x71);
}

// A floating window waiting in compose_buffer for the next flush survives a
// status-line redraw (the status line is composed in cells of its own).
TEST_F(EventsTest, StatusLineLeavesAPendingFloatingWindowAlone) {
  ui::begin_floating_window();
  ui::put_cells(0, 2, 'W', 80, 0x2E);
  ui::end_floating_window();
  ui::draw_status_line();
  ui::flush_screen();
  EXPECT_EQ(frontend.cell(0, 2), 0x2E00 | 'W');
  EXPECT_EQ(frontend.cell(79, 2), 0x2E00 | 'W');
  EXPECT_EQ(frontend.row_text(0, 0, 56), ui::STATUS_BANNER);
}

TEST_F(EventsTest, OneTopRowShowsOnlyTheBanner) {
  start(false, 1);
  frontend.text("");
  ui::draw_status_line();
  EXPECT_EQ(frontend.row_text(0, 0, 56), ui::STATUS_BANNER);
  for (int x = 56; x < 80; ++x) EXPECT_EQ(frontend.cell(x, 0), 0x7120) << x;
  // Row 1 belongs to the screen area and is not touched by the status line.
  EXPECT_EQ(frontend.cell(0, 1), 0x0720);
}

TEST_F(EventsTest, NoTopRowsDrawsNothing) {
  start(false, 0);
  ui::draw_status_line();
  EXPECT_EQ(frontend.cell(0, 0), 0x0720);
}

TEST_F(EventsTest, ShiftTranslations) {
  struct Case { std::uint16_t key; std::uint8_t shift; std::uint16_t expected; };
  const Case cases[] = {
      {0x4800, platform::SHIFT_LEFT, 0x06FF},  // Shift+Up
      {0x4800, 0, 0x4800},                     // Up
      {0x1C0D, platform::SHIFT_RIGHT, 0x0DFF}, // Shift+Enter
      {0x4838, platform::SHIFT_LEFT, 0x06FF},  // Shift+keypad 8: by scan code
      {0x4D00, platform::SHIFT_LEFT, 0x08FF},  // Shift+Right
      {0x3920, platform::SHIFT_LEFT, 0x05FF},  // Shift+Space
      {0x1E41, platform::SHIFT_LEFT, 0x1E41},  // Shift+A unchanged
      {0x48E0, 0, 0x4800},                     // grey Up
      {0x00E0, 0, 0x00E0},                     // E0h with no scan code stays
      {0x73E0, 0, 0x7300},                     // grey Ctrl+Left
      {0x23E0, 0, 0x23E0},                     // р on H: a letter's scan code
      {0x011B, platform::SHIFT_CTRL, 0x011B},  // Ctrl is not Shift
  };
  for (const Case& c : cases) frontend.key(c.key, c.shift);
  for (const Case& c : cases) EXPECT_EQ(ui::wait_event(), c.expected) << std::hex << c.key;
}

TEST_F(EventsTest, KeyboardTestSeesAZeroCode) {
  platform::type_key(0x0000);
  EXPECT_EQ(ui::keyboard_call(1), 0xFFFF);
  EXPECT_EQ(ui::keyboard_call(0), 0);
  EXPECT_EQ(ui::keyboard_call(1), 0);
}

TEST_F(EventsTest, UserScreenViewSwallowsItsKeyAndReturnsNone) {
  bool shown_during = false;
  frontend.key(ui::USER_SCREEN_KEY);
  frontend.call([&] { shown_during = frontend.user_screen_shown(); });
  frontend.key(0x2D78);  // x: ends the view, not returned
  frontend.key(0x1579);  // y
  EXPECT_EQ(ui::wait_event(), ui::EV_NONE);
  EXPECT_TRUE(shown_during);
  EXPECT_FALSE(frontend.user_screen_shown());
  EXPECT_EQ(ui::wait_event(), 0x1579);
}

TEST_F(EventsTest, ScreenResizedDuringTheUserScreenViewKeepsTheProgramScreen) {
  ui::put_cells(0, 2, 'A', 80 * 23, 0x1F);
  frontend.key(ui::USER_SCREEN_KEY);
  frontend.call([&] { frontend.set_size(100, 30); });
  frontend.key(0x2D78);
  EXPECT_EQ(ui::wait_event(), ui::EV_NONE);
  EXPECT_EQ(ui::screen_cols, 100);
  EXPECT_EQ(ui::screen_rows, 28);
  ui::flush_screen();
  EXPECT_EQ(frontend.cell(79, 24), 0x1F00 | 'A');
  EXPECT_EQ(frontend.chr(99, 29), 176);
}

TEST_F(EventsTest, LeftCtrlAndAltTogetherAreOneEventAndClearTheirBits) {
  platform::machine().flags2 = platform::FLAG2_LEFT_CTRL | platform::FLAG2_LEFT_ALT;
  EXPECT_EQ(ui::wait_event(), ui::EV_CTRL_ALT);
  EXPECT_EQ(platform::machine().flags2, 0);
}

TEST_F(EventsTest, HeldMouseButtonIsAnEvent) {
  start(true);
  ASSERT_EQ(ui::mouse_present, 1);
  frontend.mouse(8 * 10 + 3, 16 * 5 + 2, 1);
  EXPECT_EQ(ui::wait_event(), ui::EV_MOUSE);
  EXPECT_EQ(ui::mouse_col, 10);
  EXPECT_EQ(ui::mouse_row, 5);
  EXPECT_EQ(ui::mouse_buttons, 1);
  // Still held, not yet acted on: again at the next tick (the idle wakes on
  // the clock's tick grid, which may lie up to one tick after the count's).
  frontend.wait_ms(1000);  // keeps the script from ending with its Esc
  const std::uint64_t t0 = clock.now_us();
  EXPECT_EQ(ui::wait_event(), ui::EV_MOUSE);
  EXPECT_LE(clock.now_us() - t0, 2u * 54925u);
}

// A screen that does not take presses (a table waiting for Esc) calls again
// at once: an unchanged held button comes back once per tick, not in a spin.
TEST_F(EventsTest, HeldButtonNobodyTakesComesBackOncePerTick) {
  start(true);
  frontend.mouse(80, 80, 1);
  ASSERT_EQ(ui::wait_event(), ui::EV_MOUSE);
  frontend.wait_ms(5000);
  const std::uint64_t t0 = clock.now_us();
  for (int i = 0; i < 10; ++i) ASSERT_EQ(ui::wait_event(), ui::EV_MOUSE) << i;
  // Ten more reports need ten tick boundaries (54.9 ms apart).
  EXPECT_GT(clock.now_us() - t0, 9u * 54925u);
  EXPECT_LT(clock.now_us() - t0, 11u * 54925u);
  ui::mouse_handler(0x01, 1, 200, 80);  // a move is reported at once
  const std::uint64_t t1 = clock.now_us();
  EXPECT_EQ(ui::wait_event(), ui::EV_MOUSE);
  EXPECT_EQ(clock.now_us(), t1);
}

TEST_F(EventsTest, PressAlreadyActedOnComesBackOnlyAfterATickOrAMove) {
  start(true);
  frontend.mouse(80, 80, 1);
  ASSERT_EQ(ui::wait_event(), ui::EV_MOUSE);
  ASSERT_TRUE(frontend.script_done());
  ui::click_taken = 1;  // the consumer took this press
  frontend.wait_ms(500);  // nothing else happens meanwhile
  const std::uint64_t t0 = clock.now_us();
  EXPECT_EQ(ui::wait_event(), ui::EV_MOUSE);
  const std::uint64_t t1 = clock.now_us();
  EXPECT_GT(t1, t0);          // slept until the next tick: no spinning
  EXPECT_LE(t1 - t0, 55000u);
  ui::mouse_handler(0x01, 1, 120, 80);  // the driver reports a move while held: at once
  const std::uint64_t t2 = clock.now_us();
  EXPECT_EQ(ui::wait_event(), ui::EV_MOUSE);
  EXPECT_LT(clock.now_us() - t2, 55000u);
  EXPECT_EQ(ui::mouse_col, 15);
}

TEST_F(EventsTest, ClockKeepsRunningWhileWaiting) {
  clock.set_local_time(day_time(9, 11, 10, 5, 7));
  frontend.wait_ms(1600);  // the status line is redrawn about every 494 ms
  bool colon_later = true;
  frontend.call([&] { colon_later = frontend.row_text(0, 73, 1) == ":"; });
  frontend.key(0x1C0D);
  EXPECT_EQ(ui::wait_event(), 0x1C0D);
  EXPECT_FALSE(colon_later);  // 10:05:08 drawn during the wait
}

// The tick count restarts at midnight; the clock keeps being redrawn.
TEST_F(EventsTest, ClockRunsOnAcrossMidnight) {
  platform::LocalTime t = day_time(9, 11, 23, 59, 59);
  t.micro = 500000;
  clock.set_local_time(t);
  frontend.wait_ms(1500);  // to 00:00:01
  std::string date;
  frontend.call([&] { date = frontend.row_text(0, 62, 7); });
  frontend.key(0x1C0D);
  EXPECT_EQ(ui::wait_event(), 0x1C0D);
  EXPECT_EQ(date, "Nov ,10");
}

TEST(FormatTest, PutDigitsKeepsExactlyTheWidth) {
  struct Case { std::uint16_t value; int width; const char* text; };
  const Case cases[] = {{12345, 4, "2345"}, {7, 2, "07"}, {0, 3, "000"}, {65535, 5, "65535"}};
  for (const Case& c : cases) {
    char buf[8] = "#######";
    ui::put_digits(c.value, buf, c.width);
    EXPECT_EQ(std::string(buf, c.width), c.text);
    EXPECT_EQ(buf[c.width], '#');  // no terminator
  }
}

TEST(FormatTest, FormatClock) {
  char buf[8];
  ui::format_clock(day_time(1, 1, 7, 9, 0), buf, 1);
  EXPECT_STREQ(buf, "07:09");
  ui::format_clock(day_time(1, 1, 23, 59, 0), buf, 0);
  EXPECT_STREQ(buf, "23 59");
}

}  // namespace
