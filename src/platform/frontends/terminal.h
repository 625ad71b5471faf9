// The terminal frontend: the machine's text page on a terminal (xterm, tmux,
// the Linux console). Alternate screen and raw mode while the program runs,
// CP437 cells as UTF-8 with the 16 VGA colours, only changed cells written,
// at most ~60 frames a second; keys and SGR mouse reports parsed into BIOS
// codes and pixels. The terminal is given back on every way out: normal
// exit, Abort, SIGTERM, SIGHUP, a crash signal (restore, then re-raise), and
// Ctrl-Z (restored on fg). A SIGTERM, SIGHUP or SIGQUIT ignored at start stays
// ignored.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/frontends/terminal_input.h"
#include "platform/frontends/terminal_output.h"
#include "platform/machine/machine.h"

namespace platform {

// What draws the graphics screen into the terminal while graphics mode is on.
// Each member may be null. enter/leave run when graphics mode starts and
// ends (leave should remove any image left on the screen); paint runs at most
// once a frame after the program drew, with the terminal's size in cells.
struct TerminalGraphics {
  void (*enter)(int term_cols, int term_rows, std::string& out) = nullptr;
  void (*paint)(const Framebuffer& fb, int term_cols, int term_rows, std::string& out) = nullptr;
  void (*leave)(std::string& out) = nullptr;
};

class TerminalFrontend final : public Frontend {
 public:
  // The virtual screen takes the terminal's size within these bounds; below
  // the minimum the program keeps 80x24 and the terminal shows a notice.
  static constexpr int MIN_COLS = 80, MIN_ROWS = 24, MAX_COLS = 200, MAX_ROWS = 80;
  static constexpr std::uint64_t FRAME_US = 16667;

  TerminalFrontend(int in_fd = 0, int out_fd = 1);
  ~TerminalFrontend() override;
  TerminalFrontend(const TerminalFrontend&) = delete;
  TerminalFrontend& operator=(const TerminalFrontend&) = delete;

  // Raw mode and the signal handlers; the alternate screen comes with the
  // first show_user_screen(false). False (and nothing changed) when in_fd is
  // not a terminal.
  bool start();
  // Gives the terminal back as it was. Safe to call more than once.
  void stop();

  void set_graphics(const TerminalGraphics& g) { graphics_ = g; }
  // Input read by someone else (the graphics probe) that belongs to the keys.
  void feed_input(const std::string& bytes);
  // Bytes written to out_fd so far (benchmarks).
  std::uint64_t bytes_written() const { return bytes_written_; }

  // Frontend
  void pump(Machine& m) override;
  void idle(Machine& m, std::uint64_t deadline_us) override;
  void text_changed(Machine& m) override;
  void measure(int& cols, int& rows) override;
  void show_user_screen(Machine& m, bool shown) override;
  bool has_mouse() const override { return true; }
  bool has_graphics() const override { return graphics_.paint != nullptr; }
  void graphics_mode(Machine& m, bool on) override;
  void graphics_changed(Machine& m, const Framebuffer& fb) override;

 private:
  void read_input();
  void deliver(Machine& m);
  void handle_signals(Machine& m);
  void measure_terminal();
  void present(Machine& m);
  void write_out(const std::string& s);
  bool too_small() const { return term_cols_ < MIN_COLS || term_rows_ < MIN_ROWS; }

  int in_fd_, out_fd_;
  bool started_ = false;
  bool user_screen_ = true;  // the user's screen is showing, not ours
  int term_cols_ = 80, term_rows_ = 24;
  TerminalInputParser parser_;
  TerminalScreen screen_;
  std::vector<TermEvent> events_;
  std::string out_;
  bool dirty_ = false;
  bool notice_shown_ = false;
  std::uint64_t next_frame_us_ = 0;
  std::uint64_t last_poll_us_ = 0;
  bool graphics_on_ = false;
  bool graphics_dirty_ = false;
  // The terminal may hold anything (after a stop, a resize, the user's
  // screen): the next picture is painted whole, not as the changed cells.
  bool graphics_fresh_ = false;
  const Framebuffer* framebuffer_ = nullptr;
  TerminalGraphics graphics_;
  std::uint64_t bytes_written_ = 0;
};

}  // namespace platform
