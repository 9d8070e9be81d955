// socket_handles.h - services over raw socket handles: options, bind, listen, accept,
// connect, shutdown, close, the whole-range send and receive loops, and a coarse clock.
#pragma once

#include <cstdint>

#include "net/socket_address.h"
#include "net/sockets_platform.h"

struct IpxAddress {
  std::uint32_t network;  // host byte order
  unsigned char node[6];
};

struct TimeValue {
  std::int32_t tv_sec;
  std::int32_t tv_usec;
};

// Options: 0 or the platform's error code.
int SetNonBlocking(ws::SOCKET handle, bool on);
// Time limits in milliseconds (0: none). A blocking call that waits longer without
// progress fails with 10060; the send limit also bounds a blocking connect.
int SetSendTimeout(ws::SOCKET handle, std::uint32_t milliseconds);
int SetReceiveTimeout(ws::SOCKET handle, std::uint32_t milliseconds);

// Handle operations: 0 or the platform's error code. Ports and addresses in host order.
int SocketShutdown(ws::SOCKET handle, int how);
int SocketClose(ws::SOCKET handle);
int SocketConnect(ws::SOCKET handle, const std::uint32_t& address, std::uint16_t port);
// Either family. On a non-blocking handle a connect under way gives 10035 (would block).
int SocketConnectTo(ws::SOCKET handle, const SocketAddress& address);
// The handle's pending error (SO_ERROR), which reading clears: 0 for none. When the
// reading itself fails, its error instead.
int SocketPendingError(ws::SOCKET handle);

// From here on, the toolkit's surface for other callers: the download uses none of it.
// Options and handle operations as above: 0 or the platform's error code.
int SetBroadcast(ws::SOCKET handle, bool on);
int SetKeepAlive(ws::SOCKET handle, bool on);
int SetNoDelay(ws::SOCKET handle, bool on);
int SetReuseAddress(ws::SOCKET handle, bool on);
int SocketBind(ws::SOCKET handle, std::uint16_t port, std::uint32_t address);
int SocketBindIpx(ws::SOCKET handle, std::uint16_t socketNumber, const IpxAddress& address);
int SocketBindSmall(ws::SOCKET handle, unsigned char first, std::uint16_t value, unsigned char second);
int SocketBindAddress(ws::SOCKET handle, const void* address28);
int SocketListen(ws::SOCKET handle);
int SocketBindListen(ws::SOCKET handle, std::uint16_t port, std::uint32_t address);
// The new connection, or INVALID_SOCKET (the reason is the platform's last error).
ws::SOCKET SocketAccept(ws::SOCKET handle, void* address28);
// Loops: the number of bytes moved; less than asked when a call failed, the peer closed, or
// a send accepted nothing. A length or size of 0 or less calls nothing.
int SendAll(ws::SOCKET handle, const char* data, int length, int flags);
int ReceiveAll(ws::SOCKET handle, char* buffer, int size, int flags);
int SendAllTo(ws::SOCKET handle, const char* data, int length, int flags, const ws::SockAddrIn& to);
int ReceiveAllFrom(ws::SOCKET handle, char* buffer, int size, int flags, void* from28);
// Time since system start from the millisecond tick counter (not the time of day).
void GetTimeOfDay(TimeValue* time);
