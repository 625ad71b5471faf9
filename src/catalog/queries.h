// What the catalog answers: the discs by verdict, change, age and label;
// the discs that hold a file; one disc whole; a disc's note.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog.h"

namespace catalog {

struct DiscRow {
  std::string fingerprint, label, first_seen, last_seen, verdict, note;
  std::uint64_t sectors = 0, scans = 0;
  // The newest scan's findings.
  std::uint64_t bad_runs = 0, fatal_runs = 0, bad_sectors = 0, slow_zones = 0;
  // --worse-since: the verdict of the scan it is compared with.
  std::string verdict_before;
};

struct ListFilter {
  std::string verdict;       // empty: any
  std::string worse_since;   // ISO date: worse now than at its newest scan before then
  std::string not_scanned_since;  // ISO date: newest scan before then
  std::string label;         // a glob (* ?), letter case forgiven; empty: any
};

// The discs the filter takes, by fingerprint.
bool list_discs(Catalog& c, const ListFilter& filter, std::vector<DiscRow>& out, std::string& error);

struct FoundFile {
  std::string fingerprint, label, path;
  std::uint64_t first_sector = 0, length = 0;
  // At the disc's newest scan: its sectors in bad runs, in slow zones.
  std::uint64_t bad_sectors = 0, slow_sectors = 0;
  bool at_risk() const { return bad_sectors > 0 || slow_sectors > 0; }
};

// Files whose name (or, for a pattern with a '/', whose path) matches the
// glob, letter case forgiven, with their discs and their risk.
bool find_files(Catalog& c, const std::string& pattern, std::vector<FoundFile>& out, std::string& error);

// Whether text matches the glob (* any run, ? one character), ASCII letter
// case forgiven.
bool glob_match(const std::string& glob, const std::string& text);

struct DiscDetail {
  DiscRow disc;
  std::vector<report::HistoryRecord> scans;  // oldest first
  std::uint64_t files = 0;
};
// nullopt and empty error: no such disc.
bool show_disc(Catalog& c, const std::string& fingerprint, std::optional<DiscDetail>& out, std::string& error);

// Sets the disc's note; false (error empty) when there is no such disc.
bool set_note(Catalog& c, const std::string& fingerprint, const std::string& text, std::string& error);

// The whole catalog as one JSON document, and back: discs, notes, file
// lists and every scan (under its key, so a scan is never taken twice).
bool export_json(Catalog& c, std::string& out, std::string& error);
struct ImportCount {
  std::uint64_t discs = 0, scans_added = 0, scans_known = 0;
};
bool import_json(Catalog& c, const std::string& text, ImportCount& count, std::string& error);

}  // namespace catalog
