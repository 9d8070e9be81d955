// heap_text.h - an owned text that the text unit delivered: freed with FreeString when its
// owner goes, so that no path out of a function has to free by hand.
#pragma once

#include <memory>

#include "text/url.h"

struct HeapTextDeleter {
  void operator()(char* text) const { FreeString(&text); }
};
using HeapText = std::unique_ptr<char, HeapTextDeleter>;

// Hands a HeapText to a function that delivers through a char** out-parameter: the old text
// is released first, and whatever the function delivered is owned once the call is over.
class TextOut {
 public:
  explicit TextOut(HeapText& text) : text_(text) { text_.reset(); }
  ~TextOut() { text_.reset(raw_); }
  TextOut(const TextOut&) = delete;
  TextOut& operator=(const TextOut&) = delete;
  operator char**() { return &raw_; }

 private:
  HeapText& text_;
  char* raw_ = nullptr;
};

inline HeapText CopyText(const char* text) { return HeapText(DupString(text)); }
