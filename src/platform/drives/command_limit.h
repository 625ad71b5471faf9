// The longest a drive command may keep the program: a drive that gets no
// answer from a dying disc, and the kernel's own handling of a timed-out
// command after it, can take longer. Private to platform/drives.
#pragma once
#include <functional>

namespace platform {

// The program gives up on a command after this, whatever the transport.
constexpr unsigned COMMAND_LIMIT_MS = 25000;

// Runs `command` on a thread of its own and waits for it at most limit_ms.
// False when it did not end in time: it goes on (or hangs) apart from the
// caller, so it must own everything it touches.
bool finished_within(std::function<void()> command, unsigned limit_ms);

}  // namespace platform
