// socket.cc - CSocket, a thin object over one stream socket handle.
#include "net/socket.h"

#include <cstdio>
#include <utility>

#include "net/deadline.h"
#include "net/socket_handles.h"

namespace {

// Bits that Shutdown adds to a CSocket's state once the platform has accepted the call. They sit
// far above the default state of 1, so a fresh socket whose sending side is shut reads 0x20000001.
constexpr std::uint32_t kReceiveShut = 0x10000000u;
constexpr std::uint32_t kSendShut = 0x20000000u;
constexpr int kRangeError = 34;  // the C library's ERANGE, not a socket error number

}  // namespace

// The initializers read the parameters, not the members of the same name, so state does not depend
// on the order in which members are initialized. Without a handle the flags are ignored and state
// is 0.
CSocket::CSocket(ws::SOCKET handle, std::uint32_t flags)
    : handle(handle), state(handle == ws::INVALID_SOCKET ? 0 : (flags != 0 ? flags : 1)) {}

// Builds an empty socket first, so that the assignment works on members that already hold valid
// values, tls being null.
CSocket::CSocket(CSocket&& other) noexcept : CSocket() { *this = std::move(other); }

CSocket& CSocket::operator=(CSocket&& other) noexcept {
  if (this == &other) return *this;
  handle = std::exchange(other.handle, ws::INVALID_SOCKET);
  lastError = std::exchange(other.lastError, 0);
  limit = std::exchange(other.limit, 0x7FFFFFFF);
  state = std::exchange(other.state, 0u);
  family = std::exchange(other.family, -1);
  type = std::exchange(other.type, -1);
  protocol = std::exchange(other.protocol, -1);
  tls = std::move(other.tls);
  deadline = std::exchange(other.deadline, nullptr);
  return *this;
}

// On failure the three descriptive fields keep their earlier values while handle is already
// INVALID_SOCKET; the error is returned and lastError is not touched.
int CSocket::Create(int family, int type, int protocol) {
  handle = ws::Sockets().socket(family, type, protocol);
  if (handle == ws::INVALID_SOCKET) return ws::WSAGetLastError();
  this->family = family;
  this->type = type;
  this->protocol = protocol;
  return 0;
}

int CSocket::Bind(std::uint16_t port, std::uint32_t address) { return SocketBind(handle, port, address); }

int CSocket::Connect(std::uint32_t address, std::uint16_t port) { return SocketConnect(handle, address, port); }

int CSocket::Connect(const SocketAddress& address) { return SocketConnectTo(handle, address); }

// The session pointer alone picks the path. Only the plain path passes deadline on each call; a
// session was given it once, in StartTls, so set the field before starting TLS.
int CSocket::Write(const char* data, int length, int flags) {
  if (tls != nullptr) return TlsWrite(tls.get(), data, length, flags);
  return DeadlineSend(deadline, handle, data, length, flags);
}

int CSocket::Read(char* buffer, int size, int flags) {
  if (tls != nullptr) return TlsRead(tls.get(), buffer, size, flags);
  return DeadlineRecv(deadline, handle, buffer, size, flags);
}

int CSocket::StartTls(const char* hostName, char* reason, std::size_t reasonSize, TlsPeer* peer,
                      const TlsOptions* options) {
  // A second start is refused before anything reaches the wire, and the running session stays in
  // place. The reason is written only when there is room for it.
  if (tls != nullptr) {
    if (reason != nullptr && reasonSize != 0) std::snprintf(reason, reasonSize, "%s", "TLS already started");
    return kTlsFailed;
  }
  // Starts as null, so that a start which hands back no session leaves tls null, and Write and
  // Read stay on the plain path.
  TlsSession* session = nullptr;
  int result = TlsStart(handle, hostName, &session, reason, reasonSize, peer, deadline, options);
  tls.reset(session);
  return result;
}

int CSocket::Shutdown(std::uint32_t how) {
  // Because how is unsigned, a -1 from a caller arrives as a huge number and is refused here too.
  // The check also keeps the index into kBits within 0 to 2; lastError is left alone.
  if (how > 2) return kRangeError;
  if (int code = SocketShutdown(handle, static_cast<int>(how))) {
    lastError = code;
    return code;
  }
  // Indexed by how: 0 receive, 1 send, 2 both. Bits accumulate, so shutting 0 and later 1 gives
  // the same state as 2.
  static constexpr std::uint32_t kBits[] = {kReceiveShut, kSendShut, kReceiveShut | kSendShut};
  state |= kBits[how];
  return 0;
}

