/*
 * Paints the program's home screen into the text buffer as one of three views. show_system_screen
 * repaints the desktop and then picks: a pending error wins, then the lack of an optical drive,
 * and otherwise the information window. The two message views share put_linux_words, which wraps
 * longer text into a second window further down. Text from outside goes through put_text_clipped
 * so that it stays inside its row.
 */
#include "app/system_screen.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <algorithm>

#include "app/startup.h"
#include "cdrom/driver.h"
#include "platform/machine/error_codes.h"
#include "platform/dos/files.h"
#include "platform/machine/machine.h"
#include "ui/detect.h"
#include "ui/settings.h"
#include "ui/text_screen.h"

namespace app {

const char PROCESSOR_NAMES[9][6] = {"8088 ", "8086 ", "V20  ", "V30  ", "80188",
                                    "80186", "80286", "80386", "80486"};

// Names are padded to 16 characters plus the terminator. Drawn from column 53 they end at column
// 68, inside the frame at column 70.
const char VIDEO_NAMES[13][17] = {
    "Unnoun type     ", "MDA             ", "CGA             ", "???             ", "EGA color       ",
    "EGA monochrome  ", "EGA-5175        ", "VGA monochrome  ", "VGA color       ", "???             ",
    "MCGA digital col", "MCGA mono analog", "MCGA analog col.",
};

namespace {

constexpr char NO_DRIVE_WORDS[] =
    "No optical drive (/dev/sr*) was found. Name a drive or a disc image\n"
    "on the command line:  telvorn /dev/sr1   or   telvorn disc.iso";
// The leading newline makes this a line of its own once it is appended to NO_DRIVE_WORDS, because
// put_linux_words splits there.
constexpr char DEMO_WORDS[] = "\nTo try telvorn out on its demo drive:  telvorn --demo";

struct ErrorText { int code; const char* text; };
constexpr ErrorText ERROR_MESSAGES[] = {
    {platform::ERROR_FILE_NOT_FOUND, "File is't found"},
    {platform::ERROR_INVALID_DRIVE, "Wrong number of disk drive"},
    {platform::ERROR_NO_MORE_FILES, "No more files"},
    {platform::ERROR_NOT_READY, "Disk Drive not ready"},
    {platform::ERROR_OPENING_FILE, "Error at opening of file"},
    {platform::ERROR_DISC_TOO_SMALL, "CD is too small for complet test"},
    {platform::ERROR_DATA_CACHEABLE, "Data is cacheable. Test is impossible."},
    {platform::ERROR_CTRL_BREAK, "Combination Ctrl-Break is pressed"},
    {platform::ERROR_TOO_MANY_ERRORS, "Too many errors"},
    {platform::ERROR_VGA_REQUIRED, "VGA adapter is required"},
};

// put_text does not clip: keep outside-provided text inside the row.
void put_text_clipped(int x, int y, const char* text, int max_len) {
  char buf[128];
  int room = ui::screen_cols - x;
  // The tightest limit wins: at x 27 on 80 columns there is room for 53, which a max_len of 42
  // cuts to 42.
  if (room > max_len) room = max_len;
  if (room <= 0) return;
  if (room > static_cast<int>(sizeof buf) - 1) room = static_cast<int>(sizeof buf) - 1;
  std::strncpy(buf, text, static_cast<size_t>(room));
  // strncpy writes no terminator when the text fills the room.
  buf[room] = 0;
  ui::put_text(x, y, buf);
}

// Linux words under a DOS message: a window of its own below it, a line
// longer than the window broken at its last blank that fits (a reason is
// read whole), a word longer than it cut.
void put_linux_words(const std::string& text) {
  using ui::settings;
  constexpr int TOP = 14, MAX_LINES = 8;
  // On 80 columns the frame ends at column 77 and a line holds 72 characters, columns 4 to 75. The
  // lower bound of 1 keeps a very narrow screen from turning into a huge unsigned width.
  const int right = std::min(77, ui::screen_cols - 1);
  const auto width = static_cast<std::size_t>(std::max(1, right - 5));
  std::vector<std::string> lines;
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    while (line.size() > width) {
      // The search includes index width itself, so a line of exactly width characters followed by
      // a blank is kept whole.
      const std::size_t blank = line.find_last_of(' ', width);
      // Without a usable blank the rest stays one line, and put_text_clipped cuts it when drawn.
      if (blank == std::string::npos || blank == 0) break;
      lines.push_back(line.substr(0, blank));
      line.erase(0, blank + 1);
    }
    lines.push_back(line);
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  if (lines.size() > MAX_LINES) lines.resize(MAX_LINES);
  // One line gives a bottom row of 17, the full eight lines give 23.
  const int bottom = TOP + std::max(3, static_cast<int>(lines.size()) + 1);
  ui::fill_box(2, TOP, right, bottom, ' ', settings().color(ui::WINDOW_COLOR));
  ui::draw_frame(2, TOP, right, bottom, settings().color(ui::FRAME_COLOR), ui::FRAME_MIXED);
  for (std::size_t i = 0; i < lines.size(); ++i)
    put_text_clipped(4, TOP + 1 + static_cast<int>(i), lines[i].c_str(), right - 5);
}

void system_information() {
  using ui::settings;
  ui::fill_box(10, 6, 70, 12, ' ', settings().color(ui::WINDOW_COLOR));
  ui::draw_frame(10, 6, 70, 12, settings().color(ui::FRAME_COLOR), ui::FRAME_DOUBLE);
  ui::put_text(12, 7, "Processor     :                   Video : ");
  // A class outside the table leaves the field blank instead of reading past the array.
  if (ui::processor_class < 9) ui::put_text(27, 7, PROCESSOR_NAMES[ui::processor_class]);
  if (ui::video_class < 13) ui::put_text(53, 7, VIDEO_NAMES[ui::video_class]);
  ui::put_text(12, 8, "Version MSCDEX: ");
  char version[16];
  if (cdrom::driver_version_major() == 0)
    std::snprintf(version, sizeof version, "Early");
  else
    std::snprintf(version, sizeof version, "%u.%u", static_cast<unsigned>(cdrom::driver_version_major()),
                  static_cast<unsigned>(cdrom::driver_version_minor()));
  ui::put_text(28, 8, version);
  ui::put_text(12, 9, "List CDD-ROMs :                   Active disk drive: ");
  for (int i = 0; i < cdrom::cd_drive_count(); ++i) {
    const int x = 30 + 3 * i;
    if (x + 1 >= ui::screen_cols) break;  // the list runs to the screen edge, no further
    // The last drive gets a terminator where the others get a comma, so the list ends on a letter.
    const char item[3] = {static_cast<char>('A' + cdrom::first_cd_drive() + i), i + 1 < cdrom::cd_drive_count() ? ',' : '\0', 0};
    ui::put_text(x, 9, item);
  }
  const char active[2] = {cdrom::active_drive_letter(), 0};
  ui::put_text(66, 9, active);
  ui::put_text(12, 10, "Name CDD-ROM  : ");
  put_text_clipped(27, 10, cdrom::cd_device_name(), 42);
}

}  // namespace

const char* error_message(int code) {
  for (const ErrorText& e : ERROR_MESSAGES)
    if (e.code == code) return e.text;
  return nullptr;
}

void show_system_screen() {
  using ui::settings;
  ui::put_cells(0, ui::top_rows(), 176, ui::screen_cols * ui::screen_rows, settings().color(ui::DESKTOP_COLOR));
  // Read once, so the test and the message lookup work on the same code even if it changes
  // meanwhile.
  const int code = platform::pending_error().load();
  if (code != 0) {
    ui::fill_box(20, 8, 60, 12, ' ', settings().color(ui::WINDOW_COLOR));
    ui::draw_frame(20, 8, 60, 12, settings().color(ui::FRAME_COLOR), ui::FRAME_MIXED);
    // A code without a text still gets its window, with no message line in it.
    if (const char* text = error_message(code)) ui::put_text(22, 10, text);
    if (!platform::error_detail().empty()) put_linux_words(platform::error_detail());
    return;
  }
  if (cdrom::cd_drive_count() == 0) {
    ui::fill_box(6, 8, 74, 12, ' ', settings().color(ui::WINDOW_COLOR));
    ui::draw_frame(6, 8, 74, 12, settings().color(ui::FRAME_COLOR), ui::FRAME_MIXED);
    ui::put_text(8, 10, "File MSCDEX.EXE is't found, Access to CDD is impossible.");
    put_linux_words(std::string(NO_DRIVE_WORDS) + (demo_drive().empty() ? "" : DEMO_WORDS));
    return;
  }
  system_information();
}

}  // namespace app
