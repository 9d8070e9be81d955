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
};

// Made once per test program on first use; the folder goes at exit.
const TestAuthority& Authority();

}  // namespace tlstest
