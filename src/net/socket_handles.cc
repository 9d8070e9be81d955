// socket_handles.cc - services over raw socket handles, all through the platform table.
#include "net/socket_handles.h"

#include <cstring>

#include "net/clock.h"

namespace {

// Carries out single operations on a raw socket handle through the platform table. Most of them
// pass the platform's result to Result, which fetches the last error at once, before another call
// can replace it. Socket addresses are built in local variables just before the call that reads
// them. The send and receive loops differ: they return a byte count, which does not tell whether
// an error or a close ended them. No state is kept between calls, and closing a handle stays the
// caller's job.
int Result(int platformResult) {
  return platformResult == ws::SOCKET_ERROR ? ws::WSAGetLastError() : 0;
}

int SetFlag(ws::SOCKET handle, int level, int name, bool on) {
  // The platform reads these switches as a 32-bit integer, so a bool is widened instead of being
  // passed by its own address.
  std::int32_t value = on ? 1 : 0;
  return Result(ws::Sockets().setsockopt(handle, level, name, reinterpret_cast<const char*>(&value),
                                         sizeof value));
}

int SetMilliseconds(ws::SOCKET handle, int name, std::uint32_t milliseconds) {
  return Result(ws::Sockets().setsockopt(handle, ws::kSolSocket, name,
                                         reinterpret_cast<const char*>(&milliseconds),
                                         sizeof milliseconds));
}

}  // namespace

int SetBroadcast(ws::SOCKET handle, bool on) { return SetFlag(handle, ws::kSolSocket, ws::kSoBroadcast, on); }
int SetKeepAlive(ws::SOCKET handle, bool on) { return SetFlag(handle, ws::kSolSocket, ws::kSoKeepAlive, on); }
int SetNoDelay(ws::SOCKET handle, bool on) { return SetFlag(handle, ws::kIpprotoTcp, ws::kTcpNoDelay, on); }
int SetReuseAddress(ws::SOCKET handle, bool on) { return SetFlag(handle, ws::kSolSocket, ws::kSoReuseAddr, on); }

int SetNonBlocking(ws::SOCKET handle, bool on) {
  // The call takes its argument through a pointer, so the value needs a variable of its own;
  // nonzero switches blocking off.
  std::uint32_t value = on ? 1 : 0;
  return Result(ws::Sockets().ioctlsocket(handle, ws::kFionbio, &value));
}

int SetSendTimeout(ws::SOCKET handle, std::uint32_t milliseconds) {
  return SetMilliseconds(handle, ws::kSoSndTimeo, milliseconds);
}

int SetReceiveTimeout(ws::SOCKET handle, std::uint32_t milliseconds) {
  return SetMilliseconds(handle, ws::kSoRcvTimeo, milliseconds);
}

int SocketBind(ws::SOCKET handle, std::uint16_t port, std::uint32_t address) {
  ws::SockAddrIn at = ws::MakeSockAddrIn(address, port);
  return Result(ws::Sockets().bind(handle, &at, sizeof at));
}

int SocketBindIpx(ws::SOCKET handle, std::uint16_t socketNumber, const IpxAddress& address) {
  // family(2) network(4) node(6) socket(2), packed as the platform lays it out
  unsigned char at[14] = {};
  // Built by offsets because a struct would pad the 4-byte network field from offset 2 to 4. The
  // family stays in host order, network and socket number are converted, and the node is plain
  // bytes without an order.
  std::uint16_t family = ws::kAfIpx;
  std::uint32_t network = ws::Htonl(address.network);
  std::uint16_t number = ws::Htons(socketNumber);
  std::memcpy(at, &family, 2);
  std::memcpy(at + 2, &network, 4);
  std::memcpy(at + 6, address.node, 6);
  std::memcpy(at + 12, &number, 2);
  return Result(ws::Sockets().bind(handle, at, sizeof at));
}

int SocketBindSmall(ws::SOCKET handle, unsigned char first, std::uint16_t value, unsigned char second) {
  // The family field stays 0, which the platform refuses; the layout is kept for callers.
  unsigned char at[8] = {};
  at[2] = first;
  // value is copied as it stands, so any byte order conversion is up to the caller.
  std::memcpy(at + 4, &value, 2);
  at[6] = second;
  return Result(ws::Sockets().bind(handle, at, sizeof at));
}

int SocketBindAddress(ws::SOCKET handle, const void* address28) {
  // The full storage size is stated whatever the family, so address28 must point to that many
  // readable bytes even for an IPv4 address.
  return Result(ws::Sockets().bind(handle, address28, ws::kSockAddrStorageSize));
}

