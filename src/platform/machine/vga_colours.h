// The 16 colours of the VGA palette by number: the graphics colours
// (setcolor, setfillstyle, putpixel) and the halves of a text attribute.
#pragma once

namespace platform {

enum VgaColour : int {
  BLACK, BLUE, GREEN, CYAN, RED, MAGENTA, BROWN, LIGHT_GREY,
  DARK_GREY, LIGHT_BLUE, LIGHT_GREEN, LIGHT_CYAN, LIGHT_RED, LIGHT_MAGENTA, YELLOW, WHITE,
};

}  // namespace platform
