// cipher_suite_test.cc - the IANA names of cipher suites by their numbers.
#include "net/cipher_suite.h"

#include <gtest/gtest.h>

namespace {

TEST(CipherSuiteName, IsTheIanaName) {
  EXPECT_STREQ(CipherSuiteName(0x1302), "TLS_AES_256_GCM_SHA384");
  EXPECT_STREQ(CipherSuiteName(0xC02F), "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256");
  EXPECT_STREQ(CipherSuiteName(0xCCA9), "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256");
  EXPECT_EQ(CipherSuiteName(0x0000), nullptr);
  EXPECT_EQ(CipherSuiteName(0xFFFF), nullptr);
}

}  // namespace
