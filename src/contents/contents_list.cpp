#include "contents/contents_list.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "cdrom/disc_info.h"
#include "cdrom/driver.h"
#include "contents/walk.h"
#include "platform/dos/buffers.h"
#include "platform/dos/files.h"
#include "platform/dos/find.h"
#include "platform/machine/machine.h"
#include "ui/events.h"
#include "ui/settings.h"
#include "ui/text_screen.h"

namespace contents {

const char CONTENTS_HEADER[CONTENTS_LINE_BYTES + 1] =
    "Full name of file                                 Sector       Length         \r\n";
static_assert(sizeof CONTENTS_HEADER == CONTENTS_LINE_BYTES + 1);

ContentsState contents_state;

namespace {

constexpr int VALUE_COL = 40;
constexpr int NAME_FIELD = 28;
constexpr std::uint16_t ERROR_OPENING = 67;
constexpr std::uint16_t ERROR_WRITING = 68;
// A block goes out in one write of at most 0xFFFF bytes: even 200 lines of
// the longest full names fit (a directory that a search can list, "\", a
// 12-character name; a blank, the two number fields, CR LF).
constexpr std::size_t LONGEST_NAME = platform::FIND_MAX_PATTERN - 4 + 1 + 12;
constexpr std::size_t LONGEST_LINE = LONGEST_NAME + 1 + CONTENTS_SECTOR_WIDTH + CONTENTS_LENGTH_WIDTH + 2;
static_assert(CONTENTS_BLOCK_LINES * LONGEST_LINE <= 0xFFFF);

bool error_pending() { return platform::pending_error.load() != 0; }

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
  ContentsState& c = contents_state;
  const auto n = static_cast<std::uint16_t>(c.contents_bytes);
  if (platform::file_write(c.contents_handle, platform::sector_buffer, n) != n) {
    platform::pending_error.store(ERROR_WRITING);
    return false;
  }
  c.contents_line_count = 0;
  c.contents_bytes = 0;
  return true;
}

void show_file(const std::string& name) {
  ContentsState& c = contents_state;
  ui::put_cells(VALUE_COL, 8, ' ', NAME_FIELD, ui::settings.color(ui::DESKTOP_COLOR));
  ui::put_text(VALUE_COL, 8, last_chars(name.c_str(), NAME_FIELD));
  c.contents_files_done += 1;
  cdrom::put_number(VALUE_COL, 9, c.contents_files_done);
  ui::flush_screen();
  ui::draw_status_line();  // keeps the clock running through long walks
}

// Adds the line of one file; false when a full block could not be written.
bool add_line(const std::string& name) {
  ContentsState& c = contents_state;
  cdrom::get_directory_entry(name.c_str());  // a failure is pending and ends the walk
  cdrom::DirEntryRecord entry;
  std::memcpy(&entry, platform::edit_buffer, sizeof entry);
  std::uint32_t sector = entry.extent_start();
  if (entry.block_size() != cdrom::sector_size) {
    const auto bytes = static_cast<std::int32_t>(entry.extent_start() * entry.block_size());
    sector = static_cast<std::uint32_t>(bytes / cdrom::sector_size);
  }
  char sector_text[12], length_text[12];
  std::snprintf(sector_text, sizeof sector_text, "%u", static_cast<unsigned>(sector));
  std::snprintf(length_text, sizeof length_text, "%u", static_cast<unsigned>(entry.data_length()));

  if (c.contents_line_count == CONTENTS_BLOCK_LINES && !write_block()) return false;
  std::uint8_t* const start = platform::sector_buffer + c.contents_bytes;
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
  for (; result == 0; result = platform::find_next(&rec)) {
    if (error_pending()) return result;
    if (rec.name[0] == '.') continue;
    buf.resize(len);
    buf += rec.name;
    if (rec.attr & ATTR_SUBDIR) {
      list_tree(buf.c_str());
      continue;
    }
    show_file(buf);
    if (!add_line(buf)) return result;
  }
  return result;
}

void write_contents_list(const char* path) {
  ContentsState& c = contents_state;
  if (cdrom::refresh_disc_info() == -1 || error_pending()) return;  // sectors convert by sector_size
  cdrom::draw_result_window(10, 6, 70, 11);
  ui::put_text(12, 8, " Directory scanning      : ");
  ui::put_text(12, 9, " Pass of files           : ");

  // Written beside the old list and renamed over it: a full disc keeps the
  // older list whole, and a link planted at the name is replaced, not followed.
  std::string temp;
  c.contents_handle = platform::file_create_beside(CONTENTS_FILE_NAME, false, temp);
  if (c.contents_handle == -1) {
    platform::pending_error.store(ERROR_OPENING);
    return;
  }
  bool written = false;
  if (platform::file_write(c.contents_handle, CONTENTS_HEADER, CONTENTS_LINE_BYTES) == CONTENTS_LINE_BYTES) {
    c.contents_line_count = 0;
    c.contents_bytes = 0;
    c.contents_files_done = 0;
    list_tree(path);
    if (!error_pending()) write_block();
    written = platform::pending_error.load() != ERROR_WRITING;
    ui::fill_box(11, 7, 69, 10, ' ', ui::settings.color(ui::WINDOW_COLOR));
    ui::put_text(12, 8, "Information is saved in file:contents.lst");
  } else {
    platform::pending_error.store(ERROR_WRITING);
  }
  // A walk stopped by an error keeps the lines listed so far, as before; a
  // failed write keeps the older file.
  if (!written) platform::file_discard(c.contents_handle, temp);
  else if (platform::file_commit(c.contents_handle, temp, CONTENTS_FILE_NAME, false) != 0)
    platform::pending_error.store(ERROR_WRITING);
  c.contents_handle = -1;
}

}  // namespace contents
