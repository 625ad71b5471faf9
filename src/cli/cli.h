// Command-line runs: telvorn info|contents|speed|scan|files [OPTION...] [DRIVE]
// with no full-screen UI, on the same engines, settings and drives.
#pragma once

namespace cli {

// True when the first argument names a command (a drive file of that name
// is given as ./scan).
bool is_command_line_run(int argc, char** argv);

// Runs the command; returns the exit status.
int run_command_line(int argc, char** argv);

}  // namespace cli
