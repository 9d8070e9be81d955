// report_output_win32.cc - the report's file handle, and the console control handler that
// writes the snapshot on Ctrl+C, Ctrl+Break and closing the console. It runs on a thread of
// its own: a mutex keeps it out while the snapshot changes or the report is written, and it
// returns FALSE so that the handlers set before it (the default: the process ends) follow.
#include "app/report_output_platform.h"

#include <windows.h>

#include <cstring>
#include <mutex>

#include "app/report_output.h"
#include "app/system_path_win32.h"

namespace {

HANDLE g_file = INVALID_HANDLE_VALUE;
bool g_ownFile = false;
bool g_rewinds = false;  // a disk file: each write starts at its beginning
bool g_written = false;
bool g_handlerSet = false;
std::recursive_mutex g_mutex;

bool WriteAll(const char* bytes, std::size_t count) {
  while (count > 0) {
    DWORD chunk = count > 0x10000000u ? 0x10000000u : static_cast<DWORD>(count);
    DWORD written = 0;
    if (!::WriteFile(g_file, bytes, chunk, &written, nullptr) || written == 0) return false;
    bytes += written;
    count -= written;
  }
  return true;
}

void WriteFromHandler(const char* bytes, std::size_t count) { WriteAll(bytes, count); }

void Rewind() {
  if (!g_rewinds) return;
  ::SetFilePointer(g_file, 0, nullptr, FILE_BEGIN);
  ::SetEndOfFile(g_file);
}

const char* SignalName(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT: return "SIGINT";
    case CTRL_BREAK_EVENT: return "SIGBREAK";
    default: return "SIGHUP";  // the console closed, the user logged off, the system shut down
  }
}

BOOL WINAPI WriteReportOnInterrupt(DWORD event) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  if (!g_written && g_file != INVALID_HANDLE_VALUE) {
    g_written = true;
    Rewind();
    WriteSnapshot(WriteFromHandler, SignalName(event));
  }
  return FALSE;
}

}  // namespace

bool OpenReportDestination(const char* path) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  if (std::strcmp(path, "-") == 0) {
    g_file = ::GetStdHandle(STD_OUTPUT_HANDLE);
    g_ownFile = false;
    if (g_file == nullptr || g_file == INVALID_HANDLE_VALUE) return false;
  } else {
    g_file = ::CreateFileW(WindowsPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (g_file == INVALID_HANDLE_VALUE) return false;
    g_ownFile = true;
  }
  g_rewinds = ::GetFileType(g_file) == FILE_TYPE_DISK;
  g_written = false;
  if (!g_handlerSet) g_handlerSet = ::SetConsoleCtrlHandler(WriteReportOnInterrupt, TRUE) != 0;
  return true;
}

bool WriteReportDestination(const char* bytes, std::size_t size) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  if (g_file == INVALID_HANDLE_VALUE) return false;
  g_written = true;
  Rewind();
  return WriteAll(bytes, size);
}

void CloseReportDestination() {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  if (g_handlerSet) ::SetConsoleCtrlHandler(WriteReportOnInterrupt, FALSE);
  g_handlerSet = false;
  if (g_ownFile && g_file != INVALID_HANDLE_VALUE) ::CloseHandle(g_file);
  g_file = INVALID_HANDLE_VALUE;
  g_ownFile = false;
}

void HoldReportSignals() { g_mutex.lock(); }

void ReleaseReportSignals() { g_mutex.unlock(); }
