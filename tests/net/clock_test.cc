// clock_test.cc - the POSIX tick counter against the system's boot clock, the monotonic
// clock against the system's.
#include <gtest/gtest.h>

#include <time.h>

#include <cstdint>

#include "net/clock.h"

namespace {

TEST(TickCount, FollowsTheSystemClockSinceBoot) {
  timespec now;
  ASSERT_EQ(::clock_gettime(CLOCK_BOOTTIME, &now), 0);
  auto expected = static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                                              static_cast<std::uint64_t>(now.tv_nsec) / 1000000u);
  std::uint32_t ticks = ws::SystemClock().tickCount();
  EXPECT_LT(ticks - expected, 1000u);  // unsigned: wraps like the counter
}

TEST(MonotonicNanoseconds, FollowsTheSystemMonotonicClock) {
  timespec now;
  ASSERT_EQ(::clock_gettime(CLOCK_MONOTONIC, &now), 0);
  std::uint64_t expected = static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
  std::uint64_t first = ws::SystemClock().monotonicNanoseconds();
  std::uint64_t second = ws::SystemClock().monotonicNanoseconds();
  EXPECT_GE(first, expected);
  EXPECT_LT(first - expected, 1000000000u);
  EXPECT_GE(second, first);
}

}  // namespace
