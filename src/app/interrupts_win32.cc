// interrupts_win32.cc - the interrupt handler over the console: Ctrl+C, Ctrl+Break and
// closing the console.
#include "app/interrupts.h"

#include <windows.h>

namespace {

bool g_handlerSet = false;

// Runs on a thread of its own; the handler set before it, the default, follows and ends
// the process.
BOOL WINAPI RunActions(DWORD) {
  RunInterruptActions();
  return FALSE;
}

}  // namespace

void StartInterruptHandler() { g_handlerSet = ::SetConsoleCtrlHandler(RunActions, TRUE) != 0; }

void StopInterruptHandler() {
  if (g_handlerSet) ::SetConsoleCtrlHandler(RunActions, FALSE);
  g_handlerSet = false;
}
