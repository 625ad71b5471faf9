#include "app/command_loop.h"

#include "app/disc_health.h"
#include "app/system_screen.h"
#include "cdrom/disc_info.h"
#include "cdrom/driver.h"
#include "contents/contents_list.h"
#include "contents/walk.h"
#include "measure/cache_test.h"
#include "measure/drive_table.h"
#include "measure/schedule_graph.h"
#include "measure/speed_test.h"
#include "measure/total_test.h"
#include "report/screen_export.h"
#include "scan/bad_files.h"
#include "scan/bad_sector_table.h"
#include "scan/scan_engine.h"
#include "platform/machine/machine.h"
#include "ui/menu.h"

namespace app {

namespace {
void contents_of_active_drive() {
  char root[8];
  active_drive_root(root);
  contents::write_contents_list(root);
}
void bad_files_of_active_drive() {
  char root[8];
  active_drive_root(root);
  scan::search_bad_files(root);
}
// The table repaints the home screen itself when it closes.
void drive_table() {
  measure::measure_hooks().show_system_screen = show_system_screen;
  measure::show_drive_table();
}
// The menu form of the cache test; its failure is in pending_error.
void cache_test_from_menu() { measure::run_cache_test(false); }
// The total test repaints the home screen after the cache graph and when
// its table closes.
void total_test() {
  measure::measure_hooks().show_system_screen = show_system_screen;
  measure::run_total_test();
}
// The end of a scan that ran the file search shows the home screen itself.
void scan_active_drive() {
  scan::scan_hooks().show_system_screen = show_system_screen;
  install_scan_health_hooks();
  scan::run_scan();
}
}  // namespace

// One row per command. A handler that takes the root of the active drive gets
// a small wrapper that builds it with active_drive_root.
const Command COMMANDS[] = {
    {CMD_DISC_INFO, show_disc_information_with_fingerprint, false},
    {CMD_SUMMARY_SIZE, contents::show_summary_size, false},
    {CMD_CONTENTS_FILE, contents_of_active_drive, false},
    {CMD_SPEED, measure::run_speed_test, false},
    {CMD_CACHE, cache_test_from_menu, true},
    {CMD_TOTAL_TEST, total_test, false},
    {CMD_DRIVE_TABLE, drive_table, false},
    {CMD_SCHEDULE, measure::show_schedule, false},
    {CMD_SCAN, scan_active_drive, false},
    {CMD_BAD_SECTORS, scan::show_bad_sector_table, true},
    {CMD_BAD_FILES, bad_files_of_active_drive, true},
};
const int COMMAND_COUNT = sizeof COMMANDS / sizeof COMMANDS[0];

std::uint32_t enable_mask = 0;

namespace {
const Command* find_in(std::span<const Command> commands, int code) {
  for (const Command& c : commands)
    if (c.code == code) return &c;
  return nullptr;
}
}  // namespace

const Command* find_command(int code) { return find_in({COMMANDS, std::size_t(COMMAND_COUNT)}, code); }

void active_drive_root(char* text) {
  text[0] = cdrom::active_drive_letter();
  text[1] = ':';
  text[2] = 0;
}

int run_command_loop(int activate, std::span<const Command> commands) {
  ui::export_hook = report::export_screen;
  enable_mask = 0;
  for (int i = 0; i < cdrom::cd_drive_count() && i < 32; ++i) enable_mask |= 1u << i;
  for (;;) {
    if (platform::pending_error().load() != 0) {
      show_system_screen();
      platform::pending_error().store(0);
      platform::error_detail().clear();
    }
    const int code = ui::menu_run(static_cast<std::uint16_t>(enable_mask & 0xFFFF),
                                  static_cast<std::uint16_t>(enable_mask >> 16), activate);
    const Command* c = find_in(commands, code);
    if (!c) return 0;
    if (c->handler) c->handler();
    if (c->system_screen_after) show_system_screen();
  }
}

}  // namespace app
