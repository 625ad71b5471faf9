#include "measure/speed_test.h"

#include "cdrom/disc_info.h"
#include "cdrom/timing.h"
#include "platform/machine/machine.h"
#include "ui/text_screen.h"

namespace measure {

namespace {

constexpr int LABEL_COL = 12;
constexpr int VALUE_COL = 44;
constexpr int FIRST_ROW = 7;
constexpr const char* LABELS[] = {
    "Transfer Rate, Kb/Sec         : ", "Full Access Time to CD, ms    : ",
    "Access Time to middle CD, ms  : ", "Access Time to third CD, ms   : ",
    "Average seek time, ms         : ",
};

bool error_pending() { return platform::pending_error().load() != 0; }

std::int16_t average_seek_of_8() { return cdrom::average_seek_time(8); }

// The access measurements in screen order, after the transfer rate.
constexpr std::int16_t (*ACCESSES[])() = {
    cdrom::full_access_time, cdrom::middle_access_time, cdrom::third_access_time, average_seek_of_8,
};

}  // namespace

void run_speed_test() {
  cdrom::draw_result_window(10, 6, 70, 12);
  int row = FIRST_ROW;
  for (const char* label : LABELS) ui::put_text(LABEL_COL, row++, label);
  ui::flush_screen();

  if (cdrom::refresh_disc_info() == -1 || error_pending()) return;
  // Any error stops the test, not only 83 and 81: a read of the cache check
  // that failed has posted its own code (or Ctrl-Break came), which the size
  // check must not overwrite and no measurement can follow.
  cdrom::check_data_not_cached();
  if (error_pending()) return;
  cdrom::check_disc_size();
  if (error_pending()) return;

  cdrom::measure_transfer_rate(1048576);
  // Written even when the measurement failed: it then shows the earlier rate.
  cdrom::put_number(VALUE_COL, FIRST_ROW, cdrom::transfer_rate_kbps());
  row = FIRST_ROW + 1;
  for (auto measure_one : ACCESSES) {
    if (error_pending()) return;
    ui::flush_screen();  // the last value shows while this one is measured
    cdrom::put_number(VALUE_COL, row++, measure_one());
  }
}

}  // namespace measure
