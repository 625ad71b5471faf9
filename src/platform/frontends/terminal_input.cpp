#include "platform/frontends/terminal_input.h"

#include "platform/frontends/keys.h"
#include "platform/machine/key_codes.h"
#include "platform/machine/machine.h"

namespace platform {

namespace {

constexpr std::size_t MAX_SEQUENCE = 32;

TermEvent key_event(std::uint16_t code, std::uint8_t shift) {
  TermEvent e;
  e.kind = TermEvent::KEY;
  e.code = code;
  e.shift = shift;
  return e;
}

std::uint8_t shift_state(bool shift, bool ctrl, bool alt) {
  return static_cast<std::uint8_t>((shift ? SHIFT_LEFT : 0) | (ctrl ? SHIFT_CTRL : 0) |
                                   (alt ? SHIFT_ALT : 0));
}

// xterm modifier parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl, 8 Meta).
struct Mods { bool shift = false, alt = false, ctrl = false; };
Mods mods_of(int param) {
  Mods m;
  if (param < 2) return m;
  const int bits = param - 1;
  m.shift = bits & 1;
  m.alt = (bits & 2) || (bits & 8);
  m.ctrl = bits & 4;
  return m;
}

TermEvent named(NamedKey k, Mods m) {
  return key_event(bios_code_of(k, m.shift, m.ctrl, m.alt), shift_state(m.shift, m.ctrl, m.alt));
}

// The cursor block and F1..F4, which CSI and SS3 sequences name by the same
// final letters; false for any other letter.
bool letter_key(std::uint8_t final, Mods m, std::vector<TermEvent>& out) {
  static constexpr struct { char letter; NamedKey key; } LETTER_KEYS[] = {
      {'A', KEY_UP},  {'B', KEY_DOWN}, {'C', KEY_RIGHT}, {'D', KEY_LEFT}, {'H', KEY_HOME},
      {'F', KEY_END}, {'P', KEY_F1},   {'Q', KEY_F2},    {'R', KEY_F3},   {'S', KEY_F4},
  };
  for (const auto& lk : LETTER_KEYS) {
    if (lk.letter != final) continue;
    out.push_back(named(lk.key, m));
    return true;
  }
  return false;
}

// Parameters of a CSI sequence; missing ones are 0.
std::vector<int> params_of(const std::string& s, std::size_t from) {
  std::vector<int> p(1, 0);
  for (std::size_t i = from; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      if (p.back() < 100000) p.back() = p.back() * 10 + (c - '0');
    } else if (c == ';' || c == ':') {
      p.push_back(0);
    }
  }
  return p;
}

}  // namespace

void TerminalInputParser::feed(const std::string& bytes, std::uint64_t now_us, std::vector<TermEvent>& out) {
  for (char c : bytes) feed(static_cast<std::uint8_t>(c), now_us, out);
}

std::uint64_t TerminalInputParser::deadline_us() const {
  if (state_ == GROUND) return 0;
  // A string under way waits longer: a reply may come in pieces.
  const bool in_string = (state_ == STRING && string_len_ > 0) || state_ == STRING_ESC;
  return since_us_ + (in_string ? STRING_TIMEOUT_US : ESC_TIMEOUT_US);
}

void TerminalInputParser::tick(std::uint64_t now_us, std::vector<TermEvent>& out) {
  if (state_ == GROUND || now_us < deadline_us()) return;
  // What waited too long stands for itself: Esc, Alt+[, Alt+O or the Alt key
  // of a string's introducer with nothing after it; a partial sequence,
  // character or string is dropped.
  const State s = state_;
  const bool bare = seq_.empty();
  state_ = GROUND;
  seq_.clear();
  if (s == ESC) out.push_back(key_event(bios::KEY_ESC, 0));
  else if (s == CSI && bare) ground('[', true, out);
  else if (s == SS3 && bare) ground('O', true, out);
  else if (s == STRING && string_len_ == 0) ground(string_intro_, true, out);
}