int CSocket::Close() {
  // close_notify goes out before the handle closes.
  tls.reset();
  // With no handle nothing is called and the result is 0, so closing twice is harmless. The fields
  // are reset even when SocketClose fails; limit, family, type, protocol and deadline keep their
  // values.
  int result = handle != ws::INVALID_SOCKET ? SocketClose(handle) : 0;
  handle = ws::INVALID_SOCKET;
  lastError = 0;
  state = 0;
  return result;
}

namespace {

// Over TLS the raw handle carries records, so the loops go through Write and Read.
template <typename T>
CSocket& SendValue(CSocket& socket, T value) {
  // Sends the value's bytes as they lie in memory, so callers must have put them in network order
  // already.
  const char* bytes = reinterpret_cast<const char*>(&value);
  if (socket.tls == nullptr) {
    SendAll(socket.handle, bytes, sizeof value, 0);
    return socket;
  }
  // Write may accept less than asked: if 3 of 4 bytes go out, the next turn offers the one at
  // offset 3. An error or a 0 ends the loop, and the caller is not told.
  for (int done = 0; done < static_cast<int>(sizeof value);) {
    int sent = socket.Write(bytes + done, static_cast<int>(sizeof value) - done, 0);
    if (sent <= 0) break;
    done += sent;
  }
  return socket;
}

template <typename T>
CSocket& ReceiveValue(CSocket& socket, T& value) {
  // Bytes land directly in the caller's variable, so after a short read the rest of it still holds
  // what was there before.
  char* bytes = reinterpret_cast<char*>(&value);
  if (socket.tls == nullptr) {
    ReceiveAll(socket.handle, bytes, sizeof value, 0);
    return socket;
  }
  for (int done = 0; done < static_cast<int>(sizeof value);) {
    int received = socket.Read(bytes + done, static_cast<int>(sizeof value) - done, 0);
    // The 0 of a closed peer must end the loop as -1 does, or it would never finish.
    if (received <= 0) break;
    done += received;
  }
  return socket;
}

}  // namespace

CSocket& CSocket::operator<<(char value) { return SendValue(*this, value); }
CSocket& CSocket::operator<<(signed char value) { return SendValue(*this, value); }
CSocket& CSocket::operator<<(unsigned char value) { return SendValue(*this, value); }
// The cast keeps the bit pattern: -2 becomes 0xFFFE and travels as FF FE.
CSocket& CSocket::operator<<(short value) {
  return SendValue(*this, ws::Htons(static_cast<std::uint16_t>(value)));
}
CSocket& CSocket::operator<<(unsigned short value) { return SendValue(*this, ws::Htons(value)); }
// Goes through the unsigned type because Htonl works by shifting; 1 travels as 00 00 00 01.
CSocket& CSocket::operator<<(std::int32_t value) {
  return SendValue(*this, ws::Htonl(static_cast<std::uint32_t>(value)));
}
CSocket& CSocket::operator<<(std::uint32_t value) { return SendValue(*this, ws::Htonl(value)); }

CSocket& CSocket::operator>>(char& value) { return ReceiveValue(*this, value); }
CSocket& CSocket::operator>>(signed char& value) { return ReceiveValue(*this, value); }
CSocket& CSocket::operator>>(unsigned char& value) { return ReceiveValue(*this, value); }

// Whether or not every byte arrived, the destination is converted in place afterwards.
CSocket& CSocket::operator>>(short& value) {
  ReceiveValue(*this, value);
  // Reverses the sender's steps: FF FE on the wire reads as 0xFEFF on a little-endian machine,
  // Ntohs makes it 0xFFFE, and the cast gives -2.
  value = static_cast<short>(ws::Ntohs(static_cast<std::uint16_t>(value)));
  return *this;
}
CSocket& CSocket::operator>>(unsigned short& value) {
  ReceiveValue(*this, value);
  value = ws::Ntohs(value);
  return *this;
}
CSocket& CSocket::operator>>(std::int32_t& value) {
  ReceiveValue(*this, value);
  value = static_cast<std::int32_t>(ws::Ntohl(static_cast<std::uint32_t>(value)));
  return *this;
}
CSocket& CSocket::operator>>(std::uint32_t& value) {
  ReceiveValue(*this, value);
  value = ws::Ntohl(value);
  return *this;
}
