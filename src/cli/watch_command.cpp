/*
 * Runs an unattended scanning station in which each drive's thread waits for a disc, identifies
 * it, scans it, reports it and ejects it. Arguments, drives and the catalog are checked first, so
 * that an error there ends the command before a thread starts. Each thread has its own engine
 * session, drive table and catalog handle, while the output lock, the failed flag and the
 * process's stop flag are shared. A thread leaves its loop on a stop or once failed is set, and
 * the exit status is settled after all are joined.
 */
#include "cli/watch_command.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <cstdio>
#include <ctime>
#include <memory>

#include "catalog/catalog.h"
#include "cdrom/disc_info.h"
#include "cdrom/driver.h"
#include "cli/disc_health.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/scan_command.h"
#include "cli/session.h"
#include "platform/drives/drive.h"
#include "platform/drives/drive_args.h"
#include "platform/dos/user_dirs.h"
#include "platform/dos/buffers.h"
#include "platform/dos/files.h"
#include "platform/machine/engine_session.h"
#include "platform/machine/machine.h"
#include "ui/settings.h"
#include "report/fingerprint.h"
#include "report/json.h"

namespace cli {

namespace {

std::string usage() {
  return "Usage: telvorn watch DRIVE... [--block N] [--efficiency P] [--reaction R] [--c2]\n"
         "                     [--reports DIR] [--no-eject] [--again] [--catalog URL]\n"
         "Waits for a disc in each DRIVE, scans it, records it in the catalog, writes\n"
         "its report (JSON and mapfile) into DIR, prints one line, ejects it and waits\n"
         "for the next, until Ctrl-C. A disc scanned today is skipped (--again: not).\n"
         "Each drive scans on its own thread. Exit status: 3 after Ctrl-C, 2 on a usage error.\n";
}

// The table holds the drive of the scan in hand; the station keeps them all.
class Borrowed final : public platform::DriveProvider {
 public:
  // Keeps a reference, not ownership: clearing the table destroys this wrapper and leaves the
  // station's drive open, so the Station must outlive the table entry.
  explicit Borrowed(platform::DriveProvider& d) : d_(d) {}
  int read(std::uint32_t start, std::uint32_t count, std::uint8_t* buf) override { return d_.read(start, count, buf); }
  std::string short_name() const override { return d_.short_name(); }
  std::string description() const override { return d_.description(); }
  std::uint32_t sector_count() override { return d_.sector_count(); }
  std::vector<platform::Track> tracks() override { return d_.tracks(); }
  std::uint32_t media_generation() const override { return d_.media_generation(); }
  std::string identity() const override { return d_.identity(); }
  bool last_failure_located() const override { return d_.last_failure_located(); }
  std::optional<std::uint32_t> last_failed_sector() const override { return d_.last_failed_sector(); }
  platform::ReadSpeedAnswer set_read_speed(double x) override { return d_.set_read_speed(x); }
  bool use_c2(bool on, std::string& why) override { return d_.use_c2(on, why); }
  std::vector<platform::C2Note> take_c2() override { return d_.take_c2(); }
  std::vector<std::string> take_given_up() override { return d_.take_given_up(); }
  bool read_audio_sectors(bool on, std::string& why) override { return d_.read_audio_sectors(on, why); }
  bool on_virtual_time() const override { return d_.on_virtual_time(); }
  bool wait_for_disc(std::uint32_t since, std::uint32_t wait_ms) override { return d_.wait_for_disc(since, wait_ms); }
  bool eject() override { return d_.eject(); }

