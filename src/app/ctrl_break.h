// The program's Ctrl-Break handler (interrupt 1Bh): it only posts error 100
// ("Combination Ctrl-Break is pressed") and empties the keyboard buffer; long
// operations poll pending_error and stop, the command loop shows the message.
#pragma once

namespace app {

// Async-signal-safe: it may run inside a SIGINT handler.
void ctrl_break_handler();
void install_ctrl_break_handler();

}  // namespace app
