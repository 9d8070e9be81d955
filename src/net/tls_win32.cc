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
#include "net/socket_library.h"
#include "net/tls_peer_win32.h"

namespace {

constexpr int kMsgPeek = 2;
// A handshake message or record larger than this is no server's: refused, not buffered.
constexpr std::size_t kMaxIncoming = 1u << 20;
constexpr std::size_t kReadBlock = 16 * 1024 + 512;
// A server that speaks only a protocol older than TLS 1.2, in the OpenSSL build's words
// (that server's protocol_version alert).
constexpr const char* kOldProtocol = "tlsv1 alert protocol version";
// SECURITY_FLAG_IGNORE_CERT_CN_INVALID, which only <wininet.h> defines.
constexpr DWORD kIgnoreName = 0x00001000;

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
};

namespace {

int Fail(int code) {
  ws::WSASetLastError(code);
  return ws::SOCKET_ERROR;
}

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
    wchar_t* name = target.empty() ? nullptr : const_cast<wchar_t*>(target.c_str());
    SECURITY_STATUS result = ::InitializeSecurityContextW(
        &session.credentials, start ? nullptr : &session.context, name, kContextFlags, 0, 0, start ? nullptr : &inDesc,
        0, start ? &session.context : nullptr, &outDesc, &attributes, nullptr);
    if (start && (result == SEC_E_OK || result == SEC_I_CONTINUE_NEEDED)) session.haveContext = true;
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

bool IsAddressLiteral(const char* host, std::vector<unsigned char>* bytes) {
  in_addr v4;
  if (::inet_pton(AF_INET, host, &v4) == 1) {
    bytes->assign(reinterpret_cast<unsigned char*>(&v4), reinterpret_cast<unsigned char*>(&v4) + 4);
    return true;
  }
  in6_addr v6;
  if (::inet_pton(AF_INET6, host, &v6) == 1) {
    bytes->assign(reinterpret_cast<unsigned char*>(&v6), reinterpret_cast<unsigned char*>(&v6) + 16);
    return true;
  }
  return false;
}

// An address is matched to the certificate's IP address entries only, never to a name.
bool CertificateNamesAddress(PCCERT_CONTEXT certificate, const std::vector<unsigned char>& address) {
  PCERT_EXTENSION extension = ::CertFindExtension(szOID_SUBJECT_ALT_NAME2, certificate->pCertInfo->cExtension,
                                                  certificate->pCertInfo->rgExtension);
  if (extension == nullptr) return false;
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  if (!::CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                             extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size))
    return false;
  bool found = false;
  for (DWORD i = 0; i < names->cAltEntry && !found; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
    found = entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && entry.IPAddress.cbData == address.size() &&
            std::memcmp(entry.IPAddress.pbData, address.data(), address.size()) == 0;
  }
  ::LocalFree(names);
  return found;
}

// Faults of the chain itself, in the order the OpenSSL build reports them and in its words.
// Wine's SSL policy lets a partial chain pass, so the chain's own status is read first.
const char* ChainReason(const CERT_CHAIN_CONTEXT& chain, DWORD ignored) {
  DWORD status = chain.TrustStatus.dwErrorStatus & ~ignored;
  if (status & CERT_TRUST_IS_PARTIAL_CHAIN) return "unable to get local issuer certificate";
  if (status & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_EXPLICIT_DISTRUST)) {
    bool alone = chain.cChain > 0 && chain.rgpChain[0]->cElement == 1;
    return alone ? "self-signed certificate" : "self-signed certificate in certificate chain";
  }
  if (status & CERT_TRUST_IS_NOT_SIGNATURE_VALID) return "certificate signature failure";
  if (status & CERT_TRUST_IS_NOT_TIME_VALID) return "certificate has expired";
  if (status & CERT_TRUST_IS_REVOKED) return "certificate revoked";
  if (status & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return "unsupported certificate purpose";
  // Revocation is not asked for; any other fault refuses the chain all the same.
  constexpr DWORD kNotFaults = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION |
                               CERT_TRUST_IS_NOT_TIME_NESTED;
  if (status & ~kNotFaults) return "certificate verify failed";
  return nullptr;
}

