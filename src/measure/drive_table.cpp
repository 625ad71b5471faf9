#include "measure/drive_table.h"

#include <cstdio>
#include <cstring>

#include "measure/drive_file.h"
#include "platform/machine/vga_colours.h"
#include "ui/events.h"
#include "ui/export_key.h"
#include "ui/list_viewer.h"
#include "ui/settings.h"
#include "ui/text_screen.h"
#include "platform/machine/engine_session.h"

namespace measure {

MeasureHooks& measure_hooks() { return platform::engine_session().part<MeasureHooks>(); }

namespace {

constexpr int TABLE_ROWS = 18;
constexpr int HEADER_ROW = 2;
constexpr int FIRST_ROW = 6;
constexpr int TABLE_WIDTH = 80;
using platform::LIGHT_GREEN;
constexpr int ROW_BUFFER = 128;

const char* const HEADER[4] = {
    "Name of CD-drive                \xB3Transfer\xB3""Access Time to: (ms) \xB3""Average   ",
    "                                \xB3Rate    \xC3\xC4\xC4\xC4\xC4\xC4\xC2\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC2"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xB4Seek      ",
    "                                \xB3Kb/Sec. \xB3""Full \xB3""Center \xB3Third  \xB3Time, ms  ",
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC5\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC5\xC4\xC4\xC4\xC4\xC4\xC5\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC5"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC5\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4",
};

// Each sort key's column in the row: first cell and width. Fixed, so a name
// holding the column separator cannot move the highlight.
struct Column {
  int start, width;
};
constexpr Column COLUMNS[SORT_KEY_COUNT] = {{0, 32}, {33, 8}, {42, 5}, {48, 7}, {56, 7}, {64, 16}};

constexpr char QUESTION[] = " Table  has  changes  at  last time.\0 Do you want save?";

struct Table {
  int cursor_index = 0;
  int top_index = 0;
  bool table_changed = false;
};

// put_text cut at the right edge: a narrower screen must not wrap a row onto
// the next one.
void put_row_text(int y, const char* text) {
  char cut[ROW_BUFFER];
  const int room = ui::screen_cols < ROW_BUFFER - 1 ? ui::screen_cols : ROW_BUFFER - 1;
  std::strncpy(cut, text, static_cast<std::size_t>(room));
  cut[room] = 0;
  ui::put_text(0, y, cut);
}

// A run of cells from column x that ends at the right edge: on a narrower
// screen it would go on at the start of the next row.
int cut_to_row(int x, int count) { return x + count > ui::screen_cols ? ui::screen_cols - x : count; }

void draw(const Table& t) {
  const int desktop = ui::settings().color(ui::DESKTOP_COLOR);
  ui::put_cells(0, ui::top_rows(), ' ', ui::screen_cols * ui::screen_rows, desktop);
  for (int r = 0; r < 4; ++r) put_row_text(HEADER_ROW + r, HEADER[r]);
  const int key_attr = (desktop & 0xF0) | LIGHT_GREEN;
  const Column col = COLUMNS[sort_key];
  char text[ROW_BUFFER];
  for (int r = 0; r < TABLE_ROWS && t.top_index + r < drive_record_count(); ++r) {
    const int i = t.top_index + r;
    const int y = FIRST_ROW + r;
    format_drive_row(i, text);
    if (i == t.cursor_index) ui::put_cells(0, y, ' ', cut_to_row(0, TABLE_WIDTH), ui::settings().color(ui::TABLE_CURSOR_COLOR));
    else ui::put_cells(col.start, y, ' ', cut_to_row(col.start, col.width), key_attr);
    put_row_text(y, text);
    // The names were typed in Total testing: Russian-layout letters show as typed.
    ui::mark_typed_text(0, y, cut_to_row(0, MODEL_NAME_SIZE));
  }
  // Records past the 280 a table holds stay in the file; say so, or they
  // would seem lost.
  const int note_row = FIRST_ROW + TABLE_ROWS;
  if (drive_records_not_shown() > 0 && note_row < ui::top_rows() + ui::screen_rows) {
    std::snprintf(text, sizeof text, "%d more records in cdd.lst are not shown (at most %d are); they are kept.",
                  drive_records_not_shown(), MAX_DRIVE_RECORDS);
    put_row_text(note_row, text);
  }
}

void up(Table& t) {
  if (t.cursor_index > 0) --t.cursor_index;
  if (t.top_index > t.cursor_index) --t.top_index;
}

void resort() { sort_drive_records(); }

// Esc: false to stay in the table, else leaves with the result in `result`.
bool leave(const Table& t, int& result) {
  result = 0;
  if (t.table_changed) {
    const int answer = ui::show_list_box(20, 6, 60, 12, QUESTION, "Attention", 2, 1);
    if (answer != 0 && answer != 1) return false;
    if (answer == 0 && save_drive_file() == -1) {
      result = -1;
      return true;
    }
  }
  if (const MeasureHooks& hooks = measure_hooks(); hooks.show_system_screen) hooks.show_system_screen();
  return true;
}

}  // namespace

void format_drive_row(int i, char* text) {
  std::memset(text, 0, ROW_BUFFER);
  const std::uint8_t* name = drive_record_bytes(i) + OFS_MODEL_NAME;
  // The name up to its terminator, then blanks: bytes after a NUL are not
  // part of it (they are not compared either).
  const int len = model_name_length(name);
  std::memcpy(text, name, static_cast<std::size_t>(len));
  std::memset(text + len, ' ', static_cast<std::size_t>(MODEL_NAME_SIZE - len));
  const DriveRecord r = drive_record(i);
  const unsigned values[4] = {r.transfer_rate, r.full_access, r.middle_access, r.third_access};
  for (int k = 0; k < 4; ++k) {
    const Column c = COLUMNS[k + 1];
    text[c.start - 1] = '\xB3';
    char digits[8];
    const int n = std::snprintf(digits, sizeof digits, "%u", values[k]);
    std::memset(text + c.start, ' ', static_cast<std::size_t>(c.width));
    std::memcpy(text + c.start, digits, static_cast<std::size_t>(n));
  }
  text[COLUMNS[5].start - 1] = '\xB3';
  std::snprintf(text + COLUMNS[5].start, 8, "%u", static_cast<unsigned>(r.average_seek));
}

int show_drive_table() {
  if (load_drive_file() == -1) return -1;
  if (drive_record_count() == 0) return 0;
  sort_key = SORT_MODEL_NAME;
  resort();
  Table t;
  for (;;) {
    draw(t);
    std::uint16_t key = ui::wait_event();
    // The saved file is named on the screen until the next key.
    while (ui::export_key(key, ui::ExportScreen::DRIVE_TABLE)) key = ui::wait_event();
    const int last = drive_record_count() - 1;
    bool esc = key == ui::KEY_ESC;
    switch (key) {
      case ui::KEY_UP: up(t); break;
      case ui::KEY_DOWN:
        if (t.cursor_index < last) ++t.cursor_index;
        if (t.cursor_index >= t.top_index + TABLE_ROWS) ++t.top_index;
        break;
      case ui::KEY_PGUP:
        t.cursor_index = t.cursor_index - TABLE_ROWS < 0 ? 0 : t.cursor_index - TABLE_ROWS;
        if (t.top_index > t.cursor_index) t.top_index = t.cursor_index;
        break;
      case ui::KEY_PGDN:
        t.cursor_index = t.cursor_index + TABLE_ROWS > last ? last : t.cursor_index + TABLE_ROWS;
        while (t.cursor_index >= t.top_index + TABLE_ROWS) ++t.top_index;
        break;
      case ui::KEY_LEFT:
        if (sort_key > 0) sort_key = static_cast<SortKey>(sort_key - 1);
        resort();
        break;
      case ui::KEY_RIGHT:
        if (sort_key < SORT_KEY_COUNT - 1) sort_key = static_cast<SortKey>(sort_key + 1);
        resort();
        break;
      case ui::KEY_HOME:
        sort_key = SORT_MODEL_NAME;
        resort();
        break;
      case ui::KEY_END:
        sort_key = SORT_AVERAGE_SEEK;
        resort();
        break;
      case ui::KEY_DEL:
        delete_drive_record(t.cursor_index);
        t.table_changed = true;
        if (drive_record_count() == 0) esc = true;
        else if (t.cursor_index > drive_record_count() - 1) up(t);
        break;
      default: break;
    }
    int result = 0;
    if (esc && leave(t, result)) return result;
  }
}

}  // namespace measure
