// socket_library.h - start-up and release of the socket library, error texts, name resolution.
#pragma once

#include <cstdint>

#include "net/socket_address.h"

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

// The most addresses ResolveHostAddresses delivers; a name with more keeps its first ones.
inline constexpr int kMaxHostAddresses = 16;

// Every IPv4 and IPv6 address of a host name (port 0), in the order to try them (RFC 8305
// section 4): the resolver's first address, then the two families taking turns, each in
// the resolver's order. With literalOnly the name must be an IPv6 address (a zone may
// follow a "%"), and nothing is looked up. Returns how many were written, at most
// capacity, or 0 with the reason as the platform's last error (11001 to 11004 from the
// resolver, 11001 for text that is no IPv6 address). A family (kAfInet or kAfInet6) asks the
// resolver for that family's addresses only.
int ResolveHostAddresses(const char* name, bool literalOnly, SocketAddress* addresses, int capacity,
                         int family = ws::kAfUnspec);

// An IPv6 address text (a zone may follow "%") as a socket address with port 0, looked up
// nowhere; false, with *address untouched, for any other text. The platform's last error
// stays as it was, so that what a command line left to be printed is not overwritten.
bool ParseIpv6Literal(const char* text, SocketAddress* address);

// The error to print when a turn has no address to try: the reason the last resolution
// gave, or, where nothing was looked up, whatever the socket library last left (0 after
// start-up). It is the platform's last error, read here so that callers above this layer
// never reach into it.
int NoAddressReason();
