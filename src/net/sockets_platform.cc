// sockets_platform.cc - the parts of the socket layer that are the same on every platform.
#include "net/sockets_platform.h"

#include <cstring>

namespace ws {

SockAddrIn6 MakeSockAddrIn6(const unsigned char (&address)[16], std::uint16_t port, std::uint32_t scopeId) {
  SockAddrIn6 a{};
  a.sin6_family = kAfInet6;
  a.sin6_port = Htons(port);
  std::memcpy(a.sin6_addr, address, sizeof a.sin6_addr);
  a.sin6_scope_id = scopeId;
  return a;
}

SockAddrIn MakeSockAddrIn(std::uint32_t address, std::uint16_t port) {
  SockAddrIn a{};
  a.sin_family = kAfInet;
  a.sin_port = Htons(port);
  a.sin_addr = Htonl(address);
  return a;
}

}  // namespace ws
