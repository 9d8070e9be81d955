// main.cc - the program's entry point.
#include "app/command_line.h"

int main(int argc, char** argv) { return RunMain(argc, argv); }
