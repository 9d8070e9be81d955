// header_fields_fuzzer.cc - the header block functions on arbitrary blocks, each checked
// against a plain reference of the same rules.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "text/header_fields.h"
#include "text/url.h"

namespace {

using fuzzing::RecordingHeap;

unsigned char Fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trim(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// The values of every field line called name, in order: a line's name is matched whole
// (after any leading blanks and CRs), and its value is the rest of the line without the
// blanks after the colon and without one CR at its end.
std::vector<std::string> ReferenceValues(const char* block, const std::string& name) {
  std::vector<std::string> values;
  std::string text(block);
  for (std::size_t start = 0; start < text.size();) {
    std::size_t lf = text.find('\n', start);
    std::string line = text.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
    start = lf == std::string::npos ? text.size() : lf + 1;
    std::size_t at = line.find_first_not_of(" \t\r");
    if (at == std::string::npos || line.size() - at < name.size()) continue;
    bool match = true;
    for (std::size_t i = 0; match && i < name.size(); ++i) {
      match = Fold(static_cast<unsigned char>(line[at + i])) == Fold(static_cast<unsigned char>(name[i]));
    }
    if (!match) continue;
    std::string value = line.substr(at + name.size());
    if (!value.empty() && value.back() == '\r') value.pop_back();
    std::size_t first = value.find_first_not_of(" \t");
    values.push_back(first == std::string::npos ? "" : value.substr(first));
  }
  return values;
}

// The value FindHeaderField must deliver; found is false where it must give null.
std::string ReferenceFind(const char* block, const char* name, bool* found) {
  std::vector<std::string> values = ReferenceValues(block, name);
  *found = !values.empty();
  return values.empty() ? "" : Trim(values[0]);
}

// The non-empty members of a comma-separated value, each trimmed.
std::vector<std::string> Members(const std::string& value) {
  std::vector<std::string> members;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = value.find(',', start);
    std::string member = Trim(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!member.empty()) members.push_back(member);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return members;
}

LengthField ReferenceLength(const char* block, std::uint64_t* length) {
  const unsigned __int128 largest = (std::uint64_t{1} << 63) - 1;
  std::vector<std::uint64_t> numbers;
  for (const std::string& value : ReferenceValues(block, "Content-Length:")) {
    std::vector<std::string> members = Members(value);
    if (members.empty()) return LengthField::Invalid;
    for (const std::string& member : members) {
      if (member.find_first_not_of("0123456789") != std::string::npos) return LengthField::Invalid;
      unsigned __int128 number = 0;
      for (char c : member) {
        number = number * 10 + static_cast<unsigned>(c - '0');
        if (number > largest) return LengthField::Invalid;
      }
      numbers.push_back(static_cast<std::uint64_t>(number));
    }
  }
  if (numbers.empty()) return LengthField::Absent;
  for (std::uint64_t number : numbers) {
    if (number != numbers[0]) return LengthField::Invalid;
  }
  *length = numbers[0];
  return LengthField::Valid;
}

TransferMode ReferenceEncoding(const char* block, bool* present) {
  std::vector<std::string> codings;
  for (const std::string& value : ReferenceValues(block, "Transfer-Encoding:")) {
    for (const std::string& coding : Members(value)) codings.push_back(coding);
  }
  *present = !codings.empty();
  auto is = [](const std::string& coding, const std::string& keyword) {
    if (coding.size() != keyword.size()) return false;
    for (std::size_t i = 0; i < coding.size(); ++i) {
      if (Fold(static_cast<unsigned char>(coding[i])) != Fold(static_cast<unsigned char>(keyword[i]))) return false;
    }
    return true;
  };
  if (codings.empty()) return TransferMode::Unspecified;
  if (is(codings.back(), "chunked")) return TransferMode::Chunked;
  if (codings.size() == 1 && is(codings[0], "identity")) return TransferMode::Identity;
  return TransferMode::Unspecified;
}

// "HTTP/" DIGIT "." DIGIT SP 3DIGIT, then SP, CR LF, LF or the end of the text.
std::int32_t ReferenceStatus(const char* text) {
  std::string line(text);
  auto digit = [&line](std::size_t i) { return i < line.size() && line[i] >= '0' && line[i] <= '9'; };
  if (line.compare(0, 5, "HTTP/") != 0 || !digit(5) || line.size() < 9 || line[6] != '.' || !digit(7) ||
      line[8] != ' ' || !digit(9) || !digit(10) || !digit(11)) {
    return -1;
  }
  std::string after = line.substr(12, 2);
  if (!after.empty() && after[0] != ' ' && after[0] != '\n' && after != "\r\n") return -1;
  return std::stoi(line.substr(9, 3));
}

// An exactly sized heap copy, so that a read past the NUL is a finding.
char* ExactCopy(const std::string& text) {
  auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

void CheckFind(const char* block, const char* name) {
  bool found = false;
  std::string expected = ReferenceFind(block, name, &found);
  {
    RecordingHeap heap;
    char* value = FindHeaderField(block, name);
    FUZZ_CHECK((value != nullptr) == found);
    if (value != nullptr) {
      FUZZ_CHECK(expected == value);
      FreeString(&value);
    }
    FUZZ_CHECK(heap.live() == 0);
  }
  // Short of memory the field reads as absent, and nothing is left behind.
  RecordingHeap failing(0);
  char* value = FindHeaderField(block, name);
  FUZZ_CHECK(value == nullptr);
  FUZZ_CHECK(failing.live() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);

  char* folded = ExactCopy(input);
  FUZZ_CHECK(UnfoldHeader(folded) == 0);
  // Unfolding works up to the NUL and never moves it.
  std::string text(input.c_str());
  FUZZ_CHECK(std::memcmp(folded, fuzzing::ReferenceUnfold(text).c_str(), text.size() + 1) == 0);
  FUZZ_CHECK(std::memcmp(folded + text.size(), input.data() + text.size(), size - text.size()) == 0);
  const char* block = folded;

  FUZZ_CHECK(ParseStatusCode(block) == ReferenceStatus(block));

  // The names the driver uses, and one taken from the block so that odd names match too.
  std::string second = NextLine(block);
  std::string own = second.substr(0, second.find_first_of(" \t\r\n"));
  for (const char* name : {"Location:", "Content-Length:", "Transfer-Encoding:", own.c_str()}) {
    CheckFind(block, name);
  }

  std::uint64_t expectedLength = 12345;
  LengthField expectedField = ReferenceLength(block, &expectedLength);
  std::optional<std::uint64_t> expectedValid;
  if (expectedField == LengthField::Valid) expectedValid = expectedLength;
  bool expectedPresent = false;
  TransferMode expectedMode = ReferenceEncoding(block, &expectedPresent);
  for (int memory = 0; memory < 2; ++memory) {
    // Each answers without memory too.
    RecordingHeap heap(memory == 0 ? -1 : 0);
    std::uint64_t length = 12345;
    FUZZ_CHECK(ReadContentLength(block, &length) == expectedField);
    FUZZ_CHECK(length == expectedLength);
    FUZZ_CHECK(GetContentLength(block) == expectedValid);
    FUZZ_CHECK(HasTransferEncoding(block) == expectedPresent);
    FUZZ_CHECK(GetTransferEncoding(block) == expectedMode);
    FUZZ_CHECK(heap.live() == 0);
  }

  const char* next = NextLine(block);
  FUZZ_CHECK(next >= block && next <= block + text.size());
  std::free(folded);
  return 0;
}
