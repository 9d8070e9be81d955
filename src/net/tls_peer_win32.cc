// tls_peer_win32.cc - what a Schannel handshake showed of the server, in the words the
// OpenSSL build uses.
#include "net/tls_peer_win32.h"

#include <bcrypt.h>
#include <schannel.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "net/cipher_suite.h"

namespace {

// Tests the newest version first, so a mask with several bits set gives the highest. Only client
// bits count; an older or unknown protocol gives "", which leaves the peer's protocol empty.
const char* ProtocolName(DWORD protocol) {
  if (protocol & SP_PROT_TLS1_3_CLIENT) return "TLSv1.3";
  if (protocol & SP_PROT_TLS1_2_CLIENT) return "TLSv1.2";
  if (protocol & SP_PROT_TLS1_1_CLIENT) return "TLSv1.1";
  if (protocol & SP_PROT_TLS1_0_CLIENT) return "TLSv1";
  return "";
}

bool Contains(const wchar_t* text, const wchar_t* part) { return std::wcsstr(text, part) != nullptr; }

// The suite's IANA name made from its parts, for a Schannel that gives no suite number
// (Wine's): key exchange, authentication, cipher with its mode, and hash.
std::string ComposedName(const SecPkgContext_ConnectionInfo& connection, const SecPkgContext_CipherInfo& info) {
  std::string bulk;
  if (connection.aiCipher == CALG_AES_128 || connection.aiCipher == CALG_AES_256 || connection.aiCipher == CALG_AES) {
    // CALG_AES alone tells no key size, so the strength decides: 256 gives AES_256, any other
    // value AES_128.
    bulk = connection.dwCipherStrength == 256 ? "AES_256" : "AES_128";
    // The algorithm id does not carry the mode, so it is looked for in Schannel's suite name; with
    // neither mark there, CBC is taken.
    bulk += Contains(info.szCipherSuite, L"_GCM") ? "_GCM" : Contains(info.szCipherSuite, L"_CCM") ? "_CCM" : "_CBC";
  } else if (Contains(info.szCipherSuite, L"CHACHA20")) {
    bulk = "CHACHA20_POLY1305";
  } else {
    // An empty result means no name could be made, and the caller falls back to the suite number
    // in hex.
    return "";
  }
  std::string hash;
  switch (connection.aiHash) {
    case CALG_SHA_256: hash = "SHA256"; break;
    case CALG_SHA_384: hash = "SHA384"; break;
    case CALG_SHA1: hash = "SHA"; break;
    default: return "";
  }
  // TLS 1.3 suites name no key exchange or authentication, as in TLS_AES_128_GCM_SHA256, so aiExch
  // is not consulted.
  if (connection.dwProtocol & SP_PROT_TLS1_3_CLIENT) return "TLS_" + bulk + "_" + hash;
  std::string exchange;
  switch (connection.aiExch) {
    case CALG_ECDH_EPHEM: exchange = "ECDHE"; break;
    case CALG_DH_EPHEM: exchange = "DHE"; break;
    case CALG_RSA_KEYX: exchange = "RSA"; break;
    default: return "";
  }
  std::string name = "TLS_" + exchange;
  // Plain RSA key exchange names RSA once, as in TLS_RSA_WITH_AES_128_CBC_SHA; the ephemeral ones
  // add the certificate's kind, as in TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256.
  if (exchange != "RSA") name += Contains(info.szCertificate, L"ECDSA") ? "_ECDSA" : "_RSA";
  return name + "_WITH_" + bulk + "_" + hash;
}

// The platform's SHA-256 of bytes (BCrypt, from Windows Vista on); empty when it fails.
std::vector<unsigned char> Sha256(const unsigned char* bytes, std::size_t size) {
  std::vector<unsigned char> digest;
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return digest;
  BCRYPT_HASH_HANDLE hash = nullptr;
  unsigned char out[32];
  bool made = BCRYPT_SUCCESS(::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0)) &&
              BCRYPT_SUCCESS(::BCryptHashData(hash, const_cast<unsigned char*>(bytes), static_cast<ULONG>(size), 0)) &&
              BCRYPT_SUCCESS(::BCryptFinishHash(hash, out, sizeof out, 0));
  if (hash != nullptr) ::BCryptDestroyHash(hash);
  ::BCryptCloseAlgorithmProvider(algorithm, 0);
  if (made) digest.assign(out, out + sizeof out);
  return digest;
}

