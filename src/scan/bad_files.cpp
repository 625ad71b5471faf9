#include "scan/bad_files.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "cdrom/disc_walk.h"
#include "cdrom/driver.h"
#include "platform/dos/buffers.h"
#include "platform/dos/files.h"
#include "platform/dos/find.h"
#include "platform/machine/machine.h"
#include "scan/bad_sector_table.h"
#include "ui/events.h"
#include "ui/settings.h"
#include "ui/text_screen.h"
#include "platform/machine/engine_session.h"

namespace scan {

BadFilesSearch& bad_files() { return platform::engine_session().part<BadFilesSearch>(); }

namespace {

using ui::KEY_ESC, ui::KEY_UP, ui::KEY_DOWN;
constexpr int VALUE_COL = 40, VALUE_WIDTH = 28;
constexpr int TABLE_LINES = 17;
// Cells of a line of the table of files (its cursor bar).
constexpr std::size_t TABLE_WIDTH = 56;
constexpr std::uint8_t LIGHT_SHADE = 0xB0;
// Each piece is passed on as a 16-bit count, so this has to stay below 65536.
constexpr std::uint32_t WRITE_PIECE = 32768;
constexpr int PROBLEM_ROW = 12;

int colour(int role) { return ui::settings().color(role); }

void draw_desktop() {
  ui::put_cells(0, ui::top_rows(), LIGHT_SHADE, ui::screen_cols * ui::screen_rows, colour(ui::DESKTOP_COLOR));
}

// The last VALUE_WIDTH characters of a path on a cleared value field.
void show_path_tail(int row, const std::string& path) {
  // Cleared first, or a short path would leave the end of a longer one standing behind it.
  ui::put_cells(VALUE_COL, row, ' ', VALUE_WIDTH, colour(ui::DESKTOP_COLOR));
  // A path of 40 characters is shown from index 12, which keeps the file's name in view; one of 28
  // or fewer is shown whole.
  const size_t from = path.size() > VALUE_WIDTH ? path.size() - VALUE_WIDTH : 0;
  ui::put_text(VALUE_COL, row, path.c_str() + from);
}

void show_count(int row, unsigned value) {
  const std::string text = std::to_string(value);
  ui::put_text(VALUE_COL, row, text.c_str());
}

void draw_progress_window() {
  draw_desktop();
  ui::fill_box(10, 6, 70, 13, ' ', colour(ui::WINDOW_COLOR));
  ui::draw_frame(10, 6, 70, 13, colour(ui::FRAME_COLOR), ui::FRAME_MIXED);
  ui::put_text(20, 6, " Search of files with error sectors ");
  ui::put_text(12, 8, " Directory is scanned    : ");
  ui::put_text(12, 9, " Check  files            : ");
  ui::put_text(12, 10, " Found  files            : ");
  ui::put_text(12, 11, " Name of last file       : ");
}

// A path longer than the window keeps its end, where the file's own name
// is, behind "..." (files.lst holds it whole).
std::string fitted_path(const std::string& entry) {
  std::string path = entry;
  while (!path.empty() && path.back() == ' ') path.pop_back();
  if (path.size() <= TABLE_WIDTH) return entry;
  return "..." + path.substr(path.size() - (TABLE_WIDTH - 3));
}

}  // namespace

SectorSpan entry_sectors(std::uint32_t extent_start, std::uint16_t block_size, std::uint64_t data_length) {
  const std::uint64_t sector_bytes = cdrom::TRANSFER_SECTOR_BYTES;
  // Wide: on a DVD extent x block size passes 32 bits, and a file of
  // several extents passes 4 GiB.
  const std::uint64_t first = static_cast<std::uint64_t>(extent_start) * block_size / sector_bytes;
  const std::uint64_t end = first + (data_length + sector_bytes - 1) / sector_bytes;
  return SectorSpan{first, end};
}

int first_matching_run(SectorSpan entry) {
  const BadSectorTable& t = bad_table();
  const std::int64_t file_first = entry.first, file_end = entry.end;
  for (int i = 0; i < t.bad_run_count; ++i) {
    const std::int64_t run_first = t.bad_runs[i].first_sector;
    const std::int64_t run_end = run_first + t.bad_runs[i].quantity;
    if ((run_first <= file_first && file_first < run_end) || (file_first <= run_first && run_first < file_end))
      return i;
  }
  return -1;
}

void walk_bad_files(const std::string& dir) {
  BadFilesSearch& s = bad_files();
  const std::string prefix = dir + "\\";
  const std::string pattern = dir + "\\*.*";
  platform::FindRecord rec{};
  int found = platform::find_first(pattern.c_str(), 0x10, &rec);
  if (!rec.problem.empty() && s.problem.empty()) s.problem = cdrom::report_directory_problem(PROBLEM_ROW, dir, rec.problem);
  for (; found == 0; found = platform::find_next(&rec)) {
    if (platform::pending_error() != 0) return;
    if (rec.name[0] == '.') continue;
    const std::string path = prefix + rec.name;
    if (!cdrom::walk_path_fits(path)) {
      cdrom::report_path_too_long(PROBLEM_ROW, path);
      return;
    }

    show_path_tail(8, path);
    ++s.examined_count;
    show_count(9, s.examined_count);
    ui::flush_screen();
    ui::draw_status_line();
    // Input is taken in on every poll of the platform; a Ctrl-C typed at a
    // terminal reaches pending_error only that way.
    platform::pump();

    if (cdrom::get_directory_entry(path.c_str()) != 0 || platform::pending_error() != 0) return;
    cdrom::DirEntryRecord entry;
    std::memcpy(entry.bytes, platform::edit_buffer(), sizeof entry.bytes);
    // The length from the search: the record's field stops at 4 GiB. An
    // entry of no bytes has no sectors: no bad sector can meet it (the rule
    // of the command-line reports too).
    if (rec.size != 0 && first_matching_run(entry_sectors(entry.extent_start(), entry.block_size(), rec.size)) >= 0) {
      s.list += path;
      s.list += "\r\n";
      show_path_tail(11, path);
      ++s.found_count;
      show_count(10, s.found_count);
    }
    if (rec.attr & 0x10) walk_bad_files(path);
  }
}

std::int32_t file_write_long(int handle, std::int32_t offset, std::uint32_t count, const void* buffer) {
  // The seek comes first even for a count of 0, which then returns 0 without a write.
  if (platform::file_seek(handle, offset, 0) == -1) return -1;
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  std::uint32_t done = 0;
  while (done < count) {
    // 70000 bytes go out as 32768, 32768 and 4464.
    const auto piece = static_cast<std::uint16_t>(std::min(count - done, WRITE_PIECE));
    const int n = platform::file_write(handle, bytes + done, piece);
    // A failure after some good pieces also gives -1: the caller does not learn how much was
    // written before it.
    if (n == -1) return -1;
    done += static_cast<std::uint32_t>(n);
    if (n < piece) break;  // the disc is full: what was written is the result
  }
  return static_cast<std::int32_t>(done);
}

void search_bad_files(const char* root) {
  if (bad_table().bad_run_count == 0) return;
  draw_progress_window();
  BadFilesSearch& s = bad_files();
  s.list.clear();
  s.found_count = 0;
  s.examined_count = 0;
  s.problem.clear();
  const std::string problem = cdrom::walk_volume_problem();
  if (!problem.empty()) {
    cdrom::show_walk_problem(PROBLEM_ROW, problem);
    return;
  }
  walk_bad_files(root);
  if (s.list.empty()) return;
  // Replaced whole: a full disc keeps the older list (a short write used to
  // leave it empty), and a link planted at the name is replaced, not followed.
  if (platform::file_replace("files.lst", s.list.data(), static_cast<std::uint32_t>(s.list.size()), false) != 0) {
    platform::pending_error() = platform::ERROR_OPENING_FILE;
    return;
  }
  show_bad_files_table();
}

void show_bad_files_table() {
  const BadFilesSearch& s = bad_files();
  // Each line becomes its path, a space and a terminator.
  std::string text = s.list;
  std::vector<const char*> entries;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') text[i] = ' ';
    if (text[i] == '\n') {
      text[i] = '\0';
      entries.push_back(text.c_str() + start);
      start = i + 1;
    }
  }
  const int count = static_cast<int>(entries.size());
  int cursor_index = 0, first_shown = 0;
  for (;;) {
    draw_desktop();
    ui::fill_box(10, 4, 70, 22, ' ', colour(ui::WINDOW_COLOR));
    ui::draw_frame(10, 4, 70, 22, colour(ui::FRAME_COLOR), ui::FRAME_MIXED);
    ui::put_text(14, 4, "Table of files, containing error sectors. Press 'ESC'");
    // A search that met a short directory says so on the frame's foot.
    if (!s.problem.empty()) ui::put_text(12, 22, s.problem.c_str());
    for (int i = 0; i < TABLE_LINES && first_shown + i < count; ++i) {
      if (first_shown + i == cursor_index)
        ui::put_cells(12, 5 + i, ' ', static_cast<int>(TABLE_WIDTH), colour(ui::TABLE_CURSOR_COLOR));
      ui::put_text(12, 5 + i, fitted_path(entries[static_cast<size_t>(first_shown + i)]).c_str());
    }
    const std::uint16_t key = ui::wait_event();
    if (key == KEY_ESC) return;
    if (key == KEY_UP) {
      if (cursor_index > 0) --cursor_index;
      if (first_shown > cursor_index) --first_shown;
    } else if (key == KEY_DOWN) {
      if (cursor_index < count - 1) ++cursor_index;
      if (cursor_index >= first_shown + TABLE_LINES) ++first_shown;
    }
  }
}

}  // namespace scan
