#include "app/config_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/dos/files.h"
#include "ui/settings.h"

namespace app {

std::string program_dir;

std::string config_path() { return program_dir + "telvorn.cfg"; }

bool load_settings(const std::string& path) {
  const int h = platform::file_open(path.c_str());
  if (h < 0) return false;
  platform::file_read(h, ui::settings.bytes, ui::SETTINGS_SIZE);
  platform::file_close(h);
  ui::clamp_history_used(ui::settings);
  // Only 0, 1 and 2 rows belong to the status line; a larger byte from an
  // edited file would leave the screen area empty or negative.
  if (ui::settings.top_rows() > 2) ui::settings.set_u8(ui::OFS_TOP_ROWS, ui::BUILTIN_SETTINGS.top_rows());
  return true;
}

namespace {
// A directory where no new file may be made but telvorn.cfg may be written:
// overwrite it from the start without truncating first, so it is never
// shorter than before, then cut it to the block's size.
bool save_in_place(const std::string& path) {
  const int h = platform::file_open(path.c_str());
  if (h < 0) return false;
  const bool ok = platform::file_write(h, ui::settings.bytes, ui::SETTINGS_SIZE) == ui::SETTINGS_SIZE &&
                  ::ftruncate(h, ui::SETTINGS_SIZE) == 0;
  return platform::file_close(h) == 0 && ok;
}
}  // namespace

bool save_settings(const std::string& path) {
  // A telvorn.cfg the user may not write (made read-only to keep it) stays
  // as it is: a new file renamed over it would replace it all the same.
  if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0) return false;
  std::vector<char> tmp(path.begin(), path.end());
  for (char c : std::string(".XXXXXX")) tmp.push_back(c);
  tmp.push_back(0);
  const int h = ::mkstemp(tmp.data());
  if (h < 0) return save_in_place(path);
  // Created like any other file of the user's (mkstemp makes it private).
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(h, 0666 & ~mask);
  const bool written = platform::file_write(h, ui::settings.bytes, ui::SETTINGS_SIZE) == ui::SETTINGS_SIZE &&
                       ::fsync(h) == 0;
  const bool closed = platform::file_close(h) == 0;
  if (!written || !closed || std::rename(tmp.data(), path.c_str()) != 0) {
    ::unlink(tmp.data());
    return false;
  }
  return true;
}

}  // namespace app
