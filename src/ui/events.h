// The one wait for user input, the keyboard access and the status line.
#pragma once
#include <cstdint>

#include "platform/machine/clock.h"

namespace ui {

// EventCode: a BIOS key code (scan code high byte, character low byte), a
// Shift combination code, or one of these.
constexpr std::uint16_t EV_NONE = 0x0000;      // after the user-screen view
constexpr std::uint16_t EV_MOUSE = 0xFEFF;     // a mouse button is held
constexpr std::uint16_t EV_CTRL_ALT = 0xFFFF;  // left Ctrl + left Alt; no key
constexpr std::uint16_t USER_SCREEN_KEY = 0x6C00;  // Alt+F5
constexpr int STATUS_TICKS = 9;

// Key codes the interactive screens test.
enum KeyCode : std::uint16_t {
  KEY_ESC = 0x011B, KEY_ENTER = 0x1C0D, KEY_BACKSPACE = 0x0E08, KEY_TAB = 0x0F09,
  KEY_UP = 0x4800, KEY_DOWN = 0x5000, KEY_LEFT = 0x4B00, KEY_RIGHT = 0x4D00,
  KEY_PGUP = 0x4900, KEY_PGDN = 0x5100, KEY_HOME = 0x4700, KEY_END = 0x4F00,
  KEY_INS = 0x5200, KEY_DEL = 0x5300, KEY_CTRL_PGUP = 0x8400, KEY_CTRL_PGDN = 0x7600,
  KEY_CTRL_LEFT = 0x7300, KEY_CTRL_RIGHT = 0x7400,
  KEY_ALT_UP = 0x9800, KEY_ALT_DOWN = 0xA000, KEY_ALT_LEFT = 0x9B00, KEY_ALT_RIGHT = 0x9D00,
  KEY_F1 = 0x3B00, KEY_F2 = 0x3C00, KEY_F3 = 0x3D00, KEY_F4 = 0x3E00, KEY_F9 = 0x4300, KEY_SHIFT_F5 = 0x5800,
  // Shift combinations (read_key)
  KEY_SHIFT_UP = 0x06FF, KEY_SHIFT_LEFT = 0x07FF, KEY_SHIFT_RIGHT = 0x08FF,
  KEY_SHIFT_DOWN = 0x09FF, KEY_SHIFT_HOME = 0x0AFF, KEY_SHIFT_END = 0x0BFF,
  KEY_SHIFT_PGDN = 0x0EFF, KEY_SHIFT_PGUP = 0x0FFF, KEY_SHIFT_INS = 0x5230,
  KEY_SHIFT_DEL = 0x532E, KEY_SHIFT_CTRL_LEFT = 0x11FF, KEY_SHIFT_CTRL_RIGHT = 0x10FF,
  KEY_SHIFT_ESC = 0x03FF, KEY_SHIFT_ENTER = 0x0DFF, KEY_SHIFT_STAR = 0x18FF,
  KEY_SHIFT_SPACE = 0x05FF, KEY_SHIFT_MINUS = 0x02FF, KEY_SHIFT_PLUS = 0x01FF,
};

// The 12 month entries of five characters, entry m - 1 for month m.
extern const char MONTH_NAMES[];
// The status line's banner: 56 characters.
extern const char STATUS_BANNER[];

extern std::uint16_t last_event;

// Flushes the screen, keeps the clock running while nothing happens (without
// using the CPU) and returns one EventCode.
std::uint16_t wait_event();
// One key, with the Shift translations.
std::uint16_t read_key();
// Whether the low byte E0h of a key code marks a grey key (Home, the arrows,
// Ins, Del... of the enhanced keyboard) rather than the character E0h.
constexpr int GREY_KEYS_FIRST_SCAN = 0x47;
bool is_grey_key_marker(std::uint16_t key);
// One BIOS keyboard service: 0 read (waits), 1 test (0 none, FFFFh for a
// waiting zero code), 2 shift flags.
std::uint16_t keyboard_call(int service);

// While a button is held and already acted on: sleep until the mouse (or
// anything) changes or a tick passes. Keys typed meanwhile stay waiting.
void wait_while_button_held();

// Redraws the top rows (status line, and the menu bar when it fits there).
void draw_status_line();
// The menu bar as part of the status line, into row 1 of the scratch area.
void draw_status_menu_bar();
// "HH:MM" or "HH MM", terminated (6 bytes).
void format_clock(const platform::LocalTime& t, char* buffer, int colon);

}  // namespace ui
