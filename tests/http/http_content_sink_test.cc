// http_content_sink_test.cc - HttpContent with a sink: the body is handed on as it arrives,
// through the relay block or a scripted pipe, and never held whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "http/http_content.h"
#include "net/socket.h"
#include "scripted_peer.h"

namespace {

using httptest::Cuts;
using httptest::End;
using httptest::PeerTest;

constexpr std::size_t kRelayBlock = 64 * 1024;  // what HttpContent hands on at a time

// Keeps what it is given; refuses once it holds refuseAfter bytes or more.
class RecordingSink : public BodySink {
 public:
  bool Write(const char* bytes, std::size_t n) override {
    ++writes;
    if (kept.size() >= refuseAfter) return false;
    kept.append(bytes, n);
    return true;
  }
  std::intptr_t DirectFile() const override { return directFile; }

  std::string kept;
  int writes = 0;
  std::size_t refuseAfter = SIZE_MAX;
  std::intptr_t directFile = -1;
};

// A pipe behind the platform's splice calls, filled from the scripted peer.
struct FakePipe {
  int capacity = 65536;
  std::string held;
  std::string file;        // what spliceOut wrote
  std::vector<int> asked;  // every spliceIn size
  int outLimit = INT32_MAX;            // the most one spliceOut moves
  std::size_t failOutAt = SIZE_MAX;    // spliceOut fails once the file holds this many bytes
  std::size_t refuseOutAt = SIZE_MAX;  // spliceOut refuses (no splice there) from this many bytes on
  bool refuseOpen = false;
  bool closed = false;
};
FakePipe* g_pipe = nullptr;

int FakeOpenPipe(ws::PipeEnds* ends) {
  if (g_pipe->refuseOpen) {
    ws::WSASetLastError(ws::WSAEOPNOTSUPP);
    return ws::SOCKET_ERROR;
  }
  *ends = {7, 8, g_pipe->capacity};
  return 0;
}
void FakeClosePipe(ws::PipeEnds* ends) {
  *ends = {};
  g_pipe->closed = true;
}
int FakeSpliceIn(ws::SOCKET s, const ws::PipeEnds&, int size) {
  g_pipe->asked.push_back(size);
  EXPECT_TRUE(g_pipe->held.empty());
  std::string block(static_cast<std::size_t>(std::max(size, 0)), '\0');
  int got = ws::Sockets().recv(s, block.data(), size, 0);
  if (got > 0) g_pipe->held.append(block.data(), static_cast<std::size_t>(got));
  return got;
}
int FakeSpliceOut(const ws::PipeEnds&, std::intptr_t file, int size) {
  EXPECT_EQ(file, 42);
  if (g_pipe->file.size() >= g_pipe->failOutAt) {
    ws::WSASetLastError(ws::WSAEINVAL);
    return ws::SOCKET_ERROR;
  }
  if (g_pipe->file.size() >= g_pipe->refuseOutAt) {
    ws::WSASetLastError(ws::WSAEOPNOTSUPP);
    return ws::SOCKET_ERROR;
  }
  auto n = static_cast<std::size_t>(std::min({size, g_pipe->outLimit, static_cast<int>(g_pipe->held.size())}));
  g_pipe->file += g_pipe->held.substr(0, n);
  g_pipe->held.erase(0, n);
  return static_cast<int>(n);
}

int FakeDrainPipe(const ws::PipeEnds&, char* buffer, int size) {
  auto n = std::min(static_cast<std::size_t>(size), g_pipe->held.size());
  std::memcpy(buffer, g_pipe->held.data(), n);
  g_pipe->held.erase(0, n);
  return static_cast<int>(n);
}

class HttpContentSink : public PeerTest {
 protected:
  void SetUp() override {
    PeerTest::SetUp();
    g_pipe = &pipe;
    ws::Sockets().openPipe = FakeOpenPipe;
    ws::Sockets().closePipe = FakeClosePipe;
    ws::Sockets().spliceIn = FakeSpliceIn;
    ws::Sockets().spliceOut = FakeSpliceOut;
    ws::Sockets().drainPipe = FakeDrainPipe;
  }
  void TearDown() override {
    g_pipe = nullptr;
    PeerTest::TearDown();
  }
  BodyOutcome Receive(HttpContent& content) {
    CSocket socket(kHandle);
    content.sink = &sink;
    return content.ReceiveBody(socket);
  }

