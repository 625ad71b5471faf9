// The drives named on the command line (telvorn [DRIVE...]) and, with none
// named, the machine's optical drives. Called by start-up before the screen
// is taken over, so errors can still go to standard error.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/drives/drive.h"

namespace platform {

// Drive letters D: to Z:.
constexpr int MAX_DRIVES = 23;

// Adds one drive to the table: a device path (/dev/sr0), a disc image (.iso,
// .cue/.bin, .nrg) or a simulated-drive profile (.drive, or any small text
// file of "key = value" lines). False with a one-line reason on failure.
bool add_drive_from_argument(const std::string& arg, std::string& error);
// The same drive made but not added (the station keeps its own).
std::unique_ptr<DriveProvider> open_drive_argument(const std::string& arg, std::string& error);

// Adds every /dev/sr* that opens; returns how many were added. A drive the
// user may not open is not passed over in silence: its one-line reason (with
// the fix) goes to *refused when given.
int add_machine_optical_drives(std::string* refused = nullptr);

// One clock for the drives in the table (`names` their arguments, in table
// order): a drive on virtual time turns `virtual_clock` on, and `line` then
// says so. False with the reason in error when some of them run on virtual
// time and others on the real clock, and the virtual clock was not asked.
bool choose_clock(const std::vector<std::string>& names, bool& virtual_clock, std::string& line, std::string& error);

}  // namespace platform