// What else the server sent, from the remote certificate's store. A store keeps no order, so
// they go in the order they chain from the server's own, as a server sends them, and those
// that chain to none after them.
void ChainSent(PCCERT_CONTEXT certificate, TlsPeer* peer) {
  std::vector<PCCERT_CONTEXT> others;
  for (PCCERT_CONTEXT at = nullptr; (at = ::CertEnumCertificatesInStore(certificate->hCertStore, at)) != nullptr;) {
    if (!::CertCompareCertificate(X509_ASN_ENCODING, at->pCertInfo, certificate->pCertInfo))
      others.push_back(::CertDuplicateCertificateContext(at));
  }
  std::vector<PCCERT_CONTEXT> ordered;
  for (PCCERT_CONTEXT last = certificate; !others.empty();) {
    auto issuer = std::find_if(others.begin(), others.end(), [last](PCCERT_CONTEXT candidate) {
      return ::CertCompareCertificateName(X509_ASN_ENCODING, &last->pCertInfo->Issuer,
                                          &candidate->pCertInfo->Subject) != FALSE;
    });
    if (issuer == others.end()) break;
    last = *issuer;
    ordered.push_back(last);
    others.erase(issuer);
  }
  ordered.insert(ordered.end(), others.begin(), others.end());
  for (PCCERT_CONTEXT one : ordered) {
    peer->chain.emplace_back(one->pbCertEncoded, one->pbCertEncoded + one->cbCertEncoded);
    ::CertFreeCertificateContext(one);
  }
}

// The protocol agreed through ALPN; none at all when Schannel cannot tell.
std::optional<std::string> Alpn(CtxtHandle& context) {
  SecPkgContext_ApplicationProtocol protocol{};
  if (::QueryContextAttributesW(&context, SECPKG_ATTR_APPLICATION_PROTOCOL, &protocol) != SEC_E_OK) return std::nullopt;
  if (protocol.ProtoNegoStatus != SecApplicationProtocolNegotiationStatus_Success ||
      protocol.ProtoNegoExt != SecApplicationProtocolNegotiationExt_ALPN)
    return std::string();
  return std::string(reinterpret_cast<const char*>(protocol.ProtocolId), protocol.ProtocolIdSize);
}

}  // namespace

void DescribeSchannelPeer(CtxtHandle& context, TlsPeer* peer) {
  SecPkgContext_ConnectionInfo connection{};
  bool connected = ::QueryContextAttributesW(&context, SECPKG_ATTR_CONNECTION_INFO, &connection) == SEC_E_OK;
  if (connected) std::snprintf(peer->protocol, sizeof peer->protocol, "%s", ProtocolName(connection.dwProtocol));
  SecPkgContext_CipherInfo info{};
  info.dwVersion = SECPKGCONTEXT_CIPHERINFO_V1;
  if (::QueryContextAttributesW(&context, SECPKG_ATTR_CIPHER_INFO, &info) == SEC_E_OK) {
    info.szCipherSuite[SZ_ALG_MAX_SIZE - 1] = L'\0';
    info.szCertificate[SZ_ALG_MAX_SIZE - 1] = L'\0';
    // The number is the IANA code; Schannel's own names carry curve suffixes on some versions.
    const char* name = info.dwCipherSuite != 0 && info.dwCipherSuite <= 0xFFFF
                           ? CipherSuiteName(static_cast<std::uint16_t>(info.dwCipherSuite))
                           : nullptr;
    std::string composed = name == nullptr && connected ? ComposedName(connection, info) : "";
    if (name == nullptr && !composed.empty()) name = composed.c_str();
    if (name != nullptr) {
      std::snprintf(peer->cipher, sizeof peer->cipher, "%s", name);
    } else if (info.dwCipherSuite != 0) {
      std::snprintf(peer->cipher, sizeof peer->cipher, "0x%04lX", static_cast<unsigned long>(info.dwCipherSuite));
    }
  }
  PCCERT_CONTEXT certificate = nullptr;
  if (::QueryContextAttributesW(&context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) != SEC_E_OK ||
      certificate == nullptr)
    return;
  peer->certificate.assign(certificate->pbCertEncoded, certificate->pbCertEncoded + certificate->cbCertEncoded);
  peer->sha256 = Sha256(certificate->pbCertEncoded, certificate->cbCertEncoded);
  ChainSent(certificate, peer);
  ::CertFreeCertificateContext(certificate);
  peer->alpn = Alpn(context);
  // Schannel names no group of the key exchange: peer->group stays unknown.
  PCCERT_CONTEXT sent = nullptr;
  if (::QueryContextAttributesW(&context, SECPKG_ATTR_LOCAL_CERT_CONTEXT, &sent) == SEC_E_OK && sent != nullptr) {
    peer->clientAsked = true;  // a certificate goes only to a server that asks
    peer->clientCertificate.assign(sent->pbCertEncoded, sent->pbCertEncoded + sent->cbCertEncoded);
    ::CertFreeCertificateContext(sent);
  }
}

const char* HandshakeFailure(bool notTls, bool closed, SECURITY_STATUS status, char* text, std::size_t size) {
  if (notTls) return "wrong version number";
  if (closed) return "connection closed during the handshake";
  switch (status) {
    case SEC_E_ALGORITHM_MISMATCH: return "no protocols available";
    case SEC_E_ILLEGAL_MESSAGE: return "illegal message";
    case SEC_E_INCOMPLETE_MESSAGE: return "record too large";
    case SEC_E_UNSUPPORTED_FUNCTION: return kOldProtocolReason;
    default:
      std::snprintf(text, size, "handshake failed (0x%08lX)", static_cast<unsigned long>(status));
      return text;
  }
}
