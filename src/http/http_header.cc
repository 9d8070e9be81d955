// http_header.cc - HttpHeader: a request composed line by line, then the response header.
#include "http/http_header.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "net/socket.h"
#include "text/header_fields.h"

namespace {

constexpr std::size_t kLineSize = 512;

}  // namespace

HttpHeader::~HttpHeader() {
  if (data != nullptr) std::free(data);
}

void HttpHeader::AppendLine(const char* text) {
  if (text[0] != '\0') Append(text);
  Append("\r\n");
}

void HttpHeader::AddLine(const char* format, ...) {
  char line[kLineSize] = {};
  va_list arguments;
  va_start(arguments, format);
  int written = std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  if (written < 0) line[0] = '\0';  // an encoding error leaves the buffer unspecified
  AppendLine(line);
}

int HttpHeader::Send(CSocket& socket) {
  error = 0;
  if (length == 0) return 0;
  int sent = socket.Write(data, static_cast<int>(std::min<std::size_t>(length, INT_MAX)), 0);
  if (sent == ws::SOCKET_ERROR) error = ws::WSAGetLastError();
  return sent;
}

int HttpHeader::Receive(CSocket& socket) {
  error = 0;
  Clear();
  bool lineFeed = false;
  for (;;) {
    // One byte per read, so that the body that follows stays on the connection.
    char byte;
    int received = socket.Read(&byte, 1, 0);
    if (received == ws::SOCKET_ERROR) {
      error = ws::WSAGetLastError();
      return -1;
    }
    if (received == 0) break;
    // Geometric growth keeps a hostile header of megabytes linear; under 512 bytes it gives
    // the same blocks as AppendByte's own rule.
    if (capacity - length < 2) Reserve(std::max<std::size_t>(length, 512));
    if (capacity - length < 2) {
      error = ws::WSAENOBUFS;
      return -1;
    }
    AppendByte(byte);
    if (byte == '\n') {
      if (lineFeed) break;
      lineFeed = true;
    } else if (byte != '\r') {
      lineFeed = false;
    }
  }
  if (data != nullptr) UnfoldHeader(data);
  return 0;
}
