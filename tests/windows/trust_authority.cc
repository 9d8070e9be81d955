// trust_authority.cc - adds the certificates of a PEM file to the current user's trusted
// root store, so that a Windows build under Wine trusts a test authority as a Windows user's
// trust would. Test tool only.
//   trust_authority.exe CA.pem
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: trust_authority CA.pem\n");
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  std::string pem = text.str();
  const std::string begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
  HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, "ROOT");
  if (store == nullptr) {
    std::fprintf(stderr, "trust_authority: no ROOT store (%lu)\n", ::GetLastError());
    return 1;
  }
  int added = 0;
  for (std::size_t at = pem.find(begin); at != std::string::npos; at = pem.find(begin, at + 1)) {
    std::size_t stop = pem.find(end, at);
    if (stop == std::string::npos) break;
    std::string one = pem.substr(at, stop + end.size() - at);
    DWORD size = 0;
    if (!::CryptStringToBinaryA(one.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) continue;
    std::vector<BYTE> der(size);
    if (!::CryptStringToBinaryA(one.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr)) continue;
    if (::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                           CERT_STORE_ADD_REPLACE_EXISTING, nullptr))
      ++added;
  }
  ::CertCloseStore(store, 0);
  if (added == 0) {
    std::fprintf(stderr, "trust_authority: no certificate added from %s\n", argv[1]);
    return 1;
  }
  return 0;
}
