// Linux optical drives (/dev/sr*). Opened read-only: the program never writes
// to a disc. Sectors are read by SCSI READ(10) commands through SG_IO into an
// aligned buffer: every read reaches the drive, a failed command is decoded
// from its sense data, delivers the sectors before the failing one and is
// never tried again behind the caller's back. INQUIRY names the drive, GET
// CONFIGURATION its current disc profile. A node that refuses SCSI commands
// is read with O_DIRECT pread instead, and its description() says so.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/drives/drive.h"

namespace platform {

// Null with a one-line reason when the path cannot be opened as a drive.
// A drive without a disc opens fine; its reads answer ERROR_NOT_READY.
std::unique_ptr<DriveProvider> open_device_drive(const std::string& path, std::string& error);

// The machine's optical drives, /dev/sr0, /dev/sr1, ... in number order.
std::vector<std::string> machine_optical_drive_paths();

}  // namespace platform
