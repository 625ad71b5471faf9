/*
 * Turns a command word and the arguments after it into an Options value, or into a one-line error.
 * parse_options walks the arguments once: plain flags are settled first, then options with a value
 * are split and checked against the command, and what is no option is gathered as a drive. Rules
 * that join several arguments, such as the number of drives or the order of --from and --to, are
 * checked after the walk, since arguments may come in any order.
 */
#include "cli/options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace cli {

namespace {

struct CommandName {
  const char* word;
  Command command;
};
constexpr CommandName COMMAND_NAMES[] = {
    {"info", Command::INFO}, {"contents", Command::CONTENTS}, {"speed", Command::SPEED},
    {"scan", Command::SCAN}, {"files", Command::FILES}, {"history", Command::HISTORY},
    {"copy", Command::COPY}, {"catalog", Command::CATALOG},
    {"watch", Command::WATCH},
};

// The values the valid_ functions accept. The error messages in parse_options spell the same lists
// out by hand, so a change here needs one there.
constexpr int BLOCKS[] = {25, 50, 100};
constexpr int EFFICIENCIES[] = {100, 80, 70, 50, 30, 10};
constexpr int REACTIONS[] = {0, 1, 3, 5, 7, 16};

template <std::size_t N>
bool one_of(const int (&values)[N], int v) {
  return std::find(std::begin(values), std::end(values), v) != std::end(values);
}

bool unsigned_of(const std::string& text, std::uint64_t& v) {
  // strtoull itself would skip leading spaces and take a sign, turning "-1" into the largest
  // 64-bit number; asking for a digit first rules both out.
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  errno = 0;
  char* end = nullptr;
  v = std::strtoull(text.c_str(), &end, 10);
  // errno catches a number too large for 64 bits, the end pointer a tail as in "12k".
  return errno == 0 && *end == '\0';
}

// The largest N of --speed: beyond any drive, and SET CD SPEED's field.
constexpr int MAX_SPEED_X = 300;

// "max" is 0, the drive's own maximum.
bool speed_of(const std::string& text, std::optional<double>& out) {
  if (text == "max") {
    out = 0;
    return true;
  }
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // A typed 0 is refused, so a stored 0 can only have come from "max". Fractions pass: "2.4" gives
  // 2.4.
  if (*end != '\0' || !(v > 0) || v > MAX_SPEED_X) return false;
  out = v;
  return true;
}

}  // namespace

bool valid_block(int v) { return one_of(BLOCKS, v); }
bool valid_efficiency(int v) { return one_of(EFFICIENCIES, v); }
bool valid_reaction(int v) { return one_of(REACTIONS, v); }

std::optional<Command> command_of(const std::string& word) {
  for (const CommandName& c : COMMAND_NAMES)
    if (word == c.word) return c.command;
  return std::nullopt;
}

