#include "measure/total_test.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cdrom/disc_info.h"
#include "cdrom/driver.h"
#include "cdrom/timing.h"
#include "measure/cache_test.h"
#include "measure/drive_file.h"
#include "measure/drive_table.h"
#include "platform/dos/buffers.h"
#include "platform/dos/files.h"
#include "platform/machine/machine.h"
#include "ui/buttons.h"
#include "ui/events.h"
#include "ui/input_field.h"
#include "ui/mouse.h"
#include "ui/settings.h"
#include "ui/text_screen.h"

namespace measure {

namespace {

bool error_pending() { return platform::pending_error().load() != 0; }
int color(int role) { return ui::settings().color(role); }

void fill_desktop() {
  ui::put_cells(0, ui::top_rows(), 176, ui::screen_cols * ui::screen_rows, color(ui::DESKTOP_COLOR));
}

// ---- the model-name dialog ----

constexpr int DIALOG_W = 40, DIALOG_H = 7;
constexpr int FIELD_WIDTH = 34;
constexpr char TITLE[] = "Name of model      ";
constexpr char OK_LABEL[] = "  Ok  ";
constexpr char CANCEL_LABEL[] = " Cancel ";
enum Focus { FOCUS_FIELD = 0, FOCUS_OK = 1, FOCUS_CANCEL = 2 };
enum Outcome { STAY, LEAVE_OK, LEAVE_CANCEL };

struct Dialog {
  // What the field offers before anything is typed: the drive's own name,
  // cut to what a record holds.
  std::string default_name;
  int left = 0, top = 0;
  int focus = FOCUS_FIELD;
  int field_index = 0;
  bool moving_by_keys = false;
  bool dragging = false;
  int grab_col = 0, grab_row = 0;

  int right() const { return left + DIALOG_W - 1; }
  int bottom() const { return top + DIALOG_H - 1; }
  void drag_to(int col, int row) {
    left = std::max(-1, std::min(col - grab_col, ui::screen_cols - 39));
    top = std::max(ui::top_rows(), std::min(row - grab_row, ui::top_rows() + ui::screen_rows - 6));
  }
};

void draw_dialog(const Dialog& d) {
  ui::fill_box(d.left, d.top, d.right(), d.bottom(), ' ', color(ui::DIALOG_COLOR));
  const bool moving = d.dragging || d.moving_by_keys;
  ui::draw_frame(d.left, d.top, d.right(), d.bottom(), color(moving ? ui::FRAME_MOVING_COLOR : ui::FRAME_COLOR),
                 ui::FRAME_DOUBLE);
  ui::put_text(d.left + 2, d.top, "[\xFE]");
  ui::put_text(d.left + 12, d.top, TITLE);
  ui::draw_button(d.left + 12, d.top + 4, OK_LABEL, d.focus == FOCUS_OK);
  ui::draw_button(d.left + 24, d.top + 4, CANCEL_LABEL, d.focus == FOCUS_CANCEL);
  ui::show_input_field(d.left + 2, d.top + 2, FIELD_WIDTH, d.field_index, MODEL_NAME_KIND, d.default_name.c_str());
  ui::put_cells(d.left + 37, d.top + 2, 25, 1, color(ui::LIST_CURSOR_COLOR));
}

// Ok leaves only with a name: the newest entry is what the field held when it
// last lost the focus.
Outcome perform_ok() {
  ui::history_get(1, MODEL_NAME_KIND, platform::edit_buffer());
  return platform::edit_buffer()[0] != 0 ? LEAVE_OK : STAY;
}

// A new press of the mouse.
Outcome mouse_press(Dialog& d) {
  const int col = ui::mouse_col, row = ui::mouse_row;
  if (col == d.left + 3 && row == d.top) return LEAVE_CANCEL;
  const bool on_side = (col == d.left || col == d.right()) && row >= d.top && row <= d.bottom();
  const bool on_edge = (row == d.top || row == d.bottom()) && col >= d.left && col <= d.right();
  if (on_side || on_edge) {
    d.dragging = true;
    d.grab_col = col - d.left;
    d.grab_row = row - d.top;
    return STAY;
  }
  if (row == d.top + 2 && col >= d.left + 2 && col <= d.left + 35) {
    d.focus = FOCUS_FIELD;
  } else if (row == d.top + 4 && col >= d.left + 12 && col <= d.left + 17) {
    if (d.focus == FOCUS_OK) return perform_ok();
    d.focus = FOCUS_OK;
  } else if (row == d.top + 4 && col >= d.left + 24 && col <= d.left + 31) {
    if (d.focus == FOCUS_CANCEL) return LEAVE_CANCEL;
    d.focus = FOCUS_CANCEL;
  }
  return STAY;
}

void move_key(Dialog& d, std::uint16_t key) {
  switch (key) {
    case ui::KEY_UP: if (d.top > ui::top_rows() + 1) --d.top; break;
    case ui::KEY_DOWN: if (d.top < ui::top_rows() + ui::screen_rows - 6) ++d.top; break;
    case ui::KEY_LEFT: if (d.left > -1) --d.left; break;
    case ui::KEY_RIGHT: if (d.left < ui::screen_cols - 39) ++d.left; break;
    case ui::KEY_ENTER: case ui::KEY_ESC: d.moving_by_keys = false; break;
    default: break;
  }
}

Outcome field_step(Dialog& d) {
  const int result =
      ui::edit_input_field(d.left + 2, d.top + 2, FIELD_WIDTH, MODEL_NAME_KIND, d.field_index, d.default_name.c_str());
  ui::hide_cursor();
  switch (result) {
    case ui::INPUT_ESC: return LEAVE_CANCEL;
    case ui::INPUT_ENTER: return perform_ok();
    case ui::INPUT_TAB:
      d.focus = FOCUS_OK;
      d.field_index = 1;
      break;
    case ui::INPUT_LIST_ENTER: d.field_index = 1; break;
    case ui::INPUT_SHIFT_F5:
      d.field_index = 1;
      d.moving_by_keys = true;
      break;
    default:  // the user-screen view, or a press outside: the dialog takes that press
      ui::click_taken = 0;
      break;
  }
  return STAY;
}

Outcome button_step(Dialog& d) {
  ui::hide_cursor();
  switch (ui::wait_event()) {
    case ui::KEY_ESC: return LEAVE_CANCEL;
    case ui::KEY_TAB: d.focus = d.focus == FOCUS_OK ? FOCUS_CANCEL : FOCUS_FIELD; break;
    case ui::KEY_ENTER: return d.focus == FOCUS_OK ? perform_ok() : LEAVE_CANCEL;
    case ui::KEY_SHIFT_F5: d.moving_by_keys = true; break;
    default: break;
  }
  return STAY;
}

// What lay under the dialog. The whole work area is kept, not only the cells
// under the dialog: the dialog moves, and wherever it was must come back.
struct SavedScreen {
  int cols = ui::screen_cols, rows = ui::screen_rows;
  std::uint16_t* target = ui::text_screen.draw_target;
  std::vector<std::uint16_t> cells = std::vector<std::uint16_t>(target, target + static_cast<size_t>(cols) * rows);

