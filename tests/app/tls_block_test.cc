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

// The lines that follow the certificate's own when the handshake told nothing more.
const std::string kBareTail =
    "SHA-256: unknown\r\nSNI: none\r\nALPN: unknown\r\nGroup: unknown\r\nVerify: ok\r\nChain: 1 sent\r\n\r\n";

TEST(TlsBlock, ShowsWhatTheHandshakeGot) {
  TlsPeer peer;
  EXPECT_EQ(TlsBlock(peer), "") << "no certificate, no block";
  std::strcpy(peer.protocol, "TLSv1.3");
  EXPECT_EQ(TlsBlock(peer), "") << "no certificate, no block";

  peer.certificate = SmallCertificate();
  EXPECT_EQ(TlsBlock(peer),
            "[TLS]\r\nProtocol: TLSv1.3\r\nSubject: CN=s\r\nIssuer: CN=r\r\nValid: invalid to invalid\r\n"
            "Names: none\r\nKey: invalid\r\nSignature: 1.2\r\nSerial: 01\r\n" + kBareTail);
  std::strcpy(peer.cipher, "TLS_AES_128_GCM_SHA256");
  EXPECT_EQ(TlsBlock(peer).substr(0, 58), "[TLS]\r\nProtocol: TLSv1.3\r\nCipher: TLS_AES_128_GCM_SHA256\r\n");

  peer.certificate.pop_back();
  EXPECT_EQ(TlsBlock(peer),
            "[TLS]\r\nProtocol: TLSv1.3\r\nCipher: TLS_AES_128_GCM_SHA256\r\nCertificate: unreadable\r\n" + kBareTail);
}

// Everything after the certificate's own lines, in its order: what a refused chain with a
// client certificate asked for shows.
TEST(TlsBlock, TellsTheConnectionTheResultAndTheChain) {
  TlsPeer peer;
  peer.certificate = SmallCertificate();
  peer.sha256 = {0x00, 0xAB, 0xFF};
  peer.sni = "www.example.org";
  peer.alpn = "http/1.1";
  peer.group = "X25519";
  peer.verifyError = "unable to get local issuer certificate";
  peer.verifyDepth = 1;
  std::vector<unsigned char> broken = SmallCertificate();
  broken.pop_back();
  peer.chain = {SmallCertificate(), broken};
  peer.clientAsked = true;
  std::string block = TlsBlock(peer);
  std::string tail = block.substr(block.find("SHA-256: "));
  EXPECT_EQ(tail,
            "SHA-256: 00:AB:FF\r\nSNI: www.example.org\r\nALPN: http/1.1\r\nGroup: X25519\r\n"
            "Verify: unable to get local issuer certificate (certificate 1)\r\nChain: 3 sent\r\n"
            "  1 Subject: CN=s\r\n  Issuer: CN=r\r\n  Valid: invalid to invalid\r\n  Key: invalid\r\n"
            "  Signature: 1.2\r\n  2 Certificate: unreadable\r\nClient certificate: asked, none sent\r\n\r\n");

  // What the library told of none: no ALPN, no group; a failure at no known certificate.
  peer.alpn = "";
  peer.group = "";
  peer.verifyDepth = -1;
  peer.chain.clear();
  peer.clientCertificate = SmallCertificate();
  block = TlsBlock(peer);
  EXPECT_EQ(block.substr(block.find("ALPN: ")),
            "ALPN: none\r\nVerify: unable to get local issuer certificate\r\nChain: 1 sent\r\n"
            "Client certificate: CN=s\r\n\r\n");
  // Not asked: a certificate at hand is not told.
  peer.clientAsked = false;
  EXPECT_EQ(TlsBlock(peer).find("Client certificate"), std::string::npos);
}

// What the server chose and the name the run sent cannot act on the console.
TEST(TlsBlock, EscapesWhatItDidNotMake) {
  TlsPeer peer;
  peer.certificate = SmallCertificate();
  peer.sni = "a\x1b[2J";
  peer.alpn = std::string("h2\r\n\x00", 5);
  peer.verifyError = "bad\x07";
  std::string block = TlsBlock(peer);
  EXPECT_NE(block.find("SNI: a\\1B[2J\r\nALPN: h2\\0D\\0A\\00\r\n"), std::string::npos) << block;
  EXPECT_NE(block.find("Verify: bad\\07\r\n"), std::string::npos) << block;
}

}  // namespace
