// run_options_e2e_test.cc - the built binary with the options that shape the request and
// the run (-H, --method, --save, --max-redirects, the time limits, --exit-status) against
// scripted loopback servers: the request bytes they received, the console and the files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "app/download_expect.h"
#include "support/child_run.h"
#include "support/loopback_server.h"

namespace {

using childtest::ConnectTimedOut;
using childtest::HostLine;
using childtest::IdleTimedOut;
using childtest::Ok;
using childtest::Redirect;
using downloadtest::Fill;
using downloadtest::FillAll;
using downloadtest::Printed;
using downloadtest::Reaching;
using downloadtest::Request;
using downloadtest::Saving;
using downloadtest::Turn;
using looptest::Answer;
using looptest::End;
using looptest::Fragment;
using looptest::Reply;
using looptest::Script;
using looptest::ScriptedServer;
using looptest::Trickle;

const std::string kMaxTime = "Error: The run took longer than --max-time.\r\n";
const std::string kTooMany = "Error: Too many redirections.\r\n";

// The default request with method in place of GET and lines after the fixed ones.
std::string RequestWith(const std::string& target, const std::string& hostLine, const std::string& added,
                        const std::string& method = "GET") {
  // Request returns a complete GET request, and the next two lines edit it by position: the first
  // three characters are the method, the last two the CRLF of the closing blank line.
  std::string text = Request(target, hostLine);
  text.replace(0, 3, method);
  // Inserting before the final CRLF puts the added lines after the last fixed one. Each must end
  // in CRLF itself. An empty string leaves everything but the method as it was.
  return text.insert(text.size() - 2, added);
}

class RunOptions : public childtest::ChildRun {
 protected:
  void Clear() const {
    for (const std::string& name : Files()) ::unlink((dir / name).c_str());
  }
};

// -H lines, in every turn's request, as the server receives them.
struct HeaderCase {
  const char* name;
  std::vector<std::string> args;  // before the URL
  // The port is known only once the server exists, long after the parameter table was written, so
  // the placeholder is filled in when the test runs.
  std::string request;            // "{port}" is the server's port
};
// GoogleTest picks up this overload to describe the parameter in its messages. Without it, a
// struct like this would be shown as raw bytes.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class HeaderLines : public RunOptions, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(HeaderLines, GoInTheRequestAsGiven) {
  const HeaderCase& c = GetParam();
  ScriptedServer server({Answer(Ok("Content-Length: 1\r\n") + "h")});
  ASSERT_TRUE(server.ok());
  std::uint16_t port = server.port();
  std::vector<std::string> args = FillAll(c.args, port);
  args.push_back(server.Url("/h"));
  std::string out = Run(args);
  server.Stop();
  std::string request = Fill(c.request, port);
  // The same string serves as the request shown on the console and, below, as the one the server
  // received, so the two must agree to the byte.
  EXPECT_EQ(out, Printed({"127.0.0.1", port, request, Ok("Content-Length: 1\r\n")}) + Saving("h"));
  EXPECT_EQ(server.Received(), std::vector<std::string>{request});
  EXPECT_EQ(Saved("h"), "h");
}

const std::string kAgentLine = "User-Agent: " + downloadtest::kAgent + "\r\n";
const std::string kCacheLines = "Pragma: no-cache\r\nCache-Control: no-cache\r\nConnection: close\r\n";

