// visible_text.cc - bytes from the network made harmless for a terminal.
#include "text/visible_text.h"

#include <cstdint>

namespace {

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The code point of the well-formed UTF-8 sequence at text[at] (RFC 3629: no overlong form,
// no surrogate, nothing past U+10FFFF) and its length; 0 when there is none.
std::size_t DecodeUtf8(std::string_view text, std::size_t at, std::uint32_t* code) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  unsigned char lead = byte(0);
  std::size_t length = 0;
  std::uint32_t low = 0;  // the least code point of that length
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    low = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    low = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  std::uint32_t value = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if (!IsContinuation(byte(i))) return 0;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  if (value < low || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *code = value;
  return length;
}

// C1 controls and the bidirectional embeddings, overrides and isolates: a terminal obeys the
// first, and the second reorder what follows them on the line.
bool IsHiddenControl(std::uint32_t code) {
  return (code >= 0x80 && code <= 0x9F) || (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

void AppendCaret(std::string& out, unsigned char byte) {
  out += '^';
  out += static_cast<char>(byte == 0x7F ? '?' : byte + 0x40);
}

}  // namespace

void AppendVisible(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      bool lineEnd = byte == '\t' || byte == '\n' || (byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
      if ((byte < 0x20 && !lineEnd) || byte == 0x7F) {
        AppendCaret(out, byte);
      } else {
        out += static_cast<char>(byte);
      }
      ++i;
      continue;
    }
    std::uint32_t code = 0;
    std::size_t length = DecodeUtf8(text, i, &code);
    if (length == 0) {
      if (byte <= 0x9F) {
        out += "M-";
        AppendCaret(out, static_cast<unsigned char>(byte - 0x80));
      } else {
        out += static_cast<char>(byte);
      }
      ++i;
      continue;
    }
    if (IsHiddenControl(code)) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xF];
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
}

std::string VisibleText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendVisible(out, text);
  return out;
}
