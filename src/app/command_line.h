// command_line.h - the usage text and reading the arguments into the settings.
#pragma once

#include "app/settings.h"

// Writes the usage text to standard output.
void PrintUsage();

// Writes "quorp VERSION" and the TLS library's own name (or why it cannot be loaded).
void PrintVersion();

// Reads argv[1..argc-1] into settings, printing the usage for --help and -h and the port
// warning. False when an argument was refused (an unknown option, an invalid value or -H
// line): its error line has been printed, and nothing may be sent.
bool ReadArguments(int argc, char** argv, DownloadSettings& settings);

// The whole run of the program; returns the exit status: 0, or with --exit-status:on the
// run's first failure (ExitStatus in settings.h).
int RunMain(int argc, char** argv);
