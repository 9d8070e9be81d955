// tls_block.h - the [TLS] block: what a turn's handshake showed of the server.
#pragma once

#include <string>

#include "net/tls.h"

// The block as printed: the protocol and cipher suite when known, then the certificate's
// subject, issuer, validity and names, then an empty line. Empty when no certificate
// arrived.
std::string TlsBlock(const TlsPeer& peer);