const char* PolicyReason(DWORD policyError) {
  switch (static_cast<HRESULT>(policyError)) {
    case CERT_E_CN_NO_MATCH: return "hostname mismatch";
    case CERT_E_EXPIRED: return "certificate has expired";
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_CHAINING: return "unable to get local issuer certificate";
    case CERT_E_REVOKED: return "certificate revoked";
    case CERT_E_WRONG_USAGE: return "unsupported certificate purpose";
    default: return "certificate verify failed";
  }
}

// SECURITY_FLAG_IGNORE_UNKNOWN_CA, which only <wininet.h> defines.
constexpr DWORD kIgnoreUnknownAuthority = 0x00000100;
// Bounds what an authorities file may make the program read.
constexpr LONGLONG kMaxAuthoritiesFile = 64ll << 20;

// An environment variable's value, empty when it is unset or empty.
std::wstring Environment(const wchar_t* name) {
  std::wstring value;
  DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (size <= 1) return value;
  value.resize(size);
  DWORD length = ::GetEnvironmentVariableW(name, value.data(), size);
  value.resize(length < size ? length : 0);
  return value;
}

// Adds every PEM certificate of a file to store: false when the file could not be read.
bool AddCertificateFile(HCERTSTORE store, const std::wstring& path) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  std::string text;
  bool read = ::GetFileSizeEx(file, &size) && size.QuadPart <= kMaxAuthoritiesFile;
  if (read) text.resize(static_cast<std::size_t>(size.QuadPart));
  for (std::size_t done = 0; read && done < text.size();) {
    DWORD got = 0;
    read = ::ReadFile(file, text.data() + done, static_cast<DWORD>(text.size() - done), &got, nullptr) && got > 0;
    done += got;
  }
  ::CloseHandle(file);
  if (!read) return false;
  const std::string begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
  for (std::size_t at = text.find(begin); at != std::string::npos; at = text.find(begin, at + 1)) {
    std::size_t stop = text.find(end, at);
    if (stop == std::string::npos) break;
    std::string one = text.substr(at, stop + end.size() - at);
    DWORD length = 0;
    if (!::CryptStringToBinaryA(one.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &length, nullptr, nullptr))
      continue;
    std::vector<BYTE> der(length);
    if (::CryptStringToBinaryA(one.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &length, nullptr, nullptr))
      ::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), length, CERT_STORE_ADD_USE_EXISTING,
                                         nullptr);
  }
  return true;
}

// The names OpenSSL looks certificates up by in a directory: a subject hash of 8 hex
// digits, a dot and a number.
bool IsHashedName(const wchar_t* name) {
  std::size_t i = 0;
  for (; i < 8; ++i) {
    if (!std::iswxdigit(name[i])) return false;
  }
  if (name[i++] != L'.' || name[i] == L'\0') return false;
  for (; name[i] != L'\0'; ++i) {
    if (!std::iswdigit(name[i])) return false;
  }
  return true;
}