void TerminalInputParser::feed(std::uint8_t b, std::uint64_t now_us, std::vector<TermEvent>& out) {
  tick(now_us, out);
  switch (state_) {
    case GROUND:
      if (b == 0x1B) {
        state_ = ESC;
        since_us_ = now_us;
      } else if (b >= 0x80) {
        alt_ = false;
        goto utf8_start;
      } else {
        ground(b, false, out);
      }
      return;

    case ESC:
      if (b == '[') {
        state_ = CSI;
        seq_.clear();
      } else if (b == 'O') {
        state_ = SS3;
        seq_.clear();
      } else if (b == 0x1B) {
        out.push_back(key_event(bios::KEY_ESC, 0));  // Esc, and another may follow
        since_us_ = now_us;
      } else if (b == ']' || b == 'P' || b == '_' || b == '^' || b == 'X') {
        state_ = STRING;  // OSC, DCS, APC, PM, SOS
        string_intro_ = b;
        string_len_ = 0;
      } else if (b >= 0x80) {
        alt_ = true;
        goto utf8_start;
      } else {
        state_ = GROUND;
        ground(b, true, out);
      }
      return;

    case CSI:
      if (seq_.empty() && b == 'M') {  // X10 mouse: three raw bytes follow
        state_ = X10_MOUSE;
        return;
      }
      if (b >= 0x20 && b <= 0x3F) {
        if (seq_.size() >= MAX_SEQUENCE) { state_ = GROUND; seq_.clear(); return; }
        seq_.push_back(static_cast<char>(b));
        return;
      }
      state_ = GROUND;
      if (b >= 0x40 && b <= 0x7E) {
        if (b == '[' && seq_.empty()) { state_ = LINUX_F; return; }
        dispatch_csi(b, out);
      } else if (b == 0x1B) {
        state_ = ESC;  // a broken sequence; the Esc starts the next one
        since_us_ = now_us;
      }
      seq_.clear();
      return;

    case SS3:
      if (b >= '0' && b <= '9' && seq_.size() < 2) {
        seq_.push_back(static_cast<char>(b));
        return;
      }
      state_ = GROUND;
      if (b >= 0x40 && b <= 0x7E) dispatch_ss3(b, out);
      seq_.clear();
      return;

    case LINUX_F:
      state_ = GROUND;
      if (b >= 'A' && b <= 'E') out.push_back(named(static_cast<NamedKey>(KEY_F1 + (b - 'A')), {}));
      return;

    case X10_MOUSE:
      seq_.push_back(static_cast<char>(b));
      if (seq_.size() == 3) {
        const int cb = static_cast<std::uint8_t>(seq_[0]) - 32;
        const int x = static_cast<std::uint8_t>(seq_[1]) - 32;
        const int y = static_cast<std::uint8_t>(seq_[2]) - 32;
        state_ = GROUND;
        seq_.clear();
        if ((cb & 3) == 3 && !(cb & 32) && !(cb & 64)) {
          buttons_ = 0;  // X10 reports "some button released"
          TermEvent e;
          e.kind = TermEvent::MOUSE;
          e.col = x - 1;
          e.row = y - 1;
          e.buttons = 0;
          out.push_back(e);
        } else {
          mouse(cb, x, y, false, out);
        }
      }
      return;

    case STRING:
      if (b == 0x07 || b == 0x18 || b == 0x1A) {  // BEL ends it; CAN and SUB cancel it
        state_ = GROUND;
      } else if (b == 0x1B) {
        state_ = STRING_ESC;
        since_us_ = now_us;
      } else if (++string_len_ > MAX_STRING) {
        state_ = GROUND;  // no terminal sends this much to us: not a reply after all
      } else {
        since_us_ = now_us;
      }
      return;

    case STRING_ESC:
      // ESC \ (ST) ends the string; any other byte cut it, and the Esc
      // began a new sequence.
      state_ = ESC;
      if (b != '\\') feed(b, now_us, out);
      else state_ = GROUND;
      return;

    case UTF8:
      if ((b & 0xC0) != 0x80) {  // broken character: drop it, read b afresh
        state_ = GROUND;
        feed(b, now_us, out);
        return;
      }
      cp_ = cp_ << 6 | (b & 0x3F);
      if (--utf8_left_ == 0) {
        state_ = GROUND;
        codepoint(cp_, alt_, out);
      }
      return;
  }
  return;

utf8_start:
  if (b >= 0xC2 && b <= 0xDF) { cp_ = b & 0x1F; utf8_left_ = 1; }
  else if (b >= 0xE0 && b <= 0xEF) { cp_ = b & 0x0F; utf8_left_ = 2; }
  else if (b >= 0xF0 && b <= 0xF4) { cp_ = b & 0x07; utf8_left_ = 3; }
  else { state_ = GROUND; return; }
  if (state_ == GROUND) since_us_ = now_us;
  state_ = UTF8;
}

