// The progress line of a long command on standard error: one line, redrawn
// at most five times a second, and only when standard error is a terminal.
#pragma once
#include <cstdint>
#include <string>

namespace cli {

struct ProgressState {
  std::uint64_t position = 0;  // sector reached
  std::uint64_t first = 0, end = 0;  // the range being read
  std::uint64_t done_sectors = 0;    // sectors covered so far
  std::uint64_t todo_sectors = 0;    // sectors to cover in all
  double kbps = 0;                   // surface covered per second
  std::uint64_t bad_sectors = 0;
  double elapsed_s = 0;
  // The blocks' own reads: the sectors they cover and the seconds they took
  // (a scan's first block, after a seek, left out).
  std::uint64_t read_sectors = 0;
  double read_s = 0;
};

// The line's text: position, percent, speed, bad sectors, time left. Time
// left is the rest at the blocks' own rate once 2 % is done (where they are
// counted), else at the rate of the time gone.
std::string progress_text(const ProgressState& s);

class ProgressLine {
 public:
  // fd 2 is asked once whether it is a terminal.
  ProgressLine();
  explicit ProgressLine(bool shown) : shown_(shown) {}
  // Redraws when the last redraw is 200 ms old (now_ms: any millisecond clock).
  void update(const ProgressState& s, std::uint64_t now_ms);
  // The same for a line another command words itself, made only when drawn.
  template <typename MakeText>
  void update_with(MakeText make_text, std::uint64_t now_ms) {
    if (due(now_ms)) draw(make_text());
  }
  // Clears the line.
  void finish();
  bool shown() const { return shown_; }

 private:
  bool due(std::uint64_t now_ms);
  void draw(const std::string& text);

  bool shown_;
  bool drawn_ = false;
  std::uint64_t last_ms_ = 0;
};

}  // namespace cli
