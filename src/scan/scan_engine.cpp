#include "scan/scan_engine.h"

#include <algorithm>

#include "cdrom/disc_info.h"
#include "cdrom/driver.h"
#include "cdrom/timing.h"
#include "platform/dos/buffers.h"
#include "platform/graphics/graphics.h"
#include "platform/machine/engine_session.h"
#include "platform/machine/machine.h"
#include "platform/machine/vga_colours.h"
#include "scan/bad_files.h"
#include "scan/bad_sector_table.h"
#include "scan/failed_block.h"
#include "scan/scan_display.h"
#include "scan/scan_loop.h"
#include "scan/scan_state.h"
#include "ui/events.h"
#include "ui/export_key.h"
#include "ui/settings.h"
#include "ui/text_screen.h"
#include "platform/machine/error_codes.h"

namespace scan {

ScanHooks& scan_hooks() { return platform::engine_session().part<ScanHooks>(); }

namespace {

using platform::LIGHT_GREEN, platform::LIGHT_RED, platform::YELLOW;
constexpr std::int16_t BLOCK_SIZE_KEYS[] = {25, 50, 100};          // "1".."3"
constexpr std::int16_t EFFICIENCY_KEYS[] = {100, 80, 50, 30, 10};  // "4".."8"
constexpr std::uint32_t SMALLEST_BLOCK = 25;

std::uint32_t sector_bytes() { return cdrom::TRANSFER_SECTOR_BYTES; }

std::uint64_t disc_sectors() { return cdrom::scan_sectors(); }

// The plan follows the settings, which the keys change in place.
void make_plan() { scan_state().plan = plan_from_settings(disc_sectors(), sector_bytes()); }

enum class KeyResult { GO_ON, STOP, RESTART };

KeyResult handle_scan_key(std::uint16_t key) {
  if (key == ui::KEY_ESC) {
    platform::setcolor(LIGHT_GREEN);
    platform::outtextxy(100, 210, "Scanning has interrupted.Do you want to finish? (Y/N) ");
    const auto answer = static_cast<char>(ui::keyboard_call(0) & 0xFF);
    if (answer == 'y' || answer == 'Y') return KeyResult::STOP;
    draw_scan_screen();
    return KeyResult::GO_ON;
  }
  if (handle_diagram_key(key) || ui::export_key(key, ui::ExportScreen::GRAPH)) return KeyResult::GO_ON;
  if (key == ui::KEY_F6) {  // the earlier scan's curve, shown or hidden
    scan_state().earlier_curve_shown = !scan_state().earlier_curve_shown;
    draw_scan_screen();
    return KeyResult::GO_ON;
  }
  const char c = static_cast<char>(key & 0xFF);
  if (c >= '1' && c <= '3') {
    ui::settings().set_i16(ui::OFS_SCAN_BLOCK_SIZE, BLOCK_SIZE_KEYS[c - '1']);
    return KeyResult::RESTART;
  }
  if (c >= '4' && c <= '8') {
    ui::settings().set_i16(ui::OFS_SCAN_EFFICIENCY, EFFICIENCY_KEYS[c - '4']);
    make_plan();
  }
  return KeyResult::GO_ON;
}

// One pass from sector 0 (the start, or a restart by a block size key).
// True when a block size key asked for another pass.
bool scan_pass() {
  ScanState& st = scan_state();
  make_plan();
  st.blocks_done = 0;
  st.graph_x_offset = 0;
  st.graph_y_offset = 0;
  draw_scan_screen();
  platform::setcolor(YELLOW);
  st.last_point = Point{0, 0};

  st.c2_bytes.clear();
  std::fill(st.block_marks.begin(), st.block_marks.end(), BLOCK_READ);
  cdrom::take_c2();  // none of an earlier pass

  ScanObserver screen;
  screen.block = [&st](const BlockReport& b) {
    bool c2 = false;
    for (const auto& [sector, bytes] : cdrom::take_c2()) {
      std::uint32_t& most = st.c2_bytes[sector];
      most = std::max(most, bytes);
      c2 = c2 || (sector >= b.first && sector < b.end);
    }
    if (b.ends_scan) return;  // neither sampled nor plotted
    // A block without data at the bottom of the scale, in grey.
    if (b.index < st.block_marks.size())
      st.block_marks[b.index] = b.no_data ? BLOCK_NO_DATA : c2 ? BLOCK_C2 : BLOCK_READ;
    plot_sample();
    st.last_point = sample_point(static_cast<std::uint32_t>(b.index), b.sample);
  };
  screen.between_blocks = [] {
    while (ui::keyboard_call(1) != 0) {
      const KeyResult r = handle_scan_key(ui::read_key());
      if (r == KeyResult::STOP) return Next::STOP;
      if (r == KeyResult::RESTART) return Next::RESTART;
    }
    show_scan_statistics();
    show_error_panel();
    return Next::GO_ON;
  };
  return run_pass(0, st.plan.blocks(), screen).how == PassEnd::RESTART;
}

// Audio tracks the drive could not read leave the scan short of the disc.
bool covered_whole_disc() {
  return scan_state().blocks_done == scan_state().plan.blocks() && platform::pending_error() == 0 && scan_state().audio_note.empty();
}

constexpr const char* END_MESSAGE = "Scanning has finished now. Press any key.";
constexpr int END_X = 100, END_MESSAGE_Y = 210, END_LINES_Y = 225, END_LINE_PX = 10;

// The end message and the end hook's lines in a box of their own, so that
// no curve runs under them; the verdict's word sets its colour (not a path
// below it that holds one), none of them the curves' own: degrading light
// magenta, damaged white on red.
void show_end(const std::vector<std::string>& lines) {
  int width = platform::textwidth(END_MESSAGE);
  for (const std::string& line : lines) width = std::max(width, platform::textwidth(line.c_str()));
  const int bottom = END_LINES_Y + END_LINE_PX * static_cast<int>(lines.size()) + 1;
  platform::setfillstyle(platform::SOLID_FILL, platform::BLACK);
  platform::bar(END_X - 4, END_MESSAGE_Y - 4, END_X + width + 3, bottom);
  platform::setcolor(platform::LIGHT_GREY);
  platform::line(END_X - 4, END_MESSAGE_Y - 4, END_X + width + 3, END_MESSAGE_Y - 4);
  platform::line(END_X + width + 3, END_MESSAGE_Y - 4, END_X + width + 3, bottom);
  platform::line(END_X + width + 3, bottom, END_X - 4, bottom);
  platform::line(END_X - 4, bottom, END_X - 4, END_MESSAGE_Y - 4);
  platform::setcolor(LIGHT_GREEN);
  platform::outtextxy(END_X, END_MESSAGE_Y, END_MESSAGE);
  int y = END_LINES_Y;
  for (const std::string& line : lines) {
    int colour = LIGHT_GREEN;
    if (line.rfind("Verdict: ", 0) == 0) {
      if (line.find("degrading") != std::string::npos) colour = platform::LIGHT_MAGENTA;
      if (line.find("damaged") != std::string::npos) {
        platform::setfillstyle(platform::SOLID_FILL, platform::RED);
        platform::bar(END_X - 1, y - 1, END_X + platform::textwidth(line.c_str()), y + 8);
        colour = platform::WHITE;
      }
    }
    platform::setcolor(colour);
    platform::outtextxy(END_X, y, line.c_str());
    y += END_LINE_PX;
  }
}

void show_end_screen(const std::vector<std::string>& lines) {
  draw_scan_screen();
  // The redrawn screen keeps the panel's values, for the eye and for F9.
  show_scan_statistics();
  show_error_panel();
  show_end(lines);
}

void end_of_scan() {
  const ScanHooks& hooks = scan_hooks();
  std::vector<std::string> lines = hooks.end ? hooks.end(covered_whole_disc()) : std::vector<std::string>();
  std::vector<platform::Track> tracks = cdrom::active_tracks();
  if (scan_state().audio_sectors)
    for (platform::Track& t : tracks) t.audio = false;
  const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(scan_state().plan.sectors, UINT32_MAX));
  if (!scan_state().audio_note.empty()) lines.push_back("Audio tracks not read: " + scan_state().audio_note);
  for (const platform::NoDataRange& n : platform::no_data_ranges(tracks, count))
    lines.push_back("Not scanned: sectors " + std::to_string(n.first) + "-" + std::to_string(n.first + n.count - 1) +
                    (n.audio_track != 0 ? ", audio track " + std::to_string(n.audio_track) : ", no track there"));
  // An audio disc has no files to search.
  const bool search = ui::settings().search_after_scan() != 0 && bad_table().bad_run_count > 0 && !scan_state().audio_disc;
  // The verdict must be seen before the file search takes the screen, so
  // with lines to show the end message comes first and its key starts the search.
  if (!search || !lines.empty()) {
    show_end_screen(lines);
    // F6 shows and hides the earlier curve here as during the scan; F9
    // saves the screen; any other key goes on.
    for (;;) {
      const std::uint16_t key = ui::keyboard_call(0);
      if (ui::export_key(key, ui::ExportScreen::GRAPH)) continue;
      if (key != ui::KEY_F6) break;
      scan_state().earlier_curve_shown = !scan_state().earlier_curve_shown;
      show_end_screen(lines);
    }
  }
  platform::closegraph();
  if (!search) return;
  ui::flush_screen();
  ui::draw_status_line();
  const char root[3] = {cdrom::active_drive_letter(), ':', '\0'};
  search_bad_files(root);
  if (hooks.show_system_screen) hooks.show_system_screen();
}

}  // namespace

