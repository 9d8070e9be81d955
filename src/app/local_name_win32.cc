// local_name_win32.cc - a name from a URL becomes a plain Windows file name: never a device,
// a drive, a stream or a name that Windows would shorten.
#include "app/local_name.h"

#include <cstring>

#include "text/file_name.h"
#include "text/url.h"

const char* LocalFileName(const char* fromUrl, HeapText* holder) {
  HeapText made(WindowsFileName(fromUrl));
  // Short of memory: a name that is safe in any case.
  if (made == nullptr) return "index.htm";
  if (std::strcmp(made.get(), fromUrl) == 0) return fromUrl;
  // fromUrl may be inside what holder held: it is no longer needed.
  *holder = std::move(made);
  return holder->get();
}

const char* GivenFileName(const char* given, HeapText* holder) {
  std::size_t length = WindowsStoredLength(given);
  if (given == nullptr || given[length] == '\0') return given;
  HeapText made = CopyText(given);
  // Short of memory: the name as given, which Windows stores the same way.
  if (made == nullptr) return given;
  made.get()[length] = '\0';
  *holder = std::move(made);
  return holder->get();
}