// Adds the certificates of a directory's hashed names to store.
void AddCertificateDirectory(HCERTSTORE store, const std::wstring& directory) {
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileW((directory + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsHashedName(found.cFileName))
      AddCertificateFile(store, directory + L"\\" + found.cFileName);
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
}

// The authorities that SSL_CERT_FILE and SSL_CERT_DIR (folders separated by ";") name, in
// a store of their own, which replaces the system's roots as it replaces OpenSSL's defaults;
// null when neither is set. A file or folder that cannot be read adds nothing, and then
// nothing it would have held is trusted.
HCERTSTORE ConfiguredAuthorities() {
  std::wstring file = Environment(L"SSL_CERT_FILE"), directories = Environment(L"SSL_CERT_DIR");
  if (file.empty() && directories.empty()) return nullptr;
  HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
  if (store == nullptr) return nullptr;
  if (!file.empty()) AddCertificateFile(store, file);
  for (std::size_t at = 0; at <= directories.size() && !directories.empty();) {
    std::size_t stop = directories.find(L';', at);
    if (stop == std::wstring::npos) stop = directories.size();
    if (stop > at) AddCertificateDirectory(store, directories.substr(at, stop - at));
    at = stop + 1;
  }
  return store;
}

// Whether the chain ends in one of the authorities.
bool EndsIn(const CERT_CHAIN_CONTEXT& chain, HCERTSTORE authorities) {
  if (chain.cChain == 0 || chain.rgpChain[0]->cElement == 0) return false;
  const CERT_SIMPLE_CHAIN& simple = *chain.rgpChain[0];
  PCCERT_CONTEXT top = simple.rgpElement[simple.cElement - 1]->pCertContext;
  PCCERT_CONTEXT found = ::CertFindCertificateInStore(authorities, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, top, nullptr);
  if (found == nullptr) return false;
  ::CertFreeCertificateContext(found);
  return true;
}

// Builds the server's chain: against the system store, or, with configured authorities,
// through a chain engine whose only roots they are. Null when it could not be built.
PCCERT_CHAIN_CONTEXT BuildChain(PCCERT_CONTEXT certificate, HCERTSTORE authorities) {
  char* usage[] = {const_cast<char*>(szOID_PKIX_KP_SERVER_AUTH)};
  CERT_CHAIN_PARA chainPara{};
  chainPara.cbSize = sizeof chainPara;
  chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
  chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
  chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usage;
  HCERTCHAINENGINE engine = nullptr;
  HCERTSTORE extra = certificate->hCertStore;
  HCERTSTORE collection = nullptr;
  if (authorities != nullptr) {
    CERT_CHAIN_ENGINE_CONFIG config{};
    config.cbSize = sizeof config;
    config.hExclusiveRoot = authorities;
    if (!::CertCreateCertificateChainEngine(&config, &engine)) engine = nullptr;
    // The authorities are also where the chain finds its issuers.
    collection = ::CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
    if (collection != nullptr) {
      ::CertAddStoreToCollection(collection, certificate->hCertStore, 0, 0);
      ::CertAddStoreToCollection(collection, authorities, 0, 0);
      extra = collection;
    }
  }
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (!::CertGetCertificateChain(engine, certificate, nullptr, extra, &chainPara, 0, nullptr, &chain)) chain = nullptr;
  if (engine != nullptr) ::CertFreeCertificateChainEngine(engine);
  if (collection != nullptr) ::CertCloseStore(collection, 0);
  return chain;
}

// Verifies the server's chain against the trusted authorities and its name or address;
// null when it holds, else the reason.
const char* Verify(TlsSession& session, const char* hostName, const std::wstring& wideHost) {
  PCCERT_CONTEXT certificate = nullptr;
  if (::QueryContextAttributesW(&session.context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) != SEC_E_OK ||
      certificate == nullptr)
    return "no peer certificate";
  std::vector<unsigned char> address;
  bool literal = IsAddressLiteral(hostName, &address);
  const char* reason = nullptr;
  HCERTSTORE authorities = ConfiguredAuthorities();
  PCCERT_CHAIN_CONTEXT chain = BuildChain(certificate, authorities);
  if (chain == nullptr) {
    reason = "certificate verify failed";
  } else {
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.fdwChecks = literal ? kIgnoreName : 0;
    ssl.pwszServerName = const_cast<wchar_t*>(wideHost.c_str());
    CERT_CHAIN_POLICY_PARA policyPara{};
    policyPara.cbSize = sizeof policyPara;
    policyPara.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    DWORD ignored = 0;
    if (authorities != nullptr && EndsIn(*chain, authorities)) {
      // Trusted here, whatever the system's own roots say of it.
      ignored = CERT_TRUST_IS_UNTRUSTED_ROOT;
      ssl.fdwChecks |= kIgnoreUnknownAuthority;
      policyPara.dwFlags |= CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG;
    }
    reason = ChainReason(*chain, ignored);
    if (reason != nullptr) {
      // refused already
    } else if (authorities != nullptr && ignored == 0) {
      // Ends in a root of the system's that the authorities do not hold.
      reason = "unable to get local issuer certificate";
    } else if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policyPara, &status)) {
      reason = "certificate verify failed";
    } else if (status.dwError != 0) {
      reason = PolicyReason(status.dwError);
    } else if (literal && !CertificateNamesAddress(certificate, address)) {
      reason = "IP address mismatch";
    }
    ::CertFreeCertificateChain(chain);
  }
  if (authorities != nullptr) ::CertCloseStore(authorities, 0);
  ::CertFreeCertificateContext(certificate);
  return reason;
}