  RecordingSink sink;
  FakePipe pipe;
};

std::string Bytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

std::string Chunked(const std::string& body, std::size_t chunk) {
  std::string wire;
  for (std::size_t at = 0; at < body.size(); at += chunk) {
    std::string data = body.substr(at, chunk);
    char line[32];
    std::snprintf(line, sizeof line, "%zx;e=1\r\n", data.size());
    wire += line + data + "\r\n";
  }
  return wire + "0\r\nTrailer: t\r\n\r\n";
}

// Through the relay block, plain or chunked, however the network cuts it: the sink gets what
// the in-memory body holds, in writes of at most the block, the buffer holds nothing, and the
// connection is left where the in-memory reading leaves it.
TEST_F(HttpContentSink, RelaysWhatTheMemoryPathHolds) {
  const std::string body = Bytes(3 * 1024 * 1024 + 17, 3);
  struct Case {
    const char* label;
    bool chunked;
    std::string input;
    bool blocks = false;  // the connection ends with the body: read in whole blocks
    int large = 0;        // chunks of 4 KiB or more: each may be written where it arrived
  };
  std::string mixed = Chunked(body.substr(0, 900000), 5000);
  mixed.resize(mixed.rfind("0\r\n"));
  mixed += Chunked(body, 77777);
  const Case cases[] = {
      {"plain", false, body},
      {"chunked, small chunks", true, Chunked(body.substr(0, 600000), 1000)},
      {"chunked, large chunks", true, Chunked(body, 1 << 20)},
      {"empty plain", false, ""},
      {"chunked in blocks, small chunks", true, Chunked(body.substr(0, 600000), 1000), true},
      {"chunked in blocks, large chunks", true, Chunked(body, 1 << 20), true, 4},
      {"chunked in blocks, chunks of any size", true, mixed, true, 180 + 41},
  };
  for (const Case& c : cases) {
    for (Cuts cuts : {Cuts::Whole, Cuts::Random}) {
      SCOPED_TRACE(std::string(c.label) + ", " + httptest::CutsName(cuts));
      peer = {};
      peer.input = c.input;
      peer.CutAt(cuts, 11);
      HttpContent memory;
      memory.chunked = c.chunked;
      CSocket socket(kHandle);
      EXPECT_EQ(memory.Receive(socket), 0);
      std::string expected(memory.data != nullptr ? memory.data : "", memory.length);
      std::string unread = peer.Unread();

      peer.position = 0;
      sink = {};
      peer.asked.clear();
      HttpContent content;
      content.chunked = c.chunked;
      content.lastOnConnection = c.blocks;
      EXPECT_FALSE(Receive(content).failed());
      EXPECT_TRUE(sink.kept == expected) << sink.kept.size() << " of " << expected.size();
      EXPECT_EQ(content.length, expected.size());
      EXPECT_EQ(content.data, nullptr);
      if (c.blocks) {
        // Short spans are gathered: a write for each read at most, and one for each large chunk.
        EXPECT_LE(sink.writes, static_cast<int>(peer.asked.size()) + c.large);
        EXPECT_GE(peer.position, c.input.size() - unread.size());
      } else {
        EXPECT_EQ(peer.Unread(), unread);
        EXPECT_LE(sink.writes, static_cast<int>(expected.size() / kRelayBlock) + 1);  // gathered, not one per read
      }
    }
  }
}

// A sink that refuses ends the body at once: nothing more is read, and no read error is told.
TEST_F(HttpContentSink, RefusedWriteEndsTheBody) {
  for (int kind = 0; kind < 3; ++kind) {
    const bool chunked = kind > 0;
    SCOPED_TRACE(kind == 0 ? "plain" : kind == 1 ? "chunked" : "chunked in blocks");
    const std::string body = Bytes(8 * 1024 * 1024, 5);
    peer = {};
    peer.input = chunked ? Chunked(body, 1 << 16) : body;
    sink = {};
    sink.refuseAfter = 1;
    HttpContent content;
    content.chunked = chunked;
    content.lastOnConnection = kind == 2;
    BodyOutcome outcome = Receive(content);
    EXPECT_TRUE(outcome.failed());
    EXPECT_TRUE(outcome.sinkFailed);
    EXPECT_EQ(outcome.error, 0);
    EXPECT_EQ(sink.writes, 2);
    EXPECT_LT(peer.position, 3u * 1024 * 1024);
  }
}

// A read that fails after some of the body: what came is handed on, and the error is kept.
TEST_F(HttpContentSink, BrokenBodyIsHandedOnAsFarAsItCame) {
  peer.input = "partial body";
  peer.end = End::Reset;
  HttpContent content;
  BodyOutcome outcome = Receive(content);
  EXPECT_TRUE(outcome.failed());
  EXPECT_EQ(sink.kept, "partial body");
  EXPECT_EQ(outcome.error, ws::WSAECONNRESET);
  EXPECT_FALSE(outcome.sinkFailed);
}

// A plain body with a file to pipe into goes through the pipe: each pass asks for no more than
// the pipe holds, short writes are written on, nothing comes through the sink's Write, and
// with a length no byte past the body is taken off the connection.
TEST_F(HttpContentSink, PlainBodyGoesThroughThePipe) {
  const std::string body = Bytes(1000000, 9);
  const std::string after = "HTTP/1.1 200 OK\r\n";
  for (Cuts cuts : {Cuts::Whole, Cuts::Random}) {
    SCOPED_TRACE(httptest::CutsName(cuts));
    peer = {};
    peer.input = body + after;
    peer.CutAt(cuts, 13);
    pipe = {};
    pipe.outLimit = 1000;
    sink = {};
    sink.directFile = 42;
    HttpContent content;
    content.expectedLength = body.size();
    EXPECT_FALSE(Receive(content).failed());
    EXPECT_EQ(peer.Unread(), after);
    EXPECT_TRUE(pipe.file == body);
    EXPECT_EQ(content.length, body.size());
    EXPECT_EQ(sink.writes, 0);
    ASSERT_FALSE(pipe.asked.empty());
    EXPECT_LE(*std::max_element(pipe.asked.begin(), pipe.asked.end()), pipe.capacity);
  }
}

struct PipeCase {
  const char* label;
  bool chunked;
  bool refuseOpen;
  std::intptr_t directFile;
  bool piped;  // the body went through the pipe, not through Write
};

TEST_F(HttpContentSink, PipeOnlyForAPlainBodyIntoAFile) {
  const PipeCase cases[] = {
      {"plain into a file", false, false, 42, true},
      {"chunked", true, false, 42, false},
      {"no file to pipe into", false, false, -1, false},
      {"the platform has no pipe", false, true, 42, false},
  };
  for (const PipeCase& c : cases) {
    SCOPED_TRACE(c.label);
    peer = {};
    peer.input = c.chunked ? Chunked("hello world", 4) : "hello world";
    pipe = {};
    pipe.refuseOpen = c.refuseOpen;
    sink = {};
    sink.directFile = c.directFile;
    HttpContent content;
    content.chunked = c.chunked;
    EXPECT_FALSE(Receive(content).failed());
    EXPECT_EQ(c.piped ? pipe.file : sink.kept, "hello world");
    EXPECT_EQ(c.piped ? sink.kept : pipe.file, "");
  }
}

// A file that takes no splice, from its first byte or after some: the body goes on through
// the sink's Write, starting with the bytes the pipe held, and none is lost or doubled.
TEST_F(HttpContentSink, RefusedSpliceGoesOnThroughWrite) {
  const std::string body = Bytes(400000, 5);
  for (std::size_t refuseAt : {std::size_t{0}, std::size_t{70000}}) {
    SCOPED_TRACE(refuseAt);
    peer = {};
    peer.input = body;
    pipe = {};
    pipe.capacity = 50000;
    pipe.outLimit = 30000;  // a splice that moves part of the pipe, so bytes are left in it
    pipe.refuseOutAt = refuseAt;
    sink = {};
    sink.directFile = 42;
    HttpContent content;
    content.expectedLength = body.size();
    BodyOutcome outcome = Receive(content);
    EXPECT_FALSE(outcome.failed());
    EXPECT_EQ(outcome.incomplete, Incomplete::No);
    EXPECT_EQ(outcome.bytes, body.size());
    EXPECT_GE(pipe.file.size(), refuseAt);
    EXPECT_FALSE(sink.kept.empty());
    EXPECT_TRUE(pipe.file + sink.kept == body);
    EXPECT_TRUE(pipe.closed);
  }
}

// A failed write from the pipe (a full disk) ends the body as a refusal; a failed receive
// into it ends it with the receive's error, the bytes before it written.
TEST_F(HttpContentSink, PipeFailures) {
  peer.input = Bytes(500000, 2);
  pipe.failOutAt = 100000;
  pipe.capacity = 50000;
  sink.directFile = 42;
  HttpContent content;
  BodyOutcome outcome = Receive(content);
  EXPECT_TRUE(outcome.sinkFailed);
  EXPECT_EQ(outcome.error, 0);
  EXPECT_LE(peer.position, 150000u);

  peer = {};
  peer.input = "cut short";
  peer.end = End::Reset;
  pipe = {};
  HttpContent broken;
  BodyOutcome brokenOutcome = Receive(broken);
  EXPECT_FALSE(brokenOutcome.sinkFailed);
  EXPECT_EQ(brokenOutcome.error, ws::WSAECONNRESET);
  EXPECT_EQ(pipe.file, "cut short");
}

}  // namespace
