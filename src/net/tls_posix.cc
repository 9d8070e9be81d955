// tls_posix.cc - a verified TLS client session over one connected stream socket (OpenSSL,
// loaded at run time). The Windows build has its own in tls_win32.cc.
#include "net/tls.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "net/deadline.h"
#include "net/openssl_posix.h"
#include "net/socket_library.h"
#include "net/tls_arguments.h"

struct TlsSession {
  SSL_CTX* context = nullptr;
  SSL* ssl = nullptr;
  BIO_METHOD* method = nullptr;
  ws::SOCKET handle = ws::INVALID_SOCKET;
  Deadline* deadline = nullptr;  // the caller's, which every transfer keeps to; null: none
  int socketError = 0;  // the last failed send or receive of the transport, 0 = none
  bool peerClosed = false;
  bool notified = false;  // the peer's close_notify arrived before any bare close
  bool broken = false;  // a fatal error: no close_notify may follow
  bool insecure = false;  // --insecure: a certificate that fails is only told
  int verifyError = X509_V_OK;  // the first failure of the chain or the name
  int verifyDepth = -1;
  bool clientAsked = false;  // a CertificateRequest came
  bool nameSent = false;     // the host name went as SNI (not an address)
};

namespace {

const OpenSsl& Library() { return OpenSslLibrary(); }

// On a blocking socket with automatic retries OpenSSL asks to be called again only now and
// then (a key update, a renegotiation); this many times in a row means it is spinning.
constexpr int kMaxRetries = 64;

// The transport: one platform send or recv per call, through the replaceable table, kept to
// the session's deadline.
int TransportWrite(BIO* bio, const char* data, int length) {
  const OpenSsl& lib = Library();
  auto* session = static_cast<TlsSession*>(lib.BIO_get_data(bio));
  lib.BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
  int sent = DeadlineSend(session->deadline, session->handle, data, length, 0);
  if (sent < 0) {
    session->socketError = ws::WSAGetLastError();
    if (session->socketError == ws::WSAEWOULDBLOCK) lib.BIO_set_flags(bio, BIO_FLAGS_WRITE | BIO_FLAGS_SHOULD_RETRY);
  }
  return sent;
}

int TransportRead(BIO* bio, char* buffer, int size) {
  const OpenSsl& lib = Library();
  auto* session = static_cast<TlsSession*>(lib.BIO_get_data(bio));
  lib.BIO_clear_flags(bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
  int received = DeadlineRecv(session->deadline, session->handle, buffer, size, 0);
  if (received == 0) session->peerClosed = true;
  if (received < 0) {
    session->socketError = ws::WSAGetLastError();
    if (session->socketError == ws::WSAEWOULDBLOCK) lib.BIO_set_flags(bio, BIO_FLAGS_READ | BIO_FLAGS_SHOULD_RETRY);
  }
  return received;
}

long TransportControl(BIO* bio, int command, long, void*) {
  auto* session = static_cast<TlsSession*>(Library().BIO_get_data(bio));
  if (session == nullptr) return 0;
  switch (command) {
    case BIO_CTRL_EOF: return session->peerClosed ? 1 : 0;  // tells a bare close from a failure
    case BIO_CTRL_FLUSH: return 1;
    default: return 0;
  }
}

int TransportCreate(BIO* bio) {
  Library().BIO_set_init(bio, 1);
  return 1;
}

void CopyReason(const char* text, char* reason, std::size_t reasonSize) {
  if (reason != nullptr && reasonSize != 0) std::snprintf(reason, reasonSize, "%s", text);
}

void FreeSession(TlsSession* session) {
  const OpenSsl& lib = Library();
  lib.SSL_free(session->ssl);  // frees the BIO too
  lib.SSL_CTX_free(session->context);
  lib.BIO_meth_free(session->method);
  delete session;
}

// Why the handshake or its setup failed, in OpenSSL's words where it has some.
const char* HandshakeReason(const TlsSession& session) {
  const OpenSsl& lib = Library();
  if (session.ssl != nullptr) {
    long verified = lib.SSL_get_verify_result(session.ssl);
    if (verified != X509_V_OK) return lib.X509_verify_cert_error_string(verified);
  }
  if (unsigned long error = lib.ERR_peek_error()) {
    if (const char* text = lib.ERR_reason_error_string(error)) return text;
  }
  if (session.peerClosed) return "connection closed during the handshake";
  return "handshake failed";
}

// Keeps the first failure of the chain or the name with the certificate it concerns; with
// --insecure the handshake goes on past it.
int VerifyStep(int ok, X509_STORE_CTX* store) {
  const OpenSsl& lib = Library();
  auto* ssl = static_cast<SSL*>(lib.X509_STORE_CTX_get_ex_data(store, lib.SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* session = ssl != nullptr ? static_cast<TlsSession*>(lib.SSL_get_ex_data(ssl, 0)) : nullptr;
  if (ok == 1 || session == nullptr) return ok;
  if (session->verifyError == X509_V_OK) {
    session->verifyError = lib.X509_STORE_CTX_get_error(store);
    session->verifyDepth = lib.X509_STORE_CTX_get_error_depth(store);
  }
  return session->insecure ? 1 : 0;
}

// Called only when a CertificateRequest came; the certificate set, if any, then goes.
int ClientCertificateAsked(SSL*, void* data) {
  static_cast<TlsSession*>(data)->clientAsked = true;
  return 1;
}

// An encrypted key would make OpenSSL ask on the terminal: no password is given.
int NoPassword(char*, int, int, void*) { return 0; }

// Where the configuration failed for a reason of the run's own, that reason.
struct Setup {
  bool ok = true;
  char reason[kTlsReasonSize] = {};
};

Setup Failed(const char* reason, const char* file = "") {
  Setup failed{false, {}};
  std::snprintf(failed.reason, sizeof failed.reason, "%s%s", reason, file);
  return failed;
}

Setup CannotRead(const char* file) { return Failed("cannot read ", file); }

// The system's trust store, read once (again when SSL_CERT_FILE or SSL_CERT_DIR changed) and
// shared by the sessions: reading it is no part of a handshake. Null when it cannot be made.
X509_STORE* DefaultStore() {
  static X509_STORE* store = nullptr;
  static std::string madeFor;
  auto variable = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string("=") + value : std::string();
  };
  std::string paths = variable("SSL_CERT_FILE") + '\n' + variable("SSL_CERT_DIR");
  if (store != nullptr && paths == madeFor) return store;
  const OpenSsl& lib = Library();
  if (store != nullptr) lib.X509_STORE_free(store);  // the contexts hold their own references
  store = lib.X509_STORE_new();
  // A missing store is not an error here: verification then fails with its own reason.
  if (store != nullptr) lib.X509_STORE_set_default_paths(store);
  lib.ERR_clear_error();
  madeFor = paths;
  return store;
}

// The trust anchors and the client certificate that the options name.
Setup LoadFiles(SSL_CTX* context, const TlsOptions& options) {
  const OpenSsl& lib = Library();
  if (options.caFile != nullptr) {
    if (lib.SSL_CTX_load_verify_locations(context, options.caFile, nullptr) != 1) return CannotRead(options.caFile);
  } else if (X509_STORE* store = DefaultStore()) {
    lib.SSL_CTX_set1_cert_store(context, store);
  } else {
    // A missing store is not an error here: verification then fails with its own reason.
    lib.SSL_CTX_set_default_verify_paths(context);
  }
  lib.ERR_clear_error();
  if (options.certFile == nullptr) return {};
  lib.SSL_CTX_set_default_passwd_cb(context, NoPassword);
  if (lib.SSL_CTX_use_certificate_chain_file(context, options.certFile) != 1) return CannotRead(options.certFile);
  const char* keyFile = options.keyFile != nullptr ? options.keyFile : options.certFile;
  if (lib.SSL_CTX_use_PrivateKey_file(context, keyFile, SSL_FILETYPE_PEM) != 1) {
    // A key of the certificate's type is compared as it is set.
    if (ERR_GET_LIB(lib.ERR_peek_error()) != ERR_LIB_X509) return CannotRead(keyFile);
    return Failed("the key does not match the certificate");
  }
  // A key of another type is set beside the certificate, not compared with it.
  if (lib.SSL_CTX_check_private_key(context) != 1) return Failed("the key does not match the certificate");
  return {};
}

bool Configure(TlsSession& session, const char* hostName, const TlsOptions& options, Setup* setup) {
  const OpenSsl& lib = Library();
  session.context = lib.SSL_CTX_new(lib.TLS_client_method());
  if (session.context == nullptr) return false;
  SSL_CTX* context = session.context;
  if (lib.SSL_CTX_ctrl(context, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr) != 1) return false;
  session.insecure = options.insecure;
  *setup = LoadFiles(context, options);
  if (!setup->ok) return false;
  lib.SSL_CTX_set_cert_cb(context, ClientCertificateAsked, &session);
  lib.SSL_CTX_set_verify(context, SSL_VERIFY_PEER, VerifyStep);
  // A close-delimited body may end with a bare TCP close, as over plain HTTP.
  lib.SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
  lib.SSL_CTX_ctrl(context, SSL_CTRL_MODE, SSL_MODE_AUTO_RETRY, nullptr);
  lib.SSL_CTX_ctrl(context, SSL_CTRL_SET_READ_AHEAD, 1, nullptr);

  session.method = lib.BIO_meth_new(lib.BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "platform socket");
  if (session.method == nullptr || lib.BIO_meth_set_write(session.method, TransportWrite) != 1 ||
      lib.BIO_meth_set_read(session.method, TransportRead) != 1 ||
      lib.BIO_meth_set_ctrl(session.method, TransportControl) != 1 ||
      lib.BIO_meth_set_create(session.method, TransportCreate) != 1)
    return false;
  session.ssl = lib.SSL_new(context);
  if (session.ssl == nullptr || lib.SSL_set_ex_data(session.ssl, 0, &session) != 1) return false;
  // Length-prefixed; 0 is success here.
  static constexpr unsigned char kHttp11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  if (lib.SSL_set_alpn_protos(session.ssl, kHttp11, sizeof kHttp11) != 0) return false;
  BIO* transport = lib.BIO_new(session.method);
  if (transport == nullptr) return false;
  lib.BIO_set_data(transport, &session);
  lib.SSL_set_bio(session.ssl, transport, transport);

  X509_VERIFY_PARAM* check = lib.SSL_get0_param(session.ssl);
  if (lib.X509_VERIFY_PARAM_set1_ip_asc(check, hostName) == 1) return true;  // no SNI for an address
  lib.ERR_clear_error();
  lib.SSL_set_hostflags(session.ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  session.nameSent = lib.SSL_set1_host(session.ssl, hostName) == 1 &&
                     lib.SSL_ctrl(session.ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                                  const_cast<char*>(hostName)) == 1;
  return session.nameSent;
}

std::vector<unsigned char> Encoded(X509* certificate) {
  const OpenSsl& lib = Library();
  std::vector<unsigned char> der;
  int size = certificate != nullptr ? lib.i2d_X509(certificate, nullptr) : 0;
  if (size <= 0) return der;
  der.resize(static_cast<std::size_t>(size));
  unsigned char* out = der.data();
  if (lib.i2d_X509(certificate, &out) != size) der.clear();
  return der;
}

// The IANA names of the groups that OpenSSL knows by a NID of its own.
const char* GroupName(SSL* ssl, int nid) {
  switch (nid) {
    case NID_X25519: return "X25519";
    case NID_X448: return "X448";
    case NID_X9_62_prime256v1: return "secp256r1";
    case NID_secp384r1: return "secp384r1";
    case NID_secp521r1: return "secp521r1";
    case NID_ffdhe2048: return "ffdhe2048";
    case NID_ffdhe3072: return "ffdhe3072";
    case NID_ffdhe4096: return "ffdhe4096";
    case NID_ffdhe6144: return "ffdhe6144";
    case NID_ffdhe8192: return "ffdhe8192";
    default: return nid != 0 ? Library().SSL_group_to_name(ssl, nid) : nullptr;
  }
}

// What the handshake showed, as far as it came: a failed verification leaves the
// certificate in the chain the server sent (its own first), not as the peer's.
void DescribePeer(const TlsSession& session, const char* hostName, TlsPeer* peer) {
  const OpenSsl& lib = Library();
  if (session.nameSent) peer->sni = hostName;
  peer->clientAsked = session.clientAsked;
  peer->clientCertificate = Encoded(lib.SSL_get_certificate(session.ssl));
  if (session.verifyError != X509_V_OK) {
    peer->verifyError = lib.X509_verify_cert_error_string(session.verifyError);
    peer->verifyDepth = session.verifyDepth;
  }
  X509* certificate = lib.SSL_get0_peer_certificate(session.ssl);
  const OPENSSL_STACK* chain = reinterpret_cast<const OPENSSL_STACK*>(lib.SSL_get_peer_cert_chain(session.ssl));
  int sent = chain != nullptr ? lib.OPENSSL_sk_num(chain) : 0;
  if (certificate == nullptr && sent > 0) certificate = static_cast<X509*>(lib.OPENSSL_sk_value(chain, 0));
  if (certificate == nullptr) return;  // no certificate: nothing came that is worth telling
  peer->certificate = Encoded(certificate);
  // The client's chain holds the server's own first, as it was sent.
  for (int i = 1; i < sent; ++i) peer->chain.push_back(Encoded(static_cast<X509*>(lib.OPENSSL_sk_value(chain, i))));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!peer->certificate.empty() && lib.EVP_Digest(peer->certificate.data(), peer->certificate.size(), digest,
                                                   &length, lib.EVP_sha256(), nullptr) == 1)
    peer->sha256.assign(digest, digest + length);
  const char* version = lib.SSL_get_version(session.ssl);
  std::snprintf(peer->protocol, sizeof peer->protocol, "%s", version != nullptr ? version : "");
  // Before a TLS 1.2 handshake's end the session has no cipher yet, only the one agreed on.
  const SSL_CIPHER* cipher = lib.SSL_get_current_cipher(session.ssl);
  if (cipher == nullptr) cipher = lib.SSL_get_pending_cipher(session.ssl);
  const char* name = cipher != nullptr ? lib.SSL_CIPHER_standard_name(cipher) : nullptr;
  std::snprintf(peer->cipher, sizeof peer->cipher, "%s", name != nullptr ? name : "");
  const unsigned char* protocol = nullptr;
  unsigned int protocolLength = 0;
  lib.SSL_get0_alpn_selected(session.ssl, &protocol, &protocolLength);
  peer->alpn = protocol != nullptr ? std::string(reinterpret_cast<const char*>(protocol), protocolLength) : "";
  long nid = lib.SSL_ctrl(session.ssl, SSL_CTRL_GET_NEGOTIATED_GROUP, 0, nullptr);  // SSL_get_negotiated_group
  const char* group = GroupName(session.ssl, static_cast<int>(nid));
  peer->group = group != nullptr ? group : "";
  lib.ERR_clear_error();
}

// What a failed SSL_read, SSL_write or SSL_connect leaves: retry, or the result to give.
enum class Outcome { Retry, Closed, Failed };

Outcome Classify(TlsSession& session, int result, int* retries) {
  switch (Library().SSL_get_error(session.ssl, result)) {
    case SSL_ERROR_ZERO_RETURN:
      // With SSL_OP_IGNORE_UNEXPECTED_EOF a bare close reads as close_notify; the transport tells.
      if (!session.peerClosed) session.notified = true;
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
  Library().ERR_clear_error();
  return TlsFail(session.socketError != 0 ? session.socketError : ws::WSAENETRESET);
}

}  // namespace

int TlsStart(ws::SOCKET handle, const char* hostName, TlsSession** session, char* reason,
             std::size_t reasonSize, TlsPeer* peer, Deadline* deadline, const TlsOptions* options) {
  CopyReason("", reason, reasonSize);
  if (peer != nullptr) *peer = TlsPeer{};
  if (session == nullptr) return kTlsFailed;
  *session = nullptr;
  if (hostName == nullptr || hostName[0] == '\0') {
    CopyReason("no host name to verify", reason, reasonSize);
    return kTlsFailed;
  }
  const OpenSsl& lib = Library();
  if (!lib.loaded) {
    CopyReason(lib.failure, reason, reasonSize);
    return kTlsFailed;
  }
  lib.ERR_clear_error();
  auto* made = new TlsSession;
  made->handle = handle;
  made->deadline = deadline;
  int result = kTlsFailed;
  Setup setup;
  if (Configure(*made, hostName, options != nullptr ? *options : TlsOptions{}, &setup)) {
    for (int retries = 0;;) {
      made->socketError = 0;
      int connected = lib.SSL_connect(made->ssl);
      if (connected == 1) {
        // Belt and braces: the handshake cannot succeed unverified, but say so here too.
        bool verified = lib.SSL_get_verify_result(made->ssl) == X509_V_OK && made->verifyError == X509_V_OK;
        if (lib.SSL_get0_peer_certificate(made->ssl) != nullptr && (verified || made->insecure)) {
          if (peer != nullptr) DescribePeer(*made, hostName, peer);
          *session = made;
          return 0;
        }
        break;
      }
      if (Classify(*made, connected, &retries) != Outcome::Retry) break;
    }
    made->broken = true;
    if (made->socketError != 0 && lib.SSL_get_verify_result(made->ssl) == X509_V_OK) {
      result = made->socketError;
      CopyReason(SocketErrorText(result), reason, reasonSize);
    } else {
      CopyReason(HandshakeReason(*made), reason, reasonSize);
    }
    // After the reason: describing clears OpenSSL's error queue, where an alert's reason is.
    if (peer != nullptr) DescribePeer(*made, hostName, peer);
  } else {
    CopyReason(setup.ok ? HandshakeReason(*made) : setup.reason, reason, reasonSize);
  }
  int lastError = made->socketError;
  FreeSession(made);
  lib.ERR_clear_error();
  if (result != kTlsFailed) ws::WSASetLastError(lastError);
  return result;
}

int TlsRead(TlsSession* session, char* buffer, int size, int flags) {
  if (int refused = TlsReadRefusal(session, size, flags)) return TlsFail(refused);
  if (size == 0) return 0;
  const OpenSsl& lib = Library();
  for (int retries = 0;;) {
    session->socketError = 0;
    int received = flags == kTlsPeek ? lib.SSL_peek(session->ssl, buffer, size) : lib.SSL_read(session->ssl, buffer, size);
    if (received > 0) return received;
    switch (Classify(*session, received, &retries)) {
      case Outcome::Retry: continue;
      case Outcome::Closed: lib.ERR_clear_error(); return 0;
      case Outcome::Failed: return FailTransfer(*session);
    }
  }
}

int TlsWrite(TlsSession* session, const char* data, int length, int flags) {
  if (int refused = TlsWriteRefusal(session, length, flags)) return TlsFail(refused);
  if (length == 0) return 0;
  for (int retries = 0;;) {
    session->socketError = 0;
    int sent = Library().SSL_write(session->ssl, data, length);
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

bool TlsCloseNotified(const TlsSession* session) { return session != nullptr && session->notified; }

void TlsPrepare() {
  const OpenSsl& lib = Library();
  if (!lib.loaded) return;
  // The library's own start-up (its providers and tables) comes with its first context.
  if (SSL_CTX* context = lib.SSL_CTX_new(lib.TLS_client_method())) lib.SSL_CTX_free(context);
  DefaultStore();
}

bool TlsLibraryName(char* text, std::size_t size) {
  const OpenSsl& lib = Library();
  if (!lib.loaded) {
    std::snprintf(text, size, "%s", lib.failure);
    return false;
  }
  std::snprintf(text, size, "OpenSSL %s", lib.OpenSSL_version(OPENSSL_VERSION_STRING));
  return true;
}

void TlsEnd(TlsSession* session) {
  if (session == nullptr) return;
  const OpenSsl& lib = Library();
  int lastError = ws::WSAGetLastError();
  if (!session->broken) lib.SSL_shutdown(session->ssl);
  lib.ERR_clear_error();
  FreeSession(session);
  ws::WSASetLastError(lastError);
}
