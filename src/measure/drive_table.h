// The table of drive characteristics: cdd.lst as a full-screen table, one
// drive per row, sorted by the column the user picks, with deletion and a
// question before a changed table is left.
#pragma once
#include <functional>

namespace measure {

// What the program frame adds to the table and the total test: the
// session's callbacks, each of which may be left empty.
struct MeasureHooks {
  // The home screen, for the end of the table and of the total test (the
  // program frame owns it). Empty: nothing is repainted.
  std::function<void()> show_system_screen;
};
MeasureHooks& measure_hooks();

// The command handler. -1 with pending_error 67 when cdd.lst cannot be
// loaded or saved; otherwise 0 (also at once, without a screen, when the
// file holds no record).
int show_drive_table();

// The row of loaded record i as shown, terminated, into 128 bytes of text.
void format_drive_row(int i, char* text);

}  // namespace measure
