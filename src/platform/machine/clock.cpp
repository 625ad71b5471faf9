/*
 * Supplies time in two forms: a real clock, which pairs steady microseconds for intervals with the
 * system's local time, and a virtual one, whose time is a counter that callers push forward.
 * Setting the virtual clock reduces its start date to a day number and the microseconds of that
 * day; a later reading adds the counter's progress and converts back to a date. The two calendar
 * helpers must therefore stay exact inverses.
 */
#include "platform/machine/clock.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

namespace platform {
namespace {

// Days from 1970-01-01 to a civil date, and back (proleptic Gregorian).
std::int64_t days_from_civil(int y, int m, int d) {
  // January and February count as the last months of the year before, which puts the leap day at
  // the year's end. 1970-01-01 gives y 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 *
  // 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, int& y, int& m, int& d) {
  z += 719468;
  // Rounds down for negative z too, so that doe stays within 0..146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

class RealClock final : public Clock {
 public:
  std::uint64_t now_us() override {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
  }
  LocalTime local_time() override { return wall_clock_time(); }
  void sleep_us(std::uint64_t us) override {
    std::this_thread::sleep_for(std::chrono::microseconds(us));
  }
  bool is_virtual() const override { return false; }
};

}  // namespace

LocalTime wall_clock_time() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t t = system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  LocalTime lt;
  lt.year = tm.tm_year + 1900;
  lt.month = tm.tm_mon + 1;
  lt.day = tm.tm_mday;
  lt.hour = tm.tm_hour;
  lt.minute = tm.tm_min;
  lt.second = tm.tm_sec;
  lt.micro = static_cast<int>(duration_cast<microseconds>(now.time_since_epoch()).count() % 1000000);
  return lt;
}

std::uint64_t idle_advance_us(std::uint64_t to_deadline, std::uint64_t slept) {
  // With 54925 to go, 20400 slept moves the clock by 20000, and 60000 slept by 55000, just past
  // the deadline.
  if (slept >= to_deadline) return (to_deadline + 999) / 1000 * 1000;
  return slept / 1000 * 1000;
}

std::unique_ptr<Clock> make_real_clock() { return std::make_unique<RealClock>(); }

VirtualClock::VirtualClock(LocalTime start) { set_local_time(start); }

void VirtualClock::set_local_time(LocalTime t) {
  start_ = t;
  start_days_ = days_from_civil(t.year, t.month, t.day);
  start_us_of_day_ = ((static_cast<std::uint64_t>(t.hour) * 60 + t.minute) * 60 + t.second) * 1000000ULL +
                     static_cast<std::uint64_t>(t.micro);
  // Only the wall clock is set anew: now_us_ runs on, so an interval being measured does not jump.
  base_us_ = now_us_;
}

LocalTime VirtualClock::local_time() {
  // Counted from the start day's midnight, so whole days in it carry into the date.
  const std::uint64_t us = start_us_of_day_ + (now_us_ - base_us_);
  const std::uint64_t day_us = 86400ULL * 1000000ULL;
  LocalTime lt;
  civil_from_days(start_days_ + static_cast<std::int64_t>(us / day_us), lt.year, lt.month, lt.day);
  std::uint64_t rest = us % day_us;
  lt.micro = static_cast<int>(rest % 1000000);
  rest /= 1000000;
  lt.second = static_cast<int>(rest % 60);
  lt.minute = static_cast<int>(rest / 60 % 60);
  lt.hour = static_cast<int>(rest / 3600);
  return lt;
}

std::uint64_t runqueue_wait_us() {
  // Its second field: nanoseconds waited on a run queue.
  std::FILE* f = std::fopen("/proc/thread-self/schedstat", "re");
  if (!f) return 0;
  unsigned long long run = 0, wait = 0;
  const bool ok = std::fscanf(f, "%llu %llu", &run, &wait) == 2;
  std::fclose(f);
  return ok ? wait / 1000 : 0;
}

}  // namespace platform
