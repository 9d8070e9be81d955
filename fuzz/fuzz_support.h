// fuzz_support.h - what the fuzz targets share: a failing check, a recording text heap,
// and the number conversion the references use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "text/text_heap.h"

// A broken rule is a finding: say which, and abort so that libFuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                          \
  do {                                                                                 \
    if (!(condition)) {                                                                \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                    \
    }                                                                                  \
  } while (0)

namespace fuzzing {

// Stands in for TextHeap() while it lives: counts live blocks and fails the allocation
// with index failAt (counted from 0; -1 for none).
class RecordingHeap {
 public:
  explicit RecordingHeap(int failAt = -1) : saved_(TextHeap()), failAt_(failAt) {
    active_ = this;
    TextHeap().allocate = &Allocate;
    TextHeap().release = &Release;
  }
  ~RecordingHeap() {
    TextHeap() = saved_;
    active_ = nullptr;
  }
  RecordingHeap(const RecordingHeap&) = delete;
  RecordingHeap& operator=(const RecordingHeap&) = delete;

  int live() const { return live_; }
  int allocations() const { return allocations_; }
  bool failed() const { return failed_; }

 private:
  static void* Allocate(std::size_t size) {
    RecordingHeap& self = *active_;
    if (self.allocations_++ == self.failAt_) {
      self.failed_ = true;
      return nullptr;
    }
    void* block = std::malloc(size);
    if (block != nullptr) ++self.live_;
    return block;
  }
  static void Release(void* block) {
    if (block != nullptr) --active_->live_;
    std::free(block);
  }

  static inline RecordingHeap* active_ = nullptr;
  TextHeapCalls saved_;
  int failAt_;
  int allocations_ = 0;
  int live_ = 0;
  bool failed_ = false;
};

// Each run of CRs and LFs that a space or a tab follows becomes as many spaces.
inline std::string ReferenceUnfold(std::string text) {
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

inline bool IsCSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// strtoul where unsigned long has 32 bits, in base 10 or 16, written plainly.
inline std::uint32_t ReferenceStrToUL32(const char* text, int base) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (IsCSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && HexValue(p[2]) >= 0) p += 2;
  std::uint64_t value = 0;
  bool overflow = false;
  for (;; ++p) {
    int digit = HexValue(*p);
    if (digit < 0 || digit >= base) break;
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    if (value > 0xFFFFFFFFu) {
      overflow = true;
      value = 0xFFFFFFFFu;
    }
  }
  if (overflow) return 0xFFFFFFFFu;
  auto result = static_cast<std::uint32_t>(value);
  return negative ? 0u - result : result;
}

}  // namespace fuzzing
