// The home screen (system information), the no-driver window and the error
// message window, and the texts they show.
#pragma once
#include <cstdint>

namespace app {

extern const char PROCESSOR_NAMES[9][6];
extern const char VIDEO_NAMES[13][17];

// The message of an ErrorCode, or null for a code that has none.
const char* error_message(int code);

// Repaints the desktop and the error window (pending_error set), the
// no-driver window (no drive) or the system information window, into the
// screen buffer. Neither flushes, nor waits, nor changes pending_error.
void show_system_screen();

}  // namespace app
