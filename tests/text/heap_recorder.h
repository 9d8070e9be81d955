// heap_recorder.h - a stand-in for the text heap that records every block and can fail one.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <map>

#include "text/text_heap.h"

// Installs itself as TextHeap() for its lifetime. Blocks still come from malloc, so a
// text released with plain free elsewhere stays sound.
class HeapRecorder {
 public:
  HeapRecorder() : saved_(TextHeap()) {
    active_ = this;
    TextHeap().allocate = &Allocate;
    TextHeap().release = &Release;
  }
  ~HeapRecorder() {
    TextHeap() = saved_;
    active_ = nullptr;
  }
  HeapRecorder(const HeapRecorder&) = delete;
  HeapRecorder& operator=(const HeapRecorder&) = delete;

  // Makes the allocation with this index (0 = the next one) return null; -1 for none.
  void FailAllocation(int index) { failAt_ = allocations_ + index; }
  void FailEveryAllocation() { failAll_ = true; }

  int Allocations() const { return allocations_; }
  std::size_t LiveBlocks() const { return live_.size(); }
  // The size the block was allocated with, or 0 when it is not a live block of this heap.
  std::size_t SizeOf(const void* block) const {
    auto it = live_.find(block);
    return it == live_.end() ? 0 : it->second;
  }

 private:
  static void* Allocate(std::size_t size) {
    HeapRecorder& self = *active_;
    int index = self.allocations_++;
    if (self.failAll_ || index == self.failAt_) return nullptr;
    void* block = std::malloc(size);
    if (block != nullptr) self.live_[block] = size;
    return block;
  }
  static void Release(void* block) {
    if (block != nullptr) active_->live_.erase(block);
    std::free(block);
  }

  static inline HeapRecorder* active_ = nullptr;
  TextHeapCalls saved_;
  std::map<const void*, std::size_t> live_;
  int allocations_ = 0;
  int failAt_ = -1;
  bool failAll_ = false;
};
