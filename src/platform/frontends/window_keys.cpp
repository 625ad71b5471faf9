/*
 * Translates SDL key events into BIOS key words, the scan code in the high byte and the character
 * in the low one. bios_key_of_sdl() tries Ctrl-Break first, then letters, the other typing keys,
 * the editing keys, function keys, the cursor block and the keypad, and the first group that knows
 * the key decides. Letters and punctuation go by physical position, with the SDL keycode consulted
 * only for Cyrillic. flags2_after() is separate: it keeps the left Ctrl and left Alt bits up to
 * date on both press and release.
 */
#include "platform/frontends/window_keys.h"

#include "platform/frontends/keys.h"
#include "platform/machine/key_codes.h"
#include "platform/machine/machine.h"

namespace platform {

namespace {

// The keys of the main block that type a character: the US layout's
// character without and with Shift. Scan codes come from keys.h.
struct CharKey { SDL_Scancode sc; char plain, shifted; };
// The plain character does more than type: it also finds the scan code, the Ctrl entry and the Alt
// code of the digit row.
constexpr CharKey CHAR_KEYS[] = {
    {SDL_SCANCODE_1, '1', '!'}, {SDL_SCANCODE_2, '2', '@'}, {SDL_SCANCODE_3, '3', '#'},
    {SDL_SCANCODE_4, '4', '$'}, {SDL_SCANCODE_5, '5', '%'}, {SDL_SCANCODE_6, '6', '^'},
    {SDL_SCANCODE_7, '7', '&'}, {SDL_SCANCODE_8, '8', '*'}, {SDL_SCANCODE_9, '9', '('},
    {SDL_SCANCODE_0, '0', ')'}, {SDL_SCANCODE_MINUS, '-', '_'}, {SDL_SCANCODE_EQUALS, '=', '+'},
    {SDL_SCANCODE_LEFTBRACKET, '[', '{'}, {SDL_SCANCODE_RIGHTBRACKET, ']', '}'},
    {SDL_SCANCODE_BACKSLASH, '\\', '|'}, {SDL_SCANCODE_SEMICOLON, ';', ':'},
    {SDL_SCANCODE_APOSTROPHE, '\'', '"'}, {SDL_SCANCODE_GRAVE, '`', '~'},
    {SDL_SCANCODE_COMMA, ',', '<'}, {SDL_SCANCODE_PERIOD, '.', '>'}, {SDL_SCANCODE_SLASH, '/', '?'},
    {SDL_SCANCODE_NONUSBACKSLASH, '\\', '|'},
};
// The extra key of the 102-key keyboard, left of Z.
constexpr std::uint8_t SC_102ND = 0x56;

// Ctrl with a character key that has a control character of its own.
struct CtrlKey { char plain; std::uint16_t code; };
// Scan code and control character together: '[' is scan code 0x1A with 0x1B, the Esc character.
constexpr CtrlKey CTRL_CHARS[] = {
    {'2', 0x0300}, {'6', 0x071E}, {'-', 0x0C1F}, {'[', 0x1A1B}, {']', 0x1B1D}, {'\\', 0x2B1C},
};

// The cursor block and the keypad's cursor functions.
struct NavKey { SDL_Scancode sc; NamedKey key; };
constexpr NavKey GREY_KEYS[] = {
    {SDL_SCANCODE_HOME, KEY_HOME}, {SDL_SCANCODE_UP, KEY_UP}, {SDL_SCANCODE_PAGEUP, KEY_PGUP},
    {SDL_SCANCODE_LEFT, KEY_LEFT}, {SDL_SCANCODE_RIGHT, KEY_RIGHT}, {SDL_SCANCODE_END, KEY_END},
    {SDL_SCANCODE_DOWN, KEY_DOWN}, {SDL_SCANCODE_PAGEDOWN, KEY_PGDN}, {SDL_SCANCODE_INSERT, KEY_INS},
    {SDL_SCANCODE_DELETE, KEY_DEL},
};
// Keypad keys of two meanings: the digit (Num Lock on, or Shift) or the
// cursor function. Keypad 5 has only its digit.
struct PadKey { SDL_Scancode sc; char digit; std::uint8_t scan; int key; };
// The scan code here serves the digit only; the cursor function gets its word from bios_code_of().
// key is an int so that -1 can say there is no function.
constexpr PadKey PAD_KEYS[] = {
    {SDL_SCANCODE_KP_7, '7', 0x47, KEY_HOME}, {SDL_SCANCODE_KP_8, '8', 0x48, KEY_UP},
    {SDL_SCANCODE_KP_9, '9', 0x49, KEY_PGUP}, {SDL_SCANCODE_KP_4, '4', 0x4B, KEY_LEFT},
    {SDL_SCANCODE_KP_5, '5', 0x4C, -1},       {SDL_SCANCODE_KP_6, '6', 0x4D, KEY_RIGHT},
    {SDL_SCANCODE_KP_1, '1', 0x4F, KEY_END},  {SDL_SCANCODE_KP_2, '2', 0x50, KEY_DOWN},
    {SDL_SCANCODE_KP_3, '3', 0x51, KEY_PGDN}, {SDL_SCANCODE_KP_0, '0', 0x52, KEY_INS},
    {SDL_SCANCODE_KP_PERIOD, '.', 0x53, KEY_DEL},
};
// Keypad operators: plain, Ctrl and Alt codes.
struct OpKey { SDL_Scancode sc; std::uint16_t plain, ctrl, alt; };
constexpr OpKey OP_KEYS[] = {
    {SDL_SCANCODE_KP_MULTIPLY, 0x372A, 0x9600, 0x3700},
    {SDL_SCANCODE_KP_MINUS, 0x4A2D, 0x8E00, 0x4A00},
    {SDL_SCANCODE_KP_PLUS, 0x4E2B, 0x9000, 0x4E00},
    {SDL_SCANCODE_KP_DIVIDE, 0x352F, 0x9500, 0xA400},
};

WindowKey key(std::uint16_t code, std::uint8_t shift) { return {WindowKey::KEY, code, shift}; }

// A Cyrillic letter of the layout as its code page 866 byte (0 if none).
std::uint8_t cp866_letter(SDL_Keycode keycode, bool upper) {
  const auto cp = static_cast<char32_t>(keycode);
  char32_t want = cp;
  // The letters а to я lie 0x20 above their capitals, but ё (U+0451) lies 0x50 above Ё (U+0401),
  // so it needs its own case.
  if (upper && cp >= U'а' && cp <= U'я') want = cp - 0x20;
  else if (upper && cp == U'ё') want = U'Ё';
  std::uint8_t byte = 0, scan = 0;
  bool shifted = false;
  return russian_key_of(want, byte, scan, shifted) ? byte : 0;
}

}  // namespace

WindowKey bios_key_of_sdl(SDL_Scancode sc, SDL_Keycode keycode, std::uint16_t mod) {
  const bool shift = mod & KMOD_SHIFT, ctrl = mod & KMOD_CTRL, alt = mod & KMOD_ALT;
  const bool caps = mod & KMOD_CAPS, num = mod & KMOD_NUM;
  // Left and right Shift stay separate bits, while either Ctrl or either Alt sets the one bit for
  // its kind.
  const auto state = static_cast<std::uint8_t>(
      ((mod & KMOD_RSHIFT) ? SHIFT_RIGHT : 0) | ((mod & KMOD_LSHIFT) ? SHIFT_LEFT : 0) | (ctrl ? SHIFT_CTRL : 0) |
      (alt ? SHIFT_ALT : 0) | (num ? SHIFT_NUM_LOCK : 0) | (caps ? SHIFT_CAPS_LOCK : 0));

  // Must precede the letters, where Ctrl-C would become an ordinary key with character 3. With Alt
  // held as well, C goes on as an Alt key.
  if (ctrl && (sc == SDL_SCANCODE_PAUSE || (sc == SDL_SCANCODE_C && !alt))) return {WindowKey::CTRL_BREAK};

  if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) {
    const char lower = static_cast<char>('a' + (sc - SDL_SCANCODE_A));
    const std::uint8_t scan = us_scan_of_ascii(lower);
    if (alt) return key(static_cast<std::uint16_t>(scan << 8), state);
    if (ctrl) return key(static_cast<std::uint16_t>(scan << 8 | (lower - 'a' + 1)), state);
    // Shift and Caps Lock cancel each other out for letters.
    const bool upper = shift != caps;
    std::uint8_t ch = static_cast<std::uint8_t>(upper ? lower - 0x20 : lower);
    // Only the character is replaced; the scan code stays that of the physical key. Alt and Ctrl
    // have returned above, so their combinations are the same on the Russian layout.
    if (const std::uint8_t ru = cp866_letter(keycode, upper)) ch = ru;
    return key(static_cast<std::uint16_t>(scan << 8 | ch), state);
  }

