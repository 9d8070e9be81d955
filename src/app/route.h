// route.h - where a turn connects: the addresses --resolve pins, and the family -4 or -6 allows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/socket_address.h"

// One --resolve:HOST:PORT:ADDR.
struct ResolvePin {
  std::string host;        // as given; it matches a host in any case
  std::uint16_t port = 0;  // 0: "*", any port
  SocketAddress address;   // port 0
};

// Whether text is an IPv4 address as four decimal parts of 0 to 255, written one way only
// (no octal, hexadecimal or short form).
bool IsDottedQuad(const char* text);

// Reads "HOST:PORT:ADDR", the value after "--resolve:": ADDR a dotted IPv4 address or an
// IPv6 one with or without brackets, PORT 1 to 65535 or "*". False, *pin untouched, for
// anything else.
bool ParseResolvePin(const char* value, ResolvePin* pin);

// The address pinned for a URL's host and port: a pin for the port stands before one for
// any port, and of two for the same, the later one. Null when none is pinned; an IPv6
// literal host (hostLiteral) never is.
const SocketAddress* FindPin(const std::vector<ResolvePin>& pins, const char* host, bool hostLiteral,
                             std::uint16_t port);

// -4, -6: which addresses a turn may try.
enum class IpFamily { Any, V4, V6 };

bool HasFamily(const SocketAddress& address, IpFamily family);  // always with Any

// Keeps, in their order at the front of addresses, those of family; returns how many.
int KeepFamily(SocketAddress* addresses, int count, IpFamily family);
