// http_content_test.cc - HttpContent: plain and chunked bodies from a scripted peer, checked
// against byte-by-byte reading, then memory limits and a real connection.
#include "http/http_content.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <thread>

#include "http/http_header.h"
#include "net/socket.h"
#include "scripted_peer.h"
#include "text/number32.h"

namespace {

using httptest::AllocatorProbe;
using httptest::Cuts;
using httptest::End;
using httptest::Peer;
using httptest::PeerTest;
using namespace std::string_literals;

std::string Text(const CStream& stream) { return std::string(stream.data, stream.length); }

std::string RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

std::string Chunk(const std::string& data) {
  char line[32];
  std::snprintf(line, sizeof line, "%zx\r\n", data.size());
  return line + data + "\r\n";
}

// The body's reading as first designed: every byte with its own Read of one byte. Its body
// and the bytes it leaves on the connection are what block reading must match.
std::string ReadByteByByte(Peer& peer, bool chunked) {
  std::string body;
  char c;
  if (!chunked) {
    while (peer.Read(&c, 1) > 0) body += c;
    return body;
  }
  for (;;) {
    char line[513] = {};
    std::size_t used = 0;
    bool failed = false;
    while (used < 512) {
      int r = peer.Read(line + used, 1);
      if (r < 0) failed = true;
      if (r <= 0) break;
      if (line[used++] == '\n') break;
    }
    std::uint32_t size = failed ? 0 : StrToULong32(line, nullptr, 16);
    if (size == 0) {
      char scratch[2];
      peer.Read(scratch, 2);
      return body;
    }
    for (std::uint32_t i = 0; i < size; ++i) {
      if (peer.Read(&c, 1) <= 0) return body;
      body += c;
    }
    for (int i = 0; i < 2; ++i) {
      if (peer.Read(&c, 1) <= 0) return body;
    }
  }
}

struct BodyCase {
  const char* label;
  bool chunked;
  std::string input;
  End end;
  std::string body;    // what is saved
  std::string unread;  // what stays on the connection when it arrives whole
};

std::vector<BodyCase> BodyCases() {
  const std::string k26 = "abcdefghijklmnopqrstuvwxyz";
  const std::string binary = RandomBytes(300 * 1024, 7);
  const std::string tail = "0\r\n\r\n";
  std::string sixteen;
  std::string sixteenBody;
  for (int i = 0; i < 20; ++i) {
    std::string data = RandomBytes(16 * 1024, 100 + i);
    sixteen += Chunk(data);
    sixteenBody += data;
  }
  const std::string longLine = std::string(511, ' ') + "5abc\r\nXY";  // cut after its 512th character
  return {
      {"plain: 12 bytes", false, "hello world!", End::Close, "hello world!", ""},
      {"plain: close at once", false, "", End::Close, "", ""},
      {"plain: NUL bytes", false, "a\0b\0\0c"s, End::Close, "a\0b\0\0c"s, ""},
      {"plain: 300 KiB of any bytes", false, binary, End::Close, binary, ""},
      {"plain: reset keeps what came", false, "partial", End::Reset, "partial", ""},
      {"chunked: one chunk", true, "5\r\nhello\r\n0\r\n\r\n", End::Close, "hello", ""},
      {"chunked: extension", true, "1a;name=value\r\n" + k26 + "\r\n" + tail + "more", End::Close, k26, "more"},
      {"chunked: leading space", true, " 1A\r\n" + k26 + "\r\n" + tail, End::Close, k26, ""},
      {"chunked: 0x prefix", true, "0x1a\r\n" + k26 + "\r\n" + tail, End::Close, k26, ""},
      {"chunked: plus sign", true, "+3\r\nabc\r\n" + tail, End::Close, "abc", ""},
      {"chunked: no digits", true, "zz\r\nabcdef", End::Close, "", "cdef"},
      {"chunked: 0x without digits", true, "0xg\r\nabc", End::Close, "", "c"},
      {"chunked: empty size line", true, "\r\nabc", End::Close, "", "c"},
      {"chunked: trailer stays", true, "3\r\nabc\r\n0\r\nX: y\r\n\r\n", End::Close, "abc", " y\r\n\r\n"},
      {"chunked: -1 is everything until the close", true, "-1\r\n" + binary, End::Close, binary, ""},
      {"chunked: fffffffff is everything until the close", true, "fffffffff\r\n" + k26, End::Close, k26, ""},
      {"chunked: close in mid-chunk", true, "3\r\nabc\r\na\r\n12345", End::Close, "abc12345", ""},
      {"chunked: reset in mid-chunk", true, "a\r\n12345", End::Reset, "12345", ""},
      {"chunked: reset in the size line", true, "3\r\nabc\r\n1", End::Reset, "abc", ""},
      {"chunked: close in the size line", true, "3\r\nabc\r\n5", End::Close, "abc", ""},
      {"chunked: close before the CR LF", true, "3\r\nabc\r", End::Close, "abc", ""},
      {"chunked: the CR LF is not looked at", true, "3\r\nabcXY2\nde\n\n0\r\n\r\n", End::Close, "abcde", ""},
      {"chunked: NUL ends the number", true, "3\0zz\r\nabc\r\n0\r\n\r\n"s, End::Close, "abc", ""},
      {"chunked: NUL and line ends in the data", true, "6\r\n\0\r\n\n\0x\r\n0\r\n\r\n"s, End::Close,
       "\0\r\n\n\0x"s, ""},
      {"chunked: 513-character size line", true, longLine + "0\r\n\r\n", End::Close, "abc\r\n", ""},
      {"chunked: 16 KiB chunks", true, sixteen + tail + "next", End::Close, sixteenBody, "next"},
      {"chunked: a chunk larger than the first block", true, Chunk(binary) + tail, End::Close, binary, ""},
  };
}

class HttpContentReceive : public PeerTest {};

TEST_F(HttpContentReceive, SavesWhatByteByByteReadingSaves) {
  for (const BodyCase& c : BodyCases()) {
    for (Cuts cuts : {Cuts::Whole, Cuts::OneByte, Cuts::Random}) {
      for (std::uint32_t seed = 1; seed <= (cuts == Cuts::Random ? 3u : 1u); ++seed) {
        SCOPED_TRACE(std::string(c.label) + ", " + httptest::CutsName(cuts) + " " + std::to_string(seed));
        peer = {};
        peer.input = c.input;
        peer.end = c.end;
        peer.CutAt(cuts, seed);
        Peer model = peer;
        std::string expected = ReadByteByByte(model, c.chunked);

        HttpContent content;
        content.chunked = c.chunked;
        CSocket socket(kHandle);
        int result = content.Receive(socket);

        if (cuts == Cuts::Whole) {
          EXPECT_EQ(expected, c.body);
          EXPECT_EQ(model.Unread(), c.unread);
        }
        EXPECT_EQ(content.length, expected.size());
        if (content.length > 0) {
          ASSERT_NE(content.data, nullptr);
          EXPECT_TRUE(Text(content) == expected);
          EXPECT_EQ(content.data[content.length], '\0');
        }
        EXPECT_EQ(peer.Unread(), model.Unread());
        EXPECT_EQ(peer.badSizes, 0);
        EXPECT_FALSE(content.outOfMemory);
        const bool reset = c.end == End::Reset && peer.Unread().empty();
        EXPECT_EQ(result, reset ? -1 : 0);
        EXPECT_EQ(content.error, reset ? ws::WSAECONNRESET : 0);
      }
    }
  }
}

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
  EXPECT_EQ(peer.Unread(), "next");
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
  socket >> content;
  EXPECT_TRUE(Text(content) == peer.input);
  EXPECT_EQ(content.error, 0);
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
    EXPECT_EQ(content.Receive(socket), -1);
    EXPECT_TRUE(content.outOfMemory);
    EXPECT_EQ(content.error, 0);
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
  EXPECT_EQ(content.Receive(socket), -1);
  EXPECT_TRUE(content.outOfMemory);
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
  EXPECT_EQ(content.Receive(socket), 0);
  EXPECT_FALSE(content.outOfMemory);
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

// A real connection: the header is read first, then the body from the same stream.
class HttpContentConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    timeval limit{10, 0};  // a stuck test fails instead of hanging
    ::setsockopt(fds_[0], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fds_[1], SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  }
  void TearDown() override {
    if (sender_.joinable()) sender_.join();
    if (fds_[0] >= 0) ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  // The peer sends the bytes from its own thread, then closes its end.
  void Serve(std::string bytes) {
    sender_ = std::thread([this, bytes = std::move(bytes)] {
      std::size_t at = 0;
      while (at < bytes.size()) {
        ssize_t sent = ::send(fds_[1], bytes.data() + at, std::min<std::size_t>(bytes.size() - at, 7000), 0);
        if (sent <= 0) break;
        at += static_cast<std::size_t>(sent);
      }
      ::close(fds_[1]);
      fds_[1] = -1;
    });
  }
  int fds_[2] = {-1, -1};
  std::thread sender_;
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
  CSocket socket(static_cast<ws::SOCKET>(fds_[0]));
  HttpHeader header;
  HttpContent content;
  content.chunked = true;
  socket >> header >> content;
  EXPECT_EQ(Text(header), head);
  EXPECT_TRUE(Text(content) == body);
  EXPECT_EQ(content.error, 0);
  char rest;
  EXPECT_EQ(::recv(fds_[0], &rest, 1, 0), 0);  // the end of the body was the end of the stream
}

TEST_F(HttpContentConnection, ChunkedBodyLeavesWhatFollowsOnTheConnection) {
  // The framing is looked at before it is taken; nothing past the body's end is.
  std::string body = RandomBytes(1 << 20, 9);
  std::string wire;
  for (std::size_t at = 0; at < body.size(); at += 16 * 1024) wire += Chunk(body.substr(at, 16 * 1024));
  Serve(wire + "0\r\nX: y\r\n\r\n");
  CSocket socket(static_cast<ws::SOCKET>(fds_[0]));
  HttpContent content;
  content.chunked = true;
  socket >> content;
  EXPECT_TRUE(Text(content) == body);
  EXPECT_EQ(content.error, 0);
  std::string rest;
  char buffer[64];
  for (ssize_t n; (n = ::recv(fds_[0], buffer, sizeof buffer, 0)) > 0;) rest.append(buffer, static_cast<std::size_t>(n));
  EXPECT_EQ(rest, " y\r\n\r\n");
}

TEST_F(HttpContentConnection, PlainBodyAfterTheHeaderInAPreSizedBlock) {
  std::string body = RandomBytes(3 << 20, 12);
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  Serve(head + body);
  CSocket socket(static_cast<ws::SOCKET>(fds_[0]));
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
