// download_e2e_test.cc - the built binary against scripted loopback servers: console output,
// the request bytes the server received and the saved file, byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "app/download_expect.h"
#include "support/child_run.h"
#include "support/loopback_server.h"

namespace {

using childtest::kReset;
using childtest::Ok;
using childtest::Redirect;
using downloadtest::Fill;
using downloadtest::FillAll;
using downloadtest::Printed;
using downloadtest::Request;
using downloadtest::Saving;
using downloadtest::Turn;
using looptest::Answer;
using looptest::End;
using looptest::Fragment;
using looptest::Reply;
using looptest::ScriptedServer;

class EndToEnd : public childtest::ChildRun {};

std::string AllBytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  return bytes;
}

// One request answered by a body that is saved.
struct BodyCase {
  const char* name;
  std::vector<std::string> args;  // "{port}" is the server's port
  std::string target;
  std::string hostLine;
  std::string header;  // the response header, up to its empty line
  std::string body;    // what follows it on the wire
  std::string file;
  std::string saved;
  std::string connectHost = "127.0.0.1";
  bool resolves = true;
  std::string request = "";  // when set, the whole expected request
};
void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

class SavedBody : public EndToEnd, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(SavedBody, PrintsRequestAndResponseAndSavesTheBody) {
  const BodyCase& c = GetParam();
  ScriptedServer server({Answer(c.header + c.body)});
  ASSERT_TRUE(server.ok());
  std::uint16_t port = server.port();
  std::string request = c.request.empty() ? Request(c.target, Fill(c.hostLine, port)) : Fill(c.request, port);

  std::string out = Run(FillAll(c.args, port));
  server.Stop();

  Turn turn{c.connectHost, port, request, c.header, c.resolves};
  EXPECT_EQ(out, Printed(turn) + Saving(c.file));
  ASSERT_EQ(server.Received().size(), 1u);
  EXPECT_EQ(server.Received()[0], request);
  EXPECT_EQ(Files(), std::vector<std::string>{c.file});
  EXPECT_EQ(Saved(c.file), c.saved);
}

const std::string kChunked = "4\r\nWiki\r\n5;ext=1\r\npedia\r\n0\r\n\r\n";
// Longer than a formatted line of 511 characters holds.
const std::string kLongTarget = "/" + std::string(400, 'd') + "/" + std::string(200, 'p') + "?q=" + std::string(100, 'q');
const std::string kReferrer = "http://ref.example/?q=%s%n";

