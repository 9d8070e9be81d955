// saved_file_win32.cc - SavedFile on Windows: a hidden named file beside the name, which
// MoveFileEx puts in its place. Names are UTF-8, the code page of quorp.exe. Platform code only.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "app/saved_file.h"

namespace {

constexpr int kNameAttempts = 64;

// The named temporary that Ctrl+C, Ctrl+Break or closing the console removes; the handler
// runs on a thread of its own, hence the lock.
std::mutex g_doomedMutex;
std::string g_doomed;
bool g_handlerSet = false;

BOOL WINAPI RemoveTemporary(DWORD) {
  std::lock_guard<std::mutex> lock(g_doomedMutex);
  // Opened with FILE_SHARE_DELETE: the name goes now, the file when the process ends.
  if (!g_doomed.empty()) ::DeleteFileA(g_doomed.c_str());
  return FALSE;  // the default handler then ends the process
}

void Arm(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_doomedMutex);
  g_doomed = path;
  if (!g_handlerSet) g_handlerSet = ::SetConsoleCtrlHandler(RemoveTemporary, TRUE) != 0;
}

void Disarm() {
  std::lock_guard<std::mutex> lock(g_doomedMutex);
  g_doomed.clear();
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

std::string DirectoryOf(const std::string& name) {
  std::size_t slash = name.find_last_of("/\\");
  if (slash == std::string::npos) {
    // "C:name" is relative to the current directory of drive C.
    return name.size() >= 2 && name[1] == ':' ? name.substr(0, 2) : ".";
  }
  if (slash == 0 || (slash == 2 && name[1] == ':')) return name.substr(0, slash + 1);
  return name.substr(0, slash);
}

std::string TemporaryName(const std::string& directory) {
  static unsigned counter = 0;
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  unsigned long long mix = (static_cast<unsigned long long>(::GetCurrentProcessId()) << 40) ^
                           static_cast<unsigned long long>(now.QuadPart) ^ (static_cast<unsigned long long>(++counter) << 20);
  char text[32];
  std::snprintf(text, sizeof text, "%016llx", mix);
  bool bare = directory.empty() || IsSeparator(directory.back()) || directory.back() == ':';
  return directory + (bare ? "" : "\\") + ".quorp-" + text + ".part";
}

HANDLE Handle(std::intptr_t file) { return reinterpret_cast<HANDLE>(file); }
std::intptr_t File(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

}  // namespace

SavedFile::~SavedFile() { Discard(); }

bool SavedFile::Open(const char* name, Temporary) {
  Discard();
  name_ = name;
  directory_ = DirectoryOf(name_);
  DWORD attributes = ::GetFileAttributesA(name);
  bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  // A device (NUL, CON, a pipe) is written where it is.
  HANDLE device = ::CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (device != INVALID_HANDLE_VALUE) {
    if (::GetFileType(device) != FILE_TYPE_DISK) {
      file_ = File(device);
      mode_ = Mode::Device;
      return true;
    }
    ::CloseHandle(device);
  }
  // A file the user may not write is not replaced behind their back.
  if (exists && (attributes & FILE_ATTRIBUTE_READONLY)) return false;
  if (OpenTemporary(Temporary::Named)) return true;
  // The directory takes no new file: an existing file is written where it is.
  if (::GetLastError() == ERROR_ACCESS_DENIED && exists) {
    HANDLE file = ::CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, TRUNCATE_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    file_ = File(file);
    mode_ = Mode::InPlace;
    return true;
  }
  return false;
}

bool SavedFile::OpenTemporary(Temporary) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string path = TemporaryName(directory_);
    HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      Arm(path);
      file_ = File(file);
      mode_ = Mode::Named;
      temporary_ = path;
      return true;
    }
    DWORD why = ::GetLastError();
    if (why != ERROR_FILE_EXISTS && why != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
}

bool SavedFile::Write(const char* bytes, std::size_t n) {
  if (file_ == -1) return false;
  while (n > 0) {
    DWORD chunk = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
    DWORD written = 0;
    if (::WriteFile(Handle(file_), bytes, chunk, &written, nullptr) == 0 || written == 0) return false;
    bytes += written;
    n -= written;
  }
  return true;
}

// No splice here: the body always comes through memory.
std::intptr_t SavedFile::DirectFile() const { return -1; }

bool SavedFile::Keep() {
  bool kept = false;
  switch (mode_) {
    case Mode::None:
      return false;
    case Mode::InPlace:
    case Mode::Device:
      kept = ::CloseHandle(Handle(file_)) != 0;
      file_ = -1;
      break;
    case Mode::Unnamed:
    case Mode::Named: {
      bool closed = ::CloseHandle(Handle(file_)) != 0;
      file_ = -1;
      if (closed && !temporary_.empty()) {
        // The hidden mark goes with the name.
        ::SetFileAttributesA(temporary_.c_str(), FILE_ATTRIBUTE_NORMAL);
        kept = ::MoveFileExA(temporary_.c_str(), name_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
        if (kept) {
          Disarm();
          temporary_.clear();
        }
      }
      break;
    }
  }
  if (kept) {
    mode_ = Mode::None;
    return true;
  }
  Discard();
  return false;
}

void SavedFile::Discard() {
  if (file_ != -1) ::CloseHandle(Handle(file_));
  file_ = -1;
  if (!temporary_.empty()) {
    ::DeleteFileA(temporary_.c_str());
    Disarm();
    temporary_.clear();
  }
  mode_ = Mode::None;
}
