// Keys of an SDL window as the BIOS reports them: the physical key gives the
// scan code and, on the US layout, the character; Shift, Ctrl, Alt and the
// lock keys give the shift state each key carries. A Cyrillic letter of the
// desktop's layout becomes its code page 866 byte on the same key. No I/O:
// the window frontend feeds its keyboard events through here.
#pragma once
#include <SDL.h>

#include <cstdint>

namespace platform {

// Shift-state bits beyond those of machine.h, as the BIOS keeps them.
enum : std::uint8_t { SHIFT_NUM_LOCK = 0x20, SHIFT_CAPS_LOCK = 0x40 };

struct WindowKey {
  enum Kind { NONE, KEY, CTRL_BREAK } kind = NONE;
  std::uint16_t code = 0;  // KEY: scan code high byte, character low byte
  std::uint8_t shift = 0;  // KEY: shift flags it was typed with
};

// The BIOS key of one key press (or typematic repeat): physical key, the
// layout's key code (only its Cyrillic letters are used) and the modifiers
// held. Ctrl+Pause and Ctrl+C are Ctrl-Break; keys with no BIOS code give NONE.
WindowKey bios_key_of_sdl(SDL_Scancode scancode, SDL_Keycode keycode, std::uint16_t mod);

// The 0040:0018 flags after a key went down or up: left Ctrl and left Alt.
std::uint8_t flags2_after(std::uint8_t flags2, SDL_Scancode scancode, bool down);

}  // namespace platform