INSTANTIATE_TEST_SUITE_P(
    Cases, SavedBody,
    ::testing::Values(
        BodyCase{"HostOnly", {"http://127.0.0.1:{port}"}, "/", "127.0.0.1:{port}",
                 Ok("Content-Length: 5\r\n"), "hello", "index.htm", "hello"},
        BodyCase{"PathEndsInSlash", {"http://127.0.0.1:{port}/dir/"}, "/dir/", "127.0.0.1:{port}",
                 Ok(), "listing", "index.htm", "listing"},
        BodyCase{"QueryAndFragment", {"http://127.0.0.1:{port}/dir/page.html?a=1&b=%25s#frag"},
                 "/dir/page.html?a=1&b=%25s", "127.0.0.1:{port}", Ok(), "<p>", "page.html", "<p>"},
        BodyCase{"LocalhostResolves", {"http://localhost:{port}/f.txt"}, "/f.txt", "localhost:{port}",
                 Ok(), "x", "f.txt", "x", "localhost"},
        BodyCase{"PortFromOption", {"-n", "{port}", "http://127.0.0.1/data.txt"}, "/data.txt",
                 "127.0.0.1:{port}", Ok(), "d", "data.txt", "d"},
        BodyCase{"PortInUrlBeatsOption", {"-n", "1", "http://127.0.0.1:{port}/data.txt"}, "/data.txt",
                 "127.0.0.1:{port}", Ok(), "d", "data.txt", "d"},
        BodyCase{"AddressOption", {"-a", "127.0.0.1", "http://files.example.invalid:{port}/a.bin"}, "/a.bin",
                 "files.example.invalid:{port}", Ok(), "a", "a.bin", "a", "files.example.invalid", false},
        BodyCase{"FileOption", {"-f", "saved.out", "http://127.0.0.1:{port}/a.bin"}, "/a.bin",
                 "127.0.0.1:{port}", Ok(), "a", "saved.out", "a"},
        BodyCase{"MultipleChoicesOverridesFileOption", {"-f", "mine.txt", "http://127.0.0.1:{port}/c"}, "/c",
                 "127.0.0.1:{port}", "HTTP/1.1 300 Multiple Choices\r\n\r\n", "<ul>", "index300.htm", "<ul>"},
        BodyCase{"NonAuthoritative", {"http://127.0.0.1:{port}/n.txt"}, "/n.txt", "127.0.0.1:{port}",
                 "HTTP/1.0 203 Non-Authoritative Information\r\n\r\n", "n", "n.txt", "n"},
        BodyCase{"ReferrerAndAgentAreValuesNotFormats",
                 {"-r", kReferrer, "-u", "agent %s 100%", "http://127.0.0.1:{port}/r"}, "", "", Ok(), "r", "r", "r",
                 "127.0.0.1", true,
                 Request("/r", "127.0.0.1:{port}", &kReferrer, "agent %s 100%")},
        BodyCase{"EmptyAgent", {"-u", "", "http://127.0.0.1:{port}/e"}, "", "", Ok(), "e", "e", "e", "127.0.0.1",
                 true, Request("/e", "127.0.0.1:{port}", nullptr, "")},
        BodyCase{"ChunkedFromHeader", {"http://127.0.0.1:{port}/w"}, "/w", "127.0.0.1:{port}",
                 Ok("Transfer-Encoding: chunked\r\n"), kChunked, "w", "Wikipedia"},
        BodyCase{"IdentityOptionKeepsChunkFraming", {"--transfer-encoding:identity", "http://127.0.0.1:{port}/w"},
                 "/w", "127.0.0.1:{port}", Ok("Transfer-Encoding: chunked\r\n"), kChunked, "w", kChunked},
        BodyCase{"ChunkedOptionOnPlainResponse", {"--transfer-encoding:chunked", "http://127.0.0.1:{port}/w"},
                 "/w", "127.0.0.1:{port}", Ok("Content-Length: 30\r\n"), kChunked, "w", "Wikipedia"},
        BodyCase{"HeaderOptionFollowsResponse",
                 {"--transfer-encoding:identity", "--transfer-encoding:header", "http://127.0.0.1:{port}/w"}, "/w",
                 "127.0.0.1:{port}", Ok("Transfer-Encoding: chunked\r\n"), kChunked, "w", "Wikipedia"},
        BodyCase{"ContentLengthEndsTheBody", {"http://127.0.0.1:{port}/l"}, "/l", "127.0.0.1:{port}",
                 Ok("Content-Length: 3\r\n"), "abcdef", "l", "abc"},
        BodyCase{"BinaryBodyLargerThanOneBlock", {"http://127.0.0.1:{port}/bin"}, "/bin", "127.0.0.1:{port}",
                 Ok("Content-Length: 200000\r\n"), AllBytes(200000), "bin", AllBytes(200000)},
        BodyCase{"BinaryBodyWithoutLength", {"http://127.0.0.1:{port}/bin"}, "/bin", "127.0.0.1:{port}", Ok(),
                 AllBytes(300001), "bin", AllBytes(300001)},
        BodyCase{"EmptyBody", {"http://127.0.0.1:{port}/empty"}, "/empty", "127.0.0.1:{port}",
                 Ok("Content-Length: 0\r\n"), "", "empty", ""},
        BodyCase{"LongTargetIsSentWhole", {"http://127.0.0.1:{port}" + kLongTarget}, kLongTarget, "127.0.0.1:{port}",
                 Ok(), "l", std::string(200, 'p'), "l"},
        BodyCase{"LongAgentIsSentWhole", {"-u", std::string(700, 'u'), "http://127.0.0.1:{port}/a"}, "", "", Ok(), "a",
                 "a", "a", "127.0.0.1", true, Request("/a", "127.0.0.1:{port}", nullptr, std::string(700, 'u'))},
        BodyCase{"PercentInResponseHeader", {"http://127.0.0.1:{port}/p"}, "/p", "127.0.0.1:{port}",
                 Ok("X-Note: 100%s %n %d\r\n"), "p", "p", "p"},
        // The URL's own forms: what is sent, and the file name taken from the bytes as given.
        BodyCase{"UserInformationIsPassedOver", {"http://user:pass@127.0.0.1:{port}/u.txt"}, "/u.txt",
                 "127.0.0.1:{port}", Ok(), "u", "u.txt", "u"},
        BodyCase{"FragmentIsNeverSent", {"http://127.0.0.1:{port}/f.txt#top"}, "/f.txt", "127.0.0.1:{port}", Ok(),
                 "f", "f.txt", "f"},
        BodyCase{"QueryWithoutPath", {"http://127.0.0.1:{port}?x=1"}, "/?x=1", "127.0.0.1:{port}", Ok(), "q",
                 "index.htm", "q"},
        BodyCase{"FragmentWithoutPath", {"http://127.0.0.1:{port}#top"}, "/", "127.0.0.1:{port}", Ok(), "t",
                 "index.htm", "t"},
        BodyCase{"WithoutScheme", {"localhost:{port}/x"}, "/x", "localhost:{port}", Ok(), "x", "x", "x",
                 "localhost"},
        BodyCase{"EmptyPortLeavesTheOption", {"-n", "{port}", "http://127.0.0.1:/e.txt"}, "/e.txt",
                 "127.0.0.1:{port}", Ok(), "e", "e.txt", "e"},
        BodyCase{"BytesThatCannotStandAreEncoded", {"http://127.0.0.1:{port}/dir/na me\xc3\xa9\x7f.txt?q=a b%41"},
                 "/dir/na%20me%C3%A9%7F.txt?q=a%20b%41", "127.0.0.1:{port}", Ok(), "s", "na me\xc3\xa9\x7f.txt",
                 "s"},
        BodyCase{"LineBreakInUrlAddsNoHeaderLine", {"-f", "crlf.txt", "http://127.0.0.1:{port}/x\r\nX-Injected: 1"},
                 "/x%0D%0AX-Injected:%201", "127.0.0.1:{port}", Ok(), "c", "crlf.txt", "c"},
        BodyCase{"LineBreakInHostAddsNoHeaderLine", {"-a", "127.0.0.1", "http://h\r\nX-Injected:{port}/h.txt"},
                 "/h.txt", "h%0D%0AX-Injected:{port}", Ok(), "h", "h.txt", "h", "h\r\nX-Injected", false}),
    [](const ::testing::TestParamInfo<BodyCase>& info) { return std::string(info.param.name); });

