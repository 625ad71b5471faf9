// The program's built-in menu tree: ten menus, the commands and the Setup
// items bound to SettingsBlock and the selected drive.
#pragma once
#include <cstdint>

#include "ui/menu.h"

namespace app {

// Menu numbers of the built-in table.
enum BuiltinMenu : int {
  MENU_BAR = 0, MENU_STATISTICS, MENU_TESTING, MENU_SCANNING, MENU_SETUP, MENU_DRIVE,
  MENU_SCAN_EFFICIENCY, MENU_SCAN_BLOCK, MENU_ERROR_REACTION, MENU_CACHE_QUALITY,
  BUILTIN_MENU_COUNT,
};

// The table bytes as built (positions unmoved), and the bound variables.
ui::MenuTable builtin_menu_table();
// Installs a fresh copy of the built-in table (start-up, tests); false if the
// table does not pass the engine's check.
bool install_builtin_menu();

}  // namespace app
