#include "platform/frontends/headless.h"

#include <algorithm>

#include "platform/frontends/cp437.h"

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
    {'.', '>', 0x34}, {'/', '?', 0x35}, {' ', ' ', 0x39},
};
}  // namespace

std::uint16_t key_code_of_char(char c, std::uint8_t* shift) {
  if (shift) *shift = 0;
  switch (c) {
    case '\r': case '\n': return 0x1C0D;
    case '\t': return 0x0F09;
    case '\b': return 0x0E08;
    case 0x1B: return 0x011B;
    default: break;
  }
  for (const KeyDef& k : US_KEYS) {
    if (c == k.plain) return static_cast<std::uint16_t>(k.scan << 8 | static_cast<std::uint8_t>(c));
    if (c == k.shifted) {
      if (shift) *shift = SHIFT_LEFT;
      return static_cast<std::uint16_t>(k.scan << 8 | static_cast<std::uint8_t>(c));
    }
  }
  return static_cast<std::uint8_t>(c);
}

void HeadlessFrontend::key(std::uint16_t code, std::uint8_t shift) {
  Item it{Item::KEY};
  it.code = code;
  it.shift = shift;
  script_.push_back(std::move(it));
}

void HeadlessFrontend::text(const std::string& s) {
  for (char c : s) {
    std::uint8_t shift = 0;
    const std::uint16_t code = key_code_of_char(c, &shift);
    key(code, shift);
  }
}

void HeadlessFrontend::mouse(int x, int y, std::uint16_t buttons) {
  Item it{Item::MOUSE};
  it.x = x;
  it.y = y;
  it.buttons = buttons;
  script_.push_back(std::move(it));
}

void HeadlessFrontend::wait_ms(std::uint64_t ms) {
  Item it{Item::WAIT};
  it.ms = ms;
  script_.push_back(std::move(it));
}

void HeadlessFrontend::call(std::function<void()> fn) {
  Item it{Item::CALL};
  it.fn = std::move(fn);
  script_.push_back(std::move(it));
}

void HeadlessFrontend::mouse_report(Machine& m, int x, int y, std::uint16_t buttons) {
  MouseDriver& d = m.mouse;
  if (!d.available) return;
  x = std::max(d.min_x, std::min(d.max_x, x));
  y = std::max(d.min_y, std::min(d.max_y, y));
  std::uint16_t mask = 0;
  if (x != d.x || y != d.y) mask |= 0x01;
  const std::uint16_t changed = d.buttons ^ buttons;
  if (changed & 1) mask |= (buttons & 1) ? 0x02 : 0x04;
  if (changed & 2) mask |= (buttons & 2) ? 0x08 : 0x10;
  if (changed & 4) mask |= (buttons & 4) ? 0x20 : 0x40;
  d.x = x;
  d.y = y;
  d.buttons = buttons;
  if (d.handler && mask) d.handler(mask, buttons, x, y);
}

// Delivers the front item if it may go now; returns true if one was consumed.
bool HeadlessFrontend::deliver_one(Machine& m) {
  if (script_.empty()) return false;
  Item& it = script_.front();
  switch (it.kind) {
    case Item::KEY:
      if (!m.keyboard.push({it.code, it.shift})) return false;
      break;
    case Item::MOUSE:
      mouse_report(m, it.x, it.y, it.buttons);
      break;
    case Item::CALL: {
      auto fn = std::move(it.fn);
      script_.pop_front();
      fn();
      return true;
    }
    case Item::WAIT:
      if (!gate_armed_) {
        gate_armed_ = true;
        gate_until_us_ = m.clock->now_us() + it.ms * 1000;
      }
      if (m.clock->now_us() < gate_until_us_) return false;
      gate_armed_ = false;
      gate_open_ = true;
      break;
  }
  script_.pop_front();
  return true;
}

void HeadlessFrontend::pump(Machine& m) {
  // While busy the program only gets items that follow an elapsed wait.
  while (!script_.empty()) {
    const Item& it = script_.front();
    if (it.kind == Item::WAIT) {
      if (!deliver_one(m)) return;
      continue;
    }
    if (!gate_open_) return;
    gate_open_ = false;  // one item per elapsed wait
    deliver_one(m);
    return;
  }
}

void HeadlessFrontend::idle(Machine& m, std::uint64_t deadline_us) {
  gate_open_ = false;
  if (!script_.empty()) {
    Item& it = script_.front();
    if (it.kind == Item::WAIT) {
      if (!gate_armed_) {
        gate_armed_ = true;
        gate_until_us_ = m.clock->now_us() + it.ms * 1000;
      }
      // Time passes while the program waits.
      const std::uint64_t now = m.clock->now_us();
      const std::uint64_t until = std::min(deadline_us, gate_until_us_);
      if (until > now) m.clock->sleep_us(until - now);
      if (m.clock->now_us() >= gate_until_us_) deliver_one(m);
      return;
    }
    deliver_one(m);
    return;
  }
  // Script used up: never hang a test in a wait.
  if (m.keyboard.empty()) {
    m.keyboard.push({0x011B, 0});
    ++escapes_sent_;
  }
  const std::uint64_t now = m.clock->now_us();
  if (deadline_us > now) m.clock->sleep_us(deadline_us - now);
}

std::uint16_t HeadlessFrontend::cell(int col, int row) const {
  const Machine& m = machine();
  const int cols = m.video.cols, rows = m.video.rows_minus_1 + 1;
  if (col < 0 || row < 0 || col >= cols || row >= rows) return 0;
  return m.text_page[static_cast<size_t>(row) * cols + col];
}

char32_t HeadlessFrontend::glyph(int col, int row) const { return CP437_TO_UNICODE[chr(col, row)]; }

std::string HeadlessFrontend::row_text(int row, int col, int count) const {
  const int cols = machine().video.cols;
  if (count < 0) count = cols - col;
  std::string s;
  for (int i = 0; i < count; ++i) s.push_back(static_cast<char>(chr(col + i, row)));
  return s;
}

std::string HeadlessFrontend::dump() const {
  const Machine& m = machine();
  std::string out;
  for (int r = 0; r <= m.video.rows_minus_1; ++r) {
    for (int c = 0; c < m.video.cols; ++c) append_utf8(out, glyph(c, r));
    out.push_back('\n');
  }
  return out;
}

}  // namespace platform