bool parse_options(Command command, const std::vector<std::string>& args, Options& out, std::string& error) {
  out = Options{};
  out.command = command;
  std::vector<std::string> drives;
  bool options_done = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    // A lone "-" counts as a drive, and after "--" so does a name that starts with a dash.
    if (options_done || a.size() < 2 || a[0] != '-') {
      drives.push_back(a);
      continue;
    }
    if (a == "--") {
      options_done = true;
      continue;
    }
    if (a == "--help" || a == "-h") {
      out.help = true;
      continue;
    }
    if (a == "--json") {
      out.json = true;
      continue;
    }
    if (a == "--c2") {
      if (command != Command::SCAN) {
        error = "--c2 is for scan";
        return false;
      }
      out.c2 = true;
      continue;
    }
    // With another command --force matches nothing further down either and ends as an unknown
    // option.
    if (a == "--force" && command == Command::COPY) {
      out.force = true;
      continue;
    }
    // Compared whole, before the split at '=' below; another value, as in --clock=fast, ends as an
    // unknown option.
    if (a == "--clock=virtual" || a == "--clock=real") {
      out.virtual_clock = a == "--clock=virtual";
      continue;
    }
    // --name VALUE or --name=VALUE
    std::string value;
    const std::size_t eq = a.find('=');
    if (eq != std::string::npos) {
      value = a.substr(eq + 1);
      a.resize(eq);
    }
    const bool valued = a == "--mapfile" || a == "--speed" || a == "--block" || a == "--efficiency" || a == "--reaction" ||
                        a == "--from" || a == "--to" || a == "--passes" || a == "--damaged" || a == "--image-map" || a == "--catalog";
    if (!valued) {
      // Quotes args[i], not a, which has lost its "=VALUE" by now.
      error = "unknown option '" + args[i] + "' (try --help)";
      return false;
    }
    if (eq == std::string::npos) {
      if (i + 1 >= args.size()) {
        error = "option '" + a + "' needs a value";
        return false;
      }
      // The next argument is taken whatever it looks like, and ++i keeps the loop from reading it
      // again: "--from --json" fails as not a number.
      value = args[++i];
    }
    if (a == "--catalog") {
      if (value.empty()) {
        error = "--catalog needs a file or a postgresql:// URL";
        return false;
      }
      out.catalog = value;
      continue;
    }
    if (a == "--damaged" || a == "--image-map") {
      if (command != Command::COPY) {
        error = a + " is for copy";
        return false;
      }
      // An empty --damaged value already fails here, so the empty check below serves --image-map.
      if (a == "--damaged" && value != "keep" && value != "suffix" && value != "skip") {
        error = "--damaged takes keep, suffix or skip";
        return false;
      }
      if (value.empty()) {
        error = a + " needs a value";
        return false;
      }
      (a == "--damaged" ? out.damaged : out.image_map) = value;
      continue;
    }
    if (a == "--mapfile") {
      if (command != Command::SCAN && command != Command::FILES && command != Command::COPY) {
        error = "--mapfile is for scan, files and copy";
        return false;
      }
      if (value.empty()) {
        error = "--mapfile needs a file name";
        return false;
      }
      out.mapfile = value;
      continue;
    }
    if (a == "--speed") {
      if (command != Command::SCAN && command != Command::SPEED && command != Command::COPY) {
        error = "--speed is for scan, speed and copy";
        return false;
      }
      if (!speed_of(value, out.speed)) {
        error = "--speed takes N (times 150 KB/s, 1 to " + std::to_string(MAX_SPEED_X) + ") or max";
        return false;
      }
      continue;
    }
    // From here on the options are numeric. They belong to scan, except that copy shares
    // --reaction and has --passes to itself; --passes given to scan gets through the first test
    // and is stopped by the second.
    const bool for_copy = a == "--reaction" || a == "--passes";
    if (command != Command::SCAN && !(command == Command::COPY && for_copy)) {
      error = a + (a == "--passes" ? " is for copy" : a == "--reaction" ? " is for scan and copy" : " is for scan");
      return false;
    }
    if (a == "--passes" && command != Command::COPY) {
      error = "--passes is for copy";
      return false;
    }
    std::uint64_t n = 0;
    if (!unsigned_of(value, n)) {
      error = a + ": '" + value + "' is not a number";
      return false;
    }
    // Sector numbers keep their 64 bits, so they leave before the narrowing to int.
    if (a == "--from" || a == "--to") {
      (a == "--from" ? out.from : out.to) = n;
      continue;
    }
    // Anything above 1000 becomes -1, which each check below refuses. A bare cast could wrap into
    // a valid value: 4294967321 is 2^32 + 25 and would pass as block 25.
    const int v = n > 1000 ? -1 : static_cast<int>(n);
    if (a == "--passes") {
      if (v < 0 || v > 99) {
        error = "--passes takes 0 to 99 (passes after the first)";
        return false;
      }
      out.passes = v;
    } else if (a == "--block") {
      if (!valid_block(v)) {
        error = "--block takes 25, 50 or 100";
        return false;
      }
      out.block = v;
    } else if (a == "--efficiency") {
      if (!valid_efficiency(v)) {
        error = "--efficiency takes 100, 80, 70, 50, 30 or 10";
        return false;
      }
      out.efficiency = v;
    } else {
      // Reached by --reaction alone. A new numeric option needs its own branch above, or it would
      // be stored as a reaction.
      if (!valid_reaction(v)) {
        error = "--reaction takes 0 (instant), 1 (all sectors in blocks), 3, 5, 7 or 16 (2, 4, 6 or 15 attempts)";
        return false;
      }
      out.reaction = v;
    }
  }
  // Help needs no drive or mapfile, so the checks below are passed over; a bad option anywhere on
  // the line has still failed in the loop.
  if (out.help) return true;
  if (command == Command::COPY) {
    if (drives.size() != 2) {
      error = drives.size() < 2 ? "copy needs DRIVE and DIR (the folder to copy into)"
                                : "copy takes one DRIVE and one DIR ('" + drives[2] + "' is a third)";
      return false;
    }
    out.target_dir = drives[1];
    // Leaves the one DRIVE, so that the checks shared with the other commands hold for copy too.
    drives.pop_back();
  }
  if (drives.size() > 1) {
    error = "one drive at a time ('" + drives[1] + "' is a second)";
    return false;
  }
  if (!drives.empty()) out.drive = drives[0];
  if (command == Command::FILES && out.mapfile.empty()) {
    error = "files needs --mapfile FILE (a ddrescue mapfile of this disc)";
    return false;
  }
  // Equal values are accepted: a range of one sector.
  if (out.from && out.to && *out.to < *out.from) {
    error = "--to lies before --from";
    return false;
  }
  return true;
}

}  // namespace cli
