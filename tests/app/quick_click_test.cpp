// Quick clicks through the real frontends: a press and its release that
// arrive together (one read of the terminal, one batch of window events)
// still reach the menu as a click.
#include <SDL.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/menu_tree.h"
#include "cdrom/driver.h"
#include "common/pty.h"
#include "platform/frontends/terminal.h"
#include "platform/frontends/window.h"
#include "platform/machine/machine.h"
#include "ui/menu.h"
#include "ui/mouse.h"
#include "ui/pick_list.h"
#include "ui/settings.h"
#include "ui/text_screen.h"

namespace {

// " S~canning " on the bar (columns 21..30 of row 1); its first item.
constexpr int SCANNING_COL = 23, BAR_ROW = 1;
constexpr int SCAN_DRIVE = 0x60;

class QuickClick : public ::testing::Test {
 protected:
  void open_menu(platform::Frontend* fe) {
    platform::reset_machine(clock.get(), fe);
    ui::text_screen = ui::TextScreen{};
    ui::reset_settings();
    ui::mouse_buttons = 0;
    ui::click_taken = 0;
    ui::reset_pick_list();
    ui::measure_screen();
    ui::alloc_screen_buffers();
    ASSERT_TRUE(app::install_builtin_menu());
    ui::reset_menu_state();
    cdrom::cd_drive_count() = 2;
    cdrom::selected_cd_drive() = 0;
    ASSERT_EQ(ui::mouse_present, 1);
  }
  void TearDown() override {
    ui::mouse_shutdown();
    platform::reset_machine(clock.get(), nullptr);
  }
  std::unique_ptr<platform::Clock> clock = platform::make_real_clock();
  // Members, so that they outlive TearDown, which still reaches the frontend.
  std::unique_ptr<testpty::Pty> pty;
  std::unique_ptr<platform::TerminalFrontend> terminal;
  std::unique_ptr<platform::WindowFrontend> window;
};

// One click on " Scanning " opens it; Enter then takes its first item. After a
// lost click, or one that only moved the selection, Enter would open a
// pull-down instead, and the Escs after it would leave the menu.
TEST_F(QuickClick, InOneReadOfTheTerminal) {
  pty = std::make_unique<testpty::Pty>();
  terminal = std::make_unique<platform::TerminalFrontend>(pty->slave(), pty->slave());
  platform::TerminalFrontend& fe = *terminal;
  ASSERT_TRUE(fe.start());
  open_menu(&fe);
  const std::string click = "\x1b[<0;" + std::to_string(SCANNING_COL + 1) + ";" + std::to_string(BAR_ROW + 1) +
                            "M\x1b[<0;" + std::to_string(SCANNING_COL + 1) + ";" +
                            std::to_string(BAR_ROW + 1) + "m";
  pty->type(click + "\r\x1b\x1b\x1b\x1b");
  EXPECT_EQ(ui::menu_run(0xFFFF, 0, 0), SCAN_DRIVE);
  fe.stop();
}

TEST_F(QuickClick, InOneBatchOfWindowEvents) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  platform::reset_machine(clock.get(), nullptr);
  window = std::make_unique<platform::WindowFrontend>();
  platform::WindowFrontend& fe = *window;
  std::string error;
  ASSERT_TRUE(fe.start(error)) << error;
  open_menu(&fe);
  const auto push = [](SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); };
  {
    SDL_Event down{};
    down.type = SDL_MOUSEBUTTONDOWN;
    down.button.button = SDL_BUTTON_LEFT;
    down.button.state = SDL_PRESSED;
    down.button.x = SCANNING_COL * 8 + 4;
    down.button.y = BAR_ROW * 16 + 8;
    push(down);
    SDL_Event up = down;
    up.type = SDL_MOUSEBUTTONUP;
    up.button.state = SDL_RELEASED;
    push(up);
  }
  {
    SDL_Event enter{};
    enter.type = SDL_KEYDOWN;
    enter.key.state = SDL_PRESSED;
    enter.key.keysym.scancode = SDL_SCANCODE_RETURN;
    enter.key.keysym.sym = SDLK_RETURN;
    push(enter);
    SDL_Event esc = enter;
    esc.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
    esc.key.keysym.sym = SDLK_ESCAPE;
    for (int i = 0; i < 3; ++i) push(esc);
  }
  EXPECT_EQ(ui::menu_run(0xFFFF, 0, 0), SCAN_DRIVE);
  fe.stop();
}

}  // namespace
