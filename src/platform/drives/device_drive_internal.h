// The device provider's inside, for the drive tests and the VM guest: a
// provider over a SCSI transport of the caller's, and the last failure seen.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/drives/drive.h"
#include "platform/drives/scsi.h"

namespace platform {

std::unique_ptr<DriveProvider> open_device_drive_with(const std::string& path, scsi::Transport transport,
                                                      std::string& error);

// How a node that refuses SCSI commands is read: as pread(2). Tests give a
// disc of their own that fails where they say.
using DirectRead = std::function<ssize_t(int fd, void* buf, std::size_t bytes, off_t offset)>;

// `inner` given up after limit_ms: then -1 with errno ETIMEDOUT. It reads
// into an aligned buffer of its own, so a read that ends later touches
// nothing of the caller's.
DirectRead bounded_direct_read(DirectRead inner, unsigned limit_ms);

// The same over any node that opens (tests give /dev/null and a drive model
// of their own as the transport); `direct_read` null: pread, given up after
// COMMAND_LIMIT_MS.
std::unique_ptr<DriveProvider> device_drive_over(const std::string& path, scsi::Transport transport,
                                                 std::string& error, DirectRead direct_read = nullptr);

// What the drive said about its last failed command ("read of 64 from 100:
// MEDIUM ERROR 11/00 at 137"); empty for other providers or before any failure.
std::string device_drive_last_failure(const DriveProvider& drive);

// The one-line reason a device node cannot be opened, with the fix where
// it is a matter of permissions.
std::string open_error_text(const std::string& path, int err);

}  // namespace platform
