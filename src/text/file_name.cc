// file_name.cc - a name from the network made a plain file name for Windows.
#include "text/file_name.h"

#include <cstring>
#include <initializer_list>

#include "text/text_heap.h"

namespace {

bool IsForbidden(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || std::strchr("<>:\"/\\|?*", c) != nullptr;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameLetters(const char* text, std::size_t length, const char* upper) {
  if (std::strlen(upper) != length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (Upper(text[i]) != upper[i]) return false;
  }
  return true;
}

// Windows reads the part before the first dot, without its trailing spaces, as the device.
bool IsDeviceName(const char* name) {
  std::size_t length = std::strcspn(name, ".");
  while (length > 0 && name[length - 1] == ' ') --length;
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (SameLetters(name, length, device)) return true;
  }
  if (length < 4 || !(SameLetters(name, 3, "COM") || SameLetters(name, 3, "LPT"))) return false;
  const char* number = name + 3;
  if (length == 4) return *number >= '0' && *number <= '9';
  // ¹, ² and ³ in UTF-8, the code page of quorp.exe.
  return length == 5 && (std::memcmp(number, "\xC2\xB9", 2) == 0 || std::memcmp(number, "\xC2\xB2", 2) == 0 ||
                         std::memcmp(number, "\xC2\xB3", 2) == 0);
}

}  // namespace

char* WindowsFileName(const char* name) {
  if (name == nullptr) return nullptr;
  std::size_t length = std::strlen(name);
  auto* made = static_cast<char*>(TextHeap().allocate(length + 2));
  if (made == nullptr) return nullptr;
  char* text = made + 1;
  for (std::size_t i = 0; i < length; ++i) text[i] = IsForbidden(name[i]) ? '_' : name[i];
  text[length] = '\0';
  // Windows drops them when it opens the file: "name." would be "name".
  for (std::size_t i = length; i > 0 && (text[i - 1] == '.' || text[i - 1] == ' '); --i) text[i - 1] = '_';
  if (IsDeviceName(text)) {
    made[0] = '_';
    return made;
  }
  std::memmove(made, text, length + 1);
  return made;
}

std::size_t WindowsStoredLength(const char* name) {
  if (name == nullptr) return 0;
  std::size_t length = std::strlen(name);
  if (std::strncmp(name, "\\\\?\\", 4) == 0) return length;
  std::size_t segment = length;
  while (segment > 0 && name[segment - 1] != '/' && name[segment - 1] != '\\') --segment;
  // "C:a." is the segment "a." of drive C's current folder.
  if (segment == 0 && length >= 2 && name[1] == ':') segment = 2;
  std::size_t stored = length;
  while (stored > segment && (name[stored - 1] == '.' || name[stored - 1] == ' ')) --stored;
  return stored == segment ? length : stored;
}
