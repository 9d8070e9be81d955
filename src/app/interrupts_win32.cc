// interrupts_win32.cc - the interrupt handler over the console: Ctrl+C, Ctrl+Break and
// closing the console.
#include "app/interrupts.h"

#include <windows.h>

namespace {

bool g_handlerSet = false;
const char* volatile g_running = nullptr;

// Runs on a thread of its own; the handler set before it, the default, follows and ends
// the process.
BOOL WINAPI RunActions(DWORD event) {
  g_running = event == CTRL_C_EVENT ? "SIGINT" : event == CTRL_BREAK_EVENT ? "SIGBREAK" : "SIGHUP";
  RunInterruptActions();
  return FALSE;
}

}  // namespace

const char* InterruptName() { return g_running; }

void StartInterruptHandler() { g_handlerSet = ::SetConsoleCtrlHandler(RunActions, TRUE) != 0; }

void StopInterruptHandler() {
  if (g_handlerSet) ::SetConsoleCtrlHandler(RunActions, FALSE);
  g_handlerSet = false;
}
