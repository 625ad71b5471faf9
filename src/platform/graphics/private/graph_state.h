// State of the graphics layer shared by its files: one instance.
#pragma once

#include <cstdint>

#include "platform/graphics/framebuffer.h"

namespace platform::graph {

struct State {
  bool active = false;
  int result = 0;        // graphresult
  int colour = 15;
  int fill_pattern = 1;  // SOLID_FILL
  int fill_colour = 15;
  int font = 0, direction = 0, size = 1;
  int multx = 1, divx = 1, multy = 1, divy = 1;
};

State& state();
Framebuffer& surface();
// The pixels of line(), in any colour, without telling the frontend.
void draw_line(int x1, int y1, int x2, int y2, std::uint8_t colour);
// Tells the frontend the picture changed (it decides when to show it).
void changed();

}  // namespace platform::graph
