// clock_win32.cc - the tick counter of Windows. Platform code only.
#include "net/clock.h"

#include <windows.h>

namespace ws {
namespace {

std::uint32_t WinTickCount() { return ::GetTickCount(); }

// The performance counter: never fails on Windows XP and later.
std::uint64_t WinMonotonicNanoseconds() {
  static const std::uint64_t frequency = [] {
    LARGE_INTEGER value;
    ::QueryPerformanceFrequency(&value);
    return static_cast<std::uint64_t>(value.QuadPart);
  }();
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  auto ticks = static_cast<std::uint64_t>(now.QuadPart);
  // Whole seconds and the rest apart, so that the product cannot overflow.
  return ticks / frequency * 1000000000u + ticks % frequency * 1000000000u / frequency;
}

constexpr ClockCalls kWin32 = {WinTickCount, WinMonotonicNanoseconds};
ClockCalls g_clock = kWin32;

}  // namespace

ClockCalls& Clock() { return g_clock; }
const ClockCalls& SystemClock() { return kWin32; }

}  // namespace ws
