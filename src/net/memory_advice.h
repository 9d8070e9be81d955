// memory_advice.h - advice to the system on how a large block of memory is used.
#pragma once

#include <cstddef>

// Asks for transparent huge pages over every page that the block touches, where the
// system has them; nothing elsewhere. The block stays as it is either way.
void AdviseHugePages(void* block, std::size_t size);
