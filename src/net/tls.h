// tls.h - a verified TLS client session over one connected stream socket, whose reads and
// writes give what the platform's recv and send give.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "net/sockets_platform.h"

struct TlsSession;  // opaque; made by TlsStart, freed by TlsEnd
class Deadline;

// What a handshake showed of the server, as far as it came (also when it failed).
struct TlsPeer {
  char protocol[16] = {};  // "TLSv1.2", "TLSv1.3"; empty when not known
  char cipher[64] = {};    // the cipher suite's IANA name; empty when not known
  std::vector<unsigned char> certificate;  // the server's own, DER; empty when none arrived
};

// The result of TlsStart for a failed handshake or verification. Not a socket error number
// (those are 10000 and up).
inline constexpr int kTlsFailed = 1;

// Room enough for every reason TlsStart writes.
inline constexpr std::size_t kTlsReasonSize = 256;

// Starts a client session on a connected blocking handle: TLS 1.2 or later, the host name
// sent as SNI (not for an address literal), the certificate chain verified against the
// system trust store (SSL_CERT_FILE and SSL_CERT_DIR are honoured) and matched to hostName
// (an IPv4 or IPv6 literal as an address). Every transfer goes through ws::Sockets(), and
// keeps to deadline when it is not null (also the session's later ones, and its close).
// The first call loads the system's OpenSSL (libssl.so.3); a plain program never does.
// Returns 0 and the session in *session. Otherwise *session is null and the result is
// kTlsFailed, or the platform's error code when a send or receive of the handshake failed
// (10060 for a time-out); the reason, as OpenSSL words it (for a certificate, its
// verification result; the loader's message when OpenSSL cannot be loaded), is written
// NUL-terminated to reason when reasonSize is not 0. A peer that is not null gets what the
// handshake showed, on success and on failure alike.
int TlsStart(ws::SOCKET handle, const char* hostName, TlsSession** session, char* reason,
             std::size_t reasonSize, TlsPeer* peer = nullptr, Deadline* deadline = nullptr);

// Application data: bytes received (at most size), 0 once the peer has closed (with or
// without close_notify), or -1 with the platform's last error: the platform's own code
// when a receive failed, 10052 when the peer broke the protocol, 10045 for flags other than
// 0 and 2 (peek), 10022 for a negative size. A size of 0 gives 0.
int TlsRead(TlsSession* session, char* buffer, int size, int flags);

// Sends all length bytes and returns length, or -1 with the platform's last error as for
// TlsRead (flags must be 0). A length of 0 gives 0.
int TlsWrite(TlsSession* session, const char* data, int length, int flags);

// Whether the peer ended the session with its close_notify rather than a bare close of the
// connection, which a cut connection also gives.
bool TlsCloseNotified(const TlsSession* session);

// The TLS library that a session uses, as it names itself ("OpenSSL 3.0.19", "Schannel"),
// written NUL-terminated to text: true. False when it cannot be loaded, with the loader's
// reason in text instead.
bool TlsLibraryName(char* text, std::size_t size);

// Sends close_notify when the session is still sound (best effort, one attempt) and frees
// the session; the handle stays open. The platform's last error is kept. Null does nothing.
void TlsEnd(TlsSession* session);

// A session's owner: it ends the session as TlsEnd does.
struct TlsSessionEnd {
  void operator()(TlsSession* session) const { TlsEnd(session); }
};
using TlsSessionPtr = std::unique_ptr<TlsSession, TlsSessionEnd>;
