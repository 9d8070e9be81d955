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
  KeyPair good;        // localhost, 127.0.0.1 and ::1, valid now, issued by the test authority
  KeyPair wrongName;   // only other.invalid, otherwise as good
  KeyPair expired;     // as good, but valid only in January 2020
  KeyPair unknown;     // as good, but issued by an authority nobody trusts
  KeyPair selfSigned;  // as good, but signed by its own key
};

// Made once per test program on first use; the folder goes at exit.
const TestAuthority& Authority();

}  // namespace tlstest
