// interrupts.h - one handler for SIGINT, SIGTERM and SIGHUP (Ctrl+C, Ctrl+Break and closing
// the console on Windows), which runs what each piece of the program registered for them.
// One small file per platform (interrupts_posix.cc, interrupts_win32.cc).
#pragma once

// What must happen before the process ends on an interrupt. On POSIX it runs in a signal
// handler (async-signal-safe calls only); on Windows, on a thread of the system's.
using InterruptAction = void (*)();

// The most actions registered at once.
inline constexpr int kMaxInterruptActions = 8;

// Registers action; one already registered is not added twice. While any action is
// registered, an interrupt runs every one of them, the last registered first (what was set
// up last is undone first: the progress line is blanked before the part's line is written
// where it stood), and then ends the process as it would have ended without them (an
// interrupt that was ignored stays ignored). False when kMaxInterruptActions are
// registered already.
bool AddInterruptAction(InterruptAction action);

// Unregisters action (nothing when it is not registered); once none is left, the
// interrupts are handled as they were before the first was added.
void RemoveInterruptAction(InterruptAction action);

// While the actions run, the interrupt's name as POSIX names the signal: "SIGINT", "SIGTERM",
// "SIGHUP" (on Windows: Ctrl+C, Ctrl+Break as "SIGBREAK", the console's closing, the
// user's logoff or the system's shutdown as "SIGHUP"); null at any other time.
const char* InterruptName();

// The platform's half, for interrupts.cc: the handler that calls RunInterruptActions goes in
// with the first action and out with the last.
void StartInterruptHandler();
void StopInterruptHandler();
// Runs every registered action; safe in a signal handler.
void RunInterruptActions();
