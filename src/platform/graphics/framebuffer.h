// The 640x480 16-colour graphics surface: one colour number (0..15) per pixel.
#pragma once
#include <cstdint>

namespace platform {

class Framebuffer {
 public:
  static constexpr int WIDTH = 640, HEIGHT = 480;
  // Colour 0 outside the screen, like an undrawn pixel.
  std::uint8_t at(int x, int y) const {
    return x >= 0 && y >= 0 && x < WIDTH && y < HEIGHT ? px_[y][x] : 0;
  }
  void set(int x, int y, std::uint8_t colour) {
    if (x >= 0 && y >= 0 && x < WIDTH && y < HEIGHT) px_[y][x] = colour & 15;
  }
  void clear(std::uint8_t colour = 0);
  const std::uint8_t* row(int y) const { return px_[y]; }

 private:
  std::uint8_t px_[HEIGHT][WIDTH] = {};
};

// The standard VGA palette of the 16 colours, as 0xRRGGBB.
extern const std::uint32_t VGA_PALETTE[16];

}  // namespace platform
