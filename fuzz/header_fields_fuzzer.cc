// header_fields_fuzzer.cc - the header block functions on arbitrary blocks, each checked
// against a plain reference of the same rules.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "text/header_fields.h"
#include "text/url.h"

namespace {

using fuzzing::RecordingHeap;

bool IsSeparator(unsigned char c) { return (c >= 0x01 && c <= 0x20) || c >= 0x80; }
bool IsToken(unsigned char c) { return c >= 0x21 && c <= 0x7F; }
unsigned char Fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

const unsigned char* Bytes(const char* text) { return reinterpret_cast<const unsigned char*>(text); }

std::string ReferenceUnfold(std::string text) {
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\r' && text[i] != '\n') {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && (text[end] == '\r' || text[end] == '\n')) ++end;
    if (end < text.size() && (text[end] == ' ' || text[end] == '\t')) {
      for (std::size_t j = i; j < end; ++j) text[j] = ' ';
    }
    i = end;
  }
  return text;
}

// The value FindHeaderField must deliver; found is false where it must give null.
std::string ReferenceFind(const char* block, const char* name, bool* found) {
  *found = false;
  const unsigned char* p = Bytes(block);
  std::size_t nameLength = std::strlen(name);
  for (;;) {
    while (IsSeparator(*p)) ++p;
    if (*p == 0) return "";
    const unsigned char* token = p;
    while (IsToken(*p)) ++p;
    std::size_t n = static_cast<std::size_t>(p - token);
    bool match = n <= nameLength;
    for (std::size_t i = 0; match && i < n; ++i) match = Fold(token[i]) == Fold(Bytes(name)[i]);
    if (match) {
      while (IsSeparator(*p)) ++p;
      const unsigned char* value = p;
      while (IsToken(*p)) ++p;
      *found = true;
      return std::string(reinterpret_cast<const char*>(value), static_cast<std::size_t>(p - value));
    }
    while (*p != 0 && *p != '\n') ++p;
    if (*p == 0) return "";
    ++p;
  }
}

std::int32_t ReferenceStatus(const char* text) {
  const unsigned char* p = Bytes(text);
  while (IsSeparator(*p)) ++p;
  if (*p == 0) return -1;
  while (IsToken(*p)) ++p;
  while (fuzzing::IsCSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  std::uint64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > 1000) value = 1000;  // past 999 every value gives the same
  }
  if (value > 999 || (negative && value != 0)) return -1;
  return static_cast<std::int32_t>(value);
}

TransferMode ReferenceEncoding(const std::string& value) {
  auto prefixOf = [&value](const char* keyword) {
    if (value.empty() || value.size() > std::strlen(keyword)) return false;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (Fold(static_cast<unsigned char>(value[i])) != Fold(static_cast<unsigned char>(keyword[i]))) return false;
    }
    return true;
  };
  if (prefixOf("chunked")) return TransferMode::Chunked;
  if (prefixOf("identity")) return TransferMode::Identity;
  return TransferMode::Unspecified;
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
  FUZZ_CHECK(std::memcmp(folded, ReferenceUnfold(text).c_str(), text.size() + 1) == 0);
  FUZZ_CHECK(std::memcmp(folded + text.size(), input.data() + text.size(), size - text.size()) == 0);
  const char* block = folded;

  FUZZ_CHECK(ParseStatusCode(block) == ReferenceStatus(block));

  // The names the driver uses, and one taken from the block so that odd names match too.
  std::string second = NextLine(block);
  std::string own = second.substr(0, second.find_first_of(" \t\r\n"));
  for (const char* name : {"Location:", "Content-Length:", "Transfer-Encoding:", own.c_str()}) {
    CheckFind(block, name);
  }

  bool found = false;
  std::string length = ReferenceFind(block, "Content-Length:", &found);
  std::uint32_t expectedLength = found ? fuzzing::ReferenceStrToUL32(length.c_str(), 10) : 0xFFFFFFFFu;
  std::string coding = ReferenceFind(block, "Transfer-Encoding:", &found);
  TransferMode expectedMode = found ? ReferenceEncoding(coding) : TransferMode::Unspecified;
  {
    RecordingHeap heap;
    FUZZ_CHECK(GetContentLength(block) == expectedLength);
    FUZZ_CHECK(GetTransferEncoding(block) == expectedMode);
    FUZZ_CHECK(heap.live() == 0);
  }
  {
    // Both answer without memory.
    RecordingHeap failing(0);
    FUZZ_CHECK(GetContentLength(block) == expectedLength);
    FUZZ_CHECK(GetTransferEncoding(block) == expectedMode);
  }

  const char* next = NextLine(block);
  FUZZ_CHECK(next >= block && next <= block + text.size());
  std::free(folded);
  return 0;
}