TEST_F(EndToEnd, FoldedHeaderLinesArePrintedJoined) {
  ScriptedServer server({Answer("HTTP/1.1 200 OK\r\nX-Fold: a\r\n b\r\n\tc\r\n\r\nbody")});
  ASSERT_TRUE(server.ok());
  std::string out = Run({server.Url("/f")});
  server.Stop();
  std::string request = Request("/f", "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(out, Printed({"127.0.0.1", server.port(), request, "HTTP/1.1 200 OK\r\nX-Fold: a   b  \tc\r\n\r\n"}) +
                     Saving("f"));
  EXPECT_EQ(Saved("f"), "body");
}

// Statuses that end the run once the header is printed; the body is never read.
struct EndingCase {
  const char* name;
  std::string response;  // the whole of what the server sends
  std::string printed;   // the response header as printed
};
void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

class EndsAfterHeader : public EndToEnd, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(EndsAfterHeader, PrintsTheHeaderAndSavesNothing) {
  const EndingCase& c = GetParam();
  ScriptedServer server({Answer(c.response)});
  ASSERT_TRUE(server.ok());
  std::string out = Run({"-f", "never.txt", server.Url("/thing")});
  server.Stop();
  std::string request = Request("/thing", "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(out, Printed({"127.0.0.1", server.port(), request, c.printed}));
  EXPECT_EQ(server.Received(), std::vector<std::string>{request});
  EXPECT_TRUE(Files().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EndsAfterHeader,
    ::testing::Values(EndingCase{"NoContent", "HTTP/1.1 204 No Content\r\n\r\n", "HTTP/1.1 204 No Content\r\n\r\n"},
                      EndingCase{"NotModified", "HTTP/1.1 304 Not Modified\r\n\r\n",
                                 "HTTP/1.1 304 Not Modified\r\n\r\n"},
                      EndingCase{"NotFound", "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found",
                                 "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\n"},
                      EndingCase{"NoStatusLine", "nonsense\r\n\r\n", "nonsense\r\n\r\n"},
                      EndingCase{"SwitchingProtocols", "HTTP/1.1 101 Switching Protocols\r\n\r\nxyz",
                                 "HTTP/1.1 101 Switching Protocols\r\n\r\n"}),
    [](const ::testing::TestParamInfo<EndingCase>& info) { return std::string(info.param.name); });

// A failed read prints its error line where it happened; an orderly close prints none.
struct BreakCase {
  const char* name;
  std::vector<Fragment> fragments;
  End end;
  std::string printedHeader;
  std::string tail;                 // what follows the header on the console
  std::vector<std::string> files;  // in the directory afterwards
  std::string saved;                // the content of the file saved
};
void PrintTo(const BreakCase& c, std::ostream* os) { *os << c.name; }

class BrokenResponse : public EndToEnd, public ::testing::WithParamInterface<BreakCase> {};

TEST_P(BrokenResponse, TellsTheFailureAndSavesWhatCame) {
  const BreakCase& c = GetParam();
  Reply reply;
  reply.fragments = c.fragments;
  reply.end = c.end;
  ScriptedServer server({reply});
  ASSERT_TRUE(server.ok());
  std::string out = Run({server.Url("/b")});
  server.Stop();
  std::string request = Request("/b", "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(out, Printed({"127.0.0.1", server.port(), request, c.printedHeader}) + c.tail);
  EXPECT_EQ(Files(), c.files);
  if (!c.files.empty()) {
    EXPECT_EQ(Saved(c.files[0]), c.saved);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenResponse,
    ::testing::Values(
        BreakCase{"ResetBeforeAnyByte", {}, End::Reset, "", kReset, {}, ""},
        BreakCase{"ResetInHeader", {{"HTTP/1.1 200 OK\r\nContent-", 0}, {"", 300}}, End::Reset,
                  "HTTP/1.1 200 OK\r\nContent-", "\r\n" + kReset, {}, ""},
        BreakCase{"ResetInBody", {{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial", 0}, {"", 300}},
                  End::Reset, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", kReset + Saving("b.part"), {"b.part"},
                  "partial"},
        BreakCase{"ResetInChunkedBody",
                  {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n8\r\nwor", 0}, {"", 300}},
                  End::Reset, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", kReset + Saving("b.part"),
                  {"b.part"}, "hellowor"},
        BreakCase{"CloseInHeader", {{"HTTP/1.1 200 OK\r\nContent-Le", 0}}, End::Close,
                  "HTTP/1.1 200 OK\r\nContent-Le", "\r\nError: Incomplete response header.\r\n", {}, ""},
        BreakCase{"CloseInTheLineEnd", {{"HTTP/1.1 200 OK\r\nContent-Length: 5\r", 0}}, End::Close,
                  "HTTP/1.1 200 OK\r\nContent-Length: 5\r", "\r\nError: Incomplete response header.\r\n", {}, ""},
        BreakCase{"CloseInBody", {{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort", 0}}, End::Close,
                  "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n",
                  "Error: Incomplete body: 5 of 100 bytes arrived.\r\n" + Saving("b.part"), {"b.part"}, "short"}),
    [](const ::testing::TestParamInfo<BreakCase>& info) { return std::string(info.param.name); });

// A file that cannot be written gets its own line after the saving line, and the system's
// reason for the name after that.
struct UnsavableCase {
  const char* name;
  std::vector<std::string> options;
  std::string file;  // as printed
  std::string reason;
};
void PrintTo(const UnsavableCase& c, std::ostream* os) { *os << c.name; }

class UnsavableFile : public EndToEnd, public ::testing::WithParamInterface<UnsavableCase> {};

TEST_P(UnsavableFile, SaysSoAfterTheSavingLine) {
  const UnsavableCase& c = GetParam();
  ASSERT_EQ(::mkdir((dir / "index.htm").c_str(), 0755), 0);
  ScriptedServer server({Answer(Ok() + "body")});
  ASSERT_TRUE(server.ok());
  std::vector<std::string> args = c.options;
  args.push_back(server.Url("/"));
  std::string out = Run(args);
  server.Stop();
  std::string request = Request("/", "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(out, Printed({"127.0.0.1", server.port(), request, Ok()}) + Saving(c.file) +
                     "Error: Cannot save the file.\r\nError: " + c.file + ": " + c.reason + ".\r\n");
  EXPECT_EQ(Files(), std::vector<std::string>{"index.htm"});
}

INSTANTIATE_TEST_SUITE_P(Cases, UnsavableFile,
                         ::testing::Values(UnsavableCase{"DirectoryOfThatName", {}, "index.htm", "Is a directory"},
                                           UnsavableCase{"NoSuchDirectory", {"-f", "no/such/dir.txt"},
                                                         "no/such/dir.txt", "No such file or directory"},
                                           UnsavableCase{"WriteFails", {"-f", "/dev/full"}, "/dev/full",
                                                         "No space left on device"}),
                         [](const ::testing::TestParamInfo<UnsavableCase>& info) {
                           return std::string(info.param.name);
                         });

// Every turn prints its own connection; the file is named after the command-line URL.
TEST_F(EndToEnd, RedirectionChainAcrossTwoPorts) {
  ScriptedServer a;
  ScriptedServer b;
  ASSERT_TRUE(a.ok() && b.ok());
  std::uint16_t pa = a.port();
  std::uint16_t pb = b.port();
  std::string sa = std::to_string(pa);
  std::string sb = std::to_string(pb);
  std::vector<Turn> turns = {
      {"127.0.0.1", pa, Request("/start/file.bin", "127.0.0.1:" + sa), Redirect(301, "http://localhost:" + sb + "/one")},
      {"localhost", pb, Request("/one", "localhost:" + sb), Redirect(302, "/two?x=1#f"), true},
      {"localhost", pb, Request("/two?x=1", "localhost:" + sb), Redirect(303, "http://LOCALHOST:" + sb + "/three"),
       false},
      {"LOCALHOST", pb, Request("/three", "LOCALHOST:" + sb), Redirect(305, "http://127.0.0.1:" + sa + "/four"),
       false},
      {"127.0.0.1", pa, Request("/four", "127.0.0.1:" + sa), Redirect(307, "http://127.0.0.1:" + sa), true},
      {"127.0.0.1", pa, Request("/", "127.0.0.1:" + sa), Ok("Content-Length: 5\r\n"), false},
  };
  a.Start({Answer(turns[0].response), Answer(turns[4].response), Answer(turns[5].response + "final")});
  b.Start({Answer(turns[1].response), Answer(turns[2].response), Answer(turns[3].response)});

  std::string out = Run({a.Url("/start/file.bin")});
  a.Stop();
  b.Stop();

  std::string expected;
  for (const Turn& turn : turns) expected += Printed(turn);
  EXPECT_EQ(out, expected + Saving("file.bin"));
  EXPECT_EQ(a.Received(), (std::vector<std::string>{turns[0].request, turns[4].request, turns[5].request}));
  EXPECT_EQ(b.Received(), (std::vector<std::string>{turns[1].request, turns[2].request, turns[3].request}));
  EXPECT_EQ(Files(), std::vector<std::string>{"file.bin"});
  EXPECT_EQ(Saved("file.bin"), "final");
}

// The -a address stands for the command-line URL's host, whatever the turn; another host
// is resolved.
TEST_F(EndToEnd, AddressOptionFollowsTheCommandLineHostThroughRedirections) {
  ScriptedServer a;
  ScriptedServer b;
  ASSERT_TRUE(a.ok() && b.ok());
  std::string sa = std::to_string(a.port());
  std::string sb = std::to_string(b.port());
  std::vector<Turn> turns = {
      {"files.example.invalid", a.port(), Request("/x", "files.example.invalid:" + sa),
       Redirect(302, "http://localhost:" + sb + "/y"), false},
      {"localhost", b.port(), Request("/y", "localhost:" + sb),
       Redirect(302, "http://FILES.example.invalid:" + sa + "/z"), true},
      {"FILES.example.invalid", a.port(), Request("/z", "FILES.example.invalid:" + sa), Ok(), false},
  };
  a.Start({Answer(turns[0].response), Answer(turns[2].response + "zz")});
  b.Start({Answer(turns[1].response)});

  std::string out = Run({"-a", "127.0.0.1", "http://files.example.invalid:" + sa + "/x"});
  a.Stop();
  b.Stop();

  EXPECT_EQ(out, Printed(turns[0]) + Printed(turns[1]) + Printed(turns[2]) + Saving("x"));
  EXPECT_EQ(a.Received(), (std::vector<std::string>{turns[0].request, turns[2].request}));
  EXPECT_EQ(b.Received(), std::vector<std::string>{turns[1].request});
  EXPECT_EQ(Saved("x"), "zz");
}

// The framing of a redirection response is its own: a chunked 301 leaves the 200 plain.
TEST_F(EndToEnd, FramingDoesNotCarryOverFromARedirection) {
  ScriptedServer server;
  ASSERT_TRUE(server.ok());
  std::string hostLine = "127.0.0.1:" + std::to_string(server.port());
  std::string moved = Redirect(301, "/next", "Transfer-Encoding: chunked\r\n");
  std::string ok = Ok("Content-Length: 10\r\n");
  server.Start({Answer(moved), Answer(ok + "0\r\n\r\nplain")});
  std::string out = Run({server.Url("/first")});
  server.Stop();
  EXPECT_EQ(out, Printed({"127.0.0.1", server.port(), Request("/first", hostLine), moved}) +
                     Printed({"127.0.0.1", server.port(), Request("/next", hostLine), ok, false}) +
                     Saving("first"));
  EXPECT_EQ(Saved("first"), "0\r\n\r\nplain");
}

class RedirectionWithoutTarget : public EndToEnd, public ::testing::WithParamInterface<std::string> {};

TEST_P(RedirectionWithoutTarget, EndsWithNoValidHostname) {
  ScriptedServer server({Answer(GetParam())});
  ASSERT_TRUE(server.ok());
  std::string out = Run({server.Url("/old")});
  server.Stop();
  std::string request = Request("/old", "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(out, Printed({"127.0.0.1", server.port(), request, GetParam()}) + "Error: No valid hostname.\r\n");
  EXPECT_EQ(server.Received().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, RedirectionWithoutTarget,
                         ::testing::Values("HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n",
                                           "HTTP/1.1 301 Moved\r\nLocation:\r\n\r\n",
                                           "HTTP/1.1 301 Moved\r\nLocation:\r\nX-Next: /elsewhere\r\n\r\n",
                                           "HTTP/1.1 302 Found\r\nL /elsewhere\r\n\r\n",
                                           "HTTP/1.1 302 Found\r\nLocations: /elsewhere\r\n\r\n",
                                           "HTTP/1.1 307 Moved\r\nLocation:   \r\n\r\n",
                                           "HTTP/1.1 303 See Other\r\nLocation: http://\r\n\r\n"));

// Twenty redirections are followed; the twenty-first response ends the run.
class RedirectionBound : public EndToEnd, public ::testing::WithParamInterface<int> {};

TEST_P(RedirectionBound, FollowsTwentyAtMost) {
  const int redirections = GetParam();
  ScriptedServer server;
  ASSERT_TRUE(server.ok());
  std::string hostLine = "127.0.0.1:" + std::to_string(server.port());
  std::vector<Reply> replies;
  std::vector<std::string> requests;
  std::string expected;
  for (int i = 0; i <= redirections; ++i) {
    std::string target = i == 0 ? "/start" : "/r" + std::to_string(i);
    std::string response = i < redirections ? Redirect(302, "/r" + std::to_string(i + 1)) : Ok();
    replies.push_back(Answer(i < redirections ? response : response + "done"));
    requests.push_back(Request(target, hostLine));
    if (i <= 20) expected += Printed({"127.0.0.1", server.port(), requests.back(), response, i == 0});
  }
  server.Start(replies);
  std::string out = Run({server.Url("/start")});
  server.Stop();

  if (redirections <= 20) {
    EXPECT_EQ(out, expected + Saving("start"));
    EXPECT_EQ(Saved("start"), "done");
    EXPECT_EQ(server.Received(), requests);
  } else {
    EXPECT_EQ(out, expected + "Error: Too many redirections.\r\n");
    EXPECT_TRUE(Files().empty());
    requests.resize(21);
    EXPECT_EQ(server.Received(), requests);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RedirectionBound, ::testing::Values(20, 21));

// A URL whose port cannot be used ends the run before anything is resolved or sent.
TEST_F(EndToEnd, UrlThatCannotBeUsed) {
  const std::string kBadPort = "Error: Invalid port in the URL.\r\n";
  struct Case {
    std::string url;
    std::string printed;
  };
  const Case cases[] = {
      {"http://localhost:0/x", kBadPort},
      {"http://localhost:65536/x", kBadPort},
      {"http://localhost:4294967377/x", kBadPort},
      {"http://localhost:-1/x", kBadPort},
      {"http://localhost:+80/x", kBadPort},
      {"http://localhost:80abc/x", kBadPort},
      {"http://localhost:abc/x", kBadPort},
      {"localhost:80:81/x", kBadPort},
      {"http://[::1]:0/x", kBadPort},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run({c.url}), c.printed) << c.url;
    EXPECT_EQ(Run({"-a", "127.0.0.1", c.url}), c.printed) << c.url;
  }
  EXPECT_TRUE(Files().empty());
}

// A Location resolved against the URL of its response, /a/b/c here: the second request
// goes to the same server, or the run ends with a line of its own.
struct LocationCase {
  const char* name;
  std::string location;  // "{port}" is the server's port
  std::string target;    // of the second request; empty: none is made
  std::string printed = "";  // when there is no second request: the line that ends the run
  std::string host = "127.0.0.1";
  bool resolves = false;
  int status = 302;
};
void PrintTo(const LocationCase& c, std::ostream* os) { *os << c.name; }

class LocationFollowed : public EndToEnd, public ::testing::WithParamInterface<LocationCase> {};

TEST_P(LocationFollowed, GoesWhereTheReferenceLeads) {
  const LocationCase& c = GetParam();
  ScriptedServer server;
  ASSERT_TRUE(server.ok());
  std::uint16_t port = server.port();
  std::string hostLine = "127.0.0.1:" + std::to_string(port);
  std::string moved = Redirect(c.status, Fill(c.location, port));
  Turn first{"127.0.0.1", port, Request("/a/b/c", hostLine), moved};
  std::vector<Reply> replies = {Answer(moved)};
  std::vector<std::string> requests = {first.request};
  std::string expected = Printed(first);
  if (!c.target.empty()) {
    Turn second{c.host, port, Request(c.target, c.host + ":" + std::to_string(port)), Ok(), c.resolves};
    replies.push_back(Answer(Ok() + "body"));
    requests.push_back(second.request);
    expected += Printed(second) + Saving("c");
  } else {
    expected += c.printed;
  }
  server.Start(replies);
  std::string out = Run({server.Url("/a/b/c")});
  server.Stop();

  EXPECT_EQ(out, expected);
  EXPECT_EQ(server.Received(), requests);
  if (c.target.empty()) {
    EXPECT_TRUE(Files().empty());
  } else {
    EXPECT_EQ(Saved("c"), "body");
  }
}

const std::string kOtherScheme = "Error: Cannot follow a redirection to another scheme.\r\n";
const std::string kBadPortLine = "Error: Invalid port in the URL.\r\n";
const std::string kNoHost = "Error: No valid hostname.\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, LocationFollowed,
    ::testing::Values(
        LocationCase{"NameBesideTheFile", "small.txt", "/a/b/small.txt"},
        LocationCase{"DotSlash", "./e", "/a/b/e"},
        LocationCase{"ParentDirectory", "../d", "/a/d"},
        LocationCase{"AboveTheRoot", "../../../../g", "/g"},
        LocationCase{"QueryOnly", "?q=1", "/a/b/c?q=1"},
        LocationCase{"AbsolutePathWithDotSegments", "/x/./y/../z", "/x/z"},
        LocationCase{"FragmentDropped", "/t#frag", "/t"},
        LocationCase{"DeleteByteEncoded", "/del\x7f?%41", "/del%7F?%41"},
        LocationCase{"RawUtf8Encoded", "/caf\xc3\xa9/\xe2\x82\xac?q=\xc3\xa9", "/caf%C3%A9/%E2%82%AC?q=%C3%A9"},
        LocationCase{"NetworkPathSameHost", "//127.0.0.1:{port}/n", "/n"},
        LocationCase{"NetworkPathNewHost", "//localhost:{port}/n", "/n", "", "localhost", true},
        LocationCase{"NetworkPathWithoutPath", "//localhost:{port}", "/", "", "localhost", true},
        LocationCase{"SchemeInCapitals", "HTTP://localhost:{port}/up", "/up", "", "localhost", true},
        LocationCase{"UserInformationPassedOver", "http://user:pw@127.0.0.1:{port}/u", "/u"},
        LocationCase{"PermanentRedirect", "/p308", "/p308", "", "127.0.0.1", false, 308},
        LocationCase{"Ftp", "ftp://127.0.0.1:{port}/x", "", kOtherScheme},
        LocationCase{"File", "file:///etc/passwd", "", kOtherScheme},
        LocationCase{"Javascript", "javascript:alert(1)", "", kOtherScheme},
        LocationCase{"Mailto", "mailto:a@b.example", "", kOtherScheme},
        LocationCase{"HostAndPortReadAsScheme", "localhost:{port}/x", "", kOtherScheme},
        LocationCase{"PortZero", "//127.0.0.1:0/x", "", kBadPortLine},
        LocationCase{"PortAboveRange", "http://127.0.0.1:70000/x", "", kBadPortLine},
        LocationCase{"PortWithLetters", "//127.0.0.1:{port}abc/x", "", kBadPortLine},
        LocationCase{"SchemeWithoutHost", "http:/x", "", kNoHost},
        LocationCase{"EmptyAuthority", "///x", "", kNoHost}),
    [](const ::testing::TestParamInfo<LocationCase>& info) { return std::string(info.param.name); });

// Failures before the request: no host, nothing listening.
TEST_F(EndToEnd, UrlWithoutHost) {
  for (const char* url : {"/only/a/path", "http://", "http:///x"}) {
    EXPECT_EQ(Run({url}), "Error: No valid hostname.\r\n") << url;
  }
  EXPECT_TRUE(Files().empty());
}

// A later invalid -a leaves no address while -a still holds: no resolution, and the error
// line carries the socket library's last error, which nothing has set.
TEST_F(EndToEnd, InvalidAddressAfterValidOne) {
  EXPECT_EQ(Run({"-a", "127.0.0.1", "-a", "bogus", "http://127.0.0.1:1234/x"}),
            "WARNING: Invalid address: bogus\r\nError(0): Unknown error.\r\n");
  EXPECT_TRUE(Files().empty());
}

// An invalid -a alone is told first, and the name is resolved as without it; the schemes
// that are fetched, and a URL without one.
TEST_F(EndToEnd, InvalidAddressAloneAndTheSchemesFetched) {
  struct Case {
    std::vector<std::string> args;
    std::string before;  // what comes before the turn
  };
  const Case cases[] = {
      {{"-a", "127.0.0.256", "http://127.0.0.1:{port}/b"}, "WARNING: Invalid address: 127.0.0.256\r\n"},
      {{"-a", "255.255.255.255", "-a", "10.0.0.1x", "http://127.0.0.1:{port}/b"},
       "WARNING: Invalid address: 255.255.255.255\r\nWARNING: Invalid address: 10.0.0.1x\r\n"},
      {{"HTTP://127.0.0.1:{port}/b"}, ""},
      {{"127.0.0.1:{port}/b"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    ScriptedServer server({Answer(Ok("Content-Length: 2\r\n") + "ok")});
    ASSERT_TRUE(server.ok());
    std::string out = Run(FillAll(c.args, server.port()));
    server.Stop();
    Turn turn{"127.0.0.1", server.port(), Request("/b", "127.0.0.1:" + std::to_string(server.port())),
              Ok("Content-Length: 2\r\n")};
    EXPECT_EQ(out, c.before + Printed(turn) + Saving("b"));
    EXPECT_EQ(Saved("b"), "ok");
  }
}

TEST_F(EndToEnd, NothingListening) {
  std::uint16_t port = 0;
  int held = looptest::HoldExplicitPort(&port);
  ASSERT_GE(held, 0);
  std::string out = Run({"-a", "127.0.0.1", "http://nobody:" + std::to_string(port) + "/"});
  ::close(held);
  EXPECT_EQ(out, "Connecting to nobody (127.0.0.1:" + std::to_string(port) +
                     ")\r\n\r\nError(10061): Connection refused by host.\r\n");
}

}  // namespace

namespace {

// Both families on loopback; skipped, with a message, on a machine without [::1].
class EndToEndIpv6 : public EndToEnd {
 protected:
  void SetUp() override {
    if (!looptest::HasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback ([::1])";
  }
};

TEST_F(EndToEndIpv6, LiteralsAndTheAddressOption) {
  struct Case {
    const char* label;
    std::vector<std::string> args;  // "{port}" is the server's port
    std::string host;               // as printed
    std::string hostLine;
    bool resolves;
    std::string file;
  } cases[] = {
      {"literal", {"http://[::1]:{port}/v6.txt"}, "[::1]", "[::1]:{port}", true, "v6.txt"},
      {"literal spelled out", {"http://[0:0:0:0:0:0:0:1]:{port}/"}, "[0:0:0:0:0:0:0:1]", "[0:0:0:0:0:0:0:1]:{port}",
       true, "index.htm"},
      {"literal without scheme", {"[::1]:{port}/plain"}, "[::1]", "[::1]:{port}", true, "plain"},
      {"-a with a name", {"-a", "::1", "http://files.example.invalid:{port}/a.bin"}, "files.example.invalid",
       "files.example.invalid:{port}", false, "a.bin"},
      {"-a IPv4 then IPv6: the last", {"-a", "127.0.0.1", "-a", "::1", "http://h.invalid:{port}/b"}, "h.invalid",
       "h.invalid:{port}", false, "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedServer server({Answer(Ok() + "six")}, looptest::Loopback::V6);
    ASSERT_TRUE(server.ok());
    std::uint16_t port = server.port();
    std::string target = "/";
    if (c.file != "index.htm") target += c.file;
    std::string request = Request(target, Fill(c.hostLine, port));
    std::string out = Run(FillAll(c.args, port));
    server.Stop();
    Turn turn{c.host, port, request, Ok(), c.resolves, "[::1]"};
    EXPECT_EQ(out, Printed(turn) + Saving(c.file));
    EXPECT_EQ(server.Received(), std::vector<std::string>{request});
    EXPECT_EQ(Saved(c.file), "six");
    std::remove((dir / c.file).c_str());
  }
}

// From 127.0.0.1 to [::1] and back: each Location's literal is a new host, resolved anew.
TEST_F(EndToEndIpv6, RedirectionToAnIpv6LiteralAndBack) {
  ScriptedServer v4;
  ScriptedServer v6(looptest::Loopback::V6);
  ASSERT_TRUE(v4.ok() && v6.ok());
  std::string s4 = std::to_string(v4.port());
  std::string s6 = std::to_string(v6.port());
  std::vector<Turn> turns = {
      {"127.0.0.1", v4.port(), Request("/start", "127.0.0.1:" + s4), Redirect(302, "http://[::1]:" + s6 + "/six")},
      {"[::1]", v6.port(), Request("/six", "[::1]:" + s6), Redirect(301, "/six/again"), true, "[::1]"},
      {"[::1]", v6.port(), Request("/six/again", "[::1]:" + s6), Redirect(307, "http://127.0.0.1:" + s4 + "/four"),
       false, "[::1]"},
      {"127.0.0.1", v4.port(), Request("/four", "127.0.0.1:" + s4), Ok(), true},
  };
  v4.Start({Answer(turns[0].response), Answer(turns[3].response + "back")});
  v6.Start({Answer(turns[1].response), Answer(turns[2].response)});
  std::string out = Run({v4.Url("/start")});
  v4.Stop();
  v6.Stop();
  std::string expected;
  for (const Turn& turn : turns) expected += Printed(turn);
  EXPECT_EQ(out, expected + Saving("start"));
  EXPECT_EQ(v4.Received(), (std::vector<std::string>{turns[0].request, turns[3].request}));
  EXPECT_EQ(v6.Received(), (std::vector<std::string>{turns[1].request, turns[2].request}));
  EXPECT_EQ(Saved("start"), "back");
}

TEST_F(EndToEndIpv6, FailuresOfLiterals) {
  std::uint16_t port = 0;
  int held = looptest::HoldExplicitPort(&port, looptest::Loopback::V6);
  ASSERT_GE(held, 0);  // nothing listens on [::1] at this port
  std::string p = std::to_string(port);
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {"refused", {"http://[::1]:" + p + "/x"},
       "Resolving hostname [::1]\r\nConnecting to [::1] ([::1]:" + p +
           ")\r\n\r\nError(10061): Connection refused by host.\r\n"},
      {"refused with -a", {"-a", "::1", "http://nobody:" + p + "/"},
       "Connecting to nobody ([::1]:" + p + ")\r\n\r\nError(10061): Connection refused by host.\r\n"},
      {"no IPv6 address", {"http://[zz::1]:" + p + "/x"},
       "Resolving hostname [zz::1]\r\nError(11001): Unable to resolve host name.\r\n"},
      {"IPv4 in brackets", {"http://[127.0.0.1]:" + p + "/x"},
       "Resolving hostname [127.0.0.1]\r\nError(11001): Unable to resolve host name.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Run(c.args), c.out);
  }
  EXPECT_TRUE(Files().empty());
  ::close(held);
}

}  // namespace
