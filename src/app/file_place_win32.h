// file_place_win32.h - what a name to save under is on Windows: a short alias of another
// file, or a plain file of that one name where it stands.
#pragma once

#include <windows.h>

#include <string>

// The folder of a name: "." for none, "C:" for a drive's current folder, a root as itself.
std::string DirectoryOf(const std::string& name);

// Whether path reaches an existing file under another name: a short (8.3) alias such as
// QUAR~BMG.XLS for "Quarterly Report.xlsx". Writing there would replace that file, which
// a file of the name asked for cannot stand beside.
bool IsAliasOfAnother(const std::wstring& path);

// Whether file, opened with FILE_FLAG_OPEN_REPARSE_POINT, is a plain file of this one name
// at path: no folder, no link or junction (whose attributes Wine does not report: the final
// path tells), no other name of the same file, writable.
bool IsPlainFileAt(HANDLE file, const std::string& path);
