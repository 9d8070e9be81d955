// report_output_platform.h - the report's file and signals, one small file per platform
// (report_output_posix.cc, report_output_win32.cc). While the destination is open, an
// interrupt's action (interrupts.h) writes WriteSnapshot's bytes to it from its start.
#pragma once

#include <cstddef>

// False when the destination cannot be opened for writing; "-" is standard output.
bool OpenReportDestination(const char* path);
// Replaces what the destination holds with bytes: false when they were not all written.
// After it, a signal writes nothing.
bool WriteReportDestination(const char* bytes, std::size_t size);
void CloseReportDestination();

// While held (nested holds count), no handler writes: POSIX holds the signals back, Windows
// keeps the handler's thread waiting.
void HoldReportSignals();
void ReleaseReportSignals();
