// interrupts.cc - the registry of what an interrupt must do, shared by both platforms.
#include "app/interrupts.h"

#include <atomic>

namespace {

// Slots that the handler reads as they are: a pointer store is one atomic step. Only the
// main thread registers.
std::atomic<InterruptAction> g_actions[kMaxInterruptActions];
static_assert(std::atomic<InterruptAction>::is_always_lock_free);
int g_registered = 0;

}  // namespace

bool AddInterruptAction(InterruptAction action) {
  if (action == nullptr) return false;
  std::atomic<InterruptAction>* free = nullptr;
  for (auto& slot : g_actions) {
    InterruptAction held = slot.load();
    if (held == action) return true;
    if (held == nullptr && free == nullptr) free = &slot;
  }
  if (free == nullptr) return false;
  free->store(action);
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
  for (auto& slot : g_actions) {
    if (InterruptAction action = slot.load()) action();
  }
}
