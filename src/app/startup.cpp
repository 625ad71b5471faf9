#include "app/startup.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/about_box.h"
#include "app/command_loop.h"
#include "app/config_file.h"
#include "app/critical_error.h"
#include "app/menu_tree.h"
#include "app/ctrl_break.h"
#include "app/system_screen.h"
#include "cdrom/driver.h"
#include "platform/dos/buffers.h"
#include "platform/dos/files.h"
#include "platform/dos/program_dir.h"
#include "platform/drives/drive.h"
#include "platform/drives/drive_args.h"
#include "platform/frontends/headless.h"
#include "platform/frontends/terminal.h"
#include "platform/frontends/terminal_graphics.h"
#include "platform/frontends/window.h"
#include "platform/graphics/graphics.h"
#include "platform/machine/machine.h"
#include "ui/detect.h"
#include "ui/events.h"
#include "ui/settings.h"
#include "ui/text_screen.h"

namespace app {

namespace {

constexpr const char* VERSION = TELVORN_VERSION;

void print_usage(std::FILE* out) {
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
      "  --help               show this text\n"
      "  --version            show the version\n"
      "\n"
      "Command-line runs (no full screen; telvorn COMMAND --help for their options):\n"
      "  telvorn info|contents|speed|scan|files|history [--json] [--mapfile FILE]\n"
      "          [--block N] [--efficiency P] [--reaction R] [--from S] [--to S] [DRIVE]\n"
      "\n"
      "Settings, colours and input history live in telvorn.cfg beside the program.\n",
      out);
}

// Frees the work buffer at exit; allocated once at start-up.
struct SectorBufferOwner {
  ~SectorBufferOwner() {
    platform::dos_free(platform::sector_buffer);
    platform::sector_buffer = nullptr;
  }
};

void repaint_home() {
  show_system_screen();
  ui::draw_status_line();
  ui::flush_screen();
}

}  // namespace

std::string executable_dir(const char* argv0) {
  std::vector<char> buf(4096);
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  std::string path = n > 0 ? std::string(buf.data(), static_cast<std::size_t>(n)) : std::string(argv0 ? argv0 : "");
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void startup_init() {
  cdrom::selected_cd_drive = 0;
  // Memory is the heap's and the keyboard repeat the terminal's: nothing to
  // shrink or program here.
  ui::processor_class = static_cast<std::uint8_t>(ui::detect_processor());
  ui::video_class = static_cast<std::uint8_t>(ui::detect_video());
  cdrom::detect_cdrom_driver();
  ui::save_user_screen();
  ui::alloc_screen_buffers();
  repaint_home();
  cdrom::sector_size = 2048;
}

int run_program(platform::Frontend& frontend, platform::Clock& clock, const std::string& dir) {
  platform::reset_machine(&clock, &frontend);
  ui::reset_settings();
  install_ctrl_break_handler();
  install_critical_error_handler();
  platform::set_resize_handler(ui::handle_screen_resize);
  program_dir = dir;
  platform::set_program_dir(dir);  // where the measure folder finds cdd.lst
  // A menu table past the engine's limits would overrun its save area; the
  // built-in one is checked by its tests, so this only guards a broken build.
  if (!install_builtin_menu()) return 1;

  int status = 0;
  try {
    startup_init();

    platform::sector_buffer = static_cast<std::uint8_t*>(platform::dos_alloc_long(platform::SECTOR_BUFFER_SIZE));
    if (!platform::sector_buffer) {
      ui::restore_user_screen();
      return 0;
    }
    SectorBufferOwner owner;

    if (load_settings(config_path())) {
      // The geometry was set up from the built-in top_rows.
      if (ui::settings.top_rows() != ui::BUILTIN_SETTINGS.top_rows()) {
        ui::measure_screen();
        ui::alloc_screen_buffers();
        repaint_home();
      }
    } else {
      draw_about_box();
    }
    // The graphics driver and the stroked fonts are built into the program:
    // there is nothing to register.

    run_command_loop(0);
    save_settings(config_path());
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

int telvorn_main(int argc, char** argv) {
  std::string frontend_name;
  std::vector<std::string> drives;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (!options_done && a == "--") {
      options_done = true;
    } else if (!options_done && (a == "--help" || a == "-h")) {
      print_usage(stdout);
      return 0;
    } else if (!options_done && a == "--version") {
      std::printf("telvorn %s\n", VERSION);
      return 0;
    } else if (!options_done && a.rfind("--frontend=", 0) == 0) {
      frontend_name = a.substr(11);
    } else if (!options_done && a == "--frontend" && i + 1 < argc) {
      frontend_name = argv[++i];
    } else if (!options_done && a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "telvorn: unknown option '%s' (try --help)\n", a.c_str());
      return EXIT_USAGE;
    } else {
      drives.push_back(a);
    }
  }
  if (!frontend_name.empty() && frontend_name != "terminal" && frontend_name != "headless" &&
      frontend_name != "window") {
    std::fprintf(stderr, "telvorn: unknown frontend '%s' (terminal, window or headless)\n", frontend_name.c_str());
    return EXIT_USAGE;
  }

  platform::clear_drives();
  for (const std::string& d : drives) {
    std::string error;
    if (!platform::add_drive_from_argument(d, error)) {
      std::fprintf(stderr, "telvorn: %s\n", error.c_str());  // the reason names the argument
      return EXIT_USAGE;
    }
  }
  if (drives.empty()) platform::add_machine_optical_drives();
  if (frontend_name.empty()) {
    if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) {
      std::fputs("telvorn: standard input and output must be a terminal (or use --frontend=headless)\n", stderr);
      return EXIT_USAGE;
    }
    frontend_name = "terminal";
  }

  const std::unique_ptr<platform::Clock> clock = platform::make_real_clock();
  const std::string dir = executable_dir(argc > 0 ? argv[0] : nullptr);
  if (frontend_name == "headless") {
    platform::HeadlessFrontend headless;
    return run_program(headless, *clock, dir);
  }
  if (frontend_name == "window") {
    platform::WindowFrontend window;
    std::string error;
    if (!window.start(error)) {
      std::fprintf(stderr, "telvorn: cannot open a window: %s\n", error.c_str());
      return EXIT_USAGE;
    }
    const int status = run_program(window, *clock, dir);
    window.stop();
    return status;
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
    platform::configure_terminal_graphics(g);
    terminal.set_graphics({platform::terminal_graphics_enter, platform::terminal_graphics_paint,
                           platform::terminal_graphics_leave});
    terminal.feed_input(typed);
  }
  const int status = run_program(terminal, *clock, dir);
  terminal.stop();
  return status;
}

}  // namespace app
