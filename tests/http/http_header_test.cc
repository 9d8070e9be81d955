// http_header_test.cc - HttpHeader: composing lines, sending, and reading a header block.
#include "http/http_header.h"

#include <gtest/gtest.h>

#include <string>

#include "net/socket.h"
#include "scripted_peer.h"

namespace {

using namespace std::string_literals;
using httptest::AllocatorProbe;
using httptest::Cuts;
using httptest::End;
using httptest::PeerTest;

// Drives HttpHeader through composing request text, writing it to a connection, and reading a
// header block into the same buffer. The network tests set a scripted peer's input, ending and
// cuts first; a CSocket on kHandle then reaches that peer, and the checks compare the buffer, the
// outcome and the bytes left unread. Text copies by length, not up to a NUL, so a stray NUL in the
// buffer shows as a mismatch.
std::string Text(const CStream& stream) { return std::string(stream.data, stream.length); }

TEST(HttpHeader, NewObject) {
  HttpHeader header;
  EXPECT_EQ(header.spare, 0);
  EXPECT_EQ(header.error, 0);
  EXPECT_EQ(header.data, nullptr);
}

TEST(HttpHeaderAddLine, FormatsOneLine) {
  const std::string k600(600, 'p');
  struct Case {
    const char* label;
    // A plain function pointer takes only lambdas that capture nothing, so the long string comes
    // in as a parameter.
    void (*compose)(HttpHeader&, const std::string&);
    std::string expected;
  };
  const Case cases[] = {
      {"request line", [](HttpHeader& h, const std::string&) { h.AddLine("GET %s HTTP/1.1", "/"); },
       "GET / HTTP/1.1\r\n"},
      {"empty result", [](HttpHeader& h, const std::string&) { h.AddLine("%s", ""); }, "\r\n"},
      {"empty AppendLine", [](HttpHeader& h, const std::string&) { h.AppendLine(""); }, "\r\n"},
      {"AppendLine", [](HttpHeader& h, const std::string&) { h.AppendLine("Host: a"); }, "Host: a\r\n"},
      {"600 characters keep 511",
       [](HttpHeader& h, const std::string& long_) { h.AddLine("%s", long_.c_str()); },
       std::string(511, 'p') + "\r\n"},
      {"a value is not a format",
       [](HttpHeader& h, const std::string&) { h.AddLine("User-Agent: %s", "%s%n%d"); },
       "User-Agent: %s%n%d\r\n"},
      {"lines accumulate",
       [](HttpHeader& h, const std::string&) {
         h.AddLine("GET %s HTTP/1.1", "/a");
         h.AddLine("Host: %s:%u", "h", 81u);
         // Append adds no line end of its own, so this is exactly the blank line that closes the
         // block.
         h.Append("\r\n");
       },
       "GET /a HTTP/1.1\r\nHost: h:81\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    HttpHeader header;
    c.compose(header, k600);
    EXPECT_EQ(Text(header), c.expected);
    EXPECT_EQ(header.data[header.length], '\0');
  }
}

class HttpHeaderSend : public PeerTest {};

TEST_F(HttpHeaderSend, WritesTheTextOnce) {
  HttpHeader header;
  header.AddLine("GET %s HTTP/1.1", "/");
  header.Append("\r\n");
  CSocket socket(kHandle);
  // 14 characters of request line, its CR LF and the blank line's CR LF: 14 + 2 + 2 = 18.
  EXPECT_EQ(header.Send(socket), 18);
  EXPECT_EQ(peer.sent, "GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(peer.sendLengths, std::vector<int>{18});
  EXPECT_EQ(header.error, 0);
}

TEST_F(HttpHeaderSend, EmptyHeaderMakesNoCall) {
  HttpHeader header;
  CSocket socket(kHandle);
  EXPECT_EQ(header.Send(socket), 0);
  // A header emptied by Clear differs from a new one, whose data is still null; both must send
  // nothing.
  header.Append("x");
  header.Clear();
  EXPECT_EQ(header.Send(socket), 0);
  EXPECT_TRUE(peer.sendLengths.empty());
}

TEST_F(HttpHeaderSend, FailureKeepsItsCode) {
  HttpHeader header;
  header.AppendLine("x");
  // The fake send sets this as the last error and returns SOCKET_ERROR; the header has to keep the
  // code in its own field.
  peer.sendError = ws::WSAECONNRESET;
  CSocket socket(kHandle);
  EXPECT_EQ(header.Send(socket), ws::SOCKET_ERROR);
  EXPECT_EQ(header.error, ws::WSAECONNRESET);
}

TEST_F(HttpHeaderSend, StreamOperatorChains) {
  HttpHeader first;
  HttpHeader second;
  first.AppendLine("one");
  second.AppendLine("two");
  CSocket socket(kHandle);
  CSocket& result = socket << first << second;
  EXPECT_EQ(&result, &socket);
  EXPECT_EQ(peer.sent, "one\r\ntwo\r\n");
}

class HttpHeaderReceive : public PeerTest {};

TEST_F(HttpHeaderReceive, EndsAtTheBlockAndLeavesTheRest) {
  struct Case {
    const char* label;
    std::string input;
    End end;
    int result;
    // The text after unfolding: the CR and LF of a fold become one space each, so "X: a\r\n b"
    // ends up with three spaces between a and b and keeps its length.
    std::string text;
    std::string unread;
    // Compared only when result is 0, so the reset rows leave the default.
    HeaderEnd ending = HeaderEnd::Complete;
  };
  const Case cases[] = {
      {"CRLF", "HTTP/1.1 200 OK\r\nA: b\r\n\r\nhello", End::Close, 0, "HTTP/1.1 200 OK\r\nA: b\r\n\r\n", "hello"},
      {"LF only", "HTTP/1.0 200 OK\nA: b\n\nX", End::Close, 0, "HTTP/1.0 200 OK\nA: b\n\n", "X"},
      {"empty first line", "\r\n\r\nbody", End::Close, 0, "\r\n\r\n", "body"},
      {"CRs between LFs", "H\n\r\r\nrest", End::Close, 0, "H\n\r\r\n", "rest"},
      {"a byte clears the flag", "H\n\rx\r\n\r\nrest", End::Close, 0, "H\n\rx\r\n\r\n", "rest"},
      {"close before the end", "HTTP/1.0 200 OK\r\n", End::Close, 0, "HTTP/1.0 200 OK\r\n", "", HeaderEnd::Closed},
      {"close at once", "", End::Close, 0, "", "", HeaderEnd::Closed},
      {"folded line", "X: a\r\n b\r\n\r\n", End::Close, 0, "X: a   b\r\n\r\n", ""},
      {"NUL is a space, high bytes stay", "A\0\xff\r\nB: \0\0c\r\n\r\n\0z"s, End::Close, 0, "A \xff\r\nB:   c\r\n\r\n",
       "\0z"s},
      {"NUL after a line end folds", "A: x\r\n\0y\r\n\r\n"s, End::Close, 0, "A: x   y\r\n\r\n", ""},
      {"reset keeps what came, not unfolded", "X: a\r\n b", End::Reset, -1, "X: a\r\n b", ""},
      {"reset keeps NUL as a space", "X: \0"s, End::Reset, -1, "X:  ", ""},
  };
  for (const Case& c : cases) {
    for (Cuts cuts : {Cuts::Whole, Cuts::OneByte, Cuts::Random}) {
      SCOPED_TRACE(std::string(c.label) + ", " + httptest::CutsName(cuts));
      // A fresh peer drops the position, counters and cuts of the previous pass. CutAt places cuts
      // by the input's size, so it has to come after input is set.
      peer = {};
      peer.input = c.input;
      peer.end = c.end;
      peer.CutAt(cuts);
      HttpHeader header;
      // The old request is longer than the replies, so any of it that survived ReceiveHeader would
      // show in the text comparison.
      header.AddLine("GET %s HTTP/1.1", "/a/request/longer/than/any/reply");
      CSocket socket(kHandle);
      HeaderOutcome outcome = header.ReceiveHeader(socket);
      EXPECT_EQ(outcome.error != 0 ? -1 : 0, c.result);
      EXPECT_EQ(Text(header), c.text);
      EXPECT_EQ(header.data[header.length], '\0');
      EXPECT_EQ(peer.Unread(), c.unread);
      EXPECT_EQ(outcome.error, c.end == End::Reset ? ws::WSAECONNRESET : 0);
      if (c.result == 0) {
        EXPECT_EQ(outcome.end, c.ending);
      }
      EXPECT_EQ(peer.badSizes, 0);
    }
  }
}

TEST_F(HttpHeaderReceive, CloseAtOnceOnANewObjectLeavesNoText) {
  HttpHeader header;
  CSocket socket(kHandle);
  HeaderOutcome outcome = header.ReceiveHeader(socket);
  EXPECT_EQ(header.length, 0u);
  EXPECT_EQ(outcome.error, 0);
  EXPECT_EQ(outcome.end, HeaderEnd::Closed);
}

TEST_F(HttpHeaderReceive, LargeHeaderGrowsGeometricallyInFewReads) {
  // Near the bound: the plain rule would copy the block some 2,000 times, and reading a
  // byte at a time would take a million reads.
  peer.input = "HTTP/1.1 200 OK\r\nX: " + std::string(kHeaderLimit - 100, 'x') + "\r\n\r\nbody";
  // Declared before the header, so the hook is in place for the header's first block and is
  // removed only after the header is destroyed.
  AllocatorProbe probe;
  HttpHeader header;
  CSocket socket(kHandle);
  EXPECT_EQ(header.ReceiveHeader(socket).end, HeaderEnd::Complete);
  // All but "body": 17 + 3 + (kHeaderLimit - 100) + 4 = kHeaderLimit - 76 bytes, just under the
  // bound.
  EXPECT_EQ(header.length, peer.input.size() - 4);
  EXPECT_EQ(peer.Unread(), "body");
  EXPECT_TRUE(Text(header) == peer.input.substr(0, peer.input.size() - 4));
  EXPECT_LE(probe.calls, 14);
  EXPECT_LE(header.capacity, kHeaderLimit + 2);
  // The peer records peeks in asked too, so they count against this limit.
  EXPECT_LT(peer.asked.size(), 2000u);
}

TEST_F(HttpHeaderReceive, StopsAtTheBound) {
  // Two bytes short of the bound: "\n\n" completes the block on the last permitted byte, while
  // "\nx" fills the bound without ending it. Only a look at what follows then tells TooLarge from
  // Closed, and the unread "y" shows that this look must take nothing.
  const std::string line = std::string(kHeaderLimit - 2, 'h');
  struct Case {
    const char* label;
    std::string input;
    HeaderEnd ending;
    std::string unread;
  };
  const Case cases[] = {
      {"ends with its last byte", line + "\n\nbody", HeaderEnd::Complete, "body"},
      {"one byte more", line + "\nxy", HeaderEnd::TooLarge, "y"},
      {"closed at the bound", line + "\nx", HeaderEnd::Closed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    peer = {};
    peer.input = c.input;
    HttpHeader header;
    CSocket socket(kHandle);
    HeaderOutcome outcome = header.ReceiveHeader(socket);
    EXPECT_EQ(outcome.error, 0);
    EXPECT_EQ(outcome.end, c.ending);
    EXPECT_EQ(header.length, kHeaderLimit);
    EXPECT_TRUE(Text(header) == c.input.substr(0, kHeaderLimit));
    EXPECT_EQ(peer.Unread(), c.unread);
  }
}

TEST_F(HttpHeaderReceive, GrowthStartsWithTheGrowStep) {
  // Under 512 bytes the blocks are those of AppendByte's own rule; then they double.
  peer.input = std::string(1100, 'h') + "\n\n";
  AllocatorProbe probe;
  HttpHeader header;
  CSocket socket(kHandle);
  socket >> header;
  // 1102 bytes and a NUL do not fit in 1024, hence a third block; 2047 is 2 * 1023 + 1, twice the
  // text a 1024 block holds plus the NUL.
  EXPECT_EQ(probe.sizes, (std::vector<std::size_t>{512, 1024, 2047}));
  EXPECT_EQ(header.length, 1102u);
}

TEST_F(HttpHeaderReceive, OutOfMemoryIsAFailure) {
  peer.input = std::string(3000, 'h') + "\r\n\r\nbody";
  AllocatorProbe probe;
  // Refuses the third block, so the header must keep its 1024 bytes: 1023 of text and the NUL.
  probe.limit = 1024;
  HttpHeader header;
  CSocket socket(kHandle);
  EXPECT_EQ(header.ReceiveHeader(socket).error, ws::WSAENOBUFS);
  EXPECT_EQ(header.capacity, 1024u);
  EXPECT_EQ(Text(header), std::string(1023, 'h'));
  EXPECT_EQ(header.data[header.length], '\0');
}

}  // namespace
