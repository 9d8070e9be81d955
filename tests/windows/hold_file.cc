// hold_file.cc - hold_file.exe PATH: holds PATH open (shared for reading only, as an editor
// or a viewer may) and says "held" on standard output, until standard input closes: the
// test closes its end when done, or ends. The Windows step's cases of a held name.
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  HANDLE file = ::CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  std::fputs("held\n", stdout);
  std::fflush(stdout);
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  char byte;
  DWORD got = 0;
  while (::ReadFile(input, &byte, 1, &got, nullptr) && got > 0) {
  }
  ::CloseHandle(file);
  return 0;
}
