// The window shown on the first run (no telvorn.cfg yet), drawn into the
// screen buffer; it stays on the desktop until a command repaints it.
#pragma once

namespace app {

extern const char* const ABOUT_LINES[5];
void draw_about_box();

}  // namespace app
