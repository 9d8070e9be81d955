// http_content.cc - HttpContent: a response body, of a given length, chunked, or plain until
// the peer closes.
#include "http/http_content.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "net/deadline.h"
#include "net/socket.h"
#include "net/tls.h"

namespace {

constexpr std::size_t kMinimumRoom = 64 * 1024;  // the least a growing block adds
constexpr std::size_t kProbeSize = 4096;         // the look past a full block
constexpr std::size_t kLargestRead = 1u << 30;   // one Read's size is an int

// What a read into the body gave: bytes (> 0), the peer's close, a failure.
constexpr int kClosed = 0;
constexpr int kFailed = -1;

// The relay block stays in the cache: of 64 KiB to 4 MiB, 64 KiB received and wrote a
// plain body fastest (0.85 to 0.92 of curl's time, against 1.06 to 1.14 for 256 KiB), and
// over TLS it keeps the peak at 7.1 MiB (8.1 with 1 MiB).
constexpr std::size_t kRelaySize = 64 * 1024;

// A span of chunk data of this size or more is written where it arrived; a shorter one
// is moved next to the one before it, and they are written together.
constexpr std::size_t kDirectSpan = 4096;

constexpr int kPeek = 2;               // MSG_PEEK: look at what has arrived, take nothing
constexpr std::size_t kLookSize = 64;  // a size line with its CR LF fits, as a rule

}  // namespace

// The framing of a chunked body taken from a look at what has arrived, then with one read
// of exactly the bytes used, so that no byte past them leaves the connection: a chunk costs
// three reads instead of one per framing byte.
class HttpContent::Framing {
 public:
  explicit Framing(CSocket& socket) : socket_(socket) {}

  // Takes what was used, then looks again: bytes seen, 0 at the peer's close, or
  // SOCKET_ERROR after a failed read.
  int Look() {
    if (Settle() == ws::SOCKET_ERROR) return ws::SOCKET_ERROR;
    int looked = socket_.Read(look_, static_cast<int>(kLookSize), kPeek);
    if (looked > 0) seen_ = static_cast<std::size_t>(looked);
    return looked;
  }

  const char* Unused() const { return look_ + used_; }
  std::size_t Ready() const { return seen_ - used_; }  // looked at and not used
  void Use(std::size_t n) { used_ += std::min(n, Ready()); }
  // Drops the look and gives the count of bytes used, which the caller takes off itself.
  std::size_t Forget() {
    std::size_t owed = used_;
    seen_ = used_ = 0;
    return owed;
  }

