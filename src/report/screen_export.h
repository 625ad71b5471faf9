// What the export key F9 saves from the screens, into the current
// directory under names with the date and time:
//   table of error sectors   telvorn-errors-YYYYMMDD-HHMMSS.map and .csv
//   table of characteristics telvorn-drives-YYYYMMDD-HHMMSS.csv
//   graph screens            telvorn-graph-YYYYMMDD-HHMMSS.png
#pragma once
#include <string>
#include <vector>

#include "report/csv.h"
#include "report/scan_report.h"
#include "ui/export_key.h"

namespace report {

// The hook of ui::export_key: saves, then says on the screen what was saved
// where (the bottom row of a text screen, the bottom line of a graph).
void export_screen(ui::ExportScreen screen);

// The saving alone, for `stamp` ("YYYYMMDD-HHMMSS"): the names written, or
// an empty list when a file could not be written.
std::vector<std::string> save_export(ui::ExportScreen screen, const std::string& stamp);

// The last scan's table of error sectors and the loaded drive records as
// plain data.
std::vector<BadRunEntry> bad_table_runs();
std::vector<DriveCharacteristics> drive_table_records();

// The table as a mapfile over the disc: what the last scan read finished
// (the zone of every block it got to, the whole of a block it examined),
// the runs bad ('-'; non-fatal ones named in our comment), the rest '?'.
std::string bad_table_mapfile();

}  // namespace report
