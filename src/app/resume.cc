// resume.cc - Content-Range, validators, and the request lines of a resumed download.
#include "app/resume.h"

#include <cstring>

#include "text/header_fields.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The value of the first field called name (without its colon), trimmed; false when there
// is none. The status line is no field.
bool FieldValue(const char* block, const char* name, std::string* value) {
  std::size_t length = std::strlen(name);
  for (const char* line = NextLine(block); *line != '\0' && *line != '\r' && *line != '\n'; line = NextLine(line)) {
    if (CompareNoCase(line, name, static_cast<std::int32_t>(length)) != 0 || line[length] != ':') continue;
    const char* start = line + length + 1;
    const char* end = start;
    while (*end != '\0' && *end != '\r' && *end != '\n') ++end;
    while (start < end && IsBlank(*start)) ++start;
    while (end > start && IsBlank(end[-1])) --end;
    value->assign(start, end);
    return true;
  }
  return false;
}

// 1*DIGIT at *at, which moves past it; false when there is none or it needs more than 63
// bits, as a Content-Length would.
bool ReadNumber(const char** at, std::uint64_t* number) {
  const char* p = *at;
  std::uint64_t n = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    unsigned digit = static_cast<unsigned>(*p - '0');
    if (n > (kMaxContentLength - digit) / 10) return false;
    n = n * 10 + digit;
  }
  if (p == *at) return false;
  *at = p;
  *number = n;
  return true;
}

// No byte of it may break the request line it goes into.
bool IsPrintable(const std::string& text) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7F) return false;
  }
  return !text.empty();
}

}  // namespace

ContentRange ParseContentRange(const char* block) {
  ContentRange range;
  std::string value;
  if (!FieldValue(block, "Content-Range", &value) || value.size() < 6 ||
      CompareNoCase(value.c_str(), "bytes ", 6) != 0) {
    return range;
  }
  const char* p = value.c_str() + 6;
  while (IsBlank(*p)) ++p;
  if (*p == '*') {
    ++p;
    range.unsatisfied = true;
  } else {
    if (!ReadNumber(&p, &range.first) || *p++ != '-' || !ReadNumber(&p, &range.last)) return range;
    if (range.last < range.first) return range;
  }
  if (*p++ != '/') return range;
  if (*p == '*' && !range.unsatisfied) {
    ++p;
  } else {
    std::uint64_t length = 0;
    if (!ReadNumber(&p, &length) || (!range.unsatisfied && range.last >= length)) return range;
    range.length = length;
  }
  range.valid = *p == '\0';
  return range;
}

std::string ResponseValidator(const char* block) {
  std::string value;
  if (FieldValue(block, "ETag", &value) && value.size() >= 2 && value.front() == '"' && IsPrintable(value)) {
    return value;
  }
  if (FieldValue(block, "Last-Modified", &value) && IsPrintable(value)) return value;
  return "";
}

bool SameResource(const char* block, const std::string& stored) {
  if (stored.empty()) return true;
  std::string value;
  // ResponseValidator keeps an ETag only when it is strong, so a stored one begins with '"'.
  if (!FieldValue(block, stored.front() == '"' ? "ETag" : "Last-Modified", &value)) return false;
  return value == stored;
}

std::vector<std::string> ResumeLines(std::uint64_t size, const std::string& validator) {
  std::vector<std::string> lines{"Range: bytes=" + std::to_string(size) + "-"};
  // A validator read back from the file system is data like any other.
  if (IsPrintable(validator)) lines.push_back("If-Range: " + validator);
  return lines;
}
