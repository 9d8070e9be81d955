// http_content_test.cc - HttpContent: plain and chunked bodies from a scripted peer, checked
// against the response parser, then memory limits and a real connection.
#include "http/http_content.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <thread>

#include "http/http_header.h"
#include "net/socket.h"
#include "net/socket_handles.h"
#include "net/socket_library.h"
#include "net/net_test_support.h"
#include "chunked_cases.h"
#include "http/response_parser.h"
#include "scripted_peer.h"
#include "support/case_name.h"
#include "support/wire_bytes.h"

namespace {

using httptest::AllocatorProbe;
using httptest::Cuts;
using httptest::End;
using httptest::Peer;
using httptest::PeerTest;
using namespace std::string_literals;

std::string Text(const CStream& stream) { return std::string(stream.data, stream.length); }

using wiretest::Chunk;
using wiretest::RandomBytes;

struct BodyCase {
  const char* label;
  bool chunked;
  std::string input;
  End end;
  std::string body;    // what is saved
  std::string unread;  // what stays on the connection when it arrives whole
  Incomplete incomplete = Incomplete::No;
  std::uint64_t length = kNoBodyLength;  // the length a plain body is given
};

std::vector<BodyCase> BodyCases() {
  const std::string binary = RandomBytes(300 * 1024, 7);
  std::vector<BodyCase> cases = {
      {"plain: 12 bytes", false, "hello world!", End::Close, "hello world!", ""},
      {"plain: close at once", false, "", End::Close, "", ""},
      {"plain: NUL bytes", false, "a\0b\0\0c"s, End::Close, "a\0b\0\0c"s, ""},
      {"plain: 300 KiB of any bytes", false, binary, End::Close, binary, ""},
      {"plain: reset keeps what came", false, "partial", End::Reset, "partial", ""},
      {"plain: the length ends it", false, "hello world!", End::Reset, "hello", " world!", Incomplete::No, 5},
      {"plain: a length of 0", false, "hello", End::Reset, "", "hello", Incomplete::No, 0},
      {"plain: the length of 300 KiB", false, binary + "next", End::Reset, binary, "next", Incomplete::No,
       binary.size()},
      {"plain: close before the length", false, "hello", End::Close, "hello", "", Incomplete::BeforeLength, 6},
      {"plain: reset before the length", false, "hello", End::Reset, "hello", "", Incomplete::No, 6},
      {"chunked: the last chunk's line ends it", true, "5\r\nhello\r\n0\r\n", End::Reset, "hello", ""},
      {"chunked: reset in mid-chunk", true, "a\r\n12345", End::Reset, "12345", ""},
      {"chunked: reset in the size line", true, "3\r\nabc\r\n1", End::Reset, "abc", ""},
  };
  // The parser's chunked cases, each ending at the close.
  for (const chunkedtest::ChunkedCase& c : chunkedtest::ChunkedCases()) {
    Incomplete incomplete = c.status == BodyStatus::End           ? Incomplete::No
                            : c.status == BodyStatus::BadSizeLine ? Incomplete::BadSizeLine
                                                                  : Incomplete::BeforeLastChunk;
    cases.push_back({c.label, true, c.part + c.rest, End::Close, c.body, c.rest, incomplete});
  }
  return cases;
}

struct Outcome {
  std::string body;
  std::string unread;
  Incomplete incomplete = Incomplete::No;
  bool failed = false;  // a read failed
};

// What reading the case's body must give, by the parser fed all of it at once: how the
// peer cuts its bytes changes none of it.
Outcome ParsedBody(const BodyCase& c) {
  BodyMode framing = c.chunked ? BodyMode::Chunked : c.length == kNoBodyLength ? BodyMode::ToClose : BodyMode::Length;
  BodyParser parser(framing, c.length);
  Outcome out;
  std::size_t at = 0;
  BodyStatus status = parser.Ended() ? BodyStatus::End : BodyStatus::More;
  while (at < c.input.size() && status == BodyStatus::More) {
    BodyStep step = parser.Parse(c.input.data() + at, c.input.size() - at);
    at += step.used;
    out.body.append(c.input, at - step.data, step.data);
    status = step.status;
  }
  out.unread = c.input.substr(at);
  // Out of bytes with the body going on, the peer's end decides.
  out.failed = status == BodyStatus::More && c.end == End::Reset;
  out.incomplete = out.failed ? Incomplete::No : parser.AtClose();
  return out;
}

const std::vector<BodyCase>& Cases() {
  static const std::vector<BodyCase> cases = BodyCases();
  return cases;
}

// One case of the table in one way of cutting the stream: each runs as a test of its own.
struct CutCase {
  std::size_t index;
  Cuts cuts;
  std::uint32_t seed;
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << Cases()[c.index].label << ", " << httptest::CutsName(c.cuts); }

std::vector<CutCase> CutCases() {
  std::vector<CutCase> all;
  for (std::size_t i = 0; i < Cases().size(); ++i) {
    for (Cuts cuts : {Cuts::Whole, Cuts::OneByte, Cuts::Random}) {
      for (std::uint32_t seed = 1; seed <= (cuts == Cuts::Random ? 3u : 1u); ++seed) all.push_back({i, cuts, seed});
    }
  }
  return all;
}

std::string CutCaseName(const ::testing::TestParamInfo<CutCase>& info) {
  std::string name = tablecase::NameOf(Cases()[info.param.index].label);
  const char* cut = info.param.cuts == Cuts::Whole ? "Whole" : info.param.cuts == Cuts::OneByte ? "OneByte" : "Random";
  return name + "_" + cut + (info.param.cuts == Cuts::Random ? std::to_string(info.param.seed) : "");
}

class HttpContentCases : public PeerTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(HttpContentCases, SavesWhatTheParserFinds) {
  const BodyCase& c = Cases()[GetParam().index];
  const Cuts cuts = GetParam().cuts;
  peer.input = c.input;
  peer.end = c.end;
  peer.CutAt(cuts, GetParam().seed);
  Outcome expected = ParsedBody(c);