  for (const CharKey& k : CHAR_KEYS) {
    if (k.sc != sc) continue;
    // This key types the same characters as the backslash key, so a lookup by character would give
    // it the other key's scan code.
    const std::uint8_t scan = sc == SDL_SCANCODE_NONUSBACKSLASH ? SC_102ND : us_scan_of_ascii(k.plain);
    if (alt) {
      // Alt with the digit row has its own run of codes: 1 gives 0x7800 and 9 gives 0x8000. 0
      // follows 9 on the keyboard, so it is handled apart, as 0x8100.
      if (k.plain >= '1' && k.plain <= '9') return key(static_cast<std::uint16_t>((0x78 + (k.plain - '1')) << 8), state);
      if (k.plain == '0') return key(0x8100, state);
      if (k.plain == '-') return key(0x8200, state);
      if (k.plain == '=') return key(0x8300, state);
      return key(static_cast<std::uint16_t>(scan << 8), state);
    }
    if (ctrl) {
      // Keys without an entry yield no key under Ctrl, and neither does the 102-key extra, though
      // its plain character is in the table.
      for (const CtrlKey& c : CTRL_CHARS)
        if (c.plain == k.plain && sc != SDL_SCANCODE_NONUSBACKSLASH) return key(c.code, state);
      return {};
    }
    // Cyrillic letters lie on some punctuation keys too (х ъ ж э б ю ё).
    if (const std::uint8_t ru = cp866_letter(keycode, shift != caps))
      return key(static_cast<std::uint16_t>(scan << 8 | ru), state);
    // Caps Lock is left out here: it affects letters, not digits or punctuation.
    const char ch = shift ? k.shifted : k.plain;
    return key(static_cast<std::uint16_t>(scan << 8 | static_cast<std::uint8_t>(ch)), state);
  }

