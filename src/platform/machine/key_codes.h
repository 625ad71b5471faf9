// The BIOS key codes the program names: scan code in the high byte, the
// character (or 0) in the low byte, and the Shift combinations read_key makes
// (low byte FFh). The frontends produce them, the screens test them.
#pragma once
#include <cstdint>

namespace platform::bios {

enum KeyCode : std::uint16_t {
  KEY_ESC = 0x011B, KEY_ENTER = 0x1C0D, KEY_BACKSPACE = 0x0E08, KEY_TAB = 0x0F09,
  KEY_ALT_ESC = 0x0100, KEY_ALT_ENTER = 0x1C00, KEY_CTRL_ENTER = 0x1C0A,
  KEY_UP = 0x4800, KEY_DOWN = 0x5000, KEY_LEFT = 0x4B00, KEY_RIGHT = 0x4D00,
  KEY_PGUP = 0x4900, KEY_PGDN = 0x5100, KEY_HOME = 0x4700, KEY_END = 0x4F00,
  KEY_INS = 0x5200, KEY_DEL = 0x5300, KEY_CTRL_PGUP = 0x8400, KEY_CTRL_PGDN = 0x7600,
  KEY_CTRL_LEFT = 0x7300, KEY_CTRL_RIGHT = 0x7400,
  KEY_ALT_UP = 0x9800, KEY_ALT_DOWN = 0xA000, KEY_ALT_LEFT = 0x9B00, KEY_ALT_RIGHT = 0x9D00,
  KEY_F1 = 0x3B00, KEY_F2 = 0x3C00, KEY_F3 = 0x3D00, KEY_F4 = 0x3E00, KEY_F6 = 0x4000, KEY_F9 = 0x4300, KEY_SHIFT_F5 = 0x5800,
  // Shift combinations (read_key)
  KEY_SHIFT_UP = 0x06FF, KEY_SHIFT_LEFT = 0x07FF, KEY_SHIFT_RIGHT = 0x08FF,
  KEY_SHIFT_DOWN = 0x09FF, KEY_SHIFT_HOME = 0x0AFF, KEY_SHIFT_END = 0x0BFF,
  KEY_SHIFT_PGDN = 0x0EFF, KEY_SHIFT_PGUP = 0x0FFF, KEY_SHIFT_INS = 0x5230,
  KEY_SHIFT_DEL = 0x532E, KEY_SHIFT_CTRL_LEFT = 0x11FF, KEY_SHIFT_CTRL_RIGHT = 0x10FF,
  KEY_SHIFT_ESC = 0x03FF, KEY_SHIFT_ENTER = 0x0DFF, KEY_SHIFT_STAR = 0x18FF,
  KEY_SHIFT_SPACE = 0x05FF, KEY_SHIFT_MINUS = 0x02FF, KEY_SHIFT_PLUS = 0x01FF,
};

}  // namespace platform::bios
