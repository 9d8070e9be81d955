// clock_win32_test.cc - the Windows tick counter against the system's own, the monotonic
// clock against the performance counter.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>

#include "net/clock.h"

namespace {

TEST(TickCount, IsTheSystemTickCount) {
  std::uint32_t expected = ::GetTickCount();
  std::uint32_t ticks = ws::SystemClock().tickCount();
  EXPECT_LT(ticks - expected, 1000u);  // unsigned: wraps like the counter
}

TEST(MonotonicNanoseconds, FollowsThePerformanceCounter) {
  LARGE_INTEGER frequency, now;
  ASSERT_TRUE(::QueryPerformanceFrequency(&frequency));
  ASSERT_TRUE(::QueryPerformanceCounter(&now));
  double expected = static_cast<double>(now.QuadPart) * 1e9 / static_cast<double>(frequency.QuadPart);
  std::uint64_t first = ws::SystemClock().monotonicNanoseconds();
  std::uint64_t second = ws::SystemClock().monotonicNanoseconds();
  EXPECT_NEAR(static_cast<double>(first), expected, 1e9);
  EXPECT_GE(second, first);
}

}  // namespace
