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

// The first token of the field's value as a range of the block; false when the field is
// absent. The line's first token is compared while it is walked, so the block is passed
// over once.
bool FindValue(const char* block, const char* name, Value& value) {
  const char* p = block;
  for (;;) {
    p = SkipSeparators(p);
    if (*p == '\0') return false;
    // The token matches when each of its bytes equals the name's byte at the same place,
    // case folded; the name's NUL never equals a token byte.
    const char* n = name;
    bool match = true;
    for (; IsTokenByte(*p); ++p) {
      if (match && Fold(*p) == Fold(*n)) {
        ++n;
      } else {
        match = false;
      }
    }
    if (match) {
      const char* begin = SkipSeparators(p);
      value = Value{begin, SkipToken(begin)};
      return true;
    }
    while (*p != '\0' && *p != '\n') ++p;
    if (*p == '\0') return false;
    ++p;
  }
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

// Both read the value where it stands in the block rather than from a copy: the result is
// the same, and a short heap cannot turn a chunked body into a plain one.
std::uint32_t GetContentLength(const char* block) {
  Value value{};
  if (!FindValue(block, "Content-Length:", value)) return 0xFFFFFFFFu;
  // The value's token ends at a separator or the NUL, neither of which is a digit.
  return StrToULong32(value.begin, nullptr, 10);
}

TransferMode GetTransferEncoding(const char* block) {
  Value value{};
  if (!FindValue(block, "Transfer-Encoding:", value)) return TransferMode::Unspecified;
  auto n = static_cast<std::int32_t>(value.end - value.begin);
  // An empty value points at the block's NUL, so its first pair differs from any keyword.
  if (CompareNoCase("chunked", value.begin, n) == 0) return TransferMode::Chunked;
  if (CompareNoCase("identity", value.begin, n) == 0) return TransferMode::Identity;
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
