// monotonic_clock_win32.cc - the monotonic clock from the performance counter.
#include "net/monotonic_clock.h"

#include <windows.h>

std::uint64_t MonotonicNanoseconds() {
  static const std::uint64_t frequency = [] {
    LARGE_INTEGER value;
    ::QueryPerformanceFrequency(&value);  // never fails on Windows XP and later
    return static_cast<std::uint64_t>(value.QuadPart);
  }();
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  auto ticks = static_cast<std::uint64_t>(now.QuadPart);
  // Whole seconds and the rest apart, so that the product cannot overflow.
  return ticks / frequency * 1000000000u + ticks % frequency * 1000000000u / frequency;
}
