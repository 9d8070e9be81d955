// http_content.h - HttpContent: a response body, plain until the peer closes or chunked.
#pragma once

#include "http/stream.h"

class HttpContent : public CStream {
 public:
  ~HttpContent() override;
  int Send(CSocket& socket) override;
  // Appends the body read from the socket. Returns 0, or -1 when a read failed (the
  // platform's last error tells why) or memory ran out (outOfMemory is then set).
  int Receive(CSocket& socket) override;

  bool chunked = false;
  int spare = 0;
  int error = 0;             // Windows Sockets code of a failed read; 0 when none
  bool outOfMemory = false;  // the body could not be held whole: it must not be saved
  // Called with length after each block added to the body; none when null.
  void (*progress)(void* context, std::size_t length) = nullptr;
  void* progressContext = nullptr;

 private:
  class Framing;  // the size lines and CR LF of a chunked body
  int ReceivePlain(CSocket& socket);
  int ReceiveChunked(CSocket& socket);
  int ReceiveChunks(CSocket& socket, Framing& framing);
  // Reads at most limit (> 0) bytes onto the body: the bytes read, 0 at the peer's close,
  // or -1 after a failed read (error set) or when the block could not grow (outOfMemory).
  int ReadBody(CSocket& socket, std::size_t limit);
  bool Grow(std::size_t needed);  // at least needed bytes free; false when memory is short
};
