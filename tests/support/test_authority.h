// test_authority.h - certificates for loopback TLS servers, made at test time with the
// openssl command-line tool in a temporary folder.
#pragma once

#include <string>

namespace tlstest {

struct KeyPair {
  std::string cert;  // PEM file
  std::string key;   // PEM file, unencrypted
};

struct TestAuthority {
  bool ok = false;
  std::string error;   // what failed, when !ok
  std::string caFile;  // the test authority's certificate: trust it through SSL_CERT_FILE
  // Leaf certificates valid from 2025-01-01 to 2045-01-01 unless said otherwise.
  KeyPair good;        // CN=localhost; localhost, 127.0.0.1 and ::1; issued by the test authority
  KeyPair wrongName;   // only other.invalid, otherwise as good
  KeyPair expired;     // as good, but valid only in January 2020
  KeyPair unknown;     // as good, but issued by an authority nobody trusts (CN=stranger authority)
  KeyPair selfSigned;  // as good, but signed by its own (RSA) key: its own issuer
  // C=DE, O=Example, Inc., OU=R+D, OU="#1 Team ", CN=localhost+UID=42, valid to 2060-06-30
  // 12:00; names localhost, www.example.org, 127.0.0.1, ::1, 2001:db8::1:0:0:1 and an email
  KeyPair rich;
  KeyPair bare;        // CN=localhost and no subjectAltName
  KeyPair rsa;         // as good, with an RSA 2048 key
  KeyPair future;      // as good, but valid only from 2090 to 2091
  // Issued by CN=quorp test intermediate, which the test authority issued: chained.cert holds
  // the leaf alone, chainedWhole.cert the leaf, the intermediate and the root, as sent.
  KeyPair chained;
  KeyPair chainedWhole;
  std::string intermediateFile;  // the intermediate's certificate alone
  KeyPair client;            // CN=quorp client, for clientAuth, issued by the test authority
  std::string otherKey;      // a key of the client's type that belongs to no certificate
  std::string clientBundle;  // the client's certificate and key in one file
  // CN=quorp client with an RSA key, in a PFX file without a password (Windows: --cert)
  std::string clientPfx;
};

// What a certificate file's first certificate is known by: its serial and its SHA-256
// fingerprint in upper-case hex bytes joined with ":", from OpenSSL (empty when unreadable).
// Its validity as the [TLS] block writes it ("2025-01-01 00:00:00 GMT to ...") too.
struct Facts {
  std::string serial;
  std::string sha256;
  std::string valid;
};
Facts CertificateFacts(const std::string& pemFile);

// Made once per test program on first use; the folder goes at exit.
const TestAuthority& Authority();

}  // namespace tlstest
