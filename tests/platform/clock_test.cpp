/*
 * Checks the calendar arithmetic of a clock moved by hand, and the BIOS tick count derived from
 * the clock given to reset_machine.
 */
#include <gtest/gtest.h>

#include "platform/machine/clock.h"
#include "platform/machine/machine.h"

namespace {

TEST(VirtualClock, AdvancesOnlyWhenTold) {
  platform::VirtualClock c({2026, 12, 31, 23, 59, 59, 0});
  EXPECT_EQ(c.now_us(), 0u);
  // From 23:59:59, 1.5 s carries from the second up to the year and leaves half a second.
  c.advance_ms(1500);
  const platform::LocalTime t = c.local_time();
  EXPECT_EQ(t.year, 2027);
  EXPECT_EQ(t.month, 1);
  EXPECT_EQ(t.day, 1);
  EXPECT_EQ(t.hour, 0);
  EXPECT_EQ(t.second, 0);
  EXPECT_EQ(t.micro, 500000);
}

TEST(Machine, TickCountIs18Point2PerSecondSinceMidnight) {
  platform::VirtualClock c({2026, 1, 1, 1, 0, 0, 0});
  platform::reset_machine(&c, nullptr);
  // One hour is 3600 * 1193182 / 65536 = 65543.1 ticks.
  EXPECT_EQ(platform::bios_tick_count(), 65543u);
  c.advance_ms(1000);
  // One second adds 18.2 ticks, giving 65561.65; the fraction is dropped.
  EXPECT_EQ(platform::bios_tick_count(), 65561u);
}

}  // namespace
