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
