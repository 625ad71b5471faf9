// The command line of a command-line run: telvorn COMMAND [OPTION...] [DRIVE].
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cli {

enum class Command { INFO, CONTENTS, SPEED, SCAN, FILES, HISTORY, COPY, CATALOG, WATCH };

// The command a first argument names, if it names one.
std::optional<Command> command_of(const std::string& word);

struct Options {
  Command command = Command::INFO;
  std::string drive;  // empty: the machine's first optical drive
  bool json = false;
  bool virtual_clock = false;  // --clock=virtual, as for the full-screen program
  bool help = false;
  std::string mapfile;
  // Scan settings given on the command line; the rest come from telvorn.cfg.
  std::optional<int> block, efficiency, reaction;
  std::optional<std::uint64_t> from, to;
  // --speed N (x of 150 KB/s) or max (0), for scan and speed.
  std::optional<double> speed;
  bool c2 = false;  // --c2, for scan
  // copy: the target folder, the passes after the first, what becomes of a
  // damaged file (keep, suffix, skip), whether a folder that holds other
  // things is taken, and a ddrescue mapfile of an image DRIVE.
  std::string target_dir;
  int passes = 0;
  std::string damaged = "keep";
  bool force = false;
  std::string image_map;
  // --catalog: the catalog's file or postgresql:// URL (empty: the default).
  std::string catalog;
};

// args: everything after the command word. False with a one-line reason.
bool parse_options(Command command, const std::vector<std::string>& args, Options& out, std::string& error);

// The values the Setup menu stores (the scan's keys add efficiency 80).
bool valid_block(int v);
bool valid_efficiency(int v);
bool valid_reaction(int v);

}  // namespace cli
