// clock_win32_test.cc - the Windows tick counter against the system's own.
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

}  // namespace
