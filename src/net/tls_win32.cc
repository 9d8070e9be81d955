// tls_win32.cc - a verified TLS client session over one connected stream socket (Schannel
// through SSPI, the certificate chain checked against the Windows certificate store).
#include "net/winsock_win32.h"  // before the layer's header, which it makes safe to include

#define SECURITY_WIN32
// SCH_CREDENTIALS, which needs UNICODE_STRING.
#define SCHANNEL_USE_BLACKLISTS
#include <subauth.h>
#include <schannel.h>
#include <security.h>
#include <wincrypt.h>

#include "net/tls.h"

#include <cstdio>
#include <cstring>
#include <cwctype>
#include <initializer_list>
#include <string>
#include <vector>

#include "net/deadline.h"
#include "net/handshake_scan.h"
#include "net/socket_library.h"
#include "net/tls_arguments.h"
#include "net/tls_peer_win32.h"
#include "net/tls_trust_win32.h"

namespace {

// A handshake message or record larger than this is no server's: refused, not buffered.
constexpr std::size_t kMaxIncoming = 1u << 20;
constexpr std::size_t kReadBlock = 16 * 1024 + 512;

}  // namespace

struct TlsSession {
  CredHandle credentials{};
  CtxtHandle context{};
  bool haveCredentials = false;
  bool haveContext = false;
  ws::SOCKET handle = ws::INVALID_SOCKET;
  Deadline* deadline = nullptr;  // the caller's, which every transfer keeps to; null: none
  SecPkgContext_StreamSizes sizes{};
  std::vector<char> incoming;  // ciphertext received and not yet decrypted
  std::size_t incomingLength = 0;
  std::string plain;           // decrypted and not yet read
  std::wstring target;         // the server name given to Schannel, empty for an address
  std::size_t plainStart = 0;
  int socketError = 0;         // the last failed send or receive, 0 = none
  bool peerClosed = false;     // a bare close or close_notify: no more data
  bool notified = false;       // the peer's close_notify arrived before any bare close
  bool broken = false;         // no close_notify may follow
  bool sawFirstBytes = false;
  bool firstBytesAreTls = true;
  bool clientAsked = false;     // the server asked for a certificate that was not there
  HandshakeScan scan;           // a CertificateRequest that Schannel does not tell of (Wine's)
  bool offerAlpn = true;
  HCERTSTORE authorities = nullptr;     // what --cacert or SSL_CERT_FILE names; null: the system's
  HCERTSTORE clientStore = nullptr;     // the PFX file's certificates
  PCCERT_CONTEXT clientCertificate = nullptr;  // the one of them with its key
};

