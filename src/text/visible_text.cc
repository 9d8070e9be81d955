// visible_text.cc - bytes from the network made harmless for a terminal.
#include "text/visible_text.h"

#include <cstdint>

#include "text/utf8.h"

namespace {

// C1 controls and the bidirectional embeddings, overrides and isolates: a terminal obeys the
// first, and the second reorder what follows them on the line.
bool IsHiddenControl(char32_t code) {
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
    char32_t code = 0;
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