// A byte outside any sequence; alt when an Esc came before it.
void TerminalInputParser::ground(std::uint8_t b, bool alt, std::vector<TermEvent>& out) {
  const std::uint8_t alt_flag = alt ? SHIFT_ALT : 0;
  switch (b) {
    case 0x03:
      out.push_back(TermEvent{TermEvent::CTRL_BREAK});
      return;
    case 0x1A:
      if (!alt) { out.push_back(TermEvent{TermEvent::SUSPEND}); return; }
      break;
    case 0x0D: out.push_back(key_event(alt ? bios::KEY_ALT_ENTER : bios::KEY_ENTER, alt_flag)); return;
    case 0x0A: out.push_back(key_event(alt ? 0x1C00 : 0x1C0A, SHIFT_CTRL | alt_flag)); return;
    case 0x09: out.push_back(key_event(alt ? 0xA500 : 0x0F09, alt_flag)); return;
    case 0x08:
    case 0x7F: out.push_back(key_event(alt ? 0x0E00 : 0x0E08, alt_flag)); return;
    case 0x00: out.push_back(key_event(0x0300, SHIFT_CTRL | alt_flag)); return;
    case 0x1C: out.push_back(key_event(alt ? 0x2B00 : 0x2B1C, SHIFT_CTRL | alt_flag)); return;
    case 0x1D: out.push_back(key_event(alt ? 0x1B00 : 0x1B1D, SHIFT_CTRL | alt_flag)); return;
    case 0x1E: out.push_back(key_event(alt ? 0x0700 : 0x071E, SHIFT_CTRL | alt_flag)); return;
    case 0x1F: out.push_back(key_event(alt ? 0x0C00 : 0x0C1F, SHIFT_CTRL | alt_flag)); return;
    default: break;
  }
  if (b >= 0x01 && b <= 0x1A) {  // Ctrl+letter
    const std::uint8_t scan = us_scan_of_ascii(static_cast<char>('a' + b - 1));
    out.push_back(key_event(static_cast<std::uint16_t>(scan << 8 | (alt ? 0 : b)), SHIFT_CTRL | alt_flag));
    return;
  }
  if (b < 0x20 || b >= 0x7F) return;
  codepoint(b, alt, out);
}

// A character typed (ASCII or decoded UTF-8), with Alt when Esc came first.
void TerminalInputParser::codepoint(char32_t cp, bool alt, std::vector<TermEvent>& out) {
  // xterm's default sends Alt+letter as the letter with its eighth bit set
  // (Alt+c is U+00E3). No key of the layouts read here types these
  // characters, so they are taken as the Alt keys.
  if (!alt && ((cp >= 0xC1 && cp <= 0xDA) || (cp >= 0xE1 && cp <= 0xFA))) {
    cp -= 0x80;
    alt = true;
  }
  std::uint16_t code = 0;
  bool shifted = false;
  std::uint8_t scan = 0, ch = 0;
  if (cp < 0x80) {
    if (!us_key_of_ascii(static_cast<char>(cp), code, shifted)) return;
    scan = static_cast<std::uint8_t>(code >> 8);
    ch = static_cast<std::uint8_t>(code);
  } else if (!russian_key_of(cp, ch, scan, shifted)) {
    // No key of the US or Russian layout types it. Accented letters are not
    // taken as their CP437 bytes: typed text is code page 866, where those
    // bytes are Cyrillic letters.
    return;
  }
  std::uint8_t shift = shifted ? SHIFT_LEFT : 0;
  if (alt) {
    shift |= SHIFT_ALT;
    if (cp >= '1' && cp <= '9') code = static_cast<std::uint16_t>((0x78 + (cp - '1')) << 8);
    else if (cp == '0') code = 0x8100;
    else if (cp == '-' || cp == '_') code = 0x8200;
    else if (cp == '=' || cp == '+') code = 0x8300;
    else if (cp == ' ') code = 0x3920;
    else if (scan) code = static_cast<std::uint16_t>(scan << 8);
    else return;
  } else {
    code = static_cast<std::uint16_t>(scan << 8 | ch);
  }
  out.push_back(key_event(code, shift));
}

