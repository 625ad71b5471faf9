// A fresh machine on the headless frontend and the virtual clock, with the
// screen measured and its buffers allocated, for the interface tests.
#pragma once
#include <gtest/gtest.h>

#include "platform/frontends/headless.h"
#include "platform/graphics/graphics.h"
#include "platform/machine/machine.h"
#include "ui/menu.h"
#include "ui/mouse.h"
#include "ui/pick_list.h"
#include "ui/settings.h"
#include "ui/text_screen.h"

namespace uitest {

inline platform::LocalTime day_time(int day, int month, int hour, int minute, int second) {
  platform::LocalTime t;
  t.year = 1995;
  t.month = month;
  t.day = day;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  return t;
}

class UiTest : public ::testing::Test {
 protected:
  void start(bool with_mouse = false, int top = 2) {
    // What an earlier test left behind (a program run ends on the user screen).
    if (platform::graphics_active()) platform::closegraph();
    ui::text_screen = ui::TextScreen{};
    platform::reset_machine(&clock, &frontend);
    platform::machine().mouse.available = with_mouse;
    ui::reset_settings();
    ui::settings().set_u8(ui::OFS_TOP_ROWS, static_cast<std::uint8_t>(top));
    ui::mouse_buttons = 0;
    ui::click_taken = 0;
    ui::reset_pick_list();
    ui::measure_screen();
    ui::alloc_screen_buffers();
  }
  void SetUp() override { start(); }

  // A cell of draw_target at screen coordinates.
  static std::uint16_t buffer_cell(int x, int y) {
    return ui::text_screen.draw_target[(y - ui::top_rows()) * ui::screen_cols + x];
  }
  static std::uint8_t buffer_char(int x, int y) { return static_cast<std::uint8_t>(buffer_cell(x, y)); }
  static std::uint8_t buffer_attr(int x, int y) { return static_cast<std::uint8_t>(buffer_cell(x, y) >> 8); }

  platform::VirtualClock clock{day_time(17, 10, 10, 0, 0)};
  platform::HeadlessFrontend frontend;
};

}  // namespace uitest
