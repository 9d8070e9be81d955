// tls_arguments.h - what TlsRead and TlsWrite refuse before any work, the same on every
// platform: the error codes that the platform's recv and send give for such arguments.
#pragma once

#include "net/sockets_platform.h"

struct TlsSession;

inline constexpr int kTlsPeek = 2;  // MSG_PEEK, the one flag a read takes

// SOCKET_ERROR with code as the platform's last error.
inline int TlsFail(int code) {
  ws::WSASetLastError(code);
  return ws::SOCKET_ERROR;
}

// 0 when a read of size bytes with flags may go on, else the code to fail with.
inline int TlsReadRefusal(const TlsSession* session, int size, int flags) {
  if (session == nullptr) return ws::WSAENOTCONN;
  if ((flags & ~kTlsPeek) != 0) return ws::WSAEOPNOTSUPP;
  return size < 0 ? ws::WSAEINVAL : 0;
}

// 0 when a write of length bytes with flags may go on, else the code to fail with.
inline int TlsWriteRefusal(const TlsSession* session, int length, int flags) {
  if (session == nullptr) return ws::WSAENOTCONN;
  if (flags != 0) return ws::WSAEOPNOTSUPP;
  return length < 0 ? ws::WSAEINVAL : 0;
}