  switch (sc) {
    case SDL_SCANCODE_ESCAPE: return key(alt ? bios::KEY_ALT_ESC : bios::KEY_ESC, state);
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER: return key(alt ? bios::KEY_ALT_ENTER : ctrl ? bios::KEY_CTRL_ENTER : bios::KEY_ENTER, state);
    // Shift-Tab has no character, which is how a program tells it from Tab, 0x0F09.
    case SDL_SCANCODE_TAB: return key(alt ? 0xA500 : ctrl ? 0x9400 : shift ? 0x0F00 : 0x0F09, state);
    case SDL_SCANCODE_BACKSPACE: return key(alt ? 0x0E00 : ctrl ? 0x0E7F : 0x0E08, state);
    case SDL_SCANCODE_SPACE: return key(0x3920, state);
    default: break;
  }

  if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12) {
    // Relies on the F1 to F12 values being consecutive in both enumerations.
    const auto k = static_cast<NamedKey>(KEY_F1 + (sc - SDL_SCANCODE_F1));
    return key(bios_code_of(k, shift, ctrl, alt), state);
  }
  for (const NavKey& k : GREY_KEYS)
    if (k.sc == sc) return key(bios_code_of(k.key, shift, ctrl, alt), state);
  for (const PadKey& k : PAD_KEYS) {
    if (k.sc != sc) continue;
    if (alt) return {};  // Alt with keypad digits enters a character code: not kept
    // Ctrl picks the cursor function whatever Num Lock and Shift say, so Shift is passed on as
    // false.
    if (ctrl) return k.key < 0 ? WindowKey{} : key(bios_code_of(static_cast<NamedKey>(k.key), false, true, false), state);
    // Shift turns Num Lock around on the keypad.
    if (num != shift) return key(static_cast<std::uint16_t>(k.scan << 8 | static_cast<std::uint8_t>(k.digit)), state);
    if (k.key < 0) return {};
    // Reached when Num Lock and Shift agree, so Shift counts as held here only while Num Lock is
    // on.
    return key(bios_code_of(static_cast<NamedKey>(k.key), shift, false, false), state);
  }
  for (const OpKey& k : OP_KEYS)
    if (k.sc == sc) return key(alt ? k.alt : ctrl ? k.ctrl : k.plain, state);
  return {};
}

// Any other key leaves bit at 0 and the flags unchanged, the right Ctrl and Alt included. A
// repeated press sets the same bit again, which does no harm.
std::uint8_t flags2_after(std::uint8_t flags2, SDL_Scancode sc, bool down) {
  std::uint8_t bit = 0;
  if (sc == SDL_SCANCODE_LCTRL) bit = FLAG2_LEFT_CTRL;
  else if (sc == SDL_SCANCODE_LALT) bit = FLAG2_LEFT_ALT;
  return static_cast<std::uint8_t>(down ? flags2 | bit : flags2 & ~bit);
}

}  // namespace platform
