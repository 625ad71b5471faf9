/*
 * Checks whether the active drive's volume can be walked and puts a walk's problems on one line of
 * its window. Both report functions build a text in which the path gives way to the message, draw
 * it through show_walk_problem and return it. Only the path limit also posts a pending error.
 */
#include "cdrom/disc_walk.h"

#include "cdrom/driver.h"
#include "platform/cdfs/cdfs.h"
#include "platform/drives/drive.h"
#include "platform/machine/machine.h"
#include "ui/settings.h"
#include "ui/text_screen.h"

namespace cdrom {
namespace {

constexpr int TEXT_COL = 12;
constexpr std::size_t TEXT_WIDTH = 57;

}  // namespace

std::string walk_volume_problem() {
  // active_cd_drive() counts from A:, the drive table from 0: with first_cd_drive 3 and drive 4
  // active, index 1.
  platform::DriveProvider* drive = platform::drive_at(active_cd_drive() - first_cd_drive());
  if (drive == nullptr) return std::string();
  platform::cdfs::DirectoryCache& cache = platform::cdfs::directory_cache();
  cache.bind(*drive);
  const platform::cdfs::SectorReader read = [drive, &cache](std::uint32_t lba, std::uint32_t count, std::uint8_t* buf) {
    cache.bind(*drive);
    return cache.read(lba, count, buf);
  };
  platform::cdfs::Volume volume;
  std::string why;
  if (platform::cdfs::open_volume(read, volume, &why, &cache, volume_place()) != 0) return why;
  return platform::cdfs::volume_problem(volume);
}

// The 2 is the drive letter and colon, which the limit does not count.
bool walk_path_fits(const std::string& path) { return path.size() <= 2 + platform::cdfs::MAX_PATH_CHARS; }

void show_walk_problem(int row, const std::string& text) {
  ui::put_cells(TEXT_COL, row, ' ', static_cast<int>(TEXT_WIDTH), ui::settings().color(ui::WINDOW_COLOR));
  ui::put_text(TEXT_COL, row, text.substr(0, TEXT_WIDTH).c_str());
  ui::flush_screen();
}

std::string report_directory_problem(int row, const std::string& dir, const std::string& reason) {
  const std::string shown = dir.size() <= 2 ? dir + "\\" : dir;  // the root as "D:\"
  const std::string tail = ": " + reason;
  // A reason of 20 characters makes a tail of 22 and leaves 35, so a 40-character directory loses
  // its first 5. A tail of 57 or more leaves no directory; the screen cuts it, the returned text
  // keeps it whole.
  const std::size_t room = TEXT_WIDTH > tail.size() ? TEXT_WIDTH - tail.size() : 0;
  const std::string text = (shown.size() > room ? shown.substr(shown.size() - room) : shown) + tail;
  show_walk_problem(row, text);
  return text;
}

std::string report_path_too_long(int row, const std::string& path) {
  const std::string head = "Path over " + std::to_string(platform::cdfs::MAX_PATH_CHARS) + " characters: ";
  // Cannot wrap: head is 23 characters plus the limit's digits.
  const std::size_t room = TEXT_WIDTH - head.size();
  const std::string text = head + (path.size() > room ? path.substr(path.size() - room) : path);
  show_walk_problem(row, text);
  platform::pending_error().store(platform::ERROR_FILE_NOT_FOUND);
  // The error window that follows covers the walk's window: the reason
  // goes under its message, where it stays to be read.
  platform::error_detail() = text;
  return text;
}

}  // namespace cdrom
