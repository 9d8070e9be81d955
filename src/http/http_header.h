// http_header.h - HttpHeader: a request composed line by line, then the response header.
#pragma once

#include <cstddef>

#include "http/stream.h"

// How the reading of a response header ended, when no read failed.
enum class HeaderEnd {
  Complete,  // at its empty line
  Closed,    // the peer closed before the empty line
  TooLarge,  // no empty line within kHeaderLimit bytes
};

inline constexpr std::size_t kHeaderLimit = 1024 * 1024;

class HttpHeader : public CStream {
 public:
  ~HttpHeader() override;
  void AppendLine(const char* text);  // the text unless empty, then "\r\n"
  // One printf-formatted line of at most 511 characters, then "\r\n". Values are
  // arguments of a fixed format, never formats themselves.
  void AddLine(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int Send(CSocket& socket) override;     // one Write of the text: its result, 0 when empty
  // The next header block, at most kHeaderLimit bytes, NUL bytes turned into spaces and
  // unfolded; no byte after its end leaves the connection. -1 when a read failed, or when
  // memory ran out (error is then WSAENOBUFS); the text then holds what was stored, not
  // unfolded. Otherwise 0, and end tells whether the block is whole.
  int Receive(CSocket& socket) override;

  int spare = 0;
  int error = 0;  // Windows Sockets code of the last failed Send or Receive; 0 after success
  HeaderEnd end = HeaderEnd::Complete;
  // Called once in each Receive, when the block's first bytes have arrived and before any is
  // taken; none when null.
  void (*arrived)(void* context) = nullptr;
  void* arrivedContext = nullptr;
};
