#include "app/critical_error.h"

#include <algorithm>
#include <vector>

#include "platform/dos/files.h"
#include "platform/graphics/graphics.h"
#include "platform/machine/machine.h"
#include "ui/text_screen.h"

namespace app {

const char CRITICAL_PROMPT[] = "Critical error. \r\n  Abort (A)  , Repeat (R),   Ignore (I)  ,  Fail (F)?    ";

namespace {

struct Answer { std::uint8_t keys[4]; int answer; };
constexpr Answer ANSWERS[] = {
    {{'A', 'a', 0x94, 0xE4}, platform::CRITICAL_ABORT},   // Ф ф
    {{'R', 'r', 0x8A, 0xAA}, platform::CRITICAL_RETRY},   // К к
    {{'I', 'i', 0x98, 0xE8}, platform::CRITICAL_IGNORE},  // Ш ш
    {{'F', 'f', 0x80, 0xA0}, platform::CRITICAL_FAIL},    // А а
};

constexpr std::uint8_t PROMPT_ATTR = 0x1F;

// DOS console output: teletype at the cursor, attributes left as they are.
void console_put(std::uint8_t ch) {
  platform::Machine& m = platform::machine();
  int row = m.video.cursor_row, col = m.video.cursor_col;
  if (ch == '\r') {
    col = 0;
  } else if (ch == '\n') {
    ++row;
  } else {
    if (std::uint16_t* c = platform::text_cell(col, row)) *c = static_cast<std::uint16_t>((*c & 0xFF00) | ch);
    if (++col >= m.video.cols) {
      col = 0;
      ++row;
    }
  }
  if (row > m.video.rows_minus_1) row = m.video.rows_minus_1;
  platform::set_cursor_position(row, col);
}

}  // namespace

int critical_answer_of_key(std::uint8_t ch) {
  for (const Answer& a : ANSWERS)
    for (std::uint8_t k : a.keys)
      if (k == ch) return a.answer;
  return -1;
}

namespace {
// A resize met while the prompt waits is kept for the next look for input
// after it: measuring again would redraw the top rows over the question and
// change the geometry of the rows it puts back.
void resize_later() { platform::machine().resize_pending = true; }

struct ResizeHeld {
  platform::ResizeHandler previous = platform::set_resize_handler(resize_later);
  ~ResizeHeld() { platform::set_resize_handler(previous); }
};
}  // namespace

int critical_error_prompt() {
  platform::Machine& m = platform::machine();
  const ResizeHeld held;
  // Over a graphics screen the prompt would be invisible and the program
  // would seem to hang: the text page is shown while it asks.
  const bool graphics = platform::graphics_active() && m.frontend;
  if (graphics) m.frontend->graphics_mode(m, false);
  // The question is asked over what the program has drawn so far: a walk's
  // window not yet shown is shown under it, not the screen before.
  const ui::TextScreen& t = ui::text_screen;
  if (!graphics && !t.screen_buffer.empty() && t.draw_target == t.screen_buffer.data() && !t.user_screen_shown)
    ui::flush_screen();
  const int cols = m.video.cols;
  const int rows = std::min(2, m.video.rows_minus_1 + 1);
  std::vector<std::uint16_t> saved(static_cast<std::size_t>(cols) * rows);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) saved[static_cast<std::size_t>(r) * cols + c] = *platform::text_cell(c, r);

  const int cursor_row = m.video.cursor_row, cursor_col = m.video.cursor_col;
  int answer;
  do {
    platform::set_cursor_position(0, 0);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) *platform::text_cell(c, r) = PROMPT_ATTR << 8 | ' ';
    for (const char* p = CRITICAL_PROMPT; *p; ++p) console_put(static_cast<std::uint8_t>(*p));
    platform::text_page_changed();
    // Keyboard input with echo.
    const auto ch = static_cast<std::uint8_t>(platform::bios_read_key());
    if (ch >= 0x20) console_put(ch);
    platform::text_page_changed();
    answer = critical_answer_of_key(ch);
  } while (answer < 0);

  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) *platform::text_cell(c, r) = saved[static_cast<std::size_t>(r) * cols + c];
  platform::set_cursor_position(cursor_row, cursor_col);
  if (graphics) {
    m.frontend->graphics_mode(m, true);
    m.frontend->graphics_changed(m, platform::framebuffer());
  }
  return answer;
}

int critical_error_handler(int, int) {
  const int answer = critical_error_prompt();
  if (answer == platform::CRITICAL_ABORT) throw ProgramAbort{};
  return answer;
}

void install_critical_error_handler() { platform::set_critical_error_handler(critical_error_handler); }

}  // namespace app
