// State of the graphics layer shared by its files: one instance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/graphics/framebuffer.h"
#include "platform/graphics/graphics.h"

namespace platform::graph {

struct State {
  bool active = false;
  int result = 0;        // graphresult
  int colour = 15;
  int fill_pattern = 1;  // SOLID_FILL
  int fill_colour = 15;
  int font = 0, direction = 0, size = 1;
  int multx = 1, divx = 1, multy = 1, divy = 1;
  LineClip clip;  // where line() may draw
};

State& state();
// Where drawing goes: the screen, or for a moment the screen's picture
// without text (see picture_without_text).
Framebuffer& surface();
void set_surface_to_picture(bool picture);
// Runs draw twice: on the screen and on the picture without text.
template <class Draw>
void on_both(Draw draw) {
  draw();
  set_surface_to_picture(true);
  draw();
  set_surface_to_picture(false);
}
// The texts on the screen and the picture without them (graphics.h).
std::vector<ScreenText>& texts();
Framebuffer& picture();
// Drops the texts of which the rectangle covers at least half.
void cover_texts(std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom);
// Row y (0 <= y < HEIGHT) of the surface, writable: the drawing operations
// fill whole spans of it at once. Framebuffer hands out read-only rows only,
// but the one surface behind surface() is not a const object.
inline std::uint8_t* pixel_row(Framebuffer& fb, int y) { return const_cast<std::uint8_t*>(fb.row(y)); }
// n pixels from p in colour c (0..15). Word stores, the last one overlapping:
// the spans of bars and lines are short, where a memset takes longer to
// start than to run.
inline void fill_span(std::uint8_t* p, std::size_t n, std::uint8_t c) {
  if (n < 8) {
    for (std::size_t i = 0; i < n; ++i) p[i] = c;
    return;
  }
  const std::uint64_t word = 0x0101010101010101ull * c;
  for (std::size_t i = 0; i + 8 <= n; i += 8) std::memcpy(p + i, &word, 8);
  std::memcpy(p + n - 8, &word, 8);
}
// The pixels of line(), in any colour, inside clip, without telling the frontend.
void draw_line(int x1, int y1, int x2, int y2, std::uint8_t colour, const LineClip& clip = LineClip{});
// Tells the frontend the picture changed (it decides when to show it).
void changed();

}  // namespace platform::graph
