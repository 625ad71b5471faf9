// The headless frontend with bytes typed at a terminal: what a test types
// goes through the terminal input parser at the program's next poll of its
// input, and its events are handed on as the terminal frontend hands them
// (Ctrl-C to the Ctrl-Break vector, keys to the keyboard buffer).
#pragma once
#include <string>
#include <vector>

#include "platform/frontends/headless.h"
#include "platform/frontends/terminal_input.h"
#include "platform/machine/machine.h"

namespace testinput {

class TypedInputFrontend final : public platform::Frontend {
 public:
  explicit TypedInputFrontend(platform::HeadlessFrontend& inner) : inner_(inner) {}
  void type(const std::string& bytes) { typed_ += bytes; }

  void pump(platform::Machine& m) override {
    inner_.pump(m);
    if (typed_.empty()) return;
    std::vector<platform::TermEvent> events;
    parser_.feed(typed_, m.clock->now_us(), events);
    typed_.clear();
    for (const platform::TermEvent& e : events) {
      if (e.kind == platform::TermEvent::CTRL_BREAK) platform::ctrl_break();
      if (e.kind == platform::TermEvent::KEY) m.keyboard.push({e.code, e.shift});
    }
  }
  void idle(platform::Machine& m, std::uint64_t deadline_us) override { inner_.idle(m, deadline_us); }
  void text_changed(platform::Machine& m) override { inner_.text_changed(m); }
  void measure(int& cols, int& rows) override { inner_.measure(cols, rows); }
  void show_user_screen(platform::Machine& m, bool shown) override { inner_.show_user_screen(m, shown); }
  bool has_mouse() const override { return inner_.has_mouse(); }
  bool shows_font_ram() const override { return inner_.shows_font_ram(); }
  bool has_graphics() const override { return inner_.has_graphics(); }
  void graphics_mode(platform::Machine& m, bool on) override { inner_.graphics_mode(m, on); }
  void graphics_changed(platform::Machine& m, const platform::Framebuffer& fb) override { inner_.graphics_changed(m, fb); }

 private:
  platform::HeadlessFrontend& inner_;
  platform::TerminalInputParser parser_;
  std::string typed_;
};

// For one test: the machine on `clock` with bytes typed through the parser
// over `inner`, and a Ctrl-Break vector that posts 100 as the program's
// does; the machine goes back to `inner` when it ends.
class TypedInputSession {
 public:
  TypedInputSession(platform::Clock* clock, platform::HeadlessFrontend& inner)
      : clock_(clock), inner_(inner), typed_(inner) {
    platform::reset_machine(clock_, &typed_);
    platform::set_ctrl_break_handler([] { platform::pending_error().store(100); });
  }
  ~TypedInputSession() {
    platform::set_ctrl_break_handler(nullptr);
    platform::reset_machine(clock_, &inner_);
  }
  TypedInputSession(const TypedInputSession&) = delete;
  TypedInputSession& operator=(const TypedInputSession&) = delete;
  void type(const std::string& bytes) { typed_.type(bytes); }

 private:
  platform::Clock* clock_;
  platform::HeadlessFrontend& inner_;
  TypedInputFrontend typed_;
};

}  // namespace testinput
