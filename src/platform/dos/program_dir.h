// The directory the program runs from, with its trailing slash: where
// telvorn.cfg and cdd.lst live. Kept here so every layer can reach it.
#pragma once
#include <string>

namespace platform {

// The directory set by set_program_dir, or, when none was set, the
// directory of the running executable.
const std::string& program_dir();
// Start-up (and tests) name the directory; an empty one returns to the default.
void set_program_dir(const std::string& dir);

}  // namespace platform
