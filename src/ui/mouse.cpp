#include "ui/mouse.h"

#include "platform/machine/machine.h"
#include "ui/detect.h"
#include "ui/text_screen.h"

namespace ui {

int mouse_present = 0;
int mouse_col = 0, mouse_row = 0;
int mouse_buttons = 0;
int click_taken = 0;
unsigned mouse_press_count = 0;
int pointer_visible = 0;
int pointer_tracking = 0;

void mouse_init() {
  platform::Machine& m = platform::machine();
  mouse_present = 0;
  pointer_visible = 0;
  // The pointer is built from character glyphs: EGA or VGA only.
  if (detect_video() < 4) return;
  // The driver is reset as for a graphics mode so it reports pixels and draws
  // no pointer of its own; a frontend without a mouse gives no answer.
  if (!m.mouse.available) return;
  m.mouse.reset_done = true;
  m.mouse.min_x = 0;
  m.mouse.max_x = (text_screen.screen_cols - 1) * 8;
  m.mouse.min_y = 0;
  m.mouse.max_y = bios_rows() * m.video.char_height;
  m.mouse.handler = mouse_handler;
  mouse_present = 1;
  pointer_tracking = 1;
}

void mouse_shutdown() {
  platform::Machine& m = platform::machine();
  mouse_present = 0;
  pointer_tracking = 0;
  pointer_visible = 0;
  m.mouse.handler = nullptr;
  m.mouse.reset_done = false;
}

void mouse_handler(std::uint16_t, std::uint16_t buttons, int x, int y) {
  const int h = platform::machine().video.char_height;
  mouse_row = y / (h ? h : 16);
  mouse_col = x / 8;
  if (buttons & ~mouse_buttons) ++mouse_press_count;
  mouse_buttons = buttons;
  if (buttons == 0) click_taken = 0;
}

// The text-mode pointer is not drawn yet: it is never shown (pointer_visible
// stays 0), so there are no pointer cells to keep and nothing ever changes.
int pointer_patch(int, int, std::uint16_t*) {
  if (!mouse_present || !pointer_visible) return 0;
  return 0;
}

void pointer_refresh() {}

}  // namespace ui
