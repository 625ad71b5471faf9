/*
 * Produces the reports for the info, contents, speed and files commands, as aligned text or JSON.
 * The disc and the last drive error are shared state behind the cdrom and platform calls, so each
 * command first calls read_disc(), which clears the old error and loads the volume data that the
 * helpers then use. Directory walks hand over one entry at a time. An interruption during a walk
 * or measurement still leaves a report of what was read, and it outranks a failure in the exit
 * status.
 */
#include "cli/commands.h"

#include <algorithm>
#include <cstdio>

#include "cdrom/disc_info.h"
#include "cdrom/driver.h"
#include "cdrom/timing.h"
#include "report/disc_entries.h"
#include "cli/disc_health.h"
#include "platform/machine/machine.h"
#include "platform/machine/printable.h"
#include "report/json.h"
#include "report/mapfile.h"
#include "report/scan_report.h"

namespace cli {

namespace {

// The disc's volume descriptor; false with the program's message.
bool read_disc(std::string& error) {
  // Cleared first so that an error left by earlier work is not reported as this disc's.
  platform::pending_error() = 0;
  const std::vector<platform::Track> tracks = cdrom::active_tracks();
  // Refused only when the track list is known and holds no data track. An empty list proves
  // nothing, so the volume is then tried anyway; a disc with audio and data tracks passes too.
  if (!tracks.empty() && std::none_of(tracks.begin(), tracks.end(), [](const platform::Track& t) { return !t.audio; })) {
    error = "an audio disc: no volume, no files (telvorn scan reads its tracks)";
    return false;
  }
  if (cdrom::refresh_disc_info() == 0) return true;
  // exchange(0) takes the code and clears it in one step, so the next command or check does not
  // meet it again.
  error = error_text(platform::pending_error().exchange(0));
  if (!cdrom::disc_info().udf_refusal.empty()) error += " (" + cdrom::disc_info().udf_refusal + ")";
  return false;
}

// The count is signed, and a negative one becomes 0. Widened directly, -1 would turn into
// 18446744073709551615 sectors.
std::uint64_t disc_sectors() {
  return static_cast<std::uint64_t>(std::max<std::int32_t>(cdrom::disc_info().sector_count, 0));
}

// "YYYY-MM-DD", or empty when the descriptor holds no real date.
std::string created_date() {
  const cdrom::DiscInfo& d = cdrom::disc_info();
  if (d.creation_year == 0 || d.creation_month < 1 || d.creation_month > 12 || d.creation_day < 1 ||
      d.creation_day > 31)
    return std::string();
  char text[16];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u", d.creation_year, d.creation_month, d.creation_day);
  return text;
}

// An empty string when the disc names no such file. The name is converted from code page 437, as
// the reports are UTF-8.
std::string disc_file(int kind) {
  char name[40] = {};
  if (!cdrom::get_disc_file_name(kind, name)) return std::string();
  return report::cp437_to_utf8(name);
}

// Pads the label to 14 characters and adds a space, so values start in column 16. The value is
// appended outside the buffer and may have any length.
std::string line(const char* label, const std::string& value) {
  char head[32];
  std::snprintf(head, sizeof head, "%-14s ", label);
  return head + value + "\n";
}

std::string drive_line(const report::DriveDesc& d) {
  return line("Drive", d.name + " (" + d.kind + ", " + platform::printable(d.path) + ")");
}

// What cut a walk short or found the tree damaged, one line a problem;
// the drive's message when the walk has no problem of its own to name.
std::string walk_error(const report::DiscTree& tree, int rc) {
  if (tree.problems.empty()) return error_text(rc);
  std::string text;
  // Problems are joined by newlines with none at the end, because the caller prints each line of
  // the error as a message of its own.
  for (const std::string& p : tree.problems) text += (text.empty() ? "" : "\n") + report::printable(p);
  return text;
}

// Adds two members, "tracks" and "sessions", to an object that the caller has opened.
void put_tracks(report::JsonWriter& j, const std::vector<platform::Track>& tracks) {
  j.key("tracks").begin_array();
  for (const platform::Track& t : tracks) {
    j.begin_object();
    j.key("number").value(static_cast<std::uint64_t>(t.number));
    j.key("session").value(static_cast<std::uint64_t>(t.session));
    j.key("first_sector").value(static_cast<std::uint64_t>(t.first));
    j.key("sectors").value(static_cast<std::uint64_t>(t.length));
    j.key("audio").value(t.audio);
    j.key("mode").value(static_cast<std::uint64_t>(t.mode));
    j.end_object();
  }
  j.end_array();
  j.key("sessions").begin_array();
  for (const platform::Session& s : platform::disc_sessions(tracks)) {
    j.begin_object();
    j.key("number").value(static_cast<std::uint64_t>(s.number));
    j.key("first_track").value(static_cast<std::uint64_t>(s.first_track));
    j.key("last_track").value(static_cast<std::uint64_t>(s.last_track));
    j.key("first_sector").value(static_cast<std::uint64_t>(s.first));
    // end is the first sector after the session, so the difference is the length: 0 to 300 gives
    // 300 sectors.
    j.key("sectors").value(static_cast<std::uint64_t>(s.end - s.first));
    j.end_object();
  }
  j.end_array();
}

std::string track_lines(const std::vector<platform::Track>& tracks) {
  std::string out = line("Sessions", std::to_string(platform::disc_sessions(tracks).size()));
  for (const platform::Track& t : tracks) {
    char text[96];
    // The last sector is shown inclusive: first 0 with length 300 prints 0-299. For a track of
    // length 0 nothing is subtracted, so it prints its first sector twice and not a last sector
    // below it.
    std::snprintf(text, sizeof text, "session %u, sectors %u-%u, %s", static_cast<unsigned>(t.session),
                  static_cast<unsigned>(t.first), static_cast<unsigned>(t.first + t.length - (t.length > 0 ? 1 : 0)),
                  t.audio ? "audio" : t.mode == 2 ? "data mode 2" : "data mode 1");
    out += line(("Track " + std::to_string(t.number)).c_str(), text);
  }
  return out;
}

void put_disc(report::JsonWriter& j) {
  j.key("disc").begin_object();
  j.key("label").value(report::disc_label());
  j.key("sectors").value(disc_sectors());
  j.end_object();
}

}  // namespace

// Gathers all values before printing any, so the JSON and the text show the same data. A failed
// walk still prints its counts, with the reason left in error.
int run_info(Session& session, const Options& o, std::string& out, std::string& error) {
  if (!read_disc(error)) return interrupted() ? EXIT_INTERRUPTED : EXIT_FAILED;
  const std::string format = cdrom::format_name(cdrom::query_disc_format());
  // Anything the format query left behind is dropped here, before the file names are fetched and
  // the tree is walked.
  platform::pending_error() = 0;
  const std::string copyright = disc_file(cdrom::DISC_FILE_COPYRIGHT);
  const std::string abstract = disc_file(cdrom::DISC_FILE_ABSTRACT);
  const std::string bibliographic = disc_file(cdrom::DISC_FILE_BIBLIOGRAPHIC);
  report::DiscTree tree;
  // What the walk did read is reported before the reason it stopped.
  int status = EXIT_CLEAN;
  // The callback only says "go on"; the totals wanted are the ones the walk keeps in tree. An
  // interruption is not treated as an error of the disc.
  if (const int rc = report::for_each_disc_entry(tree, [](const report::DiscEntry&) { return true; });
      rc != 0 && !interrupted()) {
    error = walk_error(tree, rc);
    status = EXIT_FAILED;
  }
  // Stopped in the walk: what was read is printed, the counts said to be partial.
  const bool cut = interrupted();
  // Passing through 16 unsigned bits keeps the size within 0 to 65535 before it is widened, so a
  // negative value cannot become a huge one.
  const std::uint64_t block_bytes = static_cast<std::uint16_t>(cdrom::sector_size());
  const std::string created = created_date();
  // Not computed after an interruption; the JSON then has null and the text a dash.
  const std::string fingerprint = cut ? std::string() : fingerprint_or_empty();
  const std::vector<platform::Track> tracks = cdrom::active_tracks();
  if (o.json) {
    report::JsonWriter j;
    j.begin_object();
    j.key("format").value(format);
    j.key("label").value(report::disc_label());
    j.key("created");
    if (created.empty())
      j.null();
    else
      j.value(created);
    j.key("copyright").value(copyright);
    j.key("abstract").value(abstract);
    j.key("bibliographic").value(bibliographic);
    j.key("sector_size").value(block_bytes);
    j.key("sectors").value(disc_sectors());
    // Both factors are 64 bits wide: 333000 sectors of 2048 bytes give 681984000, and larger discs
    // do not overflow.
    j.key("size_bytes").value(disc_sectors() * block_bytes);
    j.key("directories").value(tree.directories);
    j.key("files").value(tree.files);
    j.key("files_bytes").value(tree.file_bytes);
    // Present only when the walk was stopped; readers must take a missing member as false.
    if (cut) j.key("interrupted").value(true);
    j.key("fingerprint");
    if (fingerprint.empty())
      j.null();
    else
      j.value(fingerprint);
    put_tracks(j, tracks);
    j.key("drive");
    report::write_drive(j, session.drive());
    j.end_object();
    out = j.text() + "\n";
    return cut ? EXIT_INTERRUPTED : status;
  }
  out = drive_line(session.drive());
  out += line("Format", format);
  out += line("Label", report::disc_label());
  out += line("Created", created.empty() ? "-" : created);
  out += line("Copyright", copyright);
  out += line("Abstract", abstract);
  out += line("Bibliographic", bibliographic);
  out += line("Sector size", std::to_string(block_bytes));
  out += line("Sectors", std::to_string(disc_sectors()));
  out += line("Size", std::to_string(disc_sectors() * block_bytes) + " bytes");
  out += line("Directories", std::to_string(tree.directories));
  out += line("Files", std::to_string(tree.files) + ", " + std::to_string(tree.file_bytes) + " bytes");
  out += line("Fingerprint", fingerprint.empty() ? "-" : fingerprint);
  out += track_lines(tracks);
  if (cut) out += line("Interrupted", "directories and files are those counted before it");
  return cut ? EXIT_INTERRUPTED : status;
}

// Long listings go out while the walk runs, so their text is never held whole.
void spill(std::string& out, bool all = false) {
  // Below 1 MiB (1048576 bytes) the text stays in out. What is left at the end of a walk is
  // therefore still there for the caller to write.
  if (!all && out.size() < (1u << 20)) return;
  std::fwrite(out.data(), 1, out.size(), stdout);
  out.clear();
}

int run_contents(Session&, const Options& o, std::string& out, std::string& error) {
  if (!read_disc(error)) return interrupted() ? EXIT_INTERRUPTED : EXIT_FAILED;
  report::DiscTree totals;
  int status = EXIT_CLEAN;
  out.clear();
  // The outer document is put together by hand because its entries leave in pieces; a single
  // JsonWriter would have to hold the whole listing.
  if (o.json) out = "{\"entries\":[";
  // Decides the comma between entries. Testing out for emptiness would not do, as spill() can
  // empty it between two entries.
  bool first = true;
  char head[64];
  const auto each = [&](const report::DiscEntry& e) {
    if (o.json) {
      report::JsonWriter j;
      j.begin_object();
      j.key("path").value(e.path);
      j.key("iso_path").value(e.iso_path);
      j.key("type").value(e.kind);
      j.key("directory").value(e.directory);
      j.key("first_sector").value(e.first_sector);
      j.key("length").value(e.length);
      // "extents" appears only for entries that carry a list of pieces; the others are described
      // by first_sector and length alone.
      if (!e.pieces.empty()) {
        j.key("extents").begin_array();
        for (const report::DiscEntry::Piece& p : e.pieces)
          j.begin_object().key("first_sector").value(p.first_sector).key("length").value(p.length).end_object();
        j.end_array();
      }
      if (e.kind == "symlink") j.key("target").value(e.link_target);
      j.end_object();
      out += (first ? "" : ",") + j.text();
      first = false;
    } else {
      // Only the two numbers go through the fixed buffer; the path is appended as a string and is
      // not cut.
      std::snprintf(head, sizeof head, "%10llu %12llu  ", static_cast<unsigned long long>(e.first_sector),
                    static_cast<unsigned long long>(e.length));
      out += head + report::printable(e.path) + (e.directory ? "/" : "");
      if (e.kind == "symlink") out += " -> " + report::printable(e.link_target);
      else if (!e.directory && e.kind != "file") out += " (" + std::string(e.kind) + ")";
      out += "\n";
    }
    spill(out);
    return true;
  };
  if (const int rc = report::for_each_disc_entry(totals, each); rc != 0 && !interrupted()) {
    // The walk's error goes to the caller, while the entries read so far stay in the output.
    error = walk_error(totals, rc);
    status = EXIT_FAILED;
  }
  // The entries went out as they were read: the document closes after them.
  const bool cut = interrupted();
  // The array is closed on failure as well, so the output remains valid JSON. A walk that fails
  // after two entries ends as {"entries":[a,b],"complete":false}; an interruption adds its own
  // member.
  if (o.json)
    out += std::string("],\"complete\":") + (status == EXIT_CLEAN && !cut ? "true" : "false") +
           (cut ? ",\"interrupted\":true" : "") + "}\n";
  return cut ? EXIT_INTERRUPTED : status;
}

int run_speed(Session&, const Options& o, std::string& out, std::string& error) {
  std::int32_t rate = 0;
  std::int16_t access[4] = {};
  int code = 0;
  if (!read_disc(error)) return interrupted() ? EXIT_INTERRUPTED : EXIT_FAILED;
  // The checks and measurements of the speed test, in its order; the first
  // error ends it. Only a measurement that ended without one is reported.
  bool have_rate = false;
  int accesses = 0;
  // These steps report through the pending error and not by a return value, so it is tested after
  // each one before the next starts.
  cdrom::check_data_not_cached();
  if (platform::pending_error() == 0) cdrom::check_disc_size();
  if (platform::pending_error() == 0) {
    rate = cdrom::measure_transfer_rate(1048576);
    // A rate of 0 could be a real result, so a flag of its own records that the measurement ended
    // without an error.
    have_rate = platform::pending_error() == 0;
  }
  // The order must match ACCESS_KEYS and ACCESS_LABELS below, which use the same index. The lambda
  // captures nothing and so converts to a plain function pointer; it supplies the argument that
  // the others do not take.
  constexpr std::int16_t (*ACCESSES[])() = {cdrom::full_access_time, cdrom::middle_access_time, cdrom::third_access_time,
                                            [] { return cdrom::average_seek_time(8); }};
  for (int i = 0; i < 4 && platform::pending_error() == 0; ++i) {
    access[i] = ACCESSES[i]();
    // Counts completed measurements: an error in the third leaves 2, so only the first two values
    // are reported and the third is not taken for a time.
    if (platform::pending_error() == 0) accesses = i + 1;
  }
  code = platform::pending_error().exchange(0);
  const bool cut = interrupted();
  // An interruption can leave a code too; it is then not turned into an error message.
  if (code != 0 && !cut) error = error_text(code);
  const char* const ACCESS_KEYS[] = {"full_access_ms", "middle_access_ms", "third_access_ms", "average_seek_ms"};
  const char* const ACCESS_LABELS[] = {"Full access", "Middle access", "Third access", "Average seek"};
  if (o.json) {
    report::JsonWriter j;
    j.begin_object();
    // After a drive error the JSON holds the error alone, even if some values were measured. After
    // an interruption it holds the values that were completed.
    if (code != 0 && !cut) {
      j.key("error").value(error);
    } else {
      if (cut) j.key("interrupted").value(true);
      if (have_rate) j.key("transfer_rate_kbps").value(static_cast<std::int64_t>(rate));
      for (int i = 0; i < accesses; ++i) j.key(ACCESS_KEYS[i]).value(static_cast<std::int64_t>(access[i]));
    }
    j.end_object();
    out = j.text() + "\n";
  } else if (code == 0 || cut) {
    if (have_rate) out = line("Transfer rate", std::to_string(rate) + " KB/s");
    for (int i = 0; i < accesses; ++i) out += line(ACCESS_LABELS[i], std::to_string(access[i]) + " ms");
  }
  if (cut) return EXIT_INTERRUPTED;
  return code == 0 ? EXIT_CLEAN : EXIT_FAILED;
}

int run_files(Session& session, const Options& o, std::string& out, std::string& error) {
  if (!read_disc(error)) return interrupted() ? EXIT_INTERRUPTED : EXIT_FAILED;
  report::Mapfile map;
  if (!report::read_mapfile_of_disc(o.mapfile, report::active_disc_extent(), map, error)) return EXIT_FAILED;
  const std::uint32_t sector_bytes = cdrom::TRANSFER_SECTOR_BYTES;
  // The characters are ddrescue's states for areas that failed: bad sectors, not yet trimmed and
  // not yet scraped. Areas never tried, marked "?", are not counted as bad.
  const std::vector<report::BadRunEntry> runs = report::runs_of_areas(map, "-*/", sector_bytes);
  std::vector<report::DamagedFile> files;
  // With no bad area no file can be damaged, so the walk over the tree is skipped.
  if (!runs.empty()) {
    report::DiscTree tree;
    const auto each = [&](const report::DiscEntry& e) {
      report::DamagedFile f;
      // Only entries that meet one of the runs are kept, so the list stays as small as the damage
      // and not as large as the disc.
      if (report::damage_of_entry(e, runs, sector_bytes, f)) files.push_back(std::move(f));
      return true;
    };
    // The function goes on after a failed walk: the files found so far are printed, and the error
    // set here decides the status further down.
    if (const int rc = report::for_each_disc_entry(tree, each); rc != 0 && !interrupted()) error = walk_error(tree, rc);
  }
  if (o.json) {
    report::JsonWriter j;
    j.begin_object();
    j.key("drive");
    report::write_drive(j, session.drive());
    put_disc(j);
    j.key("bad_runs").begin_array();
    for (const auto& b : runs) j.begin_object().key("first").value(b.first).key("count").value(b.count).end_object();
    j.end_array();
    j.key("files");
    report::write_damaged_files(j, files);
    j.end_object();
    out = j.text() + "\n";
  } else {
    out = line("Bad sectors", std::to_string(report::bad_sector_count(runs)) + " in " + std::to_string(runs.size()) +
                                  " areas of " + platform::printable(o.mapfile));
    out += report::damaged_files_text(files);
  }
  if (interrupted()) return EXIT_INTERRUPTED;
  if (!error.empty()) return EXIT_FAILED;  // the files named may be fewer than those the runs meet
  // The status follows the bad areas and not the files: an area that lies in no file still gives
  // EXIT_BAD_FOUND.
  return runs.empty() ? EXIT_CLEAN : EXIT_BAD_FOUND;
}

}  // namespace cli
