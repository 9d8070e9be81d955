// request_test.cc - the request of a turn: the fixed lines, extra lines and -H lines, byte
// for byte, and the origin that -H credentials stay with.
#include "app/request.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// Compares the composed request with hand-written text, byte for byte, so a change in a default
// line, its order or its spelling fails here. The Compose tests fill DownloadSettings and
// RequestParts, pass them to ComposeRequest, and read the result back from an HttpHeader by data
// and length. The Origin tests check the two predicates about credentials: SameOrigin compares two
// targets, and IsCredentialLine picks out the header lines concerned. The constants below are
// joined into expected requests, so their order matters as much as their text.
const std::string kAgent = "Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)";
// The fixed lines after Host, with the default settings.
const std::string kAccept = "Accept: */*\r\n";
// Kept apart from kAccept because a Referer line goes between the two.
const std::string kAgentLine = "User-Agent: " + kAgent + "\r\n";
const std::string kTail = "Pragma: no-cache\r\nCache-Control: no-cache\r\nConnection: close\r\n";
// Host has no port here: the cases that use this text leave port and defaultPort unset.
const std::string kDefault = "Host: h.example\r\n" + kAccept + kAgentLine + kTail;

// The last three fields have defaults, so most cases stop after lines. Initialization is by
// position: a case that sets referrer must also spell out credentials and extra.
struct ComposeCase {
  const char* name;
  std::vector<const char*> headers;  // -H lines
  // Each line in it carries its own CRLF; the test adds only the empty line that ends the request.
  std::string lines;                 // what follows "GET /p HTTP/1.1\r\n", up to the empty line
  // False stands for a turn away from the origin: credential lines are left out, and a -H Host
  // line neither replaces nor removes the turn's own.
  bool credentials = true;
  // Lines of the turn itself, placed after the fixed ones. A -H line of the same name acts on them
  // too: "range: bytes=0-9" takes the place of "Range: bytes=100-".
  std::vector<const char*> extra = {};
  // Null means no Referer line, unless a -H line brings one.
  const char* referrer = nullptr;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ComposeCase; without it a failure would show the parameter as raw bytes.
void PrintTo(const ComposeCase& c, std::ostream* os) { *os << c.name; }

class Compose : public ::testing::TestWithParam<ComposeCase> {};

TEST_P(Compose, PutsEveryLineInItsPlace) {
  const ComposeCase& c = GetParam();
  DownloadSettings settings;
  settings.headers = c.headers;
  settings.referrer = c.referrer;
  RequestParts parts;
  parts.path = "/p";
  parts.host = "h.example";
  parts.credentials = c.credentials;
  parts.extraLines = c.extra;
  HttpHeader request;
  // Text already in the buffer must not show up in the result: ComposeRequest starts over instead
  // of appending.
  request.Append("left over from the last turn");
  ComposeRequest(request, settings, parts);
  // An ASSERT, not an EXPECT: building a std::string from a null pointer on the next line would be
  // undefined.
  ASSERT_NE(request.data, nullptr);
  EXPECT_EQ(std::string(request.data, request.length), "GET /p HTTP/1.1\r\n" + c.lines + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Compose,
    ::testing::Values(
        ComposeCase{"NoLinesGiven", {}, kDefault},
        ComposeCase{"AddedInOrderAfterTheFixedLines",
                    {"X-B: 2", "x-a:1", "X-B: 3"},
                    kDefault + "X-B: 2\r\nx-a:1\r\nX-B: 3\r\n"},
        ComposeCase{"ValuesGoAsGiven",
                    {"X-Raw:  two  spaces %41 \xc3\xa9 ", "X-Empty-Looking:\"\""},
                    kDefault + "X-Raw:  two  spaces %41 \xc3\xa9 \r\nX-Empty-Looking:\"\"\r\n"},
        ComposeCase{"FixedLineReplacedInPlace",
                    {"accept: text/html", "X-After: 1"},
                    "Host: h.example\r\naccept: text/html\r\n" + kAgentLine + kTail + "X-After: 1\r\n"},
        ComposeCase{"HostReplaced", {"Host: other.example:81"},
                    "Host: other.example:81\r\n" + kAccept + kAgentLine + kTail},
        ComposeCase{"EveryFixedLineReplaced",
                    {"Connection: keep-alive", "Cache-Control: max-age=0", "Pragma: x", "User-Agent: me",
                     "Referer: r", "Accept: a", "Host: o"},
                    "Host: o\r\nAccept: a\r\nReferer: r\r\nUser-Agent: me\r\nPragma: x\r\nCache-Control: "
                    "max-age=0\r\nConnection: keep-alive\r\n"},
        ComposeCase{"RefererTakesItsPlaceWithoutMinusR", {"Referer: http://from.example/"},
                    "Host: h.example\r\n" + kAccept + "Referer: http://from.example/\r\n" + kAgentLine + kTail},
        ComposeCase{"RefererReplacesMinusR", {"REFERER: mine"},
                    "Host: h.example\r\n" + kAccept + "REFERER: mine\r\n" + kAgentLine + kTail, true, {},
                    "http://given/"},
        ComposeCase{"TheLastOfOneNameWins", {"Accept: a", "Accept: b"},
                    "Host: h.example\r\nAccept: b\r\n" + kAgentLine + kTail},
        ComposeCase{"EmptyValueRemoves", {"User-Agent:", "Pragma: \t", "Connection:"},
                    "Host: h.example\r\n" + kAccept + "Cache-Control: no-cache\r\n"},
        ComposeCase{"EmptyValueAfterAReplacementRemoves", {"Accept: a", "Accept:"},
                    "Host: h.example\r\n" + kAgentLine + kTail},
        ComposeCase{"ValueAfterARemovalPutsTheLineBack", {"Accept:", "Accept: b"},
                    "Host: h.example\r\nAccept: b\r\n" + kAgentLine + kTail},
        ComposeCase{"HostRemoved", {"Host:"}, kAccept + kAgentLine + kTail},
        ComposeCase{"EmptyValueOfAnotherNameAddsNothing", {"X-None:", "X-Some: 1"}, kDefault + "X-Some: 1\r\n"},
        ComposeCase{"NameIsComparedWhole", {"Accepts: x", "Host-Name: y"},
                    kDefault + "Accepts: x\r\nHost-Name: y\r\n"},
        ComposeCase{"CredentialsAtTheOrigin", {"Authorization: Basic dTpw", "Cookie: a=1", "Proxy-Authorization: p"},
                    kDefault + "Authorization: Basic dTpw\r\nCookie: a=1\r\nProxy-Authorization: p\r\n"},
        ComposeCase{"CredentialsDroppedElsewhere",
                    {"X-Before: 1", "authorization: Basic dTpw", "COOKIE: a=1", "Proxy-Authorization: p",
                     "X-After: 2", "Accept: kept"},
                    "Host: h.example\r\nAccept: kept\r\n" + kAgentLine + kTail + "X-Before: 1\r\nX-After: 2\r\n",
                    false},
        // The Host line names the target's authority: elsewhere the request names its own.
        ComposeCase{"HostLineElsewhereIsTheTurnsOwn", {"Host: given.example", "Accept: kept"},
                    "Host: h.example\r\nAccept: kept\r\n" + kAgentLine + kTail, false},
        ComposeCase{"HostRemovedAtTheOriginOnly", {"Host:"}, kDefault, false},
        ComposeCase{"ExtraLinesAfterTheFixedOnesBeforeTheAdded", {"X-A: 1"},
                    kDefault + "Range: bytes=100-\r\nX-A: 1\r\n", true, {"Range: bytes=100-"}},
        ComposeCase{"ExtraLineReplacedOrRemovedLikeAFixedOne", {"range: bytes=0-9", "X-Gone:"},
                    kDefault + "range: bytes=0-9\r\nX-Keep: 1\r\n", true, {"Range: bytes=100-", "X-Keep: 1"}}),
    [](const ::testing::TestParamInfo<ComposeCase>& info) { return std::string(info.param.name); });

// The port appears in Host only when it differs from the default: 8080 against 80 gives "h:8080",
// 443 against 443 gives "h". Spaces, CR and LF are percent-encoded in path and host, so neither
// can end its line early.
TEST(Compose, RequestLineAndHostLineOfTheTurn) {
  struct Case {
    const char* label;
    Method method;
    const char* path;
    const char* host;
    // True puts the host in brackets and drops its zone: "fe80::1%25eth0" with port 81 becomes
    // "[fe80::1]:81".
    bool literal;
    std::uint16_t port;
    std::uint16_t defaultPort;
    std::string firstTwo;
  } cases[] = {
      {"HEAD", Method::Head, "/x?q=1", "h", false, 80, 80, "HEAD /x?q=1 HTTP/1.1\r\nHost: h\r\n"},
      {"other port", Method::Get, "/", "h", false, 8080, 80, "GET / HTTP/1.1\r\nHost: h:8080\r\n"},
      {"https default", Method::Get, "/", "h", false, 443, 443, "GET / HTTP/1.1\r\nHost: h\r\n"},
      {"target without slash", Method::Get, "?q", "h", false, 80, 80, "GET /?q HTTP/1.1\r\nHost: h\r\n"},
      {"bytes encoded", Method::Get, "/a b\r\n", "h\r\nX: 1", false, 80, 80,
       "GET /a%20b%0D%0A HTTP/1.1\r\nHost: h%0D%0AX:%201\r\n"},
      {"IPv6 without zone", Method::Head, "/", "fe80::1%25eth0", true, 81, 80,
       "HEAD / HTTP/1.1\r\nHost: [fe80::1]:81\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DownloadSettings settings;
    settings.method = c.method;
    RequestParts parts;
    parts.path = c.path;
    parts.host = c.host;
    parts.hostLiteral = c.literal;
    parts.port = c.port;
    parts.defaultPort = c.defaultPort;
    HttpHeader request;
    ComposeRequest(request, settings, parts);
    // Whatever the method, path or host, the lines after Host stay the same.
    EXPECT_EQ(std::string(request.data, request.length), c.firstTwo + kAccept + kAgentLine + kTail + "\r\n");
  }
}

// A line longer than a formatted line's 511 characters is sent whole.
TEST(Compose, LongLineGoesWhole) {
  std::string line = "X-Long: " + std::string(3000, 'v');
  DownloadSettings settings;
  // Only the pointer is stored, so the string must outlive the ComposeRequest call.
  settings.headers = {line.c_str()};
  RequestParts parts;
  parts.path = "/";
  parts.host = "h.example";
  HttpHeader request;
  ComposeRequest(request, settings, parts);
  EXPECT_EQ(std::string(request.data, request.length),
            "GET / HTTP/1.1\r\n" + kDefault + line + "\r\n\r\n");
}

TEST(Origin, SchemeHostAndPortAllCount) {
  // The rows below each differ from this in at most one field, so a wrong answer points to the
  // field that was missed. The https row keeps port 80 for that reason.
  const Origin base{false, "Files.Example", false, 80};
  struct Case {
    const char* label;
    Origin other;
    bool same;
  } cases[] = {
      {"itself", base, true},
      {"host in other case", {false, "files.example", false, 80}, true},
      {"other host", {false, "files.example.net", false, 80}, false},
      {"other port", {false, "Files.Example", false, 8080}, false},
      {"https", {true, "Files.Example", false, 80}, false},
      {"same text as IPv6 literal", {false, "Files.Example", true, 80}, false},
      {"no host", {false, nullptr, false, 80}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(SameOrigin(base, c.other), c.same);
    // Asked both ways round, which also puts the null host on either side.
    EXPECT_EQ(SameOrigin(c.other, base), c.same);
  }
}

TEST(Origin, CredentialLines) {
  // Case does not matter, and the name alone decides: "authorization:" counts even without a
  // value.
  for (const char* line : {"Authorization: x", "authorization:", "COOKIE: a", "Proxy-Authorization: p"}) {
    EXPECT_TRUE(IsCredentialLine(line)) << line;
  }
  // Near misses: a longer name, a prefix, a suffix and a shortened name show that the whole name
  // is compared.
  for (const char* line : {"Authorizations: x", "X-Cookie: a", "Cookie2: a", "Set-Cookie: a", "Auth: x"}) {
    EXPECT_FALSE(IsCredentialLine(line)) << line;
  }
}

}  // namespace
