// The error codes of pending_error, the one list: the driver's codes at the
// drive seam and the program's own. The system screen holds their messages.
#pragma once
#include <cstdint>

namespace platform {

enum ErrorCode : std::uint16_t {
  ERROR_NONE = 0,
  ERROR_FILE_NOT_FOUND = 2,
  ERROR_INVALID_DRIVE = 15,
  ERROR_NO_MORE_FILES = 18,
  ERROR_NOT_READY = 21,  // "Disk Drive not ready": no disc, or a read failed
  ERROR_OPENING_FILE = 67,  // the program's own: a file it could not open, create or write
  ERROR_WRITING = 68,
  ERROR_DISC_TOO_SMALL = 81,
  ERROR_DATA_CACHEABLE = 83,
  ERROR_CTRL_BREAK = 100,
  ERROR_TOO_MANY_ERRORS = 101,
  ERROR_VGA_REQUIRED = 102,
};

}  // namespace platform
