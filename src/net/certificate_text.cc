// certificate_text.cc - what the console tells of a server's certificate, read from its DER
// encoding, so that every platform's TLS library gives the same text for the same bytes.
#include "net/certificate_text.h"

#include <cstdio>

#include "net/certificate_algorithms.h"
#include "net/der_reader.h"

using namespace der;  // its elements and tags, throughout

namespace {

void AppendHexByte(std::string& text, unsigned char byte, const char* digits) {
  text += digits[byte >> 4];
  text += digits[byte & 0x0F];
}

constexpr char kLower[] = "0123456789abcdef";
constexpr char kUpper[] = "0123456789ABCDEF";

void AppendUtf8(std::string& text, std::uint32_t code) {
  if (code < 0x80) {
    text += static_cast<char>(code);
  } else if (code < 0x800) {
    text += static_cast<char>(0xC0 | (code >> 6));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    text += static_cast<char>(0xE0 | (code >> 12));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (code >> 18));
    text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// A code point that no text may carry becomes U+FFFD.
std::uint32_t Sound(std::uint32_t code) {
  return code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) ? 0xFFFD : code;
}

// The length of the well-formed UTF-8 sequence at text[at], 0 when none starts there.
std::size_t Utf8Length(const std::string& text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                     : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  if (length == 0 || at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  }
  // No overlong form, no surrogate, nothing past U+10FFFF.
  if (length == 3 && ((lead == 0xE0 && byte(at + 1) < 0xA0) || (lead == 0xED && byte(at + 1) >= 0xA0))) return 0;
  if (length == 4 && ((lead == 0xF0 && byte(at + 1) < 0x90) || (lead == 0xF4 && byte(at + 1) >= 0x90))) return 0;
  return length;
}

// A string value's characters as UTF-8 (RFC 4514 section 2.4); false for a type that is no
// character string.
bool StringValue(const Element& value, std::string* text) {
  const Span& in = value.contents;
  text->clear();
  switch (value.tag) {
    case kUtf8String:
    case kNumericString:
    case kPrintableString:
    case kIa5String:
    case kVisibleString:
      text->assign(reinterpret_cast<const char*>(in.at), in.size);
      return true;
    case kTeletexString:  // in practice Latin-1
      for (std::size_t i = 0; i < in.size; ++i) AppendUtf8(*text, in.at[i]);
      return true;
    case kBmpString:
      if (in.size % 2 != 0) return false;
      for (std::size_t i = 0; i < in.size; i += 2) {
        std::uint32_t unit = (in.at[i] << 8) | in.at[i + 1];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < in.size) {
          std::uint32_t low = (in.at[i + 2] << 8) | in.at[i + 3];
          if (low >= 0xDC00 && low <= 0xDFFF) {
            AppendUtf8(*text, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
            i += 2;
            continue;
          }
        }
        AppendUtf8(*text, Sound(unit));
      }
      return true;
    case kUniversalString:
      if (in.size % 4 != 0) return false;
      for (std::size_t i = 0; i < in.size; i += 4) {
        std::uint32_t code = (static_cast<std::uint32_t>(in.at[i]) << 24) | (in.at[i + 1] << 16) |
                             (in.at[i + 2] << 8) | in.at[i + 3];
        AppendUtf8(*text, Sound(code));
      }
      return true;
    default:
      return false;
  }
}

// RFC 4514 section 2.4: the special characters with a backslash; a control character, a
// byte that is no part of well-formed UTF-8, and NUL as a backslash and two hex digits, so
// that nothing a server put there can act on the console.
void AppendEscaped(std::string& out, const std::string& value) {
  for (std::size_t i = 0; i < value.size();) {
    char c = value[i];
    auto byte = static_cast<unsigned char>(c);
    bool edge = (i == 0 && (c == ' ' || c == '#')) || (i + 1 == value.size() && c == ' ');
    if (edge || c == '"' || c == '+' || c == ',' || c == ';' || c == '<' || c == '>' || c == '\\') {
      out += '\\';
      out += c;
      ++i;
      continue;
    }
    std::size_t length = Utf8Length(value, i);
    // C1 controls (U+0080 to U+009F) too: some terminals take U+009B for an escape sequence.
    bool c1 = length == 2 && byte == 0xC2 && static_cast<unsigned char>(value[i + 1]) < 0xA0;
    if (byte < 0x20 || byte == 0x7F || length == 0 || c1) {
      out += '\\';
      AppendHexByte(out, byte, kUpper);
      ++i;
      continue;
    }
    out.append(value, i, length);
    i += length;
  }
}

// The short names of RFC 4514 section 3 and other registered descriptors that
// certificates use; any other type is written in dotted form.
const char* AttributeName(const std::string& oid) {
  static const struct {
    const char* oid;
    const char* name;
  } kNames[] = {
      {"2.5.4.3", "CN"},
      {"2.5.4.4", "SN"},
      {"2.5.4.5", "serialNumber"},
      {"2.5.4.6", "C"},
      {"2.5.4.7", "L"},
      {"2.5.4.8", "ST"},
      {"2.5.4.9", "STREET"},
      {"2.5.4.10", "O"},
      {"2.5.4.11", "OU"},
      {"2.5.4.12", "title"},
      {"2.5.4.15", "businessCategory"},
      {"2.5.4.17", "postalCode"},
      {"2.5.4.42", "givenName"},
      {"2.5.4.43", "initials"},
      {"2.5.4.44", "generationQualifier"},
      {"2.5.4.46", "dnQualifier"},
      {"2.5.4.65", "pseudonym"},
      {"0.9.2342.19200300.100.1.1", "UID"},
      {"0.9.2342.19200300.100.1.25", "DC"},
      {"1.2.840.113549.1.9.1", "emailAddress"},
  };
  for (const auto& entry : kNames) {
    if (oid == entry.oid) return entry.name;
  }
  return nullptr;
}

// One AttributeTypeAndValue: "type=value", or "type=#hex" of the value's encoding when its
// type has no name here or its value is no character string (RFC 4514 section 2.4).
bool AppendAttribute(std::string& out, Span sequence) {
  Element type, value;
  if (!TakeTagged(sequence, kOid, &type) || !Take(sequence, &value) || !sequence.empty()) return false;
  std::string oid;
  if (!OidText(type.contents, &oid)) return false;
  const char* name = AttributeName(oid);
  out += name != nullptr ? name : oid;
  out += '=';
  std::string text;
  if (name != nullptr && StringValue(value, &text)) {
    AppendEscaped(out, text);
  } else {
    out += '#';
    for (std::size_t i = 0; i < value.whole.size; ++i) AppendHexByte(out, value.whole.at[i], kLower);
  }
  return true;
}

// Name ::= SEQUENCE OF SET OF AttributeTypeAndValue, written last RDN first (RFC 4514
// section 2.1), the values of one RDN joined with "+" in their order.
bool NameText(const Element& name, std::string* text) {
  if (name.tag != kSequence) return false;
  Span rdns = name.contents;
  std::string reversed;
  while (!rdns.empty()) {
    Element rdn;
    if (!TakeTagged(rdns, kSet, &rdn) || rdn.contents.empty()) return false;
    std::string one;
    for (Span values = rdn.contents; !values.empty();) {
      Element value;
      if (!TakeTagged(values, kSequence, &value)) return false;
      if (!one.empty()) one += '+';
      if (!AppendAttribute(one, value.contents)) return false;
    }
    reversed = reversed.empty() ? one : one + "," + reversed;
  }
  *text = reversed;
  return true;
}

bool Digits(const Span& in, std::size_t from, std::size_t count, int* value) {
  *value = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    if (in.at[i] < '0' || in.at[i] > '9') return false;
    *value = *value * 10 + (in.at[i] - '0');
  }
  return true;
}

