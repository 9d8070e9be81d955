// route.cc - where a turn connects: the addresses --resolve pins, and the family -4 or -6 allows.
#include "app/route.h"

#include <cstring>

#include "net/socket_library.h"
#include "net/sockets_platform.h"
#include "text/ascii_case.h"

namespace {

// Four decimal parts of 0 to 255 and nothing else: no octal or hexadecimal part, no short
// form, so that an address reads the same to every reader.
bool ParseDottedQuad(const char* text, std::uint32_t* address) {
  std::uint32_t value = 0;
  const char* p = text;
  for (int part = 0; part < 4; ++part) {
    // The first part has no dot before it. Text that ends early fails here on its null, so p never
    // reads past the end.
    if (part > 0 && *p++ != '.') return false;
    const char* digits = p;
    std::uint32_t number = 0;
    while (*p >= '0' && *p <= '9' && p - digits < 3) number = number * 10 + static_cast<std::uint32_t>(*p++ - '0');
    // A fourth digit is left unread, so "1.2.3.1234" fails at the closing null test and
    // "1234.1.1.1" at the next dot.
    if (p == digits || number > 255 || (digits[0] == '0' && p - digits > 1)) return false;
    value = value << 8 | number;
  }
  if (*p != '\0') return false;
  *address = value;
  return true;
}

bool ParsePort(const std::string& text, std::uint16_t* port) {
  if (text == "*") {
    *port = 0;
    return true;
  }
  // Five digits at most keep value within 99999, far from overflow. Refusing a leading zero also
  // refuses "0", which would otherwise read as "*".
  if (text.empty() || text.size() > 5 || text[0] == '0') return false;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value > 65535) return false;
  *port = static_cast<std::uint16_t>(value);
  return true;
}

bool ParseAddress(std::string text, SocketAddress* address) {
  std::uint32_t v4 = 0;
  if (ParseDottedQuad(text.c_str(), &v4)) {
    *address = Ipv4SocketAddress(v4, 0);
    return true;
  }
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  // A bracket still here was unpaired or doubled, as in "[::1" or "[[::1]]".
  if (text.find_first_of("[]") != std::string::npos) return false;
  return ParseIpv6Literal(text.c_str(), address);
}

}  // namespace

bool IsDottedQuad(const char* text) {
  std::uint32_t unused = 0;
  return text != nullptr && ParseDottedQuad(text, &unused);
}

bool ParseResolvePin(const char* value, ResolvePin* pin) {
  const char* hostEnd = std::strchr(value, ':');
  if (hostEnd == nullptr || hostEnd == value) return false;
  // Only the first two colons separate, so the address keeps its own: "a.example:443:::1" gives
  // port 443 and "::1".
  const char* portEnd = std::strchr(hostEnd + 1, ':');
  if (portEnd == nullptr) return false;
  // Filled apart from *pin, which a later failure must leave as it was.
  ResolvePin read;
  read.host.assign(value, hostEnd);
  if (read.host.find_first_of("[]/@ ") != std::string::npos) return false;
  if (!ParsePort(std::string(hostEnd + 1, portEnd), &read.port)) return false;
  if (!ParseAddress(portEnd + 1, &read.address)) return false;
  *pin = read;
  return true;
}

const SocketAddress* FindPin(const std::vector<ResolvePin>& pins, const char* host, bool hostLiteral,
                             std::uint16_t port) {
  if (host == nullptr || hostLiteral) return nullptr;
  const SocketAddress* anyPort = nullptr;
  // Walked from the back, so the first match is the latest given. An any-port match is only
  // remembered, since an earlier pin may name the port: with h:443:A then h:*:B, port 443 gets A
  // and port 80 gets B.
  for (auto pin = pins.rbegin(); pin != pins.rend(); ++pin) {
    if (!EqualIgnoringCase(pin->host.data(), pin->host.size(), host, std::strlen(host))) continue;
    if (pin->port == port) return &pin->address;
    if (pin->port == 0 && anyPort == nullptr) anyPort = &pin->address;
  }
  return anyPort;
}

bool HasFamily(const SocketAddress& address, IpFamily family) {
  switch (family) {
    case IpFamily::Any: return true;
    case IpFamily::V4: return AddressFamily(address) == ws::kAfInet;
    case IpFamily::V6: return AddressFamily(address) == ws::kAfInet6;
  }
  return false;
}

int KeepFamily(SocketAddress* addresses, int count, IpFamily family) {
  // kept never passes i, so the copy overwrites no address still to be looked at. Slots from the
  // returned count on hold leftovers.
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    if (HasFamily(addresses[i], family)) addresses[kept++] = addresses[i];
  }
  return kept;
}
