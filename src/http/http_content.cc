// http_content.cc - HttpContent: a response body, plain until the peer closes or chunked.
#include "http/http_content.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/socket.h"
#include "text/number32.h"

namespace {

constexpr std::size_t kMinimumRoom = 64 * 1024;  // the least a growing block adds
constexpr std::size_t kProbeSize = 4096;         // the look past a full block
constexpr std::size_t kLargestRead = 1u << 30;   // one Read's size is an int
constexpr std::size_t kSizeLineLength = 512;

// What a read into the body gave: bytes (> 0), the peer's close, a failure.
constexpr int kClosed = 0;
constexpr int kFailed = -1;

constexpr int kPeek = 2;                // MSG_PEEK: look at what has arrived, take nothing
constexpr std::size_t kLookSize = 64;   // a size line with its CR LF fits, as a rule

}  // namespace

// The framing of a chunked body (size lines, the CR LF after each chunk's data) taken from
// a look at what has arrived, then with one read of exactly the bytes used, so that no byte
// past them leaves the connection: a chunk costs three reads instead of one per framing byte.
class HttpContent::Framing {
 public:
  explicit Framing(CSocket& socket) : socket_(socket) {}

  // The next byte: 1, 0 at the peer's close, or SOCKET_ERROR after a failed read.
  int Next(char* byte) {
    if (used_ == seen_) {
      if (Settle() == ws::SOCKET_ERROR) return ws::SOCKET_ERROR;
      int looked = socket_.Read(look_, static_cast<int>(kLookSize), kPeek);
      if (looked == ws::SOCKET_ERROR || looked == 0) return looked;
      seen_ = static_cast<std::size_t>(looked);
    }
    *byte = look_[used_++];
    return 1;
  }

  std::size_t Ready() const { return seen_ - used_; }  // looked at and not used
  void Use(std::size_t n) { used_ += std::min(n, Ready()); }

  // Takes the bytes used off the connection: 0, or SOCKET_ERROR after a failed read. The
  // look is dropped either way, so a broken connection is not read twice.
  int Settle() {
    std::size_t owed = used_;
    seen_ = used_ = 0;
    char taken[kLookSize];
    while (owed > 0) {
      int received = socket_.Read(taken, static_cast<int>(owed), 0);
      if (received == ws::SOCKET_ERROR) return ws::SOCKET_ERROR;
      if (received == 0) break;
      owed -= static_cast<std::size_t>(received);
    }
    return 0;
  }

 private:
  CSocket& socket_;
  char look_[kLookSize];
  std::size_t seen_ = 0;
  std::size_t used_ = 0;
};

HttpContent::~HttpContent() {
  if (data != nullptr) std::free(data);
}

int HttpContent::Send(CSocket& socket) {
  error = 0;
  if (length == 0) return 0;
  int sent = socket.Write(data, static_cast<int>(std::min<std::size_t>(length, INT_MAX)), 0);
  if (sent == ws::SOCKET_ERROR) error = ws::WSAGetLastError();
  return sent;
}

int HttpContent::Receive(CSocket& socket) {
  error = 0;
  outOfMemory = false;
  int result = chunked ? ReceiveChunked(socket) : ReceivePlain(socket);
  return result < 0 ? -1 : 0;
}

int HttpContent::ReceivePlain(CSocket& socket) {
  for (;;) {
    int received = ReadBody(socket, SIZE_MAX);
    if (received <= 0) return received;
    if (progress != nullptr) progress(progressContext, length);
  }
}

int HttpContent::ReceiveChunked(CSocket& socket) {
  Framing framing(socket);
  int result = ReceiveChunks(socket, framing);
  if (framing.Settle() == ws::SOCKET_ERROR && result != kFailed) {
    error = ws::WSAGetLastError();
    result = kFailed;
  }
  return result;
}

int HttpContent::ReceiveChunks(CSocket& socket, Framing& framing) {
  for (;;) {
    // The chunk-size line, as if read one byte at a time: up to its LF, or 512 characters.
    char line[kSizeLineLength + 1] = {};
    std::size_t used = 0;
    while (used < kSizeLineLength) {
      int received = framing.Next(line + used);
      if (received == ws::SOCKET_ERROR) {
        // Reading on would only wait out a broken connection once more.
        error = ws::WSAGetLastError();
        return kFailed;
      }
      if (received == 0) break;
      if (line[used++] == '\n') break;
    }
    // Hexadecimal as strtoul reads it, 32 bits wide: extensions, CR and LF are passed over.
    std::uint32_t size = StrToULong32(line, nullptr, 16);
    if (size == 0) {
      // The last chunk: the empty line after it, one read of up to 2 bytes, is taken and
      // dropped; a trailer stays. What the look already holds stands for that read.
      if (framing.Ready() > 0) {
        framing.Use(2);
        return kClosed;
      }
      if (framing.Settle() == ws::SOCKET_ERROR) {
        error = ws::WSAGetLastError();
        return kFailed;
      }
      char scratch[2];
      if (socket.Read(scratch, 2, 0) == ws::SOCKET_ERROR) {
        error = ws::WSAGetLastError();
        return kFailed;
      }
      return kClosed;
    }
    // The data goes straight into the block, in large reads.
    if (framing.Settle() == ws::SOCKET_ERROR) {
      error = ws::WSAGetLastError();
      return kFailed;
    }
    for (std::size_t remaining = size; remaining > 0;) {
      int received = ReadBody(socket, remaining);
      if (received <= 0) return received;
      remaining -= static_cast<std::size_t>(received);
      if (progress != nullptr) progress(progressContext, length);
    }
    // The CR and LF after the chunk's data, not looked at.
    for (int i = 0; i < 2; ++i) {
      char dropped;
      int received = framing.Next(&dropped);
      if (received == ws::SOCKET_ERROR) {
        error = ws::WSAGetLastError();
        return kFailed;
      }
      if (received == 0) return kClosed;
    }
  }
}

int HttpContent::ReadBody(CSocket& socket, std::size_t limit) {
  std::size_t room = capacity - length;  // one byte of it is kept for the NUL
  if (room >= 2) {
    std::size_t ask = std::min({room - 1, limit, kLargestRead});
    int received = socket.Read(data + length, static_cast<int>(ask), 0);
    if (received == ws::SOCKET_ERROR) {
      error = ws::WSAGetLastError();
      return kFailed;
    }
    length += static_cast<std::size_t>(received);
    data[length] = '\0';
    return received;
  }
  // The block is full: look for more before growing, so that a body that has ended (a
  // pre-sized one whose length was right) never grows its block.
  char probe[kProbeSize];
  int received = socket.Read(probe, static_cast<int>(std::min(limit, kProbeSize)), 0);
  if (received == ws::SOCKET_ERROR) {
    error = ws::WSAGetLastError();
    return kFailed;
  }
  if (received == 0) return kClosed;
  auto count = static_cast<std::size_t>(received);
  if (!Grow(count + 1)) {
    outOfMemory = true;
    return kFailed;
  }
  std::memcpy(data + length, probe, count);
  length += count;
  data[length] = '\0';
  return received;
}

bool HttpContent::Grow(std::size_t needed) {
  // Asking for the length doubles the block, so the copying stays linear in the body; the
  // room left after what must be held is still a large read. Short of memory, ask for
  // less, down to what must be held.
  std::size_t base = std::max(length, kMinimumRoom);
  std::size_t amount = base > SIZE_MAX - needed ? SIZE_MAX : base + needed;
  for (;;) {
    Reserve(amount);
    if (capacity - length >= amount) return true;
    if (amount == needed) return false;
    amount = std::max(amount / 2, needed);
  }
}
