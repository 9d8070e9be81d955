// message_fuzzer.cc - HttpHeader and HttpContent filled by a scripted peer whose bytes and
// delivery sizes come from the input, and the response parser fed the same bytes in the same
// pieces, both checked against a byte-at-a-time reference reader.
//
// Input: flags, reserve, failing allocation, n, n delivery sizes, then the peer's bytes.
//   flags bit 0: a header block is read first, then the body from the same peer
//   flags bit 1: the body is chunked
//   flags bit 2: the peer resets after its bytes instead of closing
//   flags bit 3: from the allocation numbered by the third byte on, every block fails
//   flags bit 4: a plain body is given the length reserve
//   flags bit 5: the body goes to a sink as it arrives, as the driver saves it
//   flags bit 6: nothing reads the connection after the body (a chunked one into a sink is
//                then read in whole blocks)
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "http/http_content.h"
#include "http/http_header.h"
#include "http/response_parser.h"
#include "net/socket.h"
#include "net/sockets_platform.h"

namespace {

struct Peer {
  std::string bytes;
  bool reset = false;
  std::vector<std::size_t> sizes;  // the most each delivery gives, in turn; 0: no limit
  std::size_t position = 0;
  std::size_t calls = 0;
  std::size_t largestAsk = 0;
  bool badAsk = false;
};

// Keeps what HttpContent hands on.
class StringSink : public BodySink {
 public:
  bool Write(const char* bytes, std::size_t n) override {
    kept.append(bytes, n);
    return true;
  }
  std::string kept;
};

Peer* g_peer = nullptr;
int g_allocations = 0;
int g_failFrom = -1;

int ScriptedRecv(ws::SOCKET, char* buffer, int size, int flags);

// MSG_PEEK (2) delivers as a read does and leaves the bytes on the connection.
int ScriptedPeek(ws::SOCKET s, char* buffer, int size) {
  std::size_t position = g_peer->position;
  int received = ScriptedRecv(s, buffer, size, 0);
  g_peer->position = position;
  return received;
}

int ScriptedRecv(ws::SOCKET s, char* buffer, int size, int flags) {
  if ((flags & 2) != 0) return ScriptedPeek(s, buffer, size);
  Peer& peer = *g_peer;
  if (size <= 0) {
    peer.badAsk = true;
    ws::WSASetLastError(ws::WSAEINVAL);
    return ws::SOCKET_ERROR;
  }
  peer.largestAsk = std::max(peer.largestAsk, static_cast<std::size_t>(size));
  std::size_t limit = peer.sizes.empty() ? 0 : peer.sizes[peer.calls % peer.sizes.size()];
  ++peer.calls;
  if (peer.position == peer.bytes.size()) {
    if (!peer.reset) return 0;
    ws::WSASetLastError(ws::WSAECONNRESET);
    return ws::SOCKET_ERROR;
  }
  std::size_t count = std::min(peer.bytes.size() - peer.position, static_cast<std::size_t>(size));
  if (limit != 0) count = std::min(count, limit);
  std::memcpy(buffer, peer.bytes.data() + peer.position, count);
  peer.position += count;
  return static_cast<int>(count);
}

void* FailingRealloc(void* block, std::size_t size) {
  if (g_failFrom >= 0 && g_allocations++ >= g_failFrom) return nullptr;
  return std::realloc(block, size);
}

// A header's NUL bytes are spaces before it is unfolded.
std::string ReferenceUnfold(std::string text) {
  std::replace(text.begin(), text.end(), '\0', ' ');
  return fuzzing::ReferenceUnfold(std::move(text));
}

// Where the header block ends: past the LF that follows another LF with only CRs between,
// within the first 1 MiB.
std::size_t ReferenceHeaderEnd(const std::string& bytes, bool* complete) {
  bool lineFeed = false;
  std::size_t size = std::min(bytes.size(), kHeaderLimit);
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] == '\n') {
      if (lineFeed) {
        *complete = true;
        return i + 1;
      }
      lineFeed = true;
    } else if (bytes[i] != '\r') {
      lineFeed = false;
    }
  }
  *complete = false;
  return size;
}

struct Expected {
  std::string body;
  std::size_t end = 0;       // the framing's last byte taken, past the start
  bool failed = false;       // a read failed
  Incomplete incomplete = Incomplete::No;
};