std::uint16_t block_sample(std::uint32_t bytes, std::uint32_t ms) {
  if (ms == 0) ms = 1;  // a read within one millisecond
  const std::uint32_t kbps = (bytes * 1000u / ms) >> 10;
  // A sample is 16 bits: a faster read shows as the largest, not wrapped round to a slow one.
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(kbps, 0xFFFF));
}

ScanStatistics scan_statistics() {
  const ScanState& st = scan_state();
  ScanStatistics s;
  // Past a short last block, the disc's end.
  const std::uint64_t covered = std::min(st.plan.block_first(st.blocks_done), st.plan.sectors);
  s.current_sector = static_cast<std::uint32_t>(covered);
  if (st.blocks_done == 0) return s;
  s.average_speed = st.speed_sum / st.blocks_done;
  const std::uint32_t elapsed_ms = st.read_end_ms - st.scan_start_ms;
  s.common_speed = static_cast<std::uint32_t>(static_cast<double>(covered) * 1000.0 * st.plan.sector_bytes /
                                              std::max<std::uint32_t>(elapsed_ms, 1) / 1024.0);
  s.elapsed_s = elapsed_ms / 1000;
  // Of all the scan covers: audio tracks after the volume too.
  const std::uint64_t total = std::max<std::uint64_t>(st.plan.sectors, cdrom::volume_drive_sectors());
  s.estimated_s = static_cast<std::uint32_t>(static_cast<double>(total) * s.elapsed_s / s.current_sector);
  return s;
}

