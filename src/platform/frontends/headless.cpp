/*
 * Plays a queue of scripted input to the program and reads the text page back. The script methods
 * append items and deliver_one takes them from the front, so their order is kept. idle delivers at
 * most one item per call, while pump serves a busy program and lets through only an item that
 * follows an elapsed wait. Both share the armed wait, its end time and the open gate. Once the
 * queue is empty, idle feeds Esc to an empty keyboard.
 */
#include "platform/frontends/headless.h"

#include <algorithm>

#include "platform/frontends/cp437.h"
#include "platform/machine/key_codes.h"

namespace platform {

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

void HeadlessFrontend::mouse_report(Machine&, int x, int y, std::uint16_t buttons) {
  report_mouse(x, y, buttons);
}

// Delivers the front item if it may go now; returns true if one was consumed.
bool HeadlessFrontend::deliver_one(Machine& m) {
  if (script_.empty()) return false;
  Item& it = script_.front();
  switch (it.kind) {
    case Item::KEY:
      // A key the keyboard refuses stays at the front and is tried again later, so none is lost.
      if (!m.keyboard.push({it.code, it.shift})) return false;
      break;
    case Item::MOUSE:
      mouse_report(m, it.x, it.y, it.buttons);
      break;
    case Item::CALL: {
      // Moved out and popped before it runs, so an fn that adds items or idles again finds the
      // script without itself.
      auto fn = std::move(it.fn);
      script_.pop_front();
      fn();
      return true;
    }
    case Item::WAIT:
      if (!gate_armed_) {
        gate_armed_ = true;
        // The wait counts from when it reaches the front: 50 ms first seen at 1000000 us ends at
        // 1050000 us.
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
  // Idle delivery needs no gate; one left open would let pump hand a busy program an extra item.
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
      // Sleeps to the nearer end. With 10 ms to the deadline and 50 ms of wait left, it sleeps 10
      // ms and the wait stays armed.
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
    m.keyboard.push({bios::KEY_ESC, 0});
    ++escapes_sent_;
  }
  const std::uint64_t now = m.clock->now_us();
  if (deadline_us > now) m.clock->sleep_us(deadline_us - now);
}

std::uint16_t HeadlessFrontend::cell(int col, int row) const {
  const Machine& m = machine();
  const int cols = m.video.cols, rows = m.video.rows_minus_1 + 1;
  // Cells off the page read as 0, so a row_text that runs past the edge yields NUL characters
  // there.
  if (col < 0 || row < 0 || col >= cols || row >= rows) return 0;
  return m.text_page[static_cast<size_t>(row) * cols + col];
}

char32_t HeadlessFrontend::glyph(int col, int row) const { return CP437_TO_UNICODE[chr(col, row)]; }

std::string HeadlessFrontend::row_text(int row, int col, int count) const {
  const int cols = machine().video.cols;
  // A negative count means to the end of the row: from col 10 of 80, 70 cells.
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
