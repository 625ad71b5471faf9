/*
 * Fills digits from the right, so 1234 at width 2 gives 34.
 */
#include "ui/format.h"

namespace ui {

void put_digits(std::uint16_t value, char* dest, int width) {
  unsigned v = value;
  for (int i = width - 1; i >= 0; --i) {
    dest[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

}  // namespace ui
