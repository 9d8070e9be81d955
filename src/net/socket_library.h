// socket_library.h - start-up and release of the socket library, error texts, name resolution.
#pragma once

#include <cstdint>

// Starts the socket library asking for version 2.0. Returns 0, the start-up's own error
// code, or hexadecimal 80004002 when the library grants another version (it is released
// again on every failure).
int SocketStartup();

// Releases one start-up. Returns 0, or the platform's error (10093 when not started).
int SocketCleanup();

// A fixed English text for a socket error code; "Unknown error." for any other code.
const char* SocketErrorText(int code);

// The first IPv4 address of a host name in host byte order, or all ones when there is
// none; the resolver's reason (11001 to 11004) is then the platform's last error.
std::uint32_t ResolveHost(const char* name);
