// cipher_suite.h - the IANA names of TLS cipher suites, for a TLS library that tells only
// the number.
#pragma once

#include <cstdint>

// The IANA name of a TLS cipher suite ("TLS_AES_256_GCM_SHA384"), null for a code that is
// not in the table of suites that TLS 1.2 and 1.3 clients offer today.
const char* CipherSuiteName(std::uint16_t code);