 private:
  platform::DriveProvider& d_;
};

// One drive for the whole run. Once the threads start, only the drive's own thread touches its
// Station, so handled needs no lock.
struct Station {
  std::string path, name;  // as given; the line's short name ("sr0")
  std::string kind;        // device, image or simulated
  std::unique_ptr<platform::DriveProvider> drive;
  std::optional<std::uint32_t> handled;  // the media generation of the disc done
};

// "/dev/sr0" gives "sr0" and "images/disc.v2.iso" gives "disc.v2", as only the last extension
// goes. A name whose only dot comes first, such as ".iso", stays whole.
std::string short_drive_name(const std::string& path) {
  std::string n = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  const std::size_t dot = n.rfind('.');
  if (dot != std::string::npos && dot > 0) n.resize(dot);
  return n;
}

// A disc's label as part of a file name: letters, digits, - and _ alone.
std::string safe_label(const std::string& label) {
  // Works byte by byte: "MY DISC" becomes "MY_DISC", and a character of two UTF-8 bytes becomes
  // two underscores. Output ends at 32 bytes, which bounds the file name.
  std::string out;
  for (char c : label) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    out += ok ? c : '_';
    if (out.size() == 32) break;
  }
  return out.empty() ? "NO_LABEL" : out;
}

// Drops the dashes and colons of an ISO time for use in a file name: "T09:05:00Z" becomes
// "T090500Z".
std::string compact(const std::string& iso) {
  std::string out;
  for (char c : iso)
    if ((c >= '0' && c <= '9') || c == 'T' || c == 'Z') out += c;
  return out;
}

// The rounded seconds choose the form, so "60.0s" cannot appear: 59.4 rounds to 59 and prints
// "59.4s", 59.5 rounds to 60 and prints "1m00s". 125.2 prints "2m05s".
std::string duration(double s) {
  const long t = static_cast<long>(s + 0.5);
  char text[32];
  if (t >= 60) std::snprintf(text, sizeof text, "%ldm%02lds", t / 60, t % 60);
  else std::snprintf(text, sizeof text, "%.1fs", s);
  return text;
}

// Shows the first four characters of the fingerprint and an ellipsis, written as its UTF-8 bytes;
// a shorter fingerprint shows as "-". The label passes through printable() because it comes from
// the disc.
std::string line_of(const Station& st, const std::string& label, const std::string& fp, const std::string& rest) {
  return st.name + "  " + report::printable(label.empty() ? "-" : label) + "  " +
         (fp.size() >= 4 ? fp.substr(0, 4) + "\xE2\x80\xA6" : std::string("-")) + "  " + rest + "\n";
}

// Options whose value must travel with them to parse_options. Without this, the 16 of "--block 16"
// would be taken for a drive.
bool valued(const std::string& a) {
  return a == "--block" || a == "--efficiency" || a == "--reaction" || a == "--speed";
}

}  // namespace

