/*
 * Judges a scan, keeps it in the disc's history and prints that history. A ScanReport passes
 * through the slow-zone check and the comparison with earlier scans into a ScanHealth, which the
 * JSON and text writers turn into output. Earlier scans come from two stores, the disc's own
 * folder and a catalog; disc_scans brings the folder's records into the catalog and reads the
 * joined list back, both for a new scan and for the history command. Drive reads leave errors in
 * the shared pending error, which is cleared after them here so that it is not taken for a later
 * failure.
 */
#include "cli/disc_health.h"

#include <algorithm>
#include <cstdio>

#include "cdrom/disc_info.h"
#include "cdrom/driver.h"
#include "catalog/catalog.h"
#include "cli/output.h"
#include "report/disc_entries.h"
#include "platform/drives/drive.h"
#include "platform/machine/machine.h"
#include "report/fingerprint.h"
#include "report/json.h"
#include "scan/scan_plan.h"

namespace cli {

namespace {

// Text read back from a history file (or from a drive) as the text report
// prints it: no control character reaches the terminal.
std::string printable(std::string text) {
  // The cast matters where char is signed: bytes from 0x80 up would be negative and count as
  // control characters, which would spoil UTF-8 names. An escape sequence such as ESC [31m comes
  // out as "?[31m".
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return text;
}

// Falls back to the drive's description when it gives no identity, and to "" when there is no
// drive. The result is stored with the scan and handed to the assessment.
std::string drive_identity() {
  platform::DriveProvider* d = platform::drive_at(0);
  if (!d) return std::string();
  const std::string id = d->identity();
  return id.empty() ? d->description() : id;
}

// True for a scan that started at sector 0, ended at the last sector, and has one speed value for
// each block of the plan. With an end of 1000, last must be 999. A resumed scan marked complete
// passes without the full set of speeds. A block size of 0 is turned away before the plan computes
// with it.
bool covers_whole_disc(const report::ScanReport& r) {
  const auto block = static_cast<std::uint64_t>(r.settings.block);
  if (block == 0) return false;
  // A disc with audio tracks is scanned to its last track's end.
  std::uint64_t end = r.disc_sectors;
  for (const report::TrackSpan& t : r.tracks) end = std::max(end, t.first + t.length);
  scan::ScanPlan plan;
  plan.sectors = end;
  plan.block = static_cast<std::uint32_t>(block);
  const std::uint64_t blocks = plan.blocks();
  return blocks > 0 && r.first == 0 && r.last + 1 == static_cast<std::int64_t>(end) &&
         (r.speed_kbps.size() == blocks || r.resumed_complete);
}

// Returns a line ending in a newline; changes_text relies on that when it inserts text before the
// last character.
std::string run_line(const char* what, const report::BadRunEntry& r, bool with_fatal) {
  char text[128];
  std::snprintf(text, sizeof text, "  %-16s %10llu %6llu%s\n", what, static_cast<unsigned long long>(r.first),
                static_cast<unsigned long long>(r.count), with_fatal ? (r.fatal ? "  fatal" : "  non-fatal") : "");
  return text;
}

std::string changes_text(const report::ScanChanges& c, bool with_speed) {
  std::string t;
  // Shared by bad runs and slow zones. The flag decides whether the words fatal or non-fatal
  // follow, which are printed for bad runs only.
  const auto runs = [&](const report::RunChanges& rc, const char* added, const char* grown, const char* gone, bool fatal) {
    for (const auto& r : rc.added) t += run_line(added, r, fatal);
    for (const auto& g : rc.grown) {
      std::string l = run_line(grown, g.after, fatal);
      char was[64];
      std::snprintf(was, sizeof was, "  (was %llu %llu)", static_cast<unsigned long long>(g.before.first),
                    static_cast<unsigned long long>(g.before.count));
      // Puts the earlier extent in front of the newline. A run grown from 4 to 9 sectors at 1000
      // shows 1000 and 9, then "(was 1000 4)".
      l.insert(l.size() - 1, was);
      t += l;
    }
    for (const auto& r : rc.gone) t += run_line(gone, r, fatal);
  };
  runs(c.bad_runs, "new bad run", "grown bad run", "bad run gone", true);
  runs(c.slow_zones, "new slow zone", "grown slow zone", "slow zone gone", false);
  // Tested before the speed part is added, so this sentence speaks of runs and zones alone, and
  // speed figures may still follow it.
  if (t.empty()) t = "  no bad run or slow zone new, grown or gone\n";
  if (with_speed && !c.speed_compared) {
    t += "  speed not compared: another drive read the disc then (" + printable(c.earlier_drive) + ")\n";
  } else if (with_speed) {
    t += "  speed by tenth, %";
    // A tenth without a value prints as "-", which keeps the later figures in their places. Values
    // carry their sign, as in "-12", "+3" or "+0".
    for (const auto& p : c.tenth_speed_percent) {
      char v[16];
      if (p) std::snprintf(v, sizeof v, " %+d", *p);
      else std::snprintf(v, sizeof v, " -");
      t += v;
    }
    t += "\n";
  }
  return t;
}

// The three main counts are printed even when zero, the others only when above zero. The
// parenthesis opened in the first format is closed in the return, so new parts belong between the
// two.
std::string basis_text(const report::ScanAssessment& a) {
  char text[200];
  std::snprintf(text, sizeof text, "%s (%llu fatal, %llu non-fatal runs, %llu slow zones",
                report::verdict_name(a.verdict), static_cast<unsigned long long>(a.basis.fatal_runs),
                static_cast<unsigned long long>(a.basis.nonfatal_runs), static_cast<unsigned long long>(a.basis.slow_zones));
  std::string t = text;
  if (a.basis.corrected_sectors > 0) t += ", " + std::to_string(a.basis.corrected_sectors) + " sectors corrected";
  if (a.basis.unplaced_runs > 0) t += ", " + std::to_string(a.basis.unplaced_runs) + " unplaced";
  if (a.basis.c2_sectors > 0) t += ", " + std::to_string(a.basis.c2_sectors) + " C2 sectors";
  return t + ")";
}

}  // namespace

// Gives "" when the fingerprint cannot be read, and clears the pending error in either case so
// that a failure here does not reach the caller.
std::string fingerprint_or_empty() {
  std::string f;
  if (report::read_disc_fingerprint(f) != 0) f.clear();
  platform::pending_error() = 0;
  return f;
}

// Works in a fixed order: decide whether the scan counts, identify the disc, fetch earlier scans,
// read slow-zone candidates again, assess, then record. Earlier scans must be fetched before this
// one is recorded, or it would be compared with itself. Trouble with the history or catalog goes
// into the fields of the result and does not stop the assessment.
ScanHealth assess_scan_health(const report::ScanReport& scan, int status, const std::string& catalog_location) {
  ScanHealth h;
  // A pass over the whole disc stands even when what came after it failed
  // (the files searched in part, the mapfile not written): a root directory
  // that no longer reads is damage to keep in the history, not a lost scan.
  const bool done = status == EXIT_CLEAN || status == EXIT_BAD_FOUND ||
                    (status == EXIT_FAILED && !interrupted() && covers_whole_disc(scan));
  // Needs done as well, so an interrupted scan is neither compared with earlier ones nor recorded,
  // even if its figures reach the disc's end.
  h.whole_disc = done && covers_whole_disc(scan);
  // The reason the scan itself gives comes first; "interrupted" is filled in only where it gave
  // none.
  h.incomplete = scan.stopped_by;
  if (h.incomplete.empty() && (status == EXIT_INTERRUPTED || interrupted())) h.incomplete = "interrupted";
  // After Ctrl-C or a drive error the disc is not read again.
  report::DiscIdentity id;
  // The second argument depends on h.whole_disc, which must therefore be set by now. If the
  // identity is not read, the fingerprint stays empty, and the history and catalog steps below are
  // skipped.
  if (done && report::read_disc_identity(id, h.whole_disc) == 0) {
    h.fingerprint = id.fingerprint;
    h.disc_key = id.disc_key;
  }
  platform::pending_error() = 0;
  std::string moved;
  const std::string dir = h.fingerprint.empty() ? "" : report::disc_history_dir(id, &moved);
  if (!moved.empty()) h.warnings.push_back("the disc's history moved from " + moved + " to " + dir);
  std::unique_ptr<catalog::Catalog> cat;
  report::EarlierScans earlier;
  if (h.whole_disc && !h.fingerprint.empty()) {
    cat = catalog::Catalog::open(catalog_location, h.catalog_error, &h.warnings);
    std::vector<report::HistoryRecord> records;
    // Dropping the catalog here also keeps the new scan out of it further down. disc_scans adds to
    // records only after its last point of failure, so no half-filled list is left behind.
    if (cat && !disc_scans(*cat, id, moved, scan.disc_sectors, records, h.warnings, h.catalog_error)) cat.reset();
    // Without the catalog, the disc's own folder still says what came before.
    if (!cat) records = report::load_disc_history(dir, id, scan.disc_sectors, report::utc_now_iso(), h.warnings);
    earlier = report::earlier_scans(records, scan.settings, report::clock_name());
  }
  const std::uint32_t sector_bytes = cdrom::TRANSFER_SECTOR_BYTES;
  // The candidates read again (not after Ctrl-C or a drive error); a
  // Ctrl-C during it keeps those not read again.
  const report::TimedRead reread = [](std::uint64_t first, std::uint32_t count) -> std::optional<report::ReadTime> {
    if (interrupted()) return std::nullopt;
    const report::ReadTime v = report::timed_drive_read(first, count);
    if (platform::pending_error() != 0) return std::nullopt;
    return v;
  };
  // Without done the check gets no read function at all, so it has to work from the scan's own
  // figures.
  const report::SlowZoneCheck check =
      report::check_slow_zones(scan, report::scan_read_sectors(scan.settings, sector_bytes), done ? &reread : nullptr);
  platform::pending_error() = 0;
  // The walk for the files at risk only when there is a slow zone.
  const bool slow = done && !check.zones.empty();
  h.assessment = report::assess_scan(scan, slow ? report::entries_for_risk() : std::vector<report::DamagedFile>(),
                                     sector_bytes, earlier, drive_identity(), &check);
  if (h.whole_disc) {
    // With no fingerprint there is no folder to file the scan under, so only the reason is kept
    // for the report.
    if (h.fingerprint.empty()) {
      h.history_error = "the disc's fingerprint could not be read";
    } else {
      report::HistoryRecord r = report::history_record(scan, h.assessment, report::utc_now_iso(), id,
                                                       drive_identity(), report::clock_name());
      // Set before both writes, so that the record in the disc's folder and the one in the catalog
      // carry the same key.
      r.scan_key = catalog::new_scan_key();
      report::append_history(dir, r, h.history_error, &h.history_file);
      if (cat) {
        // The file list as walked now (through the directory cache).
        report::DiscTree tree;
        report::walk_disc(tree, true);
        platform::pending_error() = 0;
        const std::vector<catalog::FileRow> files = catalog::file_rows(tree.entries);
        // h.catalog is filled only on success. An empty one below therefore covers a catalog that
        // did not open, one dropped after disc_scans failed, and a failed write, with the reason
        // in catalog_error.
        if (cat->record_scan(r, &files, h.catalog_error)) h.catalog = cat->where();
      }
      if (h.catalog.empty()) h.warnings.push_back("the scan was not recorded in the catalog: " + h.catalog_error);
    }
  }
  platform::pending_error() = 0;
  return h;
}

// Returns false with error set when a catalog step fails, and out is then untouched. Otherwise the
// usable scans are appended to out. The identity must have been read, and the folder already
// moved, since the folder is looked up by the new fingerprint.
bool disc_scans(catalog::Catalog& c, const report::DiscIdentity& id, const std::string& moved_from,
                std::uint64_t disc_sectors, std::vector<report::HistoryRecord>& out, std::vector<std::string>& warnings,
                std::string& error) {
  const std::string now = report::utc_now_iso();
  const std::string dir = report::disc_history_dir(id.fingerprint);
  const std::vector<report::HistoryRecord> folder = report::load_disc_history(dir, id, disc_sectors, now, warnings);
  // Done only when the folder has just moved from its older name. It precedes take_records, so
  // that the scans filed under the legacy name and the folder's records meet under one
  // fingerprint.
  if (!moved_from.empty() && !c.rename_disc(id.legacy, id.fingerprint, error)) return false;
  if (!c.take_records(folder, error)) return false;
  std::vector<report::HistoryRecord> all;
  if (!c.scans_of(id.fingerprint, all, error, true)) return false;
  // Now again: another station may have recorded a scan since the first.
  const std::string after = report::utc_now_iso();
  // Records from the catalog are checked against this disc like those of the folder. A record with
  // a problem is left out with a warning, and the rest still count.
  for (report::HistoryRecord& r : all) {
    if (const std::string why = report::record_problem(r, id, disc_sectors, after); !why.empty()) {
      warnings.push_back("the catalog's scan of " + r.date + " " + why + "; skipped");
      continue;
    }
    out.push_back(std::move(r));
  }
  return true;
}

// Builds the health members as an object of their own and splices them into the scan's JSON
// report. Missing texts are written as null, not as "", so a reader can tell absence from an empty
// value.
std::string scan_health_json(const report::ScanReport& scan, const ScanHealth& h) {
  const report::ScanAssessment& a = h.assessment;
  report::JsonWriter j;
  j.begin_object();
  j.key("fingerprint");
  if (h.fingerprint.empty()) j.null();
  else j.value(h.fingerprint);
  j.key("disc_key");
  if (h.disc_key.empty()) j.null();
  else j.value(h.disc_key);
  j.key("slow_zones");
  report::write_runs(j, a.slow_zones, false);
  j.key("slow_zone_check").begin_object();
  j.key("judged").value(a.slow_check.judged);
  j.key("candidates");
  report::write_runs(j, a.slow_check.candidates, false);
  j.key("read_again").value(a.slow_check.read_again);
  j.key("stopped").value(a.slow_check.stopped);
  j.end_object();
  j.key("files_at_risk");
  report::write_damaged_files(j, a.files_at_risk, "slow");
  // A scan cut short is no verdict: what it found so far stands beside why.
  if (h.incomplete.empty()) {
    j.key("verdict").value(report::verdict_name(a.verdict));
  } else {
    j.key("verdict").value("incomplete");
    j.key("incomplete").value(h.incomplete);
    j.key("verdict_so_far").value(report::verdict_name(a.verdict));
  }
  j.key("history_file");
  if (h.history_file.empty()) j.null();
  else j.value(h.history_file);
  j.key("catalog");
  if (h.catalog.empty()) j.null();
  else j.value(h.catalog);
  // Where an earlier scan was found, changes holds the comparison and its date; otherwise it is
  // null, and no_earlier gives the reason if there is one.
  j.key("changes");
  if (a.has_earlier) report::write_changes(j, a.changes, a.earlier_date);
  else j.null();
  j.key("no_earlier");
  if (a.no_earlier.empty()) j.null();
  else j.value(a.no_earlier);
  j.end_object();
  // Strips the outer braces, since json_with_members takes bare members: the 7 characters {"a":1}
  // become the 5 of "a":1.
  const std::string members = j.text().substr(1, j.text().size() - 2);
  return report::json_with_members(report::scan_report_json(scan), members) + "\n";
}

// Lays the same result out as text. Names and other stored texts that may hold control characters
// pass through printable first.
std::string scan_health_text(const ScanHealth& h) {
  const report::ScanAssessment& a = h.assessment;
  std::string t;
  char line[256];
  std::snprintf(line, sizeof line, "Slow zones  %llu sectors in %zu zones\n",
                static_cast<unsigned long long>(report::bad_sector_count(a.slow_zones)), a.slow_zones.size());
  t += line;
  for (const auto& z : a.slow_zones) {
    std::snprintf(line, sizeof line, "  %10llu %6llu\n", static_cast<unsigned long long>(z.first),
                  static_cast<unsigned long long>(z.count));
    t += line;
  }
  if (!a.files_at_risk.empty()) t += "Files at risk (readable, in slow zones)\n";
  for (const auto& f : a.files_at_risk) {
    std::snprintf(line, sizeof line, "  %6llu sectors %10llu bytes  ", static_cast<unsigned long long>(f.bad_sectors),
                  static_cast<unsigned long long>(f.bad_bytes));
    // The path is appended outside the fixed buffer, so a long one is not cut off at 255
    // characters.
    t += line + printable(f.path) + "\n";
  }
  if (const std::string s = report::slow_check_line(a.slow_check); !s.empty()) t += "            " + s + "\n";
  if (h.incomplete.empty()) t += "Verdict     " + basis_text(a) + "\n";
  else t += "Verdict     incomplete (" + printable(h.incomplete) + "), so far " + basis_text(a) + "\n";
  if (a.has_earlier) t += "Changes     since " + printable(a.earlier_date) + "\n" + changes_text(a.changes, true);
  else if (!a.no_earlier.empty()) t += "Changes     " + printable(a.no_earlier) + "\n";
  if (!h.fingerprint.empty()) t += "Fingerprint " + h.fingerprint + "\n";
  // Three cases: the file was written; the whole disc was scanned but keeping it failed, with the
  // reason; or the scan did not count as one of the whole disc.
  if (!h.history_file.empty()) t += "History     kept in " + h.history_file + "\n";
  else if (h.whole_disc) t += "History     not kept: " + h.history_error + "\n";
  else t += "History     not kept: only a scan of the whole disc is\n";
  // When the catalog was not tried, both texts are empty and no line is printed.
  if (!h.catalog.empty()) t += "Catalog     recorded in " + h.catalog + "\n";
  else if (!h.catalog_error.empty()) t += "Catalog     not recorded: " + h.catalog_error + "\n";
  return t;
}

// Expects the records oldest first: the scans before index i are taken as the earlier ones, and
// the end of the list as the newest. Both output forms use the same comparisons, worked out before
// either is written.
std::string history_report(const std::string& label, const std::string& fingerprint, const std::string& where,
                           const std::vector<report::HistoryRecord>& all, bool json) {
  // Each scan against the newest before it of the same settings.
  std::vector<std::optional<report::ScanChanges>> changes(all.size());
  std::vector<std::string> since(all.size()), no_earlier(all.size());
  // Starts at 1 because the first scan has nothing before it; its changes and no_earlier stay
  // empty. The last scan with other settings is named only when none with the same settings
  // exists.
  for (std::size_t i = 1; i < all.size(); ++i) {
    const std::vector<report::HistoryRecord> before(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(i));
    const report::EarlierScans e = report::earlier_scans(before, all[i].scan.settings, all[i].clock);
    if (e.same_settings) {
      changes[i] = report::compare_scans(report::scan_health(*e.same_settings), report::scan_health(all[i]));
      since[i] = e.same_settings->date;
    } else if (e.last) {
      no_earlier[i] = "no earlier scan with these settings; the last one used " + report::settings_text(*e.last);
    }
  }
  // The newest ones, as many as a history folder keeps.
  const std::size_t from = all.size() > report::HISTORY_KEEP ? all.size() - report::HISTORY_KEEP : 0;
  std::string out;
  if (json) {
    report::JsonWriter j;
    j.begin_object();
    j.key("fingerprint").value(fingerprint);
    j.key("directory").value(where);
    j.key("scans").begin_array();
    for (std::size_t i = from; i < all.size(); ++i) {
      const report::HistoryRecord& r = all[i];
      j.begin_object();
      j.key("date").value(r.date);
      j.key("drive_identity").value(r.drive_identity);
      j.key("drive");
      report::write_drive(j, r.scan.drive);
      j.key("settings").begin_object();
      j.key("block").value(r.scan.settings.block);
      j.key("efficiency").value(r.scan.settings.efficiency);
      j.key("reaction").value(r.scan.settings.reaction);
      j.end_object();
      j.key("elapsed_s").value(r.scan.elapsed_s);
      j.key("verdict").value(r.verdict);
      j.key("bad_runs");
      report::write_runs(j, r.scan.bad_runs, true);
      j.key("slow_zones");
      report::write_runs(j, r.slow_zones, false);
      j.key("files_at_risk");
      report::write_damaged_files(j, r.files_at_risk, "slow");
      // The C2 keys are present only for discs with audio or scans that asked for C2, so a reader
      // must expect them to be missing, not null.
      if (r.scan.has_audio()) {
        j.key("c2_runs");
        report::write_corrected(j, r.scan.c2_runs);
      }
      if (r.scan.c2_asked) {
        j.key("c2");
        report::write_c2(j, r.scan);
        j.key("corrected");
        report::write_corrected(j, r.scan.corrected);
      }
      j.key("clock").value(r.clock);
      j.key("changes");
      if (changes[i]) report::write_changes(j, *changes[i], since[i]);
      else j.null();
      j.key("no_earlier");
      if (no_earlier[i].empty()) j.null();
      else j.value(no_earlier[i]);
      j.end_object();
    }
    j.end_array();
    j.end_object();
    return j.text() + "\n";
  }
  char line[256];
  std::snprintf(line, sizeof line, "Disc        %s, fingerprint %s\n", label.c_str(), fingerprint.c_str());
  out = line;
  std::snprintf(line, sizeof line, "Scans kept  %zu (at most %zu) in %s\n", all.size() - from, report::HISTORY_KEEP,
                where.c_str());
  out += line;
  for (std::size_t i = from; i < all.size(); ++i) {
    const report::HistoryRecord& r = all[i];
    std::uint64_t fatal = 0;
    // Counts runs, not sectors, to match the number of bad runs printed beside it.
    for (const auto& b : r.scan.bad_runs) fatal += b.fatal ? 1 : 0;
    std::string c2;
    // Stays empty when neither case applies, so the %s in the line below adds nothing.
    if (r.scan.c2_used) c2 = ", " + std::to_string(report::corrected_sector_count(r.scan.corrected)) + " corrected (C2)";
    if (r.scan.has_audio()) c2 += ", " + std::to_string(report::corrected_sector_count(r.scan.c2_runs)) + " C2 in audio tracks";
    std::snprintf(line, sizeof line, "%s  %-9s  %zu bad runs (%llu fatal), %zu slow zones%s  %s\n",
                  printable(r.date).c_str(), printable(r.verdict).c_str(), r.scan.bad_runs.size(),
                  static_cast<unsigned long long>(fatal), r.slow_zones.size(), c2.c_str(), printable(r.drive_identity).c_str());
    out += line;
    if (changes[i]) out += "  since " + printable(since[i]) + "\n" + changes_text(*changes[i], true);
    else if (!no_earlier[i].empty()) out += "  " + printable(no_earlier[i]) + "\n";
  }
  return out;
}

// Returns EXIT_CLEAN once the history is printed, whatever verdicts the scans hold. It may also
// change stored data on the way: the folder can move to its new name, and its records are taken
// into the catalog.
int run_history(Session& session, const Options& o, std::string& out, std::string& error) {
  (void)session;
  report::DiscIdentity id;
  const bool read = report::read_disc_identity(id, true) == 0;
  platform::pending_error() = 0;
  if (!read) {
    // Tested first, so that Ctrl-C during the read is not told as a missing disc.
    if (interrupted()) return EXIT_INTERRUPTED;
    error = "the disc's fingerprint cannot be read (no disc, or no volume descriptor)";
    return EXIT_FAILED;
  }
  std::vector<std::string> warnings;
  std::string moved;
  const std::string dir = report::disc_history_dir(id, &moved);
  if (!moved.empty()) warnings.push_back("the disc's history moved from " + moved + " to " + dir);
  std::unique_ptr<catalog::Catalog> cat = catalog::Catalog::open(catalog::chosen_location(o.catalog), error, &warnings);
  std::vector<report::HistoryRecord> records;
  // disc_scans runs only if the catalog opened; either step leaves its reason in error. A negative
  // sector count becomes 0 before the cast.
  const bool ok = cat && disc_scans(*cat, id, moved, static_cast<std::uint64_t>(std::max(cdrom::disc_info().sector_count, 0)),
                                    records, warnings, error);
  // Said before the failure return, so that warnings, such as the one about a moved folder, are
  // not lost when the catalog cannot be used.
  for (const std::string& w : warnings) say(w);
  if (!ok) return EXIT_FAILED;
  out = history_report(report::disc_label(), id.fingerprint, cat->where(), records, o.json);
  return EXIT_CLEAN;
}

}  // namespace cli
