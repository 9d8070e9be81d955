// interrupts.cc - the registry of what an interrupt must do, shared by both platforms.
#include "app/interrupts.h"

#include <atomic>
#include <climits>

namespace {

// Slots that the handler reads as they are: a pointer store is one atomic step. Only the
// main thread registers.
std::atomic<InterruptAction> g_actions[kMaxInterruptActions];
std::atomic<unsigned> g_order[kMaxInterruptActions];  // when each slot's action came, counted
static_assert(std::atomic<InterruptAction>::is_always_lock_free);
static_assert(std::atomic<unsigned>::is_always_lock_free);
int g_registered = 0;
unsigned g_registrations = 0;

}  // namespace

bool AddInterruptAction(InterruptAction action) {
  if (action == nullptr) return false;
  int free = -1;
  for (int i = 0; i < kMaxInterruptActions; ++i) {
    InterruptAction held = g_actions[i].load();
    if (held == action) return true;
    if (held == nullptr && free < 0) free = i;
  }
  if (free < 0) return false;
  g_order[free].store(++g_registrations);
  g_actions[free].store(action);
  if (g_registered++ == 0) StartInterruptHandler();
  return true;
}

void RemoveInterruptAction(InterruptAction action) {
  if (action == nullptr) return;
  for (auto& slot : g_actions) {
    if (slot.load() != action) continue;
    slot.store(nullptr);
    if (--g_registered == 0) StopInterruptHandler();
    return;
  }
}

void RunInterruptActions() {
  // Each pass runs the latest action that came before the one run last.
  for (unsigned below = UINT_MAX;;) {
    InterruptAction next = nullptr;
    unsigned latest = 0;
    for (int i = 0; i < kMaxInterruptActions; ++i) {
      InterruptAction action = g_actions[i].load();
      unsigned order = g_order[i].load();
      if (action != nullptr && order < below && order > latest) {
        next = action;
        latest = order;
      }
    }
    if (next == nullptr) return;
    below = latest;
    next();
  }
}
