#include "contents/walk.h"

#include <cstring>
#include <string>

#include "cdrom/disc_info.h"
#include "cdrom/driver.h"
#include "platform/dos/find.h"
#include "platform/machine/machine.h"
#include "ui/settings.h"
#include "ui/text_screen.h"

namespace contents {

WalkCounts walk_counts;

namespace {

constexpr int VALUE_COL = 37;
constexpr int PATH_FIELD = 28;

void show_progress(const std::string& dir) {
  ui::put_cells(VALUE_COL, 8, ' ', PATH_FIELD, ui::settings.color(ui::WINDOW_COLOR));
  ui::put_text(VALUE_COL, 8, last_chars(dir.c_str(), PATH_FIELD));
  cdrom::put_number(VALUE_COL, 9, walk_counts.walk_dir_count);
  cdrom::put_number(VALUE_COL, 10, walk_counts.walk_file_count);
  cdrom::put_number(VALUE_COL, 11, walk_counts.walk_total_bytes);
  ui::flush_screen();
}

std::int32_t add32(std::int32_t a, std::uint32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + b);
}

}  // namespace

const char* last_chars(const char* text, int width) {
  const auto len = static_cast<int>(std::strlen(text));
  return len > width ? text + (len - width) : text;
}

int walk_tree(const char* path, bool nested) {
  WalkCounts& w = walk_counts;
  if (!nested) w = WalkCounts{};
  // This level's directory with its trailing backslash; names go behind it.
  // A string rather than a fixed 80-character buffer: a disc's tree can go
  // deeper than DOS paths could, and find_first, not this buffer, sets the
  // limit (a pattern longer than FIND_MAX_PATTERN finds nothing).
  std::string buf = std::string(path) + "\\";
  const size_t len = buf.size();
  const std::string pattern = buf + "*.*";
  platform::FindRecord rec{};
  int result = platform::find_first(pattern.c_str(), ATTR_SUBDIR, &rec);
  while (result == 0) {
    if (platform::pending_error.load() != 0) return result;
    if (rec.attr & ATTR_SUBDIR) {
      if (rec.name[0] != '.') {
        buf.resize(len);
        buf += rec.name;
        walk_tree(buf.c_str(), true);
        w.walk_dir_count += 1;
        buf.resize(len);
      }
    } else {
      w.walk_total_bytes = add32(w.walk_total_bytes, rec.size);
      w.walk_file_count += 1;
    }
    result = platform::find_next(&rec);
    if (w.walk_file_count % 16 == 0 || result != 0) show_progress(buf);
  }
  return result;
}

void show_summary_size() {
  cdrom::draw_result_window(10, 6, 70, 13);
  ui::put_text(12, 8, "Current directory      : ");
  ui::put_text(12, 9, "Whole of directories   : ");
  ui::put_text(12, 10, "Whole of files         : ");
  ui::put_text(12, 11, "Summary size, byte     : ");
  const char path[] = {cdrom::active_drive_letter(), ':', '\0'};
  walk_tree(path, false);
}

}  // namespace contents
