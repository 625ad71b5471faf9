/*
 * Runs a command on a detached thread and waits for it up to a limit; both threads share ownership
 * of the wait state, so a late command still finds it alive.
 */
#include "platform/drives/command_limit.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

bool finished_within(std::function<void()> command, unsigned limit_ms) {
  struct Wait {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  };
  auto wait = std::make_shared<Wait>();
  std::thread([wait, command = std::move(command)] {
    command();
    const std::lock_guard<std::mutex> l(wait->m);
    wait->done = true;
    wait->cv.notify_one();
  }).detach();
  std::unique_lock<std::mutex> l(wait->m);
  // The predicate also covers a command that ended before this wait began.
  return wait->cv.wait_for(l, std::chrono::milliseconds(limit_ms), [&] { return wait->done; });
}

}  // namespace platform
