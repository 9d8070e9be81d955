// saved_file_win32.cc - SavedFile on Windows: a hidden file beside the name that the system
// deletes when its last handle closes, until MoveFileEx puts it in its place, or in the
// part's. Names are UTF-8, the code page of quorp.exe. Platform code only.
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "app/file_place_win32.h"
#include "app/interrupts.h"
#include "app/saved_file.h"
#include "app/system_path_win32.h"
#include "app/terminal.h"

namespace {

constexpr int kNameAttempts = 64;
// A name that is a folder: an error number of the application's own (bit 29), which no
// system error has.
constexpr DWORD kIsDirectory = 0x20000001;
// Past this length a path goes in its extended form, which has no MAX_PATH limit (a folder's
// path must leave room for a 12-character name in it).
constexpr std::size_t kLongPath = MAX_PATH - 12;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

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

std::wstring Wide(const std::string& text) {
  std::wstring wide;
  int length = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  if (length <= 0) return wide;
  wide.resize(static_cast<std::size_t>(length));
  ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), length);
  wide.resize(static_cast<std::size_t>(length - 1));
  return wide;
}

bool StartsWith(const std::wstring& text, const wchar_t* start) { return text.rfind(start, 0) == 0; }

// The path as Windows opens it: as given while it is short (a device such as NUL stays one),
// else made absolute with the "\\?\" prefix.
std::wstring SystemPath(const std::string& name) {
  std::wstring wide = Wide(name);
  DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return wide;
  std::wstring full(size, L'\0');
  DWORD length = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size || length < kLongPath) return wide;
  full.resize(length);
  if (StartsWith(full, L"\\\\?\\") || StartsWith(full, L"\\\\.\\")) return full;
  if (StartsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// Whether the system deletes the file when its last handle closes, also when the process is
// terminated or crashes.
bool DeleteOnClose(HANDLE file, bool on) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = on ? TRUE : FALSE;
  return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

bool ShowFile(HANDLE file) {
  FILE_BASIC_INFO basic{};  // times of 0 stay as they are
  basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  return ::SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != 0;
}

// Removes the part left beside a name, when it is a plain file there: Wine deletes the
// target of a link by the link's name.
void RemovePart(const std::string& part) {
  HANDLE file = ::CreateFileW(SystemPath(part).c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  if (IsPlainFileAt(file, part)) DeleteOnClose(file, true);
  ::CloseHandle(file);
}

HANDLE Handle(std::intptr_t file) { return reinterpret_cast<HANDLE>(file); }
std::intptr_t File(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

// The open temporary that Ctrl+C, Ctrl+Break or closing the console turns into the part
// before the default handler ends the process; the handler runs on a thread of its own,
// hence the lock.
std::mutex g_armedMutex;
HANDLE g_armed = nullptr;
std::wstring g_temporary;
std::wstring g_part;
std::string g_partName;  // as the user named it, for the line that tells it
std::FILE* g_tellStream = nullptr;  // the console's, when it is not standard output
bool g_inPlace = false;             // g_armed is a taken part, written where it stands

// "Interrupted: kept N bytes as NAME.part.", so that the user learns that --continue:on can
// take it up; a console gets it as its own text. The handler runs on a thread of its own,
// and the main thread prints nothing while a body arrives.
void TellKept(long long size) {
  std::string line = "Interrupted: kept " + std::to_string(size) + " bytes as " + g_partName + ".\r\n";
  if (g_tellStream != nullptr) {
    std::fwrite(line.data(), 1, line.size(), g_tellStream);
    std::fflush(g_tellStream);
    return;
  }
  WriteStandardOutput(line.data(), line.size());
  FlushStandardOutput();
}
long long g_floor = -1;  // the temporary becomes the part only above this size
bool g_interrupted = false;  // no write of the body after the interrupt's count

void KeepPartOnInterrupt() {
  std::lock_guard<std::mutex> lock(g_armedMutex);
  g_interrupted = true;
  LARGE_INTEGER size{};
  if (g_armed == nullptr || ::GetFileSizeEx(g_armed, &size) == 0) return;
  if (g_inPlace) {
    TellKept(size.QuadPart);  // a taken part is the part already
    return;
  }
  // A body with no more than the part holds (or one that is no part at all) leaves it be:
  // the part, where there is one, stays as it was.
  if (size.QuadPart <= g_floor) {
    WIN32_FILE_ATTRIBUTE_DATA part{};
    if (::GetFileAttributesExW(g_part.c_str(), GetFileExInfoStandard, &part) != 0) {
      TellKept(static_cast<long long>((static_cast<unsigned long long>(part.nFileSizeHigh) << 32) | part.nFileSizeLow));
    }
    return;
  }
  // Opened shared for deletion, it can take another name while it is open.
  if (ShowFile(g_armed) && DeleteOnClose(g_armed, false) &&
      ::MoveFileExW(g_temporary.c_str(), g_part.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    TellKept(size.QuadPart);
  }
}

void Arm(HANDLE file, const std::string& temporary, const std::string& part, std::optional<std::uint64_t> floor) {
  std::lock_guard<std::mutex> lock(g_armedMutex);
  g_armed = file;
  g_inPlace = false;
  g_floor = floor ? static_cast<long long>(std::min<std::uint64_t>(*floor, LLONG_MAX)) : -1;
  g_temporary = SystemPath(temporary);
  g_part = SystemPath(part);
  g_partName = part;
  AddInterruptAction(KeepPartOnInterrupt);
}

// A taken part, appended where it stands: an interrupt only tells it.
void ArmInPlace(HANDLE file, const std::string& part) {
  std::lock_guard<std::mutex> lock(g_armedMutex);
  g_armed = file;
  g_inPlace = true;
  g_partName = part;
  AddInterruptAction(KeepPartOnInterrupt);
}

void Disarm() {
  std::lock_guard<std::mutex> lock(g_armedMutex);
  g_armed = nullptr;
}

// Only while no body beside the taken part is armed in its place.
void DisarmInPlace(HANDLE file) {
  std::lock_guard<std::mutex> lock(g_armedMutex);
  if (g_inPlace && g_armed == file) g_armed = nullptr;
}

}  // namespace

std::wstring WindowsPath(const std::string& name) { return SystemPath(name); }

SavedFile::~SavedFile() { Discard(); }

bool SavedFile::Open(const char* name, Temporary) {
  Discard();
  error_ = 0;
  keptPart_ = false;
  sparesPart_ = false;
  name_ = name;
  part_ = name_ + kPartSuffix;
  directory_ = DirectoryOf(name_);
  std::wstring path = SystemPath(name_);
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return Failed(kIsDirectory);
  // A device (NUL, CON, a pipe) is written where it is.
  HANDLE device = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (device != INVALID_HANDLE_VALUE) {
    if (::GetFileType(device) != FILE_TYPE_DISK) {
      file_ = File(device);
      mode_ = Mode::Device;
      return true;
    }
    ::CloseHandle(device);
  }
  if (exists && IsAliasOfAnother(path)) return Failed(ERROR_FILE_EXISTS);
  // A file the user may not write is not replaced behind their back.
  if (exists && (attributes & FILE_ATTRIBUTE_READONLY)) return Failed(ERROR_ACCESS_DENIED);
  if (OpenTemporary(Temporary::Named)) return true;
  // The directory takes no new file: an existing file is written where it is.
  if (::GetLastError() == ERROR_ACCESS_DENIED && exists) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, TRUNCATE_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Failed(::GetLastError());
    file_ = File(file);
    mode_ = Mode::InPlace;
    return true;
  }
  return Failed(::GetLastError());
}

// Ctrl+C, Ctrl+Break and closing the console give the temporary the part's name before the
// default handler ends the process; TerminateProcess or a crash end it without one, and the
// system closes the handle and the temporary goes with it.
bool SavedFile::OpenTemporary(Temporary) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string path = TemporaryName(directory_);
    std::wstring wide = SystemPath(path);
    HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      if (!DeleteOnClose(file, true)) {
        DWORD why = ::GetLastError();
        ::CloseHandle(file);
        ::DeleteFileW(wide.c_str());
        ::SetLastError(why);
        return false;
      }
      file_ = File(file);
      mode_ = Mode::Named;
      temporary_ = path;
      Arm(file, temporary_, part_, partFloor_);
      return true;
    }
    DWORD why = ::GetLastError();
    if (why != ERROR_FILE_EXISTS && why != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
}

bool SavedFile::Write(const char* bytes, std::size_t n) {
  if (file_ == -1) return false;
  // The interrupt's thread counts what the file holds while this thread goes on: a write
  // ends before it counts, and none starts after, so that the line tells what was kept.
  // That thread then ends the process; this one waits for it, and says nothing more.
  std::unique_lock<std::mutex> lock(g_armedMutex);
  if (g_interrupted) {
    lock.unlock();
    for (;;) ::Sleep(INFINITE);
  }
  while (n > 0) {
    DWORD chunk = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
    DWORD written = 0;
    if (::WriteFile(Handle(file_), bytes, chunk, &written, nullptr) == 0 || written == 0) {
      return Failed(::GetLastError());  // no reason after a write of nothing that "succeeded"
    }
    bytes += written;
    n -= written;
  }
  return true;
}

// No splice here: the body always comes through memory.
std::intptr_t SavedFile::DirectFile() const { return -1; }

void SavedFile::DirectWriteFailed() { Failed(::GetLastError()); }

bool SavedFile::TakePart(const char* name) {
  Discard();
  keptPart_ = false;
  std::string part = std::string(name) + kPartSuffix;
  std::wstring own = SystemPath(name);
  DWORD attributes = ::GetFileAttributesW(own.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0 || IsAliasOfAnother(own))) {
    return false;
  }
  name_ = name;
  part_ = part;
  directory_ = DirectoryOf(name_);
  // The link itself where the system knows links; what it is is then read from the handle.
  HANDLE file = ::CreateFileW(SystemPath(part_).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                              nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // Appended to where it stands, so that whatever ends the process the bytes that arrived
  // are there for the next run; the handle shares no writing, so a concurrent run takes none.
  LARGE_INTEGER size{};
  LARGE_INTEGER end{};
  if (!IsPlainFileAt(file, part_) || ::GetFileSizeEx(file, &size) == 0 ||
      ::SetFilePointerEx(file, end, nullptr, FILE_END) == 0) {
    ::CloseHandle(file);
    return false;
  }
  file_ = File(file);
  mode_ = Mode::Named;
  temporary_ = part_;
  taken_ = true;
  partSize_ = static_cast<std::uint64_t>(size.QuadPart);
  ArmInPlace(file, part_);
  return true;
}

bool SavedFile::StartOver() {
  error_ = 0;
  LARGE_INTEGER start{};
  if (!taken_) return false;
  if (::SetFilePointerEx(Handle(file_), start, nullptr, FILE_BEGIN) == 0 || ::SetEndOfFile(Handle(file_)) == 0) {
    return Failed(::GetLastError());
  }
  partSize_ = 0;
  validator_.clear();
  return true;
}

// This build keeps no validator with a part: Windows has no extended attributes it reads.
bool SavedFile::SetValidator(const char*) { return false; }

bool SavedFile::GiveName(bool whole) {
  bool kept = false;
  DWORD why = ERROR_SUCCESS;
  switch (mode_) {
    case Mode::None:
      return false;
    case Mode::InPlace:
    case Mode::Device:
      kept = ::CloseHandle(Handle(file_)) != 0;
      if (!kept) why = ::GetLastError();
      file_ = -1;
      break;
    case Mode::Unnamed:
    case Mode::Named: {
      if (!taken_) Disarm();  // nothing is armed for a taken part; a body beside it may be
      HANDLE file = Handle(file_);
      // The mark is cleared at the moment the file takes its name; the handle stays open
      // (shared for deletion) until then, so that nothing else can take the temporary.
      std::wstring temporary = SystemPath(temporary_);
      bool unmarked = false;
      if (::FlushFileBuffers(file) && ShowFile(file) && DeleteOnClose(file, false)) {
        unmarked = true;
        auto moveTo = [&](const std::string& to) {
          return ::MoveFileExW(temporary.c_str(), SystemPath(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
        };
        // An alias that appeared meanwhile is not written through either.
        // A taken part that stays the part is where it belongs already.
        kept = whole ? !IsAliasOfAnother(SystemPath(name_)) && moveTo(name_) : taken_ || moveTo(part_);
        if (!kept) why = ::GetLastError();
        // A whole body whose name is held (open in another process) is kept as the part:
        // nothing that arrived is lost.
        if (!kept && whole && moveTo(part_)) {
          keptPart_ = true;
          temporary_.clear();
          taken_ = false;
        }
        // A taken part that could not move goes back to its name (Discard).
        if (!kept && !keptPart_ && !taken_) unmarked = !DeleteOnClose(file, true);
      }
      if (why == ERROR_SUCCESS && !kept) why = ::GetLastError();
      kept = ::CloseHandle(file) != 0 && kept;
      file_ = -1;
      if (kept) {
        temporary_.clear();
        // What an earlier run left of this body is done with, unless this body is no
        // successor of it; only a plain file there is removed.
        if (whole && !taken_ && !sparesPart_) RemovePart(part_);
      } else if (!taken_ && !keptPart_) {
        if (unmarked) ::DeleteFileW(temporary.c_str());
        temporary_.clear();
      }
      break;
    }
  }
  if (!kept) return Failed(why);
  return true;
}

void SavedFile::TellInterruptsOn(std::FILE* stream) {
  std::lock_guard<std::mutex> lock(g_armedMutex);
  g_tellStream = stream;
}

bool SavedFile::Failed(int error) {
  if (error != 0) error_ = error;
  return false;
}

// The reasons that both builds meet in the words of the POSIX one; the system's own text
// for the rest.
std::string SavedFile::failure() const {
  switch (static_cast<DWORD>(error_)) {
    case ERROR_SUCCESS: return "";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE: return "No such file or directory";
    case ERROR_ACCESS_DENIED: return "Permission denied";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return "No space left on device";
    case ERROR_WRITE_PROTECT: return "Read-only file system";
    case ERROR_FILE_TOO_LARGE: return "File too large";
    case kIsDirectory: return "Is a directory";
  }
  char text[512];
  DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(error_), 0, text, sizeof text, nullptr);
  std::string reason(text, n);
  while (!reason.empty() && std::strchr("\r\n. ", reason.back()) != nullptr) reason.pop_back();
  return reason;
}

void SavedFile::Discard() {
  if (!taken_) Disarm();
  if (taken_ && file_ != -1) DisarmInPlace(Handle(file_));
  if (file_ != -1) ::CloseHandle(Handle(file_));
  file_ = -1;
  // A new temporary goes with its handle; a taken part stays as it is, under its name.
  temporary_.clear();
  mode_ = Mode::None;
  taken_ = false;
  partSize_ = 0;
  validator_.clear();
}
