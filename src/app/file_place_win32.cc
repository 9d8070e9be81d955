// file_place_win32.cc - what a name to save under is on Windows.
#include "app/file_place_win32.h"

#include "app/system_path_win32.h"

namespace {

// The last segment of a path, after its last separator.
std::wstring LastSegment(const std::wstring& path) {
  std::size_t slash = path.find_last_of(L"/\\");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

bool SameName(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// The path of what a handle is open on, with links and short names resolved; empty when
// it cannot be read.
std::wstring FinalPath(HANDLE handle) {
  DWORD size = ::GetFinalPathNameByHandleW(handle, nullptr, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (size == 0) return L"";
  std::wstring path(size, L'\0');
  DWORD length = ::GetFinalPathNameByHandleW(handle, path.data(), size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0 || length >= size) return L"";
  path.resize(length);
  return path;
}

}  // namespace

std::string DirectoryOf(const std::string& name) {
  std::size_t slash = name.find_last_of("/\\");
  if (slash == std::string::npos) {
    // "C:name" is relative to the current directory of drive C.
    return name.size() >= 2 && name[1] == ':' ? name.substr(0, 2) : ".";
  }
  if (slash == 0 || (slash == 2 && name[1] == ':')) return name.substr(0, slash + 1);
  return name.substr(0, slash);
}

bool IsAliasOfAnother(const std::wstring& path) {
  DWORD size = ::GetLongPathNameW(path.c_str(), nullptr, 0);
  if (size == 0) return false;  // nothing there
  std::wstring longPath(size, L'\0');
  DWORD length = ::GetLongPathNameW(path.c_str(), longPath.data(), size);
  if (length == 0 || length >= size) return false;
  longPath.resize(length);
  // As Windows resolves the name asked for: without the dots and spaces it drops.
  DWORD fullSize = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  std::wstring full(fullSize, L'\0');
  DWORD fullLength = fullSize == 0 ? 0 : ::GetFullPathNameW(path.c_str(), fullSize, full.data(), nullptr);
  if (fullLength == 0 || fullLength >= fullSize) return false;
  full.resize(fullLength);
  return !SameName(LastSegment(full), LastSegment(longPath));
}

bool IsPlainFileAt(HANDLE file, const std::string& path) {
  BY_HANDLE_FILE_INFORMATION information{};
  FILE_ATTRIBUTE_TAG_INFO tag{};
  constexpr DWORD kNotPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY;
  if (::GetFileInformationByHandle(file, &information) == 0 || (information.dwFileAttributes & kNotPlain) != 0 ||
      information.nNumberOfLinks != 1 ||
      ::GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) == 0 ||
      (tag.FileAttributes & kNotPlain) != 0 || tag.ReparseTag != 0) {
    return false;
  }
  std::wstring wide = WindowsPath(path);
  HANDLE folder = ::CreateFileW(WindowsPath(DirectoryOf(path)).c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return false;
  std::wstring expected = FinalPath(folder);
  ::CloseHandle(folder);
  if (expected.empty()) return false;
  if (expected.back() != L'\\') expected += L'\\';
  expected += LastSegment(wide);
  std::wstring actual = FinalPath(file);
  return !actual.empty() && SameName(actual, expected);
}

