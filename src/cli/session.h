// What a command-line run sets up before its command: its engines on a
// clock of its own, the start every run makes (the settings of telvorn.cfg,
// the work buffer), the one drive, and Ctrl-C, SIGTERM and SIGHUP as a
// request to stop.
#pragma once
#include <memory>
#include <string>

#include "platform/dos/user_dirs.h"
#include "app/startup.h"
#include "platform/drives/drive.h"
#include "platform/machine/clock.h"
#include "platform/machine/engine_session.h"
#include "report/scan_report.h"

namespace cli {

// Exit statuses.
constexpr int EXIT_CLEAN = 0;        // done, nothing bad found
constexpr int EXIT_BAD_FOUND = 1;    // done, bad sectors found (scan, files)
constexpr int EXIT_FAILED = 2;       // usage or drive error
constexpr int EXIT_INTERRUPTED = 3;  // Ctrl-C, SIGTERM or SIGHUP

class Session {
 public:
  // config_dir: where telvorn.cfg is looked for (with its trailing slash).
  // Settings are read from where the full-screen program keeps them.
  // virtual_clock: time passes only in the program's waits and the
  // simulated drives' reads, as with the full-screen --clock=virtual.
  // The session's engines are bound to the thread that makes it, until it
  // ends: two sessions on two threads share nothing of their engines.
  explicit Session(const platform::FilePlaces& places, bool virtual_clock = false);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Puts `drive` (empty: the machine's first optical drive) into the drive
  // table as D:. False with a one-line reason. A drive on virtual time puts
  // the run on the virtual clock, and clock_line() then says so.
  bool open_drive(const std::string& drive, std::string& error);
  // Puts a drive made elsewhere into the table as D: (the station's turn
  // of one of its drives), named by path.
  void use_drive(std::unique_ptr<platform::DriveProvider> drive, const std::string& path);
  const report::DriveDesc& drive() const { return drive_; }
  const std::string& clock_line() const { return clock_line_; }
  platform::Clock& clock() { return *clock_; }
  const platform::FilePlaces& places() const { return places_; }

 private:
  void describe_drive(const std::string& path);
  platform::FilePlaces places_;
  std::unique_ptr<platform::Clock> clock_;
  platform::EngineSession engines_;
  platform::EngineSessionScope bound_;
  app::SessionStart start_;
  report::DriveDesc drive_;
  std::string clock_line_;
};

// True once Ctrl-C, SIGTERM or SIGHUP came (from the Session's start on).
bool interrupted();

// "telvorn: " and the message of a driver or program error code.
std::string error_text(int code);

}  // namespace cli
