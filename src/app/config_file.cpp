#include "app/config_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dos/files.h"
#include "platform/machine/regular_file.h"
#include "ui/settings.h"
#include "platform/machine/engine_session.h"

namespace app {

namespace {
struct ConfigDir {
  std::string dir;
};
}  // namespace

std::string& program_dir() { return platform::engine_session().part<ConfigDir>().dir; }

std::string config_path() { return program_dir() + "telvorn.cfg"; }

bool load_settings(const std::string& path) {
  // A telvorn.cfg made read-only (settings pinned) is still read.
  const int h = platform::file_open_or_read(path.c_str());
  if (h < 0) return false;
  platform::file_read(h, ui::settings().bytes, ui::SETTINGS_SIZE);
  platform::file_close(h);
  ui::clamp_history_used(ui::settings());
  // Only 0, 1 and 2 rows belong to the status line; a larger byte from an
  // edited file would leave the screen area empty or negative.
  if (ui::settings().top_rows() > 2) ui::settings().set_u8(ui::OFS_TOP_ROWS, ui::BUILTIN_SETTINGS.top_rows());
  return true;
}

bool save_settings(const std::string& path, std::string* why) {
  // A telvorn.cfg the user may not write (made read-only to keep it) stays
  // as it is: a new file renamed over it would replace it all the same.
  if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0) {
    if (why) *why = std::strerror(errno);
    return false;
  }
  if (platform::file_replace(path.c_str(), ui::settings().bytes, ui::SETTINGS_SIZE) == 0) return true;
  if (why) *why = platform::file_error_text(platform::last_errno());
  return false;
}

}  // namespace app
