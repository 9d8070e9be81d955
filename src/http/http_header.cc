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
constexpr int kPeek = 2;                         // MSG_PEEK: look at what has arrived, take nothing
constexpr std::size_t kLargestLook = 64 * 1024;  // what one look copies at most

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
  // A send may take fewer bytes than it was given; each one waits no longer than the
  // socket's send limit (and what --max-time leaves).
  std::size_t sent = 0;
  while (sent < length) {
    int step = socket.Write(data + sent, static_cast<int>(std::min<std::size_t>(length - sent, INT_MAX)), 0);
    if (step == ws::SOCKET_ERROR || step == 0) {
      error = step == 0 ? ws::WSAECONNABORTED : ws::WSAGetLastError();
      return ws::SOCKET_ERROR;
    }
    sent += static_cast<std::size_t>(step);
  }
  return static_cast<int>(std::min<std::size_t>(sent, INT_MAX));
}

int HttpHeader::Receive(CSocket& socket) { return ReceiveHeader(socket).error != 0 ? -1 : 0; }

HeaderOutcome HttpHeader::ReceiveHeader(CSocket& socket, std::size_t limit) {
  limit = std::min(limit, kHeaderLimit);
  HeaderOutcome outcome;
  Clear();
  HeaderScan scan;
  bool told = false;  // arrived has been called
  for (;;) {
    if (length == limit) {
      // One byte more, looked at and left, tells a header too large from one cut at the bound.
      char next;
      int looked = socket.Read(&next, 1, kPeek);
      if (looked == ws::SOCKET_ERROR) {
        outcome.error = ws::WSAGetLastError();
        return outcome;
      }
      outcome.end = looked == 0 ? HeaderEnd::Closed : HeaderEnd::TooLarge;
      break;
    }
    // Geometric growth keeps a large header linear; under 512 bytes it gives the same
    // blocks as AppendByte's own rule.
    if (capacity - length < 2) Reserve(std::min(std::max<std::size_t>(length, 512), limit + 1 - length));
    if (capacity - length < 2) {
      outcome.error = ws::WSAENOBUFS;
      return outcome;
    }
    // A look at what has arrived, then a read of exactly the header's part of it: the body
    // that follows stays on the connection.
    std::size_t room = std::min({capacity - length - 1, limit - length, kLargestLook});
    char* look = data + length;
    int looked = socket.Read(look, static_cast<int>(room), kPeek);
    if (looked == ws::SOCKET_ERROR) {
      outcome.error = ws::WSAGetLastError();
      data[length] = '\0';
      return outcome;
    }
    if (looked == 0) {
      outcome.end = HeaderEnd::Closed;
      break;
    }
    if (!told && arrived != nullptr) arrived(arrivedContext);
    told = true;
    HeaderStep step = ScanHeader(scan, look, static_cast<std::size_t>(looked));
    for (std::size_t taken = 0; taken < step.used;) {
      int received = socket.Read(look + taken, static_cast<int>(step.used - taken), 0);
      if (received == ws::SOCKET_ERROR) {
        outcome.error = ws::WSAGetLastError();
        length += taken;
        data[length] = '\0';
        return outcome;
      }
      if (received == 0) {
        step.used = taken;  // gone between the look and the read
        step.status = HeaderStatus::More;
        outcome.end = HeaderEnd::Closed;
        break;
      }
      // NUL may be replaced by a space (RFC 9110 section 5.5): the whole header is then one
      // text, printed and searched whole.
      std::replace(look + taken, look + taken + received, '\0', ' ');
      taken += static_cast<std::size_t>(received);
    }
    length += step.used;
    data[length] = '\0';
    if (step.status == HeaderStatus::Complete || outcome.end == HeaderEnd::Closed) break;
  }
  if (data != nullptr) {
    data[length] = '\0';  // a block only reserved holds none yet
    UnfoldHeader(data);
  }
  return outcome;
}
