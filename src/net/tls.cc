// tls.cc - a verified TLS client session over one connected stream socket (OpenSSL).
#include "net/tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdio>

#include "net/socket_library.h"

struct TlsSession {
  SSL_CTX* context = nullptr;
  SSL* ssl = nullptr;
  BIO_METHOD* method = nullptr;
  ws::SOCKET handle = ws::INVALID_SOCKET;
  int socketError = 0;  // the last failed send or receive of the transport, 0 = none
  bool peerClosed = false;
  bool broken = false;  // a fatal error: no close_notify may follow
};

namespace {

constexpr int kMsgPeek = 2;
// On a blocking socket with automatic retries OpenSSL asks to be called again only now and
// then (a key update, a renegotiation); this many times in a row means it is spinning.
constexpr int kMaxRetries = 64;

int Fail(int code) {
  ws::WSASetLastError(code);
  return ws::SOCKET_ERROR;
}

// The transport: one platform send or recv per call, through the replaceable table.
int TransportWrite(BIO* bio, const char* data, int length) {
  auto* session = static_cast<TlsSession*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  int sent = ws::Sockets().send(session->handle, data, length, 0);
  if (sent < 0) {
    session->socketError = ws::WSAGetLastError();
    if (session->socketError == ws::WSAEWOULDBLOCK) BIO_set_retry_write(bio);
  }
  return sent;
}

int TransportRead(BIO* bio, char* buffer, int size) {
  auto* session = static_cast<TlsSession*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  int received = ws::Sockets().recv(session->handle, buffer, size, 0);
  if (received == 0) session->peerClosed = true;
  if (received < 0) {
    session->socketError = ws::WSAGetLastError();
    if (session->socketError == ws::WSAEWOULDBLOCK) BIO_set_retry_read(bio);
  }
  return received;
}

long TransportControl(BIO* bio, int command, long, void*) {
  auto* session = static_cast<TlsSession*>(BIO_get_data(bio));
  switch (command) {
    case BIO_CTRL_EOF: return session->peerClosed ? 1 : 0;  // tells a bare close from a failure
    case BIO_CTRL_FLUSH: return 1;
    default: return 0;
  }
}

int TransportCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

void CopyReason(const char* text, char* reason, std::size_t reasonSize) {
  if (reason != nullptr && reasonSize != 0) std::snprintf(reason, reasonSize, "%s", text);
}

void FreeSession(TlsSession* session) {
  SSL_free(session->ssl);  // frees the BIO too
  SSL_CTX_free(session->context);
  BIO_meth_free(session->method);
  delete session;
}

// Why the handshake or its setup failed, in OpenSSL's words where it has some.
const char* HandshakeReason(const TlsSession& session) {
  if (session.ssl != nullptr) {
    long verified = SSL_get_verify_result(session.ssl);
    if (verified != X509_V_OK) return X509_verify_cert_error_string(verified);
  }
  if (unsigned long error = ERR_peek_error()) {
    if (const char* text = ERR_reason_error_string(error)) return text;
  }
  if (session.peerClosed) return "connection closed during the handshake";
  return "handshake failed";
}

bool Configure(TlsSession& session, const char* hostName) {
  session.context = SSL_CTX_new(TLS_client_method());
  if (session.context == nullptr) return false;
  SSL_CTX* context = session.context;
  if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1) return false;
  // A missing store is not an error here: verification then fails with its own reason.
  SSL_CTX_set_default_verify_paths(context);
  ERR_clear_error();
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  // A close-delimited body may end with a bare TCP close, as over plain HTTP.
  SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_mode(context, SSL_MODE_AUTO_RETRY);
  SSL_CTX_set_read_ahead(context, 1);

  session.method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "platform socket");
  if (session.method == nullptr || BIO_meth_set_write(session.method, TransportWrite) != 1 ||
      BIO_meth_set_read(session.method, TransportRead) != 1 ||
      BIO_meth_set_ctrl(session.method, TransportControl) != 1 ||
      BIO_meth_set_create(session.method, TransportCreate) != 1)
    return false;
  session.ssl = SSL_new(context);
  if (session.ssl == nullptr) return false;
  BIO* transport = BIO_new(session.method);
  if (transport == nullptr) return false;
  BIO_set_data(transport, &session);
  SSL_set_bio(session.ssl, transport, transport);

  X509_VERIFY_PARAM* check = SSL_get0_param(session.ssl);
  if (X509_VERIFY_PARAM_set1_ip_asc(check, hostName) == 1) return true;  // no SNI for an address
  ERR_clear_error();
  SSL_set_hostflags(session.ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  return SSL_set1_host(session.ssl, hostName) == 1 && SSL_set_tlsext_host_name(session.ssl, hostName) == 1;
}

