#include "app/startup.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/about_box.h"
#include "app/command_loop.h"
#include "app/config_file.h"
#include "app/critical_error.h"
#include "app/file_chooser.h"
#include "app/menu_tree.h"
#include "app/ctrl_break.h"
#include "app/system_screen.h"
#include "cdrom/driver.h"
#include "platform/dos/buffers.h"
#include "platform/dos/files.h"
#include "platform/dos/program_dir.h"
#include "platform/dos/user_dirs.h"
#include "platform/drives/drive.h"
#include "platform/drives/drive_args.h"
#include "platform/frontends/headless.h"
#include "platform/frontends/terminal.h"
#include "platform/frontends/terminal_graphics.h"
#include "platform/frontends/window.h"
#include "platform/graphics/graphics.h"
#include "platform/machine/machine.h"
#include "platform/machine/printable.h"
#include "ui/detect.h"
#include "ui/events.h"
#include "ui/settings.h"
#include "ui/text_screen.h"
#include "cdrom/disc_info.h"

namespace app {

namespace {

constexpr const char* VERSION = TELVORN_VERSION;

void print_usage(std::FILE* out, const platform::FilePlaces& places) {
  std::fputs(
      "Usage: telvorn [OPTION...] [DRIVE...]\n"
      "Full-screen diagnostics for CD-ROM drives: disc information, speed and cache\n"
      "tests, a database of drive models, and a surface scan for unreadable sectors.\n"
      "\n"
      "Each DRIVE is an optical drive (/dev/sr0), a disc image (.iso, .cue/.bin,\n"
      ".nrg) or a simulated-drive profile (.drive); they become D:, E:, ... in the\n"
      "order given. With none, the machine's optical drives are used.\n"
      "\n"
      "  --frontend=terminal  draw in this terminal (the default)\n"
      "  --frontend=headless  run without a screen (ends at the first wait for a key)\n"
      "  --frontend=window    draw in a window of its own (needs a display)\n"
      "  --demo               add the demo drive, a simulated drive with a disc of a\n"
      "                       few bad sectors that comes with telvorn\n"
      "  --clock=virtual      let time pass only in the program's own waits and the\n"
      "                       simulated drives' reads: their long tests take no real\n"
      "                       time (the status line's clock runs ahead meanwhile)\n"
      "  --help               show this text\n"
      "  --version            show the version\n"
      "\n"
      "Command-line runs (no full screen; telvorn COMMAND --help for their options):\n"
      "  telvorn info|contents|speed|scan|files|history [--json] [--mapfile FILE]\n"
      "          [--block N] [--efficiency P] [--reaction R] [--from S] [--to S] [DRIVE]\n"
      "  telvorn copy DRIVE DIR, telvorn catalog list|find|show|note|export|import,\n"
      "  telvorn watch DRIVE... (the station)\n"
      "\n",
      out);
  std::fprintf(out,
               "Settings, colours and input history: %stelvorn.cfg\n"
               "Database of measured drive models:   %scdd.lst\n",
               places.config_dir.c_str(), places.data_dir.c_str());
}

// Said on stderr once the terminal is the user's again.
std::string g_exit_notice;
std::string g_demo_drive;
bool g_offer_chooser = false;

// Passes the status through, so callers can return it in one step. The notice contains a path,
// hence printable(). The window and terminal paths stop their frontend before calling this.
int say_exit_notice(int status) {
  if (!g_exit_notice.empty()) std::fprintf(stderr, "%s\n", platform::printable(g_exit_notice).c_str());
  return status;
}

// show_system_screen() fills the screen buffer without flushing it, so the status line is added
// first and both appear together.
void repaint_home() {
  show_system_screen();
  ui::draw_status_line();
  ui::flush_screen();
}

}  // namespace

SessionStart::SessionStart(const platform::FilePlaces& places, platform::CriticalErrorHandler critical) {
  ui::reset_settings();
  cdrom::reset_disc_info();
  cdrom::selected_cd_drive() = 0;
  program_dir() = places.config_dir;
  platform::set_program_dir(places.data_dir);  // where the measure folder finds cdd.lst
  platform::set_critical_error_handler(critical);
  platform::sector_buffer() = static_cast<std::uint8_t*>(platform::dos_alloc_long(platform::SECTOR_BUFFER_SIZE));
}

bool SessionStart::read_settings() { return load_settings(config_path()); }

SessionStart::~SessionStart() {
  platform::dos_free(platform::sector_buffer());
  platform::sector_buffer() = nullptr;
}

bool SessionStart::buffer_ready() const { return platform::sector_buffer() != nullptr; }

void startup_init() {
  // Memory is the heap's and the keyboard repeat the terminal's: nothing to
  // shrink or program here.
  ui::processor_class = static_cast<std::uint8_t>(ui::detect_processor());
  ui::video_class = static_cast<std::uint8_t>(ui::detect_video());
  cdrom::detect_cdrom_driver();
  ui::save_user_screen();
  ui::alloc_screen_buffers();
  repaint_home();
}

namespace {
// The drive chosen from the list becomes D:, and the home screen shows it.
// One that cannot be used is said, with the reason, in the error window the
// command loop shows first; the home screen then has no drive.
void open_chosen_drive() {
  char cwd[4096];
  const std::string path = choose_drive_file(::getcwd(cwd, sizeof cwd) ? cwd : "/");
  std::string error;
  if (!path.empty()) {
    if (platform::add_drive_from_argument(path, error)) {
      cdrom::detect_cdrom_driver();
    } else {
      // The name on a line of its own, by its end when it is long, and
      // the reason under it: both stay whole in the window.
      std::string reason = error;
      if (reason.rfind(path + ": ", 0) == 0) reason.erase(0, path.size() + 2);
      std::string name = platform::printable(path);
      if (name.size() > 66) name = "..." + name.substr(name.size() - 63);
      platform::pending_error().store(platform::ERROR_OPENING_FILE);
      platform::error_detail() = name + ":\n" + platform::printable(reason);
    }
  }
  repaint_home();
}
}  // namespace

// Both places are the same directory here, so the settings and the drive database lie side by
// side.
int run_program(platform::Frontend& frontend, platform::Clock& clock, const std::string& dir) {
  return run_program(frontend, clock, platform::FilePlaces{dir, dir});
}

int run_program(platform::Frontend& frontend, platform::Clock& clock, const platform::FilePlaces& places) {
  platform::reset_machine(&clock, &frontend);
  SessionStart start(places, critical_error_handler);
  install_ctrl_break_handler();
  platform::set_resize_handler(ui::handle_screen_resize);
  g_exit_notice.clear();
  // A menu table past the engine's limits would overrun its save area; the
  // built-in one is checked by its tests, so this only guards a broken build.
  if (!install_builtin_menu()) return 1;

  int status = 0;
  try {
    startup_init();
    if (!start.buffer_ready()) {
      ui::restore_user_screen();
      return 0;
    }
    if (start.read_settings()) {
      // The geometry was set up from the built-in top_rows.
      if (ui::settings().top_rows() != ui::BUILTIN_SETTINGS.top_rows()) {
        ui::measure_screen();
        ui::alloc_screen_buffers();
        repaint_home();
      }
    } else {
      draw_about_box();
    }
    // The graphics driver and the stroked fonts are built into the program:
    // there is nothing to register.

    if (g_offer_chooser && cdrom::cd_drive_count() == 0) open_chosen_drive();
    run_command_loop(0);
    std::string why;
    // The per-user folder is made when the settings go into it, so a folder
    // that cannot be made is the reason told, not the file it would hold.
    const bool folder = !places.per_user || platform::make_dirs(places.config_dir);
    if (!folder) why = std::strerror(errno);
    if (!folder || !save_settings(config_path(), &why))
      g_exit_notice = "telvorn: settings not saved to " + config_path() + ": " + why;
    ui::restore_user_screen();
  } catch (const ProgramAbort&) {
    // Abort at a critical error: the screen is given back, nothing is saved.
    if (platform::graphics_active()) platform::closegraph();
    ui::restore_user_screen();
    status = EXIT_ABORTED;
  }
  platform::set_resize_handler(nullptr);
  return status;
}

const std::string& exit_notice() { return g_exit_notice; }

namespace {
// What --help and --version print must arrive: a full disc or a closed
// stdout is said, not lost.
bool stdout_written() {
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  std::fprintf(stderr, "telvorn: standard output: %s\n", errno ? std::strerror(errno) : "write error");
  return false;
}
}  // namespace

std::string find_demo_drive(const std::string& exe_dir) {
  std::string dir = exe_dir;
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  for (const char* rel : {"/../share/telvorn/demo/demo.drive", "/../demo/demo.drive"}) {
    const std::string path = dir + rel;
    if (::access(path.c_str(), R_OK) == 0) return path;
  }
  return {};
}

const std::string& demo_drive() { return g_demo_drive; }
void set_demo_drive(const std::string& path) { g_demo_drive = path; }
void offer_drive_chooser(bool on) { g_offer_chooser = on; }

int telvorn_main(int argc, char** argv) {
  const std::string exe_dir = platform::executable_dir(argc > 0 ? argv[0] : nullptr);
  const platform::FilePlaces places = platform::file_places(exe_dir);
  g_demo_drive = find_demo_drive(exe_dir);
  std::string frontend_name;
  std::string clock_name = "real";
  std::vector<std::string> drives;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (!options_done && a == "--") {
      options_done = true;
    } else if (!options_done && (a == "--help" || a == "-h")) {
      print_usage(stdout, places);
      return stdout_written() ? 0 : EXIT_USAGE;
    } else if (!options_done && a == "--version") {
      std::printf("telvorn %s\n", VERSION);
      return stdout_written() ? 0 : EXIT_USAGE;
    } else if (!options_done && a.rfind("--frontend=", 0) == 0) {
      frontend_name = a.substr(11);
    } else if (!options_done && a == "--frontend" && i + 1 < argc) {
      frontend_name = argv[++i];
    } else if (!options_done && a.rfind("--clock=", 0) == 0) {
      clock_name = a.substr(8);
    } else if (!options_done && a == "--demo") {
      if (g_demo_drive.empty()) {
        std::fputs("telvorn: the demo drive is not installed with this copy\n", stderr);
        return EXIT_USAGE;
      }
      drives.push_back(g_demo_drive);
    } else if (!options_done && a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "telvorn: unknown option '%s' (try --help)\n", platform::printable(a).c_str());
      return EXIT_USAGE;
    } else {
      drives.push_back(a);
    }
  }
  if (!frontend_name.empty() && frontend_name != "terminal" && frontend_name != "headless" &&
      frontend_name != "window") {
    std::fprintf(stderr, "telvorn: unknown frontend '%s' (terminal, window or headless)\n",
                 platform::printable(frontend_name).c_str());
    return EXIT_USAGE;
  }
  if (clock_name != "real" && clock_name != "virtual") {
    std::fprintf(stderr, "telvorn: unknown clock '%s' (real or virtual)\n", clock_name.c_str());
    return EXIT_USAGE;
  }

  platform::clear_drives();
  for (const std::string& d : drives) {
    std::string error;
    if (!platform::add_drive_from_argument(d, error)) {
      // The reason names the argument and may quote the file.
      std::fprintf(stderr, "telvorn: %s\n", platform::printable(error).c_str());
      return EXIT_USAGE;
    }
  }
  {
    bool virtual_clock = clock_name == "virtual";
    std::string line, error;
    if (!platform::choose_clock(drives, virtual_clock, line, error)) {
      std::fprintf(stderr, "telvorn: %s\n", platform::printable(error).c_str());
      return EXIT_USAGE;
    }
    if (!line.empty()) std::fprintf(stderr, "telvorn: %s\n", platform::printable(line).c_str());
    if (virtual_clock) clock_name = "virtual";
  }
  if (drives.empty()) {
    // A drive there but closed to this user is a set-up fault worth stopping
    // for: otherwise it would look like a machine without drives.
    std::string refused;
    platform::add_machine_optical_drives(&refused);
    if (!refused.empty()) {
      std::fprintf(stderr, "telvorn: %s\n", refused.c_str());
      return EXIT_USAGE;
    }
  }
  if (frontend_name.empty()) {
    if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) {
      std::fputs("telvorn: standard input and output must be a terminal (or use --frontend=headless)\n", stderr);
      return EXIT_USAGE;
    }
    frontend_name = "terminal";
  }

  // Made now, so that the first Total testing finds it.
  if (places.per_user) platform::make_dirs(places.data_dir);
  std::unique_ptr<platform::Clock> clock = platform::make_real_clock();
  if (clock_name == "virtual") clock = std::make_unique<platform::VirtualClock>(clock->local_time());
  if (frontend_name == "headless") {
    platform::HeadlessFrontend headless;
    return say_exit_notice(run_program(headless, *clock, places));
  }
  if (frontend_name == "window") {
    platform::WindowFrontend window;
    offer_drive_chooser(true);
    std::string error;
    if (!window.start(error)) {
      std::fprintf(stderr, "telvorn: cannot open a window: %s\n", error.c_str());
      return EXIT_USAGE;
    }
    const int status = run_program(window, *clock, places);
    window.stop();
    return say_exit_notice(status);
  }
  platform::TerminalFrontend terminal(STDIN_FILENO, STDOUT_FILENO);
  if (!terminal.start()) {
    std::fputs("telvorn: cannot take over the terminal\n", stderr);
    return EXIT_USAGE;
  }
  {
    // How the graphics screens can be drawn here; keys typed meanwhile are kept.
    std::string typed;
    platform::TerminalGraphicsConfig g = platform::probe_terminal_graphics(STDIN_FILENO, STDOUT_FILENO, 500, typed);
    const char* colorterm = std::getenv("COLORTERM");
    g.truecolor = colorterm && (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0);
    // A Linux console says what its font holds; any other terminal is known
    // by its name.
    platform::choose_console_symbols(g, std::getenv("TERM"), platform::console_font_characters(STDOUT_FILENO));
    platform::configure_terminal_graphics(g);
    terminal.set_graphics({platform::terminal_graphics_enter, platform::terminal_graphics_paint,
                           platform::terminal_graphics_leave});
    terminal.feed_input(typed);
  }
  const int status = run_program(terminal, *clock, places);
  terminal.stop();
  return say_exit_notice(status);
}

}  // namespace app
