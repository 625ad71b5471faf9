#include "platform/machine/engine_session.h"

#include <stdexcept>

#include "platform/machine/machine.h"

namespace platform {

namespace {

constexpr unsigned MAX_SESSIONS = 256;
std::atomic<std::uint16_t> g_errors[MAX_SESSIONS];
std::atomic<bool> g_claimed[MAX_SESSIONS];
static_assert(std::atomic<bool>::is_always_lock_free);

thread_local EngineSession* t_bound = nullptr;

}  // namespace

EngineSession::EngineSession(Clock* c) : clock(c) {
  for (unsigned i = 0; i < MAX_SESSIONS; ++i) {
    bool expected = false;
    if (g_claimed[i].compare_exchange_strong(expected, true)) {
      slot_ = i;
      g_errors[i].store(0);
      return;
    }
  }
  throw std::length_error("more sessions than the program keeps");
}

EngineSession::~EngineSession() {
  // The subsystems in the reverse order the process first used them: a
  // later one may hold on to an earlier one's (a cache on the drive table).
  while (!parts_.empty()) parts_.pop_back();
  g_errors[slot_].store(0);
  g_claimed[slot_].store(false);
}

std::atomic<std::uint16_t>& EngineSession::error() { return g_errors[slot_]; }

std::size_t EngineSession::next_part_index() {
  static std::atomic<std::size_t> next{0};
  return next++;
}

EngineSession& program_session() {
  static EngineSession* s = [] {
    auto* p = new EngineSession;  // never freed: engines may poll it until exit
    p->pumps_frontend = true;
    return p;
  }();
  return *s;
}

EngineSession& engine_session() { return t_bound ? *t_bound : program_session(); }

EngineSessionScope::EngineSessionScope(EngineSession& s) : previous_(t_bound) { t_bound = &s; }
EngineSessionScope::~EngineSessionScope() { t_bound = previous_; }

Clock* session_clock_or_null() {
  EngineSession& s = engine_session();
  return s.clock ? s.clock : machine().clock;
}

Clock& session_clock() { return *session_clock_or_null(); }

void raise_in_every_session(std::uint16_t code) {
  for (unsigned i = 0; i < MAX_SESSIONS; ++i)
    if (g_claimed[i].load()) g_errors[i].store(code);
}

}  // namespace platform
