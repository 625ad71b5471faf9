// The program from start to exit.
#pragma once
#include <string>

#include "platform/dos/user_dirs.h"
#include "platform/machine/clock.h"
#include "platform/machine/frontend.h"
#include "platform/dos/files.h"

namespace app {

// Exit status when the user answers Abort to a critical error.
constexpr int EXIT_ABORTED = 1;
// Exit status for a bad command line.
constexpr int EXIT_USAGE = 2;

// Parses the command line, takes over the screen, runs the program and gives
// everything back. Returns the exit status.
int telvorn_main(int argc, char** argv);

// The program's steps on a frontend and clock that are ready, with
// telvorn.cfg looked for in dir (ending in '/'; empty for the current
// directory). The drives are already in the table. Returns the exit status.
int run_program(platform::Frontend& frontend, platform::Clock& clock, const std::string& dir);
// The same with telvorn.cfg in places.config_dir and cdd.lst in places.data_dir.
int run_program(platform::Frontend& frontend, platform::Clock& clock, const platform::FilePlaces& places);
// What the last run has to tell on stderr after the screen is given back
// (settings that could not be saved); empty for nothing.
const std::string& exit_notice();

// The demo drive's profile beside an installed program
// (DIR/../share/telvorn/demo/demo.drive) or in its build tree
// (DIR/../demo/demo.drive) for the executable's directory DIR; empty when
// there is none. demo_drive() is the one found at start.
std::string find_demo_drive(const std::string& exe_dir);
const std::string& demo_drive();
void set_demo_drive(const std::string& path);
// With no drive at start, the list of images and drives (file_chooser.h)
// opens before the menu: for the window, which has no command line.
void offer_drive_chooser(bool on);

// What every run sets up in its engine session before its first command,
// the full-screen program and the command line alike: the settings afresh,
// the places of telvorn.cfg and cdd.lst, the driver's state afresh, how a
// failed read inside a directory search is answered (null: Fail, nobody is
// asked), and the work buffer, given back when it ends; then, when the
// caller is ready for them, telvorn.cfg's settings.
class SessionStart {
 public:
  SessionStart(const platform::FilePlaces& places, platform::CriticalErrorHandler critical);
  ~SessionStart();
  SessionStart(const SessionStart&) = delete;
  SessionStart& operator=(const SessionStart&) = delete;
  // False when the work buffer could not be had.
  bool buffer_ready() const;
  // Reads telvorn.cfg over the settings; false when it cannot be read (the
  // first run): the built-in settings hold.
  bool read_settings();
};

// The screen's part of start-up, once the session has started and before
// the settings file is read: detections, the user's screen saved and
// measured, buffers, home screen and status line.
void startup_init();

}  // namespace app
