// A framed, movable box of text lines that scroll both ways, with up to three
// buttons; the question box of the screens that ask before they go on.
#pragma once
#include <cstdint>

namespace ui {

// lines: line_count terminated strings back to back. button_set indexes
// BUTTON_SETS: set 2 shows one button, set 8 two, every other set three.
// Returns the chosen button's index, or -1 for Esc or the close box. The box
// is drawn as a floating window only: the caller's screen is left as it was.
std::int8_t show_list_box(int x1, int y1, int x2, int y2, const char* lines, const char* title, int line_count,
                          int button_set);

}  // namespace ui
