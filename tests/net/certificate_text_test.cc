// certificate_text_test.cc - the certificate's lines of the [TLS] block from DER built here
// element by element, RFC 5952's address forms, and the cipher suite names.
#include "net/certificate_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One DER element: tag, definite length (short or long form), contents.
std::string Tlv(unsigned char tag, const std::string& contents) {
  std::string out(1, static_cast<char>(tag));
  std::size_t n = contents.size();
  // The length takes the shortest form, as DER demands: 127 is 7F, 128 is 81 80 and 256 is 82 01
  // 00. Contents above 65535 bytes would lose their upper length bits, so they must stay below
  // that.
  if (n < 0x80) {
    out += static_cast<char>(n);
  } else if (n < 0x100) {
    out += '\x81';
    out += static_cast<char>(n);
  } else {
    out += '\x82';
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xFF);
  }
  return out + contents;
}

std::string Seq(const std::string& contents) { return Tlv(0x30, contents); }
// Joins the elements in the order given, without the sorting DER asks of a SET OF, so a case
// decides the order the reader meets.
std::string Set(const std::string& contents) { return Tlv(0x31, contents); }
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// These constants are built at start-up in the order written. kIssuer, kSubject and kAllNames use
// kCn or kO, so they have to stay below them.
const std::string kCn = Tlv(0x06, Bytes({0x55, 0x04, 0x03}));          // 2.5.4.3
const std::string kO = Tlv(0x06, Bytes({0x55, 0x04, 0x0A}));           // 2.5.4.10
const std::string kOu = Tlv(0x06, Bytes({0x55, 0x04, 0x0B}));          // 2.5.4.11
const std::string kC = Tlv(0x06, Bytes({0x55, 0x04, 0x06}));           // 2.5.4.6
// An arc above 127 takes several bytes of seven bits, the high bit set on all but the last: 82 37
// is 2 * 128 + 55 = 311.
const std::string kPrivate = Tlv(0x06, Bytes({0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x01}));  // 1.3.6.1.4.1.311.1

// The caller picks the value's tag, so one attribute type can carry any string type, or an INTEGER
// that is no string at all.
std::string Attribute(const std::string& type, unsigned char tag, const std::string& value) {
  return Seq(type + Tlv(tag, value));
}
std::string Rdn(const std::string& attribute) { return Set(attribute); }
std::string Name(const std::string& rdns) { return Seq(rdns); }

std::string DnText(const std::string& der) {
  std::string text;
  if (!DistinguishedNameText(reinterpret_cast<const unsigned char*>(der.data()), der.size(), &text)) return "<none>";
  return text;
}

