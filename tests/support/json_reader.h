// json_reader.h - a strict reader of JSON text (RFC 8259) for the tests and the fuzz
// targets: it refuses what a strict peer would (invalid UTF-8, a lone surrogate escape, a
// duplicate member, a trailing comma, text after the value), and gives the value as a tree
// with each string decoded to its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace jsontest {

// Parses one JSON text by recursive descent into a tree of Value nodes and recovers exact bytes
// from base64 members. Reader::Read drives it: Parse picks a branch by the next byte, and Array
// and Object call Parse again for what they hold. The parsing methods share the position at_ and
// the first error, and a false from one of them ends the whole read. Read needs a fresh Value,
// since arrays and objects append to items and a parsed false leaves boolean as it was.
// DecodeBase64 and ExactText work on the finished tree.
struct Value {
  enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
  bool boolean = false;
  std::string text;  // a number as written, or a string's bytes
  std::vector<Value> items;       // an array's elements, or an object's member values
  // Object keeps names[i] and items[i] in step, and Find relies on that; for an array names stays
  // empty, so a lookup by name finds nothing.
  std::vector<std::string> names;  // an object's member names, in order, beside items

  bool isNull() const { return kind == Kind::Null; }
  // The member called name, or null when there is none.
  const Value* Find(std::string_view name) const {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return &items[i];
    }
    return nullptr;
  }
  // The member called name; a missing one reads as a null value.
  const Value& operator[](std::string_view name) const {
    // One shared null stands in for missing members, so chained lookups such as v["a"]["b"] need
    // no check in between.
    static const Value kNone;
    const Value* found = Find(name);
    return found != nullptr ? *found : kNone;
  }
  // Unlike a lookup by name, an index past the end throws std::out_of_range.
  const Value& operator[](std::size_t i) const { return items.at(i); }
  std::size_t size() const { return items.size(); }
};

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // The document's one value: false, with error set, when the text is not valid JSON.
  bool Read(Value* value) {
    Space();
    if (!Parse(value, 0)) return false;
    Space();
    // Catches leftovers the value parsers stop in front of: "01" reads as the number 0 and fails
    // here at offset 1.
    if (at_ != text_.size()) return Fail("text after the value");
    return true;
  }
  const std::string& error() const { return error_; }
  std::size_t offset() const { return at_; }

 private:
  // The outermost value has depth 0, so 65 nested arrays are accepted and the 66th is refused;
  // this bounds the recursion.
  static constexpr int kMaxDepth = 64;

  // Keeps the first reason with its byte offset and returns false, so that callers can fail in one
  // statement.
  bool Fail(const char* why) {
    if (error_.empty()) error_ = std::string(why) + " at " + std::to_string(at_);
    return false;
  }
  bool More() const { return at_ < text_.size(); }
  // Needs More() to be true. The cast makes bytes from 0x80 up compare as 128 to 255, which the
  // UTF-8 and control-byte tests depend on.
  unsigned char Peek() const { return static_cast<unsigned char>(text_[at_]); }
  void Space() {
    while (More() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) ++at_;
  }
  bool Literal(std::string_view word) {
    // Near the end substr gives a shorter piece, so a cut-off "nul" simply compares unequal.
    if (text_.substr(at_, word.size()) != word) return Fail("invalid literal");
    at_ += word.size();
    return true;
  }

  bool Parse(Value* value, int depth) {
    if (depth > kMaxDepth) return Fail("too deep");
    if (!More()) return Fail("no value");
    switch (Peek()) {
      case 'n': value->kind = Value::Kind::Null; return Literal("null");
      case 't': value->kind = Value::Kind::Bool; value->boolean = true; return Literal("true");
      case 'f': value->kind = Value::Kind::Bool; return Literal("false");
      case '"': value->kind = Value::Kind::String; return String(&value->text);
      case '[': return Array(value, depth);
      case '{': return Object(value, depth);
      // Any other byte is tried as a number, so a stray letter or bracket is reported as "invalid
      // number".
      default: value->kind = Value::Kind::Number; return Number(&value->text);
    }
  }

  bool Digits() {
    std::size_t from = at_;
    while (More() && Peek() >= '0' && Peek() <= '9') ++at_;
    return at_ != from;
  }

  bool Number(std::string* text) {
    std::size_t from = at_;
    if (More() && Peek() == '-') ++at_;
    // A leading zero stands alone; digits after it are left for the caller to refuse.
    if (More() && Peek() == '0') {
      ++at_;
    } else if (!Digits()) {
      return Fail("invalid number");
    }
    if (More() && Peek() == '.') {
      ++at_;
      if (!Digits()) return Fail("invalid fraction");
    }
    if (More() && (Peek() == 'e' || Peek() == 'E')) {
      ++at_;
      if (More() && (Peek() == '+' || Peek() == '-')) ++at_;
      if (!Digits()) return Fail("invalid exponent");
    }
    *text = std::string(text_.substr(from, at_ - from));
    return true;
  }

  // Writes code as UTF-8 in one to four bytes: 0x20AC becomes E2 82 AC. String passes no
  // surrogates, as it has paired or refused them first.
  static void Encode(std::uint32_t code, std::string* out) {
    if (code < 0x80) {
      *out += static_cast<char>(code);
    } else if (code < 0x800) {
      *out += static_cast<char>(0xC0 | code >> 6);
      *out += static_cast<char>(0x80 | (code & 63));
    } else if (code < 0x10000) {
      *out += static_cast<char>(0xE0 | code >> 12);
      *out += static_cast<char>(0x80 | ((code >> 6) & 63));
      *out += static_cast<char>(0x80 | (code & 63));
    } else {
      *out += static_cast<char>(0xF0 | code >> 18);
      *out += static_cast<char>(0x80 | ((code >> 12) & 63));
      *out += static_cast<char>(0x80 | ((code >> 6) & 63));
      *out += static_cast<char>(0x80 | (code & 63));
    }
  }

  bool Hex4(std::uint32_t* code) {
    // at_ never passes the end of the text, so the subtraction cannot wrap; the check also covers
    // the four Peek calls below.
    if (text_.size() - at_ < 4) return Fail("short \\u escape");
    *code = 0;
    for (int i = 0; i < 4; ++i) {
      unsigned char c = Peek();
      int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (digit < 0) return Fail("invalid \\u escape");
      *code = *code * 16 + static_cast<std::uint32_t>(digit);
      ++at_;
    }
    return true;
  }

  // One UTF-8 character as RFC 3629 has it, copied to out.
  bool Utf8(std::string* out) {
    unsigned char lead = Peek();
    // C0 and C1 could only start overlong forms, and F5 and above would pass 0x10FFFF, so they get
    // length 0 like a stray continuation byte.
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                       : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (length == 0 || text_.size() - at_ < length) return Fail("invalid UTF-8");
    std::uint32_t code = length == 1 ? lead : length == 2 ? lead & 31 : length == 3 ? lead & 15 : lead & 7;
    for (std::size_t i = 1; i < length; ++i) {
      auto next = static_cast<unsigned char>(text_[at_ + i]);
      if ((next & 0xC0) != 0x80) return Fail("invalid UTF-8");
      code = code << 6 | (next & 63);
    }
    // The smallest code that needs this length; anything lower is an overlong form, such as E0 80
    // 80 for 0.
    std::uint32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : length == 4 ? 0x10000 : 0;
    // Also refuses surrogates written directly as bytes: ED A0 80 decodes to 0xD800.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return Fail("invalid UTF-8");
    out->append(text_.substr(at_, length));
    at_ += length;
    return true;
  }

  // Entered with at_ on the opening quote and leaves it after the closing one. Object uses it for
  // member names too, so duplicates are compared after escapes are decoded.
  bool String(std::string* out) {
    ++at_;  // the quote
    out->clear();
    for (;;) {
      if (!More()) return Fail("unterminated string");
      unsigned char c = Peek();
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20) return Fail("control byte in a string");
      if (c != '\\') {
        if (!Utf8(out)) return false;
        continue;
      }
      ++at_;
      if (!More()) return Fail("unterminated escape");
      char e = static_cast<char>(Peek());
      ++at_;
      switch (e) {
        case '"': *out += '"'; break;
        case '\\': *out += '\\'; break;
        case '/': *out += '/'; break;
        case 'b': *out += '\b'; break;
        case 'f': *out += '\f'; break;
        case 'n': *out += '\n'; break;
        case 'r': *out += '\r'; break;
        case 't': *out += '\t'; break;
        case 'u': {
          std::uint32_t code = 0;
          if (!Hex4(&code)) return false;
          if (code >= 0xDC00 && code <= 0xDFFF) return Fail("lone low surrogate");
          if (code >= 0xD800 && code <= 0xDBFF) {
            std::uint32_t low = 0;
            if (text_.substr(at_, 2) != "\\u") return Fail("lone high surrogate");
            at_ += 2;
            if (!Hex4(&low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return Fail("lone high surrogate");
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          }
          Encode(code, out);
          break;
        }
        default: return Fail("invalid escape");
      }
    }
  }

  bool Array(Value* value, int depth) {
    value->kind = Value::Kind::Array;
    ++at_;
    Space();
    // An empty array is recognised only here, before the first element; after a comma, "]" goes to
    // Parse and fails, which refuses "[1,]".
    if (More() && Peek() == ']') {
      ++at_;
      return true;
    }
    for (;;) {
      Space();
      value->items.emplace_back();
      // The pointer into items stays valid during the call, because the nested Parse grows only
      // the element's own vectors.
      if (!Parse(&value->items.back(), depth + 1)) return false;
      Space();
      if (!More()) return Fail("unterminated array");
      if (Peek() == ']') {
        ++at_;
        return true;
      }
      if (Peek() != ',') return Fail("expected , or ]");
      ++at_;
    }
  }

  bool Object(Value* value, int depth) {
    value->kind = Value::Kind::Object;
    ++at_;
    Space();
    if (More() && Peek() == '}') {
      ++at_;
      return true;
    }
    for (;;) {
      Space();
      if (!More() || Peek() != '"') return Fail("expected a member name");
      std::string name;
      if (!String(&name)) return false;
      // Checked before the name is stored, as it would otherwise find itself.
      if (value->Find(name) != nullptr) return Fail("duplicate member");
      Space();
      if (!More() || Peek() != ':') return Fail("expected :");
      ++at_;
      Space();
      value->names.push_back(name);
      value->items.emplace_back();
      if (!Parse(&value->items.back(), depth + 1)) return false;
      Space();
      if (!More()) return Fail("unterminated object");
      if (Peek() == '}') {
        ++at_;
        return true;
      }
      if (Peek() != ',') return Fail("expected , or }");
      ++at_;
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::string error_;
};

// RFC 4648 base64 with padding back to bytes; false for any other text.
inline bool DecodeBase64(std::string_view text, std::string* bytes) {
  bytes->clear();
  if (text.size() % 4 != 0) return false;
  auto digit = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    return c == '+' ? 62 : c == '/' ? 63 : -1;
  };
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    // Padding counts only in the last group of four; elsewhere "=" has no digit value and is
    // refused.
    int pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
    // One "=" is allowed only as the final character, so "ab=c" fails here.
    if (pad == 1 && text[i + 2] == '=') return false;
    std::uint32_t group = 0;
    for (int k = 0; k < 4; ++k) {
      int d = k >= 4 - pad ? 0 : digit(text[i + k]);
      if (d < 0) return false;
      // Four 6-bit digits make 24 bits, with padding as zeros: "TWE=" gives 0x4D6100, of which the
      // first two bytes, "Ma", are kept.
      group = group << 6 | static_cast<std::uint32_t>(d);
    }
    *bytes += static_cast<char>(group >> 16);
    if (pad < 2) *bytes += static_cast<char>((group >> 8) & 255);
    if (pad < 1) *bytes += static_cast<char>(group & 255);
  }
  return true;
}

// The exact bytes of a text member written by the report: its _base64 companion decoded
// when there is one, the string itself otherwise. False when neither is usable.
inline bool ExactText(const Value& object, std::string_view name, std::string* bytes) {
  const Value* text = object.Find(name);
  if (text == nullptr || text->kind != Value::Kind::String) return false;
  // A companion that is present decides the result: if it is not a string or does not decode, the
  // call fails instead of falling back to the plain text.
  const Value* exact = object.Find(std::string(name) + "_base64");
  if (exact == nullptr) {
    *bytes = text->text;
    return true;
  }
  return exact->kind == Value::Kind::String && DecodeBase64(exact->text, bytes);
}

}  // namespace jsontest