  HttpContent content;
  content.chunked = c.chunked;
  content.expectedLength = c.length;
  CSocket socket(kHandle);
  BodyOutcome outcome = content.ReceiveBody(socket);

  if (cuts == Cuts::Whole) {
    EXPECT_TRUE(expected.body == c.body);
    EXPECT_EQ(expected.incomplete, c.incomplete);
    EXPECT_EQ(expected.unread, c.unread);
  }
  EXPECT_EQ(content.length, expected.body.size());
  EXPECT_EQ(outcome.bytes, expected.body.size());
  if (content.length > 0) {
    ASSERT_NE(content.data, nullptr);
    EXPECT_TRUE(Text(content) == expected.body);
    EXPECT_EQ(content.data[content.length], '\0');
  }
  EXPECT_EQ(peer.Unread(), expected.unread);
  EXPECT_EQ(peer.badSizes, 0);
  EXPECT_FALSE(outcome.outOfMemory);
  EXPECT_EQ(outcome.failed(), expected.failed);
  EXPECT_EQ(outcome.error, expected.failed ? ws::WSAECONNRESET : 0);
  EXPECT_EQ(outcome.incomplete, expected.incomplete);
}

INSTANTIATE_TEST_SUITE_P(Table, HttpContentCases, ::testing::ValuesIn(CutCases()), CutCaseName);

class HttpContentReceive : public PeerTest {};

TEST_F(HttpContentReceive, ReadsInLargeBlocks) {
  // Every read asks for the free room: a probe of a full block, or 64 KiB and more.
  peer.input = RandomBytes(3 << 20, 11);
  HttpContent content;
  CSocket socket(kHandle);
  socket >> content;
  ASSERT_EQ(content.length, peer.input.size());
  for (int size : peer.asked) EXPECT_TRUE(size <= 4096 || size >= 64 * 1024) << size;
  EXPECT_LT(peer.asked.size(), 40u);
}

TEST_F(HttpContentReceive, ChunkedFramingTakesFewReads) {
  // A look at what has arrived spans the CR LF and the next size line; only the data is
  // read on its own, so a 16 KiB chunk costs about three reads, not one per framing byte.
  std::string body = RandomBytes(64 * 16 * 1024, 21);
  for (std::size_t at = 0; at < body.size(); at += 16 * 1024) peer.input += Chunk(body.substr(at, 16 * 1024));
  peer.input += "0\r\n\r\nnext";
  HttpContent content;
  content.chunked = true;
  CSocket socket(kHandle);
  socket >> content;
  EXPECT_TRUE(Text(content) == body);
  EXPECT_EQ(peer.Unread(), "\r\nnext");  // the body ends with its last chunk's line
  EXPECT_LE(peer.asked.size(), 4u * 64);  // and a few looks past a full block as it grows
  EXPECT_GT(peer.peeks, 0);
}

TEST_F(HttpContentReceive, GrowsGeometrically) {
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "plain");
    peer = {};
    std::string body = RandomBytes(20 << 20, 3);
    if (chunked) {
      for (std::size_t at = 0; at < body.size(); at += 16 * 1024) peer.input += Chunk(body.substr(at, 16 * 1024));
      peer.input += "0\r\n\r\n";
    } else {
      peer.input = body;
    }
    AllocatorProbe probe;
    HttpContent content;
    content.chunked = chunked;
    CSocket socket(kHandle);
    socket >> content;
    EXPECT_TRUE(Text(content) == body);
    EXPECT_LE(probe.calls, 12);  // 20 MiB from 64 KiB by doubling
    EXPECT_LT(content.capacity, 2 * body.size() + 2 * 4097);
  }
}

