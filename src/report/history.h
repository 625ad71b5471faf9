// The scan history of each disc: one JSON file per completed scan in
// user_data_dir() + "discs/<fingerprint>/", the last HISTORY_KEEP of them.
// Each file is the scan report with the fingerprint, the drive's own name,
// the date, the slow zones, the files at risk and the verdict. Files are
// written whole and linked into place under a name no other file has, with
// the folder locked while a file is added and the oldest pruned. Only
// regular files of at most 64 MB are read: anything else, or a damaged file,
// is skipped with a warning and never stops the others from being read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report/aging.h"
#include "report/fingerprint.h"
#include "report/json.h"
#include "report/json_read.h"
#include "report/scan_report.h"
#include "report/slow_zones.h"
#include "report/verdict.h"

namespace report {

constexpr std::size_t HISTORY_KEEP = 50;

// One scan as the history keeps it.
struct HistoryRecord {
  std::string date;            // ISO 8601, UTC: "2026-12-24T16:13:05Z"
  std::string fingerprint;
  std::string disc_key;        // empty: the tree could not be read whole (or an older file)
  std::string drive_identity;  // the drive as it names itself; may be empty
  std::string clock;           // the program's clock: "real" or "virtual" (empty in older files)
  ScanReport scan;
  std::vector<SlowZone> slow_zones;
  std::vector<DamagedFile> files_at_risk;  // bad_sectors/bad_bytes: those in slow zones
  std::string verdict;         // verdict_name()
  // The scan's one name in every catalog it reaches, made when it is
  // recorded; empty in files of before the catalog.
  std::string scan_key;
};

// The folder of a disc's history, with its trailing slash; empty when there
// is no data directory or the fingerprint is not one.
std::string disc_history_dir(const std::string& fingerprint);

// The folder of a disc's history under its fingerprint. A history kept
// under the fingerprint of before (identity.legacy) is moved there once, its
// records given today's fingerprint; *moved then says from where.
std::string disc_history_dir(const DiscIdentity& identity, std::string* moved = nullptr);

// Now as ISO 8601 UTC.
std::string utc_now_iso();
// The program's clock as a record names it: "real" or "virtual".
std::string clock_name();

// JSON pieces the history and the command line share: a run as
// {"first","count"(,"fatal")} (files at risk are write_damaged_files of
// kind "slow"), and the changes since a scan
// (new_, grown_ and gone_ bad_runs and slow_zones, a grown one as
// {"before","after"}, and speed_change_percent per tenth, null where unknown).
void write_run(JsonWriter& json, const BadRunEntry& run, bool with_fatal);
void write_runs(JsonWriter& json, const std::vector<BadRunEntry>& runs, bool with_fatal);
void write_changes(JsonWriter& json, const ScanChanges& changes, const std::string& since);

// A JSON object's text with more members ("\"key\":value,...") added
// before its closing brace.
std::string json_with_members(std::string object, const std::string& members);

// The record as one JSON document: the scan report's keys, then date,
// fingerprint, drive_identity, slow_zones, files_at_risk and verdict.
std::string history_record_json(const HistoryRecord& record);
// The record from such a document; false when a key is missing or wrong.
bool history_record_from_json(const JsonValue& doc, HistoryRecord& record);

// Writes the record as a new file in dir (made if missing), named by its
// date so that names sort in time, then removes the oldest files beyond
// HISTORY_KEEP. 0 (the new file's path in *path), or -1 with a one-line
// reason in error: the folder, then the system's words ("No space left on
// device").
int append_history(const std::string& dir, const HistoryRecord& record, std::string& error, std::string* path = nullptr);

// The records in dir, oldest first. A file that cannot be read or parsed
// is left out, with a line in warnings naming it and why ("is not a regular
// file", "is a link", "is larger than 64 MB", "is damaged").
std::vector<HistoryRecord> load_history(const std::string& dir, std::vector<std::string>& warnings);
// The newest record in dir that can be read (warnings for the damaged ones
// newer than it), without reading the older ones.
std::optional<HistoryRecord> load_last_history(const std::string& dir, std::vector<std::string>& warnings);

// What aging compares of a record.
ScanHealth scan_health(const HistoryRecord& record);

// Whether a record is of this disc and may be trusted: its fingerprint and
// sector count are the disc's, its disc key too where both are known, and
// its date is not in the future (after `now`, ISO 8601 UTC). Empty when it
// is; else why not, for "history file PATH WHY; skipped".
std::string record_problem(const HistoryRecord& record, const DiscIdentity& identity, std::uint64_t disc_sectors,
                           const std::string& now);
// The records of dir that are this disc's, oldest first; the others are
// skipped with a warning each (and damaged files as load_history says).
std::vector<HistoryRecord> load_disc_history(const std::string& dir, const DiscIdentity& identity,
                                             std::uint64_t disc_sectors, const std::string& now,
                                             std::vector<std::string>& warnings);

// Like with like: a scan is compared only with one of the same block size,
// efficiency, reaction and clock (a record of before the clock was kept
// matches any clock).
bool same_settings(const HistoryRecord& record, const ScanSettings& settings, const std::string& clock);
// "blocks of 25, efficiency 100%, reaction 1, real clock" of a record.
std::string settings_text(const HistoryRecord& record);

// The scans before this one that a comparison may use: the newest of the
// same settings, and the newest of all.
struct EarlierScans {
  std::optional<HistoryRecord> same_settings;
  std::optional<HistoryRecord> last;
};
EarlierScans earlier_scans(const std::vector<HistoryRecord>& records, const ScanSettings& settings,
                           const std::string& clock);

// What a scan says about the disc's health, and how that changed since the
// disc's last scan in the history.
struct ScanAssessment {
  SlowZoneCheck slow_check;            // the candidates, the re-read
  std::vector<SlowZone> slow_zones;    // slow_check.zones
  std::vector<DamagedFile> files_at_risk;
  VerdictBasis basis;
  Verdict verdict = Verdict::GOOD;
  bool has_earlier = false;
  std::string earlier_date;
  ScanChanges changes;
  // Without an earlier scan of these settings but with another one:
  // "no earlier scan with these settings; the last one used ..."
  std::string no_earlier;
};

// entries: the disc's files and directories (path, first sector, length),
// for the files at risk; may be empty. earlier: the last scan before, or null.
// check: the slow zones as check_slow_zones made them (read again); null:
// the candidates of the curve as they are.
ScanAssessment assess_scan(const ScanReport& scan, const std::vector<DamagedFile>& entries, std::uint32_t sector_bytes,
                           const HistoryRecord* earlier, const SlowZoneCheck* check = nullptr);
// The same with the disc's earlier scans: compared with the one of the
// same settings, its speed only when the same drive read both (drive
// identity, the drive's own name for it); with none of these settings the
// last one is named in no_earlier.
ScanAssessment assess_scan(const ScanReport& scan, const std::vector<DamagedFile>& entries, std::uint32_t sector_bytes,
                           const EarlierScans& earlier, const std::string& drive_identity,
                           const SlowZoneCheck* check);
// The record of a scan and its assessment for the history.
HistoryRecord history_record(const ScanReport& scan, const ScanAssessment& assessment, const std::string& date,
                             const std::string& fingerprint, const std::string& drive_identity);
HistoryRecord history_record(const ScanReport& scan, const ScanAssessment& assessment, const std::string& date,
                             const DiscIdentity& identity, const std::string& drive_identity, const std::string& clock);
// "Verdict: degrading (0 fatal, 1 non-fatal runs, 2 slow zones)", a line
// on the slow zones' re-read or on an image file's having none, then the
// changes since the earlier scan, if there is one.
std::vector<std::string> assessment_lines(const ScanAssessment& assessment);
// "Slow zones read again: 3 zones, 1 zone kept" (with " (stopped: kept
// unread)" when the re-read was stopped), "No slow zones: an image file has
// no surface", or empty when there was nothing to read again.
std::string slow_check_line(const SlowZoneCheck& check);

}  // namespace report
