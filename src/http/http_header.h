// http_header.h - HttpHeader: a request composed line by line, then the response header.
#pragma once

#include <cstddef>

#include "http/response_parser.h"
#include "http/stream.h"

// How the reading of a response header ended, when no read failed.
enum class HeaderEnd {
  Complete,  // at its empty line
  Closed,    // the peer closed before the empty line
  TooLarge,  // no empty line within kHeaderLimit bytes
};

// What receiving a header block gave.
struct HeaderOutcome {
  HeaderEnd end = HeaderEnd::Complete;
  int error = 0;  // Windows Sockets code of a failed read, WSAENOBUFS when memory ran out; 0 when none
};

class HttpHeader : public CStream {
 public:
  ~HttpHeader() override;
  void AppendLine(const char* text);  // the text unless empty, then "\r\n"
  // One printf-formatted line of at most 511 characters, then "\r\n". Values are
  // arguments of a fixed format, never formats themselves.
  void AddLine(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Writes the whole text, in as many sends as it takes: the bytes sent (at most INT_MAX
  // counted), 0 when empty, or SOCKET_ERROR with error set when a send failed.
  int Send(CSocket& socket) override;
  // The next header block, at most limit bytes (kHeaderLimit at most; TooLarge past it),
  // NUL bytes turned into spaces and unfolded; no byte after its end leaves the connection.
  // After a failed read the text holds what was stored, not unfolded; otherwise end tells
  // whether the block is whole.
  HeaderOutcome ReceiveHeader(CSocket& socket, std::size_t limit = kHeaderLimit);
  int Receive(CSocket& socket) override;  // ReceiveHeader: -1 when a read failed, else 0

  int spare = 0;
  int error = 0;  // Windows Sockets code of the last failed Send; 0 after success
  // Called once in each ReceiveHeader, when the block's first bytes have arrived and before
  // any is taken; none when null.
  void (*arrived)(void* context) = nullptr;
  void* arrivedContext = nullptr;
};
