// Where a response's body ends, from its status, the method, its fields and the option.
#include "http/body_framing.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// One row for BodyOf: the inputs it decides from, then the end and length expected back. The
// status is given apart from the header text, so a new row has to write it in both places in
// agreement; -1 stands for a header with no status line.
struct Case {
  const char* name;
  std::int32_t status;
  bool head;
  const char* header;
  TransferMode option;
  BodyEnd end;
  // Holds a value only in rows that end by Length. Being optional, it keeps a stated length of 0
  // apart from no length at all.
  std::optional<std::uint64_t> length;
};

// For the rows where no option overrides what the header says.
constexpr TransferMode kAny = TransferMode::Unspecified;

// The rows pin which rule wins when several apply. A response that has no body comes first: HEAD
// with "Content-Length: x" gives None, not InvalidLength. A Transfer-Encoding then outranks any
// length, even an invalid one, and ends by Chunked only if chunked is the last coding. Repeated
// lengths must agree: "5, 5" gives 5, while 5 and 6 give InvalidLength. Identity sets the coding
// aside, so the same header falls back to its length, or to the close.
const Case kCases[] = {
    {"length", 200, false, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", kAny, BodyEnd::Length, 5},
    {"zero length", 200, false, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", kAny, BodyEnd::Length, 0},
    {"no length: to the close", 200, false, "HTTP/1.1 200 OK\r\n\r\n", kAny, BodyEnd::Close, std::nullopt},
    {"chunked over a length", 200, false, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
     kAny, BodyEnd::Chunked, std::nullopt},
    {"a coding but chunked last: to the close", 200, false,
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\nContent-Length: 5\r\n\r\n", kAny, BodyEnd::Close,
     std::nullopt},
    {"a coding hides an invalid length", 200, false,
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nContent-Length: x\r\n\r\n", kAny, BodyEnd::Close, std::nullopt},
    {"invalid length", 200, false, "HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\n", kAny, BodyEnd::InvalidLength,
     std::nullopt},
    {"differing lengths", 200, false, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", kAny,
     BodyEnd::InvalidLength, std::nullopt},
    {"equal lengths", 200, false, "HTTP/1.1 200 OK\r\nContent-Length: 5, 5\r\n\r\n", kAny, BodyEnd::Length, 5},
    {"HEAD has none", 200, true, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", kAny, BodyEnd::None, std::nullopt},
    {"HEAD hides an invalid length", 200, true, "HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n", kAny, BodyEnd::None,
     std::nullopt},
    {"204 has none", 204, false, "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", kAny, BodyEnd::None,
     std::nullopt},
    {"304 has none", 304, false, "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n", kAny,
     BodyEnd::None, std::nullopt},
    {"1xx has none", 103, false, "HTTP/1.1 103 Early Hints\r\n\r\n", kAny, BodyEnd::None, std::nullopt},
    {"no status line", -1, false, "junk\r\n\r\n", kAny, BodyEnd::None, std::nullopt},
    {"a redirection's body", 302, false, "HTTP/1.1 302 Found\r\nContent-Length: 3\r\n\r\n", kAny, BodyEnd::Length, 3},
    {"option chunked over a length", 200, false, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n",
     TransferMode::Chunked, BodyEnd::Chunked, std::nullopt},
    {"option identity over chunked: the length", 200, false,
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n", TransferMode::Identity,
     BodyEnd::Length, 5},
    {"option identity over chunked: the close", 200, false, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
     TransferMode::Identity, BodyEnd::Close, std::nullopt},
};

TEST(BodyOf, DecidesWhereTheBodyEnds) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ResponseBody body = BodyOf(c.status, c.head, c.header, c.option);
    EXPECT_EQ(body.end, c.end);
    // Compares the optionals themselves, so a length reported for a body that ends by Chunked or
    // Close fails too.
    EXPECT_EQ(body.length, c.length);
  }
}

TEST(StatusClasses, SuccessRedirectionAndBody) {
  struct Row {
    std::int32_t status;
    bool success, redirection, body;
  };
  // Chosen at the edges where the three answers part: 204 is a success without a body, 300 counts
  // as a success and not as a redirection, 304 is neither and has no body, and 306 is no
  // redirection yet has one. With -1, for no status, all three are false.
  const Row rows[] = {{-1, false, false, false},  {100, false, false, false}, {200, true, false, true},
                      {204, true, false, false},  {206, true, false, true},  {299, true, false, true},
                      {300, true, false, true},   {301, false, true, true},  {304, false, false, false},
                      {306, false, false, true},  {308, false, true, true},  {404, false, false, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.status);
    EXPECT_EQ(IsSuccess(r.status), r.success);
    EXPECT_EQ(IsRedirection(r.status), r.redirection);
    EXPECT_EQ(HasBody(r.status), r.body);
  }
}

}  // namespace