// RFC 5280 section 4.1.2.5: UTCTime YYMMDDHHMMSSZ (years 1950 to 2049) or GeneralizedTime
// YYYYMMDDHHMMSSZ.
std::string TimeText(const Element& time) {
  const Span& in = time.contents;
  std::size_t yearDigits = time.tag == kUtcTime ? 2 : time.tag == kGeneralizedTime ? 4 : 0;
  if (yearDigits == 0 || in.size != yearDigits + 11 || in.at[in.size - 1] != 'Z') return "invalid";
  int year, month, day, hour, minute, second;
  if (!Digits(in, 0, yearDigits, &year) || !Digits(in, yearDigits, 2, &month) ||
      !Digits(in, yearDigits + 2, 2, &day) || !Digits(in, yearDigits + 4, 2, &hour) ||
      !Digits(in, yearDigits + 6, 2, &minute) || !Digits(in, yearDigits + 8, 2, &second))
    return "invalid";
  if (yearDigits == 2) year += year < 50 ? 2000 : 1900;
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return "invalid";
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d GMT", year, month, day, hour, minute, second);
  return text;
}

std::string NameEntryText(const Span& in) {
  return EscapedText(std::string(reinterpret_cast<const char*>(in.at), in.size));
}

}  // namespace

std::string EscapedText(const std::string& in) {
  std::string out;
  for (char c : in) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F || byte == '\\') {
      out += '\\';
      AppendHexByte(out, byte, kUpper);
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

namespace {

// GeneralNames (RFC 5280 section 4.2.1.6), in their order: "DNS:", "IP:", "email:", "URI:",
// "DirName:", "RID:", "othername:" with its type; the two kinds no server uses by kind only.
bool NamesText(Span names, std::string* text) {
  Element list;
  if (!TakeTagged(names, kSequence, &list) || !names.empty()) return false;
  text->clear();
  for (Span entries = list.contents; !entries.empty();) {
    Element entry;
    if (!Take(entries, &entry)) return false;
    std::string one;
    switch (entry.tag) {
      case 0x82: one = "DNS:" + NameEntryText(entry.contents); break;
      case 0x87: one = "IP:" + AddressText(entry.contents.at, entry.contents.size); break;
      case 0x81: one = "email:" + NameEntryText(entry.contents); break;
      case 0x86: one = "URI:" + NameEntryText(entry.contents); break;
      case 0xA4: {
        Span inner = entry.contents;
        Element name;
        std::string dn;
        if (!Take(inner, &name) || !inner.empty() || !NameText(name, &dn)) return false;
        one = "DirName:" + dn;
        break;
      }
      case 0x88: {
        std::string oid;
        if (!OidText(entry.contents, &oid)) return false;
        one = "RID:" + oid;
        break;
      }
      case 0xA0: {
        Span inner = entry.contents;
        Element type;
        std::string oid;
        if (!TakeTagged(inner, kOid, &type) || !OidText(type.contents, &oid)) return false;
        one = "othername:" + oid;
        break;
      }
      case 0xA3: one = "X400Name"; break;
      case 0xA5: one = "EdiPartyName"; break;
      default: return false;
    }
    if (!text->empty()) *text += ", ";
    *text += one;
  }
  return true;
}

// The subjectAltName extension's names, "none" without one.
bool ExtensionNames(Span extensions, std::string* names) {
  *names = "none";
  Element list;
  if (!TakeTagged(extensions, kSequence, &list) || !extensions.empty()) return false;
  for (Span items = list.contents; !items.empty();) {
    Element extension, id, critical, value;
    if (!TakeTagged(items, kSequence, &extension)) return false;
    Span fields = extension.contents;
    if (!TakeTagged(fields, kOid, &id)) return false;
    TakeTagged(fields, kBoolean, &critical);
    if (!TakeTagged(fields, kOctetString, &value) || !fields.empty()) return false;
    std::string oid;
    if (!OidText(id.contents, &oid)) return false;
    if (oid == "2.5.29.17") {
      std::string text;
      if (!NamesText(value.contents, &text)) return false;
      *names = text.empty() ? "none" : text;
      return true;
    }
  }
  return true;
}

}  // namespace

bool DistinguishedNameText(const unsigned char* der, std::size_t size, std::string* text) {
  Span in{der, der != nullptr ? size : 0};
  Element name;
  return Take(in, &name) && in.empty() && NameText(name, text);
}

bool DescribeCertificate(const unsigned char* der, std::size_t size, CertificateText* text) {
  *text = CertificateText{};
  Span in{der, der != nullptr ? size : 0};
  Element certificate, tbs, signature;
  if (!TakeTagged(in, kSequence, &certificate) || !in.empty()) return false;
  Span body = certificate.contents;
  if (!TakeTagged(body, kSequence, &tbs) || !TakeTagged(body, kSequence, &signature)) return false;
  Span fields = tbs.contents;
  Element version, serial, algorithm, issuer, validity, subject, key;
  TakeTagged(fields, kExplicit0, &version);
  if (!TakeTagged(fields, kInteger, &serial) || !TakeTagged(fields, kSequence, &algorithm) ||
      !Take(fields, &issuer) || !TakeTagged(fields, kSequence, &validity) || !Take(fields, &subject) ||
      !TakeTagged(fields, kSequence, &key))
    return false;
  if (!NameText(issuer, &text->issuer) || !NameText(subject, &text->subject)) return false;
  Span times = validity.contents;
  Element notBefore, notAfter;
  if (!Take(times, &notBefore) || !Take(times, &notAfter) || !times.empty()) return false;
  text->valid = TimeText(notBefore) + " to " + TimeText(notAfter);
  text->names = "none";
  text->key = PublicKeyText(key.whole);
  text->signature = SignatureAlgorithmText(signature.whole);
  text->serial = SerialText(serial.contents);
  // issuerUniqueID [1] and subjectUniqueID [2] may stand before the extensions.
  while (!fields.empty()) {
    Element next;
    if (!Take(fields, &next)) return false;
    if (next.tag == kExplicit3) return ExtensionNames(next.contents, &text->names);
  }
  return true;
}

std::string AddressText(const unsigned char* bytes, std::size_t size) {
  char text[48];
  if (bytes != nullptr && size == 4) {
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
  }
  if (bytes == nullptr || size != 16) return "invalid";
  unsigned groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = (bytes[2 * i] << 8) | bytes[2 * i + 1];
  // RFC 5952 section 5: an IPv4-mapped address ends in its dotted form.
  if (groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 && groups[4] == 0 && groups[5] == 0xFFFF) {
    std::snprintf(text, sizeof text, "::ffff:%u.%u.%u.%u", bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
  }
  // Section 4.2: the longest run of two or more zero groups, the first of equal ones, is "::".
  int best = -1, bestLength = 1;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > bestLength) {
      best = i;
      bestLength = j - i;
    }
    i = j;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      i += bestLength - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(text, sizeof text, "%x", groups[i]);  // section 4.3: lower case, no leading zeros
    out += text;
  }
  return out;
}
