#include "ui/events.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/machine/machine.h"
#include "ui/detect.h"
#include "ui/format.h"
#include "ui/menu.h"
#include "ui/mouse.h"
#include "ui/settings.h"
#include "ui/text_screen.h"

namespace ui {

const char MONTH_NAMES[] = "Jan, Febr,Mart,Apr, May, June,Jule,Aug, Sept,Oct, Nov ,Dec, ";
static_assert(sizeof MONTH_NAMES == 12 * 5 + 1);
const char STATUS_BANNER[] = " Telvorn - CD-ROM drive diagnostics: tests, scan, info  ";
static_assert(sizeof STATUS_BANNER == 56 + 1);

std::uint16_t last_event = 0;

namespace {

constexpr std::uint8_t BANNER_ATTR = 0x78;

struct ShiftByScan { std::uint8_t scan; std::uint16_t result; };
constexpr ShiftByScan SHIFT_BY_SCAN[] = {
    {0x47, 0x0AFF}, {0x48, 0x06FF}, {0x49, 0x0FFF}, {0x4B, 0x07FF}, {0x4D, 0x08FF}, {0x4F, 0x0BFF},
    {0x50, 0x09FF}, {0x51, 0x0EFF}, {0x52, 0x5230}, {0x53, 0x532E}, {0x73, 0x11FF}, {0x74, 0x10FF},
};
struct ShiftByCode { std::uint16_t code; std::uint16_t result; };
constexpr ShiftByCode SHIFT_BY_CODE[] = {
    {0x011B, 0x03FF}, {0x1C0D, 0x0DFF}, {0x372A, 0x18FF},
    {0x3920, 0x05FF}, {0x4A2D, 0x02FF}, {0x4E2B, 0x01FF},
};

// A held button that has not moved since it was last reported is reported
// again only once a tick has passed, whether or not the caller took the press:
// screens that ignore the mouse call again at once, and would spin the CPU for
// as long as the button is held.
struct HeldMouse { int col = -1, row = -1, buttons = 0; unsigned presses = 0; std::uint32_t tick = 0; };
HeldMouse held;

// A press reported as EV_MOUSE holds the mouse's next button change back (it
// may already be waiting: a quick click) until the caller comes back for the
// next event or waits for the release; a release it has not acted on would
// otherwise undo the press before it is seen.
bool press_reported = false;
void caller_came_back() {
  if (press_reported) platform::mouse_buttons_seen();
  press_reported = false;
}

bool mouse_event_due() {
  const std::uint32_t now = platform::bios_tick_count();
  const bool same = mouse_col == held.col && mouse_row == held.row && mouse_buttons == held.buttons &&
                    mouse_press_count == held.presses;
  if (same && now == held.tick) return false;
  held = {mouse_col, mouse_row, mouse_buttons, mouse_press_count, now};
  return true;
}

// The status line is composed apart from compose_buffer, so that a floating
// window waiting there for the next flush is never written over.
std::vector<std::uint16_t> status_cells;
std::uint16_t* scratch() { return status_cells.data(); }

// Copies the first n scratch cells to the text page from row 0, keeping the pointer.
void copy_status(int n) {
  platform::Machine& m = platform::machine();
  std::uint16_t* src = scratch();
  const int changed = pointer_patch(0, n, src);
  const int room = static_cast<int>(m.text_page.size());
  std::memcpy(m.text_page.data(), src, sizeof(std::uint16_t) * static_cast<size_t>(n < room ? n : room));
  platform::text_page_changed();
  if (changed) pointer_refresh();
}

// The screen may change size while the user looks at the user screen: then
// the buffers are made anew, keeping what fits of the program's screen.
struct ScreenKeep {
  int cols = screen_cols, rows = screen_rows;
  std::vector<std::uint16_t> cells{text_screen.screen_buffer.begin(),
                                   text_screen.screen_buffer.begin() +
                                       static_cast<std::ptrdiff_t>(std::min<size_t>(
                                           text_screen.screen_buffer.size(), static_cast<size_t>(cols) * rows))};
  void refit() const {
    if (screen_cols == cols && screen_rows == rows) return;
    alloc_screen_buffers();
    const auto shade = static_cast<std::uint16_t>(settings().color(DESKTOP_COLOR) << 8 | 176);
    std::uint16_t* dst = text_screen.screen_buffer.data();
    for (int r = 0; r < screen_rows; ++r)
      for (int c = 0; c < screen_cols; ++c) {
        const size_t from = static_cast<size_t>(r) * cols + c;
        dst[static_cast<size_t>(r) * screen_cols + c] = r < rows && c < cols && from < cells.size() ? cells[from] : shade;
      }
    text_screen.overlay_pending = 0;
  }
};

}  // namespace

std::uint16_t keyboard_call(int service) {
  // The enhanced services (10h..12h) answer the same on this machine; the
  // distinction only names which one a DOS processor would have used.
  const int s = processor_class > 5 ? service + 0x10 : service;
  switch (s & 0x0F) {
    case 0: return platform::bios_read_key();
    case 1: {
      const platform::KeyTest t = platform::bios_test_key();
      if (!t.waiting) return 0;
      return t.code == 0 ? 0xFFFF : t.code;
    }
    case 2: return platform::bios_shift_flags();
    default: return 0;
  }
}

bool is_grey_key_marker(std::uint16_t key) {
  // The grey keys lie at scan codes 47h and above; below them, E0h is the
  // letter р of the Russian layout (on the H key, scan code 23h).
  return (key & 0xFF) == 0xE0 && (key >> 8) >= GREY_KEYS_FIRST_SCAN;
}

std::uint16_t read_key() {
  std::uint16_t key = keyboard_call(0);
  if (is_grey_key_marker(key)) key &= 0xFF00;
  if ((keyboard_call(2) & (platform::SHIFT_RIGHT | platform::SHIFT_LEFT)) == 0) return key;
  for (const ShiftByScan& e : SHIFT_BY_SCAN)
    if ((key >> 8) == e.scan) return e.result;
  for (const ShiftByCode& e : SHIFT_BY_CODE)
    if (key == e.code) return e.result;
  return key;
}

std::uint16_t wait_event() {
  platform::Machine& m = platform::machine();
  caller_came_back();
  flush_screen();
  for (;;) {
    draw_status_line();
    const std::uint32_t start = platform::bios_tick_count();
    const auto deadline = static_cast<std::int32_t>(start + STATUS_TICKS);
    for (;;) {
      if (keyboard_call(1) != 0) {
        last_event = read_key();
        if (last_event == USER_SCREEN_KEY) {
          const ScreenKeep keep;
          restore_user_screen();
          keyboard_call(0);
          resume_after_user_screen();
          keep.refit();
          last_event = EV_NONE;
        }
        return last_event;
      }
      const std::uint32_t now = platform::bios_tick_count();
      // The tick count restarts at midnight: redraw then too, so the clock never stops.
      if (static_cast<std::int32_t>(now) >= deadline || now < start) break;
      if ((m.flags2 & (platform::FLAG2_LEFT_CTRL | platform::FLAG2_LEFT_ALT)) ==
          (platform::FLAG2_LEFT_CTRL | platform::FLAG2_LEFT_ALT)) {
        m.flags2 &= static_cast<std::uint8_t>(~(platform::FLAG2_LEFT_CTRL | platform::FLAG2_LEFT_ALT));
        return last_event = EV_CTRL_ALT;
      }
      if (mouse_buttons != 0 && mouse_event_due()) {
        press_reported = true;
        return last_event = EV_MOUSE;
      }
      platform::mouse_buttons_seen();  // nothing new to act on
      platform::idle_until_next_tick();
    }
  }
}

void wait_while_button_held() {
  press_reported = false;
  platform::mouse_buttons_seen();  // the press was acted on
  platform::Machine& m = platform::machine();
  if (m.keyboard.empty()) {
    platform::idle_until_next_tick();
    return;
  }
  // A waiting key would end the idle at once: wait for the frontend alone.
  constexpr std::uint64_t TICK_US = 54925;
  if (m.frontend) m.frontend->idle(m, m.clock->now_us() + TICK_US);
  else m.clock->sleep_us(TICK_US);
}

void resume_after_user_screen() {
  save_user_screen();
  draw_status_line();
  if (mouse_present) pointer_show(0, 0);
}

void format_clock(const platform::LocalTime& t, char* buffer, int colon) {
  put_digits(static_cast<std::uint16_t>(t.hour), buffer, 2);
  buffer[2] = colon ? ':' : ' ';
  put_digits(static_cast<std::uint16_t>(t.minute), buffer + 3, 2);
  buffer[5] = 0;
}

void draw_status_menu_bar() {
  std::uint8_t* bar = menu_at(0);
  if (!bar || bar[MENU_ORIENT] != MENU_HORIZONTAL || bar[MENU_COL] != 0 || bar[MENU_ROW] != 1) return;
  const int count = bar[MENU_COUNT];
  int total = 0;
  std::uint8_t* item = menu_first_item(bar);
  for (int i = 0; i < count; ++i, item = item_after(item)) {
    if (item[ITEM_TYPE] != ITEM_COMMAND) return;
    total += visible_length(item_text(item));
  }
  if (total > 60) return;
  const int cols = screen_cols;
  if (status_cells.size() < static_cast<size_t>(2 * cols)) return;
  std::uint16_t* row = scratch() + cols;
  const std::uint8_t sel_bg = settings().color(MENU_SELECTED_COLOR) & 0xF0;
  int x = 0;
  item = menu_first_item(bar);
  for (int i = 0; i < count; ++i, item = item_after(item)) {
    std::uint8_t attr = settings().color(MENU_COLOR), hot = settings().color(MENU_HOTKEY_COLOR);
    if (menu_state.menu_active && i == menu_selection[0]) {
      attr = static_cast<std::uint8_t>((attr & 0x0F) | sel_bg);
      hot = static_cast<std::uint8_t>((hot & 0x0F) | sel_bg);
    }
    bool next_hot = false;
    for (const char* p = item_text(item); *p && x < cols; ++p) {
      if (*p == '~') { next_hot = true; continue; }
      row[x++] = static_cast<std::uint16_t>((next_hot ? hot : attr) << 8 | static_cast<std::uint8_t>(*p));
      next_hot = false;
    }
  }
}

void draw_status_line() {
  const int top = top_rows();
  if (top == 0) return;
  platform::Machine& m = platform::machine();
  const platform::LocalTime t = m.clock->local_time();
  const int cols = screen_cols;
  status_cells.resize(static_cast<size_t>(2 * cols));
  std::uint16_t* s = scratch();
  const auto cell = [](std::uint8_t attr, std::uint8_t ch) { return static_cast<std::uint16_t>(attr << 8 | ch); };
  for (int i = 0; i < 2 * cols; ++i)
    s[i] = cell(settings().color(i < 40 ? STATUS_LEFT_COLOR : MENU_COLOR), ' ');
  for (int i = 0; STATUS_BANNER[i] && i < cols; ++i)
    s[i] = cell(BANNER_ATTR, static_cast<std::uint8_t>(STATUS_BANNER[i]));
  if (top < 2) {
    copy_status(cols);
    return;
  }
  draw_status_menu_bar();
  const std::uint8_t clock_attr = settings().color(CLOCK_COLOR);
  int x = cols - 18;
  const auto put = [&](char ch) {
    if (x >= 0 && x < cols) s[x] = cell(clock_attr, static_cast<std::uint8_t>(ch));
    ++x;
  };
  const int month = t.month >= 1 && t.month <= 12 ? t.month : 1;
  for (int i = 0; i < 5; ++i) put(MONTH_NAMES[(month - 1) * 5 + i]);
  char day[4];
  const int n = t.day >= 10 ? 2 : 1;
  put_digits(static_cast<std::uint16_t>(t.day), day, n);
  for (int i = 0; i < n; ++i) put(day[i]);
  x += 3;
  char clock[6];
  format_clock(t, clock, t.second & 1);
  for (int i = 0; i < 5; ++i) put(clock[i]);
  copy_status(2 * cols);
}

}  // namespace ui