TEST_F(HttpContentReceive, RightContentLengthNeverGrowsTheBlock) {
  struct Case {
    const char* label;
    std::size_t declared;
    std::size_t sent;
    std::size_t capacity;
  };
  const Case cases[] = {
      {"exact", 100000, 100000, 100001},
      {"exact and short", 10, 10, 512},
      {"exact, nothing", 0, 0, 512},
      {"short body", 100000, 4000, 100001},
  };
  for (const Case& c : cases) {
    for (Cuts cuts : {Cuts::Whole, Cuts::Random}) {
      SCOPED_TRACE(std::string(c.label) + ", " + httptest::CutsName(cuts));
      peer = {};
      peer.input = RandomBytes(c.sent, 5);
      peer.CutAt(cuts);
      AllocatorProbe probe;
      HttpContent content;
      content.Reserve(c.declared + 1);
      CSocket socket(kHandle);
      socket >> content;
      EXPECT_EQ(content.capacity, c.capacity);
      EXPECT_EQ(probe.calls, 1);
      EXPECT_EQ(Text(content), peer.input);
    }
  }
}

TEST_F(HttpContentReceive, LongerBodyThanDeclaredIsKeptWhole) {
  peer.input = RandomBytes(250000, 9);
  HttpContent content;
  content.Reserve(1000 + 1);
  CSocket socket(kHandle);
  EXPECT_EQ(content.ReceiveBody(socket).error, 0);
  EXPECT_TRUE(Text(content) == peer.input);
}

TEST_F(HttpContentReceive, BodyThatCannotBeHeldIsMarked) {
  const std::size_t limit = 1 << 20;
  std::string body = RandomBytes(3 << 20, 4);
  std::string chunkedInput;
  for (std::size_t at = 0; at < body.size(); at += 16 * 1024) chunkedInput += Chunk(body.substr(at, 16 * 1024));
  chunkedInput += "0\r\n\r\n";
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "plain");
    peer = {};
    peer.input = chunked ? chunkedInput : body;
    peer.CutAt(Cuts::Random);
    AllocatorProbe probe;
    probe.limit = limit;
    HttpContent content;
    content.chunked = chunked;
    CSocket socket(kHandle);
    BodyOutcome outcome = content.ReceiveBody(socket);
    EXPECT_TRUE(outcome.failed());
    EXPECT_TRUE(outcome.outOfMemory);
    EXPECT_EQ(outcome.error, 0);
    EXPECT_LE(content.capacity, limit);
    // Short of memory it asks for less before it gives up: the block ends up nearly full.
    EXPECT_GT(content.length, limit - 16 * 1024);
    EXPECT_TRUE(Text(content) == body.substr(0, content.length));
    EXPECT_EQ(content.data[content.length], '\0');
    EXPECT_GT(probe.failures, 0);
  }
}

TEST_F(HttpContentReceive, NoMemoryAtAll) {
  peer.input = "abc";
  AllocatorProbe probe;
  probe.limit = 0;
  HttpContent content;
  CSocket socket(kHandle);
  BodyOutcome outcome = content.ReceiveBody(socket);
  EXPECT_TRUE(outcome.failed());
  EXPECT_TRUE(outcome.outOfMemory);
  EXPECT_EQ(content.length, 0u);
  EXPECT_EQ(content.data, nullptr);
}

TEST_F(HttpContentReceive, PreSizedBlockThatFitsIsNotShortOfMemory) {
  peer.input = RandomBytes(200000, 6);
  peer.CutAt(Cuts::Random);
  AllocatorProbe probe;
  probe.limit = 200001;
  HttpContent content;
  content.Reserve(200001);
  CSocket socket(kHandle);
  EXPECT_FALSE(content.ReceiveBody(socket).failed());
  EXPECT_TRUE(Text(content) == peer.input);
}

TEST_F(HttpContentReceive, SendWritesTheBody) {
  HttpContent content;
  CSocket socket(kHandle);
  EXPECT_EQ(content.Send(socket), 0);
  EXPECT_TRUE(peer.sendLengths.empty());
  content.Append("body");
  socket << content;
  EXPECT_EQ(peer.sent, "body");
}

