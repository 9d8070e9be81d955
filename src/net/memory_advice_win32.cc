// memory_advice_win32.cc - advice to the system on how a large block of memory is used.
#include "net/memory_advice.h"

// Large pages need a privilege that a download has no business asking for.
void AdviseHugePages(void*, std::size_t) {}
