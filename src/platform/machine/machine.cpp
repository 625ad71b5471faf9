#include "platform/machine/machine.h"

#include <cstring>

#include "platform/fonts/fonts.h"

namespace platform {

std::atomic<std::uint16_t> pending_error{0};

namespace {
Machine g_machine;
// 65536 timer clocks of 1193182 Hz make one tick.
constexpr double TICKS_PER_SECOND = 1193182.0 / 65536.0;
}  // namespace

bool KeyBuffer::push(KeyEntry k) {
  const unsigned t = tail.load();
  if (t - head.load() >= SIZE) return false;  // full: the BIOS beeps and drops it
  keys[t % SIZE] = k;
  tail.store(t + 1);
  return true;
}

bool KeyBuffer::pop(KeyEntry& k) {
  const unsigned h = head.load();
  if (h == tail.load()) return false;
  k = keys[h % SIZE];
  head.store(h + 1);
  return true;
}

const KeyEntry* KeyBuffer::peek() const {
  const unsigned h = head.load();
  return h == tail.load() ? nullptr : &keys[h % SIZE];
}

Machine& machine() { return g_machine; }

void reset_machine(Clock* clock, Frontend* frontend) {
  Machine& m = g_machine;
  m.video = BiosVideo{};
  m.keyboard.clear();
  m.shift_flags = 0;
  m.flags2 = 0;
  m.mouse = MouseDriver{};
  m.clock = clock;
  m.frontend = frontend;
  int cols = 80, rows = 25;
  if (frontend) frontend->measure(cols, rows);
  m.video.cols = static_cast<std::uint16_t>(cols);
  m.video.rows_minus_1 = static_cast<std::uint8_t>(rows - 1);
  m.text_page.assign(static_cast<size_t>(cols) * rows, 0x0720);
  std::memcpy(m.font, FONT_8X16, sizeof m.font);
  pending_error.store(0);
}

void pump() {
  Machine& m = g_machine;
  if (m.frontend) m.frontend->pump(m);
}

void idle_until_next_tick() {
  Machine& m = g_machine;
  pump();
  if (!m.keyboard.empty()) return;
  const double now_s = static_cast<double>(m.clock->now_us()) / 1e6;
  // The next tick boundary on the monotonic clock, at least 1 ms away.
  const double period = 1.0 / TICKS_PER_SECOND;
  double next = (static_cast<std::uint64_t>(now_s / period) + 1) * period;
  if (next - now_s < 0.001) next += period;
  const auto deadline = static_cast<std::uint64_t>(next * 1e6);
  if (m.frontend) m.frontend->idle(m, deadline);
  else m.clock->sleep_us(deadline - m.clock->now_us());
}

std::uint16_t bios_read_key() {
  Machine& m = g_machine;
  KeyEntry k;
  for (;;) {
    pump();
    if (m.keyboard.pop(k)) break;
    idle_until_next_tick();
  }
  m.shift_flags = k.shift;
  return k.code;
}

KeyTest bios_test_key() {
  Machine& m = g_machine;
  pump();
  const KeyEntry* k = m.keyboard.peek();
  if (!k) return {false, 0};
  return {true, k->code};
}

std::uint8_t bios_shift_flags() {
  pump();
  return g_machine.shift_flags;
}

void type_key(std::uint16_t code, std::uint8_t shift) { g_machine.keyboard.push({code, shift}); }

std::uint32_t bios_tick_count() {
  Machine& m = g_machine;
  pump();
  const LocalTime t = m.clock->local_time();
  const double s = (t.hour * 60.0 + t.minute) * 60.0 + t.second + t.micro / 1e6;
  return static_cast<std::uint32_t>(s * TICKS_PER_SECOND);
}

double clock_ms() {
  pump();
  return static_cast<double>(g_machine.clock->now_us()) / 1000.0;
}

std::uint16_t* text_cell(int col, int row) {
  Machine& m = g_machine;
  const int cols = m.video.cols, rows = m.video.rows_minus_1 + 1;
  if (col < 0 || row < 0 || col >= cols || row >= rows) return nullptr;
  return &m.text_page[static_cast<size_t>(row) * cols + col];
}

void text_page_changed() {
  Machine& m = g_machine;
  if (m.frontend) m.frontend->text_changed(m);
}

void set_cursor_position(int row, int col) {
  Machine& m = g_machine;
  m.video.cursor_row = static_cast<std::uint8_t>(row);
  m.video.cursor_col = static_cast<std::uint8_t>(col);
  text_page_changed();
}

}  // namespace platform