// What a failed SSL_read, SSL_write or SSL_connect leaves: retry, or the result to give.
enum class Outcome { Retry, Closed, Failed };

Outcome Classify(TlsSession& session, int result, int* retries) {
  switch (SSL_get_error(session.ssl, result)) {
    case SSL_ERROR_ZERO_RETURN:
      return Outcome::Closed;
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      if (session.socketError == ws::WSAEWOULDBLOCK) return Outcome::Failed;
      if (++*retries > kMaxRetries) {
        session.broken = true;
        return Outcome::Failed;
      }
      return Outcome::Retry;
    case SSL_ERROR_SYSCALL:
      if (session.socketError == 0 && session.peerClosed) return Outcome::Closed;
      session.broken = true;
      return Outcome::Failed;
    default:
      session.broken = true;
      return Outcome::Failed;
  }
}

int FailTransfer(const TlsSession& session) {
  ERR_clear_error();
  return Fail(session.socketError != 0 ? session.socketError : ws::WSAENETRESET);
}

}  // namespace

int TlsStart(ws::SOCKET handle, const char* hostName, TlsSession** session, char* reason,
             std::size_t reasonSize) {
  CopyReason("", reason, reasonSize);
  if (session == nullptr) return kTlsFailed;
  *session = nullptr;
  if (hostName == nullptr || hostName[0] == '\0') {
    CopyReason("no host name to verify", reason, reasonSize);
    return kTlsFailed;
  }
  ERR_clear_error();
  auto* made = new TlsSession;
  made->handle = handle;
  int result = kTlsFailed;
  if (Configure(*made, hostName)) {
    for (int retries = 0;;) {
      made->socketError = 0;
      int connected = SSL_connect(made->ssl);
      if (connected == 1) {
        // Belt and braces: the handshake cannot succeed unverified, but say so here too.
        if (SSL_get0_peer_certificate(made->ssl) != nullptr && SSL_get_verify_result(made->ssl) == X509_V_OK) {
          *session = made;
          return 0;
        }
        break;
      }
      Outcome outcome = Classify(*made, connected, &retries);
      if (outcome != Outcome::Retry) break;
    }
    made->broken = true;
    if (made->socketError != 0 && SSL_get_verify_result(made->ssl) == X509_V_OK) {
      result = made->socketError;
      CopyReason(SocketErrorText(result), reason, reasonSize);
    } else {
      CopyReason(HandshakeReason(*made), reason, reasonSize);
    }
  } else {
    CopyReason(HandshakeReason(*made), reason, reasonSize);
  }
  int lastError = made->socketError;
  FreeSession(made);
  ERR_clear_error();
  if (result != kTlsFailed) ws::WSASetLastError(lastError);
  return result;
}

int TlsRead(TlsSession* session, char* buffer, int size, int flags) {
  if (session == nullptr) return Fail(ws::WSAENOTCONN);
  if ((flags & ~kMsgPeek) != 0) return Fail(ws::WSAEOPNOTSUPP);
  if (size < 0) return Fail(ws::WSAEINVAL);
  if (size == 0) return 0;
  for (int retries = 0;;) {
    session->socketError = 0;
    int received = flags == kMsgPeek ? SSL_peek(session->ssl, buffer, size) : SSL_read(session->ssl, buffer, size);
    if (received > 0) return received;
    switch (Classify(*session, received, &retries)) {
      case Outcome::Retry: continue;
      case Outcome::Closed: ERR_clear_error(); return 0;
      case Outcome::Failed: return FailTransfer(*session);
    }
  }
}

int TlsWrite(TlsSession* session, const char* data, int length, int flags) {
  if (session == nullptr) return Fail(ws::WSAENOTCONN);
  if (flags != 0) return Fail(ws::WSAEOPNOTSUPP);
  if (length < 0) return Fail(ws::WSAEINVAL);
  if (length == 0) return 0;
  for (int retries = 0;;) {
    session->socketError = 0;
    int sent = SSL_write(session->ssl, data, length);
    if (sent > 0) return sent;
    Outcome outcome = Classify(*session, sent, &retries);
    if (outcome == Outcome::Closed) {
      // Writing after the peer's close is writing to a closed connection.
      session->broken = true;
      session->socketError = ws::WSAECONNRESET;
    }
    if (outcome != Outcome::Retry) return FailTransfer(*session);
  }
}

void TlsEnd(TlsSession* session) {
  if (session == nullptr) return;
  int lastError = ws::WSAGetLastError();
  if (!session->broken) SSL_shutdown(session->ssl);
  ERR_clear_error();
  FreeSession(session);
  ws::WSASetLastError(lastError);
}
