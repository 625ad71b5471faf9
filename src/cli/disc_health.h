// The disc's health on the command line: the fingerprint for info, the
// slow zones, files at risk, verdict and changes after a scan (the scan of
// a whole disc kept in its history), and the history command.
#pragma once
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/session.h"
#include "report/history.h"
#include "report/scan_report.h"

namespace cli {

// The fingerprint of the disc in the drive, or empty when it cannot be read
// (no error is left pending).
std::string fingerprint_or_empty();

struct ScanHealth {
  std::string fingerprint;
  std::string disc_key;  // empty: the tree could not be read whole
  report::ScanAssessment assessment;
  bool whole_disc = false;
  std::string history_file;   // the scan's file in the history; empty when not kept
  std::string history_error;  // why it was not kept, for a whole scan
  std::vector<std::string> warnings;  // damaged history files skipped
};

// After a scan that ended with `status`: what it says of the disc; a scan
// of the whole disc is compared with the disc's last one and kept.
ScanHealth assess_scan_health(const report::ScanReport& scan, int status);
// The scan report's JSON with fingerprint, slow_zones, files_at_risk,
// verdict, history_file and changes added.
std::string scan_health_json(const report::ScanReport& scan, const ScanHealth& health);
// The lines the human report of a scan ends with.
std::string scan_health_text(const ScanHealth& health);

// telvorn history DRIVE [--json]: the scans kept of the disc in the drive.
int run_history(Session& session, const Options& o, std::string& out, std::string& error);

}  // namespace cli
