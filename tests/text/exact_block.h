// exact_block.h - texts in heap blocks of exactly their size, so that the sanitizer reports
// any read past their end.
#pragma once

#include <cstring>
#include <memory>
#include <string_view>

// The text and its NUL, and nothing after it.
inline std::unique_ptr<char[]> ExactCopy(std::string_view text) {
  auto block = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(block.get(), text.data(), text.size());
  block[text.size()] = '\0';
  return block;
}

// The bytes of text without a NUL.
inline std::unique_ptr<char[]> Unterminated(std::string_view text) {
  auto block = std::make_unique<char[]>(text.size());
  std::memcpy(block.get(), text.data(), text.size());
  return block;
}
