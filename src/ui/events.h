// The one wait for user input, the keyboard access and the status line.
#pragma once
#include <cstdint>

#include "platform/machine/clock.h"
#include "platform/machine/key_codes.h"

namespace ui {

// EventCode: a BIOS key code (scan code high byte, character low byte), a
// Shift combination code, or one of these.
constexpr std::uint16_t EV_NONE = 0x0000;      // after the user-screen view
constexpr std::uint16_t EV_MOUSE = 0xFEFF;     // a mouse button is held
constexpr std::uint16_t EV_CTRL_ALT = 0xFFFF;  // left Ctrl + left Alt; no key
constexpr std::uint16_t USER_SCREEN_KEY = 0x6C00;  // Alt+F5
constexpr int STATUS_TICKS = 9;

// Key codes the interactive screens test, by the names of
// platform/machine/key_codes.h: ui::KEY_ESC and the rest.
using enum platform::bios::KeyCode;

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
