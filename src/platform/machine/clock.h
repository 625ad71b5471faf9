// The clock seam: every notion of time in the program comes from here, so
// tests and simulated drives can run on a virtual clock that costs no real time.
#pragma once
#include <cstdint>
#include <memory>

namespace platform {

struct LocalTime {
  int year = 1995, month = 10, day = 17;  // month 1..12
  int hour = 10, minute = 0, second = 0;
  int micro = 0;                           // microseconds within the second
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic microseconds since an arbitrary start; read by every timing
  // measurement and by every poll of the tick count.
  virtual std::uint64_t now_us() = 0;
  // Local wall-clock time now; read for the tick count and the status line.
  virtual LocalTime local_time() = 0;
  // Let time pass: a real clock sleeps, a virtual one just advances.
  // Called by idle waits and by simulated devices.
  virtual void sleep_us(std::uint64_t us) = 0;
  // True when time only moves through sleep_us (tests, simulations).
  virtual bool is_virtual() const = 0;
};

// How far a virtual clock moves for an idle wait of the frontend that was to
// last until the program's deadline (to_deadline from now) and slept `slept`
// real microseconds: the whole milliseconds slept, or, once the deadline is
// reached, the whole milliseconds up to it or just past it. Never a part of a
// millisecond: however the keys were timed (and however many status-line
// ticks passed meanwhile), a measurement that follows reads the same
// milliseconds in every run.
std::uint64_t idle_advance_us(std::uint64_t to_deadline, std::uint64_t slept);

// Steady clock for intervals, the system's local time for the wall clock.
std::unique_ptr<Clock> make_real_clock();

// The system's local time, whatever clock the program runs on: for the names
// and dates written into files.
LocalTime wall_clock_time();

// Microseconds the calling thread has spent runnable but waiting for a
// processor (taken from it, or woken late on a busy machine); 0 where the
// system does not tell. A real-clock timing across such a wait measured
// the system too.
std::uint64_t runqueue_wait_us();

// Starts at `start` and moves only by sleep_us/advance.
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(LocalTime start = {});
  std::uint64_t now_us() override { return now_us_; }
  LocalTime local_time() override;
  void sleep_us(std::uint64_t us) override { now_us_ += us; }
  bool is_virtual() const override { return true; }
  void advance_ms(std::uint64_t ms) { now_us_ += ms * 1000; }
  void set_local_time(LocalTime t);

 private:
  LocalTime start_;
  std::int64_t start_days_ = 0;  // days since 1970-01-01 of start_
  std::uint64_t start_us_of_day_ = 0;
  std::uint64_t now_us_ = 0;
  std::uint64_t base_us_ = 0;  // now_us_ when start_ applied
};

}  // namespace platform
