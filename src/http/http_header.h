// http_header.h - HttpHeader: a request composed line by line, then the response header.
#pragma once

#include "http/stream.h"

class HttpHeader : public CStream {
 public:
  ~HttpHeader() override;
  void AppendLine(const char* text);  // the text unless empty, then "\r\n"
  // One printf-formatted line of at most 511 characters, then "\r\n". Values are
  // arguments of a fixed format, never formats themselves.
  void AddLine(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int Send(CSocket& socket) override;     // one Write of the text: its result, 0 when empty
  // The next header block, unfolded; no byte after its end is read. -1 when a read failed,
  // or when memory ran out (error is then WSAENOBUFS); the text holds what was stored.
  int Receive(CSocket& socket) override;

  int spare = 0;
  int error = 0;  // Windows Sockets code of the last failed Send or Receive; 0 after success
};