  // Takes the bytes used off the connection: 0, or SOCKET_ERROR after a failed read. The
  // look is dropped either way, so a broken connection is not read twice.
  int Settle() {
    std::size_t owed = Forget();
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

int HttpContent::Receive(CSocket& socket) { return ReceiveBody(socket).failed() ? -1 : 0; }

BodyOutcome HttpContent::ReceiveBody(CSocket& socket) {
  outcome_ = {};
  // A plain body from a plain socket is piped into the sink's file; chunk data is short
  // and comes through the relay block, where its writes are gathered.
  if (sink != nullptr && !chunked && socket.tls == nullptr && sink->DirectFile() >= 0) {
    direct_ = ws::Sockets().openPipe(&pipe_) == 0;
  }
  if (chunked) {
    BodyParser parser(BodyMode::Chunked);
    if (sink != nullptr && lastOnConnection) {
      ReceiveChunkedBlocks(socket, parser);
    } else {
      ReceiveChunked(socket, parser);
    }
  } else {
    ReceivePlain(socket);
  }
  if (sink != nullptr) Flush();
  EndRelay();
  return outcome_;
}

int HttpContent::ReadFailed() {
  outcome_.error = ws::WSAGetLastError();
  return kFailed;
}

int HttpContent::ReceivePlain(CSocket& socket) {
  // A body of known length ends with its last byte: the server may keep the connection open.
  BodyParser parser(expectedLength != kNoBodyLength ? BodyMode::Length : BodyMode::ToClose, expectedLength);
  while (!parser.Ended()) {
    std::uint64_t ahead = parser.DataAhead();
    int result = ReadBody(socket, static_cast<std::size_t>(std::min<std::uint64_t>(ahead, SIZE_MAX)));
    if (result < 0) return result;
    if (result == kClosed) {
      outcome_.incomplete = parser.AtClose();
      // Only the notification tells the end of the body from a cut connection.
      if (expectedLength == kNoBodyLength && socket.tls != nullptr && !TlsCloseNotified(socket.tls.get())) {
        outcome_.noTlsNotice = true;
      }
      return kClosed;
    }
    parser.SkipData(static_cast<std::uint64_t>(result));
    if (progress != nullptr) progress(progressContext, length);
  }
  return kClosed;
}

int HttpContent::ReceiveChunked(CSocket& socket, BodyParser& parser) {
  Framing framing(socket);
  for (;;) {
    if (std::uint64_t ahead = parser.DataAhead(); ahead > 0) {
      // The data goes straight into the block, in large reads. Through the relay, the
      // framing just looked at comes off with the data's first read, one read less a chunk.
      if (sink != nullptr) {
        skip_ += framing.Forget();
      } else if (framing.Settle() == ws::SOCKET_ERROR) {
        return ReadFailed();
      }
      int received = ReadBody(socket, static_cast<std::size_t>(std::min<std::uint64_t>(ahead, SIZE_MAX)));
      if (received < 0) return received;
      if (received == kClosed) break;
      parser.SkipData(static_cast<std::uint64_t>(received));
      if (progress != nullptr) progress(progressContext, length);
      continue;
    }
    if (framing.Ready() == 0) {
      int looked = framing.Look();
      // Reading on would only wait out a broken connection once more.
      if (looked == ws::SOCKET_ERROR) return ReadFailed();
      if (looked == 0) break;
    }
    // The data that the look holds is left to the read that follows, straight into its place.
    BodyStep step = parser.Parse(framing.Unused(), framing.Ready(), true);
    framing.Use(step.used);
    if (step.status != BodyStatus::More) break;
  }
  outcome_.incomplete = parser.AtClose();
  // What the look used leaves the connection, and nothing after it.
  if (framing.Settle() == ws::SOCKET_ERROR) return ReadFailed();
  return kClosed;
}

int HttpContent::ReceiveChunkedBlocks(CSocket& socket, BodyParser& parser) {
  // Whole blocks, each chunk's data written from where it arrived: the framing between the
  // chunks costs no read of its own. Short spans are gathered at the block's start first,
  // so that small chunks cost one write a block, not one each.
  if (!StartRelay()) return kFailed;
  for (;;) {
    int got = socket.Read(relay_.get(), static_cast<int>(kRelaySize), 0);
    if (got == ws::SOCKET_ERROR) return ReadFailed();
    if (got == 0) {
      outcome_.incomplete = parser.AtClose();
      return kClosed;
    }
    std::size_t before = length;
    BodyStep step;
    for (std::size_t at = 0; at < static_cast<std::size_t>(got) && step.status == BodyStatus::More;) {
      step = parser.Parse(relay_.get() + at, static_cast<std::size_t>(got) - at);
      at += step.used;
      if (step.data == 0) continue;
      char* span = relay_.get() + at - step.data;
      if (step.data < kDirectSpan) {
        if (span != relay_.get() + relayed_) std::memmove(relay_.get() + relayed_, span, step.data);
        relayed_ += step.data;
      } else if (!Flush() || !sink->Write(span, step.data)) {
        outcome_.sinkFailed = true;
        return kFailed;
      }
      length += step.data;
      outcome_.bytes += step.data;
    }
    if (!Flush()) return kFailed;
    if (progress != nullptr && length > before) progress(progressContext, length);
    if (step.status != BodyStatus::More) {
      outcome_.incomplete = parser.AtClose();
      return kClosed;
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
    outcome_.bytes += static_cast<std::uint64_t>(got);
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
    outcome_.outOfMemory = true;
    return kFailed;
  }
  std::memcpy(data + length, probe, count);
  length += count;
  outcome_.bytes += count;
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
    int moved = DeadlineSpliceIn(socket.deadline, socket.handle, pipe_, ask);
    if (moved == ws::SOCKET_ERROR) {
      return ReadFailed();
    }
    for (int left = moved; left > 0;) {
      int written = ws::Sockets().spliceOut(pipe_, sink->DirectFile(), left);
      if (written > 0) {
        left -= written;
        continue;
      }
      // A file system without splice: the body goes on through Write, the bytes already in
      // the pipe first.
      bool unsupported = written == ws::SOCKET_ERROR && ws::WSAGetLastError() == ws::WSAEOPNOTSUPP;
      if (unsupported && DrainPipe(left)) break;
      if (!unsupported) sink->DirectWriteFailed();  // a failed Write has told its own
      outcome_.sinkFailed = true;
      return kFailed;
    }
    length += static_cast<std::size_t>(moved);
    outcome_.bytes += static_cast<std::uint64_t>(moved);
    return moved;
  }
  if (!StartRelay()) return kFailed;
  for (;;) {
    // skip_ framing bytes come first and are dropped; they were looked at, so they are there.
    if (kRelaySize - relayed_ <= skip_ && !Flush()) return kFailed;
    std::size_t ask = std::min({kRelaySize - relayed_ - skip_, limit, kLargestRead}) + skip_;
    char* at = relay_.get() + relayed_;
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
    outcome_.bytes += count;
    return static_cast<int>(count);
  }
}

bool HttpContent::DrainPipe(int left) {
  if (!StartRelay()) return false;
  while (left > 0) {
    int got = ws::Sockets().drainPipe(pipe_, relay_.get(), std::min(left, static_cast<int>(kRelaySize)));
    if (got <= 0 || !sink->Write(relay_.get(), static_cast<std::size_t>(got))) return false;
    left -= got;
  }
  ws::Sockets().closePipe(&pipe_);
  direct_ = false;
  return true;
}

bool HttpContent::StartRelay() {
  if (relay_ == nullptr) relay_.reset(new (std::nothrow) char[kRelaySize]);
  if (relay_ == nullptr) outcome_.outOfMemory = true;
  return relay_ != nullptr;
}

bool HttpContent::Flush() {
  if (relayed_ > 0 && !outcome_.sinkFailed && !sink->Write(relay_.get(), relayed_)) outcome_.sinkFailed = true;
  relayed_ = 0;
  return !outcome_.sinkFailed;
}

void HttpContent::EndRelay() {
  relay_.reset();
  relayed_ = 0;
  skip_ = 0;
  if (direct_) ws::Sockets().closePipe(&pipe_);
  direct_ = false;
}
