/*
 * Works out where the program keeps its settings and data from the environment and from what lies
 * beside the program, and creates directory chains on request. file_places only computes paths, so
 * missing per-user folders come into being through make_dirs.
 */
#include "platform/dos/user_dirs.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace platform {

namespace {
std::string xdg_dir(const char* variable, const char* fallback_under_home) {
  const char* value = std::getenv(variable);
  std::string base;
  if (value && value[0] == '/') {
    base = value;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return std::string();
    base = std::string(home) + "/" + fallback_under_home;
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/telvorn/";
}
}  // namespace

std::string user_config_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }
std::string user_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }

FilePlaces file_places(const std::string& program_dir) {
  struct stat st {};
  // cmake leaves a CMakeFiles folder beside every target it builds.
  const bool build_tree = ::stat((program_dir + "CMakeFiles").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  const bool portable = ::stat((program_dir + "telvorn.cfg").c_str(), &st) == 0;
  FilePlaces places{program_dir, program_dir, false};
  const std::string config = user_config_dir(), data = user_data_dir();
  if (build_tree || portable || config.empty() || data.empty()) return places;
  return FilePlaces{config, data, true};
}

bool make_dirs(const std::string& dir) {
  if (dir.empty()) return false;
  // Stops at each slash and at the end: "/a/b" makes "/a", then "/a/b". Starting at 1 skips a
  // leading slash, which would give an empty part.
  for (std::size_t at = 1; at <= dir.size(); ++at) {
    if (at != dir.size() && dir[at] != '/') continue;
    const std::string part = dir.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  // EEXIST is also the answer for a plain file of that name, so the kind is checked at the end.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) errno = ENOTDIR;
  return S_ISDIR(st.st_mode);
}

}  // namespace platform
