// terminal_win32.cc - the consoles of standard error and output on Windows.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "app/interrupts.h"
#include "app/terminal.h"
#include "app/terminal_win32.h"
#include "text/console_text.h"

namespace {

HANDLE StandardError() { return ::GetStdHandle(STD_ERROR_HANDLE); }

// A console sends no signal when it is resized: the width is compared instead.
bool g_watching = false;
int g_columns = 0;

}  // namespace

// In text mode the C runtime would turn every "\r\n" the program writes into "\r\r\n".
void UseBinaryStandardOutput() { ::_setmode(::_fileno(stdout), _O_BINARY); }

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 units");

// False only when the console took none of the text: what it took is not written again.
bool WriteRealConsole(const wchar_t* text, std::size_t count, void*) {
  HANDLE handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
  bool took = false;
  while (count > 0) {
    DWORD written = 0;
    DWORD chunk = count > 0x4000 ? 0x4000 : static_cast<DWORD>(count);
    if (::WriteConsoleW(handle, text, chunk, &written, nullptr) == 0 || written == 0) return took;
    took = true;
    text += written;
    count -= written;
  }
  return true;
}

ConsoleWriter g_writer = nullptr;
void* g_writerContext = nullptr;
int g_outputIsConsole = -1;  // not yet asked
std::string g_line;          // a console line's bytes until its LF

bool OutputIsConsole() {
  if (g_writer != nullptr) return true;
  if (g_outputIsConsole < 0) g_outputIsConsole = StandardOutputIsTerminal() ? 1 : 0;
  return g_outputIsConsole == 1;
}

// A console that takes no text gets the bytes as they are, as before.
void WriteConsoleText(const char* bytes, std::size_t count) {
  std::u16string text = ConsoleText(bytes, count);
  const auto* units = reinterpret_cast<const wchar_t*>(text.data());
  ConsoleWriter writer = g_writer != nullptr ? g_writer : WriteRealConsole;
  if (!writer(units, text.size(), g_writerContext)) {
    std::fwrite(bytes, 1, count, stdout);
    std::fflush(stdout);
  }
}

}  // namespace

void UseConsoleWriter(ConsoleWriter writer, void* context) {
  g_line.clear();
  g_writer = writer;
  g_writerContext = context;
}

void WriteStandardOutput(const char* bytes, std::size_t count) {
  if (!OutputIsConsole()) {
    std::fwrite(bytes, 1, count, stdout);
    return;
  }
  // Whatever went out through the C library's stdout comes first.
  std::fflush(stdout);
  g_line.append(bytes, count);
  // A character's bytes never straddle two writes to the console.
  std::size_t end = g_line.rfind('\n');
  if (end == std::string::npos) return;
  WriteConsoleText(g_line.data(), end + 1);
  g_line.erase(0, end + 1);
}

void PrintStandardOutput(const char* format, ...) {
  va_list values;
  va_start(values, format);
  if (!OutputIsConsole()) {
    std::vprintf(format, values);
    va_end(values);
    return;
  }
  char small[512];
  va_list again;
  va_copy(again, values);
  int length = std::vsnprintf(small, sizeof small, format, values);
  if (length >= 0 && static_cast<std::size_t>(length) < sizeof small) {
    WriteStandardOutput(small, static_cast<std::size_t>(length));
  } else if (length >= 0) {
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    WriteStandardOutput(text.data(), static_cast<std::size_t>(length));
  }
  va_end(again);
  va_end(values);
}

void FlushStandardOutput() {
  if (OutputIsConsole() && !g_line.empty()) {
    std::fflush(stdout);
    WriteConsoleText(g_line.data(), g_line.size());
    g_line.clear();
  }
  std::fflush(stdout);
}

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

// Ctrl+C outside a download (the pause, say): the download's own handler ends the process
// itself once the part is kept and the line blanked.
BOOL WINAPI EndProcess(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  // Not ExitProcess: the C library's exit would wait for the stdout lock that the main
  // thread may hold.
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  return TRUE;
}

}  // namespace

void EndProcessOnInterrupt() { ::SetConsoleCtrlHandler(EndProcess, TRUE); }

void EraseOnInterrupt(std::size_t columns) {
  ::InterlockedExchange(&g_eraseColumns, static_cast<LONG>(columns > 4096 ? 4096 : columns));
  if (columns != 0) {
    AddInterruptAction(EraseLine);
  } else {
    RemoveInterruptAction(EraseLine);
  }
}
