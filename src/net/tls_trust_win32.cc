// tls_trust_win32.cc - whether Windows trusts a server's certificate for a host: the chain
// built against the system store or the configured authorities, and the name or address.
#include "net/tls_trust_win32.h"

#include <cstring>
#include <cwctype>
#include <string>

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

namespace {

// SECURITY_FLAG_IGNORE_CERT_CN_INVALID, which only <wininet.h> defines.
constexpr DWORD kIgnoreName = 0x00001000;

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

// The first certificate of the chain, from the server's own (0) up, whose own status has
// one of faults; the top one when none has (a fault of the chain as a whole).
int FaultDepth(const CERT_SIMPLE_CHAIN& simple, DWORD faults) {
  for (DWORD i = 0; i < simple.cElement; ++i) {
    if (simple.rgpElement[i]->TrustStatus.dwErrorStatus & faults) return static_cast<int>(i);
  }
  return simple.cElement > 0 ? static_cast<int>(simple.cElement) - 1 : -1;
}

// Faults of the chain itself, in the order the OpenSSL build reports them and in its words,
// with the certificate they concern. Wine's SSL policy lets a partial chain pass, so the
// chain's own status is read first.
const char* ChainReason(const CERT_CHAIN_CONTEXT& chain, DWORD ignored, int* depth) {
  DWORD status = chain.TrustStatus.dwErrorStatus & ~ignored;
  if (chain.cChain == 0) return status != 0 ? "certificate verify failed" : nullptr;
  const CERT_SIMPLE_CHAIN& simple = *chain.rgpChain[0];
  int top = simple.cElement > 0 ? static_cast<int>(simple.cElement) - 1 : -1;
  *depth = top;
  if (status & CERT_TRUST_IS_PARTIAL_CHAIN) return "unable to get local issuer certificate";
  if (status & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_EXPLICIT_DISTRUST)) {
    return top == 0 ? "self-signed certificate" : "self-signed certificate in certificate chain";
  }
  if (status & CERT_TRUST_IS_NOT_SIGNATURE_VALID) {
    *depth = FaultDepth(simple, CERT_TRUST_IS_NOT_SIGNATURE_VALID);
    return "certificate signature failure";
  }
  if (status & CERT_TRUST_IS_NOT_TIME_VALID) {
    *depth = FaultDepth(simple, CERT_TRUST_IS_NOT_TIME_VALID);
    const CERT_INFO* info = *depth >= 0 ? simple.rgpElement[*depth]->pCertContext->pCertInfo : nullptr;
    return info != nullptr && ::CertVerifyTimeValidity(nullptr, const_cast<CERT_INFO*>(info)) < 0
               ? "certificate is not yet valid"
               : "certificate has expired";
  }
  *depth = 0;
  if (status & CERT_TRUST_IS_REVOKED) return "certificate revoked";
  if (status & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return "unsupported certificate purpose";
  // Revocation is not asked for; any other fault refuses the chain all the same.
  constexpr DWORD kNotFaults = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION |
                               CERT_TRUST_IS_NOT_TIME_NESTED;
  if (status & ~kNotFaults) return "certificate verify failed";
  *depth = -1;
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

// A whole file of at most kMaxAuthoritiesFile bytes: false when it could not be read.
bool ReadWhole(const std::wstring& path, std::string* text) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  bool read = ::GetFileSizeEx(file, &size) && size.QuadPart <= kMaxAuthoritiesFile;
  if (read) text->resize(static_cast<std::size_t>(size.QuadPart));
  for (std::size_t done = 0; read && done < text->size();) {
    DWORD got = 0;
    read = ::ReadFile(file, text->data() + done, static_cast<DWORD>(text->size() - done), &got, nullptr) && got > 0;
    done += got;
  }
  ::CloseHandle(file);
  return read;
}

// Adds every PEM certificate of a file to store: how many, or -1 when the file could not be
// read.
int AddCertificateFile(HCERTSTORE store, const std::wstring& path) {
  std::string text;
  if (!ReadWhole(path, &text)) return -1;
  int added = 0;
  const std::string begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
  for (std::size_t at = text.find(begin); at != std::string::npos; at = text.find(begin, at + 1)) {
    std::size_t stop = text.find(end, at);
    if (stop == std::string::npos) break;
    std::string one = text.substr(at, stop + end.size() - at);
    DWORD length = 0;
    if (!::CryptStringToBinaryA(one.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &length, nullptr, nullptr))
      continue;
    std::vector<BYTE> der(length);
    if (::CryptStringToBinaryA(one.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &length, nullptr, nullptr) &&
        ::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), length, CERT_STORE_ADD_USE_EXISTING,
                                           nullptr))
      ++added;
  }
  return added;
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

HCERTSTORE NewStore() { return ::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr); }

