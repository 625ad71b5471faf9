// The disc's health on the command line: the fingerprint for info, the
// slow zones, files at risk, verdict and changes after a scan (the scan of
// a whole disc kept in its history), and the history command.
#pragma once
#include <string>
#include <vector>

#include "catalog/catalog.h"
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
  // Why the scan is no verdict on the disc (cut short); empty when it is.
  std::string incomplete;
  bool whole_disc = false;
  std::string history_file;   // the scan's file in the history; empty when not kept
  std::string history_error;  // why it was not kept, for a whole scan
  std::vector<std::string> warnings;  // damaged history files skipped
  std::string catalog;        // where the scan was recorded; empty when it was not
  std::string catalog_error;  // why not, for a whole scan
};

// After a scan that ended with `status`: what it says of the disc; a scan
// of the whole disc is compared with the disc's last one and kept, in its
// history folder and in the catalog at catalog_location.
ScanHealth assess_scan_health(const report::ScanReport& scan, int status, const std::string& catalog_location);
// The scan report's JSON with fingerprint, slow_zones, files_at_risk,
// verdict, history_file and changes added.
std::string scan_health_json(const report::ScanReport& scan, const ScanHealth& health);
// The lines the human report of a scan ends with.
std::string scan_health_text(const ScanHealth& health);

// The disc's scans kept in the catalog that are this disc's (the others
// named in warnings), oldest first: its history folder taken in first.
// False with why the catalog could not be read.
bool disc_scans(catalog::Catalog& c, const report::DiscIdentity& id, const std::string& moved_from,
                std::uint64_t disc_sectors, std::vector<report::HistoryRecord>& out, std::vector<std::string>& warnings,
                std::string& error);

// What `history` prints of these records (oldest first; the newest
// HISTORY_KEEP shown), kept in `where`.
std::string history_report(const std::string& label, const std::string& fingerprint, const std::string& where,
                           const std::vector<report::HistoryRecord>& records, bool json);

// telvorn history DRIVE [--json]: the scans kept of the disc in the drive.
int run_history(Session& session, const Options& o, std::string& out, std::string& error);

}  // namespace cli
