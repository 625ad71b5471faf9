// What a command-line run hands out: its report on standard output, checked
// (a full disc or a closed stdout is an error, not a silent loss), and its
// one-line messages on standard error with every outside string in them
// (paths, profile and cue-sheet text, disc names) escaped as the screens do.
#pragma once
#include <string>

namespace cli {

// "telvorn: " + text, control bytes and broken UTF-8 written as \xHH.
void say(const std::string& text);

// Writes all of text to standard output and flushes it; false (the reason
// said on standard error) when it did not all arrive.
bool write_stdout(const std::string& text);

}  // namespace cli
