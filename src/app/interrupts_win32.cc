// interrupts_win32.cc - the interrupt handler over the console: Ctrl+C, Ctrl+Break and
// closing the console.
#include "app/interrupts.h"

#include <windows.h>

namespace {

bool g_handlerSet = false;

// Runs on a thread of its own, and ends the process itself once the actions are done, as a
// Windows program ends on Ctrl+C, whatever handlers were set before it. Not ExitProcess: the
// C library's exit would wait for the stdout lock that the main thread may hold.
BOOL WINAPI RunActions(DWORD event) {
  RunInterruptActions();
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  return TRUE;
}

}  // namespace

void StartInterruptHandler() { g_handlerSet = ::SetConsoleCtrlHandler(RunActions, TRUE) != 0; }

void StopInterruptHandler() {
  if (g_handlerSet) ::SetConsoleCtrlHandler(RunActions, FALSE);
  g_handlerSet = false;
}
