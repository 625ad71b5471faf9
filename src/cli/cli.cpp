/*
 * Runs one command from start to exit status without the full-screen display. It sets up a machine
 * with no screen, lets the catalog and watch commands parse their own arguments, and for the
 * others parses the options, opens the drive and calls the command's function. That function
 * returns a status and fills a report and an error. The report is written to standard output
 * first, even after a failure, and the reasons follow through say(). A scan is assessed here
 * before it is printed, as its verdict can change the exit status.
 */
#include "cli/cli.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/startup.h"
#include "catalog/catalog.h"
#include "cli/catalog_command.h"
#include "cli/commands.h"
#include "cli/copy_command.h"
#include "cli/disc_health.h"
#include "cli/options.h"
#include "cli/read_speed.h"
#include "cli/output.h"
#include "cli/scan_command.h"
#include "cli/watch_command.h"
#include "cli/session.h"
#include "platform/dos/program_dir.h"
#include "platform/drives/drive.h"
#include "report/history.h"
#include "platform/frontends/headless.h"
#include "platform/machine/machine.h"

namespace cli {

namespace {

// The help for commands that go through parse_options(); catalog and watch are dispatched before
// that point and get their arguments raw.
std::string command_usage() {
  return (
      "Usage: telvorn COMMAND [OPTION...] [DRIVE]\n"
      "Runs one command without the full-screen display and prints its report.\n"
      "\n"
      "  info       volume information and summary size\n"
      "  contents   every file and directory with its first sector and length\n"
      "  speed      transfer rate, the three access times and the average seek\n"
      "  scan       surface scan for unreadable sectors\n"
      "  files      the files and directories that the bad areas of a ddrescue\n"
      "             mapfile meet (needs --mapfile)\n"
      "  history    the scans kept of the disc in the drive, and what changed\n"
      "  catalog    list, find, show, note, export, import: the catalog of every\n"
      "             disc scanned (telvorn catalog --help)\n"
      "  watch      watch DRIVE...: scan every disc put into the drives, until\n"
      "             Ctrl-C (telvorn watch --help)\n"
      "  copy       copy DRIVE DIR: every file of the disc into DIR, retrying bad\n"
      "             sectors; damaged files are listed in DIR/telvorn-rescue.txt\n"
      "\n"
      "  --json           one JSON document on standard output\n"
      "  --clock=virtual  let time pass only in the program's own waits and the\n"
      "                   simulated drive's reads (tests of simulated drives)\n"
      "  --mapfile FILE   scan: write the scan as a ddrescue mapfile, and resume\n"
      "                   from FILE when it exists; files: the mapfile to read\n"
      "  --block N        scan: sectors per block, 25, 50 or 100\n"
      "  --efficiency P   scan: percent of each block read, 100, 80, 70, 50, 30, 10\n"
      "  --reaction R     scan: on a failed block, 0 instant, 1 all sectors in\n"
      "                   blocks, 3, 5, 7 or 16 for 2, 4, 6 or 15 attempts\n"
      "  --from S, --to S scan: the sectors to scan (widened to whole blocks)\n"
      "  --c2             scan: read with the drive's C2 error pointers; sectors that\n"
      "                   read with C2 errors are listed as corrected (degrading)\n"
      "  --speed N        scan, speed, copy: read at N x 150 KB/s (or max); the speed the\n"
      "                   drive then reports is printed, its maximum set again after\n"
      "  --reaction R     copy too: how often a failing sector is read\n"
      "  --passes N       copy: N more passes over what is still missing\n"
      "  --damaged=keep|suffix|skip  copy: a damaged file kept as it is, named\n"
      "                   NAME.damaged, or left out\n"
      "  --force          copy: into a DIR that holds other things\n"
      "  --image-map FILE copy: DRIVE is an image ddrescue wrote, FILE its mapfile\n"
      "  --mapfile FILE   copy: the copy's own record (default DIR/telvorn-rescue.map)\n"
      "  --catalog URL    scan, history: the catalog, a SQLite file or postgresql://...\n"
      "                   (default $TELVORN_CATALOG, else catalog.sqlite in the data folder)\n"
      "\n"
      "Other settings come from telvorn.cfg. A drive file named like a command is\n"
      "given as ./scan. Exit status: 0 done, nothing bad found; 1 bad sectors found,\n"
      "or a verdict other than good (copy: a file damaged); 2 usage or drive error,\n"
      "or a scan not whole (why on stderr); 3 interrupted (what was found so far is written).\n");
}

// The command line as one text for scan and copy, with argv[0] replaced by "telvorn". Arguments
// are joined by single spaces without quoting, so one that holds a space can no longer be told
// from two.
std::string joined(int argc, char** argv) {
  std::string s = "telvorn";
  for (int i = 1; i < argc; ++i) s += std::string(" ") + argv[i];
  return s;
}

}  // namespace

// The argc test must come first, as argv[1] names no argument when none was given.
bool is_command_line_run(int argc, char** argv) { return argc > 1 && command_of(argv[1]).has_value(); }

int run_command_line(int argc, char** argv) {
  // Call this only after is_command_line_run() returned true: the optional is dereferenced without
  // a test.
  const Command command = *command_of(argv[1]);
  // The machine under every run has no screen; the engines time with their
  // sessions' clocks.
  platform::HeadlessFrontend frontend;
  // reset_machine() gets plain pointers to the clock and the frontend. Both are locals declared
  // ahead of the session, so they are destroyed after it and stay valid through the whole command.
  frontend.set_graphics_available(false);
  const std::unique_ptr<platform::Clock> machine_clock = platform::make_real_clock();
  platform::reset_machine(machine_clock.get(), &frontend);
  // The catalog's commands need no drive.
  if (command == Command::CATALOG) return run_catalog_command(std::vector<std::string>(argv + 2, argv + argc));
  // watch takes several drives and its own options, so it leaves before parse_options() and before
  // a session for a single drive is made.
  if (command == Command::WATCH)
    return run_watch_command(std::vector<std::string>(argv + 2, argv + argc), platform::executable_dir(argv[0]));
  Options o;
  std::string error;
  if (!parse_options(command, std::vector<std::string>(argv + 2, argv + argc), o, error)) {
    say(error);
    return EXIT_FAILED;
  }
  // Help is answered before the session exists, so it works with no drive present.
  if (o.help) return write_stdout(command_usage()) ? EXIT_CLEAN : EXIT_FAILED;
  Session session(platform::file_places(platform::executable_dir(argv[0])), o.virtual_clock);
  if (!session.open_drive(o.drive, error)) {
    say(error);
    return EXIT_FAILED;
  }
  if (!session.clock_line().empty()) say(session.clock_line());
  // Needs the drive opened above. A warning about the speed is said, but the command still runs.
  const ReadSpeed speed(platform::drive_at(0), o.speed);
  if (const std::string w = speed.warning(); !w.empty()) say(w);
  // The contract with the run functions: out may hold a partial report even when the status is
  // EXIT_FAILED, and error then holds the reasons, one a line.
  std::string out;
  int status = EXIT_CLEAN;
  switch (command) {
    case Command::INFO: status = run_info(session, o, out, error); break;
    case Command::CONTENTS: status = run_contents(session, o, out, error); break;
    case Command::SPEED: status = run_speed(session, o, out, error); break;
    case Command::FILES: status = run_files(session, o, out, error); break;
    case Command::HISTORY: status = run_history(session, o, out, error); break;
    case Command::COPY: status = run_copy(session, o, joined(argc, argv), out, error); break;
    // Both returned earlier; the cases are here so that the switch names these values too.
    case Command::CATALOG:
    case Command::WATCH: break;
    case Command::SCAN: {
      ScanRequest rq{o.block, o.efficiency, o.reaction, o.from, o.to, o.mapfile, joined(argc, argv), o.c2};
      report::ScanReport r;
      status = run_scan(session, rq, r, error);
      // A drive that cannot give C2 pointers does not fail the scan: the reason is said and the
      // result counts as one without C2.
      if (r.c2_asked && !r.c2_used)
        say("--c2: " + r.c2_note + "; scanned without C2");
      // Whatever ended the scan, what it found is reported; a disc that could
      // not be read at all has nothing to report.
      const bool nothing = status == EXIT_FAILED && r.speed_kbps.empty() && r.bad_runs.empty();
      // A scan that failed after some speed samples is still assessed and printed; one that failed
      // with neither samples nor bad runs leaves out empty.
      if (!nothing) {
        const ScanHealth health = assess_scan_health(r, status, catalog::chosen_location(o.catalog));
        for (const std::string& w : health.warnings) say(w);
        // A disc the verdict does not call good is no clean disc: C2 or
        // corrected sectors, unplaced failed reads and slow zones are
        // findings as bad sectors are.
        if (status == EXIT_CLEAN && health.assessment.verdict != report::Verdict::GOOD) status = EXIT_BAD_FOUND;
        out = o.json ? scan_health_json(r, health) : scan_text(r) + scan_health_text(health);
      }
      break;
    }
  }
  // The speed is joined to a report that exists: as a member of the JSON document, or as text
  // ahead of it. With an empty out there is no document to add to.
  if (speed.asked() && !out.empty())
    out = o.json ? report::json_with_members(out, speed.json_member()) + "\n" : speed.text() + out;
  // A report that did not reach its reader is no report.
  if (!write_stdout(out)) return EXIT_FAILED;
  // One line a reason (a walk cut short may name several directories).
  if (status == EXIT_FAILED)
    for (std::size_t from = 0; from <= error.size();) {
      // Without a further newline find() gives npos and min() makes it the end of the text. For
      // "a\nb" the parts are 0 to 1 and 2 to 3, then from is 4 and the loop ends. The <= in the
      // loop lets an empty error still print one line with the drive's path.
      const std::size_t to = std::min(error.find('\n', from), error.size());
      say(session.drive().path + ": " + error.substr(from, to - from));
      from = to + 1;
    }
  if (status == EXIT_INTERRUPTED) say("interrupted");
  return status;
}

}  // namespace cli
