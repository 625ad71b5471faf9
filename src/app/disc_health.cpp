#include "app/disc_health.h"

#include <algorithm>
#include <optional>

#include "catalog/catalog.h"
#include "cdrom/disc_info.h"
#include "cdrom/driver.h"
#include "platform/drives/drive.h"
#include "platform/graphics/graphics.h"
#include "platform/machine/vga_colours.h"
#include "platform/machine/machine.h"
#include "platform/dos/files.h"
#include "report/disc_entries.h"
#include "report/fingerprint.h"
#include "report/history.h"
#include "report/json.h"
#include "report/slow_zones.h"
#include "report/tracks.h"
#include "scan/bad_sector_table.h"
#include "scan/scan_engine.h"
#include "scan/scan_state.h"
#include "ui/settings.h"
#include "ui/text_screen.h"

namespace app {

namespace {

// Between the start and the end of one menu scan.
struct ScanHealthState {
  report::DiscIdentity identity;  // fingerprint empty: the disc could not be told
  std::string dir;
  bool moved = false;  // the history was found under the fingerprint of before
  std::vector<report::HistoryRecord> records;  // this disc's
  std::vector<std::string> warnings;
};
ScanHealthState health;
report::ScanAssessment last;

platform::DriveProvider* active_provider() {
  return platform::drive_at(cdrom::active_cd_drive() - cdrom::first_cd_drive());
}

report::DriveDesc drive_desc(platform::DriveProvider* d) {
  report::DriveDesc desc;
  if (!d) return desc;
  desc.name = d->short_name();
  desc.path = d->description();
  // The kind is told from the start of the description alone, so a change to those texts in the
  // drive classes changes the kind; anything unmatched is an image.
  desc.kind = desc.path.rfind("simulated", 0) == 0 ? "simulated" : desc.path.rfind("drive ", 0) == 0 ? "device" : "image";
  return desc;
}

std::string drive_identity(platform::DriveProvider* d) {
  if (!d) return std::string();
  const std::string id = d->identity();
  return id.empty() ? d->description() : id;
}

// The walk for the files at risk runs while the diagram is on screen, where
// the critical-error prompt on the text rows could not be seen: a directory
// that cannot be read is failed at once and the files found before it stand.
std::vector<report::DamagedFile> entries_without_prompt() {
  const platform::CriticalErrorHandler handler = platform::set_critical_error_handler(nullptr);
  std::vector<report::DamagedFile> entries = report::entries_for_risk();
  platform::set_critical_error_handler(handler);
  return entries;
}

std::string catalog_error;

bool record_in_catalog(const report::HistoryRecord& r) {
  std::unique_ptr<catalog::Catalog> c = catalog::Catalog::open(catalog::chosen_location(""), catalog_error);
  if (!c) return false;
  const platform::CriticalErrorHandler handler = platform::set_critical_error_handler(nullptr);
  report::DiscTree tree;
  report::walk_disc(tree, true);
  platform::set_critical_error_handler(handler);
  platform::pending_error().store(0);
  const std::vector<catalog::FileRow> files = catalog::file_rows(tree.entries);
  return c->record_scan(r, &files, catalog_error);
}

// How many paths of files at risk fit under the other lines of the end of a scan.
constexpr std::size_t RISK_PATHS_SHOWN = 3;
// Characters of a path on a line (from x 100 of a 640-pixel screen).
constexpr std::size_t RISK_PATH_CHARS = 64;

// The candidates of the pass read again, under the end message's place,
// still in graphics; Ctrl-Break stops it (the zones not read again are kept).
report::SlowZoneCheck read_slow_zones_again(const report::ScanReport& scan) {
  const std::uint32_t sector_bytes = cdrom::TRANSFER_SECTOR_BYTES;
  // After a drive error the disc may be gone: nothing is read again.
  if (platform::pending_error() != 0)
    return report::check_slow_zones(scan, report::scan_read_sectors(scan.settings, sector_bytes), nullptr);
  bool told = false;
  const report::TimedRead reread = [&](std::uint64_t first, std::uint32_t count) -> std::optional<report::ReadTime> {
    if (!told) {
      told = true;
      platform::setcolor(platform::LIGHT_GREEN);
      platform::outtextxy(100, 210, "Reading the slow zones again. Ctrl-Break stops.");
    }
    const report::ReadTime v = report::timed_drive_read(first, count);
    if (platform::pending_error() != 0) return std::nullopt;  // Ctrl-Break, or the disc is gone
    return v;
  };
  return report::check_slow_zones(scan, report::scan_read_sectors(scan.settings, sector_bytes), &reread);
}

void add_files_at_risk_lines(const std::vector<report::DamagedFile>& files, std::vector<std::string>& lines) {
  if (files.empty()) return;
  lines.push_back("Files at risk: " + std::to_string(files.size()));
  for (std::size_t i = 0; i < files.size() && i < RISK_PATHS_SHOWN; ++i) {
    std::string path = report::utf8_to_cp437(files[i].path);
    // The end of a long path tells the file.
    if (path.size() > RISK_PATH_CHARS) path = "..." + path.substr(path.size() - (RISK_PATH_CHARS - 3));
    lines.push_back("  " + path);
  }
  if (files.size() > RISK_PATHS_SHOWN) lines.push_back("  and " + std::to_string(files.size() - RISK_PATHS_SHOWN) + " more");
}

}  // namespace

void show_disc_information_with_fingerprint() {
  cdrom::show_disc_information();
  if (platform::pending_error() != 0) return;
  std::string fingerprint;
  if (report::read_disc_fingerprint(fingerprint) != 0) {
    platform::pending_error().store(0);  // the window above stands; the row stays empty
    return;
  }
  ui::put_text(12, 17, "Fingerprint           : ");
  ui::put_text(36, 17, fingerprint.c_str());
}

void install_scan_health_hooks() {
  scan::scan_hooks().start = scan_health_start;
  scan::scan_hooks().end = scan_health_end;
}

void scan_health_start() {
  health = ScanHealthState{};
  // The disc key needs the whole tree: walked without the prompt, as the
  // files at risk are.
  if (report::read_disc_identity(health.identity, true) != 0) {
    platform::pending_error().store(0);  // no history for this disc, but the scan runs
    return;
  }
  std::string moved;
  health.dir = report::disc_history_dir(health.identity, &moved);
  health.moved = !moved.empty();
  health.records = report::load_disc_history(health.dir, health.identity,
                                             static_cast<std::uint64_t>(std::max(cdrom::disc_info().sector_count, 0)),
                                             report::utc_now_iso(), health.warnings);
  // Behind the scan, the last scan of the settings it starts with.
  report::ScanSettings settings;
  settings.block = ui::settings().scan_block_size();
  settings.efficiency = ui::settings().scan_efficiency();
  settings.reaction = ui::settings().error_reaction();
  const report::EarlierScans e = report::earlier_scans(health.records, settings, report::clock_name());
  if (!e.same_settings) return;
  auto& curve = scan::scan_state().earlier_curve;
  for (const report::SpeedPoint& p : e.same_settings->scan.speed_kbps)
    curve.emplace_back(p.sector, static_cast<std::uint16_t>(std::min<std::uint32_t>(p.kbps, 0xFFFF)));
}

std::vector<std::string> scan_health_end(bool complete) {
  last = report::ScanAssessment{};
  if (scan::scan_state().blocks_done == 0) return {};
  const report::ScanReport scan = report_of_menu_scan();
  platform::DriveProvider* d = active_provider();
  // Only a scan of the whole disc is compared and kept: a part of one would
  // show every run outside it as gone. The settings are the ones the scan
  // ended with (its keys may have changed them).
  const report::EarlierScans earlier =
      complete ? report::earlier_scans(health.records, scan.settings, report::clock_name()) : report::EarlierScans{};
  const bool drive_failed = platform::pending_error() != 0;
  const report::SlowZoneCheck check = read_slow_zones_again(scan);
  // The scan itself ended well: a disc gone during the re-read leaves its
  // zones kept unread, and no error behind.
  const bool reread_failed = !drive_failed && platform::pending_error() != 0;
  if (reread_failed) platform::pending_error().store(0);
  // The walk only when there is a slow zone for a file to meet, and not after
  // a drive error (the disc may be gone).
  const bool walk = !drive_failed && !reread_failed && !check.zones.empty();
  last = report::assess_scan(scan, walk ? entries_without_prompt() : std::vector<report::DamagedFile>(),
                             cdrom::TRANSFER_SECTOR_BYTES, earlier, drive_identity(d), &check);
  const report::ScanAssessment& a = last;
  std::vector<std::string> lines = report::assessment_lines(a);
  for (std::size_t i = 0; i < scan.unplaced.size() && i < RISK_PATHS_SHOWN; ++i)
    lines.push_back("Unplaced: " + report::unplaced_text(scan.unplaced[i]));
  add_files_at_risk_lines(a.files_at_risk, lines);
  if (health.moved) lines.push_back("History moved here from the disc's fingerprint of before");
  if (!health.warnings.empty())
    lines.push_back(std::to_string(health.warnings.size()) + " history file(s) skipped (damaged, or not this disc's)");
  if (complete && !health.identity.fingerprint.empty()) {
    report::HistoryRecord r = report::history_record(scan, a, report::utc_now_iso(), health.identity,
                                                     drive_identity(d), report::clock_name());
    r.scan_key = catalog::new_scan_key();
    std::string error;
    if (report::append_history(health.dir, r, error) != 0) {
      // The screen has room for the reason, not for the path before it.
      const std::size_t colon = error.rfind(": ");
      lines.push_back("History not saved: " + error.substr(colon == std::string::npos ? 0 : colon + 2, 48));
    }
    // The catalog too, with the disc's file list (not after a drive error:
    // the disc may be gone).
    if (!drive_failed && !record_in_catalog(r)) {
      const std::size_t colon = catalog_error.rfind(": ");
      lines.push_back("Not in the catalog: " + catalog_error.substr(colon == std::string::npos ? 0 : colon + 2, 48));
    }
  }
  return lines;
}

const report::ScanAssessment& last_scan_assessment() { return last; }

report::ScanReport report_of_menu_scan() {
  const scan::ScanState& st = scan::scan_state();
  report::ScanReport r;
  r.drive = drive_desc(active_provider());
  r.disc_label = report::cp437_to_utf8(cdrom::disc_info().volume_label);
  r.disc_sectors = static_cast<std::uint32_t>(std::max(cdrom::disc_info().sector_count, 0));
  r.settings.block = ui::settings().scan_block_size();
  r.settings.efficiency = ui::settings().scan_efficiency();
  r.settings.reaction = ui::settings().error_reaction();
  const auto block = static_cast<std::uint64_t>(std::max<int>(r.settings.block, 1));
  r.first = 0;
  // To the end of the scan: audio tracks after the volume are scanned too.
  r.last = static_cast<std::int64_t>(std::min<std::uint64_t>(st.blocks_done * block, std::max<std::uint64_t>(st.plan.sectors, r.disc_sectors))) - 1;
  for (const platform::Track& t : cdrom::active_tracks()) r.tracks.push_back({t.number, t.audio, t.first, t.length});
  r.elapsed_s = (st.read_end_ms - st.scan_start_ms) / 1000.0;
  std::vector<report::BadRunEntry> runs;
  for (int i = 0; i < scan::bad_table().bad_run_count; ++i) {
    const scan::BadRun& b = scan::bad_table().bad_runs[i];
    runs.push_back({b.first_sector, b.quantity, b.fatal != 0});
  }
  r.bad_runs = report::normalise_runs(std::move(runs));
  // The C2 sectors of audio tracks; one that in the end failed is bad.
  if (!r.has_audio()) r.tracks.clear();
  const auto fatal = [&r](std::uint64_t s) {
    return std::any_of(r.bad_runs.begin(), r.bad_runs.end(),
                       [s](const report::BadRunEntry& b) { return b.fatal && s >= b.first && s < b.first + b.count; });
  };
  report::c2_runs_of(st.c2_bytes, r.tracks, fatal, r.c2_runs, nullptr);
  for (const scan::UnplacedRun& u : scan::unplaced_runs()) r.unplaced.push_back({u.first_sector, u.quantity, u.failures});
  for (std::uint32_t i = 0; i < st.blocks_done && i < st.speed_samples.size(); ++i)
    r.speed_kbps.push_back({i * block, st.speed_samples[i]});
  return r;
}

}  // namespace app
