/*
 * Turns the scan's bad sector table, the drive records and the framebuffer into files in the
 * current directory, then reports the outcome on the screen they came from. export_screen drives
 * it: it makes the stamp, save_export builds the contents and hands them to save_bytes, and the
 * returned names decide the wording of the notice. An empty list means failure, and the reason
 * travels apart from it in g_why, so g_why must be set before a save and read after it.
 */
#include "report/screen_export.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cdrom/disc_info.h"
#include "cdrom/driver.h"
#include "measure/drive_file.h"
#include "platform/dos/files.h"
#include "platform/graphics/graphics.h"
#include "platform/machine/machine.h"
#include "platform/machine/vga_colours.h"
#include "report/json.h"
#include "report/mapfile.h"
#include "scan/bad_sector_table.h"
#include "scan/scan_state.h"
#include "ui/settings.h"
#include "ui/text_screen.h"

namespace report {

namespace {

using platform::BLACK, platform::LIGHT_GREEN;

// Fields are zero-padded to a fixed width, so names with the same stem sort by time.
std::string stamp_now() {
  const platform::LocalTime t = platform::wall_clock_time();
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return text;
}

// Written into the current directory as the lists are: a link planted at the
// name is replaced, never followed.
// Why the last save failed, for the notice.
std::string g_why;

// errno is cleared first so that a failure which sets none is reported as "write error" and not
// with a stale reason. g_why is touched only on failure. The size passes through 32 bits.
bool save_bytes(const std::string& name, const void* data, std::size_t size) {
  platform::last_errno() = 0;
  if (platform::file_replace(name.c_str(), data, static_cast<std::uint32_t>(size), false) == 0) return true;
  g_why = platform::last_errno() != 0 ? std::strerror(platform::last_errno()) : "write error";
  return false;
}

bool save_text(const std::string& name, const std::string& text) { return save_bytes(name, text.data(), text.size()); }

// Only feeds the notice, so a failed getcwd gives "." and does not undo the save.
std::string current_dir() {
  char buf[4096];
  return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
}

// The notice on the bottom row of the text screen, until it is redrawn.
void tell_on_text_screen(const std::string& text) {
  const int row = ui::top_rows() + ui::screen_rows - 1;
  // The whole row is blanked first, or the tail of longer text there would show after this notice.
  ui::put_cells(0, row, ' ', ui::screen_cols, ui::settings().color(ui::DIALOG_COLOR));
  // Leaves a column free at each side; the floor of 0 keeps a negative width from becoming a huge
  // size_t.
  const std::string shown = text.substr(0, static_cast<std::size_t>(std::max(ui::screen_cols - 2, 0)));
  ui::put_text(1, row, shown.c_str());
  ui::flush_screen();
}

// The notice on the graph's bottom line (80 characters of font 0 fit).
void tell_on_graph(const std::string& text) {
  // The current colour is put back at the end, so later drawing on the graph goes on in it.
  const int colour = platform::getcolor();
  platform::setfillstyle(platform::EMPTY_FILL, BLACK);
  platform::bar(0, 470, 639, 479);
  platform::settextstyle(platform::DEFAULT_FONT, platform::HORIZ_DIR, 1);
  platform::setcolor(LIGHT_GREEN);
  platform::outtext_notice(0, 471, text.substr(0, 80).c_str());
  platform::setcolor(colour);
}

}  // namespace

// Runs keep the table's order and are not joined; any nonzero fatal mark becomes true.
std::vector<BadRunEntry> bad_table_runs() {
  std::vector<BadRunEntry> runs;
  const scan::BadSectorTable& t = scan::bad_table();
  for (int i = 0; i < t.bad_run_count; ++i)
    runs.push_back({t.bad_runs[i].first_sector, t.bad_runs[i].quantity, t.bad_runs[i].fatal != 0});
  return runs;
}

std::vector<DriveCharacteristics> drive_table_records() {
  std::vector<DriveCharacteristics> out;
  for (int i = 0; i < measure::drive_record_count(); ++i) {
    const measure::DriveRecord r = measure::drive_record(i);
    DriveCharacteristics d;
    // The name's length comes from model_name_length, and its CP437 bytes become UTF-8 for use
    // outside the screen.
    d.name = cp437_to_utf8(std::string(reinterpret_cast<const char*>(r.model_name),
                                       static_cast<std::size_t>(measure::model_name_length(r.model_name))));
    d.transfer_rate_kbps = r.transfer_rate;
    d.average_seek_ms = r.average_seek;
    d.full_access_ms = r.full_access;
    d.middle_access_ms = r.middle_access;
    d.third_access_ms = r.third_access;
    d.cache_kbps.assign(std::begin(r.cache_speeds), std::end(r.cache_speeds));
    out.push_back(std::move(d));
  }
  return out;
}

// Paints one status per sector in layers, later ones over earlier: '?', then '+' for what was
// read, then the bad runs. With blocks of 50, a zone of 40 and 3 blocks done, 0-39, 50-89 and
// 100-139 become '+'; a fatal run at 60-61 makes all of 50-99 '+' and then 60-61 '-'.
std::string bad_table_mapfile() {
  const auto sectors = static_cast<std::uint64_t>(std::max<std::int32_t>(cdrom::disc_info().sector_count, 0));
  // At least 1, since block is a divisor and a loop step below.
  const auto block = static_cast<std::uint64_t>(std::max<std::int16_t>(ui::settings().scan_block_size(), 1));
  // Capped because the last block may be shorter than the others.
  const std::uint64_t reached = std::min<std::uint64_t>(std::uint64_t{scan::scan_state().blocks_done} * block, sectors);
  const std::vector<BadRunEntry> runs = bad_table_runs();
  // States are kept for the sectors the scan got to; the rest of the disc
  // is one untried area (the descriptor's size may be anything).
  std::uint64_t known = reached;
  // A run may lie past the last completed block, so the array grows to hold it, but not past the
  // disc's end.
  for (const BadRunEntry& r : runs) known = std::max(known, std::min(r.first + r.count, sectors));
  // Each block scanned read its zone; a failed one was examined to its end.
  std::vector<char> states(known, '?');
  const std::uint64_t zone = std::min<std::uint64_t>(scan::scan_state().read_zone, block);
  // Needs from < reached, or the unsigned subtraction wraps; both loops below ensure it.
  const auto finish = [&](std::uint64_t from, std::uint64_t count) {
    std::fill_n(states.begin() + static_cast<std::ptrdiff_t>(from), std::min(count, reached - from), '+');
  };
  for (std::uint64_t first = 0; first < reached; first += block) finish(first, zone);
  for (const BadRunEntry& r : runs) {
    for (std::uint64_t b = r.first / block * block; b < r.first + r.count && b < reached; b += block) finish(b, block);
  }
  // Must follow the finish calls, which would overwrite these marks with '+'.
  for (const BadRunEntry& r : runs)
    for (std::uint64_t s = r.first; s < r.first + r.count && s < known; ++s) states[s] = r.fatal ? '-' : SECTOR_NONFATAL;
  const std::uint32_t sector_bytes = cdrom::TRANSFER_SECTOR_BYTES;
  Mapfile m = mapfile_of_statuses(states, sector_bytes);
  // The untried tail joins a last area that is already '?', as when the zone is shorter than the
  // block, so that one stretch is not split in two.
  if (sectors > known) {
    if (!m.areas.empty() && m.areas.back().status == '?')
      m.areas.back().size += (sectors - known) * sector_bytes;
    else
      m.areas.push_back({known * sector_bytes, (sectors - known) * sector_bytes, '?'});
  }
  m.current_pos = reached * sector_bytes;
  m.current_status = reached >= sectors ? '+' : '?';
  return format_mapfile(m, {"Mapfile. Created by telvorn from its table of error sectors"});
}

// For the error table an empty result can still leave the .map on disk, when only the .csv failed.
std::vector<std::string> save_export(ui::ExportScreen screen, const std::string& stamp) {
  std::vector<std::string> names;
  switch (screen) {
    case ui::ExportScreen::ERROR_TABLE:
      names = {"telvorn-errors-" + stamp + ".map", "telvorn-errors-" + stamp + ".csv"};
      if (!save_text(names[0], bad_table_mapfile()) || !save_text(names[1], bad_runs_csv(bad_table_runs()))) return {};
      break;
    case ui::ExportScreen::DRIVE_TABLE:
      names = {"telvorn-drives-" + stamp + ".csv"};
      if (!save_text(names[0], drive_table_csv(drive_table_records()))) return {};
      break;
    case ui::ExportScreen::GRAPH:
      names = {"telvorn-graph-" + stamp + ".png"};
      if (std::vector<std::uint8_t> png; !platform::encode_png(platform::framebuffer(), png) ||
                                           !save_bytes(names[0], png.data(), png.size()))
        return {};
      break;
  }
  return names;
}

void export_screen(ui::ExportScreen screen) {
  // Preset for the one failure that does not pass through save_bytes, a failed encode_png; a
  // failed write replaces it.
  g_why = "the picture could not be encoded";
  const std::vector<std::string> names = save_export(screen, stamp_now());
  std::string text = names.empty() ? "Could not save into " : "Saved";
  // The names share their stem: the others are given by their extension.
  for (std::size_t i = 0; i < names.size(); ++i) text += i == 0 ? " " + names[i] : ", " + names[i].substr(names[i].rfind('.'));
  if (!names.empty()) text += " in ";
  // A directory too long for the line keeps its end.
  const bool graph = screen == ui::ExportScreen::GRAPH;
  const std::size_t width = graph ? 80 : static_cast<std::size_t>(std::max(ui::screen_cols - 2, 20));
  std::string where = current_dir();
  const std::string why = names.empty() ? ": " + g_why : "";
  // The second condition keeps the unsigned subtraction from wrapping; when it fails, the notice
  // functions cut the line instead. On a graph, "Saved telvorn-graph-20250102-030405.png in "
  // takes 43 of 80 characters, so a directory of 60 is shown as "..." and its last 34.
  if (text.size() + where.size() + why.size() > width && width > text.size() + why.size() + 3)
    where = "..." + where.substr(where.size() - (width - text.size() - why.size() - 3));
  text += where + why;
  if (graph)
    tell_on_graph(text);
  else
    tell_on_text_screen(text);
}

}  // namespace report
