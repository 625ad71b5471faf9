// The right column of the scan panel: the error counts and the last run.
// Kept apart from the rest of the display so that the analysis of a failed
// block, which redraws it, needs nothing else of the scan screen.
#include "platform/graphics/graphics.h"
#include "platform/machine/vga_colours.h"
#include "scan/bad_sector_table.h"
#include "scan/scan_display.h"
#include "ui/settings.h"

namespace scan {

namespace {
using platform::LIGHT_RED;
void print_number(int x, int y, long value) { platform::graph_printf(x, y, "%ld", value); }
}  // namespace

void show_error_panel() {
  if (!platform::graphics_active()) return;
  const BadSectorTable& t = bad_table();
  platform::setcolor(LIGHT_RED);
  platform::bar(550, 410, 630, 479);
  // Only with re-reads can a sector turn out non-fatal.
  if (ui::settings().error_reaction() > 1) print_number(560, 415, static_cast<long>(t.nonfatal_runs));
  print_number(560, 425, static_cast<long>(t.fatal_runs));
  if (t.bad_run_count > 0) {
    const BadRun& last = t.bad_runs[t.bad_run_count - 1];
    print_number(560, 435, static_cast<long>(last.first_sector));
    print_number(560, 445, last.quantity);
  }
}

}  // namespace scan
