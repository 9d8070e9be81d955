// report_output_win32.cc - the report's file handle, written by an interrupt's action on the
// system's thread for Ctrl+C, Ctrl+Break and closing the console: a mutex keeps that thread
// out while the snapshot changes or the report is written.
#include "app/report_output_platform.h"

#include <windows.h>

#include <cstring>
#include <mutex>

#include "app/interrupts.h"
#include "app/report_output.h"
#include "app/system_path_win32.h"

namespace {

HANDLE g_file = INVALID_HANDLE_VALUE;
bool g_ownFile = false;
bool g_rewinds = false;  // a disk file: each write starts at its beginning
bool g_written = false;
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

// Runs on the interrupt's thread, which waits while the snapshot changes.
void WriteSnapshotOnInterrupt() {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  if (g_written || g_file == INVALID_HANDLE_VALUE) return;
  g_written = true;
  Rewind();
  const char* name = InterruptName();
  WriteSnapshot(WriteFromHandler, name != nullptr ? name : "SIGINT");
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
  AddInterruptAction(WriteSnapshotOnInterrupt);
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
  RemoveInterruptAction(WriteSnapshotOnInterrupt);
  if (g_ownFile && g_file != INVALID_HANDLE_VALUE) ::CloseHandle(g_file);
  g_file = INVALID_HANDLE_VALUE;
  g_ownFile = false;
}

void HoldReportSignals() { g_mutex.lock(); }

void ReleaseReportSignals() { g_mutex.unlock(); }
