// console_text.cc - bytes to print made the UTF-16 text that a Windows console shows.
#include "text/console_text.h"

#include "text/utf8.h"

namespace {

// 0x80 to 0x9F in code page 1252; the five it leaves out are read as the C1 control of that
// value, as Windows reads them.
constexpr char16_t kHigh1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char16_t From1252(unsigned char byte) { return byte >= 0x80 && byte < 0xA0 ? kHigh1252[byte - 0x80] : byte; }

}  // namespace

std::u16string ConsoleText(const char* bytes, std::size_t count) {
  std::u16string text;
  text.reserve(count);
  std::string_view in(bytes, count);
  for (std::size_t at = 0; at < count;) {
    char32_t point = 0;
    std::size_t length = DecodeUtf8(in, at, &point);
    if (length == 0) {
      text.push_back(From1252(static_cast<unsigned char>(in[at])));
      ++at;
      continue;
    }
    at += length;
    if (point < 0x10000) {
      text.push_back(static_cast<char16_t>(point));
    } else {
      point -= 0x10000;
      text.push_back(static_cast<char16_t>(0xD800 + (point >> 10)));
      text.push_back(static_cast<char16_t>(0xDC00 + (point & 0x3FF)));
    }
  }
  return text;
}
