// certificate_algorithms.cc - a certificate's key and signature algorithm, and its numbers in
// colon hex, read from DER.
#include "net/certificate_algorithms.h"

#include <iterator>

using namespace der;  // its elements and tags, throughout

namespace {

struct Named {
  const char* oid;
  const char* name;
};

const char* Lookup(const Named* table, std::size_t count, const std::string& oid) {
  for (std::size_t i = 0; i < count; ++i) {
    if (oid == table[i].oid) return table[i].name;
  }
  return nullptr;
}

// The names OpenSSL gives these OIDs, which is how people know them.
constexpr Named kSignatures[] = {
    {"1.2.840.113549.1.1.4", "md5WithRSAEncryption"},
    {"1.2.840.113549.1.1.5", "sha1WithRSAEncryption"},
    {"1.2.840.113549.1.1.10", "rsassaPss"},
    {"1.2.840.113549.1.1.11", "sha256WithRSAEncryption"},
    {"1.2.840.113549.1.1.12", "sha384WithRSAEncryption"},
    {"1.2.840.113549.1.1.13", "sha512WithRSAEncryption"},
    {"1.2.840.113549.1.1.14", "sha224WithRSAEncryption"},
    {"1.2.840.10045.4.1", "ecdsa-with-SHA1"},
    {"1.2.840.10045.4.3.1", "ecdsa-with-SHA224"},
    {"1.2.840.10045.4.3.2", "ecdsa-with-SHA256"},
    {"1.2.840.10045.4.3.3", "ecdsa-with-SHA384"},
    {"1.2.840.10045.4.3.4", "ecdsa-with-SHA512"},
    {"1.2.840.10040.4.3", "dsaWithSHA1"},
    {"2.16.840.1.101.3.4.3.2", "dsa_with_SHA256"},
    {"1.3.101.112", "Ed25519"},
    {"1.3.101.113", "Ed448"},
};

// RFC 8422 section 5.1.1's curves by their NIST names where they have one, the others by
// their SEC 2 or RFC 5639 names.
constexpr Named kCurves[] = {
    {"1.2.840.10045.3.1.7", "P-256"},       {"1.3.132.0.34", "P-384"},
    {"1.3.132.0.35", "P-521"},              {"1.3.132.0.33", "P-224"},
    {"1.2.840.10045.3.1.1", "P-192"},       {"1.3.132.0.10", "secp256k1"},
    {"1.3.36.3.3.2.8.1.1.7", "brainpoolP256r1"}, {"1.3.36.3.3.2.8.1.1.11", "brainpoolP384r1"},
    {"1.3.36.3.3.2.8.1.1.13", "brainpoolP512r1"},
};

constexpr Named kBareKeys[] = {
    {"1.3.101.110", "X25519"},
    {"1.3.101.111", "X448"},
    {"1.3.101.112", "Ed25519"},
    {"1.3.101.113", "Ed448"},
};

// The bits of an unsigned INTEGER's value, its leading zero bytes not counted; 0 for none.
std::size_t IntegerBits(const Span& integer) {
  std::size_t at = 0;
  while (at < integer.size && integer.at[at] == 0) ++at;
  if (at == integer.size) return 0;
  std::size_t bits = (integer.size - at - 1) * 8;
  for (unsigned top = integer.at[at]; top != 0; top >>= 1) ++bits;
  return bits;
}

// "NAME BITS" of the first INTEGER in a SEQUENCE: the modulus of an RSA key (in its BIT
// STRING, after the count of unused bits), the prime p of DSA parameters.
std::string SizedKey(const char* name, Span sequenceHolder) {
  Element sequence, first;
  if (!TakeTagged(sequenceHolder, kSequence, &sequence)) return "invalid";
  Span fields = sequence.contents;
  if (!TakeTagged(fields, kInteger, &first)) return "invalid";
  std::size_t bits = IntegerBits(first.contents);
  return bits == 0 ? std::string("invalid") : std::string(name) + " " + std::to_string(bits);
}

}  // namespace

std::string PublicKeyText(const Span& info) {
  Span in = info;
  Element whole, algorithm, id, key;
  if (!TakeTagged(in, kSequence, &whole) || !in.empty()) return "invalid";
  Span fields = whole.contents;
  if (!TakeTagged(fields, kSequence, &algorithm) || !TakeTagged(fields, kBitString, &key) || !fields.empty())
    return "invalid";
  Span parts = algorithm.contents;
  std::string oid;
  if (!TakeTagged(parts, kOid, &id) || !OidText(id.contents, &oid)) return "invalid";
  if (key.contents.empty()) return "invalid";
  Span bits{key.contents.at + 1, key.contents.size - 1};  // past the count of unused bits
  if (oid == "1.2.840.113549.1.1.1") return SizedKey("RSA", bits);
  if (oid == "1.2.840.113549.1.1.10") return SizedKey("RSA-PSS", bits);
  if (oid == "1.2.840.10040.4.1") return SizedKey("DSA", parts);
  if (oid == "1.2.840.10045.2.1") {
    Element curve;
    std::string curveOid;
    if (!TakeTagged(parts, kOid, &curve) || !OidText(curve.contents, &curveOid)) return "EC";  // explicit parameters
    const char* name = Lookup(kCurves, std::size(kCurves), curveOid);
    return "EC " + (name != nullptr ? std::string(name) : curveOid);
  }
  const char* name = Lookup(kBareKeys, std::size(kBareKeys), oid);
  return name != nullptr ? name : oid;
}

std::string SignatureAlgorithmText(const Span& algorithm) {
  Span in = algorithm;
  Element whole, id;
  std::string oid;
  if (!TakeTagged(in, kSequence, &whole) || !in.empty()) return "invalid";
  Span parts = whole.contents;
  if (!TakeTagged(parts, kOid, &id) || !OidText(id.contents, &oid)) return "invalid";
  const char* name = Lookup(kSignatures, std::size(kSignatures), oid);
  return name != nullptr ? name : oid;
}

std::string SerialText(const Span& integer) {
  if (integer.empty()) return "invalid";
  std::size_t skip = integer.size > 1 && integer.at[0] == 0 && integer.at[1] >= 0x80 ? 1 : 0;
  return ColonHex(integer.at + skip, integer.size - skip);
}

std::string ColonHex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    if (i != 0) text += ':';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}
