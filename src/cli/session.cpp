#include "cli/session.h"

#include <signal.h>
#include <sys/stat.h>

#include "app/config_file.h"
#include "app/system_screen.h"
#include "cdrom/disc_info.h"
#include "cdrom/driver.h"
#include "platform/dos/buffers.h"
#include "platform/dos/files.h"
#include "platform/dos/program_dir.h"
#include "platform/drives/drive.h"
#include "platform/drives/drive_args.h"
#include "platform/drives/device_drive.h"
#include "platform/machine/machine.h"
#include "platform/machine/engine_session.h"
#include "ui/settings.h"
#include "platform/machine/error_codes.h"

namespace cli {

namespace {

volatile sig_atomic_t stop_requested = 0;

// The engines stop at their next poll of pending_error, as for Ctrl-Break.
void on_stop_signal(int) {
  stop_requested = 1;
  platform::raise_in_every_session(platform::ERROR_CTRL_BREAK);
}

struct sigaction old_int, old_term, old_hup, old_pipe;

}  // namespace

bool interrupted() { return stop_requested != 0; }

std::string error_text(int code) {
  const char* text = app::error_message(code);
  return text ? std::string(text) : "error " + std::to_string(code);
}

Session::Session(const platform::FilePlaces& places, bool virtual_clock) : clock_(platform::make_real_clock()) {
  if (virtual_clock) clock_ = std::make_unique<platform::VirtualClock>(clock_->local_time());
  frontend_.set_graphics_available(false);
  platform::reset_machine(clock_.get(), &frontend_);
  ui::reset_settings();
  cdrom::reset_disc_info();
  app::program_dir = places.config_dir;
  platform::set_program_dir(places.data_dir);
  app::load_settings(app::config_path());
  // Without a handler a failed read inside a directory search is answered
  // Fail: the search reports it, nobody is asked.
  platform::set_critical_error_handler(nullptr);
  platform::sector_buffer() = static_cast<std::uint8_t*>(platform::dos_alloc_long(platform::SECTOR_BUFFER_SIZE));

  stop_requested = 0;
  struct sigaction sa{};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, &old_int);
  sigaction(SIGTERM, &sa, &old_term);
  // A closed terminal stops a run as Ctrl-C does: its report still goes out.
  sigaction(SIGHUP, &sa, &old_hup);
  // A reader gone is a failed write of the report, said and exit status 2.
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &old_pipe);
}

Session::~Session() {
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGTERM, &old_term, nullptr);
  sigaction(SIGHUP, &old_hup, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  platform::dos_free(platform::sector_buffer());
  platform::sector_buffer() = nullptr;
  platform::clear_drives();
}

bool Session::open_drive(const std::string& drive, std::string& error) {
  if (!platform::sector_buffer()) {
    error = "not enough memory for the work buffer";
    return false;
  }
  platform::clear_drives();
  std::string path = drive;
  if (path.empty()) {
    for (const std::string& p : platform::machine_optical_drive_paths()) {
      std::string ignored;
      if (platform::add_drive_from_argument(p, ignored)) {
        path = p;
        break;
      }
    }
    if (path.empty()) {
      error = "no optical drive found (name a drive, image or profile)";
      return false;
    }
  } else if (!platform::add_drive_from_argument(path, error)) {
    return false;
  }
  bool virtual_clock = clock_->is_virtual();
  if (!platform::choose_clock({path}, virtual_clock, clock_line_, error)) return false;
  if (virtual_clock && !clock_->is_virtual()) {
    clock_ = std::make_unique<platform::VirtualClock>(clock_->local_time());
    platform::machine().clock = clock_.get();
  }
  describe_drive(path);
  return true;
}

void Session::use_drive(std::unique_ptr<platform::DriveProvider> drive, const std::string& path) {
  platform::clear_drives();
  platform::add_drive(std::move(drive));
  describe_drive(path);
}

void Session::describe_drive(const std::string& path) {
  cdrom::detect_cdrom_driver();
  cdrom::selected_cd_drive() = 0;
  platform::DriveProvider* d = platform::drive_at(0);
  drive_.name = d->short_name();
  drive_.path = path;
  struct stat st{};
  const std::string desc = d->description();
  drive_.kind = (::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) ? "device"
                : desc.rfind("simulated", 0) == 0                       ? "simulated"
                                                                        : "image";
}

}  // namespace cli
