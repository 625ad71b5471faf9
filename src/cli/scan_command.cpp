#include "cli/scan_command.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "cdrom/disc_info.h"
#include "cdrom/driver.h"
#include "cdrom/timing.h"
#include "report/disc_entries.h"
#include "cli/progress.h"
#include "platform/dos/buffers.h"
#include "platform/dos/files.h"
#include "platform/drives/drive.h"
#include "platform/machine/machine.h"
#include "report/json.h"
#include "platform/machine/regular_file.h"
#include "report/mapfile.h"
#include "report/tracks.h"
#include "scan/bad_files.h"
#include "scan/bad_sector_table.h"
#include "scan/failed_block.h"
#include "scan/scan_engine.h"
#include "scan/scan_loop.h"
#include "scan/scan_plan.h"
#include "scan/scan_state.h"
#include "ui/settings.h"
#include "platform/machine/error_codes.h"

namespace cli {

namespace {

constexpr std::uint64_t REWRITE_MS = 3000;
// The bad sector table counts a run's sectors in 16 bits.
constexpr std::uint64_t TABLE_RUN_LIMIT = 0xFFFF;
// One state byte a sector is kept; a volume descriptor that claims more than
// the largest disc (a damaged or forged one) would take gigabytes.
constexpr std::uint64_t MAX_SECTORS = std::uint64_t{1} << 26;  // 128 GiB

std::string local_time_text() {
  const platform::LocalTime t = platform::wall_clock_time();
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return text;
}

// The options given replace telvorn.cfg's settings for this run.
void apply_settings(const ScanRequest& rq) {
  ui::SettingsBlock& s = ui::settings();
  if (rq.block) s.set_i16(ui::OFS_SCAN_BLOCK_SIZE, static_cast<std::int16_t>(*rq.block));
  if (rq.efficiency) s.set_i16(ui::OFS_SCAN_EFFICIENCY, static_cast<std::int16_t>(*rq.efficiency));
  if (rq.reaction) s.set_i16(ui::OFS_ERROR_REACTION, static_cast<std::int16_t>(*rq.reaction));
}

class ScanRun {
 public:
  ScanRun(platform::Clock& clock, const ScanRequest& rq, report::ScanReport& out) : clock_(clock), rq_(rq), out_(out) {}
  int run(std::string& error);

 private:
  bool load_mapfile(std::string& error);
  bool write_mapfile(const char* state, std::string& error);
  void mark_good(std::uint64_t from, std::uint64_t to);
  void find_files();
  void start_c2();
  void take_c2();
  void take_given_up();
  void finish_c2();
  std::string walk_problems_;  // why the search of the files met was cut short
  double elapsed_s() const { return static_cast<double>(clock_.now_us() - start_us_) / 1e6; }

