// The directory the program runs from, with its trailing slash: where
// telvorn.cfg and cdd.lst live. Kept here so every layer can reach it.
#pragma once
#include <string>

namespace platform {

// The directory of the running executable (from /proc/self/exe, else from
// argv0), with its trailing slash; empty when neither names one.
std::string executable_dir(const char* argv0 = nullptr);
// The directory set by set_program_dir, or, when none was set, the
// directory of the running executable.
const std::string& program_dir();
// Start-up (and tests) name the directory; an empty one returns to the default.
void set_program_dir(const std::string& dir);

}  // namespace platform
