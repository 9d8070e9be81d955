// terminal_win32.cc - the consoles of standard error and output on Windows.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "app/interrupts.h"
#include "app/terminal.h"

namespace {

HANDLE StandardError() { return ::GetStdHandle(STD_ERROR_HANDLE); }

// A console sends no signal when it is resized: the width is compared instead.
bool g_watching = false;
int g_columns = 0;

}  // namespace

// In text mode the C runtime would turn every "\r\n" the program writes into "\r\r\n".
void UseBinaryStandardOutput() { ::_setmode(::_fileno(stdout), _O_BINARY); }

// Only a console: _isatty also says yes for NUL and other character devices.
bool StandardErrorIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(StandardError(), &mode) != 0;
}

// A pipe fails the test with a last error of its own; the socket layer's error, which
// shares that slot, is left as it was.
bool StandardOutputIsTerminal() {
  DWORD saved = ::GetLastError();
  DWORD mode = 0;
  bool console = ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
  ::SetLastError(saved);
  return console;
}

int StandardErrorColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (::GetConsoleScreenBufferInfo(StandardError(), &info) == 0) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

void WatchTerminalResize(bool on) {
  g_watching = on;
  if (on) g_columns = StandardErrorColumns();
}

bool TakeTerminalResize() {
  if (!g_watching) return false;
  int columns = StandardErrorColumns();
  if (columns == g_columns) return false;
  g_columns = columns;
  return true;
}

void WriteStandardError(const char* bytes, std::size_t count) {
  HANDLE handle = StandardError();
  while (count > 0) {
    DWORD written = 0;
    DWORD chunk = count > 0x10000 ? 0x10000 : static_cast<DWORD>(count);
    if (::WriteFile(handle, bytes, chunk, &written, nullptr) == 0 || written == 0) return;
    bytes += written;
    count -= written;
  }
}

namespace {

volatile LONG g_eraseColumns = 0;

void EraseLine() {
  LONG columns = g_eraseColumns;
  if (columns > 0) {
    std::string blank(static_cast<std::size_t>(columns) + 2, ' ');
    blank.front() = '\r';
    blank.back() = '\r';
    WriteStandardError(blank.data(), blank.size());
  }
}

}  // namespace

void EraseOnInterrupt(std::size_t columns) {
  ::InterlockedExchange(&g_eraseColumns, static_cast<LONG>(columns > 4096 ? 4096 : columns));
  if (columns != 0) {
    AddInterruptAction(EraseLine);
  } else {
    RemoveInterruptAction(EraseLine);
  }
}
