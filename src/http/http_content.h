// http_content.h - HttpContent: a response body, of a given length, chunked, or plain until
// the peer closes.
#pragma once

#include <cstdint>

#include "http/body_sink.h"
#include "http/stream.h"
#include "net/sockets_platform.h"

// Why a body whose reads all succeeded is still not whole.
enum class Incomplete {
  No,
  BeforeLength,     // the connection ended before expectedLength bytes
  BeforeLastChunk,  // the connection ended before the last chunk
  BadSizeLine,      // a chunk-size line that is no size
  NoTlsNotice,      // a body that ends at the close, closed without TLS's close notification
};

inline constexpr std::uint64_t kNoBodyLength = ~std::uint64_t{0};

class HttpContent : public CStream {
 public:
  ~HttpContent() override;
  int Send(CSocket& socket) override;
  // Appends the body read from the socket: chunked, or expectedLength bytes, or everything
  // up to the peer's close. Returns 0, or -1 when a read failed (error tells why) or memory
  // ran out (outOfMemory is then set). A body cut short by its framing gives 0 and sets incomplete.
  int Receive(CSocket& socket) override;

  bool chunked = false;
  std::uint64_t expectedLength = kNoBodyLength;  // not chunked: where the body ends
  std::uint64_t received = 0;                    // body bytes taken by the last Receive
  Incomplete incomplete = Incomplete::No;
  int spare = 0;
  int error = 0;             // Windows Sockets code of a failed read; 0 when none
  bool outOfMemory = false;  // the body could not be held whole: it must not be saved
  // When set, the body goes to the sink as it arrives and is never held whole: the block
  // stays empty and length counts the bytes handed on.
  BodySink* sink = nullptr;
  bool sinkFailed = false;  // the sink refused bytes, and the body ended there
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
  int ReadFailed();               // error from the platform's last error; gives kFailed
  // ReadBody for a sink: through the pipe when there is one, else into the relay block.
  int ReadIntoSink(CSocket& socket, std::size_t limit);
  bool Flush();     // hands the relay block's bytes to the sink; false when it refused them
  void EndRelay();  // releases the relay block and the pipe

  char* relay_ = nullptr;  // one reused block between the socket and the sink
  std::size_t relayed_ = 0;
  std::size_t skip_ = 0;  // framing bytes that the next relay read takes first and drops
  ws::PipeEnds pipe_;
  bool direct_ = false;  // the pipe carries the body
};
