// The headless frontend: no I/O. Input comes from a script of keys, mouse
// events, waits and checks; the screen is read back as cells. Every
// integration test runs the program in-process with it, on the virtual clock.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "platform/machine/machine.h"

namespace platform {

class HeadlessFrontend final : public Frontend {
 public:
  HeadlessFrontend(int cols = 80, int rows = 25) : cols_(cols), rows_(rows) {}

  // --- the script; items run in order, each when the program next idles ---
  void key(std::uint16_t code, std::uint8_t shift = 0);
  // Each character as its key (letters, digits, punctuation, space, Enter).
  void text(const std::string& s);
  // A mouse report at pixel (x, y) with the buttons held.
  void mouse(int x, int y, std::uint16_t buttons);
  // Let ms of clock time pass before the next item; items after a wait are
  // delivered as soon as that time has passed, even while the program is busy
  // (keys during a scan).
  void wait_ms(std::uint64_t ms);
  // Run fn when the program idles (to read the screen at that moment).
  void call(std::function<void()> fn);
  bool script_done() const { return script_.empty(); }
  // When the script is used up the program is sent Esc at every idle, so a
  // test can never hang in a wait; this counts those Escs.
  int escapes_sent() const { return escapes_sent_; }

  // --- read-back ---
  std::uint16_t cell(int col, int row) const;
  char32_t glyph(int col, int row) const;          // CP437 glyph as Unicode
  std::uint8_t attr(int col, int row) const { return static_cast<std::uint8_t>(cell(col, row) >> 8); }
  std::uint8_t chr(int col, int row) const { return static_cast<std::uint8_t>(cell(col, row)); }
  // Characters of a row (bytes as stored), from col, count cells.
  std::string row_text(int row, int col = 0, int count = -1) const;
  // The whole page as UTF-8 text, for failure messages.
  std::string dump() const;
  bool user_screen_shown() const { return user_screen_; }
  // Whether the graphics screen is what the frontend shows now.
  bool graphics_shown() const { return graphics_shown_; }

  // Frontend
  void pump(Machine& m) override;
  void idle(Machine& m, std::uint64_t deadline_us) override;
  void text_changed(Machine&) override {}
  void measure(int& cols, int& rows) override { cols = cols_; rows = rows_; }
  void show_user_screen(Machine&, bool shown) override { user_screen_ = shown; }
  bool has_graphics() const override { return graphics_; }
  void set_graphics_available(bool on) { graphics_ = on; }
  // Off by default: the screen is read back as cells, glyphs play no part.
  bool shows_font_ram() const override { return font_ram_; }
  void set_font_ram_shown(bool on) { font_ram_ = on; }
  void graphics_mode(Machine&, bool on) override { graphics_shown_ = on; }
  void set_size(int cols, int rows) { cols_ = cols; rows_ = rows; }

 private:
  struct Item {
    enum Kind { KEY, MOUSE, WAIT, CALL } kind;
    std::uint16_t code = 0;
    std::uint8_t shift = 0;
    int x = 0, y = 0;
    std::uint16_t buttons = 0;
    std::uint64_t ms = 0;
    std::function<void()> fn;
  };
  bool deliver_one(Machine& m);
  void mouse_report(Machine& m, int x, int y, std::uint16_t buttons);

  int cols_, rows_;
  bool graphics_ = true;
  bool font_ram_ = false;
  bool user_screen_ = false;
  bool graphics_shown_ = false;
  std::deque<Item> script_;
  bool gate_open_ = false;       // set after a wait elapses: deliver while busy
  std::uint64_t gate_until_us_ = 0;
  bool gate_armed_ = false;
  int escapes_sent_ = 0;
};

// US keyboard code of a printable character or Enter/Tab/Backspace/Esc (0 if none).
std::uint16_t key_code_of_char(char c, std::uint8_t* shift = nullptr);

}  // namespace platform