  platform::Clock& clock_;
  const ScanRequest& rq_;
  report::ScanReport& out_;
  std::vector<char> status_;  // one per sector of the disc
  // Sectors outside these tracks stay untried; an audio track counts as
  // one of data while audio sectors are read.
  std::vector<platform::Track> tracks_;
  bool audio_on_ = false;
  bool volume_ = true;  // false on an audio disc: no files to search
  void start_audio();
  void finish_audio();
  std::uint32_t sector_bytes_ = 2048;
  std::uint64_t position_ = 0;  // the next sector of the scan
  std::uint64_t start_us_ = 0;
  std::string start_time_;
  std::map<std::uint64_t, std::uint32_t> c2_bytes_;  // sector -> the most C2 bytes a read of it brought
  report::DiscExtent disc_;  // the disc a mapfile must belong to
  bool resumed_ = false;     // from a mapfile
};

// Audio sectors where the disc has audio tracks; where the drive cannot,
// they are not scanned, and the report says why.
void ScanRun::start_audio() {
  platform::DriveProvider* d = platform::drive_at(0);
  for (const platform::Track& t : tracks_)
    out_.tracks.push_back({t.number, t.audio, t.first, t.length});
  audio_on_ = d != nullptr && d->read_audio_sectors(true, out_.audio_note);
  scan::scan_state().audio_sectors = audio_on_;
  if (!audio_on_) return;
  for (platform::Track& t : tracks_) t.audio = false;
}

void ScanRun::finish_audio() {
  scan::scan_state().audio_sectors = false;
  if (!audio_on_) return;
  std::string ignored;
  platform::drive_at(0)->read_audio_sectors(false, ignored);
}

// --c2: the drive is asked once; where it gives none, the scan is as without.
void ScanRun::start_c2() {
  if (!rq_.c2) return;
  out_.c2_asked = true;
  platform::DriveProvider* d = platform::drive_at(0);
  out_.c2_used = d != nullptr && d->use_c2(true, out_.c2_note);
  if (!out_.c2_used && out_.c2_note.empty()) out_.c2_note = "no drive";
}

void ScanRun::take_given_up() {
  if (platform::DriveProvider* d = platform::drive_at(0))
    for (std::string& g : d->take_given_up()) out_.given_up.push_back(std::move(g));
}

void ScanRun::take_c2() {
  if (!out_.c2_used && !audio_on_) return;
  for (const platform::C2Note& n : platform::drive_at(0)->take_c2()) {
    std::uint32_t& b = c2_bytes_[n.sector];
    b = std::max(b, n.bytes);
  }
}

// Corrected: read (on the first attempt or a retry) with C2 errors; a sector
// that in the end could not be read at all is bad, not corrected.
// In an audio track they are the C2 class (audio has no ECC behind it).
void ScanRun::finish_c2() {
  if (!out_.c2_used && !audio_on_) return;
  take_c2();
  std::string ignored;
  if (out_.c2_used) platform::drive_at(0)->use_c2(false, ignored);
  report::c2_runs_of(c2_bytes_, out_.tracks, [this](std::uint64_t s) { return s >= status_.size() || status_[s] == '-'; },
                     out_.c2_runs, out_.c2_used ? &out_.corrected : nullptr);
}

bool ScanRun::load_mapfile(std::string& error) {
  struct stat st{};
  if (rq_.mapfile.empty() || ::lstat(rq_.mapfile.c_str(), &st) != 0) return true;  // a new one
  report::Mapfile map;
  if (!report::read_mapfile_of_disc(rq_.mapfile, disc_, map, error)) return false;
  status_ = report::sector_statuses(map, status_.size(), sector_bytes_);
  resumed_ = true;
  return true;
}

bool ScanRun::write_mapfile(const char* state, std::string& error) {
  if (rq_.mapfile.empty()) return true;
  report::Mapfile map = report::mapfile_of_statuses(status_, sector_bytes_);
  map.current_pos = position_ * sector_bytes_;
  map.current_status = std::strcmp(state, "Finished") == 0 ? '+' : '?';
  for (const auto& [s, bytes] : c2_bytes_) {
    if (s >= status_.size() || status_[s] == '-') continue;
    if (!map.c2.empty() && map.c2.back().pos + map.c2.back().size == s * sector_bytes_)
      map.c2.back().size += sector_bytes_;
    else
      map.c2.push_back({s * sector_bytes_, sector_bytes_, '+'});
  }
  std::vector<std::string> comments = {
      std::string("Mapfile. Created by telvorn version ") + TELVORN_VERSION,
      "Command line: " + rq_.command_line,
      "Start time:   " + start_time_,
      "Current time: " + local_time_text(),
      state,
      report::disc_comment(disc_.fingerprint, disc_.sectors),
  };
  for (const scan::UnplacedRun& u : scan::unplaced_runs())
    comments.push_back("Unplaced: " + report::unplaced_text({u.first_sector, u.quantity, u.failures}));
  const std::string text = report::format_mapfile(map, comments);
  if (platform::file_replace(rq_.mapfile.c_str(), text.data(), static_cast<std::uint32_t>(text.size()), false) != 0) {
    error = rq_.mapfile + ": cannot be written (" + platform::file_error_text(platform::last_errno()) + ")";
    return false;
  }
  return true;
}

void ScanRun::mark_good(std::uint64_t from, std::uint64_t to) {
  for (std::uint64_t s = from; s < to; ++s)
    if (status_[s] == '?') status_[s] = '+';
}

// The table keeps only its last run, all that an adjacent sector of the next
// block can extend: the sector states are the record, so a disc of many runs
// never fills it.
void cut_table_back() {
  scan::BadSectorTable& t = scan::bad_table();
  if (t.bad_run_count > 1) {
    t.bad_runs[0] = t.bad_runs[t.bad_run_count - 1];
    t.bad_run_count = 1;
  }
}

void ScanRun::find_files() {
  if (!volume_ || out_.bad_runs.empty() || ui::settings().search_after_scan() == 0) return;
  platform::pending_error() = 0;
  report::DiscTree tree;
  const auto each = [this](const report::DiscEntry& e) {
    report::DamagedFile f;
    if (report::damage_of_entry(e, out_.bad_runs, sector_bytes_, f)) out_.files.push_back(std::move(f));
    return true;
  };
  if (report::for_each_disc_entry(tree, each) != 0 && !interrupted())
    for (const std::string& p : tree.problems) walk_problems_ += (walk_problems_.empty() ? "" : "\n") + report::printable(p);
}

int ScanRun::run(std::string& error) {
  platform::pending_error() = 0;
  const std::vector<platform::Track> disc_tracks = cdrom::active_tracks();
  const bool has_audio = std::any_of(disc_tracks.begin(), disc_tracks.end(), [](const platform::Track& t) { return t.audio; });
  const bool has_data = std::any_of(disc_tracks.begin(), disc_tracks.end(), [](const platform::Track& t) { return !t.audio; });
  // An audio disc has no volume to describe it: its tracks do.
  const bool audio_only = has_audio && !has_data;
  volume_ = !audio_only;
  if (!audio_only && cdrom::refresh_disc_info() != 0) {
    error = error_text(platform::pending_error().exchange(0));
    return EXIT_FAILED;
  }
  platform::pending_error() = 0;
  apply_settings(rq_);
  sector_bytes_ = audio_only ? platform::CD_SECTOR_BYTES : cdrom::TRANSFER_SECTOR_BYTES;
  tracks_ = disc_tracks;
  if (has_audio) {
    start_audio();
    if (audio_only && !audio_on_) {
      error = "an audio disc, and " + out_.audio_note;
      return EXIT_FAILED;
    }
  }
  const std::uint64_t sectors = audio_only ? platform::tracks_end(disc_tracks) : cdrom::scan_sectors();
  scan::scan_state().plan = scan::plan_from_settings(sectors, sector_bytes_);
  const scan::ScanPlan& plan = scan::scan_state().plan;
  const std::uint64_t block = plan.block;
  out_.disc_label = audio_only ? std::string() : report::disc_label();
  // The disc as its volume names it (its identity in the history); the
  // range scanned may reach further, to where the drive says the disc ends.
  out_.disc_sectors = audio_only ? sectors : cdrom::volume_drive_sectors();
  if (sectors > MAX_SECTORS) {
    error = "the volume descriptor claims " + std::to_string(sectors) + " sectors, more than any disc holds";
    return EXIT_FAILED;
  }
  out_.settings = {static_cast<int>(block), static_cast<int>(plan.efficiency), plan.reaction};

  // Blocks lie as on the scan screen; a range given is widened to whole blocks.
  const std::uint64_t blocks = plan.blocks();
  const std::uint64_t k0 = rq_.from ? *rq_.from / block : 0;
  // A start past the end would scan nothing and call the disc good.
  if (rq_.from && k0 >= blocks) {
    error = "--from " + std::to_string(*rq_.from) + " lies past the end of the disc (" + std::to_string(sectors) +
            " sectors, scanned in blocks of " + std::to_string(block) + ")";
    return EXIT_FAILED;
  }
  const std::uint64_t k1 = std::min(blocks, rq_.to ? *rq_.to / block + 1 : blocks);
  out_.first = k0 * block;

  status_.assign(sectors, '?');
  if (!rq_.mapfile.empty()) disc_ = report::active_disc_extent();
  if (!load_mapfile(error)) return EXIT_FAILED;
  start_us_ = clock_.now_us();
  start_time_ = local_time_text();
  position_ = out_.first;
  if (!write_mapfile("Scanning", error)) return EXIT_FAILED;
  scan::bad_table_clear();
  start_c2();

  ProgressLine progress;
  ProgressState ps;
  ps.first = out_.first;
  ps.end = std::min(k1 * block, sectors);
  ps.todo_sectors = ps.end > out_.first ? ps.end - out_.first : 0;
  std::uint64_t last_write_ms = 0;
  std::uint64_t bad_so_far = rq_.mapfile.empty() ? 0 : report::bad_sector_count(report::runs_of_statuses(status_));
  int status = EXIT_CLEAN;
  out_.speed_kbps.reserve(k1 > k0 ? k1 - k0 : 0);
  // The loop reads no block without data; the report names those stretches.
  for (const platform::NoDataRange& n : platform::no_data_ranges(tracks_, static_cast<std::uint32_t>(ps.end)))
    if (n.first + n.count > out_.first) out_.not_scanned.push_back({n.first, n.count, n.audio_track});
  bool read_any = false;  // the first block read follows a seek: not in the blocks' rate

  scan::scan_state().medium = cdrom::active_media_generation();
  scan::ScanObserver cli;
  // A resumed scan reads only the blocks whose zone holds untried sectors.
  cli.wants_block = [&](std::uint64_t k) {
    const auto from = status_.begin() + static_cast<std::ptrdiff_t>(plan.block_first(k));
    if (std::find(from, from + plan.zone_of(k), '?') != from + plan.zone_of(k)) return true;
    position_ = plan.block_end(k);
    return false;
  };
  cli.sector = [&](std::uint32_t s, scan::SectorState state) {
    status_[s] = state == scan::SectorState::GOOD       ? '+'
                 : state == scan::SectorState::FATAL    ? '-'
                                                        : report::SECTOR_NONFATAL;
  };
  cli.block = [&](const scan::BlockReport& b) {
    take_given_up();
    if (b.read_error != 0) return;  // the scan ends on it; the block stays untried
    position_ = b.end;
    if (b.no_data) return;  // not read: its sectors stay untried, and not_scanned names them
    if (!b.failed) mark_good(b.first, b.first + b.zone);
    // Timed to the microsecond, without the screen's 16-bit cap.
    out_.speed_kbps.push_back({b.first, b.kbps});
    if (!b.failed && read_any) {
      ps.read_sectors += b.end - b.first;
      ps.read_s += static_cast<double>(b.read_us) / 1e6;
    }
    read_any = true;
    take_c2();
    position_ = b.end;
    // A break stops the analysis between two reads: the block is scanned
    // up to its first untried sector.
    if (b.failed && interrupted()) {
      const auto from = status_.begin() + static_cast<std::ptrdiff_t>(b.first);
      position_ = b.first + static_cast<std::uint64_t>(std::find(from, from + static_cast<std::ptrdiff_t>(b.end - b.first), '?') - from);
    }
    if (b.failed) {
      cut_table_back();
      bad_so_far = report::bad_sector_count(report::runs_of_statuses(status_));
    }
  };
  cli.between_blocks = [&] {
    const std::uint64_t now_us = clock_.now_us(), now = now_us / 1000;
    ps.position = position_;
    ps.done_sectors = position_ - out_.first;
    ps.elapsed_s = static_cast<double>(now_us - start_us_) / 1e6;
    ps.kbps = ps.elapsed_s > 0 ? static_cast<double>(ps.done_sectors) * sector_bytes_ / 1024.0 / ps.elapsed_s : 0;
    ps.bad_sectors = bad_so_far;
    progress.update(ps, now);
    if (now - last_write_ms >= REWRITE_MS) {
      last_write_ms = now;
      if (!write_mapfile("Scanning", error)) {
        status = EXIT_FAILED;
        return scan::Next::STOP;
      }
    }
    return scan::Next::GO_ON;
  };
  const scan::PassResult pass = scan::run_pass(k0, k1, cli);
  if (pass.how == scan::PassEnd::READ_ERROR || pass.how == scan::PassEnd::MEDIUM_CHANGED ||
      pass.how == scan::PassEnd::TABLE_FULL) {
    error = error_text(pass.error);
    status = EXIT_FAILED;
  }
  if (interrupted()) out_.stopped_by = "interrupted";
  else if (pass.how == scan::PassEnd::MEDIUM_CHANGED) out_.stopped_by = "the disc was taken out or changed";
  else if (status != EXIT_CLEAN) out_.stopped_by = error;
  // What the pass settled of a block it stopped in stays; position_ is
  // where the blocks settled whole end.
  progress.finish();
  take_given_up();
  finish_c2();
  finish_audio();
  out_.last = static_cast<std::int64_t>(position_) - 1;
  out_.elapsed_s = elapsed_s();
  out_.bad_runs = report::runs_of_statuses(status_, TABLE_RUN_LIMIT);
  for (const scan::UnplacedRun& u : scan::unplaced_runs()) out_.unplaced.push_back({u.first_sector, u.quantity, u.failures});

  const bool finished = !interrupted() && status == EXIT_CLEAN;
  // Resumed to the end, and with the mapfile's earlier runs every block read:
  // a scan of the whole disc like one run through.
  out_.resumed_complete = finished && resumed_ && out_.first == 0 && position_ == plan.sectors &&
                          !out_.speed_kbps.empty() && report::zones_tried(status_, block, plan.zone, plan.sectors);
  std::string write_error;
  if (!write_mapfile(finished ? "Finished" : interrupted() ? "Interrupted" : "Stopped", write_error) &&
      status == EXIT_CLEAN) {
    error = write_error;
    status = EXIT_FAILED;
  }
  find_files();
  platform::pending_error() = 0;
  if (interrupted()) return EXIT_INTERRUPTED;
  if (status == EXIT_CLEAN && !walk_problems_.empty()) {
    error = "files searched in part: " + walk_problems_;
    status = EXIT_FAILED;
  }
  // Audio tracks the drive could not read leave the answer short, whatever
  // the data said.
  if (finished) {
    std::string skipped;
    // Those the range asked for meet; not the widening to whole blocks.
    const std::uint64_t asked_first = rq_.from.value_or(0), asked_last = rq_.to.value_or(UINT64_MAX);
    for (const report::ScanReport::NotScanned& n : out_.not_scanned)
      if (n.audio_track != 0 && n.first <= asked_last && n.first + n.count > asked_first) skipped += (skipped.empty() ? "" : ", ") + std::to_string(n.audio_track);
    if (!skipped.empty()) {
      const std::string tracks = std::string("audio track") + (skipped.find(',') == std::string::npos ? " " : "s ") +
                                 skipped + " not scanned";
      error += std::string(error.empty() ? "" : "\n") + "the scan is not whole: " + tracks + " (" + out_.audio_note + ")";
      out_.stopped_by = tracks;
      status = EXIT_FAILED;
    }
  }
  if (status != EXIT_CLEAN) return status;
  // A failed read stays a finding, placed or not.
  return out_.bad_runs.empty() && out_.unplaced.empty() ? EXIT_CLEAN : EXIT_BAD_FOUND;
}

}  // namespace

int run_scan(Session& session, const ScanRequest& request, report::ScanReport& out, std::string& error) {
  return run_scan_on(session.drive(), session.clock(), request, out, error);
}

int run_scan_on(const report::DriveDesc& drive, platform::Clock& clock, const ScanRequest& request,
                report::ScanReport& out, std::string& error) {
  out.drive = drive;
  ScanRun scan(clock, request, out);
  return scan.run(error);
}

std::string scan_text(const report::ScanReport& r) {
  std::string t;
  char line[256];
  const std::uint64_t scanned = r.last >= static_cast<std::int64_t>(r.first) ? static_cast<std::uint64_t>(r.last) - r.first + 1 : 0;
  std::snprintf(line, sizeof line, "Disc        %s, %llu sectors\n", r.disc_label.c_str(),
                static_cast<unsigned long long>(r.disc_sectors));
  t += line;
  if (scanned > 0)
    std::snprintf(line, sizeof line, "Scanned     sectors %llu to %lld in %.1f s\n", static_cast<unsigned long long>(r.first),
                  static_cast<long long>(r.last), r.elapsed_s);
  else
    std::snprintf(line, sizeof line, "Scanned     nothing\n");
  t += line;
  std::snprintf(line, sizeof line, "Settings    blocks of %d, efficiency %d%%, reaction %d\n", r.settings.block,
                r.settings.efficiency, r.settings.reaction);
  t += line;
  std::uint64_t fatal = 0;
  for (const auto& b : r.bad_runs) fatal += b.fatal ? 1 : 0;
  std::snprintf(line, sizeof line, "Bad sectors %llu in %zu runs (%llu fatal)\n",
                static_cast<unsigned long long>(report::bad_sector_count(r.bad_runs)), r.bad_runs.size(),
                static_cast<unsigned long long>(fatal));
  t += line;
  // On a disc with audio tracks each run says where it starts: the track
  // and, in an audio track, the time into it.
  const bool audio = r.has_audio();
  const auto at = [&](std::uint64_t s) {
    const std::string p = audio ? report::position_text(r.tracks, s) : std::string();
    return p.empty() ? std::string() : "  " + p;
  };
  for (const auto& b : r.bad_runs) {
    std::snprintf(line, sizeof line, "  %10llu %6llu  %s%s\n", static_cast<unsigned long long>(b.first),
                  static_cast<unsigned long long>(b.count),
                  b.fatal ? report::fatal_text(r.settings.reaction).c_str() : "non-fatal", at(b.first).c_str());
    t += line;
  }
  if (audio && !r.audio_note.empty()) t += "Audio       not scanned: " + r.audio_note + "\n";
  if (audio && r.audio_note.empty()) {
    std::snprintf(line, sizeof line, "C2 sectors  %llu in %zu runs\n",
                  static_cast<unsigned long long>(report::corrected_sector_count(r.c2_runs)), r.c2_runs.size());
    t += line;
  }
  for (const auto& c : r.c2_runs) {
    std::snprintf(line, sizeof line, "  %10llu %6llu  C2, bytes %llu%s\n", static_cast<unsigned long long>(c.first),
                  static_cast<unsigned long long>(c.count), static_cast<unsigned long long>(c.c2_bytes), at(c.first).c_str());
    t += line;
  }
  for (const auto& u : r.unplaced) t += "Unplaced    " + report::unplaced_text(u) + "\n";
  for (const std::string& g : r.given_up) t += "Given up    " + g + "\n";
  if (r.c2_asked && !r.c2_used) t += "C2          not used: " + r.c2_note + "\n";
  if (r.c2_used) {
    std::snprintf(line, sizeof line, "Corrected   %llu sectors in %zu runs read with C2 errors\n",
                  static_cast<unsigned long long>(report::corrected_sector_count(r.corrected)), r.corrected.size());
    t += line;
  }
  for (const auto& c : r.corrected) {
    std::snprintf(line, sizeof line, "  %10llu %6llu  corrected, C2 bytes %llu\n", static_cast<unsigned long long>(c.first),
                  static_cast<unsigned long long>(c.count), static_cast<unsigned long long>(c.c2_bytes));
    t += line;
  }
  for (const report::ScanReport::NotScanned& n : r.not_scanned) {
    std::snprintf(line, sizeof line, "Not scanned sectors %llu to %llu: %s\n", static_cast<unsigned long long>(n.first),
                  static_cast<unsigned long long>(n.first + n.count - 1),
                  n.audio_track != 0 ? ("audio track " + std::to_string(n.audio_track)).c_str() : "no track there");
    t += line;
  }
  if (!r.files.empty()) t += "Files with bad sectors\n";
  t += report::damaged_files_text(r.files);
  if (audio) t += report::tracks_at_risk_text(report::track_risks(r));
  return t;
}

}  // namespace cli