// A real connection: the header is read first, then the body from the same stream. Both
// ends are loopback TCP through the program's own socket layer, as on every platform.
class HttpContentConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SocketStartup(), 0);
    started_ = true;
    std::uint16_t port = 0;
    ws::SOCKET listener = nettest::ListenOnLoopback(ws::kAfInet, &port);
    ASSERT_NE(listener, ws::INVALID_SOCKET) << "no free port to listen on";
    ends_[0] = nettest::NewTcpSocket();
    if (SocketConnect(ends_[0], 0x7F000001u, port) == 0) ends_[1] = SocketAccept(listener, nullptr);
    SocketClose(listener);
    ASSERT_NE(ends_[1], ws::INVALID_SOCKET);
    // A stuck test fails instead of hanging.
    ASSERT_EQ(SetReceiveTimeout(ends_[0], 10000), 0);
    ASSERT_EQ(SetSendTimeout(ends_[1], 10000), 0);
  }
  void TearDown() override {
    if (sender_.joinable()) sender_.join();
    for (ws::SOCKET end : ends_) {
      if (end != ws::INVALID_SOCKET) SocketClose(end);
    }
    if (started_) SocketCleanup();
  }
  // The peer sends the bytes from its own thread, then closes its end.
  void Serve(std::string bytes) {
    sender_ = std::thread([this, bytes = std::move(bytes)] {
      std::size_t at = 0;
      while (at < bytes.size()) {
        int piece = static_cast<int>(std::min<std::size_t>(bytes.size() - at, 7000));
        int sent = ws::Sockets().send(ends_[1], bytes.data() + at, piece, 0);
        if (sent <= 0) break;
        at += static_cast<std::size_t>(sent);
      }
      SocketClose(ends_[1]);
      ends_[1] = ws::INVALID_SOCKET;
    });
  }
  int Receive(char* buffer, int size) { return ws::Sockets().recv(ends_[0], buffer, size, 0); }

  ws::SOCKET ends_[2] = {ws::INVALID_SOCKET, ws::INVALID_SOCKET};  // ours, the peer's
  std::thread sender_;

 private:
  bool started_ = false;
};

TEST_F(HttpContentConnection, ChunkedBodyAfterTheHeader) {
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  std::string body = RandomBytes(2 << 20, 8);
  std::string wire = head;
  std::mt19937 random(2);
  for (std::size_t at = 0; at < body.size();) {
    std::size_t size = std::min<std::size_t>(body.size() - at, random() % 40000 + 1);
    wire += Chunk(body.substr(at, size));
    at += size;
  }
  Serve(wire + "0\r\n\r\n");
  CSocket socket(ends_[0]);
  HttpHeader header;
  HttpContent content;
  content.chunked = true;
  socket >> header;
  EXPECT_EQ(content.ReceiveBody(socket).error, 0);
  EXPECT_EQ(Text(header), head);
  EXPECT_TRUE(Text(content) == body);
  // The body ends with its last chunk's line: the empty line after it, then the close.
  char rest[3];
  EXPECT_EQ(Receive(rest, 2), 2);
  EXPECT_EQ(std::string(rest, 2), "\r\n");
  EXPECT_EQ(Receive(rest, 1), 0);
}

TEST_F(HttpContentConnection, ChunkedBodyLeavesWhatFollowsOnTheConnection) {
  // The framing is looked at before it is taken; nothing past the body's end is.
  std::string body = RandomBytes(1 << 20, 9);
  std::string wire;
  for (std::size_t at = 0; at < body.size(); at += 16 * 1024) wire += Chunk(body.substr(at, 16 * 1024));
  Serve(wire + "0\r\nX: y\r\n\r\n");
  CSocket socket(ends_[0]);
  HttpContent content;
  content.chunked = true;
  EXPECT_EQ(content.ReceiveBody(socket).error, 0);
  EXPECT_TRUE(Text(content) == body);
  std::string rest;
  char buffer[64];
  for (int n; (n = Receive(buffer, sizeof buffer)) > 0;) rest.append(buffer, static_cast<std::size_t>(n));
  EXPECT_EQ(rest, "X: y\r\n\r\n");  // the trailer section is not the body's
}

TEST_F(HttpContentConnection, PlainBodyAfterTheHeaderInAPreSizedBlock) {
  std::string body = RandomBytes(3 << 20, 12);
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  Serve(head + body);
  CSocket socket(ends_[0]);
  HttpHeader header;
  socket >> header;
  EXPECT_EQ(Text(header), head);
  HttpContent content;
  content.Reserve(body.size() + 1);
  socket >> content;
  EXPECT_TRUE(Text(content) == body);
  EXPECT_EQ(content.capacity, body.size() + 1);
}

}  // namespace