// Whether line, with an LF after it when lineFeed, is a whole chunk-size line that gives a
// size: hexadecimal digits of at most 63 bits, optional blanks, then ";" and anything, or
// CR LF, or LF; 64 KiB at most.
bool SizeOf(std::string_view line, bool lineFeed, std::uint64_t* size) {
  std::size_t length = line.size() + (lineFeed ? 1 : 0);
  if (length > 64 * 1024 || length == 0 || (!lineFeed && line.back() != '\n')) return false;
  auto at = [&](std::size_t i) { return i < line.size() ? line[i] : '\n'; };
  std::size_t i = 0;
  unsigned __int128 value = 0;
  for (; fuzzing::HexValue(static_cast<unsigned char>(at(i))) >= 0; ++i) {
    value = value * 16 + static_cast<unsigned>(fuzzing::HexValue(static_cast<unsigned char>(at(i))));
    if (value >> 63 != 0) return false;
  }
  if (i == 0) return false;
  while (at(i) == ' ' || at(i) == '\t') ++i;
  *size = static_cast<std::uint64_t>(value);
  if (at(i) == ';') return true;
  std::size_t rest = length - i;
  return (rest == 2 && at(i) == '\r' && at(i + 1) == '\n') || (rest == 1 && at(i) == '\n');
}

// The chunked coding as read one byte at a time; a size line ends the body as soon as no
// further bytes could make it one. A line that cannot become one cannot again with more
// bytes, so the byte that shows it is found by halving, not by trying every prefix.
Expected ReferenceChunked(const std::string& s, std::size_t p, bool reset) {
  Expected out;
  auto stop = [&](std::size_t at) {
    out.end = at;
    out.failed = reset;
    if (!reset) out.incomplete = Incomplete::BeforeLastChunk;
    return out;
  };
  for (;;) {
    std::size_t lineFeed = s.find('\n', p);
    std::string_view line(s.data() + p, (lineFeed == std::string::npos ? s.size() : lineFeed + 1) - p);
    if (line.empty()) return stop(p);
    std::uint64_t size = 0;
    auto viable = [&](std::size_t k) {
      std::string_view prefix = line.substr(0, k);
      return prefix.back() == '\n' ? SizeOf(prefix, false, &size) : SizeOf(prefix, true, &size);
    };
    std::size_t good = 0;  // the longest prefix known to be viable
    for (std::size_t bad = line.size() + 1; bad - good > 1;) {
      std::size_t middle = good + (bad - good) / 2;
      if (viable(middle)) {
        good = middle;
      } else {
        bad = middle;
      }
    }
    if (good < line.size()) {
      out.end = p + good + 1;
      out.incomplete = Incomplete::BadSizeLine;
      return out;
    }
    p += line.size();
    if (line.back() != '\n') return stop(p);
    viable(line.size());  // the size of the whole line
    if (size == 0) {
      // The last chunk's line ends the body: its trailer section is not waited for.
      out.end = p;
      return out;
    }
    if (s.size() - p < size) {
      out.body.append(s, p, std::string::npos);
      return stop(s.size());
    }
    out.body.append(s, p, static_cast<std::size_t>(size));
    p += static_cast<std::size_t>(size);
    // CR LF or a bare LF after the data; any other byte breaks the framing there.
    if (p == s.size()) return stop(p);
    if (s[p] == '\r') {
      ++p;
      if (p == s.size()) return stop(p);
    }
    if (s[p++] != '\n') {
      out.end = p;
      out.incomplete = Incomplete::BadSizeLine;
      return out;
    }
  }
}