// The surrogate pair D83D DE00 stands for 0x10000 + (0x3D << 10) + 0x200 = U+1F600, which is F0 9F
// 98 80 in UTF-8. ED A0 80 would be a lone surrogate, so its bytes come out as hex pairs. After
// "#" stands the whole element, not just its contents: 0c0178 is tag 0C, length 1 and "x". A bad
// string value falls back to that form, while a broken structure refuses the whole name.
TEST(DistinguishedNameText, IsRfc4514) {
  struct Case {
    const char* label;
    std::string der;
    std::string text;
  } cases[] = {
      {"most specific first",
       Name(Rdn(Attribute(kC, 0x13, "DE")) + Rdn(Attribute(kO, 0x0C, "Example")) + Rdn(Attribute(kCn, 0x0C, "a"))),
       "CN=a,O=Example,C=DE"},
      {"a multi-valued RDN in its order", Name(Rdn(Attribute(kCn, 0x0C, "a") + Attribute(kOu, 0x0C, "b"))),
       "CN=a+OU=b"},
      // RFC 4514 section 2.4: these characters anywhere; "#" and space first; space last.
      {"specials", Name(Rdn(Attribute(kO, 0x0C, "a,b+c\"d\\e<f>g;h"))), "O=a\\,b\\+c\\\"d\\\\e\\<f\\>g\\;h"},
      {"edges", Name(Rdn(Attribute(kO, 0x0C, "#x y ")) + Rdn(Attribute(kOu, 0x0C, " z"))), "OU=\\ z,O=\\#x y\\ "},
      {"an inner # and = stay", Name(Rdn(Attribute(kO, 0x0C, "a#b=c"))), "O=a#b=c"},
      {"control characters and NUL as hex pairs", Name(Rdn(Attribute(kO, 0x0C, std::string("a\r\n\x1b\0b", 6)))),
       "O=a\\0D\\0A\\1B\\00b"},
      {"C1 controls as hex pairs, bytes by bytes", Name(Rdn(Attribute(kO, 0x0C, "a\xC2\x9B" "1m\xC2\xA0"))),
       "O=a\\C2\\9B1m\xC2\xA0"},
      {"UTF-8 as it is", Name(Rdn(Attribute(kO, 0x0C, "M\xC3\xBCnchen \xE2\x82\xAC"))), "O=M\xC3\xBCnchen \xE2\x82\xAC"},
      {"bytes that are no UTF-8 as hex pairs", Name(Rdn(Attribute(kO, 0x0C, "a\xC3(\xFF\xED\xA0\x80"))),
       "O=a\\C3(\\FF\\ED\\A0\\80"},
      {"BMPString with a surrogate pair", Name(Rdn(Attribute(kO, 0x1E, Bytes({0x00, 0x41, 0x00, 0xFC, 0xD8, 0x3D, 0xDE, 0x00})))),
       "O=A\xC3\xBC\xF0\x9F\x98\x80"},
      {"UniversalString", Name(Rdn(Attribute(kO, 0x1C, Bytes({0, 0, 0, 0x41, 0, 0, 0x20, 0xAC})))), "O=A\xE2\x82\xAC"},
      {"TeletexString as Latin-1", Name(Rdn(Attribute(kO, 0x14, "\xE9t\xE9"))), "O=\xC3\xA9t\xC3\xA9"},
      // Section 2.4: a type without a name, and a value that is no string, as # and hex.
      {"a type without a name", Name(Rdn(Attribute(kPrivate, 0x0C, "x"))), "1.3.6.1.4.1.311.1=#0c0178"},
      {"a value that is no string", Name(Rdn(Attribute(kCn, 0x02, Bytes({0x2A})))), "CN=#02012a"},
      {"an empty name", Name(""), ""},
      {"an empty RDN", Name(Set("")), "<none>"},
      {"an attribute without a value", Name(Rdn(Seq(kCn))), "<none>"},
      {"a BMPString of odd length", Name(Rdn(Attribute(kO, 0x1E, Bytes({0x00})))), "O=#1e0100"},
      {"bytes after the name", Name(Rdn(Attribute(kCn, 0x0C, "a"))) + "x", "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(DnText(c.der), c.text);
  }
}

// A certificate of the fields that are read, with what RFC 5280 puts between them.
std::string Certificate(const std::string& issuer, const std::string& validity, const std::string& subject,
                        const std::string& extensions, const std::string& between = "") {
  // The same algorithm element goes in three places: inside the signed part, in the key, and after
  // the signed part.
  std::string algorithm = Seq(Tlv(0x06, Bytes({0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02})));
  // The order is fixed, as most fields are known only by their place: version ([0] holding 2,
  // which means v3), serial, algorithm, issuer, validity, subject, key. What is passed as between
  // follows the key, where the optional unique IDs belong.
  std::string tbs = Tlv(0xA0, Tlv(0x02, Bytes({2}))) + Tlv(0x02, Bytes({0x10, 0x00})) + algorithm + issuer +
                    validity + subject + Seq(algorithm + Tlv(0x03, Bytes({0, 4, 1, 2}))) + between;
  // Empty extensions leave the [3] element out altogether, which is how the "no extensions" case
  // differs from one holding only other extensions.
  if (!extensions.empty()) tbs += Tlv(0xA3, Seq(extensions));
  // The signature is a BIT STRING of filler bytes, so these certificates can test reading but
  // would not verify.
  return Seq(Seq(tbs) + algorithm + Tlv(0x03, Bytes({0, 1, 2, 3})));
}

// Takes two finished time elements, so a case can mix UTCTime and GeneralizedTime.
std::string Validity(const std::string& from, const std::string& to) { return Seq(from + to); }
std::string Utc(const std::string& text) { return Tlv(0x17, text); }
std::string Generalized(const std::string& text) { return Tlv(0x18, text); }

// The critical flag is written only when true, since DER leaves out a default value. The OCTET
// STRING with the names is therefore the second or the third element, and the tests use both
// forms.
std::string SubjectAltName(const std::string& names, bool critical = false) {
  std::string id = Tlv(0x06, Bytes({0x55, 0x1D, 0x11}));  // 2.5.29.17
  return Seq(id + (critical ? Tlv(0x01, Bytes({0xFF})) : "") + Tlv(0x04, Seq(names)));
}
// Placed before the names in the cases, so the reader has to step over an extension it does not
// show.
std::string OtherExtension() {  // basicConstraints, critical
  return Seq(Tlv(0x06, Bytes({0x55, 0x1D, 0x13})) + Tlv(0x01, Bytes({0xFF})) + Tlv(0x04, Seq("")));
}

const std::string kIssuer = Name(Rdn(Attribute(kCn, 0x0C, "Example Root")));
// O comes before CN here, and the expected text "CN=localhost,O=Example" turns them round.
const std::string kSubject = Name(Rdn(Attribute(kO, 0x13, "Example")) + Rdn(Attribute(kCn, 0x0C, "localhost")));
const std::string kValidity = Validity(Utc("261220100000Z"), Utc("271220100000Z"));

// Shares tag 0x87 with IPv4; only the length, 16 bytes against 4, tells the two apart.
std::string Ipv6(std::initializer_list<int> bytes) { return Tlv(0x87, Bytes(bytes)); }

// The low bits of each tag give the kind of name. A4 and A0 are constructed: the first wraps a
// complete Name, the second an OID and a value, of which only the OID is shown.
const std::string kAllNames =
    Tlv(0x82, "localhost") + Tlv(0x82, "www.example.org") + Tlv(0x87, Bytes({127, 0, 0, 1})) +
    Ipv6({0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}) + Tlv(0x81, "ops@example.org") +
    Tlv(0x86, "https://example.org/") + Tlv(0xA4, Name(Rdn(Attribute(kCn, 0x0C, "dir")))) +
    Tlv(0x88, Bytes({0x2A, 0x03})) + Tlv(0xA0, Tlv(0x06, Bytes({0x2B, 0x06, 0x01})) + Tlv(0xA0, Tlv(0x0C, "x")));

CertificateText Describe(const std::string& der, bool* read) {
  CertificateText text;
  *read = DescribeCertificate(reinterpret_cast<const unsigned char*>(der.data()), der.size(), &text);
  return text;
}

// A bad time or address spoils only its own text, which becomes "invalid", and the certificate is
// still read. In "2612201000Z" the seconds are absent, and "20271320100000Z" has month 13. A
// backslash in an alternative name becomes \5C, not the doubled backslash of a distinguished name.
TEST(DescribeCertificate, ReadsTheFieldsShown) {
  struct Case {
    const char* label;
    std::string der;
    struct {
      std::string subject, issuer, valid, names;
    } text;
  } cases[] = {
      {"names of every kind, in their order",
       Certificate(kIssuer, kValidity, kSubject, OtherExtension() + SubjectAltName(kAllNames, true)),
       {"CN=localhost,O=Example", "CN=Example Root", "2026-12-20 10:00:00 GMT to 2027-12-20 10:00:00 GMT",
        "DNS:localhost, DNS:www.example.org, IP:127.0.0.1, IP:2001:db8::1, email:ops@example.org, "
        "URI:https://example.org/, DirName:CN=dir, RID:1.2.3, othername:1.3.6.1"}},
      {"no extensions", Certificate(kIssuer, kValidity, kSubject, ""),
       {"CN=localhost,O=Example", "CN=Example Root", "2026-12-20 10:00:00 GMT to 2027-12-20 10:00:00 GMT", "none"}},
      {"extensions without names", Certificate(kIssuer, kValidity, kSubject, OtherExtension()),
       {"CN=localhost,O=Example", "CN=Example Root", "2026-12-20 10:00:00 GMT to 2027-12-20 10:00:00 GMT", "none"}},
      // RFC 5280 section 4.1.2.5: UTCTime's years 50 to 99 are 19xx; GeneralizedTime from 2050.
      {"both kinds of time, unique IDs before the extensions",
       Certificate(kIssuer, Validity(Utc("500101000000Z"), Generalized("20500101000000Z")), kSubject,
                   SubjectAltName(Tlv(0x82, "a")), Tlv(0x81, Bytes({0, 1})) + Tlv(0x82, Bytes({0, 2}))),
       {"CN=localhost,O=Example", "CN=Example Root", "1950-01-01 00:00:00 GMT to 2050-01-01 00:00:00 GMT", "DNS:a"}},
      {"times that are none", Certificate(kIssuer, Validity(Utc("2612201000Z"), Generalized("20271320100000Z")), kSubject, ""),
       {"CN=localhost,O=Example", "CN=Example Root", "invalid to invalid", "none"}},
      {"a name with a control character and a backslash", Certificate(kIssuer, kValidity, kSubject,
                                                                   SubjectAltName(Tlv(0x82, "a\x1b[2J\\b"))),
       {"CN=localhost,O=Example", "CN=Example Root", "2026-12-20 10:00:00 GMT to 2027-12-20 10:00:00 GMT",
        "DNS:a\\1B[2J\\5Cb"}},
      {"an address of another length", Certificate(kIssuer, kValidity, kSubject, SubjectAltName(Tlv(0x87, "abc"))),
       {"CN=localhost,O=Example", "CN=Example Root", "2026-12-20 10:00:00 GMT to 2027-12-20 10:00:00 GMT",
        "IP:invalid"}},
      {"an empty subject", Certificate(kIssuer, kValidity, Name(""), SubjectAltName(Tlv(0x82, "a"))),
       {"", "CN=Example Root", "2026-12-20 10:00:00 GMT to 2027-12-20 10:00:00 GMT", "DNS:a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    bool read = false;
    CertificateText text = Describe(c.der, &read);
    // Stops the test at a refused row, as its fields would have nothing meaningful to compare.
    ASSERT_TRUE(read);
    EXPECT_EQ(text.subject, c.text.subject);
    EXPECT_EQ(text.issuer, c.text.issuer);
    EXPECT_EQ(text.valid, c.text.valid);
    EXPECT_EQ(text.names, c.text.names);
  }
}

// Whatever a server sends is safe to read: every prefix of a certificate, and a byte
// changed anywhere, is read or refused without a read past its end (the sanitizers watch).
TEST(DescribeCertificate, RefusesWhatIsCutOrBroken) {
  // Holds every kind of name from kAllNames, so that the cuts and changes below also fall inside
  // each of them.
  const std::string der = Certificate(kIssuer, kValidity, kSubject, OtherExtension() + SubjectAltName(kAllNames));
  bool read = false;
  Describe(der, &read);
  // The whole certificate must be read first; otherwise the refusal of its prefixes would prove
  // nothing.
  ASSERT_TRUE(read);
  for (std::size_t size = 0; size < der.size(); ++size) {
    SCOPED_TRACE(size);
    // The copy holds just the bytes of the prefix, so a read past them leaves the allocation and
    // the sanitizer can report it. Reading from der itself would quietly find the remaining bytes.
    std::vector<unsigned char> cut(der.begin(), der.begin() + static_cast<std::ptrdiff_t>(size));
    CertificateText text;
    EXPECT_FALSE(DescribeCertificate(cut.data(), cut.size(), &text));
  }
  for (std::size_t at = 0; at < der.size(); ++at) {
    // Where the changed byte is a length, 0x7F is the longest short form, 0x80 the indefinite form
    // and 0x84 announces four length bytes.
    for (int value : {0x00, 0x7F, 0x80, 0x84, 0xFF}) {
      std::vector<unsigned char> changed(der.begin(), der.end());
      changed[at] = static_cast<unsigned char>(value);
      CertificateText text;
      // The result is not checked, because a changed byte, such as a letter in a name, can leave a
      // readable certificate.
      DescribeCertificate(changed.data(), changed.size(), &text);
    }
  }
  // The last two are whole on the outside and fail only within the alternative names: an unknown
  // kind or a broken OID there refuses the certificate, unlike an address of odd length. In 2A 83
  // the high bit of 83 promises a further byte that never comes.
  const std::string bad[] = {
      Tlv(0x30, ""),                                            // empty
      Bytes({0x30, 0x80, 0x00, 0x00}),                          // indefinite length
      Bytes({0x30, 0x85, 0, 0, 0, 0, 1}),                       // a length of five bytes
      Bytes({0x3F, 0x01, 0x00}),                                // a tag of more bytes
      Certificate(kIssuer, kValidity, kSubject, SubjectAltName(Tlv(0x89, "x"))),  // a name kind that is none
      Certificate(kIssuer, kValidity, kSubject, SubjectAltName(Tlv(0x88, Bytes({0x2A, 0x83})))),  // an OID cut off
  };
  for (const std::string& one : bad) {
    Describe(one, &read);
    EXPECT_FALSE(read);
  }
  CertificateText text;
  // A null pointer is refused even though the size claims 10 bytes.
  EXPECT_FALSE(DescribeCertificate(nullptr, 10, &text));
}

// The byte count picks the form: 4 is dotted, 16 is IPv6, and 3 gives "invalid". In
// 2001:0:0:1:0:0:0:1 the second run of zeros is longer, three groups against two, so "::" goes
// there; in 2001:db8:0:0:1:0:0:1 both have two and the first is shortened.
TEST(AddressText, IsDottedOrRfc5952) {
  struct Case {
    std::vector<unsigned char> bytes;
    const char* text;
  } cases[] = {
      {{127, 0, 0, 1}, "127.0.0.1"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "::"},
      // Section 4.1 and 4.3: no leading zeros, lower case.
      {{0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "2001:db8::1"},
      {{0x20, 0x01, 0x0D, 0xB8, 0xAB, 0xCD, 0, 0x12, 0, 0, 0, 0, 0, 0, 0, 1}, "2001:db8:abcd:12::1"},
      // Section 4.2.2: one zero group is not shortened.
      {{0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, "2001:db8:0:1:1:1:1:1"},
      // Section 4.2.3: the longest run, the first of equal ones.
      {{0x20, 0x01, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, "2001:0:0:1::1"},
      {{0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}, "2001:db8::1:0:0:1"},
      {{0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "fe80::"},
      // Section 5: an IPv4-mapped address ends in dotted form.
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 0, 2, 1}, "::ffff:192.0.2.1"},
      {{1, 2, 3}, "invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(AddressText(c.bytes.data(), c.bytes.size()), c.text);
  }
}

}  // namespace
