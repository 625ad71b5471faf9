// Keys of the window: SDL's physical key and modifiers to the BIOS code and
// shift state the program reads. Expected codes are the PC BIOS's.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/frontends/window_keys.h"
#include "platform/machine/machine.h"

namespace platform {
namespace {

// One key press and the BIOS answer expected for it. There is no field for the kind of result: the
// loop below demands WindowKey::KEY for each row, so a press that yields a break or nothing
// belongs in the table of the next test.
struct KeyCase {
  const char* what;
  SDL_Scancode sc;
  // The symbol the layout puts on the key, independent of sc. The Cyrillic rows use this: scancode
  // F with symbol 0x0430 expects 0x21A0, where 0x21 comes from the physical key and 0xA0 from the
  // symbol.
  SDL_Keycode sym;
  // SDL's KMOD_ bits, lock keys included. Caps Lock and Shift cancel out for a letter, so both
  // together on "a" expect 0x1E61 as with neither, while the shift byte still reports both.
  std::uint16_t mod;
  // Scan code in the high byte, character in the low one: 0x1E61 is key 0x1E with 'a' (0x61). A
  // low byte of 0 means no character, as for Alt+A, 0x1E00. The high byte may depend on the
  // modifier too: F1 is 0x3B, with Shift 0x54, with Ctrl 0x5E.
  std::uint16_t code;
  // Bits of the constants below, or'ed together: Alt+Shift+Z expects AL | LS, 0x0A. Shift has a
  // bit for each side, but right Alt sets the same AL as left Alt.
  std::uint8_t shift;
};

// Shift-state bytes as the BIOS keeps them at 0040:0017.
constexpr std::uint8_t RS = 0x01, LS = 0x02, CT = 0x04, AL = 0x08, NUM = 0x20, CAPS = 0x40;

// Each row is independent, since bios_key_of_sdl gets the modifiers with the key. The keypad rows
// pin down that Num Lock and Shift reverse each other: keypad 8 gives the digit (0x4838) with
// exactly one of them and the cursor key (0x4800) with both or neither.
TEST(WindowKeys, BiosCodesAndShiftStates) {
  const KeyCase cases[] = {
      {"Esc", SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 0, 0x011B, 0},
      {"Alt+Esc", SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, KMOD_LALT, 0x0100, AL},
      {"Enter", SDL_SCANCODE_RETURN, SDLK_RETURN, 0, 0x1C0D, 0},
      {"keypad Enter", SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, 0, 0x1C0D, 0},
      {"Shift+Enter keeps its code, Shift rides along", SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LSHIFT, 0x1C0D, LS},
      {"Ctrl+Enter", SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LCTRL, 0x1C0A, CT},
      {"Tab", SDL_SCANCODE_TAB, SDLK_TAB, 0, 0x0F09, 0},
      {"Shift+Tab", SDL_SCANCODE_TAB, SDLK_TAB, KMOD_LSHIFT, 0x0F00, LS},
      {"Backspace", SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, 0, 0x0E08, 0},
      {"Space", SDL_SCANCODE_SPACE, SDLK_SPACE, 0, 0x3920, 0},
      {"Shift+Space", SDL_SCANCODE_SPACE, SDLK_SPACE, KMOD_RSHIFT, 0x3920, RS},
      {"F1", SDL_SCANCODE_F1, SDLK_F1, 0, 0x3B00, 0},
      {"F10", SDL_SCANCODE_F10, SDLK_F10, 0, 0x4400, 0},
      {"Shift+F1", SDL_SCANCODE_F1, SDLK_F1, KMOD_LSHIFT, 0x5400, LS},
      {"Ctrl+F1", SDL_SCANCODE_F1, SDLK_F1, KMOD_LCTRL, 0x5E00, CT},
      {"Alt+F5, the user-screen key", SDL_SCANCODE_F5, SDLK_F5, KMOD_LALT, 0x6C00, AL},
      {"F11", SDL_SCANCODE_F11, SDLK_F11, 0, 0x8500, 0},
      {"F12", SDL_SCANCODE_F12, SDLK_F12, 0, 0x8600, 0},
      {"a", SDL_SCANCODE_A, SDLK_a, 0, 0x1E61, 0},
      {"left Shift+a", SDL_SCANCODE_A, SDLK_a, KMOD_LSHIFT, 0x1E41, LS},
      {"right Shift+a", SDL_SCANCODE_A, SDLK_a, KMOD_RSHIFT, 0x1E41, RS},
      {"Caps Lock a", SDL_SCANCODE_A, SDLK_a, KMOD_CAPS, 0x1E41, CAPS},
      {"Caps Lock with Shift a", SDL_SCANCODE_A, SDLK_a, KMOD_CAPS | KMOD_LSHIFT, 0x1E61, CAPS | LS},
      {"Ctrl+A", SDL_SCANCODE_A, SDLK_a, KMOD_LCTRL, 0x1E01, CT},
      {"Alt+A opens Statistics", SDL_SCANCODE_A, SDLK_a, KMOD_LALT, 0x1E00, AL},
      {"Alt+T", SDL_SCANCODE_T, SDLK_t, KMOD_LALT, 0x1400, AL},
      {"Alt+C", SDL_SCANCODE_C, SDLK_c, KMOD_LALT, 0x2E00, AL},
      {"right Alt+U", SDL_SCANCODE_U, SDLK_u, KMOD_RALT, 0x1600, AL},
      {"Alt+Shift+Z", SDL_SCANCODE_Z, SDLK_z, KMOD_LALT | KMOD_LSHIFT, 0x2C00, AL | LS},
      {"1", SDL_SCANCODE_1, SDLK_1, 0, 0x0231, 0},
      {"Shift+1", SDL_SCANCODE_1, SDLK_1, KMOD_LSHIFT, 0x0221, LS},
      {"Alt+1", SDL_SCANCODE_1, SDLK_1, KMOD_LALT, 0x7800, AL},
      {"Alt+0", SDL_SCANCODE_0, SDLK_0, KMOD_LALT, 0x8100, AL},
      {"Ctrl+2", SDL_SCANCODE_2, SDLK_2, KMOD_LCTRL, 0x0300, CT},
      {"Ctrl+[", SDL_SCANCODE_LEFTBRACKET, SDLK_LEFTBRACKET, KMOD_LCTRL, 0x1A1B, CT},
      {"/", SDL_SCANCODE_SLASH, SDLK_SLASH, 0, 0x352F, 0},
      {"Shift+;", SDL_SCANCODE_SEMICOLON, SDLK_SEMICOLON, KMOD_LSHIFT, 0x273A, LS},
      {"the 102nd key", SDL_SCANCODE_NONUSBACKSLASH, SDLK_BACKSLASH, 0, 0x565C, 0},
      {"Up", SDL_SCANCODE_UP, SDLK_UP, 0, 0x4800, 0},
      {"Shift+Up: the code of Up, Shift in the state", SDL_SCANCODE_UP, SDLK_UP, KMOD_LSHIFT, 0x4800, LS},
      {"Ctrl+Left", SDL_SCANCODE_LEFT, SDLK_LEFT, KMOD_LCTRL, 0x7300, CT},
      {"Ctrl+Right", SDL_SCANCODE_RIGHT, SDLK_RIGHT, KMOD_RCTRL, 0x7400, CT},
      {"Home", SDL_SCANCODE_HOME, SDLK_HOME, 0, 0x4700, 0},
      {"PgDn", SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN, 0, 0x5100, 0},
      {"Ins", SDL_SCANCODE_INSERT, SDLK_INSERT, 0, 0x5200, 0},
      {"Del", SDL_SCANCODE_DELETE, SDLK_DELETE, 0, 0x5300, 0},
      {"keypad 8, Num Lock off", SDL_SCANCODE_KP_8, SDLK_KP_8, 0, 0x4800, 0},
      {"keypad 8, Num Lock on", SDL_SCANCODE_KP_8, SDLK_KP_8, KMOD_NUM, 0x4838, NUM},
      {"keypad 8, Num Lock on, Shift", SDL_SCANCODE_KP_8, SDLK_KP_8, KMOD_NUM | KMOD_LSHIFT, 0x4800, NUM | LS},
      {"keypad 8, Num Lock off, Shift", SDL_SCANCODE_KP_8, SDLK_KP_8, KMOD_LSHIFT, 0x4838, LS},
      {"keypad . Num Lock on", SDL_SCANCODE_KP_PERIOD, SDLK_KP_PERIOD, KMOD_NUM, 0x532E, NUM},
      {"keypad 5, Num Lock on", SDL_SCANCODE_KP_5, SDLK_KP_5, KMOD_NUM, 0x4C35, NUM},
      {"keypad *", SDL_SCANCODE_KP_MULTIPLY, SDLK_KP_MULTIPLY, 0, 0x372A, 0},
      {"keypad -", SDL_SCANCODE_KP_MINUS, SDLK_KP_MINUS, 0, 0x4A2D, 0},
      {"keypad +", SDL_SCANCODE_KP_PLUS, SDLK_KP_PLUS, 0, 0x4E2B, 0},
      {"Cyrillic a on the F key", SDL_SCANCODE_F, 0x0430, 0, 0x21A0, 0},
      {"Cyrillic capital A", SDL_SCANCODE_F, 0x0430, KMOD_LSHIFT, 0x2180, LS},
      {"Cyrillic ya on the Z key", SDL_SCANCODE_Z, 0x044F, 0, 0x2CEF, 0},
      {"Cyrillic zhe on the ; key", SDL_SCANCODE_SEMICOLON, 0x0436, 0, 0x27A6, 0},
      {"Alt with a Cyrillic letter is the key's scan code", SDL_SCANCODE_F, 0x0430, KMOD_LALT, 0x2100, AL},
  };
  for (const KeyCase& c : cases) {
    const WindowKey k = bios_key_of_sdl(c.sc, c.sym, c.mod);
    char want[32], got[32];
    std::snprintf(want, sizeof want, "KEY %04X/%02X", c.code, c.shift);
    // The kind goes into the text so that one comparison covers all three values: a press wrongly
    // taken for a break prints "other" and fails even if its code and shift state match.
    std::snprintf(got, sizeof got, "%s %04X/%02X", k.kind == WindowKey::KEY ? "KEY" : "other", k.code, k.shift);
    // STREQ compares the characters; EXPECT_EQ on two char arrays would compare their addresses. A
    // failure prints both codes in hex and the loop goes on to the next row.
    EXPECT_STREQ(got, want) << c.what;
  }
}

// Only the kind is checked here, not the code or shift state. Some rows are the counterparts of
// coded keys above: keypad 5 has a code with Num Lock on (0x4C35) but none with it off, and Ctrl+[
// has a control character where Ctrl+comma has none. Ctrl+C is a break and does not follow the
// pattern of Ctrl+A, 0x1E01.
TEST(WindowKeys, BreakAndKeysWithoutCode) {
  struct Case { const char* what; SDL_Scancode sc; SDL_Keycode sym; std::uint16_t mod; WindowKey::Kind kind; };
  const Case cases[] = {
      {"Ctrl+Pause is Ctrl-Break", SDL_SCANCODE_PAUSE, SDLK_PAUSE, KMOD_LCTRL, WindowKey::CTRL_BREAK},
      {"right Ctrl+Pause too", SDL_SCANCODE_PAUSE, SDLK_PAUSE, KMOD_RCTRL, WindowKey::CTRL_BREAK},
      {"Ctrl+C as in the terminal", SDL_SCANCODE_C, SDLK_c, KMOD_LCTRL, WindowKey::CTRL_BREAK},
      {"Pause alone", SDL_SCANCODE_PAUSE, SDLK_PAUSE, 0, WindowKey::NONE},
      {"a Shift key alone", SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, KMOD_LSHIFT, WindowKey::NONE},
      {"left Ctrl alone", SDL_SCANCODE_LCTRL, SDLK_LCTRL, KMOD_LCTRL, WindowKey::NONE},
      {"left Alt alone", SDL_SCANCODE_LALT, SDLK_LALT, KMOD_LALT, WindowKey::NONE},
      {"keypad 5 as a cursor key", SDL_SCANCODE_KP_5, SDLK_KP_5, 0, WindowKey::NONE},
      {"Alt with a keypad digit", SDL_SCANCODE_KP_1, SDLK_KP_1, KMOD_LALT | KMOD_NUM, WindowKey::NONE},
      {"Ctrl with a punctuation key of no control character", SDL_SCANCODE_COMMA, SDLK_COMMA, KMOD_LCTRL,
       WindowKey::NONE},
  };
  for (const Case& c : cases) EXPECT_EQ(bios_key_of_sdl(c.sc, c.sym, c.mod).kind, c.kind) << c.what;
}

// flags2_after takes the flags so far and one key event and returns the new flags, so the caller
// has to carry the value from event to event, as f does here.
TEST(WindowKeys, LeftCtrlAndLeftAltFlags) {
  std::uint8_t f = 0;
  f = flags2_after(f, SDL_SCANCODE_LCTRL, true);
  EXPECT_EQ(f, FLAG2_LEFT_CTRL);
  // A second key held down must add its bit to the first one's, not replace it.
  f = flags2_after(f, SDL_SCANCODE_LALT, true);
  EXPECT_EQ(f, FLAG2_LEFT_CTRL | FLAG2_LEFT_ALT);
  // The right-hand keys are not the left ones.
  EXPECT_EQ(flags2_after(0, SDL_SCANCODE_RCTRL, true), 0);
  // This differs from the shift state above, where right Alt counts as AL just like the left one.
  EXPECT_EQ(flags2_after(0, SDL_SCANCODE_RALT, true), 0);
  // A release clears the bit of its own key only; Alt is still held and must stay set.
  f = flags2_after(f, SDL_SCANCODE_LCTRL, false);
  EXPECT_EQ(f, FLAG2_LEFT_ALT);
  // Other keys leave the flags alone.
  EXPECT_EQ(flags2_after(f, SDL_SCANCODE_A, true), FLAG2_LEFT_ALT);
  EXPECT_EQ(flags2_after(f, SDL_SCANCODE_LALT, false), 0);
}

}  // namespace
}  // namespace platform
