// terminal.h - what the progress line asks of standard error's terminal, and whether standard
// output is one. One small file per platform answers (terminal_posix.cc, terminal_win32.cc);
// nothing else in the program touches the console's device directly.
#pragma once

#include <cstddef>
#include <cstdio>

// The formats that the C library's printf takes here (mingw-w64 has its own).
#ifdef __MINGW_PRINTF_FORMAT
#define QUORP_PRINTF __MINGW_PRINTF_FORMAT
#else
#define QUORP_PRINTF printf
#endif

// Standard output carries the program's own CR LF: no platform may add to its bytes.
void UseBinaryStandardOutput();

// Every byte of standard output goes through these three. Where it is a console (Windows),
// each line goes out as the console's own text (WriteConsoleW) from its UTF-8, a byte that
// is no UTF-8 as code page 1252 shows it (ConsoleText); a line's bytes wait for its LF or
// the flush. Elsewhere, and into a pipe or a file, the bytes go out as they are, through
// the C library's stdout.
void WriteStandardOutput(const char* bytes, std::size_t count);
void PrintStandardOutput(const char* format, ...) __attribute__((format(QUORP_PRINTF, 1, 2)));
void FlushStandardOutput();

// Ctrl+C, Ctrl+Break and closing the console end the process with STATUS_CONTROL_C_EXIT
// (Windows), after every handler set later (the part kept, the progress line blanked) has
// run. Set first, at the start. POSIX signals end the process as they do already.
void EndProcessOnInterrupt();

// True when standard error is a terminal (a person watches it).
bool StandardErrorIsTerminal();

// True when standard output is a terminal, which would obey control bytes written to it.
// The socket layer's last error stays as it was.
bool StandardOutputIsTerminal();

// Standard error's width in columns; 0 when it is not known.
int StandardErrorColumns();

// While on, a change of the terminal's size is noted for TakeTerminalResize; off puts back
// what was there before. The notice must not disturb a blocking socket call.
void WatchTerminalResize(bool on);

// True once for the changes of size noted since the last call.
bool TakeTerminalResize();

// While columns is not 0, SIGINT, SIGTERM and SIGHUP (Ctrl+C, Ctrl+Break, closing the
// console) first blank that many columns of standard error's line and put the cursor back at
// its start (an action of the interrupt registry, interrupts.h); the process then ends as
// it would have. 0 takes the action back.
void EraseOnInterrupt(std::size_t columns);

// Writes all bytes to standard error; a terminal that went away loses them silently.
void WriteStandardError(const char* bytes, std::size_t count);
