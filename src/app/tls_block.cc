// tls_block.cc - the [TLS] block: what a turn's handshake showed of the server.
#include "app/tls_block.h"

#include "net/certificate_text.h"

std::string TlsBlock(const TlsPeer& peer) {
  if (peer.certificate.empty()) return "";
  std::string text = "[TLS]\r\n";
  if (peer.protocol[0] != '\0') text += std::string("Protocol: ") + peer.protocol + "\r\n";
  if (peer.cipher[0] != '\0') text += std::string("Cipher: ") + peer.cipher + "\r\n";
  CertificateText certificate;
  if (DescribeCertificate(peer.certificate.data(), peer.certificate.size(), &certificate)) {
    text += "Subject: " + certificate.subject + "\r\n";
    text += "Issuer: " + certificate.issuer + "\r\n";
    text += "Valid: " + certificate.valid + "\r\n";
    text += "Names: " + certificate.names + "\r\n";
  } else {
    text += "Certificate: unreadable\r\n";
  }
  return text + "\r\n";
}

