// header_fields.cc - reading fields of a received header block.
#include "text/header_fields.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "text/number32.h"
#include "text/text_heap.h"

namespace {

// Bytes 0x01 to 0x20 and 0x80 to 0xFF; the NUL is neither a separator nor a token byte.
bool IsSeparator(char c) {
  auto byte = static_cast<unsigned char>(c);
  return (byte >= 0x01 && byte <= 0x20) || byte >= 0x80;
}

bool IsTokenByte(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte >= 0x21 && byte <= 0x7F;
}

std::int32_t Fold(char c) {
  auto value = static_cast<std::int32_t>(static_cast<signed char>(c));
  return value >= 'a' && value <= 'z' ? value - ('a' - 'A') : value;
}

const char* SkipSeparators(const char* p) {
  while (IsSeparator(*p)) ++p;
  return p;
}

const char* SkipToken(const char* p) {
  while (IsTokenByte(*p)) ++p;
  return p;
}

struct Value {
  const char* begin;
  const char* end;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The field line after p whose name is name (its colon included), matched whole and case
// folded: its value runs from after the colon and any space or tab to the end of the line,
// without the line's CR. Null when no later line has that name.
const char* NextField(const char* p, const char* name, Value& value) {
  while (*p != '\0') {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    if (*p == '\0') break;
    const char* n = name;
    while (*n != '\0' && Fold(*p) == Fold(*n)) {
      ++p;
      ++n;
    }
    const char* line = p;
    while (*p != '\0' && *p != '\n') ++p;
    if (*n != '\0') continue;  // another name; p is at its line's end
    while (IsBlank(*line)) ++line;
    const char* end = p;
    if (end > line && end[-1] == '\r') --end;
    value = Value{line, end};
    return p;
  }
  return nullptr;
}

// The first word of the first field of that name, up to a space or a byte below 0x20; false
// when there is none. Bytes from 0x80 up stay in it: a Location in raw UTF-8, cut at its
// first such byte, would name another resource.
bool FindValue(const char* block, const char* name, Value& value) {
  Value line{};
  if (NextField(block, name, line) == nullptr) return false;
  const char* end = line.begin;
  while (end < line.end && (IsTokenByte(*end) || static_cast<unsigned char>(*end) >= 0x80)) ++end;
  value = Value{line.begin, end};
  return true;
}

// Case-folded equality of a range and a keyword, whole.
bool Equals(const char* begin, const char* end, const char* keyword) {
  for (; begin < end; ++begin, ++keyword) {
    if (*keyword == '\0' || Fold(*begin) != Fold(*keyword)) return false;
  }
  return *keyword == '\0';
}

}  // namespace

int UnfoldHeader(char* text) {
  char* p = text;
  while (*p != '\0') {
    if (*p != '\r' && *p != '\n') {
      ++p;
      continue;
    }
    char* run = p;
    while (*p == '\r' || *p == '\n') ++p;
    if (*p == ' ' || *p == '\t') std::memset(run, ' ', static_cast<std::size_t>(p - run));
  }
  return 0;
}

char* FindHeaderField(const char* block, const char* name) {
  Value value{};
  if (!FindValue(block, name, value)) return nullptr;
  auto size = static_cast<std::size_t>(value.end - value.begin);
  auto* text = static_cast<char*>(TextHeap().allocate(size + 1));
  if (text == nullptr) return nullptr;
  std::memcpy(text, value.begin, size);
  text[size] = '\0';
  return text;
}

std::int32_t ParseStatusCode(const char* text) {
  const char* p = SkipSeparators(text);
  if (*p == '\0') return -1;
  p = SkipToken(p);
  // Taken as unsigned, so every negative number is above 999 too.
  auto code = static_cast<std::uint32_t>(StrToLong32(p, nullptr, 10));
  return code > 999 ? -1 : static_cast<std::int32_t>(code);
}

// Both read the values where they stand in the block rather than from copies, so that a
// short heap cannot turn a chunked body into a plain one.
std::uint64_t GetContentLength(const char* block) {
  std::uint64_t length = kNoContentLength;
  Value value{};
  for (const char* p = block; (p = NextField(p, "Content-Length:", value)) != nullptr;) {
    const char* q = value.begin;
    std::uint64_t number = 0;
    bool digits = false;
    for (; q < value.end && *q >= '0' && *q <= '9'; ++q) {
      auto digit = static_cast<std::uint64_t>(*q - '0');
      if (number > (kNoContentLength - 1 - digit) / 10) return kNoContentLength;  // all ones is none
      number = number * 10 + digit;
      digits = true;
    }
    while (q < value.end && IsBlank(*q)) ++q;
    // Anything else in the value, or a second length that differs, leaves no length at all.
    if (!digits || q != value.end || (length != kNoContentLength && number != length)) return kNoContentLength;
    length = number;
  }
  return length;
}

TransferMode GetTransferEncoding(const char* block) {
  // Every field of that name adds to one list of codings; the last one decides.
  bool present = false;
  int codings = 0;
  Value last{};
  Value value{};
  for (const char* p = block; (p = NextField(p, "Transfer-Encoding:", value)) != nullptr;) {
    present = true;
    for (const char* q = value.begin; q < value.end;) {
      const char* begin = q;
      while (q < value.end && *q != ',') ++q;
      const char* end = q;
      if (q < value.end) ++q;
      while (begin < end && IsBlank(*begin)) ++begin;
      while (end > begin && IsBlank(end[-1])) --end;
      if (begin == end) continue;
      last = Value{begin, end};
      ++codings;
    }
  }
  if (!present || codings == 0) return TransferMode::Unspecified;
  if (Equals(last.begin, last.end, "chunked")) return TransferMode::Chunked;
  if (codings == 1 && Equals(last.begin, last.end, "identity")) return TransferMode::Identity;
  return TransferMode::Unspecified;
}

const char* NextLine(const char* text) {
  const char* p = text;
  while (*p != '\0' && *p != '\n') ++p;
  return *p == '\n' ? p + 1 : p;
}

char* NextLine(char* text) { return const_cast<char*>(NextLine(static_cast<const char*>(text))); }

std::int32_t CompareNoCase(const char* first, const char* second, std::int32_t n) {
  // 64 bits, so that n - 1 cannot overflow for the most negative n.
  for (std::int64_t i = 0;; ++i) {
    std::int32_t a = Fold(first[i]);
    std::int32_t b = Fold(second[i]);
    if (a != b) return a - b;
    if (a == 0 || i >= std::int64_t{n} - 1) return 0;
  }
}

std::int32_t AppendFormat(char* buffer, std::int32_t capacity, const char* format, ...) {
  if (capacity <= 0) return -1;
  auto room = static_cast<std::size_t>(capacity);
  // No NUL within the capacity: the buffer holds no text that fits it, so nothing is written.
  const void* nul = std::memchr(buffer, '\0', room);
  if (nul == nullptr) return -1;
  auto length = static_cast<std::size_t>(static_cast<const char*>(nul) - buffer);
  room -= length;
  va_list arguments;
  va_start(arguments, format);
  int written = std::vsnprintf(buffer + length, room, format, arguments);
  va_end(arguments);
  if (written < 0) {
    buffer[length] = '\0';
    return -1;
  }
  return static_cast<std::size_t>(written) < room ? written : -1;
}
