// memory_advice_posix.cc - advice to the system on how a large block of memory is used.
#include "net/memory_advice.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

void AdviseHugePages(void* block, std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Advice on part of a mapping would split it, so that realloc could no longer move it
  // without copying: the advice covers whole pages around the block.
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  auto start = reinterpret_cast<std::uintptr_t>(block) & ~(page - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(block) + size + page - 1) & ~(page - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
  (void)block;
  (void)size;
#endif
}
