// tls_block.h - the [TLS] block: what a turn's handshake showed of the server.
#pragma once

#include <string>

#include "net/tls.h"

// The block as printed: the protocol and cipher suite when known, then the certificate's
// subject, issuer, validity, names, key, signature algorithm, serial and fingerprint, the
// name sent, the protocol and group agreed, the verification's result, the chain as sent
// (each certificate after the server's own indented under its number), whether a client
// certificate was asked for and sent, then an empty line. Empty when no certificate
// arrived.
std::string TlsBlock(const TlsPeer& peer);