// The parser alone, fed the bytes from start in the peer's delivery sizes: the same body,
// end and reason as the reference, whatever the pieces.
void CheckParser(const Peer& peer, std::size_t start, bool chunked, bool bounded, std::size_t length) {
  const std::string& s = peer.bytes;
  Expected expected;
  BodyMode framing = chunked ? BodyMode::Chunked : bounded ? BodyMode::Length : BodyMode::ToClose;
  if (chunked) {
    expected = ReferenceChunked(s, start, false);
  } else if (bounded && s.size() - start >= length) {
    expected.body = s.substr(start, length);
    expected.end = start + length;
  } else {
    expected.body = s.substr(start);
    expected.end = s.size();
    if (bounded) expected.incomplete = Incomplete::BeforeLength;
  }
  BodyParser parser(framing, bounded ? length : kNoBodyLength);
  std::string body;
  std::size_t at = start;
  BodyStatus status = BodyStatus::More;
  for (std::size_t call = 0; at < s.size() && status == BodyStatus::More; ++call) {
    std::size_t piece = peer.sizes.empty() ? 0 : peer.sizes[call % peer.sizes.size()];
    if (piece == 0) piece = s.size() - at;
    piece = std::min(piece, s.size() - at);
    std::size_t used = 0;
    while (used < piece && status == BodyStatus::More) {
      // Data may also go past the parser, as a read straight into the body does.
      if (std::uint64_t ahead = parser.DataAhead(); ahead > 0 && call % 3 == 1) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(ahead, piece - used));
        body.append(s, at + used, n);
        parser.SkipData(n);
        used += n;
        if (parser.Ended()) status = BodyStatus::End;
        continue;
      }
      BodyStep step = parser.Parse(s.data() + at + used, piece - used);
      FUZZ_CHECK(step.data <= step.used && step.used <= piece - used);
      FUZZ_CHECK(step.used > 0 || step.status != BodyStatus::More);
      used += step.used;
      body.append(s, at + used - step.data, step.data);
      status = step.status;
    }
    at += used;  // all of the piece, or up to where the body ended in it
  }
  if (parser.Ended()) status = BodyStatus::End;
  FUZZ_CHECK(body == expected.body);
  FUZZ_CHECK(at == expected.end);
  Incomplete reason = status == BodyStatus::More ? parser.AtClose()
                      : status == BodyStatus::End ? Incomplete::No
                                                  : Incomplete::BadSizeLine;
  FUZZ_CHECK(reason == expected.incomplete);
  FUZZ_CHECK(parser.Ended() == (status == BodyStatus::End));
}

// The header scan alone, in the same pieces.
void CheckHeaderScan(const Peer& peer) {
  bool complete = false;
  std::size_t end = ReferenceHeaderEnd(peer.bytes, &complete);
  HeaderScan scan;
  std::size_t at = 0;
  HeaderStatus status = HeaderStatus::More;
  for (std::size_t call = 0; at < peer.bytes.size() && status == HeaderStatus::More; ++call) {
    std::size_t piece = peer.sizes.empty() ? 0 : peer.sizes[call % peer.sizes.size()];
    if (piece == 0) piece = peer.bytes.size() - at;
    HeaderStep step = ScanHeader(scan, peer.bytes.data() + at, std::min(piece, peer.bytes.size() - at));
    at += step.used;
    status = step.status;
  }
  FUZZ_CHECK(at == end && scan.length == end);
  FUZZ_CHECK((status == HeaderStatus::Complete) == complete);
  FUZZ_CHECK((status == HeaderStatus::Full) == (!complete && end == kHeaderLimit));
}

// A NUL follows the text after every append and Clear; a block only reserved holds none.
void CheckNulRule(const CStream& stream, bool onlyReserved = false) {
  FUZZ_CHECK(stream.length <= stream.capacity);
  if (stream.data == nullptr) {
    FUZZ_CHECK(stream.length == 0 && stream.capacity == 0);
  } else {
    FUZZ_CHECK(stream.length < stream.capacity);
    if (!onlyReserved || stream.length > 0) FUZZ_CHECK(stream.data[stream.length] == '\0');
  }
}

bool Holds(const CStream& stream, const std::string& bytes) {
  return stream.length == bytes.size() && (bytes.empty() || std::memcmp(stream.data, bytes.data(), bytes.size()) == 0);
}

bool StartsWith(const CStream& stream, const std::string& bytes) {
  return stream.length <= bytes.size() && (stream.length == 0 || std::memcmp(stream.data, bytes.data(), stream.length) == 0);
}

// Returns false when the body must not be read (the header is not whole).
bool CheckHeader(Peer& peer, CSocket& socket, bool failing) {
  bool complete = false;
  std::size_t end = ReferenceHeaderEnd(peer.bytes, &complete);
  HttpHeader header;
  header.AppendLine("GET / HTTP/1.1");  // the request the block replaces
  HeaderOutcome outcome = header.ReceiveHeader(socket);
  int result = outcome.error != 0 ? -1 : 0;
  CheckNulRule(header);
  FUZZ_CHECK(!peer.badAsk);
  std::string taken = peer.bytes.substr(0, end);
  std::string spaced = taken;  // as a failed read leaves it: not unfolded
  std::replace(spaced.begin(), spaced.end(), '\0', ' ');
  if (outcome.error == ws::WSAENOBUFS) {
    FUZZ_CHECK(failing && result == -1 && peer.position <= end);
    FUZZ_CHECK(StartsWith(header, spaced));
    return false;
  }
  // Not a byte past the block is taken: the body follows on the same connection.
  FUZZ_CHECK(peer.position == end);
  if (!complete && peer.reset && peer.bytes.size() <= kHeaderLimit) {
    FUZZ_CHECK(outcome.error == ws::WSAECONNRESET);
    FUZZ_CHECK(Holds(header, spaced));
    return false;
  }
  FUZZ_CHECK(result == 0);
  FUZZ_CHECK(Holds(header, ReferenceUnfold(taken)));
  if (complete) {
    FUZZ_CHECK(outcome.end == HeaderEnd::Complete);
  } else {
    FUZZ_CHECK(outcome.end == (peer.bytes.size() > kHeaderLimit ? HeaderEnd::TooLarge : HeaderEnd::Closed));
  }
  return complete;
}

