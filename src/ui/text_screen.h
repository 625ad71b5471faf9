// TextScreen: the off-screen model of the colour text screen and the window
// primitives. Everything is drawn into draw_target; flush_screen shows it.
#pragma once
#include <cstdint>
#include <vector>

namespace ui {

enum FrameStyle : int { FRAME_DOUBLE = 0, FRAME_MIXED = 1 };

constexpr int USER_SCREEN_CELLS = 8000;
// The largest screen any frontend offers (200 x 80 cells).
constexpr int MAX_SCREEN_CELLS = 16000;

struct TextScreen {
  int screen_cols = 80;
  int screen_rows = 23;                 // BIOS rows less top_rows
  std::uint16_t video_segment = 0xB800;
  std::vector<std::uint16_t> screen_buffer;
  std::vector<std::uint16_t> compose_buffer;  // compose_buffer_size bytes
  std::uint16_t* draw_target = nullptr;
  int overlay_pending = 0;
  // The screen found at start.
  std::uint16_t user_screen[USER_SCREEN_CELLS] = {};
  std::uint8_t user_mode = 3, user_char_height = 16;
  std::uint8_t user_cursor_row = 0, user_cursor_col = 0;
  bool user_screen_shown = false;  // between restore_user_screen and save_user_screen
  // The floating window the last flush showed (0 where none), cols wide,
  // kept on screen by a resize until its owner draws it again.
  std::vector<std::uint16_t> shown_overlay;
  int shown_overlay_cols = 0;
};

// The one instance; tests may reset it.
extern TextScreen text_screen;
inline int& screen_cols = text_screen.screen_cols;
inline int& screen_rows = text_screen.screen_rows;

int top_rows();            // SettingsBlock byte
int bios_rows();           // BIOS row count (0040:0084 + 1)

void measure_screen();
void save_user_screen();
void restore_user_screen();
void resume_after_user_screen();
void alloc_screen_buffers();
void flush_screen();

void put_cells(int x, int y, int ch, int count, int attr);
void put_text(int x, int y, const char* text);
void fill_box(int x1, int y1, int x2, int y2, int ch, int attr);
void draw_frame(int x1, int y1, int x2, int y2, int attr, int style);
void set_cursor(int row, int col);
// The program shows the cursor only in an input field.
void hide_cursor();
// The count cells from (x, y) drawn just now hold text typed on the Russian
// layout: its Cyrillic letters and № are shown in code page 866 for as long
// as the cells keep what they hold now.
void mark_typed_text(int x, int y, int count);

// Frame characters: top-left, bottom-left, top-right, bottom-right, vertical, horizontal.
extern const std::uint8_t FRAME_CHARS[2][6];

// The screen owner's answer to a frontend whose size changed (a terminal
// window resized): measures again as after the user-screen view, keeps what
// the screen buffer held where it still fits and shows the desktop shade in
// the new cells. Waits while graphics mode is on.
void handle_screen_resize();

// The floating window is gone for good: the next flush or resize shows the
// screen buffer alone.
void close_floating_window();

// Floating windows draw into compose_buffer: begin clears it and points
// draw_target there, end sets overlay_pending and points it back.
void begin_floating_window();
void end_floating_window();

}  // namespace ui