  // The screen is measured again after the user-screen view and when a
  // terminal is resized, and gets new buffers: what fits is kept, the new
  // cells get the desktop shade, as the screen buffer itself does. True
  // when that happened.
  bool follow_screen() {
    if (cols == ui::screen_cols && rows == ui::screen_rows && target == ui::text_screen.draw_target) return false;
    const auto shade = static_cast<std::uint16_t>(color(ui::DESKTOP_COLOR) << 8 | 176);
    std::vector<std::uint16_t> now(static_cast<size_t>(ui::screen_cols) * ui::screen_rows, shade);
    for (int r = 0; r < rows && r < ui::screen_rows; ++r)
      for (int c = 0; c < cols && c < ui::screen_cols; ++c)
        now[static_cast<size_t>(r) * ui::screen_cols + c] = cells[static_cast<size_t>(r) * cols + c];
    cells.swap(now);
    cols = ui::screen_cols;
    rows = ui::screen_rows;
    target = ui::text_screen.draw_target;
    return true;
  }
  void restore() const { std::copy(cells.begin(), cells.end(), target); }
};

// ---- the measurements ----

constexpr int VALUE_COL = 44;
constexpr int FIRST_ROW = 7;
constexpr const char* LABELS[] = {
    "Transfer Rate, Kb /Sec.       : ", "Full access time, ms          : ", "Access time to middle CD, ms  : ",
    "Access time to third CD, ms   : ", "Average seek  time, ms        : ",
};
constexpr const char* PROGRESS[] = {
    "Range of test  10 Mb.", "Access is measured 8 times", "Access is measured 8 times",
    "Access is measured 8 times", "Quantity iterations: 32",
};
constexpr int MEASURE_COUNT = 5;

void draw_progress_window() {
  fill_desktop();
  ui::fill_box(10, 6, 70, 12, ' ', color(ui::WINDOW_COLOR));
  ui::draw_frame(10, 6, 70, 12, color(ui::FRAME_COLOR), ui::FRAME_MIXED);
  // Progress texts blink until their values replace them.
  ui::fill_box(VALUE_COL, 7, 68, 11, ' ', color(ui::WINDOW_COLOR) | 0x80);
  for (int i = 0; i < MEASURE_COUNT; ++i) ui::put_text(12, FIRST_ROW + i, LABELS[i]);
  ui::put_text(VALUE_COL, FIRST_ROW, PROGRESS[0]);
  ui::flush_screen();
}

// The value of measurement i replaces its progress text; the next one's shows.
void show_value(int i, std::int32_t value) {
  const int row = FIRST_ROW + i;
  ui::put_cells(VALUE_COL, row, ' ', static_cast<int>(std::strlen(PROGRESS[i])), color(ui::WINDOW_COLOR));
  cdrom::put_number(VALUE_COL, row, value);
  if (i + 1 < MEASURE_COUNT) ui::put_text(VALUE_COL, row + 1, PROGRESS[i + 1]);
  ui::flush_screen();
}

std::uint16_t low16(std::int32_t v) { return static_cast<std::uint16_t>(v); }

}  // namespace

int ask_model_name() {
  std::memset(platform::edit_buffer(), 0, MODEL_NAME_SIZE);
  Dialog d;
  d.default_name = cdrom::active_drive_identity().substr(0, MODEL_NAME_SIZE);
  d.left = ui::screen_cols / 2 - 20;
  d.top = ui::top_rows() + ui::screen_rows / 2 - 3;
  SavedScreen saved;

  Outcome outcome = STAY;
  while (outcome == STAY) {
    if (saved.follow_screen()) d.drag_to(d.left + d.grab_col, d.top + d.grab_row);
    saved.restore();
    draw_dialog(d);
    if (d.dragging) {
      ui::flush_screen();
      ui::wait_while_button_held();
      if (ui::mouse_buttons == 0) d.dragging = false;
      else d.drag_to(ui::mouse_col, ui::mouse_row);
      continue;
    }
    if (ui::mouse_present && ui::mouse_buttons != 0) {
      if (ui::click_taken) {  // held and acted on already
        ui::flush_screen();
        ui::wait_while_button_held();
        continue;
      }
      ui::click_taken = 1;
      outcome = mouse_press(d);
      continue;
    }
    if (d.moving_by_keys) {
      move_key(d, ui::wait_event());
      continue;
    }
    outcome = d.focus == FOCUS_FIELD ? field_step(d) : button_step(d);
  }

  saved.follow_screen();
  saved.restore();
  ui::mouse_buttons = 0;
  // Leaving by Esc, Cancel or the close box tests nothing, even with a name
  // typed: only Ok starts the long test and adds a record.
  if (outcome == LEAVE_CANCEL) return -1;
  return platform::edit_buffer()[0] != 0 ? 0 : -1;
}

int run_total_test() {
  // Minutes of measuring are not spent on a record that cannot be kept.
  std::string why;
  if (!drive_file_can_take_record(why)) {
    platform::error_detail() = why;
    platform::pending_error().store(platform::ERROR_OPENING_FILE);
    return -1;
  }
  fill_desktop();
  if (ask_model_name() == -1) return 0;
  DriveRecord record{};
  std::memcpy(record.model_name, platform::edit_buffer(), MODEL_NAME_SIZE);

  draw_progress_window();
  if (cdrom::refresh_disc_info() == -1 || error_pending()) return -1;
  // Any error stops the test here, not only 83 and 81: a failed read of the
  // cache check has posted its own code, which the size check must keep.
  cdrom::check_data_not_cached();
  if (error_pending()) return -1;
  cdrom::check_disc_size();
  if (error_pending()) return -1;

  // The rate comes first: the access times take a sector's transfer off at it.
  cdrom::measure_transfer_rate(10485760);
  if (error_pending()) return -1;
  record.transfer_rate = low16(cdrom::transfer_rate_kbps());
  show_value(0, cdrom::transfer_rate_kbps());

  const std::int16_t full = cdrom::average_full_access(8);
  if (error_pending()) return -1;
  record.full_access = static_cast<std::uint16_t>(full);
  show_value(1, full);

  const std::int16_t middle = cdrom::average_middle_access(8);
  if (error_pending()) return -1;
  record.middle_access = static_cast<std::uint16_t>(middle);
  show_value(2, middle);

  const std::int16_t third = cdrom::average_third_access(8);
  if (error_pending()) return -1;
  record.third_access = static_cast<std::uint16_t>(third);
  show_value(3, third);

  const std::int16_t seek = cdrom::average_seek_time(32);
  if (error_pending()) return -1;
  record.average_seek = static_cast<std::uint16_t>(seek);
  show_value(4, seek);

  run_cache_test(true);
  // The graphics are gone: the home screen repaints the text screen and shows any error.
  if (const MeasureHooks& hooks = measure_hooks(); hooks.show_system_screen) hooks.show_system_screen();
  if (error_pending()) return -1;

  std::memcpy(record.cache_speeds, cache_speeds(), sizeof record.cache_speeds);
  if (append_drive_record(record) == -1) {
    platform::pending_error().store(platform::ERROR_OPENING_FILE);
    return -1;
  }
  return show_drive_table();
}

}  // namespace measure
