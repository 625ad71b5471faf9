#include "contents/contents_list.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "cdrom/disc_info.h"
#include "cdrom/disc_walk.h"
#include "cdrom/driver.h"
#include "contents/walk.h"
#include "platform/dos/buffers.h"
#include "platform/dos/files.h"
#include "platform/dos/find.h"
#include "platform/machine/machine.h"
#include "ui/events.h"
#include "ui/settings.h"
#include "ui/text_screen.h"
#include "platform/machine/error_codes.h"
#include "platform/machine/engine_session.h"

namespace contents {

const char CONTENTS_HEADER[CONTENTS_LINE_BYTES + 1] =
    "Full name of file                                 Sector       Length         \r\n";
static_assert(sizeof CONTENTS_HEADER == CONTENTS_LINE_BYTES + 1);

ContentsState& contents_state() { return platform::engine_session().part<ContentsState>(); }

namespace {

constexpr int VALUE_COL = 40;
constexpr int NAME_FIELD = 28;
constexpr int PROBLEM_ROW = 10;
// A block goes out in one write of at most 0xFFFF bytes. 200 lines of
// 80 bytes fit; names of 50 characters and more make longer lines, and a
// block of those goes out as soon as the next line would not fit.
constexpr std::size_t BLOCK_LIMIT = 0xFFFF;
// The longest line: a full name within the path limit ("E:" and the path), a
// blank, the sector and length fields (numbers of up to 20 digits), CR LF.
constexpr std::size_t LONGEST_LINE = 2 + platform::cdfs::MAX_PATH_CHARS + 1 + 21 + 21 + 2;
static_assert(LONGEST_LINE <= BLOCK_LIMIT);

bool error_pending() { return platform::pending_error().load() != 0; }

// What the walk said on PROBLEM_ROW, kept over the closing message.
struct WalkProblem {
  std::string text;
};
std::string& walk_problem() { return platform::engine_session().part<WalkProblem>().text; }

// Appends text and blanks up to width; a text of width or more gets one
// blank, so a long name never runs into the sector field.
void put_field(std::uint8_t*& p, const char* text, int width) {
  const auto n = static_cast<int>(std::strlen(text));
  std::memcpy(p, text, static_cast<size_t>(n));
  p += n;
  const int blanks = n < width ? width - n : 1;
  std::memset(p, ' ', static_cast<size_t>(blanks));
  p += blanks;
}

// Writes the lines gathered so far; false (68 posted) when the write fails.
bool write_block() {
  ContentsState& c = contents_state();
  const auto n = static_cast<std::uint16_t>(c.contents_bytes);
  if (platform::file_write(c.contents_handle, platform::sector_buffer(), n) != n) {
    platform::pending_error().store(platform::ERROR_WRITING);
    return false;
  }
  c.contents_line_count = 0;
  c.contents_bytes = 0;
  return true;
}

void show_file(const std::string& name) {
  ContentsState& c = contents_state();
  ui::put_cells(VALUE_COL, 8, ' ', NAME_FIELD, ui::settings().color(ui::DESKTOP_COLOR));
  ui::put_text(VALUE_COL, 8, last_chars(name.c_str(), NAME_FIELD));
  c.contents_files_done += 1;
  cdrom::put_number(VALUE_COL, 9, c.contents_files_done);
  ui::flush_screen();
  ui::draw_status_line();  // keeps the clock running through long walks
}

// Adds the line of one file; false when a full block could not be written.
// length is the directory search's: the whole of a file of several extents,
// which the record's 32-bit field cannot hold past 4 GiB.
bool add_line(const std::string& name, std::uint64_t length) {
  ContentsState& c = contents_state();
  cdrom::get_directory_entry(name.c_str());  // a failure is pending and ends the walk
  cdrom::DirEntryRecord entry;
  std::memcpy(&entry, platform::edit_buffer(), sizeof entry);
  // 64-bit: on a DVD the byte offset of a block passes 2 GiB.
  std::uint64_t sector = entry.extent_start();
  if (entry.block_size() != cdrom::sector_size() && cdrom::sector_size() > 0)
    sector = sector * entry.block_size() / static_cast<std::uint64_t>(cdrom::sector_size());
  char sector_text[24], length_text[24];
  std::snprintf(sector_text, sizeof sector_text, "%llu", static_cast<unsigned long long>(sector));
  std::snprintf(length_text, sizeof length_text, "%llu", static_cast<unsigned long long>(length));

  const std::size_t line_bytes = std::max<std::size_t>(name.size() + 1, CONTENTS_NAME_WIDTH) +
                                 std::max<std::size_t>(std::strlen(sector_text) + 1, CONTENTS_SECTOR_WIDTH) +
                                 std::max<std::size_t>(std::strlen(length_text) + 1, CONTENTS_LENGTH_WIDTH) + 2;
  if ((c.contents_line_count == CONTENTS_BLOCK_LINES || c.contents_bytes + line_bytes > BLOCK_LIMIT) && !write_block())
    return false;
  std::uint8_t* const start = platform::sector_buffer() + c.contents_bytes;
  std::uint8_t* p = start;
  put_field(p, name.c_str(), CONTENTS_NAME_WIDTH);
  put_field(p, sector_text, CONTENTS_SECTOR_WIDTH);
  put_field(p, length_text, CONTENTS_LENGTH_WIDTH);
  *p++ = '\r';
  *p++ = '\n';
  c.contents_bytes += static_cast<std::uint32_t>(p - start);
  c.contents_line_count += 1;
  return true;
}

}  // namespace

int list_tree(const char* path) {
  // As in walk_tree: a string, so no path of the disc can overrun it.
  std::string buf = std::string(path) + "\\";
  const size_t len = buf.size();
  const std::string pattern = buf + "*.*";
  platform::FindRecord rec{};
  int result = platform::find_first(pattern.c_str(), ATTR_SUBDIR, &rec);
  if (!rec.problem.empty() && walk_problem().empty())
    walk_problem() = cdrom::report_directory_problem(PROBLEM_ROW, path, rec.problem);
  for (; result == 0; result = platform::find_next(&rec)) {
    platform::pump();  // Ctrl-C at a terminal arrives through the input
    if (error_pending()) return result;
    if (rec.name[0] == '.') continue;
    buf.resize(len);
    buf += rec.name;
    if (!cdrom::walk_path_fits(buf)) {
      walk_problem() = cdrom::report_path_too_long(PROBLEM_ROW, buf);
      return result;
    }
    if (rec.attr & ATTR_SUBDIR) {
      list_tree(buf.c_str());
      continue;
    }
    show_file(buf);
    if (!add_line(buf, rec.size)) return result;
  }
  return result;
}

void write_contents_list(const char* path) {
  ContentsState& c = contents_state();
  if (cdrom::refresh_disc_info() == -1 || error_pending()) return;  // sectors convert by sector_size
  cdrom::draw_result_window(10, 6, 70, 11);
  ui::put_text(12, 8, " Directory scanning      : ");
  ui::put_text(12, 9, " Pass of files           : ");
  // A volume no walk can use leaves contents.lst as it was and says why.
  const std::string problem = cdrom::walk_volume_problem();
  if (!problem.empty()) {
    cdrom::show_walk_problem(PROBLEM_ROW, problem);
    return;
  }
  walk_problem().clear();

  // Written beside the old list and renamed over it: a full disc keeps the
  // older list whole, and a link planted at the name is replaced, not followed.
  std::string temp;
  c.contents_handle = platform::file_create_beside(CONTENTS_FILE_NAME, false, temp);
  if (c.contents_handle == -1) {
    platform::pending_error().store(platform::ERROR_OPENING_FILE);
    return;
  }
  bool written = false;
  if (platform::file_write(c.contents_handle, CONTENTS_HEADER, CONTENTS_LINE_BYTES) == CONTENTS_LINE_BYTES) {
    c.contents_line_count = 0;
    c.contents_bytes = 0;
    c.contents_files_done = 0;
    list_tree(path);
    if (!error_pending()) write_block();
    written = platform::pending_error().load() != platform::ERROR_WRITING;
    ui::fill_box(11, 7, 69, 10, ' ', ui::settings().color(ui::WINDOW_COLOR));
    ui::put_text(12, 8, "Information is saved in file:contents.lst");
    if (!walk_problem().empty()) cdrom::show_walk_problem(PROBLEM_ROW, walk_problem());
  } else {
    platform::pending_error().store(platform::ERROR_WRITING);
  }
  // A walk stopped by an error keeps the lines listed so far, as before; a
  // failed write keeps the older file.
  if (!written) platform::file_discard(c.contents_handle, temp);
  else if (platform::file_commit(c.contents_handle, temp, CONTENTS_FILE_NAME, false) != 0)
    platform::pending_error().store(platform::ERROR_WRITING);
  c.contents_handle = -1;
}

}  // namespace contents
