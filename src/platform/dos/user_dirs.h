// The per-user directories of the XDG base directory rules, for the files a
// program installed for many users keeps per user.
#pragma once
#include <string>

namespace platform {

// $XDG_CONFIG_HOME/telvorn/ (default ~/.config/telvorn/) and
// $XDG_DATA_HOME/telvorn/ (default ~/.local/share/telvorn/), each with its
// trailing slash. A relative XDG value is ignored, as the rules say; with no
// usable HOME either the result is empty. Nothing is created.
std::string user_config_dir();
std::string user_data_dir();

// Creates `dir` and its missing parents (mode 0700 for new ones). True when
// the directory exists afterwards.
bool make_dirs(const std::string& dir);

}  // namespace platform
