/*
 * Reads the words after "catalog", opens the catalog they point to, answers one command and prints
 * the answer once it is whole. The argument reader settles the command, its words and the list
 * filter before anything is opened, so the later code can index the words without testing how many
 * there are. The command functions fill either a text for standard output or an error, and return
 * an exit status; the entry point does the printing. When the status is not clean the text is
 * dropped and only the error is said.
 */
#include "cli/catalog_command.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "catalog/catalog.h"
#include "catalog/queries.h"
#include "cli/output.h"
#include "cli/session.h"
#include "report/json.h"

namespace cli {

namespace {

// Printed for --help; a command line that parse() refuses gets a one-line error instead.
std::string usage() {
  return "Usage: telvorn catalog COMMAND [OPTION...]\n"
         "The catalog of every disc scanned: its scans, bad runs, slow zones and files.\n"
         "\n"
         "  list [--verdict V] [--worse-since DATE] [--not-scanned-for DAYS] [--label PATTERN]\n"
         "                   the discs (V: good, degrading or damaged; DATE: YYYY-MM-DD;\n"
         "                   PATTERN: * and ? as in a shell, letter case forgiven)\n"
         "  find PATTERN     the discs that hold a file of that name (a PATTERN with a /\n"
         "                   matches the whole path), and whether it is at risk\n"
         "  show FINGERPRINT the disc and its scans\n"
         "  note FINGERPRINT TEXT   keep a note with the disc\n"
         "  export           the whole catalog as one JSON document on standard output\n"
         "  import FILE      take in such a document (- reads standard input)\n"
         "\n"
         "  --json           one JSON document on standard output\n"
         "  --catalog URL    a SQLite file or postgresql://... (default $TELVORN_CATALOG,\n"
         "                   else catalog.sqlite in the data folder)\n"
         "Exit status: 0 done; 2 usage or catalog error (a disc not in the catalog).\n";
}

// What parse() took from the command line. An empty string means the option was not given, so
// "--label=" is the same as no --label. days keeps the text of --not-scanned-for until the final
// checks turn it into a time in the filter.
struct CatalogArgs {
  std::string command;
  std::vector<std::string> words;
  bool json = false, help = false;
  std::string location;
  catalog::ListFilter filter;
  std::string days;
};

// Tests the shape only: digits with dashes at positions 4 and 7, then either the end or a T. What
// follows the T is not looked at, so 2024-05-01 and 2024-05-01T10:00:00Z both pass, while 2024-5-1
// is too short.
bool valid_date(const std::string& d) {
  if (d.size() < 10) return false;
  for (std::size_t i = 0; i < 10; ++i)
    if (i == 4 || i == 7 ? d[i] != '-' : (d[i] < '0' || d[i] > '9')) return false;
  return d.size() == 10 || d[10] == 'T';
}

// The UTC time that many days before now. parse() caps days at 100000, so the product is at most
// 8,640,000,000 seconds and cannot overflow 64 bits.
std::string iso_days_ago(std::uint64_t days) {
  const std::time_t t = std::time(nullptr) - static_cast<std::time_t>(days * 86400);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// Returns false with error set, or true with a ready to use. Unless a.help is set, true also means
// that the command is one of the six in SHAPES and that a.words holds exactly the number of words
// it needs.
bool parse(const std::vector<std::string>& args, CatalogArgs& a, std::string& error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string w = args[i];
    if (w == "--help" || w == "-h") {
      a.help = true;
      continue;
    }
    if (w == "--json") {
      a.json = true;
      continue;
    }
    // A lone "-" is a plain word, since import takes it for standard input. Once note has its
    // fingerprint, the next word is its text even when it starts with a dash. --help and --json
    // are tested earlier, so they stay options even there.
    if (w.size() < 2 || w[0] != '-' || (a.command == "note" && a.words.size() == 1)) {
      (a.command.empty() ? a.command : (a.words.emplace_back(), a.words.back())) = w;
      continue;
    }
    std::string value;
    const std::size_t eq = w.find('=');
    // Both --label=X and --label X are taken. In the second form the next argument is consumed
    // whatever it looks like, so "--label --verdict" sets the label to "--verdict".
    if (eq != std::string::npos) {
      value = w.substr(eq + 1);
      w.resize(eq);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      error = "option '" + w + "' needs a value";
      return false;
    }
    if (w == "--catalog") a.location = value;
    else if (w == "--verdict") a.filter.verdict = value;
    else if (w == "--worse-since") a.filter.worse_since = value;
    else if (w == "--not-scanned-for") a.days = value;
    else if (w == "--label") a.filter.label = value;
    else {
      // When the value was a separate argument, i has already moved on to it and the option is one
      // back; with "=" the option is still at i.
      error = "unknown option '" + args[i - (eq == std::string::npos ? 1 : 0)] + "' (try --help)";
      return false;
    }
    // The command must already have been read here: "list --verdict good" passes, "--verdict good
    // list" is refused. --catalog may come before the command.
    if (w != "--catalog" && w != "--label" && a.command != "list") {
      error = w + " is for catalog list";
      return false;
    }
  }
  // Help wins over a missing or unknown command and over a wrong number of words, but not over an
  // option error met in the loop.
  if (a.help) return true;
  struct Shape {
    const char* command;
    std::size_t words;
    const char* needs;
  };
  // words is the exact count a command takes. needs is the error for too few, so it can stay empty
  // where the count is 0.
  constexpr Shape SHAPES[] = {{"list", 0, ""},
                              {"find", 1, "find needs a NAME-PATTERN"},
                              {"show", 1, "show needs a FINGERPRINT"},
                              {"note", 2, "note needs a FINGERPRINT and the TEXT"},
                              {"export", 0, ""},
                              {"import", 1, "import needs the FILE of an export"}};
  for (const Shape& s : SHAPES) {
    if (a.command != s.command) continue;
    if (a.words.size() != s.words) {
      // The surplus word named is the first one past the count: for "show A B" one word is
      // expected, so words[1], B, is reported.
      error = a.words.size() < s.words ? s.needs : "catalog " + a.command + ": '" + a.words[s.words] + "' is one too many";
      return false;
    }
    if (!a.filter.verdict.empty() && catalog::verdict_rank(a.filter.verdict) < 0) {
      error = "--verdict takes good, degrading or damaged";
      return false;
    }
    if (!a.filter.worse_since.empty() && !valid_date(a.filter.worse_since)) {
      error = "--worse-since takes a date as YYYY-MM-DD";
      return false;
    }
    // strtoull alone would take leading spaces and a sign, and turn "-1" into a huge number, so
    // the first character must be a digit. *end catches trailing text as in "30d", and errno
    // catches a number too large for the type.
    if (!a.days.empty()) {
      char* end = nullptr;
      errno = 0;
      const unsigned long long d = std::strtoull(a.days.c_str(), &end, 10);
      if (a.days[0] < '0' || a.days[0] > '9' || *end || errno || d > 100000) {
        error = "--not-scanned-for takes a number of days";
        return false;
      }
      a.filter.not_scanned_since = iso_days_ago(d);
    }
    return true;
  }
  error = a.command.empty() ? "catalog needs a COMMAND: list, find, show, note, export or import (try --help)"
                            : "catalog has no command '" + a.command + "' (try --help)";
  return false;
}

// Adds its members to an object the caller has opened and will close, so list can use it inside an
// array and show at the top level of its document.
void disc_json(report::JsonWriter& j, const catalog::DiscRow& d) {
  j.key("fingerprint").value(d.fingerprint);
  j.key("label").value(d.label);
  j.key("sectors").value(d.sectors);
  j.key("first_seen").value(d.first_seen);
  j.key("last_seen").value(d.last_seen);
  j.key("verdict").value(d.verdict);
  j.key("scans").value(d.scans);
  j.key("bad_runs").value(d.bad_runs);
  j.key("fatal_runs").value(d.fatal_runs);
  j.key("bad_sectors").value(d.bad_sectors);
  j.key("slow_zones").value(d.slow_zones);
  j.key("note").value(d.note);
}

// One row of the table. The fixed columns take 80 characters and must keep the widths of
// DISC_HEADER. Label and note are appended as strings, so the buffer does not limit their length.
std::string disc_line(const catalog::DiscRow& d) {
  char line[256];
  std::snprintf(line, sizeof line, "%-16s  %-9s  %-20s  %5llu  %8llu  %10llu  ", d.fingerprint.c_str(), d.verdict.c_str(),
                d.last_seen.c_str(), static_cast<unsigned long long>(d.scans),
                static_cast<unsigned long long>(d.bad_runs), static_cast<unsigned long long>(d.slow_zones));
  std::string t = line + report::printable(d.label);
  if (!d.verdict_before.empty()) t += "  (was " + d.verdict_before + ")";
  if (!d.note.empty()) t += "  note: " + report::printable(d.note);
  return t + "\n";
}

constexpr const char* DISC_HEADER =
    "Fingerprint       Verdict    Last scan             Scans  Bad runs  Slow zones  Label\n";

// Bad sectors hide slow ones: a file with 3 bad and 40 slow sectors reads "3 sectors in bad runs".
// The JSON of find gives both numbers.
std::string risk_text(const catalog::FoundFile& f) {
  if (f.bad_sectors > 0) return std::to_string(f.bad_sectors) + " sectors in bad runs";
  if (f.slow_sectors > 0) return std::to_string(f.slow_sectors) + " sectors in slow zones";
  return "not at risk";
}

// No matching disc is not an error: the answer is then an empty array, or the header and "0
// discs", with a clean status.
int run_list(catalog::Catalog& c, const CatalogArgs& a, std::string& out, std::string& error) {
  std::vector<catalog::DiscRow> rows;
  if (!catalog::list_discs(c, a.filter, rows, error)) return EXIT_FAILED;
  if (a.json) {
    report::JsonWriter j;
    j.begin_object().key("catalog").value(c.where()).key("discs").begin_array();
    for (const auto& d : rows) {
      j.begin_object();
      disc_json(j, d);
      // Written only when --worse-since was asked, so a reader of the JSON must not count on the
      // member.
      if (!a.filter.worse_since.empty()) j.key("verdict_before").value(d.verdict_before);
      j.end_object();
    }
    j.end_array().end_object();
    out = j.text() + "\n";
    return EXIT_CLEAN;
  }
  out = DISC_HEADER;
  for (const auto& d : rows) out += disc_line(d);
  out += std::to_string(rows.size()) + (rows.size() == 1 ? " disc\n" : " discs\n");
  return EXIT_CLEAN;
}

// Like list, a pattern that matches nothing gives an empty result and a clean status.
int run_find(catalog::Catalog& c, const CatalogArgs& a, std::string& out, std::string& error) {
  std::vector<catalog::FoundFile> files;
  if (!catalog::find_files(c, a.words[0], files, error)) return EXIT_FAILED;
  if (a.json) {
    report::JsonWriter j;
    j.begin_object().key("catalog").value(c.where()).key("pattern").value(a.words[0]).key("files").begin_array();
    for (const auto& f : files) {
      j.begin_object();
      j.key("fingerprint").value(f.fingerprint);
      j.key("label").value(f.label);
      j.key("path").value(f.path);
      j.key("first_sector").value(f.first_sector);
      j.key("length").value(f.length);
      j.key("bad_sectors").value(f.bad_sectors);
      j.key("slow_sectors").value(f.slow_sectors);
      j.key("at_risk").value(f.at_risk());
      j.end_object();
    }
    j.end_array().end_object();
    out = j.text() + "\n";
    return EXIT_CLEAN;
  }
  out = "Fingerprint       Label             At risk                    Path\n";
  for (const auto& f : files) {
    char line[128];
    std::snprintf(line, sizeof line, "%-16s  %-16s  %-25s  ", f.fingerprint.c_str(), report::printable(f.label).c_str(),
                  risk_text(f).c_str());
    out += line + report::printable(f.path) + "\n";
  }
  out += std::to_string(files.size()) + (files.size() == 1 ? " file\n" : " files\n");
  return EXIT_CLEAN;
}

int run_show(catalog::Catalog& c, const CatalogArgs& a, std::string& out, std::string& error) {
  std::optional<catalog::DiscDetail> d;
  if (!catalog::show_disc(c, a.words[0], d, error)) return EXIT_FAILED;
  // show_disc() tells two failures apart: false is an error of the catalog, true with an empty d
  // means the fingerprint is unknown. The second brings no message, so one is made here.
  if (!d) {
    error = "no disc " + a.words[0] + " in the catalog " + c.where();
    return EXIT_FAILED;
  }
  if (a.json) {
    report::JsonWriter j;
    j.begin_object().key("catalog").value(c.where());
    disc_json(j, d->disc);
    j.key("files").value(d->files);
    // The scans go under "history" because disc_json() has already used "scans" for their number.
    j.key("history").begin_array();
    for (const auto& r : d->scans) {
      j.begin_object();
      j.key("date").value(r.date);
      j.key("verdict").value(r.verdict);
      j.key("drive_identity").value(r.drive_identity);
      j.key("elapsed_s").value(r.scan.elapsed_s);
      j.key("bad_runs");
      report::write_runs(j, r.scan.bad_runs, true);
      j.key("slow_zones");
      report::write_runs(j, r.slow_zones, false);
      j.key("scan_key").value(r.scan_key);
      j.end_object();
    }
    j.end_array().end_object();
    out = j.text() + "\n";
    return EXIT_CLEAN;
  }
  const catalog::DiscRow& r = d->disc;
  out = "Disc        " + report::printable(r.label) + ", fingerprint " + r.fingerprint + "\n";
  out += "Sectors     " + std::to_string(r.sectors) + "\n";
  out += "Seen        " + r.first_seen + " to " + r.last_seen + "\n";
  out += "Verdict     " + r.verdict + " (newest scan)\n";
  out += "Files       " + std::to_string(d->files) + "\n";
  if (!r.note.empty()) out += "Note        " + report::printable(r.note) + "\n";
  out += "Scans       " + std::to_string(d->scans.size()) + "\n";
  for (const auto& s : d->scans) {
    std::uint64_t fatal = 0;
    // The fatal runs are part of the bad runs, not added to them: 5 runs with 2 fatal print as "5
    // bad runs (2 fatal)".
    for (const auto& b : s.scan.bad_runs) fatal += b.fatal ? 1 : 0;
    char line[256];
    std::snprintf(line, sizeof line, "  %s  %-9s  %zu bad runs (%llu fatal), %zu slow zones  ", s.date.c_str(),
                  s.verdict.c_str(), s.scan.bad_runs.size(), static_cast<unsigned long long>(fatal), s.slow_zones.size());
    out += line + report::printable(s.drive_identity) + "\n";
  }
  return EXIT_CLEAN;
}

// Brings the whole input into memory, as import_json() takes one string. An empty file gives an
// empty text and true; whether that is a valid document is left to the import.
bool read_all(const std::string& path, std::string& text, std::string& error) {
  if (path == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return true;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + " cannot be read";
    return false;
  }
  std::ostringstream s;
  s << in.rdbuf();
  text = s.str();
  return true;
}

}  // namespace

// Arguments are checked and help is answered before the catalog is opened, so neither a typing
// error nor --help touches it.
int run_catalog_command(const std::vector<std::string>& args) {
  CatalogArgs a;
  std::string error;
  if (!parse(args, a, error)) {
    say(error);
    return EXIT_FAILED;
  }
  if (a.help) return write_stdout(usage()) ? EXIT_CLEAN : EXIT_FAILED;
  std::vector<std::string> warnings;
  std::unique_ptr<catalog::Catalog> c = catalog::Catalog::open(catalog::chosen_location(a.location), error, &warnings);
  // Said before c is tested, so warnings also appear when the opening failed.
  for (const std::string& w : warnings) say(w);
  if (!c) {
    say(error);
    return EXIT_FAILED;
  }
  std::string out;
  int status = EXIT_CLEAN;
  if (a.command == "list") {
    status = run_list(*c, a, out, error);
  } else if (a.command == "find") {
    status = run_find(*c, a, out, error);
  } else if (a.command == "show") {
    status = run_show(*c, a, out, error);
  } else if (a.command == "note") {
    if (!catalog::set_note(*c, a.words[0], a.words[1], error)) {
      // An empty error after a false return means that no such disc was found; a failure of the
      // catalog itself brings its own text.
      if (error.empty()) error = "no disc " + a.words[0] + " in the catalog " + c->where();
      status = EXIT_FAILED;
    } else {
      out = a.json ? "{\"fingerprint\":" + report::json_quote(a.words[0]) + ",\"note\":" + report::json_quote(a.words[1]) + "}\n"
                   : "Note of " + a.words[0] + " kept\n";
    }
  } else if (a.command == "export") {
    // The export is JSON with or without --json.
    if (!catalog::export_json(*c, out, error)) status = EXIT_FAILED;
  } else {
    // parse() lets through six commands and five are handled above, so this branch is import.
    std::string text;
    catalog::ImportCount n;
    // The order matters: when the file cannot be read, the import is not tried and the error of
    // read_all() is the one said.
    if (!read_all(a.words[0], text, error) || !catalog::import_json(*c, text, n, error)) {
      status = EXIT_FAILED;
    } else if (a.json) {
      out = "{\"discs\":" + std::to_string(n.discs) + ",\"scans_added\":" + std::to_string(n.scans_added) +
            ",\"scans_known\":" + std::to_string(n.scans_known) + "}\n";
    } else {
      out = "Imported    " + std::to_string(n.discs) + " discs, " + std::to_string(n.scans_added) + " scans added, " +
            std::to_string(n.scans_known) + " already there\n";
    }
  }
  if (status != EXIT_CLEAN) {
    say(error);
    return status;
  }
  return write_stdout(out) ? EXIT_CLEAN : EXIT_FAILED;
}

}  // namespace cli
