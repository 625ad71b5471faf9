// Linux optical drives (/dev/sr*). Opened read-only: the program never writes
// to a disc. Sectors are read with pread on an O_DIRECT handle into an aligned
// buffer, which bypasses the page cache (so every read reaches the drive) and
// fails on exactly the unreadable sector rather than on a whole page. A
// device that refuses direct reads is read through the page cache instead,
// and its description() says so.
// libcdio tells what the drive is (its INQUIRY vendor, model, revision).
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/drives/drive.h"

namespace platform {

// Null with a one-line reason when the path cannot be opened as a drive.
// A drive without a disc opens fine; its reads answer DRIVE_NOT_READY.
std::unique_ptr<DriveProvider> open_device_drive(const std::string& path, std::string& error);

// The machine's optical drives, /dev/sr0, /dev/sr1, ... in number order.
std::vector<std::string> machine_optical_drive_paths();

}  // namespace platform
