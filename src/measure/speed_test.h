// The Speed of CD-drive command: one measurement of the drive, five numbers.
#pragma once

namespace measure {

// Draws the window, refuses a cached or too small disc, then measures and
// shows each value as it comes. Failures are left in pending_error.
void run_speed_test();

}  // namespace measure
