// The program's main loop: menu, command, menu, until the user leaves.
#pragma once
#include <cstdint>
#include <span>

namespace app {

// CommandCode: menu number * 32 + item index in the built-in menu table.
enum CommandCode : int {
  CMD_DISC_INFO = 0x20, CMD_SUMMARY_SIZE = 0x21, CMD_CONTENTS_FILE = 0x22,
  CMD_SPEED = 0x40, CMD_CACHE = 0x41, CMD_TOTAL_TEST = 0x42, CMD_DRIVE_TABLE = 0x43, CMD_SCHEDULE = 0x44,
  CMD_SCAN = 0x60, CMD_BAD_SECTORS = 0x61, CMD_BAD_FILES = 0x62,
};

using CommandHandler = void (*)();
struct Command {
  int code;
  CommandHandler handler;   // null until the command exists: then it does nothing
  bool system_screen_after; // show_system_screen once the handler returns
};
extern const Command COMMANDS[];
extern const int COMMAND_COUNT;
// The table's row for a code, or null (MENU_LEAVE and anything unknown).
const Command* find_command(int code);

// Bit i for each CD-ROM drive i, computed on entry to the loop.
extern std::uint32_t enable_mask;

// "E:": the root of the active drive, for the commands that walk the disc.
void active_drive_root(char* text);

// Runs until the user leaves the menu bar; returns 0. activate goes to every
// menu_run call unchanged. A chosen item runs its row of `commands`.
int run_command_loop(int activate, std::span<const Command> commands);
inline int run_command_loop(int activate) { return run_command_loop(activate, {COMMANDS, std::size_t(COMMAND_COUNT)}); }

}  // namespace app