void CheckBody(Peer& peer, CSocket& socket, bool chunked, std::size_t reserve, bool bounded, bool failing,
               bool toSink, bool last) {
  std::size_t start = peer.position;
  CheckParser(peer, start, chunked, bounded, reserve);
  HttpContent content;
  StringSink sink;
  content.chunked = chunked;
  content.lastOnConnection = last;
  if (!chunked && bounded) content.expectedLength = reserve;
  if (toSink) {
    content.sink = &sink;
  } else if (!chunked && reserve != 0) {
    content.Reserve(reserve);
  }
  bool reserved = content.data != nullptr;
  BodyOutcome outcome = content.ReceiveBody(socket);
  if (toSink) {
    // Nothing is held: the body is what was handed on.
    FUZZ_CHECK(content.data == nullptr && content.length == sink.kept.size() && !outcome.sinkFailed);
  } else {
    CheckNulRule(content, reserved);
  }
  const std::string body = toSink ? sink.kept : std::string(content.data != nullptr ? content.data : "", content.length);
  FUZZ_CHECK(!peer.badAsk);

  Expected expected;
  if (chunked) {
    expected = ReferenceChunked(peer.bytes, start, peer.reset);
  } else if (bounded && peer.bytes.size() - start >= reserve) {
    expected.body = peer.bytes.substr(start, reserve);
    expected.end = start + reserve;
  } else {
    expected.body = peer.bytes.substr(start);
    expected.end = peer.bytes.size();
    expected.failed = peer.reset;
    if (bounded && !peer.reset) expected.incomplete = Incomplete::BeforeLength;
  }
  if (outcome.outOfMemory) {
    // Short of memory, the body stops early and is not taken for whole.
    FUZZ_CHECK(failing && outcome.failed() && expected.body.compare(0, body.size(), body) == 0);
    return;
  }
  // The framing decides how far the body reaches, whatever sizes the network delivers; read
  // in whole blocks, bytes past it may be taken too.
  if (chunked && toSink && last) {
    FUZZ_CHECK(peer.position >= expected.end);
  } else {
    FUZZ_CHECK(peer.position == expected.end);
  }
  FUZZ_CHECK(body == expected.body);
  FUZZ_CHECK(outcome.bytes == expected.body.size());
  FUZZ_CHECK(outcome.failed() == expected.failed);
  FUZZ_CHECK(outcome.error == (expected.failed ? ws::WSAECONNRESET : 0));
  FUZZ_CHECK(outcome.incomplete == expected.incomplete);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::uint8_t flags = data[0];
  std::size_t reserve = static_cast<std::size_t>(data[1]) * 61;
  int failFrom = (flags & 8) != 0 ? data[2] % 16 : -1;
  std::size_t count = data[3] % 16;
  std::size_t at = 4;
  Peer peer;
  for (; count > 0 && at < size; --count) peer.sizes.push_back(data[at++]);
  peer.bytes.assign(reinterpret_cast<const char*>(data) + at, size - at);
  peer.reset = (flags & 4) != 0;

  ws::SocketCalls saved = ws::Sockets();
  BlockAllocator savedAllocator = StreamAllocator();
  ws::Sockets().recv = ScriptedRecv;
  g_peer = &peer;
  g_allocations = 0;
  g_failFrom = failFrom;
  StreamAllocator() = FailingRealloc;
  {
    CSocket socket(5);
    bool bodyFollows = true;
    if ((flags & 1) != 0) {
      CheckHeaderScan(peer);
      bodyFollows = CheckHeader(peer, socket, failFrom >= 0);
    }
    peer.largestAsk = 0;
    if (bodyFollows) {
      CheckBody(peer, socket, (flags & 2) != 0, reserve, (flags & 16) != 0, failFrom >= 0, (flags & 32) != 0,
                (flags & 64) != 0);
    }
  }
  StreamAllocator() = savedAllocator;
  ws::Sockets() = saved;
  g_peer = nullptr;
  return 0;
}
