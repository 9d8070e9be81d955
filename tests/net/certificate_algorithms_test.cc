// certificate_algorithms_test.cc - a certificate's key, signature algorithm and serial from
// DER built here, and the colon hex of fingerprints.
#include "net/certificate_algorithms.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Builds small DER structures out of nested strings and checks the text that PublicKeyText,
// SignatureAlgorithmText, SerialText and ColonHex make of them. Tlv puts tag and length before the
// contents, the helpers after it fix the tag, and RsaKey joins them into a whole key. The tests
// pass the bytes on through SpanOf. The constants are built by these helpers at start-up in the
// order written, so each must stand before any other constant that uses it.
std::string Tlv(unsigned char tag, const std::string& contents) {
  std::string out(1, static_cast<char>(tag));
  std::size_t n = contents.size();
  if (n >= 0x100) {
    out += '\x82';
    out += static_cast<char>(n >> 8);
  } else if (n >= 0x80) {
    out += '\x81';
  }
  out += static_cast<char>(n & 0xFF);
  return out + contents;
}
std::string Seq(const std::string& contents) { return Tlv(0x30, contents); }
// Takes the content bytes already encoded, not the arcs: 0x2A is 42 = 1 * 40 + 2, so it reads as
// "1.2".
std::string Oid(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out += static_cast<char>(b);
  return Tlv(0x06, out);
}
std::string Integer(const std::string& bytes) { return Tlv(0x02, bytes); }
// The first content byte of a BIT STRING counts the unused bits at its end, 0 here. The empty BIT
// STRING case calls Tlv directly because this helper cannot leave that byte out.
std::string BitString(const std::string& bytes) { return Tlv(0x03, std::string(1, '\0') + bytes); }
// Points into the string without owning it, so the string must outlive the span.
der::Span SpanOf(const std::string& bytes) { return {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}; }

const std::string kRsa = Oid({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01});  // 1.2.840.113549.1.1.1
const std::string kEc = Oid({0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01});               // 1.2.840.10045.2.1
const std::string kP256 = Oid({0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07});       // 1.2.840.10045.3.1.7
const std::string kP384 = Oid({0x2B, 0x81, 0x04, 0x00, 0x22});                         // 1.3.132.0.34
const std::string kNull = Tlv(0x05, "");

// An RSA key whose modulus has the given bytes after its leading 00 (a positive INTEGER).
std::string RsaKey(std::size_t modulusBytes, char top = '\xC1') {
  // With 256 bytes and top 0xC1 the size is 256 * 8 = 2048 bits; 0x41 is 0100 0001, whose leading
  // zero bit makes it 2047. modulusBytes must be at least 1, or the subtraction wraps.
  std::string modulus = std::string(1, '\0') + top + std::string(modulusBytes - 1, '\x5A');
  return Seq(Seq(kRsa + kNull) + BitString(Seq(Integer(modulus) + Integer("\x01\x00\x01"))));
}

// An unknown algorithm or curve in a well-formed key falls back to its dotted OID; "invalid" is
// kept for a broken structure or an unusable modulus.
TEST(PublicKeyText, NamesTheAlgorithmAndItsSize) {
  struct Case {
    const char* label;
    std::string der;
    std::string text;
  } cases[] = {
      {"RSA 2048", RsaKey(256), "RSA 2048"},
      {"RSA 4096", RsaKey(512), "RSA 4096"},
      // The size counts the modulus's bits, not its bytes.
      {"RSA of 2047 bits", RsaKey(256, '\x41'), "RSA 2047"},
      {"EC P-256", Seq(Seq(kEc + kP256) + BitString("\x04xy")), "EC P-256"},
      {"EC P-384", Seq(Seq(kEc + kP384) + BitString("\x04xy")), "EC P-384"},
      {"a curve without a name here", Seq(Seq(kEc + Oid({0x2B, 0x81, 0x04, 0x00, 0x7F})) + BitString("\x04")),
       "EC 1.3.132.0.127"},
      {"explicit curve parameters", Seq(Seq(kEc + Seq(Integer("\x01"))) + BitString("\x04")), "EC"},
      {"Ed25519", Seq(Seq(Oid({0x2B, 0x65, 0x70})) + BitString(std::string(32, 'k'))), "Ed25519"},
      {"an algorithm without a name", Seq(Seq(Oid({0x2A, 0x03})) + BitString("k")), "1.2.3"},
      {"RSA without its modulus", Seq(Seq(kRsa + kNull) + BitString(Seq(""))), "invalid"},
      {"a zero modulus", Seq(Seq(kRsa + kNull) + BitString(Seq(Integer(std::string(3, '\0'))))), "invalid"},
      {"no BIT STRING", Seq(Seq(kRsa + kNull)), "invalid"},
      {"an empty BIT STRING", Seq(Seq(kRsa + kNull) + Tlv(0x03, "")), "invalid"},
      {"bytes after it", Seq(Seq(kRsa + kNull) + BitString("k")) + "x", "invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(PublicKeyText(SpanOf(c.der)), c.text);
  }
}

// The parameters after the OID may be NULL, absent or a SEQUENCE.
TEST(SignatureAlgorithmText, IsTheUsualNameOrTheDottedOid) {
  struct Case {
    std::string der;
    std::string text;
  } cases[] = {
      {Seq(Oid({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B}) + kNull), "sha256WithRSAEncryption"},
      {Seq(Oid({0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02})), "ecdsa-with-SHA256"},
      {Seq(Oid({0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x03})), "ecdsa-with-SHA384"},
      {Seq(Oid({0x2B, 0x65, 0x70})), "Ed25519"},
      {Seq(Oid({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0A}) + Seq("")), "rsassaPss"},
      {Seq(Oid({0x2A, 0x03, 0x04})), "1.2.3.4"},
      {Seq(kNull), "invalid"},
      {Oid({0x2A, 0x03}), "invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SignatureAlgorithmText(SpanOf(c.der)), c.text);
  }
}

// SerialText gets the INTEGER's contents without tag and length. Strings holding a 00 give their
// size, since a plain literal would end there.
TEST(SerialText, IsColonHexWithoutTheSignByte) {
  struct Case {
    std::string contents;
    std::string text;
  } cases[] = {
      {std::string("\x10\x00", 2), "10:00"},
      {std::string("\x00\x9F\x01", 3), "9F:01"},  // 00 only keeps the number positive
      {std::string("\x00", 1), "00"},
      {std::string("\x00\x01", 2), "00:01"},  // not DER's form, but shown as it came
      {"\xFF", "FF"},
      {"", "invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SerialText(SpanOf(c.contents)), c.text);
  }
  const unsigned char digest[] = {0x00, 0x0A, 0xFF};
  // Unlike SerialText, ColonHex keeps a leading 00 before a high byte, and no bytes give an empty
  // text, not "invalid".
  EXPECT_EQ(ColonHex(digest, sizeof digest), "00:0A:FF");
  EXPECT_EQ(ColonHex(digest, 0), "");
}

}  // namespace
