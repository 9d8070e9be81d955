// visible_text_test.cc - network bytes as a terminal is given them.
#include "text/visible_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(VisibleText, ControlsInEveryFormAndNothingElse) {
  struct Case {
    const char* label;
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"plain", "HTTP/1.1 200 OK", "HTTP/1.1 200 OK"},
      {"tab and a line's end stay", "a\tb\r\n\n", "a\tb\r\n\n"},
      {"a CR alone", "a\rb", "a^Mb"},
      {"a CR at the end", "a\r", "a^M"},
      {"CR CR LF", "a\r\r\n", "a^M\r\n"},
      {"ESC", "\x1b[2J", "^[[2J"},
      {"NUL", "a\0b"s, "a^@b"},
      {"DEL", "\x7f", "^?"},
      {"US", "\x1f", "^_"},
      // A raw C1 byte, as cat -v shows it.
      {"raw CSI", "\x9b" "31m", "M-^[31m"},
      {"raw 0x80", "\x80", "M-^@"},
      {"raw 0x9F", "\x9f", "M-^_"},
      {"raw 0xA0 and up stay", "\xa0\xff\xfe", "\xa0\xff\xfe"},
      // UTF-8 encoded C1 controls and the bidirectional controls, as code points.
      {"encoded CSI", "\xc2\x9b" "2J", "\\u009B2J"},
      {"encoded U+0080", "\xc2\x80", "\\u0080"},
      {"encoded U+009F", "\xc2\x9f", "\\u009F"},
      {"no-break space stays", "\xc2\xa0", "\xc2\xa0"},
      {"U+202A", "\xe2\x80\xaa", "\\u202A"},
      {"U+202E", "x\xe2\x80\xaey", "x\\u202Ey"},
      {"U+2066", "\xe2\x81\xa6", "\\u2066"},
      {"U+2069", "\xe2\x81\xa9", "\\u2069"},
      {"U+2029 and U+202F stay", "\xe2\x80\xa9\xe2\x80\xaf", "\xe2\x80\xa9\xe2\x80\xaf"},
      {"U+2065 and U+206A stay", "\xe2\x81\xa5\xe2\x81\xaa", "\xe2\x81\xa5\xe2\x81\xaa"},
      // Continuation bytes of 0x80 to 0x9F inside valid sequences are text.
      {"e acute", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"euro sign", "\xe2\x82\xac", "\xe2\x82\xac"},
      {"four bytes", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"largest code point", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
      // What is no valid UTF-8 hides nothing either.
      {"overlong CSI", "\xc0\x9b", "\xc0M-^["},
      {"overlong in three bytes", "\xe0\x82\x9b", "\xe0M-^BM-^["},
      {"surrogate", "\xed\xa0\x80", "\xed\xa0M-^@"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\xf4M-^PM-^@M-^@"},
      {"cut before its end", "\xe2\x80", "\xe2M-^@"},
      {"lead alone at the end", "a\xc2", "a\xc2"},
      {"lead before ASCII", "\xc2" "A", "\xc2" "A"},
      {"lone continuation", "\x9b\x9b", "M-^[M-^["},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(VisibleText(c.text), c.shown);
  }
}

TEST(AppendVisible, AddsToWhatIsThere) {
  std::string out = "Host: ";
  AppendVisible(out, "\xc2\x9b");
  AppendVisible(out, "\r\n");
  EXPECT_EQ(out, "Host: \\u009B\r\n");
}

}  // namespace
