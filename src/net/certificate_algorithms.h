// certificate_algorithms.h - a certificate's key and signature algorithm, and its numbers in
// colon hex, read from DER so that every platform's TLS library gives the same text.
#pragma once

#include <cstddef>
#include <string>

#include "net/der_reader.h"

// A SubjectPublicKeyInfo (RFC 5280 section 4.1.2.7, given whole with its tag): "RSA 2048",
// "EC P-256", "Ed25519", "DSA 2048"; an algorithm without a name here in dotted form, and
// "invalid" for bytes that are no such structure.
std::string PublicKeyText(const der::Span& info);

// An AlgorithmIdentifier of a signature (given whole with its tag): the OID's usual name
// ("sha256WithRSAEncryption", "ecdsa-with-SHA256"), else the dotted OID; "invalid" for
// bytes that are none.
std::string SignatureAlgorithmText(const der::Span& algorithm);

// An INTEGER's contents as a serial number, upper-case hex bytes joined with ":"; the 00 that
// keeps a positive number positive is left out. "invalid" when empty.
std::string SerialText(const der::Span& integer);

// Bytes as upper-case hex joined with ":" ("0A:FF"), as fingerprints are written.
std::string ColonHex(const unsigned char* bytes, std::size_t size);
