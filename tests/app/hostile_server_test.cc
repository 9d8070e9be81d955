// hostile_server_test.cc - servers that are slow, huge, broken or malicious: the binary must
// finish, say what went wrong, and save exactly what arrived.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "app/download.h"
#include "app/download_expect.h"
#include "net/socket_library.h"
#include "support/child_run.h"
#include "support/loopback_server.h"

namespace {

using childtest::HostLine;
using childtest::kReset;
using childtest::IdleTimedOut;
using downloadtest::FirstTurn;
using downloadtest::Printed;
using downloadtest::Request;
using downloadtest::Saving;
using downloadtest::Turn;
using looptest::Answer;
using looptest::End;
using looptest::Fragment;
using looptest::Reply;
using looptest::Script;
using looptest::ScriptedServer;

class Hostile : public childtest::ChildRun {};

// A response whose every byte is its own fragment, 50 ms apart.
TEST_F(Hostile, HeaderOneByteEvery50MsCompletes) {
  const std::string header = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n";
  std::vector<Fragment> fragments;
  for (char c : header) fragments.push_back({std::string(1, c), 50});
  fragments.push_back({"ok", 50});
  ScriptedServer server({Script(fragments, End::Close)});
  ASSERT_TRUE(server.ok());
  std::string out = Run({server.Url("/b")});
  server.Stop();
  EXPECT_EQ(out, Printed(FirstTurn(server, header)) + Saving("b"));
  EXPECT_EQ(Saved("b"), "ok");
}

// Header lines of 1000 bytes up to a size, then the empty line and a short body. Up to
// 1 MiB the header is whole; past it the first 1 MiB is printed, and an existing file of the
// name stays as it was.
struct HeaderSizeCase {
  const char* name;
  std::size_t size;  // of the whole header, its empty line included
  bool whole;
};
void PrintTo(const HeaderSizeCase& c, std::ostream* os) { *os << c.name; }

class HeaderSize : public Hostile, public ::testing::WithParamInterface<HeaderSizeCase> {};

TEST_P(HeaderSize, HasItsBound) {
  const HeaderSizeCase& c = GetParam();
  std::string header = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n";
  for (int i = 0; header.size() + 1010 < c.size; ++i) header += "X-Fill-" + std::to_string(i) + ": " + std::string(1000, 'a') + "\r\n";
  header += "X-Last: " + std::string(c.size - header.size() - 12, 'z') + "\r\n\r\n";
  ASSERT_EQ(header.size(), c.size);
  ASSERT_TRUE(looptest::WriteFile(dir / "b", "old"));
  ScriptedServer server({Answer(header + "body")});
  ASSERT_TRUE(server.ok());
  std::string out = Run({server.Url("/b")}, 120000);
  server.Stop();
  if (c.whole) {
    EXPECT_TRUE(out == Printed(FirstTurn(server, header)) + Saving("b"));
    EXPECT_EQ(Saved("b"), "body");
  } else {
    // Cut in a line, so the error line starts one of its own.
    std::string held = header.substr(0, 1u << 20);
    ASSERT_NE(held.back(), '\n');
    std::string expected = Printed(FirstTurn(server, held)) + "\r\nError: Response header too large.\r\n";
    EXPECT_EQ(out.size(), expected.size());
    EXPECT_TRUE(out == expected);
    EXPECT_EQ(Saved("b"), "old");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HeaderSize,
                         ::testing::Values(HeaderSizeCase{"OneMiB", 1u << 20, true},
                                           HeaderSizeCase{"OneMiBAndOneByte", (1u << 20) + 1, false},
                                           HeaderSizeCase{"EightMiB", 8u << 20, false}),
                         [](const ::testing::TestParamInfo<HeaderSizeCase>& info) { return std::string(info.param.name); });

// Interim responses without end: they and the final header share the 1 MiB bound, so the
// run ends once 1 MiB of them has come, cut within the next one.
TEST_F(Hostile, EndlessInterimResponsesShareTheHeaderBound) {
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";  // 25 bytes
  std::string many;
  for (int i = 0; i < 100000; ++i) many += interim;
  ASSERT_TRUE(looptest::WriteFile(dir / "b", "old"));
  ScriptedServer server({Answer(many + "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")});
  ASSERT_TRUE(server.ok());
  std::string out = Run({server.Url("/b")}, 120000);
  server.Stop();
  const std::size_t whole = (1u << 20) / interim.size();  // 41943, and one byte of the next
  std::string responses = interim;
  for (std::size_t i = 1; i < whole; ++i) responses += "[Response]\r\n" + interim;
  responses += "[Response]\r\nH\r\nError: Response header too large.\r\n";
  EXPECT_EQ(out.size(), Printed(FirstTurn(server, responses)).size());
  EXPECT_TRUE(out == Printed(FirstTurn(server, responses)));
  EXPECT_EQ(Saved("b"), "old");
}

// Header bytes the console shows: bytes of 0x80 and above as they came, a NUL as a space,
// and the fields after a NUL are seen. A NUL before the status line leaves no status.
struct OddBytesCase {
  const char* name;
  std::string response;
  std::string printed;  // the response header as printed
  std::string tail;
  std::string saved;    // "<missing>" when nothing is saved
};
void PrintTo(const OddBytesCase& c, std::ostream* os) { *os << c.name; }

class OddHeaderBytes : public Hostile, public ::testing::WithParamInterface<OddBytesCase> {};

TEST_P(OddHeaderBytes, PrintsThemAndGoesOn) {
  const OddBytesCase& c = GetParam();
  ScriptedServer server({Answer(c.response)});
  ASSERT_TRUE(server.ok());
  std::string out = Run({server.Url("/b")});
  server.Stop();
  EXPECT_EQ(out, Printed(FirstTurn(server, c.printed)) + c.tail);
  EXPECT_EQ(Saved("b"), c.saved);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Cases, OddHeaderBytes,
    ::testing::Values(
        OddBytesCase{"HighBytes", "HTTP/1.1 200 OK\r\nX-\x80\xff: \xe9t\xe9\r\nContent-Length: 3\r\n\r\nabc",
                     "HTTP/1.1 200 OK\r\nX-\x80\xff: \xe9t\xe9\r\nContent-Length: 3\r\n\r\n", Saving("b"), "abc"},
        OddBytesCase{"NulInAField",
                     "HTTP/1.1 200 OK\r\nX: a\0b\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"s,
                     "HTTP/1.1 200 OK\r\nX: a b\r\nTransfer-Encoding: chunked\r\n\r\n", Saving("b"), "abc"},
        OddBytesCase{"NulInTheStatus", "HTTP/1.1 2\0" "00 OK\r\n\r\nabc"s, "HTTP/1.1 2 00 OK\r\n\r\n", "", "<missing>"},
        OddBytesCase{"NulFirst", "\0HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc"s,
                     " HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n", "", "<missing>"}),
    [](const ::testing::TestParamInfo<OddBytesCase>& info) { return std::string(info.param.name); });

// One MiB of random bytes for a response: the run ends, and what it prints of them is the
// bytes as they came, NUL bytes and line ends of folded lines turned into spaces.
TEST_F(Hostile, RandomBinaryResponse) {
  std::mt19937 random(8);
  std::string bytes(1u << 20, '\0');
  for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
  ScriptedServer server({Answer(bytes)});
  ASSERT_TRUE(server.ok());
  std::string out = Run({server.Url("/b")});
  server.Stop();
  std::string before = Printed(FirstTurn(server, ""));
  ASSERT_EQ(out.substr(0, before.size()), before);
  std::string printed = out.substr(before.size());
  ASSERT_LE(printed.size(), bytes.size());
  for (std::size_t i = 0; i < printed.size(); ++i) {
    bool same = printed[i] == bytes[i] || (printed[i] == ' ' && (bytes[i] == '\r' || bytes[i] == '\n' || bytes[i] == '\0'));
    ASSERT_TRUE(same) << "at " << i;
  }
  EXPECT_EQ(server.Received(), std::vector<std::string>{Request("/b", HostLine(server))});
}

// Failures of the peer after the first turn, and in a body far into its data.
TEST_F(Hostile, ResetDuringTheHeaderOfARedirectedTurn) {
  ScriptedServer server;
  ASSERT_TRUE(server.ok());
  std::string moved = "HTTP/1.1 302 Found\r\nLocation: /next\r\n\r\n";
  server.Start({Answer(moved), Script({{"HTTP/1.1 200 OK\r\nContent-", 0}, {"", 300}}, End::Reset)});
  std::string out = Run({server.Url("/b")});
  server.Stop();
  Turn second{"127.0.0.1", server.port(), Request("/next", HostLine(server)), "HTTP/1.1 200 OK\r\nContent-", false};
  EXPECT_EQ(out, Printed(FirstTurn(server, moved)) + Printed(second) + "\r\n" + kReset);
  EXPECT_EQ(Files(), std::vector<std::string>{});
}

// A chunk that announces all ones: the bytes that came are kept as the part, and a reset
// says so.
struct EndlessChunkCase {
  const char* name;
  End end;
  std::string tail;
};
void PrintTo(const EndlessChunkCase& c, std::ostream* os) { *os << c.name; }

class EndlessChunk : public Hostile, public ::testing::WithParamInterface<EndlessChunkCase> {};

TEST_P(EndlessChunk, SavesWhatCame) {
  const EndlessChunkCase& c = GetParam();
  const std::string header = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  std::string data(300000, 'x');
  for (std::size_t i = 0; i < data.size(); i += 997) data[i] = static_cast<char>(i & 0xFF);
  ScriptedServer server({Script({{header + "5\r\nfirst\r\nffffffff\r\n" + data, 0}, {"", 300}}, c.end)});
  ASSERT_TRUE(server.ok());
  std::string out = Run({server.Url("/b")});
  server.Stop();
  EXPECT_EQ(out, Printed(FirstTurn(server, header)) + c.tail + Saving("b.part"));
  EXPECT_TRUE(Saved("b.part") == "first" + data);
  EXPECT_EQ(Files(), std::vector<std::string>{"b.part"});
}

INSTANTIATE_TEST_SUITE_P(Cases, EndlessChunk,
                         ::testing::Values(EndlessChunkCase{"ThenClose", End::Close,
                                                            "Error: Incomplete body: the connection closed before the last chunk.\r\n"},
                                           EndlessChunkCase{"ThenReset", End::Reset, kReset}),
                         [](const ::testing::TestParamInfo<EndlessChunkCase>& info) {
                           return std::string(info.param.name);
                         });

// A server that redirects to itself for ever: the bound ends the run.
TEST_F(Hostile, RedirectLoopEndsAtTheBound) {
  const std::string moved = "HTTP/1.1 301 Moved\r\nLocation: /b\r\n\r\n";
  std::vector<Reply> replies(25, Answer(moved));
  ScriptedServer server(replies);
  ASSERT_TRUE(server.ok());
  std::string out = Run({server.Url("/b")});
  server.Stop();
  std::string expected = Printed(FirstTurn(server, moved));
  Turn again = FirstTurn(server, moved);
  again.resolves = false;
  for (int i = 0; i < 20; ++i) expected += Printed(again);
  EXPECT_EQ(out, expected + "Error: Too many redirections.\r\n");
  EXPECT_EQ(server.Received().size(), 21u);
  EXPECT_EQ(Files(), std::vector<std::string>{});
}

// A Location of 64 KiB: printed whole, and followed with the whole path in the request
// line (a cut line would ask for another resource).
TEST_F(Hostile, LocationOf64KiB) {
  ScriptedServer server;
  ASSERT_TRUE(server.ok());
  // Built in place: "/" + std::string&& trips a false -Wrestrict in GCC 12 at -O3.
  std::string path(1, '/');
  path.append(64 * 1024, 'p');
  std::string moved = "HTTP/1.1 302 Found\r\nLocation: " + server.Url(path) + "\r\n\r\n";
  const std::string ok = "HTTP/1.1 200 OK\r\n\r\n";
  server.Start({Answer(moved), Answer(ok + "here")});
  std::string out = Run({server.Url("/b")});
  server.Stop();
  std::string request = Request(path, HostLine(server));
  Turn second{"127.0.0.1", server.port(), request, ok, false};
  EXPECT_TRUE(out == Printed(FirstTurn(server, moved)) + Printed(second) + Saving("b"));
  EXPECT_EQ(server.Received(), (std::vector<std::string>{Request("/b", HostLine(server)), request}));
  EXPECT_EQ(Saved("b"), "here");
}

// A Location is its whole value without the blanks around it: spaces, control bytes and
// high bytes stay in it and go out percent-encoded, in the request and in its printed copy.
struct LocationCase {
  const char* name;
  std::string location;  // "{url}" stands for the server's URL
  std::string target;    // of the next request
};
void PrintTo(const LocationCase& c, std::ostream* os) { *os << c.name; }

class WholeLocation : public Hostile, public ::testing::WithParamInterface<LocationCase> {};

TEST_P(WholeLocation, IsFollowedEncoded) {
  const LocationCase& c = GetParam();
  ScriptedServer server;
  ASSERT_TRUE(server.ok());
  std::string location = c.location;
  if (location.find("{url}") != std::string::npos) location.replace(location.find("{url}"), 5, server.Url(""));
  const std::string moved = "HTTP/1.1 302 Found\r\nLocation:" + location + "\r\n\r\n";
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n";
  server.Start({Answer(moved), Answer(ok + "here")});
  std::string out = Run({server.Url("/we/are/all/b")});
  server.Stop();
  const std::string first = Request("/we/are/all/b", HostLine(server));
  const std::string second = Request(c.target, HostLine(server));
  EXPECT_EQ(out, Printed({"127.0.0.1", server.port(), first, moved}) +
                     Printed({"127.0.0.1", server.port(), second, ok, false}) + Saving("b"));
  EXPECT_EQ(server.Received(), (std::vector<std::string>{first, second}));
  EXPECT_EQ(Saved("b"), "here");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WholeLocation,
    ::testing::Values(LocationCase{"Spaces", " ../m o o.html/42", "/we/are/m%20o%20o.html/42"},
                      LocationCase{"BlanksAround", " \t /x y \t ", "/x%20y"},
                      LocationCase{"HighBytes", " /caf\xc3\xa9/\xff", "/caf%C3%A9/%FF"},
                      LocationCase{"ControlBytesAndDel", " /a\x01" "b\x1b[2J\x7f", "/a%01b%1B[2J%7F"},
                      LocationCase{"PercentStays", " /a%20b c", "/a%20b%20c"},
                      LocationCase{"AbsoluteWithAQuery", " {url}/p q?x y", "/p%20q?x%20y"}),
    [](const ::testing::TestParamInfo<LocationCase>& info) { return std::string(info.param.name); });

// A host that opens a bracket and never closes it is no host: nothing is connected to.
TEST_F(Hostile, UnclosedBracketInTheUrlNamesNoHost) {
  for (const char* url : {"http://[::1/x", "http://[127.0.0.1:8080/x", "[::1"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(Run({url}), "Error: No valid hostname.\r\n");
  }
}

TEST_F(Hostile, UnclosedBracketInALocationNamesNoHost) {
  for (std::string location : {"http://[::1:{port}/x", "//[127.0.0.1/x"}) {
    SCOPED_TRACE(location);
    ScriptedServer server;
    ASSERT_TRUE(server.ok());
    location = downloadtest::Fill(location, server.port());
    const std::string moved = "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\n\r\n";
    server.Start({Answer(moved), Answer("HTTP/1.1 200 OK\r\n\r\nwrong")});
    std::string out = Run({server.Url("/b")});
    server.Stop();
    EXPECT_EQ(out, Printed(FirstTurn(server, moved)) + "Error: No valid hostname.\r\n");
    EXPECT_EQ(server.Received().size(), 1u);
    EXPECT_EQ(Files(), std::vector<std::string>{});
  }
}

// A status line other than "HTTP/" digit "." digit, a space and three digits, then a space
// or the line's end, has no status: the run ends after the header, whatever number it shows,
// and a file of that name stays as it was.
struct StatusLineCase {
  const char* name;
  std::string statusLine;
  bool saved;
};
void PrintTo(const StatusLineCase& c, std::ostream* os) { *os << c.name; }

class StatusLine : public Hostile, public ::testing::WithParamInterface<StatusLineCase> {};

TEST_P(StatusLine, IsTakenOnlyWhenWellFormed) {
  const StatusLineCase& c = GetParam();
  ASSERT_TRUE(looptest::WriteFile(dir / "b", "old"));
  const std::string header = c.statusLine + "\r\nContent-Length: 3\r\n\r\n";
  ScriptedServer server({Answer(header + "abc")});
  ASSERT_TRUE(server.ok());
  std::string out = Run({server.Url("/b")});
  server.Stop();
  EXPECT_EQ(out, Printed(FirstTurn(server, header)) + (c.saved ? Saving("b") : ""));
  EXPECT_EQ(Saved("b"), c.saved ? "abc" : "old");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatusLine,
    ::testing::Values(StatusLineCase{"Whole", "HTTP/1.1 200 OK", true},
                      StatusLineCase{"NoReasonPhrase", "HTTP/1.0 200", true},
                      StatusLineCase{"EmptyReasonPhrase", "HTTP/1.1 200 ", true},
                      StatusLineCase{"LongVersion", "HTTP/1.0" + std::string(100, '1') + " 200 OK", false},
                      StatusLineCase{"FourDigits", "HTTP/1.1 2000 OK", false},
                      StatusLineCase{"LeadingZero", "HTTP/1.1 0200 OK", false},
                      StatusLineCase{"TwoSpaces", "HTTP/1.1  200 OK", false},
                      StatusLineCase{"TabBeforeTheCode", "HTTP/1.1\t200 OK", false},
                      StatusLineCase{"LetterAfterTheCode", "HTTP/1.1 200OK", false},
                      StatusLineCase{"PlusSign", "HTTP/1.1 +200 OK", false},
                      StatusLineCase{"LowerCaseName", "http/1.1 200 OK", false},
                      StatusLineCase{"NoMinorVersion", "HTTP/1 200 OK", false},
                      StatusLineCase{"LeadingSpace", " HTTP/1.1 200 OK", false},
                      StatusLineCase{"OtherProtocol", "ICY 200 OK", false}),
    [](const ::testing::TestParamInfo<StatusLineCase>& info) { return std::string(info.param.name); });

// A length past 32 bits is a length like any other, up to 2^63 - 1: a short body is kept as
// the part. One past 63 bits is no valid length, and nothing is saved; 2^64 - 1 (all ones)
// must not pass for "no length", which would take the short body for a whole one.
struct LengthCase {
  const char* name;
  std::string length;
  std::string tail;  // after the header; empty: the length is invalid
};
void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class HugeLength : public Hostile, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(HugeLength, ShortBodyIsKeptAsThePartOrNothingIsSaved) {
  std::string header = "HTTP/1.1 200 OK\r\nContent-Length: " + GetParam().length + "\r\n\r\n";
  ScriptedServer server({Answer(header + "short")});
  ASSERT_TRUE(server.ok());
  std::string out = Run({server.Url("/b")});
  server.Stop();
  if (GetParam().tail.empty()) {
    EXPECT_EQ(out, Printed(FirstTurn(server, header)) + "Error: Invalid Content-Length.\r\n");
    EXPECT_TRUE(Files().empty());
    return;
  }
  EXPECT_EQ(out, Printed(FirstTurn(server, header)) + GetParam().tail + Saving("b.part"));
  EXPECT_EQ(Saved("b.part"), "short");
  EXPECT_EQ(Files(), std::vector<std::string>{"b.part"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HugeLength,
    ::testing::Values(
        LengthCase{"AllOnes32", "4294967295", "Error: Incomplete body: 5 of 4294967295 bytes arrived.\r\n"},
        LengthCase{"Beyond32Bits", "99999999999", "Error: Incomplete body: 5 of 99999999999 bytes arrived.\r\n"},
        LengthCase{"Largest63", "9223372036854775807",
                   "Error: Incomplete body: 5 of 9223372036854775807 bytes arrived.\r\n"},
        LengthCase{"TwoTo63", "9223372036854775808", ""},
        LengthCase{"AllOnes64", "18446744073709551615", ""},
        LengthCase{"Beyond64Bits", "99999999999999999999", ""}),
    [](const ::testing::TestParamInfo<LengthCase>& info) { return std::string(info.param.name); });

// A server that accepts and then sends nothing, in process with a short limit.
class HostileInProcess : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(SocketStartup(), 0); }
  void TearDown() override { SocketCleanup(); }
  looptest::TempDir dir;
};

TEST_F(HostileInProcess, SilentServerEndsAtTheTimeLimit) {
  ScriptedServer server;
  ASSERT_TRUE(server.ok());
  const std::string moved = "HTTP/1.1 302 Found\r\nLocation: /next\r\n\r\n";
  Reply silent = Script({}, End::Silent);
  silent.readRequest = false;
  server.Start({Answer(moved), silent});
  std::string url = server.Url("/b");
  std::string saveAs = dir / "saved";
  DownloadSettings settings;
  settings.url = url.c_str();
  settings.fileName = saveAs.c_str();
  settings.connectTimeoutMs = 5000;
  settings.ioTimeoutMs = 300;
  std::string out = looptest::CaptureStdout([&settings] { RunDownload(settings); });
  server.Stop();
  Turn second{"127.0.0.1", server.port(), Request("/next", HostLine(server)), "", false};
  EXPECT_EQ(out, Printed(FirstTurn(server, moved)) + Printed(second) + IdleTimedOut("0.3"));
  EXPECT_EQ(looptest::ListDir(dir.path()), std::vector<std::string>{});
}

}  // namespace
