// Key codes of the PC keyboard as the BIOS reports them: scan code in the high
// byte, character in the low byte. Shared by every frontend.
#pragma once
#include <cstdint>

namespace platform {

// Scan codes of the keys without a character.
enum ScanCode : std::uint8_t {
  SC_ESC = 0x01, SC_BACKSPACE = 0x0E, SC_TAB = 0x0F, SC_ENTER = 0x1C, SC_SPACE = 0x39,
  SC_F1 = 0x3B, SC_F10 = 0x44, SC_F11 = 0x57, SC_F12 = 0x58,
  SC_HOME = 0x47, SC_UP = 0x48, SC_PGUP = 0x49, SC_LEFT = 0x4B, SC_RIGHT = 0x4D,
  SC_END = 0x4F, SC_DOWN = 0x50, SC_PGDN = 0x51, SC_INS = 0x52, SC_DEL = 0x53,
};

// The US-layout key of an ASCII character: its BIOS code (scan code and the
// character) and whether Shift is needed; false for characters on no key.
bool us_key_of_ascii(char c, std::uint16_t& code, bool& shifted);
// Scan code of the key that carries the ASCII character (0 if none).
std::uint8_t us_scan_of_ascii(char c);

// A Cyrillic letter (Unicode) as code page 866 byte and the scan code of the
// key it lies on in the Russian layout; false for other code points.
bool russian_key_of(char32_t cp, std::uint8_t& cp866, std::uint8_t& scan, bool& shifted);

// The BIOS code of a key that has no character (cursor block, F-keys) with
// the modifiers held: Alt and Ctrl change the code, Shift does not (it only
// shows in the shift state). Returns 0 when the combination has no code.
enum NamedKey : int {
  KEY_HOME, KEY_UP, KEY_PGUP, KEY_LEFT, KEY_RIGHT, KEY_END, KEY_DOWN, KEY_PGDN, KEY_INS, KEY_DEL,
  KEY_F1, KEY_F2, KEY_F3, KEY_F4, KEY_F5, KEY_F6, KEY_F7, KEY_F8, KEY_F9, KEY_F10, KEY_F11, KEY_F12,
};
std::uint16_t bios_code_of(NamedKey key, bool shift, bool ctrl, bool alt);

}  // namespace platform
