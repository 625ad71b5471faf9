#include "report/scan_report.h"

#include "report/tracks.h"

#include <algorithm>
#include <cstdio>

namespace report {

int reads_before_fatal(int reaction) { return reaction <= 1 ? 1 : reaction; }

std::string fatal_text(int reaction) {
  if (reaction <= 0) return "fatal (Instant: the rest of the block, not read alone)";
  if (reaction == 1) return "fatal after 1 read, never retried";
  return "fatal after " + std::to_string(reads_before_fatal(reaction)) + " reads";
}

std::uint64_t bad_sector_count(const std::vector<BadRunEntry>& runs) {
  std::uint64_t n = 0;
  for (const BadRunEntry& r : runs) n += r.count;
  return n;
}

std::vector<BadRunEntry> normalise_runs(std::vector<BadRunEntry> runs) {
  std::erase_if(runs, [](const BadRunEntry& r) { return r.count == 0; });
  std::sort(runs.begin(), runs.end(), [](const BadRunEntry& a, const BadRunEntry& b) { return a.first < b.first; });
  std::vector<BadRunEntry> out;
  for (const BadRunEntry& r : runs) {
    if (!out.empty() && r.first <= out.back().first + out.back().count) {
      BadRunEntry& last = out.back();
      last.count = std::max(last.first + last.count, r.first + r.count) - last.first;
      last.fatal = last.fatal || r.fatal;
    } else {
      out.push_back(r);
    }
  }
  return out;
}

std::uint64_t bad_sectors_in(const std::vector<BadRunEntry>& runs, std::uint64_t first, std::uint64_t count) {
  const std::uint64_t end = first + count;
  std::uint64_t n = 0;
  for (const BadRunEntry& r : runs) {
    const std::uint64_t lo = std::max(first, r.first), hi = std::min(end, r.first + r.count);
    if (lo < hi) n += hi - lo;
  }
  return n;
}

Damage damage_of(const std::vector<BadRunEntry>& runs, std::uint64_t first_sector, std::uint64_t length,
                 std::uint32_t sector_bytes) {
  // An entry of no bytes has no sectors: nothing can meet it.
  Damage d;
  if (length == 0) return d;
  const std::uint64_t sectors = (length + sector_bytes - 1) / sector_bytes;
  d.bad_sectors = bad_sectors_in(runs, first_sector, sectors);
  d.bad_bytes = d.bad_sectors * sector_bytes;
  // The last sector holds only the file's tail.
  const std::uint64_t tail = length % sector_bytes;
  if (tail != 0 && bad_sectors_in(runs, first_sector + sectors - 1, 1) != 0) d.bad_bytes -= sector_bytes - tail;
  return d;
}

void write_drive(JsonWriter& json, const DriveDesc& drive) {
  json.begin_object();
  json.key("name").value(drive.name);
  json.key("path").value(drive.path);
  json.key("kind").value(drive.kind);
  json.end_object();
}

void write_damaged_files(JsonWriter& json, const std::vector<DamagedFile>& files, const std::string& kind) {
  json.begin_array();
  for (const DamagedFile& f : files) {
    json.begin_object();
    json.key("path").value(f.path);
    if (!f.iso_path.empty()) json.key("iso_path").value(f.iso_path);
    json.key("first_sector").value(f.first_sector);
    json.key("length").value(f.length);
    json.key(kind + "_sectors").value(f.bad_sectors);
    json.key(kind + "_bytes").value(f.bad_bytes);
    json.end_object();
  }
  json.end_array();
}

std::string damaged_files_text(const std::vector<DamagedFile>& files) {
  std::string t;
  char head[64];
  for (const DamagedFile& f : files) {
    std::snprintf(head, sizeof head, "  %6llu sectors %10llu bytes  ", static_cast<unsigned long long>(f.bad_sectors),
                  static_cast<unsigned long long>(f.bad_bytes));
    t += head + printable(f.path) + "\n";
  }
  return t;
}

std::string scan_report_json(const ScanReport& r) {
  JsonWriter json;
  json.begin_object();
  json.key("drive");
  write_drive(json, r.drive);
  json.key("disc").begin_object();
  json.key("label").value(r.disc_label);
  json.key("sectors").value(r.disc_sectors);
  json.end_object();
  json.key("settings").begin_object();
  json.key("block").value(r.settings.block);
  json.key("efficiency").value(r.settings.efficiency);
  json.key("reaction").value(r.settings.reaction);
  json.end_object();
  json.key("first").value(r.first);
  json.key("last").value(r.last);
  json.key("elapsed_s").value(r.elapsed_s);
  json.key("bad_runs").begin_array();
  for (const BadRunEntry& b : r.bad_runs) {
    json.begin_object();
    json.key("first").value(b.first);
    json.key("count").value(b.count);
    json.key("fatal").value(b.fatal);
    if (b.fatal) json.key("reads").value(reads_before_fatal(r.settings.reaction));
    json.end_object();
  }
  json.end_array();
  json.key("unplaced").begin_array();
  for (const UnplacedEntry& u : r.unplaced)
    json.begin_object().key("first").value(u.first).key("count").value(u.count).key("failures").value(u.failures).end_object();
  json.end_array();
  json.key("given_up").begin_array();
  for (const std::string& g : r.given_up) json.value(g);
  json.end_array();
  json.key("speed_kbps").begin_array();
  for (const SpeedPoint& p : r.speed_kbps) {
    json.begin_array().value(p.sector).value(p.kbps).end_array();
  }
  json.end_array();
  json.key("files");
  write_damaged_files(json, r.files);
  if (r.c2_asked) {
    json.key("c2");
    write_c2(json, r);
    json.key("corrected");
    write_corrected(json, r.corrected);
  }
  if (r.has_audio()) {
    json.key("tracks");
    write_tracks(json, track_risks(r));
    json.key("c2_runs");
    write_corrected(json, r.c2_runs);
    json.key("audio_note");
    if (r.audio_note.empty())
      json.null();
    else
      json.value(r.audio_note);
  }
  json.key("not_scanned").begin_array();
  for (const ScanReport::NotScanned& n : r.not_scanned) {
    json.begin_object();
    json.key("first").value(n.first);
    json.key("count").value(n.count);
    json.key("audio_track");
    if (n.audio_track == 0)
      json.null();
    else
      json.value(n.audio_track);
    json.end_object();
  }
  json.end_array();
  json.end_object();
  return json.text() + "\n";
}

std::string unplaced_text(const UnplacedEntry& u) {
  const std::string times = u.failures == 1 ? "once" : u.failures == 2 ? "twice" : std::to_string(u.failures) + " times";
  return "a read of " + std::to_string(u.count) + " sectors from " + std::to_string(u.first) + " failed " + times +
         "; each then read";
}

bool ScanReport::has_audio() const {
  return std::any_of(tracks.begin(), tracks.end(), [](const TrackSpan& t) { return t.audio; });
}

std::uint64_t corrected_sector_count(const std::vector<CorrectedRun>& runs) {
  std::uint64_t n = 0;
  for (const CorrectedRun& r : runs) n += r.count;
  return n;
}

void write_c2(JsonWriter& json, const ScanReport& r) {
  json.begin_object();
  json.key("used").value(r.c2_used);
  json.key("note");
  if (r.c2_note.empty())
    json.null();
  else
    json.value(r.c2_note);
  json.end_object();
}

void write_corrected(JsonWriter& json, const std::vector<CorrectedRun>& runs) {
  json.begin_array();
  for (const CorrectedRun& c : runs)
    json.begin_object().key("first").value(c.first).key("count").value(c.count).key("c2_bytes").value(c.c2_bytes).end_object();
  json.end_array();
}

}  // namespace report
