// The frontend seam: what presents the machine (text page and font RAM, or the
// graphics framebuffer) and feeds it input. The program never knows which runs.
#pragma once
#include <cstdint>

namespace platform {

struct Machine;
class Framebuffer;

class Frontend {
 public:
  virtual ~Frontend() = default;

  // Called on every poll of the platform (key test, tick count, mouse state):
  // move input that has arrived into the machine's key buffer and mouse driver.
  // Must not block.
  virtual void pump(Machine& m) = 0;

  // Called when the program waits and nothing is pending: block until input
  // arrives or the clock reaches deadline_us (clock's now_us), whichever is first.
  virtual void idle(Machine& m, std::uint64_t deadline_us) = 0;

  // Called after the program changed the text page, cursor or font RAM. May
  // defer the actual output to keep within its frame rate.
  virtual void text_changed(Machine& m) = 0;

  // Asked when the program starts up and after the user-screen view: the
  // size of the text screen this frontend can show.
  virtual void measure(int& cols, int& rows) = 0;

  // Called when the program shows (true) or leaves (false) the screen the user
  // had before it started (start, exit, the Alt+F5 view).
  virtual void show_user_screen(Machine& m, bool shown) = 0;

  // Asked when the machine is reset: whether this frontend delivers a mouse.
  virtual bool has_mouse() const { return false; }
  // Whether text cells are drawn through the font RAM, so redefined glyphs show.
  virtual bool shows_font_ram() const { return false; }

  // Asked before graphics mode is entered: false makes entering fail.
  virtual bool has_graphics() const { return false; }
  // Called when graphics mode starts and ends.
  virtual void graphics_mode(Machine&, bool /*on*/) {}
  // Called after the program drew into the framebuffer; frame-capped like text.
  virtual void graphics_changed(Machine&, const Framebuffer&) {}
};

}  // namespace platform
