/*
 * Words the progress of a long command and keeps it on one terminal line. An update passes due(),
 * which limits the rate, before draw() overwrites the line; finish() wipes it.
 */
#include "cli/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace cli {

namespace {

constexpr std::uint64_t REDRAW_MS = 200;

// Rounds to the nearest second, with negatives as 0: 3725.6 gives "1:02:06".
std::string hms(double seconds) {
  const auto s = static_cast<unsigned long long>(seconds < 0 ? 0 : seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", s / 3600, s / 60 % 60, s % 60);
  return text;
}

void write_all(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string progress_text(const ProgressState& s) {
  const double pct = s.todo_sectors ? 100.0 * static_cast<double>(s.done_sectors) / static_cast<double>(s.todo_sectors) : 100.0;
  std::string left = "--:--:--";
  if (s.done_sectors > 0 && s.elapsed_s > 0) {
    // Early in a scan the time gone holds the spin-up and the slow start of
    // the disc: the blocks' own rate is the better guess.
    const bool own = s.read_s > 0 && s.read_sectors > 0 && s.done_sectors * 50 >= s.todo_sectors;
    // With 100000 sectors to do, the blocks' own rate takes over at 2000 done; at 2000 sectors a
    // second the remaining 98000 show as 0:00:49.
    const double rate = own ? static_cast<double>(s.read_sectors) / s.read_s
                            : static_cast<double>(s.done_sectors) / s.elapsed_s;
    // The min keeps the unsigned subtraction from wrapping when more is done than was planned.
    left = hms(static_cast<double>(s.todo_sectors - std::min(s.todo_sectors, s.done_sectors)) / rate);
  }
  char text[160];
  std::snprintf(text, sizeof text, "sector %llu of %llu  %5.1f%%  %.0f KB/s  bad %llu  left %s",
                static_cast<unsigned long long>(s.position), static_cast<unsigned long long>(s.end), pct, s.kbps,
                static_cast<unsigned long long>(s.bad_sectors), left.c_str());
  return text;
}

ProgressLine::ProgressLine() : shown_(::isatty(STDERR_FILENO) == 1) {}

// A yes also starts the next interval, so call it only when about to draw. Drawn at 1000, the line
// is refused at 1150 and due at 1200.
bool ProgressLine::due(std::uint64_t now_ms) {
  if (!shown_) return false;
  if (drawn_ && now_ms - last_ms_ < REDRAW_MS) return false;
  last_ms_ = now_ms;
  return true;
}

void ProgressLine::draw(const std::string& text) {
  drawn_ = true;
  // Erasing to the line's end removes the tail of a longer earlier text.
  write_all("\r" + text + "\x1b[K");
}

void ProgressLine::update(const ProgressState& s, std::uint64_t now_ms) {
  if (due(now_ms)) draw(progress_text(s));
}

void ProgressLine::finish() {
  if (shown_ && drawn_) write_all("\r\x1b[K");
  drawn_ = false;
}

}  // namespace cli
