// tls_peer_win32.h - what a Schannel handshake showed of the server, in the words the
// OpenSSL build uses.
#pragma once

#include "net/winsock_win32.h"  // before the layer's header, which it makes safe to include

#define SECURITY_WIN32
#include <security.h>

#include "net/tls.h"

// Fills peer from a context whose handshake has finished: the protocol as "TLSv1.2", the
// cipher suite by its IANA name, the server's certificate with its SHA-256, what else the
// server sent, the ALPN protocol and the client certificate sent. What Schannel cannot tell
// stays empty (the group: unknown).
void DescribeSchannelPeer(CtxtHandle& context, TlsPeer* peer);

// A server that speaks only a protocol older than TLS 1.2, in the OpenSSL build's words
// (that server's protocol_version alert).
inline constexpr const char* kOldProtocolReason = "tlsv1 alert protocol version";

// Why a handshake failed when the transport did not: the first bytes were no TLS, the peer
// closed, or Schannel's status (a status without words of its own into text).
const char* HandshakeFailure(bool notTls, bool closed, SECURITY_STATUS status, char* text, std::size_t size);
