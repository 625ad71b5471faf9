/*
 * Emulates the BIOS services the program runs on: keyboard, Shift flags, mouse, tick count and
 * text page, all kept in one global machine. Input arrives when a poll pumps the frontend, which
 * fills the key buffer and reports the mouse; the reading calls then take it from there. A
 * blocking key read alternates pumping with idling up to the next tick. Errors and most timing go
 * through the session bound to the calling thread, and only a session that pumps the frontend
 * reaches it for input. reset_machine has to set the clock and frontend before the rest is of use.
 */
#include "platform/machine/machine.h"

#include <algorithm>
#include <cstring>

#include "platform/fonts/fonts.h"
#include "platform/machine/engine_session.h"

namespace platform {

std::atomic<std::uint16_t>& pending_error() { return engine_session().error(); }
std::string& error_detail() { return engine_session().error_detail; }

namespace {
Machine g_machine;
std::atomic<CtrlBreakHandler> g_ctrl_break{nullptr};
ResizeHandler g_resize = nullptr;
bool g_in_resize = false;

void check_resize() {
  Machine& m = g_machine;
  // The handler may itself poll for keys and so come back here; g_in_resize stops it from being
  // entered twice. The request is cleared before the call, so a resize that arrives meanwhile
  // stays pending for the next poll.
  if (!m.resize_pending || g_in_resize) return;
  m.resize_pending = false;
  if (!g_resize) return;
  g_in_resize = true;
  g_resize();
  g_in_resize = false;
}
// 65536 timer clocks of 1193182 Hz make one tick.
constexpr double TICKS_PER_SECOND = 1193182.0 / 65536.0;
}  // namespace

// head and tail only count up and are reduced modulo SIZE on access, so tail - head is the number
// of keys waiting. The entry is written before tail moves, since a reader may take it as soon as
// tail shows it.
bool KeyBuffer::push(KeyEntry k) {
  const unsigned t = tail.load();
  if (t - head.load() >= SIZE) return false;  // full: the BIOS beeps and drops it
  keys[t % SIZE] = k;
  tail.store(t + 1);
  return true;
}

bool KeyBuffer::pop(KeyEntry& k) {
  // Ctrl-Break may empty the buffer (head := tail) from a signal handler at
  // any point here: the exchange then fails and the key is not taken.
  unsigned h = head.load();
  for (;;) {
    if (h == tail.load()) return false;
    // Copied before head moves on: after that push may reuse the slot. A failed exchange reloads
    // h, so the loop tests for an empty buffer again.
    k = keys[h % SIZE];
    if (head.compare_exchange_weak(h, h + 1)) return true;
  }
}

// The key stays in the buffer; the pointer is good only until its slot is reused.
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
  m.mouse.available = frontend && frontend->has_mouse();
  m.clock = clock;
  m.frontend = frontend;
  m.resize_pending = false;
  // The size used when there is no frontend to ask. It must be settled before the text page is
  // allocated from it.
  int cols = 80, rows = 25;
  if (frontend) frontend->measure(cols, rows);
  m.video.cols = static_cast<std::uint16_t>(cols);
  m.video.rows_minus_1 = static_cast<std::uint8_t>(rows - 1);
  m.text_page.assign(static_cast<size_t>(cols) * rows, 0x0720);
  std::memcpy(m.font, FONT_8X16, sizeof m.font);
  // Clears the error of the calling thread's session only.
  pending_error().store(0);
  error_detail().clear();
}

void pump() {
  Machine& m = g_machine;
  if (m.frontend && engine_session().pumps_frontend) m.frontend->pump(m);
}

void idle_until_next_tick() {
  Machine& m = g_machine;
  pump();
  // The pump may just have brought a key, and waiting would delay it by up to a tick.
  if (!m.keyboard.empty()) return;
  Clock& clock = session_clock();
  const double now_s = static_cast<double>(clock.now_us()) / 1e6;
  // The next tick boundary on the monotonic clock, at least 1 ms away.
  const double period = 1.0 / TICKS_PER_SECOND;
  // A tick lasts about 54.925 ms: at 0.1000 s the next boundary is 0.10985 s, but at 0.1095 s that
  // is too near and 0.16478 s is taken.
  double next = (static_cast<std::uint64_t>(now_s / period) + 1) * period;
  if (next - now_s < 0.001) next += period;
  const auto deadline = static_cast<std::uint64_t>(next * 1e6);
  if (m.frontend && engine_session().pumps_frontend) m.frontend->idle(m, deadline);
  else clock.sleep_us(deadline - clock.now_us());
}

