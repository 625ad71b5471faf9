// The small virtual PC the program runs on: the services the program calls on
// DOS (BIOS video data and text page, character generator, keyboard, tick count,
// mouse driver), each with the same meaning, over whichever frontend runs.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/machine/clock.h"
#include "platform/machine/frontend.h"

namespace platform {

// The one word that interrupt-time code writes and the main flow polls
// (Ctrl-Break stores 100), this thread's session's. Lock-free so a signal
// handler may store it.
std::atomic<std::uint16_t>& pending_error();
static_assert(std::atomic<std::uint16_t>::is_always_lock_free);
// What a Linux user needs to know under the message of pending_error (a
// path and the reason), up to two lines split by '\n'; empty for none.
// Cleared with pending_error once shown.
std::string& error_detail();

// BIOS data area fields the program reads (0040:0049, 004A, 0084, 0085, cursor).
struct BiosVideo {
  std::uint8_t mode = 3;           // 7 = monochrome page, else colour
  std::uint16_t cols = 80;         // 0040:004A
  std::uint8_t rows_minus_1 = 24;  // 0040:0084
  std::uint8_t char_height = 16;   // 0040:0085
  std::uint8_t cursor_row = 0;
  std::uint8_t cursor_col = 0;
};

// Shift flags at 0040:0017.
enum : std::uint8_t {
  SHIFT_RIGHT = 0x01, SHIFT_LEFT = 0x02, SHIFT_CTRL = 0x04, SHIFT_ALT = 0x08,
};
// Flags at 0040:0018.
enum : std::uint8_t { FLAG2_LEFT_CTRL = 0x01, FLAG2_LEFT_ALT = 0x02 };

struct KeyEntry {
  std::uint16_t code = 0;   // scan code high byte, character low byte
  std::uint8_t shift = 0;   // shift flags the key was typed with
};

// The BIOS keyboard buffer. A ring with atomic ends so the Ctrl-Break handler
// can empty it (head := tail) from a signal handler.
struct KeyBuffer {
  static constexpr unsigned SIZE = 64;
  KeyEntry keys[SIZE];
  std::atomic<unsigned> head{0}, tail{0};
  bool empty() const { return head.load() == tail.load(); }
  bool push(KeyEntry k);
  bool pop(KeyEntry& k);
  const KeyEntry* peek() const;
  void clear() { head.store(tail.load()); }
};
static_assert(std::atomic<unsigned>::is_always_lock_free);

// The mouse driver as the program sees it: reset, ranges, position, and one
// handler called with (condition mask, buttons, x, y) whenever the frontend
// reports a change. The handler runs synchronously inside the pump.
struct MouseDriver {
  using Handler = std::function<void(std::uint16_t mask, std::uint16_t buttons, int x, int y)>;
  bool available = false;  // the frontend can deliver a mouse
  bool reset_done = false;
  int x = 0, y = 0;
  std::uint16_t buttons = 0;
  int min_x = 0, max_x = 639, min_y = 0, max_y = 199;
  Handler handler;
  // The last button change and whether the program has looked since.
  bool change_seen = true;
  std::uint64_t change_us = 0;
};

struct Machine {
  BiosVideo video;
  std::vector<std::uint16_t> text_page;  // cols * rows cells, character low byte
  // Cells showing text typed on the Russian layout: a cell whose value equals
  // its mark shows its character in code page 866 (0: no mark; the rest of
  // the page, text from a disc included, is CP437).
  std::vector<std::uint16_t> cp866_marks;
  std::uint8_t font[256][16] = {};       // character generator, 16 rows per glyph
  KeyBuffer keyboard;
  std::uint8_t shift_flags = 0;          // 0040:0017, as of the last key read
  std::uint8_t flags2 = 0;               // 0040:0018
  MouseDriver mouse;
  Clock* clock = nullptr;
  Frontend* frontend = nullptr;
  // Set by a frontend whose screen changed size; the screen owner re-measures
  // at its next key poll (on_screen_resized).
  bool resize_pending = false;
};

// Whether byte b of code page 866 is a character the Russian layout types
// (А..я, Ё, ё, №): the ones cp866_marks can show.
constexpr bool is_russian_layout_char(std::uint8_t b) {
  return (b >= 0x80 && b <= 0xAF) || (b >= 0xE0 && b <= 0xF1) || b == 0xFC;
}

// The one machine. Tests may reset it with reset_machine().
Machine& machine();
// Fresh state on the given clock and frontend (both owned by the caller):
// BIOS data from frontend->measure(), font RAM from the built-in 8x16 font.
void reset_machine(Clock* clock, Frontend* frontend);

// Pumps the frontend: every poll of the platform does this first.
void pump();
// Waits with no CPU use until input arrives or the next BIOS tick.
void idle_until_next_tick();

// BIOS keyboard services 0/1/2 and 10h/11h/12h: 0 waits for a key and returns
// it (and makes the shift flags those it was typed with), 1 returns the waiting
// key or 0 (a BIOS "zero flag" read), 2 the shift flags.
struct KeyTest { bool waiting; std::uint16_t code; };
std::uint16_t bios_read_key();
KeyTest bios_test_key();
std::uint8_t bios_shift_flags();
// Puts a key into the buffer as if typed (frontends, scripts).
void type_key(std::uint16_t code, std::uint8_t shift = 0);

// BIOS tick count since local midnight, 18.2 per second (65536 / 1193182 s).
std::uint32_t bios_tick_count();
// Milliseconds of the machine's clock, as a double for the timing code.
double clock_ms();

// A frontend's mouse report at pixel (x, y) with the buttons held: clamps to
// the driver's ranges and calls the installed handler with the condition mask.
void report_mouse(int x, int y, std::uint16_t buttons);

// A press and its release that arrive together (one read of a terminal, a
// touchpad tap) would cancel out before the program looks. So a frontend
// holds back a report that changes the buttons until the program has looked
// at the last change (mouse_buttons_seen) or that change has stood for
// CLICK_US: the microseconds left, 0 when it may go now.
constexpr std::uint64_t CLICK_US = 110000;
std::uint64_t mouse_change_wait_us();
// The program has looked at the buttons: the next change may come.
void mouse_buttons_seen();

// BIOS service 12h: shift flags in the low byte, the 0040:0018 flags above.
std::uint16_t bios_shift_flags_ext();

// Interrupt 1Bh, Ctrl-Break. Frontends call ctrl_break() when the user presses
// Ctrl-C (from a signal handler too), which calls the installed handler; the
// BIOS default does nothing. The handler must be async-signal-safe.
using CtrlBreakHandler = void (*)();
void set_ctrl_break_handler(CtrlBreakHandler handler);
void ctrl_break();

// The screen owner's answer to a frontend that changed size: called from the
// keyboard services (bios_read_key, bios_test_key) while resize_pending is set,
// so it runs where the program looks for input, never inside a drawing.
// Returns the handler it replaces.
using ResizeHandler = void (*)();
ResizeHandler set_resize_handler(ResizeHandler handler);

// DOS date and time (the status line, file stamps).
LocalTime local_time();

// The text page cell at (col, row) and the call that says it changed.
std::uint16_t* text_cell(int col, int row);
void text_page_changed();
void set_cursor_position(int row, int col);
// Puts the cursor off the page, where no frontend shows it.
void hide_cursor();

}  // namespace platform