void TerminalInputParser::mouse(int cb, int x, int y, bool release, std::vector<TermEvent>& out) {
  if (cb & 64) return;  // wheel
  // Terminal button numbers 0 left, 1 middle, 2 right; the driver's bits.
  static constexpr std::uint16_t BIT[3] = {1, 4, 2};
  const int button = cb & 3;
  if (button < 3) {
    if (release) buttons_ &= static_cast<std::uint16_t>(~BIT[button]);
    else buttons_ |= BIT[button];
  } else if (!(cb & 32)) {
    buttons_ = 0;
  }
  TermEvent e;
  e.kind = TermEvent::MOUSE;
  e.col = x - 1;
  e.row = y - 1;
  e.buttons = buttons_;
  out.push_back(e);
}

void TerminalInputParser::dispatch_csi(std::uint8_t final, std::vector<TermEvent>& out) {
  const char lead = seq_.empty() ? 0 : seq_[0];
  if (lead == '<') {  // SGR mouse
    if (final != 'M' && final != 'm') return;
    const std::vector<int> p = params_of(seq_, 1);
    if (p.size() < 3) return;
    mouse(p[0], p[1], p[2], final == 'm', out);
    return;
  }
  if (lead && (lead < '0' || lead > ';')) return;  // private replies
  const std::vector<int> p = params_of(seq_, 0);
  const Mods m = mods_of(p.size() > 1 ? p[1] : 0);
  if (letter_key(final, m, out)) return;
  switch (final) {
    case 'E': return;  // keypad 5
    case 'Z': out.push_back(key_event(0x0F00, SHIFT_LEFT)); return;  // Shift+Tab
    case 'u': {  // CSI code ; mods u
      const Mods um = mods_of(p.size() > 1 ? p[1] : 0);
      if (p[0] == 27) { out.push_back(key_event(um.alt ? bios::KEY_ALT_ESC : bios::KEY_ESC, shift_state(um.shift, um.ctrl, um.alt))); return; }
      if (p[0] >= 0x20 && p[0] < 0x7F && um.ctrl && !um.alt) {
        const char c = static_cast<char>(p[0] | 0x20);
        if (c >= 'a' && c <= 'z') { ground(static_cast<std::uint8_t>(c - 'a' + 1), false, out); return; }
      }
      if (p[0] == 13 || p[0] == 9 || p[0] == 127) { ground(static_cast<std::uint8_t>(p[0]), um.alt, out); return; }
      if (p[0] >= 0x20) codepoint(static_cast<char32_t>(p[0]), um.alt, out);
      return;
    }
    case '~': break;
    default: return;
  }
  NamedKey k;
  switch (p[0]) {
    case 1: case 7: k = KEY_HOME; break;
    case 2: k = KEY_INS; break;
    case 3: k = KEY_DEL; break;
    case 4: case 8: k = KEY_END; break;
    case 5: k = KEY_PGUP; break;
    case 6: k = KEY_PGDN; break;
    case 11: case 12: case 13: case 14: case 15: k = static_cast<NamedKey>(KEY_F1 + p[0] - 11); break;
    case 17: case 18: case 19: case 20: case 21: k = static_cast<NamedKey>(KEY_F6 + p[0] - 17); break;
    case 23: k = KEY_F11; break;
    case 24: k = KEY_F12; break;
    case 27: {  // xterm modifyOtherKeys: CSI 27 ; mods ; code ~
      if (p.size() < 3) return;
      const Mods om = mods_of(p[1]);
      if (p[2] >= 0x20 && p[2] < 0x7F && om.ctrl && !om.alt) {
        const char c = static_cast<char>(p[2] | 0x20);
        if (c >= 'a' && c <= 'z') { ground(static_cast<std::uint8_t>(c - 'a' + 1), false, out); return; }
      }
      if (p[2] < 0x20 || p[2] == 127) { ground(static_cast<std::uint8_t>(p[2]), om.alt, out); return; }
      codepoint(static_cast<char32_t>(p[2]), om.alt, out);
      return;
    }
    default: return;
  }
  out.push_back(named(k, m));
}

void TerminalInputParser::dispatch_ss3(std::uint8_t final, std::vector<TermEvent>& out) {
  const Mods m = mods_of(seq_.empty() ? 0 : std::stoi(seq_));
  if (letter_key(final, m, out)) return;
  switch (final) {
    case 'M': out.push_back(key_event(bios::KEY_ENTER, 0)); return;  // keypad Enter
    case 'j': out.push_back(key_event(0x372A, 0)); return;  // keypad *
    case 'k': out.push_back(key_event(0x4E2B, 0)); return;  // keypad +
    case 'm': out.push_back(key_event(0x4A2D, 0)); return;  // keypad -
    default: return;
  }
}

}  // namespace platform
