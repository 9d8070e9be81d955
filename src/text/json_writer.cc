// json_writer.cc - JSON text (RFC 8259) written as it goes, valid UTF-8 for any bytes.
#include "text/json_writer.h"

#include <cstdio>

#include "text/utf8.h"

namespace {

// The length of the valid UTF-8 sequence at the start of bytes, or 0 when none begins there.
std::size_t SequenceLength(std::string_view bytes) {
  char32_t code = 0;
  return DecodeUtf8(bytes, 0, &code);
}

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

// Steps over one whole sequence at a time and stops at the first byte where none begins; empty
// input counts as valid.
bool IsUtf8(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t length = SequenceLength(bytes);
    if (length == 0) return false;
    bytes.remove_prefix(length);
  }
  return true;
}

std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups of three bytes, four digits each: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto at = [&bytes](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t group = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6) out += kDigits[(group >> shift) & 63];
  }
  std::size_t left = bytes.size() - i;
  if (left != 0) {
    // The missing bytes count as zero bits and "=" fills their digits: the single byte 0x4D gives
    // the group 0x4D0000, digits 19 and 16, so "TQ==".
    std::uint32_t group = at(i) << 16 | (left == 2 ? at(i + 1) << 8 : 0);
    out += kDigits[group >> 18];
    out += kDigits[(group >> 12) & 63];
    out += left == 2 ? kDigits[(group >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

void JsonWriter::NewLine() {
  out_ += '\n';
  // Two spaces for each open bracket, on top of the base level depth_.
  out_.append((static_cast<std::size_t>(depth_) + filled_.size()) * 2, ' ');
}

// Runs before each key and value to place the comma and line break. A value right after its key
// only clears afterKey_, since Key has already done this for the pair; outside any bracket nothing
// is written.
void JsonWriter::BeforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (filled_.empty()) return;
  if (filled_.back()) out_ += ',';
  filled_.back() = true;
  NewLine();
}

void JsonWriter::Open(char bracket) {
  BeforeValue();
  out_ += bracket;
  filled_.push_back(false);
}

// Needs a matching Open before it, as filled_ must not be empty here. The pop comes before NewLine
// so that the bracket lines up with the line that opened it; an empty container stays "[]" or "{}"
// on one line.
void JsonWriter::Close(char bracket) {
  bool filled = filled_.back();
  filled_.pop_back();
  if (filled) NewLine();
  out_ += bracket;
  if (filled_.empty() && depth_ == 0) out_ += '\n';
}

void JsonWriter::Key(std::string_view name) {
  BeforeValue();
  Quote(name);
  out_ += ": ";
  afterKey_ = true;
}

void JsonWriter::String(std::string_view bytes) {
  BeforeValue();
  Quote(bytes);
}

void JsonWriter::Quote(std::string_view bytes) {
  out_ += '"';
  while (!bytes.empty()) {
    auto byte = static_cast<unsigned char>(bytes[0]);
    std::size_t length = SequenceLength(bytes);
    // C1 controls are U+0080 to U+009F: C2 80 to C2 9F.
    bool c1 = length == 2 && byte == 0xC2 && static_cast<unsigned char>(bytes[1]) < 0xA0;
    // One replacement for each bad byte, and a length of 1 so that the loop moves on.
    if (length == 0) {
      out_ += kReplacement;
      length = 1;
    } else if (byte == '"' || byte == '\\') {
      out_ += '\\';
      out_ += static_cast<char>(byte);
    } else if (byte < 0x20 || byte == 0x7F || c1) {
      static constexpr char kShort[] = "btnvfr";  // \b \t \n, no \v in JSON, \f \r
      if (byte >= '\b' && byte <= '\r' && byte != '\v') {
        out_ += '\\';
        out_ += kShort[byte - '\b'];
      } else {
        char escape[8];
        unsigned code = c1 ? static_cast<unsigned char>(bytes[1]) : byte;
        std::snprintf(escape, sizeof escape, "\\u%04x", code);
        out_ += escape;
      }
    } else {
      out_.append(bytes.data(), length);
    }
    bytes.remove_prefix(length);
  }
  out_ += '"';
}

void JsonWriter::Number(std::uint64_t value) { RawNumber(std::to_string(value)); }

void JsonWriter::Number(std::int64_t value) { RawNumber(std::to_string(value)); }

// Writes text unquoted and unescaped, so it must already be a JSON token.
void JsonWriter::RawNumber(std::string_view text) {
  BeforeValue();
  out_ += text;
}

void JsonWriter::Bool(bool value) { RawNumber(value ? "true" : "false"); }

void JsonWriter::Null() { RawNumber("null"); }

void JsonWriter::Text(std::string_view name, std::string_view bytes) {
  Key(name);
  String(bytes);
  // Quote has lost the invalid bytes, so a second key carries the exact ones.
  if (IsUtf8(bytes)) return;
  Key(std::string(name) + "_base64");
  String(Base64(bytes));
}

void JsonWriter::TextArray(std::string_view name, const std::vector<std::string>& items) {
  Key(name);
  BeginArray();
  bool exact = true;
  for (const std::string& item : items) {
    String(item);
    exact = exact && IsUtf8(item);
  }
  EndArray();
  if (exact) return;
  // This array runs parallel to the first, index by index, with null where the plain string is
  // already exact.
  Key(std::string(name) + "_base64");
  BeginArray();
  for (const std::string& item : items) {
    if (IsUtf8(item)) {
      Null();
    } else {
      String(Base64(item));
    }
  }
  EndArray();
}
