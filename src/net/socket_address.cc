// socket_address.cc - a socket address of either family, as the platform lays it out.
#include "net/socket_address.h"

#include <cstdio>
#include <cstring>

namespace {

// Keeps an IPv4 or IPv6 address as the platform's own bytes plus a length, so that one value can
// be handed to connect whatever its family. SocketAddressFrom fills it, and both family-specific
// makers go through that function. A length of 0 means no address, and the public functions check
// for it, directly or through AddressFamily, before using the bytes. Fields move by memcpy, which
// needs no alignment and breaks no aliasing rule.
std::uint16_t StoredFamily(const SocketAddress& address) {
  std::uint16_t family;
  std::memcpy(&family, address.bytes, sizeof family);
  return family;
}

}  // namespace

SocketAddress Ipv4SocketAddress(std::uint32_t address, std::uint16_t port) {
  ws::SockAddrIn in = ws::MakeSockAddrIn(address, port);
  return SocketAddressFrom(&in, sizeof in);
}

SocketAddress Ipv6SocketAddress(const ws::SockAddrIn6& address) { return SocketAddressFrom(&address, sizeof address); }

SocketAddress SocketAddressFrom(const void* address, std::size_t length) {
  SocketAddress out;
  // The family takes the first two bytes, so anything shorter cannot be classified.
  if (address == nullptr || length < 2) return out;
  std::uint16_t family;
  std::memcpy(&family, address, sizeof family);
  std::size_t size = family == ws::kAfInet    ? sizeof(ws::SockAddrIn)
                     : family == ws::kAfInet6 ? sizeof(ws::SockAddrIn6)
                                              : 0;
  // A longer buffer is fine, and only the family's own size is kept: an IPv4 address in a 28-byte
  // buffer gives length 16. An IPv6 address cut to 20 bytes gives no address.
  if (size == 0 || length < size) return out;
  std::memcpy(out.bytes, address, size);
  out.length = static_cast<int>(size);
  return out;
}

int AddressFamily(const SocketAddress& address) {
  if (address.length == 0) return ws::kAfUnspec;
  return StoredFamily(address);
}

// The port sits at the same offset in both layouts.
std::uint16_t AddressPort(const SocketAddress& address) {
  if (address.length == 0) return 0;
  std::uint16_t port;
  std::memcpy(&port, address.bytes + 2, sizeof port);
  return ws::Ntohs(port);
}

void SetAddressPort(SocketAddress& address, std::uint16_t port) {
  if (address.length == 0) return;
  std::uint16_t network = ws::Htons(port);
  std::memcpy(address.bytes + 2, &network, sizeof network);
}

std::uint32_t Ipv4Of(const SocketAddress& address) {
  if (AddressFamily(address) != ws::kAfInet) return 0xFFFFFFFFu;
  ws::SockAddrIn in;
  std::memcpy(&in, address.bytes, sizeof in);
  return ws::Ntohl(in.sin_addr);
}

bool FormatSocketAddress(const SocketAddress& address, char* text, std::size_t size) {
  if (text == nullptr || size == 0) return false;
  text[0] = '\0';
  // Stays negative when there is no address, which sends that case into the failure branch at the
  // end.
  int written = -1;
  if (AddressFamily(address) == ws::kAfInet) {
    std::uint32_t a = Ipv4Of(address);
    written = std::snprintf(text, size, "%u.%u.%u.%u:%hu", (a >> 24) & 0xFFu, (a >> 16) & 0xFFu, (a >> 8) & 0xFFu,
                            a & 0xFFu, AddressPort(address));
  } else if (AddressFamily(address) == ws::kAfInet6) {
    ws::SockAddrIn6 in6;
    std::memcpy(&in6, address.bytes, sizeof in6);
    char host[ws::kInet6AddrStrLen];
    if (ws::Sockets().inet_ntop(ws::kAfInet6, in6.sin6_addr, host, sizeof host) == nullptr) return false;
    // Room for "%", the ten digits of the largest index and the NUL.
    char zone[16] = "";
    if (in6.sin6_scope_id != 0) std::snprintf(zone, sizeof zone, "%%%u", in6.sin6_scope_id);
    written = std::snprintf(text, size, "[%s%s]:%hu", host, zone, AddressPort(address));
  }
  if (written < 0 || static_cast<std::size_t>(written) >= size) {
    text[0] = '\0';
    return false;
  }
  return true;
}
