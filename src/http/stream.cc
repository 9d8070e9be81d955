// stream.cc - CStream, the growable byte buffer behind both HTTP message buffers.
#include "http/stream.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/memory_advice.h"

namespace {

constexpr std::size_t kHugeBlock = 4u << 20;

// A large block asks for transparent huge pages: faulting in a gigabyte 4 KiB at a time
// costs more than receiving it over loopback. Only touched pages count, so a block larger
// than its text costs no more memory than before. A large block is a mapping of its own.
void* ReallocBlock(void* block, std::size_t size) {
  void* result = std::realloc(block, size);
  if (result != nullptr && size >= kHugeBlock) AdviseHugePages(result, size);
  return result;
}

}  // namespace

BlockAllocator& StreamAllocator() {
  static BlockAllocator allocator = ReallocBlock;
  return allocator;
}

void CStream::Reserve(std::size_t n) {
  if (capacity - length >= n) return;
  std::size_t grow = std::max(n, growStep);
  if (grow > SIZE_MAX - capacity) return;  // a size that cannot be represented
  // realloc keeps the text and may move a large block without copying it.
  void* block = StreamAllocator()(data, capacity + grow);
  if (block == nullptr) return;
  data = static_cast<char*>(block);
  capacity += grow;
}

void CStream::Append(const char* text) {
  std::size_t k = std::strlen(text);
  Reserve(k + 1);
  if (capacity - length < k + 1) {
    fellShort = true;
    return;
  }
  std::memcpy(data + length, text, k + 1);
  length += k;
}

void CStream::AppendByte(char b) {
  Reserve(2);
  if (capacity - length < 2) {
    fellShort = true;
    return;
  }
  data[length] = b;
  data[length + 1] = '\0';
  ++length;
}

void CStream::Clear() {
  length = 0;
  fellShort = false;
  if (data != nullptr) data[0] = '\0';
}

CSocket& operator<<(CSocket& socket, CStream& stream) {
  stream.Send(socket);
  return socket;
}

CSocket& operator>>(CSocket& socket, CStream& stream) {
  stream.Receive(socket);
  return socket;
}
