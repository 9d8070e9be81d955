// tls_peer_win32.cc - what a Schannel handshake showed of the server, in the words the
// OpenSSL build uses.
#include "net/tls_peer_win32.h"

#include <schannel.h>
#include <wincrypt.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "net/cipher_suite.h"

namespace {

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
    bulk = connection.dwCipherStrength == 256 ? "AES_256" : "AES_128";
    bulk += Contains(info.szCipherSuite, L"_GCM") ? "_GCM" : Contains(info.szCipherSuite, L"_CCM") ? "_CCM" : "_CBC";
  } else if (Contains(info.szCipherSuite, L"CHACHA20")) {
    bulk = "CHACHA20_POLY1305";
  } else {
    return "";
  }
  std::string hash;
  switch (connection.aiHash) {
    case CALG_SHA_256: hash = "SHA256"; break;
    case CALG_SHA_384: hash = "SHA384"; break;
    case CALG_SHA1: hash = "SHA"; break;
    default: return "";
  }
  if (connection.dwProtocol & SP_PROT_TLS1_3_CLIENT) return "TLS_" + bulk + "_" + hash;
  std::string exchange;
  switch (connection.aiExch) {
    case CALG_ECDH_EPHEM: exchange = "ECDHE"; break;
    case CALG_DH_EPHEM: exchange = "DHE"; break;
    case CALG_RSA_KEYX: exchange = "RSA"; break;
    default: return "";
  }
  std::string name = "TLS_" + exchange;
  if (exchange != "RSA") name += Contains(info.szCertificate, L"ECDSA") ? "_ECDSA" : "_RSA";
  return name + "_WITH_" + bulk + "_" + hash;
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
  ::CertFreeCertificateContext(certificate);
}
