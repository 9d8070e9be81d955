// file_name.h - a name from the network made a plain file name for Windows.
#pragma once

// A new heap text (released with FreeString) that Windows opens as a file of that name in
// the current directory: each byte Windows forbids in a name (<>:"/\|?* and 0x01 to 0x1F)
// and each trailing dot or space becomes "_", and a device name (CON, PRN, AUX, NUL, COM0
// to COM9, LPT0 to LPT9, with a superscript digit ¹²³ too, CONIN$, CONOUT$, in any case,
// with or without an extension) gets a leading "_". Null for null or when memory is short.
char* WindowsFileName(const char* name);
