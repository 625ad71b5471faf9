/*
 * Turns characters and named keys into BIOS key codes by fixed tables, keeping nothing between
 * calls. ASCII is looked up in the US layout; a Russian letter is matched to the US key it shares,
 * and its scan code comes from that same lookup. Keys without a character take their codes from a
 * table or from consecutive runs. key_code_of_char puts the control characters in front of the US
 * lookup.
 */
#include "platform/frontends/keys.h"

#include "platform/frontends/headless.h"
#include "platform/machine/key_codes.h"

namespace platform {

namespace {
// US layout: scan codes of the unshifted and shifted characters.
struct KeyDef { char plain, shifted; std::uint8_t scan; };
constexpr KeyDef US_KEYS[] = {
    {'1', '!', 0x02}, {'2', '@', 0x03}, {'3', '#', 0x04}, {'4', '$', 0x05}, {'5', '%', 0x06},
    {'6', '^', 0x07}, {'7', '&', 0x08}, {'8', '*', 0x09}, {'9', '(', 0x0A}, {'0', ')', 0x0B},
    {'-', '_', 0x0C}, {'=', '+', 0x0D}, {'q', 'Q', 0x10}, {'w', 'W', 0x11}, {'e', 'E', 0x12},
    {'r', 'R', 0x13}, {'t', 'T', 0x14}, {'y', 'Y', 0x15}, {'u', 'U', 0x16}, {'i', 'I', 0x17},
    {'o', 'O', 0x18}, {'p', 'P', 0x19}, {'[', '{', 0x1A}, {']', '}', 0x1B}, {'a', 'A', 0x1E},
    {'s', 'S', 0x1F}, {'d', 'D', 0x20}, {'f', 'F', 0x21}, {'g', 'G', 0x22}, {'h', 'H', 0x23},
    {'j', 'J', 0x24}, {'k', 'K', 0x25}, {'l', 'L', 0x26}, {';', ':', 0x27}, {'\'', '"', 0x28},
    {'`', '~', 0x29}, {'\\', '|', 0x2B}, {'z', 'Z', 0x2C}, {'x', 'X', 0x2D}, {'c', 'C', 0x2E},
    {'v', 'V', 0x2F}, {'b', 'B', 0x30}, {'n', 'N', 0x31}, {'m', 'M', 0x32}, {',', '<', 0x33},
    {'.', '>', 0x34}, {'/', '?', 0x35},
};

// Russian layout: the lower-case letter on each US key, by the key's ASCII
// character (the upper-case letter is on the same key with Shift).
struct RuKey { char16_t lower; char us; };
constexpr RuKey RU_KEYS[] = {
    {u'й', 'q'}, {u'ц', 'w'}, {u'у', 'e'}, {u'к', 'r'}, {u'е', 't'}, {u'н', 'y'}, {u'г', 'u'},
    {u'ш', 'i'}, {u'щ', 'o'}, {u'з', 'p'}, {u'х', '['}, {u'ъ', ']'}, {u'ф', 'a'}, {u'ы', 's'},
    {u'в', 'd'}, {u'а', 'f'}, {u'п', 'g'}, {u'р', 'h'}, {u'о', 'j'}, {u'л', 'k'}, {u'д', 'l'},
    {u'ж', ';'}, {u'э', '\''}, {u'я', 'z'}, {u'ч', 'x'}, {u'с', 'c'}, {u'м', 'v'}, {u'и', 'b'},
    {u'т', 'n'}, {u'ь', 'm'}, {u'б', ','}, {u'ю', '.'}, {u'ё', '`'},
};

// Code page 866 of a lower-case Cyrillic letter and of its capital.
bool cp866_of_lower(char32_t lower, std::uint8_t& small, std::uint8_t& capital) {
  if (lower == U'ё') { small = 0xF1; capital = 0xF0; return true; }
  if (lower >= U'а' && lower <= U'п') {
    // Code page 866 splits the small letters into two runs, 0xA0 to 0xAF and 0xE0 to 0xEF, with
    // other characters between them.
    small = static_cast<std::uint8_t>(0xA0 + (lower - U'а'));
  } else if (lower >= U'р' && lower <= U'я') {
    small = static_cast<std::uint8_t>(0xE0 + (lower - U'р'));
  } else {
    return false;
  }
  // The capitals are one unbroken run, so a single offset serves both halves: р is 16 after а,
  // giving small 0xE0 and capital 0x90.
  capital = static_cast<std::uint8_t>(0x80 + (lower - U'а'));
  return true;
}

// Cursor block and F-keys: plain, Ctrl, Alt codes (scan code only).
struct NamedDef { std::uint8_t plain, ctrl, alt; };
// Indexed directly by NamedKey, so the rows must keep the order KEY_HOME to KEY_DEL.
constexpr NamedDef NAMED[] = {
    {0x47, 0x77, 0x97},  // Home
    {0x48, 0x8D, 0x98},  // Up
    {0x49, 0x84, 0x99},  // PgUp
    {0x4B, 0x73, 0x9B},  // Left
    {0x4D, 0x74, 0x9D},  // Right
    {0x4F, 0x75, 0x9F},  // End
    {0x50, 0x91, 0xA0},  // Down
    {0x51, 0x76, 0xA1},  // PgDn
    {0x52, 0x92, 0xA2},  // Ins
    {0x53, 0x93, 0xA3},  // Del
};
}  // namespace

bool us_key_of_ascii(char c, std::uint16_t& code, bool& shifted) {
  shifted = false;
  const auto ch = static_cast<std::uint8_t>(c);
  // Space has no shifted partner and is not in the table.
  if (c == ' ') { code = 0x3920; return true; }
  for (const KeyDef& k : US_KEYS) {
    if (c == k.plain || c == k.shifted) {
      shifted = c == k.shifted;
      // The low byte is the character asked for, not the key's plain one: 'A' gives 0x1E41 and 'a'
      // 0x1E61, on the same scan code.
      code = static_cast<std::uint16_t>(k.scan << 8 | ch);
      return true;
    }
  }
  return false;
}

std::uint8_t us_scan_of_ascii(char c) {
  std::uint16_t code = 0;
  bool shifted = false;
  return us_key_of_ascii(c, code, shifted) ? static_cast<std::uint8_t>(code >> 8) : 0;
}

bool russian_key_of(char32_t cp, std::uint8_t& cp866, std::uint8_t& scan, bool& shifted) {
  if (cp == U'№') {  // Shift+3 of the Russian layout
    cp866 = 0xFC;
    scan = us_scan_of_ascii('3');
    shifted = true;
    return true;
  }
  for (const RuKey& k : RU_KEYS) {
    std::uint8_t small = 0, capital = 0;
    cp866_of_lower(k.lower, small, capital);
    const char32_t lower = k.lower;
    // Unicode capitals lie 0x20 below the small letters, as with U+0439 and U+0419, but ё and Ё
    // are 0x50 apart.
    const char32_t upper = lower == U'ё' ? U'Ё' : lower - 0x20;
    if (cp == lower || cp == upper) {
      shifted = cp == upper;
      cp866 = shifted ? capital : small;
      scan = us_scan_of_ascii(k.us);
      return true;
    }
  }
  return false;
}

std::uint16_t bios_code_of(NamedKey key, bool shift, bool ctrl, bool alt) {
  if (key <= KEY_DEL) {
    const NamedDef& d = NAMED[key];
    // Alt wins over Ctrl when both are held, and Shift plays no part for these keys.
    const std::uint8_t scan = alt ? d.alt : ctrl ? d.ctrl : d.plain;
    return static_cast<std::uint16_t>(scan << 8);
  }
  if (key <= KEY_F10) {
    const int n = key - KEY_F1;  // 0..9
    // Each modifier has its own run of ten codes. Ctrl+F3 has n = 2, so the scan code is 0x60 and
    // the result 0x6000.
    int scan = 0x3B + n;         // F1..F10
    if (alt) scan = 0x68 + n;
    else if (ctrl) scan = 0x5E + n;
    else if (shift) scan = 0x54 + n;
    return static_cast<std::uint16_t>(scan << 8);
  }
  const int n = key - KEY_F11;  // 0..1
  // F11 and F12 lie outside those runs, with two codes per modifier: Alt+F12 gives 0x8C00.
  int scan = 0x85 + n;
  if (alt) scan = 0x8B + n;
  else if (ctrl) scan = 0x89 + n;
  else if (shift) scan = 0x87 + n;
  return static_cast<std::uint16_t>(scan << 8);
}

std::uint16_t key_code_of_char(char c, std::uint8_t* shift) {
  // Cleared first, so the caller's value is set on every return path.
  if (shift) *shift = 0;
  switch (c) {
    case '\r': case '\n': return bios::KEY_ENTER;
    case '\t': return 0x0F09;
    case '\b': return 0x0E08;
    case 0x1B: return bios::KEY_ESC;
    default: break;
  }
  std::uint16_t code = 0;
  bool shifted = false;
  // A character on no key comes back with scan code 0. The cast stops sign extension: byte 0xE9
  // gives 0x00E9, not 0xFFE9.
  if (!us_key_of_ascii(c, code, shifted)) return static_cast<std::uint8_t>(c);
  if (shifted && shift) *shift = 0x02;  // left Shift
  return code;
}

}  // namespace platform
