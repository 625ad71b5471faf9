// The built-in menu tree on a fresh headless machine.
#pragma once
#include <string>

#include "app/menu_tree.h"
#include "cdrom/driver.h"
#include "ui/events.h"
#include "ui/menu.h"
#include "ui/ui_fixture.h"

namespace menutest {

constexpr std::uint16_t ALT_A = 0x1E00, ALT_C = 0x2E00, ALT_T = 0x1400, ALT_U = 0x1600;

class MenuTest : public uitest::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    ASSERT_TRUE(app::install_builtin_menu());
    ui::reset_menu_state();
    cdrom::cd_drive_count() = 2;
    cdrom::selected_cd_drive() = 0;
    // A desktop to tell menu cells from what lies under them.
    ui::put_cells(0, 2, 176, 80 * 23, 0x13);
  }
  int run(std::uint16_t mask_low = 0xFFFF, int activate = 0) { return ui::menu_run(mask_low, 0, activate); }
  void key(std::uint16_t code, std::uint8_t shift = 0) { frontend.key(code, shift); }
  void keys(const std::string& s) { frontend.text(s); }
  // Pixel position of a cell's centre (8x16 cells).
  void press(int col, int row) { frontend.mouse(col * 8 + 4, row * 16 + 8, 1); }
  void release(int col, int row) { frontend.mouse(col * 8 + 4, row * 16 + 8, 0); }
  // The visible characters of a screen row, as shown.
  std::string shown(int row, int col, int count) const { return frontend.row_text(row, col, count); }
  std::uint8_t attr(int col, int row) const { return frontend.attr(col, row); }
};

}  // namespace menutest