int run_watch_command(const std::vector<std::string>& args, const std::string& program_dir) {
  std::vector<std::string> drives, scan_args;
  std::string reports, location, error;
  bool eject = true, again = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") return write_stdout(usage()) ? EXIT_CLEAN : EXIT_FAILED;
    if (a == "--no-eject") eject = false;
    else if (a == "--again") again = true;
    else if (a == "--reports" || a == "--catalog") {
      // An empty value is refused too, because an empty reports string later means that no report
      // files are wanted.
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        say("option '" + a + "' needs a value");
        return EXIT_FAILED;
      }
      (a == "--reports" ? reports : location) = args[++i];
    } else if (a.size() > 1 && a[0] == '-') {
      // Options not handled above are left for parse_options to judge. A lone "-" fails the length
      // test and counts as a drive.
      scan_args.push_back(a);
      if (valued(a) && i + 1 < args.size()) scan_args.push_back(args[++i]);
    } else {
      drives.push_back(a);
    }
  }
  Options o;
  if (!parse_options(Command::SCAN, scan_args, o, error)) {
    say(error);
    return EXIT_FAILED;
  }
  if (drives.empty()) {
    say("watch needs a DRIVE (or several)");
    return EXIT_FAILED;
  }
  if (!reports.empty() && !platform::make_dirs(reports + "/")) {
    say(reports + ": the folder for the reports cannot be made");
    return EXIT_FAILED;
  }
  // Stays alive until after the last join, so the stop handlers, the places and the clock that the
  // threads use remain valid.
  Session session(platform::file_places(program_dir), o.virtual_clock);
  std::vector<Station> stations;
  for (const std::string& d : drives) {
    Station st;
    st.path = d;
    st.name = short_drive_name(d);
    st.drive = platform::open_drive_argument(d, error);
    if (!st.drive) {
      say(error);
      return EXIT_FAILED;
    }
    // The same choice as in Session::describe_drive, made here because the station's drives never
    // go through the session's own table.
    struct stat node{};
    st.kind = ::stat(d.c_str(), &node) == 0 && S_ISBLK(node.st_mode)         ? "device"
              : st.drive->description().rfind("simulated", 0) == 0 ? "simulated"
                                                                     : "image";
    stations.push_back(std::move(st));
  }
  location = catalog::chosen_location(location);
  {
    std::vector<std::string> warnings;
    // A trial opening: its warnings are said once, and the handle closes with this block. The
    // threads open the catalog again for each disc.
    const auto c = catalog::Catalog::open(location, error, &warnings);
    for (const std::string& w : warnings) say(w);
    if (!c) {
      say(error);
      return EXIT_FAILED;
    }
  }
  // Each drive on a thread of its own, in an engine session of its own (its
  // drive table, buffers, scan state; on --clock=virtual its own clock).
  const ui::SettingsBlock settings = ui::settings();
  // One lock for both kinds of output, so that lines from two drives cannot mix.
  std::mutex out;
  const auto said = [&](const std::string& text) {
    std::lock_guard<std::mutex> lock(out);
    say(text);
  };
  const auto line = [&](const Station& st, const std::string& label, const std::string& fp, const std::string& rest) {
    std::lock_guard<std::mutex> lock(out);
    write_stdout(line_of(st, label, fp, rest));
  };
  // Set by any thread that cannot go on; the others see it at their next turn of the loop, after a
  // scan in hand has finished.
  std::atomic<bool> failed{false};
  const auto watch_one = [&](Station& st) {
    platform::EngineSession es;
    std::unique_ptr<platform::VirtualClock> own;
    // Virtual time moves with a drive's own reads and waits, so threads sharing one such clock
    // would advance each other's. The real clock can serve them all.
    if (session.clock().is_virtual()) own = std::make_unique<platform::VirtualClock>(session.clock().local_time());
    es.clock = own ? static_cast<platform::Clock*>(own.get()) : &session.clock();
    platform::EngineSessionScope scope(es);
    const app::SessionStart start(session.places(), nullptr);
    ui::settings() = settings;  // as the command line read them, not afresh
    if (!start.buffer_ready()) {
      said(st.path + ": no memory for the work buffer");
      failed = true;
      return;
    }
    platform::add_drive(std::make_unique<Borrowed>(*st.drive));
    cdrom::detect_cdrom_driver();
    cdrom::selected_cd_drive() = 0;
    report::DriveDesc desc = session.drive();
    desc.name = st.drive->short_name();
    desc.path = st.path;
    desc.kind = st.kind;
    std::string problem;
    while (!interrupted() && !failed) {
      // The wait is limited to 500 ms a turn, so that a stop or another thread's failure is
      // noticed while the drive is empty.
      const std::uint32_t since = st.handled ? *st.handled : UINT32_MAX;
      if (!st.drive->wait_for_disc(since, 500)) continue;
      // Taken before the disc is read, and stored in handled afterwards, so that what is marked as
      // done is the disc this turn began with.
      const std::uint32_t generation = st.drive->media_generation();
      // The engines poll this error, so one left from the previous disc would stop the
      // identification. It is cleared again below to keep a failed identification out of the scan.
      platform::pending_error() = 0;
      report::DiscIdentity id;
      const bool known = report::read_disc_identity(id, false) == 0;
      platform::pending_error() = 0;
      const std::string label = known ? report::disc_label() : std::string();
      if (!known) {
        // A disc that does not read as far as its descriptor: said, ejected.
        if (!interrupted()) line(st, "", "", "unreadable: no volume descriptor");
        // Marked as done even though unreadable; otherwise --no-eject would bring the same disc
        // back on every turn.
        st.handled = generation;
        if (eject) st.drive->eject();
        continue;
      }
      // The first ten characters are the date, so "today" is the UTC day, not the local one.
      const std::string today = report::utc_now_iso().substr(0, 10);
      std::unique_ptr<catalog::Catalog> cat = catalog::Catalog::open(location, problem);
      std::string when;
      // A failed query drops the handle, so that it and a failed opening share the error path
      // below. With --again the query is skipped and when stays empty.
      if (cat && !again && !cat->scanned_since(id.fingerprint, today, when, problem)) cat.reset();
      if (!cat) {
        said(problem);
        failed = true;
        break;
      }
      if (!when.empty()) {
        line(st, label, id.fingerprint, "skipped: scanned today (" + when + ")");
        st.handled = generation;
        if (eject) st.drive->eject();
        continue;
      }
      // The time in the name gives each scan a new mapfile, so it starts afresh instead of
      // resuming an older one. Without --reports the stem is empty and neither file is written.
      const std::string stem = reports.empty() ? "" : reports + "/" + safe_label(label) + "_" + id.fingerprint + "_" +
                                                           compact(report::utc_now_iso());
      ScanRequest rq{o.block, o.efficiency, o.reaction, std::nullopt, std::nullopt, stem.empty() ? "" : stem + ".map",
                     "telvorn watch " + st.path, o.c2};
      report::ScanReport r;
      const int status = run_scan_on(desc, platform::session_clock(), rq, r, problem);
      // A signal may arrive just as the scan returns another status; asking interrupted() as well
      // treats that result as partial too.
      const bool stopped = status == EXIT_INTERRUPTED || interrupted();
      const ScanHealth health = assess_scan_health(r, status, location);
      for (const std::string& w : health.warnings) said(w);
      std::string rest;
      if (stopped) {
        // Recorded as what it is: a part of the disc, never its verdict.
        report::HistoryRecord rec = report::history_record(r, health.assessment, report::utc_now_iso(), id,
                                                           st.drive->identity(), report::clock_name());
        rec.verdict = "interrupted";
        rec.scan_key = catalog::new_scan_key();
        std::string why;
        // A failure here is only said; the report is still written and the line printed.
        if (!cat->record_scan(rec, nullptr, why)) said("the interrupted scan was not recorded in the catalog: " + why);
        rest = "interrupted  " + std::to_string(r.bad_runs.size()) + " bad runs so far";
      } else if (status == EXIT_FAILED && health.catalog.empty()) {
        rest = "failed: " + problem;
      } else {
        rest = std::string(report::verdict_name(health.assessment.verdict)) + "  " + std::to_string(r.bad_runs.size()) +
               " bad runs, " + std::to_string(r.files.size()) + " files  " + duration(r.elapsed_s);
        if (health.catalog.empty()) rest += "  (not in the catalog: " + health.catalog_error + ")";
      }
      if (!stem.empty()) {
        const std::string json = scan_health_json(r, health);
        // Mode "wx" refuses a file that already exists, so no earlier report is overwritten. The
        // result of fclose counts as well, since buffered data may fail only when it is flushed.
        if (std::FILE* f = std::fopen((stem + ".json").c_str(), "wx")) {
          const bool ok = std::fwrite(json.data(), 1, json.size(), f) == json.size();
          if (std::fclose(f) != 0 || !ok) said(stem + ".json: cannot be written");
        } else {
          said(stem + ".json: cannot be written");
        }
      }
      line(st, label, id.fingerprint, rest);
      // An interrupted disc is neither marked as done nor ejected.
      if (stopped) break;
      st.handled = generation;
      if (eject) st.drive->eject();
    }
    // Done while this thread's engine session is still bound, so only its own table is emptied.
    platform::clear_drives();
    platform::sector_buffer() = nullptr;
  };
  std::vector<std::thread> threads;
  // The threads hold references into the vector, so stations must not grow or move from here until
  // the joins.
  for (Station& st : stations) threads.emplace_back(watch_one, std::ref(st));
  for (std::thread& t : threads) t.join();
  // A failure outranks a stop. Without one, the loops end only through a stop, so the remaining
  // status is the interrupted one.
  if (failed) return EXIT_FAILED;
  say("interrupted");
  return EXIT_INTERRUPTED;
}

}  // namespace cli
