// system_path_win32.h - a UTF-8 path as Windows opens it, long ones with the "\\?\" prefix
// (saved_file_win32.cc), for the program's other Windows files.
#pragma once

#include <string>

std::wstring WindowsPath(const std::string& name);
