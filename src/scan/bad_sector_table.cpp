/*
 * Collects bad sectors as runs of neighbours and shows them in a scrolling table. add_bad_range
 * and add_bad_sector first try to lengthen the last run and otherwise append one, so sectors
 * reported in rising order give the shortest table. The table and the separate list of unplaced
 * runs belong to the engine session, and bad_table_clear empties both. Drawing only reads the
 * table; the cursor and scroll position live in show_bad_sector_table.
 */
#include "scan/bad_sector_table.h"

#include <algorithm>

#include "platform/machine/machine.h"
#include "ui/events.h"
#include "ui/export_key.h"
#include "ui/settings.h"
#include "ui/text_screen.h"
#include "platform/machine/error_codes.h"
#include "platform/machine/engine_session.h"

namespace scan {

BadSectorTable& bad_table() { return platform::engine_session().part<BadSectorTable>(); }

namespace {

// The largest count that a run's 16-bit quantity can hold.
constexpr std::uint32_t MAX_QUANTITY = 0xFFFF;

// Only the last run is ever extended, and only by a sector that follows it.
BadRun* adjacent_last_run(std::uint32_t s) {
  BadSectorTable& t = bad_table();
  if (t.bad_run_count == 0) return nullptr;
  BadRun& last = t.bad_runs[t.bad_run_count - 1];
  // A run from 100 with quantity 5 is lengthened by sector 105 alone; 104 or 106 gives nullptr and
  // so starts a new run.
  return last.first_sector + last.quantity == s ? &last : nullptr;
}

int append_run(std::uint32_t s, bool fatal, std::uint16_t quantity) {
  BadSectorTable& t = bad_table();
  // A full table stays as it is: the caller gets -1, and the reason is in pending_error.
  if (t.bad_run_count >= BAD_TABLE_CAPACITY) {
    platform::pending_error() = platform::ERROR_TOO_MANY_ERRORS;
    return -1;
  }
  t.bad_runs[t.bad_run_count++] = BadRun{s, static_cast<std::uint8_t>(fatal ? 1 : 0), quantity};
  if (fatal)
    ++t.fatal_runs;
  else
    ++t.nonfatal_runs;
  return 0;
}

}  // namespace

namespace {
// The session hands out its parts by type, so the list is wrapped in a type of its own.
struct UnplacedRuns {
  std::vector<UnplacedRun> runs;
};
}  // namespace
std::vector<UnplacedRun>& unplaced_runs() { return platform::engine_session().part<UnplacedRuns>().runs; }

void add_unplaced_run(std::uint32_t first, std::uint16_t count) { unplaced_runs().push_back({first, count, 1}); }

void bad_table_clear() {
  unplaced_runs().clear();
  // The old entries stay in the array; readers stop at bad_run_count, so they are no longer seen.
  bad_table().bad_run_count = 0;
  bad_table().fatal_runs = 0;
  bad_table().nonfatal_runs = 0;
}

// A run's count is 16 bits: what no longer fits into the last run starts a
// new run instead of wrapping the count round to a small number.
int add_bad_range(std::uint32_t first, std::uint16_t count) {
  if (count == 0) return 0;  // the whole zone arrived: nothing is bad
  if (BadRun* last = adjacent_last_run(first)) {
    // With 65000 in the last run and 1000 to add, 535 fit; the other 465 start a new run at first
    // + 535.
    const std::uint32_t take = std::min<std::uint32_t>(count, MAX_QUANTITY - last->quantity);
    last->quantity = static_cast<std::uint16_t>(last->quantity + take);
    first += take;
    count = static_cast<std::uint16_t>(count - take);
    if (count == 0) return 0;
  }
  // If the table is full here, the sectors already taken into the last run stay there although the
  // result is -1.
  return append_run(first, true, count);
}

int add_bad_sector(std::uint32_t sector, bool fatal) {
  BadRun* last = adjacent_last_run(sector);
  // A run already at the maximum is left alone, and the sector begins a new run right behind it.
  if (last && last->quantity < MAX_QUANTITY) {
    ++last->quantity;
    if (fatal) last->fatal = 1;
    return 0;
  }
  return append_run(sector, fatal, 1);
}

namespace {

// Rows 5 to 21, which ends just above the frame's foot at row 22.
constexpr int TABLE_LINES = 17;
constexpr int LINE_COL = 22, FIRST_LINE_ROW = 5, LINE_CELLS = 36;
using ui::KEY_ESC, ui::KEY_UP, ui::KEY_DOWN;

// Code page 437: light shade, vertical line, horizontal line, cross.
constexpr char SHADE = '\xB0', VERT = '\xB3', HORZ = '\xC4', CROSS = '\xC5';

constexpr char HEADER[] = {' ', 'F', 'i', 'r', 's', 't', ' ', 'S', 'e', 'c', 't', 'o', 'r', ' ', ' ', VERT,
                           ' ', 'Q', 'u', 'a', 'n', 't', 'i', 't', 'y', ' ', ' ', ' ', VERT,
                           ' ', 'T', 'y', 'p', 'e', '\0'};
// 34 cells and the terminator, the same layout that column_line builds, so the header's lines
// stand above those of the table.
static_assert(sizeof HEADER == 35);

int colour(int role) { return ui::settings().color(role); }

void fill_chars(char* dest, char ch, int count) {
  for (int i = 0; i < count; ++i) dest[i] = ch;
}

// 15 cells, a line, 12 cells, a line, 5 cells: the columns of the table.
void column_line(char* out, char fill, char joint) {
  fill_chars(out, fill, 15);
  out[15] = joint;
  fill_chars(out + 16, fill, 12);
  out[28] = joint;
  fill_chars(out + 29, fill, 5);
  out[34] = '\0';
}

// Decimal digits over the template, without a terminator.
void put_number(char* dest, std::uint32_t value) {
  // A 32-bit value has at most 10 digits.
  char digits[12];
  int n = 0;
  // The test comes last so that 0 still gives one digit. The digits arrive lowest first (305 as 5,
  // 0, 3), and the loop below turns them round.
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = 0; i < n; ++i) dest[i] = digits[n - 1 - i];
}

void draw_table(int cursor_index, int first_shown) {
  const BadSectorTable& t = bad_table();
  ui::put_cells(0, ui::top_rows(), static_cast<std::uint8_t>(SHADE), ui::screen_cols * ui::screen_rows,
                colour(ui::DESKTOP_COLOR));
  ui::fill_box(20, 2, 60, 22, ' ', colour(ui::WINDOW_COLOR));
  ui::draw_frame(20, 2, 60, 22, colour(ui::FRAME_COLOR), ui::FRAME_MIXED);
  ui::put_text(30, 2, "Table of bad sectors   ");
  ui::put_text(LINE_COL, 3, HEADER);
  char line[35];
  column_line(line, HORZ, CROSS);
  ui::put_text(LINE_COL, 4, line);
  for (int i = 0; i < TABLE_LINES && first_shown + i < t.bad_run_count; ++i) {
    const BadRun& run = t.bad_runs[first_shown + i];
    const int row = FIRST_LINE_ROW + i;
    // The empty columns come first, since the type and the numbers are written over them. From
    // cell 1 ten digits end well before the line at 15, and from cell 17 a quantity's five end
    // before 28.
    column_line(line, ' ', VERT);
    line[31] = run.fatal ? 'F' : 'S';
    put_number(line + 1, run.first_sector);
    put_number(line + 17, run.quantity);
    if (run.fatal) ui::put_cells(LINE_COL, row, ' ', LINE_CELLS, colour(ui::FATAL_LINE_COLOR));
    // Drawn after the fatal colour, so the cursor shows on a fatal line too. The text has to
    // follow both, because put_cells fills the row with blanks.
    if (first_shown + i == cursor_index) ui::put_cells(LINE_COL, row, ' ', LINE_CELLS, colour(ui::TABLE_CURSOR_COLOR));
    ui::put_text(LINE_COL, row, line);
  }
}

}  // namespace

void show_bad_sector_table() {
  const BadSectorTable& t = bad_table();
  if (t.bad_run_count == 0) return;
  // The cursor stays within the 17 lines from first_shown on. It moves one line at a time, so
  // moving the window by one is enough.
  int cursor_index = 0, first_shown = 0;
  for (;;) {
    draw_table(cursor_index, first_shown);
    std::uint16_t key = ui::wait_event();
    // The saved files are named on the screen until the next key.
    while (ui::export_key(key, ui::ExportScreen::ERROR_TABLE)) key = ui::wait_event();
    if (key == KEY_ESC) return;
    if (key == KEY_UP) {
      if (cursor_index > 0) --cursor_index;
      if (first_shown > cursor_index) --first_shown;
    } else if (key == KEY_DOWN) {
      if (cursor_index < t.bad_run_count - 1) ++cursor_index;
      // Going down from index 16 to 17 with first_shown 0 moves the window to start at 1.
      if (cursor_index >= first_shown + TABLE_LINES) ++first_shown;
    }
  }
}

}  // namespace scan
