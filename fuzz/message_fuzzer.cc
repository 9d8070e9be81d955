// message_fuzzer.cc - HttpHeader and HttpContent filled by a scripted peer whose bytes and
// delivery sizes come from the input, checked against a byte-at-a-time reference reader.
//
// Input: flags, reserve, failing allocation, n, n delivery sizes, then the peer's bytes.
//   flags bit 0: a header block is read first, then the body from the same peer
//   flags bit 1: the body is chunked
//   flags bit 2: the peer resets after its bytes instead of closing
//   flags bit 3: from the allocation numbered by the third byte on, every block fails
//   flags bit 4: a plain body is given the length reserve
//   flags bit 5: the body goes to a sink as it arrives, as the driver saves it
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "http/http_content.h"
#include "http/http_header.h"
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
  for (char& c : text) {
    if (c == '\0') c = ' ';
  }
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\r' && text[i] != '\n') {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && (text[end] == '\r' || text[end] == '\n')) ++end;
    if (end < text.size() && (text[end] == ' ' || text[end] == '\t')) {
      for (std::size_t j = i; j < end; ++j) text[j] = ' ';
    }
    i = end;
  }
  return text;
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
  std::size_t slack = 0;     // bytes the last read may take beyond end (the final CR LF)
  bool failed = false;       // a read failed
  Incomplete incomplete = Incomplete::No;
};

// Whether a whole chunk-size line, its LF included, gives a size: hexadecimal digits of at
// most 63 bits, optional blanks, then ";" and anything, or CR LF, or LF; 64 KiB at most.
bool SizeOf(const std::string& line, std::uint64_t* size) {
  if (line.size() > 64 * 1024 || line.empty() || line.back() != '\n') return false;
  std::size_t i = 0;
  unsigned __int128 value = 0;
  for (; fuzzing::HexValue(static_cast<unsigned char>(line[i])) >= 0; ++i) {
    value = value * 16 + static_cast<unsigned>(fuzzing::HexValue(static_cast<unsigned char>(line[i])));
    if (value >> 63 != 0) return false;
  }
  if (i == 0) return false;
  while (line[i] == ' ' || line[i] == '\t') ++i;
  std::string rest = line.substr(i);
  *size = static_cast<std::uint64_t>(value);
  return rest[0] == ';' || rest == "\r\n" || rest == "\n";
}

// The chunked coding read one byte at a time; a size line ends the body as soon as no
// further bytes could make it one.
Expected ReferenceChunked(const std::string& s, std::size_t p, bool reset) {
  Expected out;
  auto stop = [&](std::size_t at) {
    out.end = at;
    out.failed = reset;
    if (!reset) out.incomplete = Incomplete::BeforeLastChunk;
    return out;
  };
  for (;;) {
    std::string line;
    std::uint64_t size = 0;
    for (;;) {
      if (p == s.size()) return stop(p);
      line += s[p++];
      std::uint64_t ignored;
      bool whole = line.back() == '\n';
      if (whole ? !SizeOf(line, &size) : !SizeOf(line + "\n", &ignored)) {
        out.end = p;
        out.incomplete = Incomplete::BadSizeLine;
        return out;
      }
      if (whole) break;
    }
    if (size == 0) {
      out.end = p;
      out.slack = std::min<std::size_t>(2, s.size() - p);
      out.failed = reset && p == s.size();
      return out;
    }
    for (std::uint64_t i = 0; i < size; ++i) {
      if (p == s.size()) return stop(p);
      out.body += s[p++];
    }
    for (int i = 0; i < 2; ++i) {
      if (p == s.size()) return stop(p);
      ++p;
    }
  }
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
  int result = header.Receive(socket);
  CheckNulRule(header);
  FUZZ_CHECK(!peer.badAsk);
  std::string taken = peer.bytes.substr(0, end);
  std::string spaced = taken;  // as a failed read leaves it: not unfolded
  std::replace(spaced.begin(), spaced.end(), '\0', ' ');
  if (result != 0 && header.error == ws::WSAENOBUFS) {
    FUZZ_CHECK(failing && result == -1 && peer.position <= end);
    FUZZ_CHECK(StartsWith(header, spaced));
    return false;
  }
  // Not a byte past the block is taken: the body follows on the same connection.
  FUZZ_CHECK(peer.position == end);
  if (!complete && peer.reset && peer.bytes.size() <= kHeaderLimit) {
    FUZZ_CHECK(result == -1 && header.error == ws::WSAECONNRESET);
    FUZZ_CHECK(Holds(header, spaced));
    return false;
  }
  FUZZ_CHECK(result == 0 && header.error == 0);
  FUZZ_CHECK(Holds(header, ReferenceUnfold(taken)));
  if (complete) {
    FUZZ_CHECK(header.end == HeaderEnd::Complete);
  } else {
    FUZZ_CHECK(header.end == (peer.bytes.size() > kHeaderLimit ? HeaderEnd::TooLarge : HeaderEnd::Closed));
  }
  return complete;
}

void CheckBody(Peer& peer, CSocket& socket, bool chunked, std::size_t reserve, bool bounded, bool failing,
               bool toSink) {
  std::size_t start = peer.position;
  HttpContent content;
  StringSink sink;
  content.chunked = chunked;
  if (!chunked && bounded) content.expectedLength = reserve;
  if (toSink) {
    content.sink = &sink;
  } else if (!chunked && reserve != 0) {
    content.Reserve(reserve);
  }
  bool reserved = content.data != nullptr;
  int result = content.Receive(socket);
  if (toSink) {
    // Nothing is held: the body is what was handed on.
    FUZZ_CHECK(content.data == nullptr && content.length == sink.kept.size() && !content.sinkFailed);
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
  if (content.outOfMemory) {
    // Short of memory, the body stops early and is not taken for whole.
    FUZZ_CHECK(failing && result == -1 && expected.body.compare(0, body.size(), body) == 0);
    return;
  }
  // The framing decides how far the body reaches, whatever sizes the network delivers.
  FUZZ_CHECK(peer.position >= expected.end && peer.position <= expected.end + expected.slack);
  FUZZ_CHECK(body == expected.body);
  FUZZ_CHECK(content.received == expected.body.size());
  FUZZ_CHECK(result == (expected.failed ? -1 : 0));
  FUZZ_CHECK(content.error == (expected.failed ? ws::WSAECONNRESET : 0));
  FUZZ_CHECK(content.incomplete == expected.incomplete);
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
    if ((flags & 1) != 0) bodyFollows = CheckHeader(peer, socket, failFrom >= 0);
    peer.largestAsk = 0;
    if (bodyFollows) {
      CheckBody(peer, socket, (flags & 2) != 0, reserve, (flags & 16) != 0, failFrom >= 0, (flags & 32) != 0);
    }
  }
  StreamAllocator() = savedAllocator;
  ws::Sockets() = saved;
  g_peer = nullptr;
  return 0;
}
