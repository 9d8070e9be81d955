// stream.h - CStream, the growable byte buffer behind both HTTP message buffers.
#pragma once

#include <cstddef>

class CSocket;

class CStream {
 public:
  CStream() = default;
  CStream(const CStream&) = delete;
  CStream& operator=(const CStream&) = delete;
  virtual ~CStream() {}  // the derived class releases the block
  virtual int Send(CSocket& socket) = 0;
  virtual int Receive(CSocket& socket) = 0;

  // At least n bytes free after the text, growing by the larger of n and growStep. When
  // the block cannot grow, everything stays as it was and fewer bytes are free.
  void Reserve(std::size_t n);
  void Append(const char* text);  // the bytes and a NUL; nothing when the block cannot grow
  void AppendByte(char b);
  void Clear();  // also forgets that an Append fell short

  // Sizes are std::size_t, not 32 bits, so that a body of 4 GiB or more is kept whole.
  std::size_t capacity = 0;
  std::size_t length = 0;
  std::size_t growStep = 512;
  char* data = nullptr;
  // An Append or AppendByte since the last Clear found no room: the text is not what was
  // composed, and must not go out as if it were.
  bool fellShort = false;
};

// The allocator behind every block: realloc unless a test puts in its own. It behaves as
// realloc (null on failure, the old block untouched); its blocks go back with free.
using BlockAllocator = void* (*)(void* block, std::size_t size);
BlockAllocator& StreamAllocator();

// Calls the stream's Send or Receive with the socket and drops the result.
CSocket& operator<<(CSocket& socket, CStream& stream);
CSocket& operator>>(CSocket& socket, CStream& stream);