namespace {

void CopyReason(const char* text, char* reason, std::size_t reasonSize) {
  if (reason != nullptr && reasonSize != 0) std::snprintf(reason, reasonSize, "%s", text);
}

// Sends every byte through the replaceable table; false with socketError on a failure.
bool SendAll(TlsSession& session, const char* data, std::size_t length) {
  while (length > 0) {
    int chunk = length > 0x40000000u ? 0x40000000 : static_cast<int>(length);
    int sent = DeadlineSend(session.deadline, session.handle, data, chunk, 0);
    if (sent <= 0) {
      session.socketError = sent < 0 ? ws::WSAGetLastError() : ws::WSAECONNRESET;
      return false;
    }
    data += sent;
    length -= static_cast<std::size_t>(sent);
  }
  return true;
}

// One receive appended to the ciphertext: 1 on bytes, 0 on the peer's close, -1 on a failure
// (socketError) or a record too large to hold.
int ReceiveMore(TlsSession& session) {
  if (session.incoming.size() - session.incomingLength < kReadBlock) {
    if (session.incoming.size() >= kMaxIncoming) return -1;
    session.incoming.resize(session.incoming.size() + kReadBlock * 2);
  }
  int received = DeadlineRecv(session.deadline, session.handle, session.incoming.data() + session.incomingLength,
                              static_cast<int>(session.incoming.size() - session.incomingLength), 0);
  if (received < 0) {
    session.socketError = ws::WSAGetLastError();
    return -1;
  }
  if (received == 0) {
    session.peerClosed = true;
    return 0;
  }
  session.scan.Feed(session.incoming.data() + session.incomingLength, static_cast<std::size_t>(received));
  if (!session.sawFirstBytes) {
    session.sawFirstBytes = true;
    // A TLS record starts with a content type from 20 to 23 and major version 3.
    auto type = static_cast<unsigned char>(session.incoming[session.incomingLength]);
    session.firstBytesAreTls = type >= 20 && type <= 23 &&
                               (received < 2 || static_cast<unsigned char>(session.incoming[session.incomingLength + 1]) == 3);
  }
  session.incomingLength += static_cast<std::size_t>(received);
  return 1;
}

// Keeps the unprocessed tail that SSPI reports in an extra buffer, or nothing.
void KeepExtra(TlsSession& session, const SecBuffer& extra) {
  if (extra.BufferType == SECBUFFER_EXTRA && extra.cbBuffer > 0 && extra.cbBuffer <= session.incomingLength) {
    std::memmove(session.incoming.data(), session.incoming.data() + session.incomingLength - extra.cbBuffer,
                 extra.cbBuffer);
    session.incomingLength = extra.cbBuffer;
  } else {
    session.incomingLength = 0;
  }
}

constexpr unsigned long kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                        ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION |
                                        ISC_REQ_EXTENDED_ERROR;

// SEC_APPLICATION_PROTOCOLS as its bytes: the size of the lists, one ALPN list (its kind as
// a 32-bit number, then its 16-bit size) of the one protocol, length-prefixed.
alignas(4) constexpr unsigned char kAlpnOffer[] = {
    15, 0, 0, 0,  // ProtocolListsSize: the list that follows
    2,  0, 0, 0,  // SecApplicationProtocolNegotiationExt_ALPN
    9,  0,        // ProtocolListSize
    8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

enum class Step { Done, Failed };

// Runs InitializeSecurityContext until the handshake is complete, starting with whatever
// ciphertext is already held. status gets the last SSPI status on a failure.
Step Handshake(TlsSession& session, const std::wstring& target, bool first, SECURITY_STATUS* status) {
  bool needInput = !first && session.incomingLength == 0;
  for (int retries = 0;;) {
    if (needInput) {
      if (ReceiveMore(session) <= 0) {
        *status = SEC_E_INCOMPLETE_MESSAGE;
        return Step::Failed;
      }
    }
    SecBuffer in[2] = {{static_cast<unsigned long>(session.incomingLength), SECBUFFER_TOKEN, session.incoming.data()},
                       {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
    SecBuffer out[2] = {{0, SECBUFFER_TOKEN, nullptr}, {0, SECBUFFER_ALERT, nullptr}};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 2, out};
    unsigned long attributes = 0;
    bool start = first && !session.haveContext;
    // The first call carries the ALPN offer, "http/1.1" alone, in place of input.
    SecBuffer offer{static_cast<unsigned long>(sizeof kAlpnOffer), SECBUFFER_APPLICATION_PROTOCOLS,
                    const_cast<unsigned char*>(kAlpnOffer)};
    SecBufferDesc offerDesc{SECBUFFER_VERSION, 1, &offer};
    wchar_t* name = target.empty() ? nullptr : const_cast<wchar_t*>(target.c_str());
    SECURITY_STATUS result = ::InitializeSecurityContextW(
        &session.credentials, start ? nullptr : &session.context, name, kContextFlags, 0, 0,
        start ? (session.offerAlpn ? &offerDesc : nullptr) : &inDesc,
        0, start ? &session.context : nullptr, &outDesc, &attributes, nullptr);
    if (start && (result == SEC_E_OK || result == SEC_I_CONTINUE_NEEDED)) session.haveContext = true;
    if (start && !session.haveContext && session.offerAlpn) {
      // Before Windows 8.1 Schannel knows no ALPN: the hello goes without the offer.
      session.offerAlpn = false;
      if (out[0].pvBuffer != nullptr) ::FreeContextBuffer(out[0].pvBuffer);
      if (out[1].pvBuffer != nullptr) ::FreeContextBuffer(out[1].pvBuffer);
      continue;
    }
    bool sent = true;
    if (out[0].pvBuffer != nullptr) {
      if (out[0].cbBuffer > 0) sent = SendAll(session, static_cast<const char*>(out[0].pvBuffer), out[0].cbBuffer);
      ::FreeContextBuffer(out[0].pvBuffer);
    }
    if (out[1].pvBuffer != nullptr) ::FreeContextBuffer(out[1].pvBuffer);
    if (result == SEC_E_INCOMPLETE_MESSAGE) {
      needInput = true;
      continue;
    }
    if (!sent) {
      *status = result;
      return Step::Failed;
    }
    // Asked for a client certificate: there is none, and the same input goes in again.
    if (result == SEC_I_INCOMPLETE_CREDENTIALS && ++retries <= 2) {
      session.clientAsked = true;
      needInput = false;
      continue;
    }
    if (result == SEC_E_OK || result == SEC_I_CONTINUE_NEEDED) {
      if (!start) KeepExtra(session, in[1]);
      if (result == SEC_E_OK) return Step::Done;
      needInput = session.incomingLength == 0 && result == SEC_I_CONTINUE_NEEDED;
      first = false;
      continue;
    }
    *status = result;
    return Step::Failed;
  }
}

// Verify, with what the handshake showed told first: a refused certificate is shown too.
// With insecure a certificate that fails is only told in the peer.
const char* DescribeAndVerify(TlsSession& session, const char* hostName, const std::wstring& wideHost, bool insecure,
                              TlsPeer* peer) {
  if (peer != nullptr) {
    DescribeSchannelPeer(session.context, peer);
    peer->sni = session.target.empty() ? "" : hostName;
    peer->clientAsked = peer->clientAsked || session.clientAsked || session.scan.certificateRequested();
  }
  PCCERT_CONTEXT certificate = nullptr;
  if (::QueryContextAttributesW(&session.context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) != SEC_E_OK ||
      certificate == nullptr)
    return "no peer certificate";
  int depth = -1;
  const char* reason = VerifyServerCertificate(certificate, hostName, wideHost, session.authorities, &depth);
  ::CertFreeCertificateContext(certificate);
  if (reason != nullptr && peer != nullptr) {
    peer->verifyError = reason;
    peer->verifyDepth = depth;
  }
  return insecure ? nullptr : reason;
}

// TLS 1.2 or later, so that a server of an older protocol refuses the hello as it refuses
// OpenSSL's: SCH_CREDENTIALS turns the old ones off and leaves TLS 1.3 to the system, and
// where that is not known (before Windows 10 1809) SCHANNEL_CRED asks for TLS 1.2 alone.
bool AcquireCredentials(TlsSession& session) {
  DWORD count = session.clientCertificate != nullptr ? 1 : 0;
  PCCERT_CONTEXT* certificates = count != 0 ? &session.clientCertificate : nullptr;
  // The chain is checked here after the handshake, with the reason kept for the console.
  constexpr DWORD kFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
  constexpr DWORD kOld = SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT;
  TLS_PARAMETERS parameters{};
  parameters.grbitDisabledProtocols = kOld;
  SCH_CREDENTIALS modern{};
  modern.dwVersion = SCH_CREDENTIALS_VERSION;
  modern.dwFlags = kFlags;
  modern.cTlsParameters = 1;
  modern.pTlsParameters = &parameters;
  modern.cCreds = count;
  modern.paCred = certificates;
  SCHANNEL_CRED older{};
  older.dwVersion = SCHANNEL_CRED_VERSION;
  older.dwFlags = kFlags;
  older.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
  older.cCreds = count;
  older.paCred = certificates;
  for (void* credentials : {static_cast<void*>(&modern), static_cast<void*>(&older)}) {
    TimeStamp expiry;
    SECURITY_STATUS status =
        ::AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr,
                                    credentials, nullptr, nullptr, &session.credentials, &expiry);
    session.haveCredentials = status == SEC_E_OK;
    if (session.haveCredentials) return true;
  }
  return false;
}

// TLS 1.2 or later: the system's defaults decide the rest. Wine's Schannel offers older
// protocols all the same (it reads no TLS_PARAMETERS) and such a server then completes the
// handshake, which is refused here.
bool ModernProtocol(TlsSession& session) {
  SecPkgContext_ConnectionInfo info{};
  if (::QueryContextAttributesW(&session.context, SECPKG_ATTR_CONNECTION_INFO, &info) != SEC_E_OK) return false;
  constexpr DWORD kOld = SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT;
  return (info.dwProtocol & kOld) == 0;
}

void FreeSession(TlsSession* session) {
  if (session->haveContext) ::DeleteSecurityContext(&session->context);
  if (session->haveCredentials) ::FreeCredentialsHandle(&session->credentials);
  if (session->authorities != nullptr) ::CertCloseStore(session->authorities, 0);
  if (session->clientCertificate != nullptr) ::CertFreeCertificateContext(session->clientCertificate);
  if (session->clientStore != nullptr) ::CertCloseStore(session->clientStore, 0);
  delete session;
}

// An alert record's content type, the first byte of its header.
constexpr unsigned char kAlert = 21;

// Whether DecryptMessage's result ends the session with the peer's close notification, in
// each form Schannel reports it: SEC_I_CONTEXT_EXPIRED for the record that carries it,
// SEC_E_CONTEXT_EXPIRED for a session that has already ended, and, from Wine's Schannel,
// SEC_E_OK without data for an alert record.
bool IsCloseNotification(SECURITY_STATUS status, unsigned char recordType, bool gotData) {
  if (status == SEC_I_CONTEXT_EXPIRED || status == SEC_E_CONTEXT_EXPIRED) return true;
  return status == SEC_E_OK && recordType == kAlert && !gotData;
}

void EndByNotification(TlsSession& session) {
  if (!session.peerClosed) session.notified = true;
  session.peerClosed = true;
  session.incomingLength = 0;
}

// Decrypts records until some plaintext is held: 1, or 0 once the peer has closed, or -1
// with the error to give.
int Fill(TlsSession& session, int* error) {
  while (session.plainStart >= session.plain.size()) {
    session.plain.clear();
    session.plainStart = 0;
    if (session.peerClosed && session.incomingLength == 0) return 0;
    if (session.incomingLength > 0) {
      auto recordType = static_cast<unsigned char>(session.incoming[0]);
      SecBuffer buffers[4] = {{static_cast<unsigned long>(session.incomingLength), SECBUFFER_DATA, session.incoming.data()},
                              {0, SECBUFFER_EMPTY, nullptr},
                              {0, SECBUFFER_EMPTY, nullptr},
                              {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
      SECURITY_STATUS status = ::DecryptMessage(&session.context, &desc, 0, nullptr);
      if (status == SEC_E_CONTEXT_EXPIRED) {
        EndByNotification(session);
        continue;
      }
      if (status == SEC_E_OK || status == SEC_I_RENEGOTIATE || status == SEC_I_CONTEXT_EXPIRED) {
        const SecBuffer* extra = nullptr;
        for (const SecBuffer& b : buffers) {
          if (b.BufferType == SECBUFFER_DATA && b.cbBuffer > 0) session.plain.append(static_cast<char*>(b.pvBuffer), b.cbBuffer);
          if (b.BufferType == SECBUFFER_EXTRA) extra = &b;
        }
        KeepExtra(session, extra != nullptr ? *extra : SecBuffer{0, SECBUFFER_EMPTY, nullptr});
        if (IsCloseNotification(status, recordType, !session.plain.empty())) {
          EndByNotification(session);
          continue;
        }
        if (status == SEC_I_RENEGOTIATE) {
          // Post-handshake messages (TLS 1.3 tickets, key updates) go back to the handshake.
          SECURITY_STATUS ignored;
          if (Handshake(session, session.target, false, &ignored) != Step::Done) {
            session.broken = true;
            *error = session.socketError != 0 ? session.socketError : ws::WSAENETRESET;
            return -1;
          }
        }
        continue;
      }
      if (status != SEC_E_INCOMPLETE_MESSAGE) {
        session.broken = true;
        *error = ws::WSAENETRESET;
        return -1;
      }
    }
    int more = ReceiveMore(session);
    if (more < 0) {
      session.broken = true;
      *error = session.socketError != 0 ? session.socketError : ws::WSAENETRESET;
      return -1;
    }
    if (more == 0) session.incomingLength = 0;  // a bare close, also inside a record
  }
  return 1;
}

}  // namespace

int TlsStart(ws::SOCKET handle, const char* hostName, TlsSession** session, char* reason, std::size_t reasonSize,
             TlsPeer* peer, Deadline* deadline, const TlsOptions* options) {
  CopyReason("", reason, reasonSize);
  if (peer != nullptr) *peer = TlsPeer{};
  if (session == nullptr) return kTlsFailed;
  *session = nullptr;
  if (hostName == nullptr || hostName[0] == '\0') {
    CopyReason("no host name to verify", reason, reasonSize);
    return kTlsFailed;
  }
  auto* made = new TlsSession;
  made->handle = handle;
  made->deadline = deadline;
  int result = kTlsFailed;
  std::wstring wideHost = WideText(hostName);
  std::vector<unsigned char> address;
  // No server name for an address, as in the OpenSSL build.
  made->target = IsAddressLiteral(hostName, &address) ? std::wstring() : wideHost;
  SECURITY_STATUS status = SEC_E_OK;
  char text[64];
  const TlsOptions use = options != nullptr ? *options : TlsOptions{};
  std::string unreadable;  // a file of the options, before anything is sent
  if (!OpenAuthorities(use.caFile, &made->authorities)) {
    unreadable = std::string("cannot read ") + use.caFile;
  } else if (use.certFile != nullptr && !OpenClientCertificate(use.certFile, &made->clientStore,
                                                               &made->clientCertificate)) {
    unreadable = std::string("cannot read ") + use.certFile;  // as a PFX file
  }
  if (!unreadable.empty()) {
    CopyReason(unreadable.c_str(), reason, reasonSize);
  } else if (!AcquireCredentials(*made)) {
    CopyReason("no TLS credentials from the system", reason, reasonSize);
  } else if (Handshake(*made, made->target, true, &status) != Step::Done) {
    if (made->socketError != 0) {
      result = made->socketError;
      CopyReason(SocketErrorText(result), reason, reasonSize);
    } else {
      CopyReason(HandshakeFailure(made->sawFirstBytes && !made->firstBytesAreTls, made->peerClosed, status, text,
                                  sizeof text),
                 reason, reasonSize);
    }
  } else if (!ModernProtocol(*made)) {
    // As over OpenSSL, whose handshake ends before the certificate: no [TLS] block.
    CopyReason(kOldProtocolReason, reason, reasonSize);
  } else if (const char* refused = DescribeAndVerify(*made, hostName, wideHost, use.insecure, peer)) {
    CopyReason(refused, reason, reasonSize);
  } else if (::QueryContextAttributesW(&made->context, SECPKG_ATTR_STREAM_SIZES, &made->sizes) != SEC_E_OK) {
    CopyReason("handshake failed", reason, reasonSize);
  } else {
    *session = made;
    return 0;
  }
  int lastError = made->socketError;
  made->broken = true;
  FreeSession(made);
  if (result != kTlsFailed) ws::WSASetLastError(lastError);
  return result;
}

int TlsRead(TlsSession* session, char* buffer, int size, int flags) {
  if (int refused = TlsReadRefusal(session, size, flags)) return TlsFail(refused);
  if (size == 0) return 0;
  session->socketError = 0;
  int error = 0;
  int filled = Fill(*session, &error);
  if (filled < 0) return TlsFail(error);
  if (filled == 0) return 0;
  std::size_t held = session->plain.size() - session->plainStart;
  std::size_t count = held < static_cast<std::size_t>(size) ? held : static_cast<std::size_t>(size);
  std::memcpy(buffer, session->plain.data() + session->plainStart, count);
  if (flags != kTlsPeek) session->plainStart += count;
  return static_cast<int>(count);
}

int TlsWrite(TlsSession* session, const char* data, int length, int flags) {
  if (int refused = TlsWriteRefusal(session, length, flags)) return TlsFail(refused);
  if (length == 0) return 0;
  if (session->broken) return TlsFail(ws::WSAENETRESET);
  const SecPkgContext_StreamSizes& sizes = session->sizes;
  std::vector<char> record(sizes.cbHeader + sizes.cbMaximumMessage + sizes.cbTrailer);
  for (int done = 0; done < length;) {
    unsigned long chunk = static_cast<unsigned long>(length - done);
    if (chunk > sizes.cbMaximumMessage) chunk = sizes.cbMaximumMessage;
    std::memcpy(record.data() + sizes.cbHeader, data + done, chunk);
    SecBuffer buffers[4] = {{sizes.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
                            {chunk, SECBUFFER_DATA, record.data() + sizes.cbHeader},
                            {sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + sizes.cbHeader + chunk},
                            {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
    if (::EncryptMessage(&session->context, 0, &desc, 0) != SEC_E_OK) {
      session->broken = true;
      return TlsFail(ws::WSAENETRESET);
    }
    session->socketError = 0;
    if (!SendAll(*session, record.data(), buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer)) {
      session->broken = true;
      return TlsFail(session->socketError);
    }
    done += static_cast<int>(chunk);
  }
  return length;
}

bool TlsCloseNotified(const TlsSession* session) { return session != nullptr && session->notified; }

void TlsPrepare() {}  // Schannel is loaded with the program; its credentials come with each session

bool TlsLibraryName(char* text, std::size_t size) {
  std::snprintf(text, size, "Schannel");  // part of the system: always there
  return true;
}

void TlsEnd(TlsSession* session) {
  if (session == nullptr) return;
  int lastError = ws::WSAGetLastError();
  if (!session->broken) {
    DWORD type = SCHANNEL_SHUTDOWN;
    SecBuffer control{sizeof type, SECBUFFER_TOKEN, &type};
    SecBufferDesc controlDesc{SECBUFFER_VERSION, 1, &control};
    if (::ApplyControlToken(&session->context, &controlDesc) == SEC_E_OK) {
      SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
      SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
      unsigned long attributes = 0;
      SECURITY_STATUS status =
          ::InitializeSecurityContextW(&session->credentials, &session->context, nullptr, kContextFlags, 0, 0, nullptr,
                                       0, nullptr, &outDesc, &attributes, nullptr);
      if (out.pvBuffer != nullptr) {
        // One attempt: a peer that has gone makes this fail, which changes nothing.
        if ((status == SEC_E_OK || status == SEC_I_CONTEXT_EXPIRED) && out.cbBuffer > 0)
          DeadlineSend(session->deadline, session->handle, static_cast<const char*>(out.pvBuffer),
                       static_cast<int>(out.cbBuffer), 0);
        ::FreeContextBuffer(out.pvBuffer);
      }
    }
  }
  FreeSession(session);
  ws::WSASetLastError(lastError);
}
