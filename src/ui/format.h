// Number formatting shared by the status line, the disc information and the scan.
#pragma once
#include <cstdint>

namespace ui {

// Exactly `width` decimal digits of value, zero-filled; higher digits are
// dropped (value mod 10^width). Writes no terminator.
void put_digits(std::uint16_t value, char* dest, int width);

}  // namespace ui
