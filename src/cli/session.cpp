/*
 * Prepares one command-line run: engines bound to a clock, the settings read, the stop signals
 * taken over and a single drive put into the table. A signal sets one process-wide flag, which
 * interrupted() reads and all sessions share, and raises the Ctrl-Break error in the engine
 * sessions. Once a Session exists, open_drive or use_drive fills its table; both end in
 * describe_drive, which records what drive() returns.
 */
#include "cli/session.h"

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <utility>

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

std::atomic<int> stop_requested{0};
// A signal handler may use an atomic only when it is lock-free; elsewhere the build stops here.
static_assert(std::atomic<int>::is_always_lock_free);

// The engines stop at their next poll of pending_error, as for Ctrl-Break.
void on_stop_signal(int) {
  stop_requested.store(1);
  platform::raise_in_every_session(platform::ERROR_CTRL_BREAK);
}

// The handlers are the process's: taken by the first session, given back
// by the last.
std::mutex signals_lock;
int signal_holders = 0;
struct sigaction old_int, old_term, old_hup, old_pipe;

void hold_signals() {
  std::lock_guard<std::mutex> hold(signals_lock);
  // Only the step from 0 to 1 installs handlers. A second installation would save on_stop_signal
  // as the old action, and the originals could no longer be put back.
  if (signal_holders++ > 0) return;
  stop_requested.store(0);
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

void release_signals() {
  std::lock_guard<std::mutex> hold(signals_lock);
  // With two sessions the first release goes from 2 to 1 and leaves the handlers in place; the
  // second reaches 0 and restores them.
  if (--signal_holders > 0) return;
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGTERM, &old_term, nullptr);
  sigaction(SIGHUP, &old_hup, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);
}

std::unique_ptr<platform::Clock> make_clock(bool virtual_clock) {
  std::unique_ptr<platform::Clock> real = platform::make_real_clock();
  if (!virtual_clock) return real;
  return std::make_unique<platform::VirtualClock>(real->local_time());
}

}  // namespace

bool interrupted() { return stop_requested.load() != 0; }

std::string error_text(int code) {
  const char* text = app::error_message(code);
  return text ? std::string(text) : "error " + std::to_string(code);
}

// Without a handler a failed read inside a directory search is answered
// Fail: the search reports it, nobody is asked.
Session::Session(const platform::FilePlaces& places, bool virtual_clock)
    : places_(places), clock_(make_clock(virtual_clock)), engines_(clock_.get()), bound_(engines_), start_(places, nullptr) {
  start_.read_settings();
  hold_signals();
}

Session::~Session() {
  // This body runs before the members are destroyed, so bound_ still ties the thread to engines_
  // while the drives are cleared.
  release_signals();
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
    // The first path that opens wins; the reasons for the others are dropped, and only an empty
    // result is an error.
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
  // The change goes only from real to virtual. The assignment destroys the old clock, so the raw
  // pointer in engines_ must be set anew at once.
  if (virtual_clock && !clock_->is_virtual()) {
    clock_ = make_clock(true);
    engines_.clock = clock_.get();
  }
  describe_drive(path);
  return true;
}

void Session::use_drive(std::unique_ptr<platform::DriveProvider> drive, const std::string& path) {
  platform::clear_drives();
  platform::add_drive(std::move(drive));
  describe_drive(path);
}

// Needs the drive already in the table, since drive 0 is used unchecked. A path that is a block
// device gives "device" whatever the description says.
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
