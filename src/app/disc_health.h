// The disc's health around the menu commands: its fingerprint in the General
// information window, the earlier scan's curve behind a scan, and at the end
// of a scan the verdict, what changed since the earlier scan, and the scan
// kept in the disc's history.
#pragma once
#include <string>
#include <vector>

#include "report/history.h"
#include "report/scan_report.h"

namespace app {

// General information on CD, with the fingerprint in the first free row.
void show_disc_information_with_fingerprint();

// Sets the scan's start and end hooks to the functions below.
void install_scan_health_hooks();
// Start hook: finds the disc's history and puts its last scan's curve into
// the scan's state.
void scan_health_start();
// End hook: the slow zones of the pass read again (a line on the screen
// says so, Ctrl-Break stops it), then the assessment lines of what was scanned; a
// scan of the whole disc is also compared with the earlier one and appended
// to the history.
std::vector<std::string> scan_health_end(bool complete);
// What the end hook made of the last scan (empty before the first).
const report::ScanAssessment& last_scan_assessment();

// The menu's scan that just ended (the scan's state and its table) as a report.
report::ScanReport report_of_menu_scan();

}  // namespace app