// The authorities that SSL_CERT_FILE and SSL_CERT_DIR (folders separated by ";") name, in
// a store of their own, which replaces the system's roots as it replaces OpenSSL's defaults;
// null when neither is set. A file or folder that cannot be read adds nothing, and then
// nothing it would have held is trusted.
HCERTSTORE ConfiguredAuthorities() {
  std::wstring file = Environment(L"SSL_CERT_FILE"), directories = Environment(L"SSL_CERT_DIR");
  if (file.empty() && directories.empty()) return nullptr;
  HCERTSTORE store = NewStore();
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

bool IsSelfIssued(PCCERT_CONTEXT certificate) {
  return ::CertCompareCertificateName(X509_ASN_ENCODING, &certificate->pCertInfo->Issuer,
                                      &certificate->pCertInfo->Subject) != FALSE;
}

// The first certificate of the chain, from the server's own (0) up, that the authorities
// hold; -1 for none.
int AnchorDepth(const CERT_CHAIN_CONTEXT& chain, HCERTSTORE authorities) {
  if (chain.cChain == 0) return -1;
  const CERT_SIMPLE_CHAIN& simple = *chain.rgpChain[0];
  for (DWORD i = 0; i < simple.cElement; ++i) {
    PCCERT_CONTEXT found = ::CertFindCertificateInStore(authorities, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING,
                                                        simple.rgpElement[i]->pCertContext, nullptr);
    if (found == nullptr) continue;
    ::CertFreeCertificateContext(found);
    return static_cast<int>(i);
  }
  return -1;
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
}  // namespace

std::wstring WideText(const char* text) {
  std::wstring wide;
  int length = ::MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (length <= 0) return wide;
  wide.resize(static_cast<std::size_t>(length));
  ::MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), length);
  wide.resize(static_cast<std::size_t>(length - 1));
  return wide;
}

bool OpenAuthorities(const char* caFile, HCERTSTORE* authorities) {
  *authorities = nullptr;
  if (caFile == nullptr) {
    *authorities = ConfiguredAuthorities();
    return true;
  }
  HCERTSTORE store = NewStore();
  if (store == nullptr) return false;
  if (AddCertificateFile(store, WideText(caFile)) <= 0) {
    ::CertCloseStore(store, 0);
    return false;
  }
  *authorities = store;
  return true;
}

bool OpenClientCertificate(const char* file, HCERTSTORE* store, PCCERT_CONTEXT* certificate) {
  *store = nullptr;
  *certificate = nullptr;
  std::string bytes;
  if (!ReadWhole(WideText(file), &bytes) || bytes.empty()) return false;
  CRYPT_DATA_BLOB blob{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(bytes.data())};
  if (!::PFXIsPFXBlob(&blob)) return false;
  // The key stays in this process's memory, not in the user's key store; Schannel under Wine
  // takes only a key it can export.
  constexpr DWORD kImport = PKCS12_NO_PERSIST_KEY | CRYPT_EXPORTABLE;
  HCERTSTORE imported = ::PFXImportCertStore(&blob, L"", kImport);
  if (imported == nullptr) imported = ::PFXImportCertStore(&blob, nullptr, kImport);
  if (imported == nullptr) return false;
  for (PCCERT_CONTEXT at = nullptr; (at = ::CertEnumCertificatesInStore(imported, at)) != nullptr;) {
    DWORD size = 0;
    if (::CertGetCertificateContextProperty(at, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size) ||
        ::CertGetCertificateContextProperty(at, CERT_KEY_CONTEXT_PROP_ID, nullptr, &size) ||
        ::CertGetCertificateContextProperty(at, CERT_NCRYPT_KEY_HANDLE_PROP_ID, nullptr, &size)) {
      *certificate = ::CertDuplicateCertificateContext(at);
      ::CertFreeCertificateContext(at);
      break;
    }
  }
  if (*certificate == nullptr) {
    ::CertCloseStore(imported, 0);
    return false;
  }
  *store = imported;
  return true;
}

const char* VerifyServerCertificate(PCCERT_CONTEXT certificate, const char* hostName, const std::wstring& wideHost,
                                    HCERTSTORE authorities, int* depth) {
  *depth = -1;
  std::vector<unsigned char> address;
  bool literal = IsAddressLiteral(hostName, &address);
  const char* reason = nullptr;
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
    int top = chain->cChain > 0 ? static_cast<int>(chain->rgpChain[0]->cElement) - 1 : -1;
    int anchor = authorities != nullptr ? AnchorDepth(*chain, authorities) : -1;
    if (anchor >= 0 && anchor == top) {
      // Trusted here, whatever the system's own roots say of it.
      ignored = CERT_TRUST_IS_UNTRUSTED_ROOT;
      ssl.fdwChecks |= kIgnoreUnknownAuthority;
      policyPara.dwFlags |= CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG;
    }
    if (anchor >= 0 && !IsSelfIssued(chain->rgpChain[0]->rgpElement[anchor]->pCertContext)) {
      // As in the OpenSSL build, a trusted certificate that is not self-signed ends no chain,
      // and the server's own is no anchor at all.
      reason = anchor == 0 ? "unable to get local issuer certificate" : "unable to get issuer certificate";
      *depth = anchor;
    } else if ((reason = ChainReason(*chain, ignored, depth)) != nullptr) {
      // refused already
    } else if (authorities != nullptr && ignored == 0) {
      // Ends in a root of the system's that the authorities do not hold.
      reason = "unable to get local issuer certificate";
      *depth = top;
    } else if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policyPara, &status)) {
      reason = "certificate verify failed";
    } else if (status.dwError != 0) {
      reason = PolicyReason(status.dwError);
    } else if (literal && !CertificateNamesAddress(certificate, address)) {
      reason = "IP address mismatch";
    }
    // The name and the address are the server's own certificate's.
    if (reason != nullptr && *depth < 0) *depth = 0;
    ::CertFreeCertificateChain(chain);
  }
  return reason;
}

