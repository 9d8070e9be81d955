// utf8.cc - reading UTF-8 as RFC 3629 has it.
#include "text/utf8.h"

// Decodes one sequence per call and keeps no state: the lead byte fixes the length and the least
// code point allowed, each continuation byte adds six bits, and *code is written only on success.
// The caller must pass at below text.size(), since the lead byte is read first.
std::size_t DecodeUtf8(std::string_view text, std::size_t at, char32_t* code) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) {
    *code = lead;
    return 1;
  }
  std::size_t length = 0;
  char32_t least = 0;  // the least code point of that length: anything below is overlong
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    least = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  // For E2 82 AC, 0xE2 & 0x0F gives 2, then 0x82, then 0x20AC.
  char32_t value = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *code = value;
  return length;
}