namespace {

void run_scan_screen() {
  ScanState& st = scan_state();
  st.medium = cdrom::active_media_generation();
  bad_table_clear();
  make_plan();
  st.earlier_curve.clear();
  st.earlier_curve_shown = true;
  if (const ScanHooks& hooks = scan_hooks(); hooks.start) hooks.start();
  const auto volume = static_cast<std::int32_t>(cdrom::volume_drive_sectors());
  st.graph_x_scale = volume / 10000 * 1000 + 1000;
  // The samples cover what is scanned: audio tracks after the volume too.
  const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(disc_sectors(), INT32_MAX));
  st.graph_y_scale = 50;
  st.y_scale_auto = true;
  if (!platform::enter_graph_screen()) return;
  // Room for every block of the smallest block size, so that a restart with
  // smaller blocks needs no allocation while the scan runs.
  st.speed_samples.assign(count / std::min(st.plan.block, SMALLEST_BLOCK) + 1, 0);
  st.block_marks.assign(st.speed_samples.size(), BLOCK_READ);

  while (scan_pass()) {
  }
  end_of_scan();
}

}  // namespace

void run_scan() {
  ScanState& st = scan_state();
  const std::vector<platform::Track> tracks = cdrom::active_tracks();
  const bool audio = std::any_of(tracks.begin(), tracks.end(), [](const platform::Track& t) { return t.audio; });
  st.audio_disc = audio && std::none_of(tracks.begin(), tracks.end(), [](const platform::Track& t) { return !t.audio; });
  if (st.audio_disc)
    cdrom::take_audio_disc(platform::tracks_end(tracks));
  else
    cdrom::refresh_disc_info();
  if (platform::pending_error() != 0) return;
  // Audio tracks are read as data tracks are, where the drive can.
  st.audio_note.clear();
  st.audio_sectors = audio && cdrom::read_audio_sectors(true, st.audio_note);
  if (st.audio_sectors) st.audio_note.clear();
  run_scan_screen();
  if (st.audio_sectors) {
    std::string ignored;
    cdrom::read_audio_sectors(false, ignored);
    cdrom::take_c2();
  }
  st.audio_sectors = false;
}

}  // namespace scan
