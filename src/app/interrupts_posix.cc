// interrupts_posix.cc - the interrupt handler over POSIX sigaction: SIGINT, SIGTERM, SIGHUP.
#include "app/interrupts.h"

#include <signal.h>

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

struct sigaction g_previous[kSignalCount];
bool g_caught[kSignalCount] = {};

extern "C" void RunActionsAndEnd(int signal) {
  RunInterruptActions();
  // SA_RESETHAND made the default the handler on entry; what was there before takes the
  // signal, which SA_NODEFER lets in at once: the process ends with its usual status.
  for (int i = 0; i < kSignalCount; ++i) {
    if (kSignals[i] == signal && g_caught[i]) ::sigaction(signal, &g_previous[i], nullptr);
  }
  ::raise(signal);
}

}  // namespace

// The signals that end the process by default get the handler; ignored ones stay ignored.
void StartInterruptHandler() {
  for (int i = 0; i < kSignalCount; ++i) {
    struct sigaction action {};
    action.sa_handler = RunActionsAndEnd;
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    // The other two wait, so that the actions run once.
    sigemptyset(&action.sa_mask);
    for (int other : kSignals) {
      if (other != kSignals[i]) sigaddset(&action.sa_mask, other);
    }
    g_caught[i] = false;
    if (::sigaction(kSignals[i], nullptr, &g_previous[i]) != 0) continue;
    if (g_previous[i].sa_handler == SIG_IGN) continue;
    g_caught[i] = ::sigaction(kSignals[i], &action, nullptr) == 0;
  }
}

void StopInterruptHandler() {
  for (int i = 0; i < kSignalCount; ++i) {
    if (g_caught[i]) ::sigaction(kSignals[i], &g_previous[i], nullptr);
    g_caught[i] = false;
  }
}
