#include "app/about_box.h"

#include "ui/buttons.h"
#include "ui/settings.h"
#include "ui/text_screen.h"

namespace app {

// Title, version, contact lead-in, two contact lines: each at most 31
// characters (columns 27 to 57).
const char* const ABOUT_LINES[5] = {
    "telvorn - CD-ROM drive tests",
    "Version " TELVORN_VERSION " for Linux",
    "Questions and bug reports:",
    "the telvorn project's home;",
    "usage: telvorn --help",
};

void draw_about_box() {
  using namespace ui;
  put_cells(0, top_rows(), 176, screen_cols * screen_rows, settings().color(DESKTOP_COLOR));
  fill_box(22, 8, 58, 18, ' ', 0x78);
  draw_frame(22, 8, 58, 18, settings().color(FRAME_COLOR), FRAME_MIXED);
  for (int i = 0; i < 5; ++i) put_text(27, 10 + i, ABOUT_LINES[i]);
  draw_button(38, 16, " Ok ", 1);
}

}  // namespace app
