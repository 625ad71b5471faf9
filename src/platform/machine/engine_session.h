// An engine session: what one run of the engines owns, so that two of them (two
// drives scanned at once, each on a thread of its own) share nothing. Every
// subsystem under the screen keeps its state in a part of the session; the
// program's own session serves the thread of the screen, and any thread
// that has bound none. The full-screen UI keeps its one global screen.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/clock.h"
#include "platform/machine/clock.h"

namespace platform {

class EngineSession {
 public:
  explicit EngineSession(Clock* clock = nullptr);
  ~EngineSession();
  EngineSession(const EngineSession&) = delete;
  EngineSession& operator=(const EngineSession&) = delete;

  // The clock its engines time with; null: the machine's.
  Clock* clock = nullptr;
  // Whether its engines' polls pump the machine's frontend. Only the
  // program's own session does: a session of a thread of its own has no
  // screen and takes Ctrl-C from the signal, not from the input.
  bool pumps_frontend = false;
  // What a Linux user needs to know under the message of the pending
  // error (a path and the reason), up to two lines split by '\n'.
  std::string error_detail;

  // The one word the engines poll for an error (Ctrl-Break stores 100).
  // It lives in a table that is never freed, so a signal handler may store
  // into it while the session ends.
  std::atomic<std::uint16_t>& error();

  // The state of one subsystem in this session, made on first use. Only
  // the thread the session is bound to touches it.
  template <class T>
  T& part() {
    const std::size_t i = part_index<T>();
    if (i >= parts_.size()) parts_.resize(i + 1);
    if (!parts_[i]) parts_[i] = std::make_shared<T>();
    return *static_cast<T*>(parts_[i].get());
  }

 private:
  static std::size_t next_part_index();
  template <class T>
  static std::size_t part_index() {
    static const std::size_t index = next_part_index();
    return index;
  }
  std::vector<std::shared_ptr<void>> parts_;
  unsigned slot_ = 0;
};

// The session bound to this thread, else the program's own.
EngineSession& engine_session();
EngineSession& program_session();

// Binds a session to this thread for the scope's life.
class EngineSessionScope {
 public:
  explicit EngineSessionScope(EngineSession& s);
  ~EngineSessionScope();
  EngineSessionScope(const EngineSessionScope&) = delete;
  EngineSessionScope& operator=(const EngineSessionScope&) = delete;

 private:
  EngineSession* previous_;
};

// The clock of this thread's session (null before the machine has one).
Clock* session_clock_or_null();
Clock& session_clock();

// Stores `code` as the pending error of every live session: Ctrl-C and
// SIGTERM stop every scan of the process. Async-signal-safe.
void raise_in_every_session(std::uint16_t code);

}  // namespace platform
