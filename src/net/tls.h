// tls.h - a verified TLS client session over one connected stream socket, whose reads and
// writes give what the platform's recv and send give.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/sockets_platform.h"

struct TlsSession;  // opaque; made by TlsStart, freed by TlsEnd
class Deadline;

// What a run asks of every handshake beyond the defaults.
struct TlsOptions {
  const char* caFile = nullptr;    // PEM: only its certificates are trusted, not the system's
                                   // store (nor SSL_CERT_FILE, SSL_CERT_DIR)
  const char* certFile = nullptr;  // PEM: a client certificate, sent when the server asks
  const char* keyFile = nullptr;   // PEM: its private key; null: in certFile
  bool insecure = false;  // a certificate that fails verification is told in the peer only
};

// What a handshake showed of the server, as far as it came (also when it failed).
struct TlsPeer {
  char protocol[16] = {};  // "TLSv1.2", "TLSv1.3"; empty when not known
  char cipher[64] = {};    // the cipher suite's IANA name; empty when not known
  std::vector<unsigned char> certificate;  // the server's own, DER; empty when none arrived
  std::vector<unsigned char> sha256;       // of certificate; empty when it could not be made
  std::vector<std::vector<unsigned char>> chain;  // what the server sent after its own, in order
  std::string sni;  // the server name sent; empty: none (an address)
  // The protocol agreed through ALPN, empty for none; none at all when the library cannot
  // tell (as group).
  std::optional<std::string> alpn;
  std::optional<std::string> group;  // the key exchange's ("X25519"); empty: it named none
  std::string verifyError;  // why the certificate is not trusted; empty: it is (or was not seen)
  int verifyDepth = -1;     // the certificate that failed, 0 for the server's own; -1: not known
  bool clientAsked = false;  // the server asked for a client certificate
  std::vector<unsigned char> clientCertificate;  // the one offered, DER; empty: none
};

// The result of TlsStart for a failed handshake or verification. Not a socket error number
// (those are 10000 and up).
inline constexpr int kTlsFailed = 1;

// Room enough for every reason TlsStart writes.
inline constexpr std::size_t kTlsReasonSize = 256;

// Starts a client session on a connected blocking handle: TLS 1.2 or later, the host name
// sent as SNI (not for an address literal), "http/1.1" offered alone through ALPN, the
// certificate chain verified against the system trust store (SSL_CERT_FILE and SSL_CERT_DIR
// are honoured) or options->caFile and matched to hostName (an IPv4 or IPv6 literal as an
// address). With options->insecure a certificate that fails is not refused: the session
// starts and the peer's verifyError tells why. A file of options that cannot be read fails
// with "cannot read FILE" before anything is sent, a key that is not the certificate's with
// "the key does not match the certificate". Every transfer goes through ws::Sockets(), and
// keeps to deadline when it is not null (also the session's later ones, and its close).
// The first call loads the system's OpenSSL (libssl.so.3); a plain program never does.
// Returns 0 and the session in *session. Otherwise *session is null and the result is
// kTlsFailed, or the platform's error code when a send or receive of the handshake failed
// (10060 for a time-out); the reason, as OpenSSL words it (for a certificate, its
// verification result; the loader's message when OpenSSL cannot be loaded), is written
// NUL-terminated to reason when reasonSize is not 0. A peer that is not null gets what the
// handshake showed, on success and on failure alike.
int TlsStart(ws::SOCKET handle, const char* hostName, TlsSession** session, char* reason,
             std::size_t reasonSize, TlsPeer* peer = nullptr, Deadline* deadline = nullptr,
             const TlsOptions* options = nullptr);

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

// Loads the TLS library and reads the trust store, once (again when SSL_CERT_FILE or
// SSL_CERT_DIR changed), so that a TlsStart after it spends its time on the handshake
// alone. Nothing when it cannot be loaded: TlsStart then tells why.
void TlsPrepare();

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
