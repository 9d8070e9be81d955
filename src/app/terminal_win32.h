// terminal_win32.h - the console that standard output is written to on Windows, which a
// test replaces with a fake one.
#pragma once

#include <cstddef>

// Writes count UTF-16 units to a console: false when the console took none.
using ConsoleWriter = bool (*)(const wchar_t* text, std::size_t count, void* context);

// While writer is set, standard output is a console that writer stands for; null puts back
// the real console of standard output, when it is one.
void UseConsoleWriter(ConsoleWriter writer, void* context);
