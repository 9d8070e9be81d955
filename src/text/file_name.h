// file_name.h - a name from the network made a plain file name for Windows.
#pragma once

#include <cstddef>

// A new heap text (released with FreeString) that Windows opens as a file of that name in
// the current directory: each byte Windows forbids in a name (<>:"/\|?* and 0x01 to 0x1F)
// and each trailing dot or space becomes "_", and a device name (CON, PRN, AUX, NUL, COM0
// to COM9, LPT0 to LPT9, with a superscript digit ¹²³ too, CONIN$, CONOUT$, in any case,
// with or without an extension) gets a leading "_". Null for null or when memory is short.
char* WindowsFileName(const char* name);

// The length of name, a path given for a file, as Windows stores it: without the dots and
// spaces at the end of its last segment, which Windows drops when it opens the file ("a."
// is "a"). The whole length for a path in the "\\?\" form, which Windows takes as it
// stands, and where nothing of the last segment would be left ("..", "dir\"). 0 for null.
std::size_t WindowsStoredLength(const char* name);
