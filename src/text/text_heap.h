// text_heap.h - the C heap behind every text the text unit delivers, swappable by tests.
#pragma once

#include <cstddef>

// The calls that allocate and release delivered texts. Tests replace members (save the
// table, assign, restore) to count blocks or to make an allocation fail.
struct TextHeapCalls {
  void* (*allocate)(std::size_t size);
  void (*release)(void* block);
};

// The table in use; it starts as malloc and free.
TextHeapCalls& TextHeap();
