// case_name.h - a test name made from a table case's label: its letters and digits.
#pragma once

#include <cctype>
#include <string>

namespace tablecase {

inline std::string NameOf(const char* label) {
  std::string name;
  for (const char* p = label; *p != '\0'; ++p) {
    if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
  }
  return name;
}

}  // namespace tablecase
