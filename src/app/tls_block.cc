// tls_block.cc - the [TLS] block: what a turn's handshake showed of the server.
#include "app/tls_block.h"

#include "net/certificate_algorithms.h"
#include "net/certificate_text.h"

namespace {

// Nothing is put between name and value, so each name brings its own colon and space.
void Line(std::string& text, const char* name, const std::string& value) {
  text += name;
  text += value;
  text += "\r\n";
}

// What the library could not tell still has its line, so that the block keeps one shape.
std::string Known(const std::optional<std::string>& value) {
  // Only an unset value becomes "unknown"; a set but empty one comes out as blank text, so callers
  // deal with that case first.
  return value ? EscapedText(*value) : std::string("unknown");
}

// A certificate the server sent after its own: its number first, then its lines indented.
void ChainEntry(std::string& text, std::size_t number, const std::vector<unsigned char>& der) {
  // Only the entry's first line carries the number, as in "  1 Subject: "; the lines after it are
  // indented by two spaces.
  std::string first = "  " + std::to_string(number) + " ";
  CertificateText certificate;
  if (!DescribeCertificate(der.data(), der.size(), &certificate)) {
    // An unreadable certificate still takes its numbered line, so the entries keep matching the
    // count on the Chain line.
    Line(text, (first + "Certificate: ").c_str(), "unreadable");
    return;
  }
  Line(text, (first + "Subject: ").c_str(), certificate.subject);
  Line(text, "  Issuer: ", certificate.issuer);
  Line(text, "  Valid: ", certificate.valid);
  Line(text, "  Key: ", certificate.key);
  Line(text, "  Signature: ", certificate.signature);
}

}  // namespace

std::string TlsBlock(const TlsPeer& peer) {
  // The certificate decides alone: without one, even a known protocol or cipher is not printed.
  if (peer.certificate.empty()) return "";
  std::string text = "[TLS]\r\n";
  if (peer.protocol[0] != '\0') Line(text, "Protocol: ", peer.protocol);
  if (peer.cipher[0] != '\0') Line(text, "Cipher: ", peer.cipher);
  CertificateText certificate;
  if (DescribeCertificate(peer.certificate.data(), peer.certificate.size(), &certificate)) {
    Line(text, "Subject: ", certificate.subject);
    Line(text, "Issuer: ", certificate.issuer);
    Line(text, "Valid: ", certificate.valid);
    Line(text, "Names: ", certificate.names);
    Line(text, "Key: ", certificate.key);
    Line(text, "Signature: ", certificate.signature);
    Line(text, "Serial: ", certificate.serial);
  } else {
    // The block goes on after this, since the lines below do not depend on the parsed certificate.
    Line(text, "Certificate: ", "unreadable");
  }
  Line(text, "SHA-256: ", peer.sha256.empty() ? "unknown" : ColonHex(peer.sha256.data(), peer.sha256.size()));
  Line(text, "SNI: ", peer.sni.empty() ? "none" : EscapedText(peer.sni));
  // Three cases: unset gives "unknown", set but empty gives "none", anything else its text.
  Line(text, "ALPN: ", peer.alpn && peer.alpn->empty() ? "none" : Known(peer.alpn));
  // Unlike ALPN, a group that is set but empty drops the line; an unset one still prints
  // "unknown".
  if (!peer.group || !peer.group->empty()) Line(text, "Group: ", Known(peer.group));
  std::string verify = peer.verifyError.empty() ? "ok" : EscapedText(peer.verifyError);
  // The depth is tested apart from the error, so a bare "ok" needs a negative depth.
  if (peer.verifyDepth >= 0) verify += " (certificate " + std::to_string(peer.verifyDepth) + ")";
  Line(text, "Verify: ", verify);
  // peer.chain leaves out the server's own certificate, hence the 1 added: two entries print "3
  // sent" and are numbered 1 and 2.
  Line(text, "Chain: ", std::to_string(peer.chain.size() + 1) + " sent");
  for (std::size_t i = 0; i < peer.chain.size(); ++i) ChainEntry(text, i + 1, peer.chain[i]);
  if (peer.clientAsked) {
    CertificateText client;
    // Tested before parsing, so that sending nothing is told apart from sending something
    // unreadable.
    if (peer.clientCertificate.empty()) {
      Line(text, "Client certificate: ", "asked, none sent");
    } else if (DescribeCertificate(peer.clientCertificate.data(), peer.clientCertificate.size(), &client)) {
      Line(text, "Client certificate: ", client.subject);
    } else {
      Line(text, "Client certificate: ", "unreadable");
    }
  }
  return text + "\r\n";
}
