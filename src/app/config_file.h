// telvorn.cfg: the SettingsBlock byte for byte, in the program's directory.
#pragma once
#include <string>

namespace app {

// The directory telvorn.cfg is kept in, with its trailing slash: the
// program's own, or the user's settings folder for an installed program.
// The session's.
std::string& program_dir();
// program_dir followed by "telvorn.cfg".
std::string config_path();

// Reads up to 2049 bytes over the block; false when the file cannot be
// opened (the first run). A read-only file is read. A history_used outside 0..2000 is clamped, a
// top_rows above 2 becomes the built-in 2.
bool load_settings(const std::string& path);
// Writes the whole block through a temporary file renamed over the old one,
// so the file is never left short; a file that cannot be written is skipped.
// On failure `why` gets the reason.
bool save_settings(const std::string& path, std::string* why = nullptr);

}  // namespace app