// Added lines keep their order and spelling, even "x-first:1" without a blank. A line that names a
// fixed field takes its place, whatever the case of the name: X-Before is given first but comes
// after Connection. -H also wins over -r and -u. A name with an empty value removes the fixed
// line, and X-Nothing:, which matches none, adds nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderLines,
    ::testing::Values(
        HeaderCase{"AddedInTheOrderGiven",
                   {"-H", "X-Second: 2", "-H", "x-first:1", "-H", "Accept-Encoding: gzip"},
                   RequestWith("/h", "127.0.0.1:{port}", "X-Second: 2\r\nx-first:1\r\nAccept-Encoding: gzip\r\n")},
        HeaderCase{"FixedLinesReplacedInPlace",
                   {"-H", "X-Before: 1", "-H", "host: virtual.example", "-H", "Accept: text/html", "-H",
                    "Connection: keep-alive"},
                   "GET /h HTTP/1.1\r\nhost: virtual.example\r\nAccept: text/html\r\n" + kAgentLine +
                       "Pragma: no-cache\r\nCache-Control: no-cache\r\nConnection: keep-alive\r\nX-Before: 1\r\n\r\n"},
        HeaderCase{"OptionValuesReplaced",
                   {"-r", "http://given/", "-u", "given agent", "-H", "User-Agent: mine", "-H", "Referer: mine"},
                   "GET /h HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAccept: */*\r\nReferer: mine\r\nUser-Agent: mine\r\n" +
                       kCacheLines + "\r\n"},
        HeaderCase{"FixedLinesRemoved",
                   {"-H", "User-Agent:", "-H", "Pragma:", "-H", "Cache-Control:", "-H", "X-Nothing:"},
                   "GET /h HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAccept: */*\r\nConnection: close\r\n\r\n"},
        HeaderCase{"NotEncoded",
                   {"-H", "X-Raw: %41 a b \xc3\xa9\t%0D%0A"},
                   RequestWith("/h", "127.0.0.1:{port}", "X-Raw: %41 a b \xc3\xa9\t%0D%0A\r\n")},
        HeaderCase{"CredentialsAtTheOrigin",
                   {"-H", "Authorization: Basic dTpw", "-H", "Cookie: id=1"},
                   RequestWith("/h", "127.0.0.1:{port}", "Authorization: Basic dTpw\r\nCookie: id=1\r\n")},
        // Limits that are not reached change nothing.
        HeaderCase{"GenerousLimitsChangeNothing",
                   {"--max-time:20", "--idle-timeout:20", "--connect-timeout:20", "--max-redirects:0",
                    "--save:any", "--exit-status:on"},
                   Request("/h", "127.0.0.1:{port}")}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

// A -H line that could break the request is refused before anything is sent.
TEST_F(RunOptions, InvalidHeaderLineSendsNothing) {
  const struct {
    std::string line;
    // Control characters are shown in caret form, CR as ^M and LF as ^J, so a refused line that
    // contains line breaks still takes one line on the console.
    std::string shown;
  } cases[] = {
      {"NoColon", "NoColon"},
      {": no name", ": no name"},
      {"Two Words: x", "Two Words: x"},
      {"X: a\r\nInjected: 1", "X: a^M^JInjected: 1"},
      {"X: a\nB: 1", "X: a^JB: 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    ScriptedServer server({Answer(Ok() + "never")});
    ASSERT_TRUE(server.ok());
    // A valid line comes before the bad one, which shows that a single bad line stops the whole
    // run rather than just being left out.
    looptest::ChildResult result = RunFor({"-H", "X-Fine: 1", "-H", c.line, "--exit-status:on", server.Url("/x")});
    server.Stop();
    EXPECT_EQ(result.out, "Error: Invalid header line: " + c.shown + "\r\n");
    EXPECT_EQ(result.exitStatus, 1);
    // The server was up with an answer ready, so an empty list means that no request was made, not
    // that none could arrive.
    EXPECT_TRUE(server.Received().empty());
  }
  EXPECT_TRUE(Files().empty());
}

// Authorization, Cookie and Proxy-Authorization from -H go to the command-line URL's
// origin only; the other -H lines go everywhere.
TEST_F(RunOptions, CredentialsStayWithTheOrigin) {
  ScriptedServer a;
  ScriptedServer b;
  ASSERT_TRUE(a.ok() && b.ok());
  std::uint16_t pa = a.port();
  std::uint16_t pb = b.port();
  const std::string kAll = "X-Any: 1\r\nAuthorization: Bearer t\r\nCookie: s=2\r\nProxy-Authorization: Basic cA==\r\n";
  const std::string kOthers = "X-Any: 1\r\n";
  std::string ha = HostLine(pa);
  std::string local = "localhost:" + std::to_string(pa);
  // Same origin (relative, absolute in other case), another port, another host on the same
  // port, then back to the origin.
  std::vector<Turn> turns = {
      {"127.0.0.1", pa, RequestWith("/start", ha, kAll), Redirect(302, "/same")},
      {"127.0.0.1", pa, RequestWith("/same", ha, kAll), Redirect(302, "HTTP://127.0.0.1:" + std::to_string(pa) + "/abs"),
       false},
      {"127.0.0.1", pa, RequestWith("/abs", ha, kAll), Redirect(302, "http://127.0.0.1:" + std::to_string(pb) + "/port"),
       false},
      {"127.0.0.1", pb, RequestWith("/port", HostLine(pb), kOthers), Redirect(302, "http://" + local + "/host"), false},
      {"localhost", pa, RequestWith("/host", local, kOthers), Redirect(302, "http://127.0.0.1:" + std::to_string(pa) + "/back"),
       true},
      {"127.0.0.1", pa, RequestWith("/back", ha, kAll), Ok("Content-Length: 4\r\n"), true},
  };
  a.Start({Answer(turns[0].response), Answer(turns[1].response), Answer(turns[2].response), Answer(turns[4].response),
           Answer(turns[5].response + "done")});
  b.Start({Answer(turns[3].response)});
  std::string out = Run({"-H", "X-Any: 1", "-H", "Authorization: Bearer t", "-H", "Cookie: s=2", "-H",
                         "Proxy-Authorization: Basic cA==", a.Url("/start")});
  a.Stop();
  b.Stop();
  std::string expected;
  for (const Turn& turn : turns) expected += Printed(turn);
  EXPECT_EQ(out, expected + Saving("start"));
  EXPECT_EQ(a.Received(), (std::vector<std::string>{turns[0].request, turns[1].request, turns[2].request,
                                                    turns[4].request, turns[5].request}));
  EXPECT_EQ(b.Received(), std::vector<std::string>{turns[3].request});
  EXPECT_EQ(Saved("start"), "done");
}

// A -H Host line names the command-line URL's origin only: a redirection elsewhere carries
// the Host line of its own target, and one back to the origin the given one again.
TEST_F(RunOptions, HostLineStaysWithTheOrigin) {
  ScriptedServer a;
  ScriptedServer b;
  ASSERT_TRUE(a.ok() && b.ok());
  std::uint16_t pa = a.port();
  std::uint16_t pb = b.port();
  std::vector<Turn> turns = {
      {"127.0.0.1", pa, Request("/start", "files.example"), Redirect(302, "http://127.0.0.1:" + std::to_string(pb) + "/away")},
      {"127.0.0.1", pb, Request("/away", HostLine(pb)), Redirect(302, "http://127.0.0.1:" + std::to_string(pa) + "/back"),
       false},
      {"127.0.0.1", pa, Request("/back", "files.example"), Ok("Content-Length: 4\r\n"), false},
  };
  a.Start({Answer(turns[0].response), Answer(turns[2].response + "done")});
  b.Start({Answer(turns[1].response)});
  std::string out = Run({"-H", "Host: files.example", a.Url("/start")});
  a.Stop();
  b.Stop();
  EXPECT_EQ(out, Printed(turns[0]) + Printed(turns[1]) + Printed(turns[2]) + Saving("start"));
  EXPECT_EQ(a.Received(), (std::vector<std::string>{turns[0].request, turns[2].request}));
  EXPECT_EQ(b.Received(), std::vector<std::string>{turns[1].request});
  EXPECT_EQ(Saved("start"), "done");
}

// HEAD: the header is all that is read, whatever it announces; nothing is saved, and the
// server's silence after it holds nothing up.
struct HeadCase {
  const char* name;
  std::string header;
  // Bytes that follow the header at once may arrive together with it. They must show up neither on
  // the console nor in a file.
  std::string after;  // sent after the header, before the server goes silent
};
void PrintTo(const HeadCase& c, std::ostream* os) { *os << c.name; }

class Head : public RunOptions, public ::testing::WithParamInterface<HeadCase> {};

TEST_P(Head, ReadsTheHeaderOnly) {
  const HeadCase& c = GetParam();
  // --save:any would save the body of the 404 case for a GET, so running both modes shows that
  // HEAD overrides it.
  for (const char* extra : {"--save:ok", "--save:any"}) {
    SCOPED_TRACE(extra);
    // Header and extra bytes go out in one piece, then the connection stays open without a word. A
    // client that waited for the announced 1000000 bytes or for the close would hang until
    // RunFor's limit.
    ScriptedServer server({Script({{c.header + c.after, 0}}, End::Silent)});
    ASSERT_TRUE(server.ok());
    looptest::ChildResult result = RunFor({"--method:HEAD", extra, "--exit-status:on", server.Url("/file.bin")});
    server.Stop();
    std::string request = RequestWith("/file.bin", HostLine(server.port()), "", "HEAD");
    // The expected text ends with the header: there is no line about saving, and the bytes in
    // c.after are missing from it.
    EXPECT_EQ(result.out, Printed({"127.0.0.1", server.port(), request, c.header}));
    // The blanks around 200 tie the search to the status line, so a length such as 1000000 cannot
    // match. The 404 case must exit with 9 although HEAD has no body to save.
    EXPECT_EQ(result.exitStatus, c.header.find(" 200 ") != std::string::npos ? 0 : 9);
    EXPECT_EQ(server.Received(), std::vector<std::string>{request});
    EXPECT_TRUE(Files().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Head,
    ::testing::Values(HeadCase{"ContentLength", Ok("Content-Length: 1000000\r\n"), ""},
                      HeadCase{"Chunked", Ok("Transfer-Encoding: chunked\r\n"), ""},
                      HeadCase{"NeitherAndBytesAfterTheHeader", Ok(), "not a body"},
                      HeadCase{"NotFound", "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\n", ""}),
    [](const ::testing::TestParamInfo<HeadCase>& info) { return std::string(info.param.name); });

TEST_F(RunOptions, HeadFollowsRedirectionsWithHead) {
  ScriptedServer server;
  ASSERT_TRUE(server.ok());
  std::string hostLine = HostLine(server.port());
  std::vector<Turn> turns = {
      {"127.0.0.1", server.port(), RequestWith("/old", hostLine, "X-A: 1\r\n", "HEAD"), Redirect(301, "/new")},
      {"127.0.0.1", server.port(), RequestWith("/new", hostLine, "X-A: 1\r\n", "HEAD"), Ok("Content-Length: 5\r\n"),
       false},
  };
  server.Start({Answer(turns[0].response), Script({{turns[1].response, 0}}, End::Silent)});
  std::string out = Run({"--method:HEAD", "-H", "X-A: 1", server.Url("/old")});
  server.Stop();
  EXPECT_EQ(out, Printed(turns[0]) + Printed(turns[1]));
  EXPECT_EQ(server.Received(), (std::vector<std::string>{turns[0].request, turns[1].request}));
  EXPECT_TRUE(Files().empty());
}

// --save:any: the body of a final response that has one is saved, whatever its status.
struct SaveAnyCase {
  const char* name;
  std::vector<std::string> args;  // before the URL
  std::string header;
  // For a chunked answer this includes the chunk framing, which the saved text must not contain.
  std::string body;  // on the wire
  std::string file;  // "": nothing is saved
  std::string saved;
};
void PrintTo(const SaveAnyCase& c, std::ostream* os) { *os << c.name; }

class SaveAny : public RunOptions, public ::testing::WithParamInterface<SaveAnyCase> {};

TEST_P(SaveAny, SavesTheBodyOfAnyFinalResponse) {
  const SaveAnyCase& c = GetParam();
  ScriptedServer server({Answer(c.header + c.body)});
  ASSERT_TRUE(server.ok());
  std::vector<std::string> args = c.args;
  // The option goes in front of the case's own arguments and the URL is appended last, so a case
  // can still add an option such as -f with its value.
  args.insert(args.begin(), "--save:any");
  args.push_back(server.Url("/errors/page.html"));
  std::string out = Run(args);
  server.Stop();
  std::string request = Request("/errors/page.html", HostLine(server.port()));
  std::string expected = Printed({"127.0.0.1", server.port(), request, c.header});
  // The line about saving is expected only where a file is, so a bodiless answer must also be
  // silent about it.
  if (!c.file.empty()) expected += Saving(c.file);
  EXPECT_EQ(out, expected);
  if (c.file.empty()) {
    EXPECT_TRUE(Files().empty());
  } else {
    // The whole directory is compared, so a leftover partial or temporary file would fail the test
    // as well.
    EXPECT_EQ(Files(), std::vector<std::string>{c.file});
    EXPECT_EQ(Saved(c.file), c.saved);
  }
}

// Chunked framing is removed: "5\r\nbroke\r\n0\r\n\r\n" is saved as "broke". Without a length, the
// body runs to the close. 204 and 304 have no body, even where the 304 announces five bytes, and
// an answer without a status line saves nothing although bytes follow it.
INSTANTIATE_TEST_SUITE_P(
    Cases, SaveAny,
    ::testing::Values(
        SaveAnyCase{"NotFound", {}, "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\n", "not found", "page.html",
                    "not found"},
        SaveAnyCase{"ServerErrorChunked", {}, "HTTP/1.1 500 Oops\r\nTransfer-Encoding: chunked\r\n\r\n",
                    "5\r\nbroke\r\n0\r\n\r\n", "page.html", "broke"},
        SaveAnyCase{"ToTheClose", {"-f", "err.txt"}, "HTTP/1.0 403 Forbidden\r\n\r\n", "go away", "err.txt",
                    "go away"},
        SaveAnyCase{"Created", {}, "HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\n", "id", "page.html", "id"},
        SaveAnyCase{"OkAsEver", {}, Ok("Content-Length: 2\r\n"), "ok", "page.html", "ok"},
        SaveAnyCase{"NoContentHasNone", {}, "HTTP/1.1 204 No Content\r\n\r\n", "", "", ""},
        SaveAnyCase{"NotModifiedHasNone", {}, "HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\n", "", "", ""},
        SaveAnyCase{"NoStatusNoBody", {}, "nonsense\r\n\r\n", "body?", "", ""}),
    [](const ::testing::TestParamInfo<SaveAnyCase>& info) { return std::string(info.param.name); });

// --max-redirects:N follows N redirections; the next one ends the run after its header.
struct BoundCase {
  int limit;
  int redirections;  // in the server's chain before its 200
};
// This suite has no name generator, so its tests are merely numbered, and this text, such as "1 of
// 2", tells which case failed.
void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.limit << " of " << c.redirections; }

class MaxRedirects : public RunOptions, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(MaxRedirects, FollowsThatManyAtMost) {
  const BoundCase& c = GetParam();
  ScriptedServer server;
  ASSERT_TRUE(server.ok());
  std::string hostLine = HostLine(server.port());
  std::vector<Reply> replies;
  std::vector<std::string> requests;
  std::string expected;
  for (int i = 0; i <= c.redirections && i <= c.limit; ++i) {
    std::string target = i == 0 ? "/start" : "/r" + std::to_string(i);
    std::string response = i < c.redirections ? Redirect(302, "/r" + std::to_string(i + 1)) : Ok();
    replies.push_back(Answer(i < c.redirections ? response : response + "done"));
    requests.push_back(Request(target, hostLine));
    expected += Printed({"127.0.0.1", server.port(), requests.back(), response, i == 0});
  }
  server.Start(replies);
  looptest::ChildResult result =
      RunFor({"--max-redirects:" + std::to_string(c.limit), "--exit-status:on", server.Url("/start")});
  server.Stop();
  EXPECT_EQ(server.Received(), requests);
  if (c.redirections <= c.limit) {
    EXPECT_EQ(result.out, expected + Saving("start"));
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(Saved("start"), "done");
  } else {
    EXPECT_EQ(result.out, expected + kTooMany);
    EXPECT_EQ(result.exitStatus, 8);
    EXPECT_TRUE(Files().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, MaxRedirects,
                         ::testing::Values(BoundCase{0, 0}, BoundCase{0, 1}, BoundCase{1, 1}, BoundCase{1, 2},
                                           BoundCase{20, 20}, BoundCase{20, 21}));

// Each time limit ends its wait; the console says which.
TEST_F(RunOptions, ConnectTimeout) {
  looptest::FullBacklog backlog;
  ASSERT_TRUE(backlog.full()) << "the loopback backlog could not be filled";
  std::string port = std::to_string(backlog.port());
  std::string connecting = "Connecting to 127.0.0.1 (127.0.0.1:" + port + ")\r\n\r\n";
  std::string url = "http://127.0.0.1:" + port + "/x";
  EXPECT_EQ(Run({"-a", "127.0.0.1", "--connect-timeout:0.3", url}), connecting + ConnectTimedOut("0.3"));
  // The run's limit cuts a longer connect limit short.
  EXPECT_EQ(Run({"-a", "127.0.0.1", "--max-time:0.3", url}), connecting + kMaxTime);
  looptest::ChildResult result = RunFor({"-a", "127.0.0.1", "--connect-timeout:0.3", "--exit-status:on", url});
  EXPECT_EQ(result.exitStatus, 3);
}

// A server that accepts and never answers the TLS handshake: both limits reach into it.
TEST_F(RunOptions, SilentTlsHandshake) {
  const struct {
    std::string option;
    std::string line;
  } cases[] = {// The run's limit also spans loading the TLS library, slow under a checker.
               {"--max-time:3", kMaxTime},
               {"--idle-timeout:0.5", IdleTimedOut("0.5")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    Reply silent = Script({}, End::Silent);
    silent.readRequest = false;
    ScriptedServer server({silent});
    ASSERT_TRUE(server.ok());
    std::string port = std::to_string(server.port());
    looptest::ChildResult result = RunFor({c.option, "--exit-status:on", "https://127.0.0.1:" + port + "/s"});
    server.Stop();
    EXPECT_EQ(result.out, "Resolving hostname 127.0.0.1\r\nConnecting to 127.0.0.1 (127.0.0.1:" + port + ")\r\n\r\n" + c.line);
    EXPECT_EQ(result.exitStatus, 5);
  }
}

struct LimitCase {
  const char* name;
  std::vector<std::string> args;  // before the URL
  std::vector<Reply> replies;     // of one server, in the order of the turns
  // Where the header breaks off in the middle of a line, this begins with the CRLF that ends that
  // line. After a complete header it is the error line alone.
  std::string tail;               // the console after the last turn's [Response] line and header
  // Empty when the limit strikes before any byte of the answer came.
  std::string lastHeader;         // as printed in the last turn
  bool saved = false;             // a part of "body" kept as "b.part"
};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class TimeLimit : public RunOptions, public ::testing::WithParamInterface<LimitCase> {};

// The text is 36 bytes long, hex 24, which is the chunk size written out in the chunked case, so
// the two must change together. At 100 ms a byte it takes about 3.6 s, well past the one-second
// limit of those cases.
const std::string kBody = "a body that comes one byte at a time";

// The last turn is the only one that the limit ends; the turns before it are redirections
// to /next, answered at once or late.
TEST_P(TimeLimit, EndsTheRunWithItsLine) {
  const LimitCase& c = GetParam();
  ScriptedServer server;
  ASSERT_TRUE(server.ok());
  server.Start(c.replies);
  std::vector<std::string> args = c.args;
  args.push_back(server.Url("/b"));
  std::string out = Run(args);
  server.Stop();
  std::string hostLine = HostLine(server.port());
  std::string expected;
  std::vector<std::string> requests;
  for (std::size_t i = 0; i < c.replies.size(); ++i) {
    requests.push_back(Request(i == 0 ? "/b" : "/next", hostLine));
    bool last = i + 1 == c.replies.size();
    expected += Printed({"127.0.0.1", server.port(), requests.back(), last ? c.lastHeader : Redirect(302, "/next"), i == 0});
  }
  EXPECT_EQ(out, expected + c.tail + (c.saved ? Saving("b.part") : ""));
  EXPECT_EQ(server.Received(), requests);
  if (c.saved) {
    EXPECT_EQ(Files(), std::vector<std::string>{"b.part"});
    std::string saved = Saved("b.part");
    EXPECT_LT(saved.size(), kBody.size());
    EXPECT_EQ(saved, kBody.substr(0, saved.size()));
  } else {
    EXPECT_TRUE(Files().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimeLimit,
    ::testing::Values(
        // A header cut in a line: the error line starts a line of its own.
        LimitCase{"IdleInHeader", {"--idle-timeout:0.3"}, {Script({{"HTTP/1.1 200 OK\r\nX:", 0}}, End::Silent)},
                  "\r\n" + IdleTimedOut("0.3"), "HTTP/1.1 200 OK\r\nX:"},
        LimitCase{"IdleInBody", {"--idle-timeout:0.3"}, {Script({{Ok() + "a body", 0}}, End::Silent)},
                  IdleTimedOut("0.3"), Ok(), true},
        // The idle limit comes first: its own line, with the seconds as given.
        LimitCase{"IdleBeforeTotal", {"--idle-timeout:0.30", "--max-time:20"}, {Script({}, End::Silent)},
                  IdleTimedOut("0.30"),
                  ""},
        LimitCase{"TotalInHeader", {"--max-time:0.5"}, {Script({{"HTTP/1.1 200 OK\r\nX:", 0}}, End::Silent)},
                  "\r\n" + kMaxTime, "HTTP/1.1 200 OK\r\nX:"},
        // The bytes come well within the idle limit, yet the run ends.
        LimitCase{"TotalInBody", {"--max-time:1", "--idle-timeout:5"},
                  {Script(Trickle(Ok(), kBody, 100), End::Close)}, kMaxTime, Ok(), true},
        LimitCase{"TotalInChunkedBody", {"--max-time:1"},
                  {Script(Trickle(Ok("Transfer-Encoding: chunked\r\n") + "24\r\n", kBody, 100), End::Close)},
                  kMaxTime, Ok("Transfer-Encoding: chunked\r\n"), true},
        // Every turn counts: the first takes 1.2 s, the second's answer would come after 2.4 s.
        LimitCase{"TotalOverTurns", {"--max-time:2"},
                  {Script({{Redirect(302, "/next"), 1200}}, End::Close), Script({{Ok() + "late", 1200}}, End::Close)},
                  kMaxTime, ""}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

// The exit status tells the run's first failure with --exit-status:on and is 0 without it;
// the console is the same either way.
struct StatusCase {
  const char* name;
  std::vector<std::string> args;  // "{port}" is the server's port, "{url}" its URL for /s
  std::vector<Reply> replies;     // none: nothing listens at {port}
  int status;
  // The exit status is checked in either case; this switches off only the comparison of the two
  // consoles.
  bool sameConsole = true;  // false where timing decides what is printed
};
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class ExitStatus : public RunOptions, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(ExitStatus, TellsTheFirstFailure) {
  const StatusCase& c = GetParam();
  std::string outputs[2];
  for (int on = 0; on < 2; ++on) {
    Clear();
    ScriptedServer server;
    ASSERT_TRUE(server.ok());
    std::uint16_t port = server.port();
    int held = -1;
    if (c.replies.empty()) {
      server.Stop();
      held = looptest::HoldExplicitPort(&port);
      ASSERT_GE(held, 0);
    } else {
      server.Start(c.replies);
    }
    std::vector<std::string> args;
    if (on == 1) args.push_back("--exit-status:on");
    for (std::string arg : c.args) {
      if (arg == "{url}") arg = "http://127.0.0.1:{port}/s";
      args.push_back(Fill(arg, port));
    }
    looptest::ChildResult result = RunFor(args);
    server.Stop();
    if (held >= 0) ::close(held);
    EXPECT_EQ(result.exitStatus, on == 1 ? c.status : 0) << result.out;
    // Each run has its own port, which stands after a colon (port 1100 is no part of 11001).
    outputs[on] = result.out;
    std::string number = ":" + std::to_string(port);
    for (std::size_t at; (at = outputs[on].find(number)) != std::string::npos;) outputs[on].replace(at, number.size(), ":{port}");
  }
  if (c.sameConsole) {
    EXPECT_EQ(outputs[1], outputs[0]);
  }
}

// The announced length fits "not found" exactly. The last case of the table sends only "not" and
// so breaks the body off after three of nine bytes.
const std::string kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ExitStatus,
    ::testing::Values(
        StatusCase{"Saved", {"{url}"}, {Answer(Ok("Content-Length: 2\r\n") + "ok")}, 0},
        StatusCase{"MultipleChoicesSaved", {"{url}"}, {Answer("HTTP/1.1 300 Choose\r\n\r\n<ul>")}, 0},
        StatusCase{"NoContent", {"{url}"}, {Answer("HTTP/1.1 204 No Content\r\n\r\n")}, 0},
        StatusCase{"HeadOk", {"--method:HEAD", "{url}"}, {Answer(Ok("Content-Length: 9\r\n"))}, 0},
        StatusCase{"RedirectedThenSaved", {"{url}"}, {Answer(Redirect(302, "/t")), Answer(Ok() + "t")}, 0},
        StatusCase{"NoHostInTheUrl", {"http:///s"}, {Answer(Ok())}, 1},
        StatusCase{"BadPortInTheUrl", {"http://127.0.0.1:0/s"}, {Answer(Ok())}, 1},
        StatusCase{"InvalidHeaderLine", {"-H", "X y: z", "{url}"}, {Answer(Ok())}, 1},
        StatusCase{"NameDoesNotResolve", {"http://[zz::1]:{port}/s"}, {Answer(Ok())}, 2},
        StatusCase{"Refused", {"{url}"}, {}, 3},
        StatusCase{"TlsRefused",
                   {"https://127.0.0.1:{port}/s"},
                   {[] {
                     Reply reply = Answer("HTTP/1.1 400 Not TLS\r\n\r\n");
                     reply.readRequest = false;
                     return reply;
                   }()},
                   4},
        // Under Wine a reset that comes before the read may read as a close: another line,
        // the same status.
        StatusCase{"ResetBeforeTheHeader", {"{url}"}, {Script({}, End::Reset)}, 5, false},
        StatusCase{"HeaderCutShort", {"{url}"}, {Answer("HTTP/1.1 200 OK\r\nContent-Le")}, 5},
        StatusCase{"InvalidContentLength", {"{url}"}, {Answer(Ok("Content-Length: 12abc\r\n") + "x")}, 5},
        StatusCase{"RedirectionWithAnInvalidLength", {"{url}"},
                   {Answer("HTTP/1.1 302 Found\r\nContent-Length: -1\r\nLocation: /t\r\n\r\n")}, 5},
        // A HEAD response has no body, so its length is never used.
        StatusCase{"HeadIgnoresAnInvalidLength", {"--method:HEAD", "{url}"},
                   {Answer(Ok("Content-Length: 12abc\r\n"))}, 0},
        StatusCase{"IdleTimeout", {"--idle-timeout:0.3", "{url}"}, {Script({}, End::Silent)}, 5},
        StatusCase{"MaxTimeInBody", {"--max-time:0.5", "{url}"}, {Script(Trickle(Ok(), kBody, 100), End::Close)}, 5},
        StatusCase{"MaxTimeInATrickledHeader", {"--max-time:0.5", "{url}"},
                   {Script(Trickle("", "HTTP/1.1 200 OK\r\nX-Slow: yes\r\n\r\n", 100), End::Close)}, 5, false},
        StatusCase{"BodyCutShort", {"{url}"}, {Answer(Ok("Content-Length: 100\r\n") + "short")}, 6},
        StatusCase{"BadChunkSize", {"{url}"}, {Answer(Ok("Transfer-Encoding: chunked\r\n") + "zz\r\nx")}, 6},
        StatusCase{"CannotSave", {"-f", "no/such/dir.txt", "{url}"}, {Answer(Ok() + "x")}, 7},
        StatusCase{"IncompleteBodyThenWriteFails", {"-f", "/dev/full", "{url}"},
                   {Answer(Ok("Content-Length: 100\r\n") + "short")}, 6},
        StatusCase{"TooManyRedirections", {"--max-redirects:0", "{url}"}, {Answer(Redirect(302, "/t"))}, 8},
        StatusCase{"RedirectionToAnotherScheme", {"{url}"}, {Answer(Redirect(302, "ftp://127.0.0.1/t"))}, 8},
        StatusCase{"RedirectionWithoutLocation", {"{url}"}, {Answer("HTTP/1.1 301 Moved\r\n\r\n")}, 8},
        StatusCase{"NotFound", {"{url}"}, {Answer(kNotFound + "not found")}, 9},
        StatusCase{"NotModified", {"{url}"}, {Answer("HTTP/1.1 304 Not Modified\r\n\r\n")}, 9},
        StatusCase{"NoStatusLine", {"{url}"}, {Answer("nonsense\r\n\r\n")}, 9},
        StatusCase{"HeadNotFound", {"--method:HEAD", "{url}"}, {Answer(kNotFound)}, 9},
        StatusCase{"NotFoundSavedWhole", {"--save:any", "{url}"}, {Answer(kNotFound + "not found")}, 9},
        // The status came before the body broke off.
        StatusCase{"NotFoundThenBodyCutShort", {"--save:any", "{url}"}, {Answer(kNotFound + "not")}, 9}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

}  // namespace
