// header_fields.cc - reading fields of a received header block.
#include "text/header_fields.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "text/text_heap.h"

namespace {

std::int32_t Fold(char c) {
  auto value = static_cast<std::int32_t>(static_cast<signed char>(c));
  return value >= 'a' && value <= 'z' ? value - ('a' - 'A') : value;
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

// The value of the first field of that name without the blanks around it; false when there
// is none. Everything between stays: a Location cut at a space or a high byte would name
// another resource.
bool FindValue(const char* block, const char* name, Value& value) {
  if (NextField(block, name, value) == nullptr) return false;
  while (value.end > value.begin && IsBlank(value.end[-1])) --value.end;
  return true;
}

// The comma-separated members of a field value, each without the blanks around it; empty
// members are passed over (RFC 9110 section 5.6.1).
class Members {
 public:
  explicit Members(const Value& value) : p_(value.begin), end_(value.end) {}
  bool Next(Value& member) {
    while (p_ < end_) {
      const char* begin = p_;
      while (p_ < end_ && *p_ != ',') ++p_;
      const char* end = p_;
      if (p_ < end_) ++p_;
      while (begin < end && IsBlank(*begin)) ++begin;
      while (end > begin && IsBlank(end[-1])) --end;
      if (begin != end) {
        member = Value{begin, end};
        return true;
      }
    }
    return false;
  }

 private:
  const char* p_;
  const char* end_;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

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
  const char* p = text;
  if (std::strncmp(p, "HTTP/", 5) != 0) return -1;
  p += 5;
  if (!IsDigit(p[0]) || p[1] != '.' || !IsDigit(p[2]) || p[3] != ' ') return -1;
  p += 4;
  if (!IsDigit(p[0]) || !IsDigit(p[1]) || !IsDigit(p[2])) return -1;
  const char* after = p + 3;
  if (*after != ' ' && *after != '\n' && *after != '\0' && !(after[0] == '\r' && after[1] == '\n')) return -1;
  return (p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0');
}

// Both read the values where they stand in the block rather than from copies, so that a
// short heap cannot turn a chunked body into a plain one.
LengthField ReadContentLength(const char* block, std::uint64_t* length) {
  bool any = false;
  std::uint64_t found = 0;
  Value value{};
  for (const char* p = block; (p = NextField(p, "Content-Length:", value)) != nullptr;) {
    Members members(value);
    Value member{};
    bool numbered = false;
    while (members.Next(member)) {
      std::uint64_t number = 0;
      for (const char* q = member.begin; q < member.end; ++q) {
        if (!IsDigit(*q)) return LengthField::Invalid;
        auto digit = static_cast<std::uint64_t>(*q - '0');
        // Past 63 bits no file can hold it, and it could meet a marker of "no length".
        if (number > (kMaxContentLength - digit) / 10) return LengthField::Invalid;
        number = number * 10 + digit;
      }
      if (any && number != found) return LengthField::Invalid;
      found = number;
      any = true;
      numbered = true;
    }
    if (!numbered) return LengthField::Invalid;  // an empty value
  }
  if (!any) return LengthField::Absent;
  *length = found;
  return LengthField::Valid;
}

std::optional<std::uint64_t> GetContentLength(const char* block) {
  std::uint64_t length = 0;
  if (ReadContentLength(block, &length) != LengthField::Valid) return std::nullopt;
  return length;
}

bool HasTransferEncoding(const char* block) {
  Value value{};
  Value member{};
  for (const char* p = block; (p = NextField(p, "Transfer-Encoding:", value)) != nullptr;) {
    if (Members(value).Next(member)) return true;
  }
  return false;
}

TransferMode GetTransferEncoding(const char* block) {
  // Every field of that name adds to one list of codings; the last one decides.
  int codings = 0;
  Value last{};
  Value value{};
  for (const char* p = block; (p = NextField(p, "Transfer-Encoding:", value)) != nullptr;) {
    Members members(value);
    for (Value member{}; members.Next(member); ++codings) last = member;
  }
  if (codings == 0) return TransferMode::Unspecified;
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
