// http_content.cc - HttpContent: a response body, of a given length, chunked, or plain until
// the peer closes.
#include "http/http_content.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/socket.h"
#include "net/tls.h"

namespace {

constexpr std::size_t kMinimumRoom = 64 * 1024;  // the least a growing block adds
constexpr std::size_t kProbeSize = 4096;         // the look past a full block
constexpr std::size_t kLargestRead = 1u << 30;   // one Read's size is an int
constexpr std::size_t kSizeLineLimit = 64 * 1024;  // a whole chunk-size line, its LF included
constexpr std::uint64_t kLargestChunk = (std::uint64_t{1} << 63) - 1;

// What a read into the body gave: bytes (> 0), the peer's close, a failure.
constexpr int kClosed = 0;
constexpr int kFailed = -1;

// The relay block stays in the cache: of 64 KiB to 4 MiB, 64 KiB received and wrote a
// plain body fastest (0.85 to 0.92 of curl's time, against 1.06 to 1.14 for 256 KiB), and
// over TLS it keeps the peak at 7.1 MiB (8.1 with 1 MiB).
constexpr std::size_t kRelaySize = 64 * 1024;

constexpr int kPeek = 2;                // MSG_PEEK: look at what has arrived, take nothing
constexpr std::size_t kLookSize = 64;   // a size line with its CR LF fits, as a rule

enum class SizeLine { Size, Invalid, Closed, Failed };

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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

  // The chunk-size line up to its LF: hexadecimal digits (any number of leading zeros, at most
  // 63 bits), then optional space or tab, then an extension after ";" or the line end. Anything
  // else, or a line longer than the bound, is no size line; reading stops where that shows.
  SizeLine ReadSizeLine(std::uint64_t* size) {
    enum { Digits, AfterDigits, Extension, LineEnd } part = Digits;
    std::uint64_t value = 0;
    bool digits = false;
    for (std::size_t count = 1;; ++count) {
      char c;
      int received = Next(&c);
      if (received == ws::SOCKET_ERROR) return SizeLine::Failed;
      if (received == 0) return SizeLine::Closed;
      if (c != '\n' && count >= kSizeLineLimit) return SizeLine::Invalid;  // no room left for its LF
      if (c == '\n') {
        *size = value;
        return digits ? SizeLine::Size : SizeLine::Invalid;
      }
      switch (part) {
        case Digits:
          if (int digit = HexValue(c); digit >= 0) {
            if (value > (kLargestChunk - static_cast<std::uint64_t>(digit)) / 16) return SizeLine::Invalid;
            value = value * 16 + static_cast<std::uint64_t>(digit);
            digits = true;
            continue;
          }
          if (!digits) return SizeLine::Invalid;
          part = AfterDigits;
          [[fallthrough]];
        case AfterDigits:
          if (c == ' ' || c == '\t') continue;
          if (c == ';') {
            part = Extension;
          } else if (c == '\r') {
            part = LineEnd;
          } else {
            return SizeLine::Invalid;
          }
          continue;
        case Extension:
          continue;
        case LineEnd:
          return SizeLine::Invalid;  // a CR not followed by its LF
      }
    }
  }

  std::size_t Ready() const { return seen_ - used_; }  // looked at and not used
  // Drops the look and gives the count of bytes used, which the caller takes off itself.
  std::size_t Forget() {
    std::size_t owed = used_;
    seen_ = used_ = 0;
    return owed;
  }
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
  EndRelay();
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
  received = 0;
  incomplete = Incomplete::No;
  sinkFailed = false;
  // A plain body from a plain socket is piped into the sink's file; chunk data is short
  // and comes through the relay block, where its writes are gathered.
  if (sink != nullptr && !chunked && socket.tls == nullptr && sink->DirectFile() >= 0) {
    direct_ = ws::Sockets().openPipe(&pipe_) == 0;
  }
  int result = chunked ? ReceiveChunked(socket) : ReceivePlain(socket);
  if (sink != nullptr && !Flush()) result = kFailed;
  EndRelay();
  return result < 0 ? -1 : 0;
}

int HttpContent::ReadFailed() {
  error = ws::WSAGetLastError();
  return kFailed;
}

int HttpContent::ReceivePlain(CSocket& socket) {
  bool bounded = expectedLength != kNoBodyLength;
  // A body of known length ends with its last byte: the server may keep the connection open.
  while (!bounded || received < expectedLength) {
    std::uint64_t left = bounded ? expectedLength - received : SIZE_MAX;
    int result = ReadBody(socket, static_cast<std::size_t>(std::min<std::uint64_t>(left, SIZE_MAX)));
    if (result < 0) return result;
    if (result == kClosed) {
      if (bounded) {
        incomplete = Incomplete::BeforeLength;
      } else if (socket.tls != nullptr && !TlsCloseNotified(socket.tls)) {
        // Only the notification tells the end of the body from a cut connection.
        incomplete = Incomplete::NoTlsNotice;
      }
      return kClosed;
    }
    if (progress != nullptr) progress(progressContext, length);
  }
  return kClosed;
}

int HttpContent::ReceiveChunked(CSocket& socket) {
  Framing framing(socket);
  int result = ReceiveChunks(socket, framing);
  if (framing.Settle() == ws::SOCKET_ERROR && result != kFailed) return ReadFailed();
  return result;
}

