// The surface scan without a screen: the scan's own block reads and its
// analysis of failed blocks, with the state of every sector kept so that
// the scan can be written as a ddrescue mapfile and resumed from one.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "cli/session.h"
#include "report/scan_report.h"

namespace cli {

struct ScanRequest {
  std::optional<int> block, efficiency, reaction;  // else telvorn.cfg's
  std::optional<std::uint64_t> from, to;           // sectors, both included
  std::string mapfile;       // written as the scan goes; resumed from when it exists
  std::string command_line;  // for the mapfile's comment
  bool c2 = false;           // read with C2 error pointers where the drive gives them
};

// Scans the disc of the session's drive into report. Returns the exit
// status; with EXIT_FAILED a one-line reason is in error (the report then
// holds what was found before the failure).
int run_scan(Session& session, const ScanRequest& request, report::ScanReport& out, std::string& error);
// The same on the drive in this thread's session's table, timed by clock.
int run_scan_on(const report::DriveDesc& drive, platform::Clock& clock, const ScanRequest& request,
                report::ScanReport& out, std::string& error);

// The short human report of a scan.
std::string scan_text(const report::ScanReport& r);

}  // namespace cli
