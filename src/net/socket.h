// socket.h - CSocket, a thin object over one stream socket handle.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/socket_address.h"
#include "net/sockets_platform.h"
#include "net/tls.h"

class Deadline;

class CSocket {
 public:
  // state is 0 without a handle; with one, the given flags, or 1 when they are 0.
  explicit CSocket(ws::SOCKET handle = ws::INVALID_SOCKET, std::uint32_t flags = 0);
  ~CSocket() {}  // never closes the handle: the owner calls Close
  // Moving hands on everything, the handle and the session included, and leaves the source
  // as a new CSocket is. The target's own handle is not closed: Close it first.
  CSocket(CSocket&& other) noexcept;
  CSocket& operator=(CSocket&& other) noexcept;

  int Create(int family, int type, int protocol);  // 0 or the platform's error code
  int Bind(std::uint16_t port, std::uint32_t address);  // the toolkit's, for other callers
  int Connect(std::uint32_t address, std::uint16_t port);
  int Connect(const SocketAddress& address);  // either family; create with its family
  int Write(const char* data, int length, int flags);  // one send: bytes accepted or -1
  int Read(char* buffer, int size, int flags);         // one recv: bytes, 0 at close, or -1
  int Shutdown(std::uint32_t how);                     // 0, the error code, or 34 for how > 2
  int Close();                                         // 0 or the error; always resets

  // Starts TLS on the connected socket for hostName (see TlsStart): 0, kTlsFailed, or the
  // platform's error code, with the reason in reason. From then on Write and Read, and the
  // integer operators, carry application data over the session. A peer that is not null
  // gets what the handshake showed of the server. The handshake and the session keep to
  // the socket's deadline.
  int StartTls(const char* hostName, char* reason, std::size_t reasonSize, TlsPeer* peer = nullptr,
               const TlsOptions* options = nullptr);

  // The toolkit's surface for other callers; the download does not use it.
  // Integers in network byte order through SendAll / ReceiveAll; results dropped.
  CSocket& operator<<(char value);
  CSocket& operator<<(signed char value);
  CSocket& operator<<(unsigned char value);
  CSocket& operator<<(short value);
  CSocket& operator<<(unsigned short value);
  CSocket& operator<<(std::int32_t value);
  CSocket& operator<<(std::uint32_t value);
  CSocket& operator>>(char& value);
  CSocket& operator>>(signed char& value);
  CSocket& operator>>(unsigned char& value);
  CSocket& operator>>(short& value);
  CSocket& operator>>(unsigned short& value);
  CSocket& operator>>(std::int32_t& value);
  CSocket& operator>>(std::uint32_t& value);

  ws::SOCKET handle;
  int lastError = 0;
  int limit = 0x7FFFFFFF;
  std::uint32_t state;
  int family = -1;
  int type = -1;
  int protocol = -1;
  TlsSessionPtr tls;  // null for plain TCP; Close ends it
  // The caller's, which Write, Read and the TLS session keep to; null: the socket's own
  // time-outs alone. It must outlive the socket's use.
  Deadline* deadline = nullptr;
};
