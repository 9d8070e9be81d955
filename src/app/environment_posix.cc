// environment_posix.cc - the process's environment variables: names are exact here already.
#include "app/environment.h"

#include <cstdlib>

const char* ExactVariable(const char* name) { return std::getenv(name); }
