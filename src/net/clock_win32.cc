// clock_win32.cc - the tick counter of Windows. Platform code only.
#include "net/clock.h"

#include <windows.h>

namespace ws {
namespace {

std::uint32_t WinTickCount() { return ::GetTickCount(); }

constexpr ClockCalls kWin32 = {WinTickCount};
ClockCalls g_clock = kWin32;

}  // namespace

ClockCalls& Clock() { return g_clock; }
const ClockCalls& SystemClock() { return kWin32; }

}  // namespace ws
