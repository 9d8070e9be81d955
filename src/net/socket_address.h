// socket_address.h - a socket address of either family, as the platform lays it out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/sockets_platform.h"

struct SocketAddress {
  alignas(4) unsigned char bytes[ws::kSockAddrStorageSize] = {};  // a SockAddrIn or SockAddrIn6
  int length = 0;                                                 // 16, 28, or 0: no address
};

SocketAddress Ipv4SocketAddress(std::uint32_t address, std::uint16_t port);  // host byte order
SocketAddress Ipv6SocketAddress(const ws::SockAddrIn6& address);
// A copy of a platform address of either family; no address for any other family or a
// length too short for its family.
SocketAddress SocketAddressFrom(const void* address, std::size_t length);

int AddressFamily(const SocketAddress& address);  // kAfInet, kAfInet6, or kAfUnspec
std::uint16_t AddressPort(const SocketAddress& address);  // host byte order; 0 without an address
void SetAddressPort(SocketAddress& address, std::uint16_t port);
// The IPv4 address in host byte order, or all ones for any other family.
std::uint32_t Ipv4Of(const SocketAddress& address);

// Room for the longest text FormatSocketAddress writes, its NUL included.
inline constexpr std::size_t kSocketAddressTextSize = 72;

// "203.0.113.7:80", "[2001:db8::1]:80", or with a zone "[fe80::1%4]:80" (the interface
// index). False, with an empty text, when there is no address or the room is too small.
bool FormatSocketAddress(const SocketAddress& address, char* text, std::size_t size);
