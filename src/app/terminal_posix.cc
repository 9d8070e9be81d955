// terminal_posix.cc - the terminals of standard error and output over POSIX: isatty, TIOCGWINSZ, SIGWINCH.
#include "app/terminal.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "app/interrupts.h"

namespace {

// Set in the signal handler and read outside it, hence volatile sig_atomic_t. Several signals
// before the next TakeTerminalResize count as one.
volatile sig_atomic_t g_resized = 0;
struct sigaction g_previous;
bool g_watching = false;

void NoteResize(int) { g_resized = 1; }

}  // namespace

void UseBinaryStandardOutput() {}

void WriteStandardOutput(const char* bytes, std::size_t count) { std::fwrite(bytes, 1, count, stdout); }

void PrintStandardOutput(const char* format, ...) {
  va_list values;
  va_start(values, format);
  std::vprintf(format, values);
  va_end(values);
}

void FlushStandardOutput() { std::fflush(stdout); }

void EndProcessOnInterrupt() {}

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

bool StandardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

int StandardErrorColumns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

void WatchTerminalResize(bool on) {
  // A second "on" would save NoteResize itself in g_previous, and "off" could no longer put back
  // the earlier handler.
  if (on == g_watching) return;
  if (on) {
    struct sigaction action {};
    action.sa_handler = NoteResize;
    sigemptyset(&action.sa_mask);
    // Restarted where the system can; the socket layer retries the calls that are not.
    action.sa_flags = SA_RESTART;
    g_resized = 0;
    // g_watching stays false here, so a later "off" restores nothing that was not saved, and a
    // later "on" tries again.
    if (::sigaction(SIGWINCH, &action, &g_previous) != 0) return;
  } else {
    ::sigaction(SIGWINCH, &g_previous, nullptr);
  }
  g_watching = on;
}

bool TakeTerminalResize() {
  if (g_resized == 0) return false;
  // Cleared before the caller acts on the change, so a signal that comes after this is noted for
  // the next call.
  g_resized = 0;
  return true;
}

// Also from the interrupt handler: write is async-signal-safe.
void WriteStandardError(const char* bytes, std::size_t count) {
  while (count > 0) {
    ssize_t n = ::write(STDERR_FILENO, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
}

namespace {

volatile sig_atomic_t g_eraseColumns = 0;

// Runs inside the interrupt handler, so it uses only a static array and write, with no allocation
// and no stdio.
void EraseLine() {
  static const char kBlanks[] = "                                                                ";
  std::size_t left = static_cast<std::size_t>(g_eraseColumns);
  if (left == 0) return;
  WriteStandardError("\r", 1);
  while (left > 0) {
    std::size_t n = left < sizeof kBlanks - 1 ? left : sizeof kBlanks - 1;
    WriteStandardError(kBlanks, n);
    left -= n;
  }
  WriteStandardError("\r", 1);
}

}  // namespace

void EraseOnInterrupt(std::size_t columns) {
  // The count is stored before the action is added or removed: a signal in between finds either
  // the new width or 0, for which EraseLine writes nothing. The cap bounds what the handler has to
  // write.
  g_eraseColumns = static_cast<sig_atomic_t>(columns > 4096 ? 4096 : columns);
  if (columns != 0) {
    AddInterruptAction(EraseLine);
  } else {
    RemoveInterruptAction(EraseLine);
  }
}
