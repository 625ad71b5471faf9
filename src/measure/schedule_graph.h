// The schedule graph: the cache curves of the drive models in cdd.lst, one
// selected in yellow over the others in light red, with an optional panel of
// the selected model's figures. The view (scales and offsets) lives in the
// settings block, so it is kept in telvorn.cfg between runs.
#pragma once
#include <cstdint>

#include "measure/drive_file.h"

namespace measure {

// Column widths in pixels: the panel takes the room of the narrower grid.
constexpr int SCHEDULE_WIDE_COLUMN = 50;
constexpr int SCHEDULE_PANEL_COLUMN = 34;

// What the command keeps from one use to the next within a run (not saved);
// selected_record starts at 0 every time.
struct ScheduleState {
  int selected_record = 0;
  int column_width = SCHEDULE_WIDE_COLUMN;
  bool show_selected_only = false;
  bool show_help = false;
};
extern ScheduleState schedule_state;

// The command: loads cdd.lst, shows the graph and walks it with the keys
// until Esc. Returns at once without a screen when the file holds no record;
// failures (67 no file, 102 no graphics surface) are left in pending_error.
void show_schedule();
// One complete picture from the loaded records, the view in the settings
// block and schedule_state (graphics must be on).
void draw_schedule();

// The largest of the first 64 cache speeds (block sizes up to 788 KB).
std::uint16_t record_cache_speed(const DriveRecord& record);
// Cache speed x 100 / transfer rate, in percent; 0 for a record without a
// transfer rate.
std::uint32_t record_cache_index(const DriveRecord& record);

}  // namespace measure