std::uint16_t bios_read_key() {
  Machine& m = g_machine;
  KeyEntry k;
  for (;;) {
    pump();
    check_resize();
    if (m.keyboard.pop(k)) break;
    idle_until_next_tick();
  }
  // The Shift state stored with this key, which may differ from the state at the time it is read.
  m.shift_flags = k.shift;
  return k.code;
}

KeyTest bios_test_key() {
  Machine& m = g_machine;
  pump();
  check_resize();
  const KeyEntry* k = m.keyboard.peek();
  if (!k) return {false, 0};
  return {true, k->code};
}

std::uint8_t bios_shift_flags() {
  pump();
  return g_machine.shift_flags;
}

void report_mouse(int x, int y, std::uint16_t buttons) {
  MouseDriver& d = g_machine.mouse;
  if (!d.available) return;
  // Clamped before the comparison, so moving about beyond the limits does not count as movement.
  x = std::max(d.min_x, std::min(d.max_x, x));
  y = std::max(d.min_y, std::min(d.max_y, y));
  std::uint16_t mask = 0;
  if (x != d.x || y != d.y) mask |= 0x01;
  // Bits that differ are the buttons that changed. Pressing the left one while moving gives mask
  // 0x01 | 0x02 = 0x03; releasing it in place gives 0x04.
  const std::uint16_t changed = d.buttons ^ buttons;
  if (changed & 1) mask |= (buttons & 1) ? 0x02 : 0x04;
  if (changed & 2) mask |= (buttons & 2) ? 0x08 : 0x10;
  if (changed & 4) mask |= (buttons & 4) ? 0x20 : 0x40;
  d.x = x;
  d.y = y;
  if (buttons != d.buttons) {
    d.change_seen = false;
    d.change_us = g_machine.clock ? g_machine.clock->now_us() : 0;
  }
  d.buttons = buttons;
  // Called last, so a handler that looks at the driver finds the new position and buttons.
  if (d.handler && mask) d.handler(mask, buttons, x, y);
}

// Microseconds until the latest button change has stood for CLICK_US; 0 once it has, or when
// mouse_buttons_seen has acknowledged it.
std::uint64_t mouse_change_wait_us() {
  const MouseDriver& d = g_machine.mouse;
  if (d.change_seen || !g_machine.clock) return 0;
  const std::uint64_t stood = g_machine.clock->now_us() - d.change_us;
  return stood >= CLICK_US ? 0 : CLICK_US - stood;
}

void mouse_buttons_seen() { g_machine.mouse.change_seen = true; }

std::uint16_t bios_shift_flags_ext() {
  pump();
  return static_cast<std::uint16_t>(g_machine.flags2 << 8 | g_machine.shift_flags);
}

void set_ctrl_break_handler(CtrlBreakHandler handler) { g_ctrl_break.store(handler); }

void ctrl_break() {
  // Loaded once, so the pointer tested is the pointer called even if the handler is replaced in
  // between.
  if (CtrlBreakHandler h = g_ctrl_break.load()) h();
}

ResizeHandler set_resize_handler(ResizeHandler handler) {
  const ResizeHandler previous = g_resize;
  g_resize = handler;
  return previous;
}

LocalTime local_time() {
  pump();
  return session_clock().local_time();
}

// A key typed into a full buffer is dropped without notice.
void type_key(std::uint16_t code, std::uint8_t shift) { g_machine.keyboard.push({code, shift}); }

std::uint32_t bios_tick_count() {
  Machine& m = g_machine;
  pump();
  const LocalTime t = m.clock->local_time();
  // Ticks since local midnight: 10:00:00 is 36000 s and gives 655434. The count falls back to 0 at
  // midnight.
  const double s = (t.hour * 60.0 + t.minute) * 60.0 + t.second + t.micro / 1e6;
  return static_cast<std::uint32_t>(s * TICKS_PER_SECOND);
}

double clock_ms() {
  pump();
  return static_cast<double>(session_clock().now_us()) / 1000.0;
}

// Null outside the page; reset_machine reallocates the page, so a cell pointer must not be kept
// across it.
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

void hide_cursor() { set_cursor_position(0xFF, 0xFF); }

}  // namespace platform
