// console_text_test.cc - the text a Windows console is given for the bytes printed.
#include "text/console_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks ConsoleText against a table of byte strings and the UTF-16 text expected for each. Valid
// UTF-8 is decoded, and a byte that is not part of a valid form is read alone as code page 1252.
// So E0 80 AF, an overlong form, gives three characters: U+00E0, U+20AC and U+00AF.
TEST(ConsoleText, Utf8IsDecodedAndOtherBytesReadAsCodePage1252) {
  struct Case {
    const char* label;
    // A plain literal ends at its first NUL here, so the row with a NUL inside gives its length,
    // 3.
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {"empty", "", u""},
      {"ASCII with its CR LF", "[Saving file as a.txt]\r\n", u"[Saving file as a.txt]\r\n"},
      {"two-byte forms", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt", u"Привет.txt"},
      {"three-byte forms", "\xE2\x82\xAC \xE6\x97\xA5", u"\u20AC \u65E5"},
      {"a four-byte form: a surrogate pair", "\xF0\x9F\x98\x80!", u"\U0001F600!"},
      {"the last code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"Latin-1 bytes", "caf\xE9 \xFF", u"caf\u00E9 \u00FF"},
      {"1252's own 0x80 to 0x9F", "\x80\x85\x8A\x99\x9F", u"\u20AC\u2026\u0160\u2122\u0178"},
      {"1252's gaps as C1 controls", std::string("\x81\x8D\x8F\x90\x9D"), u"\u0081\u008D\u008F\u0090\u009D"},
      {"an overlong slash", "\xC0\xAF", u"\u00C0\u00AF"},
      {"an overlong three-byte form", "\xE0\x80\xAF", u"\u00E0\u20AC\u00AF"},
      {"a surrogate", "\xED\xA0\x80", u"\u00ED\u00A0\u20AC"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", u"\u00F4\u0090\u20AC\u20AC"},
      {"a lead byte cut short, then ASCII", "\xD0x", u"\u00D0x"},
      {"a sequence cut at the end", "ok\xE2\x82", u"ok\u00E2\u201A"},
      {"a lone continuation byte before a valid form", "\xA9\xC2\xA9", u"\u00A9\u00A9"},
      {"NUL stays", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const Case& c : cases) {
    // Adds the row's label to a failure message, since the rows share one expectation.
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ConsoleText(c.bytes.data(), c.bytes.size()), c.text);
  }
}

}  // namespace
