// der_reader.h - reading DER (X.690) one element at a time from bytes that may be anything:
// every length is checked against what holds it.
#pragma once

#include <cstddef>
#include <string>

namespace der {

// A span of DER bytes; every read takes from its front and never passes its end.
struct Span {
  const unsigned char* at = nullptr;
  std::size_t size = 0;
  bool empty() const { return size == 0; }
};

// An element's tag, its contents, and the element whole (tag and length included).
struct Element {
  unsigned tag = 0;
  Span contents;
  Span whole;
};

inline constexpr unsigned kBoolean = 0x01, kInteger = 0x02, kBitString = 0x03, kOctetString = 0x04;
inline constexpr unsigned kNull = 0x05, kOid = 0x06;
inline constexpr unsigned kUtf8String = 0x0C, kNumericString = 0x12, kPrintableString = 0x13;
inline constexpr unsigned kTeletexString = 0x14, kIa5String = 0x16, kUtcTime = 0x17, kGeneralizedTime = 0x18;
inline constexpr unsigned kVisibleString = 0x1A, kUniversalString = 0x1C, kBmpString = 0x1E;
inline constexpr unsigned kSequence = 0x30, kSet = 0x31;
inline constexpr unsigned kExplicit0 = 0xA0, kExplicit3 = 0xA3;

// Takes one element from the front of in: false when the bytes hold none (a tag of more
// than one byte, an indefinite length, a length past the end); in is then unchanged.
bool Take(Span& in, Element* element);

// Takes the element when it carries tag; false, with in as it was, otherwise.
bool TakeTagged(Span& in, unsigned tag, Element* element);

// An OBJECT IDENTIFIER's contents in dotted decimal; false for an encoding that is none
// (empty, an arc cut off, an arc too large).
bool OidText(const Span& oid, std::string* text);

}  // namespace der
