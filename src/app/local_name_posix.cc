// local_name_posix.cc - a name from a URL is a file name as it stands: it holds no "/".
#include "app/local_name.h"

const char* LocalFileName(const char* fromUrl, HeapText*) { return fromUrl; }

const char* GivenFileName(const char* given, HeapText*) { return given; }