// Why a handshake failed, when the transport did not.
const char* HandshakeReason(const TlsSession& session, SECURITY_STATUS status, char* text, std::size_t size) {
  if (session.sawFirstBytes && !session.firstBytesAreTls) return "wrong version number";
  if (session.peerClosed) return "connection closed during the handshake";
  switch (status) {
    case SEC_E_ALGORITHM_MISMATCH: return "no protocols available";
    case SEC_E_ILLEGAL_MESSAGE: return "illegal message";
    case SEC_E_INCOMPLETE_MESSAGE: return "record too large";
    case SEC_E_UNSUPPORTED_FUNCTION: return kOldProtocol;
    default:
      std::snprintf(text, size, "handshake failed (0x%08lX)", static_cast<unsigned long>(status));
      return text;
  }
}

// Verify, with what the handshake showed told first: a refused certificate is shown too.
const char* DescribeAndVerify(TlsSession& session, const char* hostName, const std::wstring& wideHost, TlsPeer* peer) {
  if (peer != nullptr) DescribeSchannelPeer(session.context, peer);
  return Verify(session, hostName, wideHost);
}

// TLS 1.2 or later, so that a server of an older protocol refuses the hello as it refuses
// OpenSSL's: SCH_CREDENTIALS turns the old ones off and leaves TLS 1.3 to the system, and
// where that is not known (before Windows 10 1809) SCHANNEL_CRED asks for TLS 1.2 alone.
bool AcquireCredentials(TlsSession& session) {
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
  SCHANNEL_CRED older{};
  older.dwVersion = SCHANNEL_CRED_VERSION;
  older.dwFlags = kFlags;
  older.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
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
  delete session;
}

std::wstring Wide(const char* text) {
  std::wstring wide;
  int length = ::MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (length <= 0) return wide;
  wide.resize(static_cast<std::size_t>(length));
  ::MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), length);
  wide.resize(static_cast<std::size_t>(length - 1));
  return wide;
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
             TlsPeer* peer, Deadline* deadline) {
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
  std::wstring wideHost = Wide(hostName);
  std::vector<unsigned char> address;
  // No server name for an address, as in the OpenSSL build.
  made->target = IsAddressLiteral(hostName, &address) ? std::wstring() : wideHost;
  SECURITY_STATUS status = SEC_E_OK;
  char text[64];
  if (!AcquireCredentials(*made)) {
    CopyReason("no TLS credentials from the system", reason, reasonSize);
  } else if (Handshake(*made, made->target, true, &status) != Step::Done) {
    if (made->socketError != 0) {
      result = made->socketError;
      CopyReason(SocketErrorText(result), reason, reasonSize);
    } else {
      CopyReason(HandshakeReason(*made, status, text, sizeof text), reason, reasonSize);
    }
  } else if (!ModernProtocol(*made)) {
    // As over OpenSSL, whose handshake ends before the certificate: no [TLS] block.
    CopyReason(kOldProtocol, reason, reasonSize);
  } else if (const char* refused = DescribeAndVerify(*made, hostName, wideHost, peer)) {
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
  if (session == nullptr) return Fail(ws::WSAENOTCONN);
  if ((flags & ~kMsgPeek) != 0) return Fail(ws::WSAEOPNOTSUPP);
  if (size < 0) return Fail(ws::WSAEINVAL);
  if (size == 0) return 0;
  session->socketError = 0;
  int error = 0;
  int filled = Fill(*session, &error);
  if (filled < 0) return Fail(error);
  if (filled == 0) return 0;
  std::size_t held = session->plain.size() - session->plainStart;
  std::size_t count = held < static_cast<std::size_t>(size) ? held : static_cast<std::size_t>(size);
  std::memcpy(buffer, session->plain.data() + session->plainStart, count);
  if (flags != kMsgPeek) session->plainStart += count;
  return static_cast<int>(count);
}

int TlsWrite(TlsSession* session, const char* data, int length, int flags) {
  if (session == nullptr) return Fail(ws::WSAENOTCONN);
  if (flags != 0) return Fail(ws::WSAEOPNOTSUPP);
  if (length < 0) return Fail(ws::WSAEINVAL);
  if (length == 0) return 0;
  if (session->broken) return Fail(ws::WSAENETRESET);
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
      return Fail(ws::WSAENETRESET);
    }
    session->socketError = 0;
    if (!SendAll(*session, record.data(), buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer)) {
      session->broken = true;
      return Fail(session->socketError);
    }
    done += static_cast<int>(chunk);
  }
  return length;
}

bool TlsCloseNotified(const TlsSession* session) { return session != nullptr && session->notified; }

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