int SocketListen(ws::SOCKET handle) { return Result(ws::Sockets().listen(handle, ws::kSomaxconn)); }

int SocketBindListen(ws::SOCKET handle, std::uint16_t port, std::uint32_t address) {
  // Listening makes sense only on the requested port, so a failed bind ends here. Neither failure
  // closes the handle.
  if (int code = SocketBind(handle, port, address)) return code;
  return SocketListen(handle);
}

int SocketShutdown(ws::SOCKET handle, int how) { return Result(ws::Sockets().shutdown(handle, how)); }

int SocketClose(ws::SOCKET handle) { return Result(ws::Sockets().closesocket(handle)); }

ws::SOCKET SocketAccept(ws::SOCKET handle, void* address28) {
  // A buffer that is given must hold kSockAddrStorageSize bytes. The length written back is not
  // passed on, so the caller tells the layout from the family field.
  int length = address28 != nullptr ? ws::kSockAddrStorageSize : 0;
  return ws::Sockets().accept(handle, address28, &length);
}

int SocketConnect(ws::SOCKET handle, const std::uint32_t& address, std::uint16_t port) {
  ws::SockAddrIn to = ws::MakeSockAddrIn(address, port);
  return Result(ws::Sockets().connect(handle, &to, sizeof to));
}

int SocketConnectTo(ws::SOCKET handle, const SocketAddress& address) {
  // An empty address is passed on with length 0; nothing here checks for it first.
  return Result(ws::Sockets().connect(handle, address.bytes, address.length));
}

int SocketPendingError(ws::SOCKET handle) {
  // After a non-blocking connect this tells the outcome once the handle has become ready. Before
  // that, 0 means only that no error is recorded yet, not that the connection stands.
  std::int32_t error = 0;
  int length = sizeof error;
  if (ws::Sockets().getsockopt(handle, ws::kSolSocket, ws::kSoError, reinterpret_cast<char*>(&error), &length) ==
      ws::SOCKET_ERROR)
    return ws::WSAGetLastError();
  return error;
}

// The loops stop on any result that is no progress: SOCKET_ERROR, the peer's close on a
// receive, and a send that accepted nothing (which would otherwise spin for ever).
int SendAll(ws::SOCKET handle, const char* data, int length, int flags) {
  int count = 0;
  while (count < length) {
    // Each turn offers just the rest: of 10 bytes with 6 accepted, the next call offers 4. On a
    // non-blocking handle a full send buffer also ends the loop, with a short count.
    int sent = ws::Sockets().send(handle, data + count, length - count, flags);
    if (sent <= 0) break;
    count += sent;
  }
  return count;
}

int ReceiveAll(ws::SOCKET handle, char* buffer, int size, int flags) {
  int count = 0;
  while (count < size) {
    // Asks until size is reached, so on a blocking handle this suits only data whose exact length
    // is known; a shorter message keeps the caller waiting for more.
    int received = ws::Sockets().recv(handle, buffer + count, size - count, flags);
    if (received <= 0) break;
    count += received;
  }
  return count;
}

int SendAllTo(ws::SOCKET handle, const char* data, int length, int flags, const ws::SockAddrIn& to) {
  int count = 0;
  while (count < length) {
    // On a datagram socket every turn sends a separate datagram to the same address.
    int sent = ws::Sockets().sendto(handle, data + count, length - count, flags, &to, sizeof to);
    if (sent <= 0) break;
    count += sent;
  }
  return count;
}

int ReceiveAllFrom(ws::SOCKET handle, char* buffer, int size, int flags, void* from28) {
  int count = 0;
  // Set once: each turn hands on the length the platform wrote back on the turn before.
  int fromLength = ws::kSockAddrStorageSize;
  while (count < size) {
    // Several datagrams may fill one buffer, and from28 is offered anew each turn, so an earlier
    // sender's address can be overwritten by a later one.
    int received = ws::Sockets().recvfrom(handle, buffer + count, size - count, flags, from28, &fromLength);
    if (received <= 0) break;
    count += received;
  }
  return count;
}

void GetTimeOfDay(TimeValue* time) {
  // One reading serves both fields, so they belong together: 12345 ticks give 12 seconds and
  // 345000 microseconds. The 32-bit count wraps after about 49.7 days, and a difference taken
  // across the wrap comes out negative.
  std::uint32_t ticks = ws::TickCount();
  time->tv_sec = static_cast<std::int32_t>(ticks / 1000u);
  time->tv_usec = static_cast<std::int32_t>(ticks % 1000u * 1000u);
}
