// http_content.h - HttpContent: a response body, of a given length, chunked, or plain until
// the peer closes.
#pragma once

#include <cstdint>
#include <memory>

#include "http/body_sink.h"
#include "http/response_parser.h"
#include "http/stream.h"
#include "net/sockets_platform.h"

// What receiving a body gave.
struct BodyOutcome {
  std::uint64_t bytes = 0;                 // body bytes taken
  Incomplete incomplete = Incomplete::No;  // why a body whose reads all succeeded is not whole
  // A body that ends at the close whose TLS connection closed without the close
  // notification: it cannot be told from a cut one, so it is not whole either.
  bool noTlsNotice = false;
  int error = 0;             // Windows Sockets code of a failed read; 0 when none
  bool outOfMemory = false;  // the body could not be held whole: it must not be saved
  bool sinkFailed = false;   // the sink refused bytes, and the body ended there
  // A read failed, memory ran out or the sink refused: the body is not whole.
  bool failed() const { return error != 0 || outOfMemory || sinkFailed; }
  // Every read succeeded and yet the body is not known to be whole.
  bool cut() const { return incomplete != Incomplete::No || noTlsNotice; }
};

class HttpContent : public CStream {
 public:
  ~HttpContent() override;
  int Send(CSocket& socket) override;
  // Appends the body read from the socket: chunked, or expectedLength bytes, or everything
  // up to the peer's close. A body cut short by its framing sets incomplete.
  BodyOutcome ReceiveBody(CSocket& socket);
  int Receive(CSocket& socket) override;  // ReceiveBody: -1 when it failed, else 0

  bool chunked = false;
  std::uint64_t expectedLength = kNoBodyLength;  // not chunked: where the body ends
  // Nothing reads the connection after the body (the request said Connection: close): a
  // chunked body into a sink is then read in whole blocks, and what follows it is dropped.
  // Otherwise no byte past the body leaves the connection.
  bool lastOnConnection = false;
  int spare = 0;
  int error = 0;  // Windows Sockets code of the last failed Send; 0 when none
  // When set, the body goes to the sink as it arrives and is never held whole: the block
  // stays empty and length counts the bytes handed on.
  BodySink* sink = nullptr;
  // Called with length after each block added to the body; none when null.
  void (*progress)(void* context, std::size_t length) = nullptr;
  void* progressContext = nullptr;

 private:
  class Framing;  // the size lines and line ends of a chunked body, looked at before taken
  int ReceivePlain(CSocket& socket);
  int ReceiveChunked(CSocket& socket, BodyParser& parser);
  int ReceiveChunkedBlocks(CSocket& socket, BodyParser& parser);
  // Reads at most limit (> 0) bytes onto the body: the bytes read, 0 at the peer's close,
  // or -1 after a failed read (error set) or when the block could not grow (outOfMemory).
  int ReadBody(CSocket& socket, std::size_t limit);
  bool Grow(std::size_t needed);  // at least needed bytes free; false when memory is short
  int ReadFailed();               // error from the platform's last error; gives kFailed
  // ReadBody for a sink: through the pipe when there is one, else into the relay block.
  int ReadIntoSink(CSocket& socket, std::size_t limit);
  bool StartRelay();  // the relay block: false when memory is short
  // The left bytes that the pipe holds, through the relay block to the sink, and the pipe
  // given up: false when they could not be taken or written.
  bool DrainPipe(int left);
  bool Flush();       // hands the relay block's bytes to the sink; false when it refused them
  void EndRelay();    // releases the relay block and the pipe

  BodyOutcome outcome_;    // of the receive under way
  std::unique_ptr<char[]> relay_;  // one reused block between the socket and the sink
  std::size_t relayed_ = 0;
  std::size_t skip_ = 0;  // framing bytes that the next relay read takes first and drops
  ws::PipeEnds pipe_;
  bool direct_ = false;  // the pipe carries the body
};
