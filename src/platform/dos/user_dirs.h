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

// Where this copy of the program keeps telvorn.cfg and cdd.lst, each
// directory with its trailing slash; the same for reading and writing.
struct FilePlaces {
  std::string config_dir;
  std::string data_dir;
  bool per_user = false;  // the XDG folders, made when missing (config at exit, data at start)
};
// A copy run from its build tree, or from a directory that already holds a
// telvorn.cfg (a portable copy), keeps both files in `program_dir`; an
// installed one keeps them per user (config and data dirs above). With no
// usable HOME the program directory is the only place left.
FilePlaces file_places(const std::string& program_dir);

// Creates `dir` and its missing parents (mode 0700 for new ones). True when
// the directory exists afterwards.
bool make_dirs(const std::string& dir);

}  // namespace platform
