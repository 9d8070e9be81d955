// tls_block_test.cc - the [TLS] block's lines: none without a certificate, and only the
// lines that the handshake got as far as.
#include "app/tls_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// A certificate of the fields that are read: issuer CN=r, subject CN=s, no extensions.
std::vector<unsigned char> SmallCertificate() {
  const unsigned char der[] = {
      0x30, 0x39, 0x30, 0x32,                                                  // Certificate, TBSCertificate
      0x02, 0x01, 0x01,                                                        // serialNumber
      0x30, 0x03, 0x06, 0x01, 0x2A,                                            // signature
      0x30, 0x0C, 0x31, 0x0A, 0x30, 0x08, 0x06, 0x03, 0x55, 0x04, 0x03, 0x0C, 0x01, 'r',  // issuer
      0x30, 0x0A, 0x17, 0x03, 'b', 'a', 'd', 0x17, 0x03, 'b', 'a', 'd',        // validity
      0x30, 0x0C, 0x31, 0x0A, 0x30, 0x08, 0x06, 0x03, 0x55, 0x04, 0x03, 0x0C, 0x01, 's',  // subject
      0x30, 0x00,                                                              // subjectPublicKeyInfo
      0x30, 0x03, 0x06, 0x01, 0x2A,                                            // signatureAlgorithm
  };
  return std::vector<unsigned char>(der, der + sizeof der);
}

TEST(TlsBlock, ShowsWhatTheHandshakeGot) {
  TlsPeer peer;
  EXPECT_EQ(TlsBlock(peer), "") << "no certificate, no block";
  std::strcpy(peer.protocol, "TLSv1.3");
  EXPECT_EQ(TlsBlock(peer), "") << "no certificate, no block";

  peer.certificate = SmallCertificate();
  EXPECT_EQ(TlsBlock(peer),
            "[TLS]\r\nProtocol: TLSv1.3\r\nSubject: CN=s\r\nIssuer: CN=r\r\nValid: invalid to invalid\r\n"
            "Names: none\r\n\r\n");
  std::strcpy(peer.cipher, "TLS_AES_128_GCM_SHA256");
  EXPECT_EQ(TlsBlock(peer).substr(0, 58), "[TLS]\r\nProtocol: TLSv1.3\r\nCipher: TLS_AES_128_GCM_SHA256\r\n");

  peer.certificate.pop_back();
  EXPECT_EQ(TlsBlock(peer),
            "[TLS]\r\nProtocol: TLSv1.3\r\nCipher: TLS_AES_128_GCM_SHA256\r\nCertificate: unreadable\r\n\r\n");
}

}  // namespace