int HttpContent::ReceiveChunks(CSocket& socket, Framing& framing) {
  for (;;) {
    std::uint64_t size = 0;
    switch (framing.ReadSizeLine(&size)) {
      case SizeLine::Failed:
        // Reading on would only wait out a broken connection once more.
        return ReadFailed();
      case SizeLine::Closed:
        incomplete = Incomplete::BeforeLastChunk;
        return kClosed;
      case SizeLine::Invalid:
        incomplete = Incomplete::BadSizeLine;
        return kClosed;
      case SizeLine::Size:
        break;
    }
    if (size == 0) {
      // The last chunk: the empty line after it, one read of up to 2 bytes, is taken and
      // dropped; a trailer stays. What the look already holds stands for that read.
      if (framing.Ready() > 0) {
        framing.Use(2);
        return kClosed;
      }
      if (framing.Settle() == ws::SOCKET_ERROR) {
        return ReadFailed();
      }
      char scratch[2];
      if (socket.Read(scratch, 2, 0) == ws::SOCKET_ERROR) {
        return ReadFailed();
      }
      return kClosed;
    }
    // The data goes straight into the block, in large reads. Through the relay, the framing
    // just looked at comes off with the data's first read, one read less per chunk.
    if (sink != nullptr) {
      skip_ = framing.Forget();
    } else if (framing.Settle() == ws::SOCKET_ERROR) {
      return ReadFailed();
    }
    for (std::uint64_t remaining = size; remaining > 0;) {
      int received = ReadBody(socket, static_cast<std::size_t>(std::min<std::uint64_t>(remaining, SIZE_MAX)));
      if (received < 0) return received;
      if (received == kClosed) {
        incomplete = Incomplete::BeforeLastChunk;
        return kClosed;
      }
      remaining -= static_cast<std::uint64_t>(received);
      if (progress != nullptr) progress(progressContext, length);
    }
    // The CR and LF after the chunk's data, not looked at.
    for (int i = 0; i < 2; ++i) {
      char dropped;
      int received = framing.Next(&dropped);
      if (received == ws::SOCKET_ERROR) {
        return ReadFailed();
      }
      if (received == 0) {
        incomplete = Incomplete::BeforeLastChunk;
        return kClosed;
      }
    }
  }
}

int HttpContent::ReadBody(CSocket& socket, std::size_t limit) {
  if (sink != nullptr) return ReadIntoSink(socket, limit);
  std::size_t room = capacity - length;  // one byte of it is kept for the NUL
  if (room >= 2) {
    std::size_t ask = std::min({room - 1, limit, kLargestRead});
    int got = socket.Read(data + length, static_cast<int>(ask), 0);
    if (got == ws::SOCKET_ERROR) {
      return ReadFailed();
    }
    length += static_cast<std::size_t>(got);
    received += static_cast<std::uint64_t>(got);
    data[length] = '\0';
    return got;
  }
  // The block is full: look for more before growing, so that a body that has ended (a
  // pre-sized one whose length was right) never grows its block.
  char probe[kProbeSize];
  int got = socket.Read(probe, static_cast<int>(std::min(limit, kProbeSize)), 0);
  if (got == ws::SOCKET_ERROR) {
    return ReadFailed();
  }
  if (got == 0) return kClosed;
  auto count = static_cast<std::size_t>(got);
  if (!Grow(count + 1)) {
    outOfMemory = true;
    return kFailed;
  }
  std::memcpy(data + length, probe, count);
  length += count;
  received += count;
  data[length] = '\0';
  return got;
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

int HttpContent::ReadIntoSink(CSocket& socket, std::size_t limit) {
  if (direct_) {
    // Never more than the limit leaves the socket: the pipe holds only body bytes.
    int ask = static_cast<int>(std::min<std::size_t>(limit, static_cast<std::size_t>(pipe_.capacity)));
    int moved = ws::Sockets().spliceIn(socket.handle, pipe_, ask);
    if (moved == ws::SOCKET_ERROR) {
      return ReadFailed();
    }
    for (int left = moved; left > 0;) {
      int written = ws::Sockets().spliceOut(pipe_, sink->DirectFile(), left);
      if (written <= 0) {
        sinkFailed = true;
        return kFailed;
      }
      left -= written;
    }
    length += static_cast<std::size_t>(moved);
    received += static_cast<std::uint64_t>(moved);
    return moved;
  }
  if (relay_ == nullptr) {
    relay_ = static_cast<char*>(std::malloc(kRelaySize));
    if (relay_ == nullptr) {
      outOfMemory = true;
      return kFailed;
    }
  }
  for (;;) {
    // skip_ framing bytes come first and are dropped; they were looked at, so they are there.
    if (kRelaySize - relayed_ <= skip_ && !Flush()) return kFailed;
    std::size_t ask = std::min({kRelaySize - relayed_ - skip_, limit, kLargestRead}) + skip_;
    char* at = relay_ + relayed_;
    int got = socket.Read(at, static_cast<int>(ask), 0);
    if (got == ws::SOCKET_ERROR) {
      return ReadFailed();
    }
    if (got == 0) return kClosed;
    auto count = static_cast<std::size_t>(got);
    std::size_t dropped = std::min(count, skip_);
    skip_ -= dropped;
    count -= dropped;
    if (count == 0) continue;
    if (dropped > 0) std::memmove(at, at + dropped, count);
    relayed_ += count;
    length += count;
    received += count;
    return static_cast<int>(count);
  }
}

bool HttpContent::Flush() {
  if (relayed_ > 0 && !sinkFailed && !sink->Write(relay_, relayed_)) sinkFailed = true;
  relayed_ = 0;
  return !sinkFailed;
}

void HttpContent::EndRelay() {
  std::free(relay_);
  relay_ = nullptr;
  relayed_ = 0;
  skip_ = 0;
  if (direct_) ws::Sockets().closePipe(&pipe_);
  direct_ = false;
}
