// main.cc - the program's entry point.
#include "app/command_line.h"
#include "app/terminal.h"

int main(int argc, char** argv) {
  EndProcessOnInterrupt();
  UseBinaryStandardOutput();
  int status = RunMain(argc, argv);
  FlushStandardOutput();
  return status;
}
