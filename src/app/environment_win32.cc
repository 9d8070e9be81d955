// environment_win32.cc - the process's environment variables, by their exact names: the
// block keeps each name as it was set, where getenv would match one in any case.
#include "app/environment.h"

#include <cstdlib>
#include <cstring>

const char* ExactVariable(const char* name) {
  std::size_t length = std::strlen(name);
  for (char** entry = _environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=') return *entry + length + 1;
  }
  return nullptr;
}
