// command_line.h - the usage text and reading the arguments into the settings.
#pragma once

#include "app/settings.h"

// Writes the usage text to standard output.
void PrintUsage();

// Reads argv[1..argc-1] into settings, printing the usage for --help and the port warning.
void ReadArguments(int argc, char** argv, DownloadSettings& settings);

// The whole run of the program; returns the exit status, always 0.
int RunMain(int argc, char** argv);
