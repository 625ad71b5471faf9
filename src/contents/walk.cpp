#include "contents/walk.h"

#include <cstring>
#include <string>

#include "cdrom/disc_info.h"
#include "cdrom/disc_walk.h"
#include "cdrom/driver.h"
#include "platform/dos/find.h"
#include "platform/machine/machine.h"
#include "ui/settings.h"
#include "ui/text_screen.h"
#include "platform/machine/engine_session.h"

namespace contents {

WalkCounts& walk_counts() { return platform::engine_session().part<WalkCounts>(); }

namespace {

constexpr int VALUE_COL = 37;
constexpr int PATH_FIELD = 28;
constexpr int PROBLEM_ROW = 12;

void show_progress(const std::string& dir) {
  ui::put_cells(VALUE_COL, 8, ' ', PATH_FIELD, ui::settings().color(ui::WINDOW_COLOR));
  ui::put_text(VALUE_COL, 8, last_chars(dir.c_str(), PATH_FIELD));
  cdrom::put_number(VALUE_COL, 9, walk_counts().walk_dir_count);
  cdrom::put_number(VALUE_COL, 10, walk_counts().walk_file_count);
  cdrom::put_number(VALUE_COL, 11, walk_counts().walk_total_bytes);
  ui::flush_screen();
}

}  // namespace

const char* last_chars(const char* text, int width) {
  const auto len = static_cast<int>(std::strlen(text));
  return len > width ? text + (len - width) : text;
}

int walk_tree(const char* path, bool nested) {
  WalkCounts& w = walk_counts();
  if (!nested) w = WalkCounts{};
  // This level's directory with its trailing backslash; names go behind it.
  // A string rather than a fixed 80-character buffer: a disc's tree can go
  // deeper than DOS paths could. The disc file system's path limit holds
  // for it, and a directory beyond it stops the walk with a word.
  std::string buf = std::string(path) + "\\";
  const size_t len = buf.size();
  const std::string pattern = buf + "*.*";
  platform::FindRecord rec{};
  int result = platform::find_first(pattern.c_str(), ATTR_SUBDIR, &rec);
  if (!rec.problem.empty() && !w.problem_shown) {
    cdrom::report_directory_problem(PROBLEM_ROW, path, rec.problem);
    w.problem_shown = true;
  }
  while (result == 0) {
    // Input is taken in at every entry: a Ctrl-C typed at a terminal
    // reaches pending_error only that way.
    platform::pump();
    if (platform::pending_error().load() != 0) return result;
    if (rec.attr & ATTR_SUBDIR) {
      if (rec.name[0] != '.') {
        buf.resize(len);
        buf += rec.name;
        if (!cdrom::walk_path_fits(buf)) {
          cdrom::report_path_too_long(PROBLEM_ROW, buf);
          buf.resize(len);
          return result;
        }
        walk_tree(buf.c_str(), true);
        w.walk_dir_count += 1;
        buf.resize(len);
      }
    } else {
      w.walk_total_bytes += static_cast<std::int64_t>(rec.size);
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
  const std::string problem = cdrom::walk_volume_problem();
  if (!problem.empty()) {
    walk_counts() = WalkCounts{};
    cdrom::show_walk_problem(PROBLEM_ROW, problem);
    return;
  }
  const char path[] = {cdrom::active_drive_letter(), ':', '\0'};
  walk_tree(path, false);
}

}  // namespace contents
