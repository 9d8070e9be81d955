// certificate_text.h - what the console tells of a server's certificate, read from its DER
// encoding, so that every platform's TLS library gives the same text for the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct CertificateText {
  std::string subject;  // RFC 4514: most specific attribute first, "," between, no spaces
  std::string issuer;
  std::string valid;    // "2026-12-20 10:00:00 GMT to 2027-12-20 10:00:00 GMT"
  std::string names;    // subjectAltName entries in order, "DNS:a, IP:127.0.0.1"; "none"
  std::string key;        // "RSA 2048", "EC P-256", "Ed25519" (see PublicKeyText)
  std::string signature;  // "sha256WithRSAEncryption" (see SignatureAlgorithmText)
  std::string serial;     // "10:00" (see SerialText)
};

// Reads an X.509 certificate (RFC 5280). False when der is none that can be read: every
// length is checked against what holds it, so any bytes are safe to give. A time that is
// no UTCTime or GeneralizedTime of RFC 5280's form reads "invalid".
bool DescribeCertificate(const unsigned char* der, std::size_t size, CertificateText* text);

// A Name (RFC 5280's SEQUENCE OF RelativeDistinguishedName, given whole with its tag) as
// RFC 4514 text; false when it is no such encoding.
bool DistinguishedNameText(const unsigned char* der, std::size_t size, std::string* text);

// Text of the run's or the server's own as a Name's entries are escaped: a control
// character, a byte past ASCII and the backslash as a backslash and two hex digits.
std::string EscapedText(const std::string& bytes);

// An IPv4 address (4 bytes) dotted, an IPv6 address (16 bytes) in RFC 5952's form; any
// other length as "invalid".
std::string AddressText(const unsigned char* bytes, std::size_t size);
