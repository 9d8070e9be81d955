// openssl_posix.cc - the system's OpenSSL, loaded at run time.
#include "net/openssl_posix.h"

#include <dlfcn.h>

#include <cstdio>

namespace {

OpenSsl Load() {
  OpenSsl lib;
  // The library of the major version compiled against: libssl.so.3 pulls in libcrypto.
  char name[32];
  std::snprintf(name, sizeof name, "libssl.so.%d", OPENSSL_VERSION_MAJOR);
  void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);  // never closed: OpenSSL cleans up at exit
  if (handle == nullptr) {
    const char* why = ::dlerror();
    std::snprintf(lib.failure, sizeof lib.failure, "%s", why != nullptr ? why : name);
    return lib;
  }
  bool complete = true;
#define QUORP_LOAD(name)                                                  \
  lib.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name)); \
  complete = complete && lib.name != nullptr;
  QUORP_OPENSSL_CALLS(QUORP_LOAD)
#undef QUORP_LOAD
  if (!complete || lib.OpenSSL_version_num() >> 28 != OPENSSL_VERSION_MAJOR) {
    std::snprintf(lib.failure, sizeof lib.failure, "%s is not the OpenSSL it was built for", name);
    return lib;
  }
  lib.loaded = true;
  return lib;
}

}  // namespace

const OpenSsl& OpenSslLibrary() {
  static const OpenSsl lib = Load();
  return lib;
}
