// The window frontend: the machine shown in an SDL window as a VGA would show
// it. Text mode is drawn through the font RAM (8 pixels a column, the BIOS
// character height a row; attribute bit 7 blinks), with the blinking cursor;
// while graphics mode is on, the 640x480 framebuffer in the VGA palette.
// Keys come from the physical keys (window_keys.h), the mouse as pixels of
// what is shown. At most ~60 frames a second; idle blocks in SDL's event
// wait. Resizing the window scales the picture; the text geometry stays.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/machine/machine.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
union SDL_Event;

namespace platform {

// The text page drawn through the font RAM: cols * 8 by rows * character
// height pixels, 0xFFRRGGBB. A set glyph pixel shows the foreground colour
// (attribute bits 0-3), a clear one the background (bits 4-6); a cell with
// bit 7 shows only its background while blink_on is false. The cursor, while
// cursor_on and inside the page, fills the cell's two scan lines above the
// last in its foreground colour.
void render_text_page(const Machine& m, bool blink_on, bool cursor_on, std::uint32_t* pixels);
// The graphics framebuffer in the VGA palette, 640 x 480 pixels, 0xFFRRGGBB.
void render_framebuffer(const Framebuffer& fb, std::uint32_t* pixels);

class WindowFrontend final : public Frontend {
 public:
  static constexpr std::uint64_t FRAME_US = 16667;
  // A VGA at 70 Hz blinks characters every 16 frames, the cursor every 8.
  static constexpr std::uint64_t CURSOR_HALF_US = 114286, BLINK_HALF_US = 2 * CURSOR_HALF_US;

  WindowFrontend(int cols = 80, int rows = 25) : cols_(cols), rows_(rows) {}
  ~WindowFrontend() override;
  WindowFrontend(const WindowFrontend&) = delete;
  WindowFrontend& operator=(const WindowFrontend&) = delete;

  // Opens the window on the desktop that DISPLAY or WAYLAND_DISPLAY names, or
  // with the driver SDL_VIDEODRIVER names. False, with the reason, when there
  // is none to open it on.
  bool start(std::string& error);
  // Closes the window. Safe to call more than once.
  void stop();

  // Presented frames so far.
  std::uint64_t frames_presented() const { return frames_; }
  // Draws what the window shows now and reads it back from the renderer,
  // 0xRRGGBB, at the picture's own size (presents it as one frame). False
  // when the renderer cannot be read.
  bool read_back(Machine& m, std::vector<std::uint32_t>& pixels, int& width, int& height);
  // The window's size in screen pixels.
  void window_size(int& width, int& height) const;

  // Frontend
  void pump(Machine& m) override;
  void idle(Machine& m, std::uint64_t deadline_us) override;
  void text_changed(Machine& m) override;
  void measure(int& cols, int& rows) override { cols = cols_; rows = rows_; }
  // The user's screen is the text page the program put back: shown as it is.
  void show_user_screen(Machine& m, bool shown) override;
  bool has_mouse() const override { return true; }
  bool shows_font_ram() const override { return true; }
  bool has_graphics() const override { return true; }
  void graphics_mode(Machine& m, bool on) override;
  void graphics_changed(Machine& m, const Framebuffer& fb) override;

 private:
  struct Input {
    enum Kind { KEY, MOUSE, CTRL_BREAK } kind;
    std::uint16_t code = 0;
    std::uint8_t shift = 0;
    int x = 0, y = 0;
    std::uint16_t buttons = 0;
  };
  void take(Machine& m, const SDL_Event& e);
  void poll_events(Machine& m);
  void deliver(Machine& m);
  void picture_size(const Machine& m, int& w, int& h) const;
  bool draw(Machine& m);
  void present(Machine& m);
  void present_if_due(Machine& m, std::uint64_t now_us);
  bool blinking_shown(const Machine& m) const;
  void fit_window(int old_w, int old_h, int new_w, int new_h);

  int cols_, rows_;
  bool video_on_ = false;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  int tex_w_ = 0, tex_h_ = 0;
  std::vector<std::uint32_t> pixels_;
  std::vector<Input> inputs_;
  std::uint16_t buttons_ = 0;
  bool dirty_ = false;
  bool graphics_on_ = false;
  const Framebuffer* framebuffer_ = nullptr;
  std::uint64_t next_frame_us_ = 0;
  std::uint64_t last_poll_us_ = 0;
  std::uint64_t shown_phase_ = 0;  // blink and cursor phase of the last frame
  bool close_requested_ = false;
  bool os_cursor_shown_ = true;
  std::uint64_t frames_ = 0;
};

}  // namespace platform
