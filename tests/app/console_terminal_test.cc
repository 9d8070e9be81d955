// console_terminal_test.cc - what standard output carries on a terminal and on a pipe: control
// bytes from the network in caret notation on the one and as they came on the other, and
// each block written out while the run still waits.
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "app/download_expect.h"
#include "app/terminal_child.h"
#include "support/loopback_server.h"

namespace {

using downloadtest::FirstTurn;
using downloadtest::Printed;
using downloadtest::Request;
using downloadtest::Saving;
using downloadtest::Turn;
using looptest::Answer;
using looptest::End;
using looptest::Fragment;
using looptest::Reply;
using looptest::ScriptedServer;
using terminaltest::RunQuorp;
using terminaltest::TerminalRun;
using terminaltest::Where;

struct ControlCase {
  const char* name;
  std::string response;
  End end;
  std::string header;    // the response header as it came
  std::string shown;     // as a terminal gets it
  std::string tail;      // after the header
};
void PrintTo(const ControlCase& c, std::ostream* os) { *os << c.name; }

class ControlBytes : public ::testing::TestWithParam<ControlCase> {
 protected:
  TerminalRun RunAs(Where where, looptest::TempDir& dir) {
    const ControlCase& c = GetParam();
    Reply reply = Answer(c.response, c.end);
    ScriptedServer server({reply});
    EXPECT_TRUE(server.ok());
    TerminalRun run = RunQuorp(where, {server.Url("/b")}, dir.path(), errDir / "stderr");
    server.Stop();
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(looptest::ReadFile(errDir / "stderr").value_or("<missing>"), "");
    port = server.port();
    return run;
  }
  std::string Expected(const std::string& header) const {
    return Printed(Turn{"127.0.0.1", port, Request("/b", "127.0.0.1:" + std::to_string(port)), header}) +
           GetParam().tail;
  }

  looptest::TempDir errDir;
  std::uint16_t port = 0;
};

TEST_P(ControlBytes, AreShownOnATerminal) {
  looptest::TempDir dir;
  TerminalRun run = RunAs(Where::StdoutToTerminalStderrToFile, dir);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.terminal, Expected(GetParam().shown));
}

TEST_P(ControlBytes, GoThroughAPipeAsTheyCame) {
  looptest::TempDir dir;
  TerminalRun run = RunAs(Where::StderrToFile, dir);
  EXPECT_EQ(run.terminal, "");
  EXPECT_EQ(run.out, Expected(GetParam().header));
}

const std::string kOk = "HTTP/1.1 200 OK\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ControlBytes,
    ::testing::Values(
        ControlCase{"TitleAndClear", kOk + "X: \x1b]0;owned\x07\x1b[2J\r\nContent-Length: 2\r\n\r\nok", End::Close,
                    kOk + "X: \x1b]0;owned\x07\x1b[2J\r\nContent-Length: 2\r\n\r\n",
                    kOk + "X: ^[]0;owned^G^[[2J\r\nContent-Length: 2\r\n\r\n", Saving("b")},
        ControlCase{"CarriageReturnOverALine", kOk + "Y: a\rError: fake\r\nContent-Length: 2\r\n\r\nok", End::Close,
                    kOk + "Y: a\rError: fake\r\nContent-Length: 2\r\n\r\n",
                    kOk + "Y: a^MError: fake\r\nContent-Length: 2\r\n\r\n", Saving("b")},
        ControlCase{"TabStaysAndDelShows", kOk + "Z:\tv\x7f\x01\x1f\r\r\nContent-Length: 2\r\n\r\nok", End::Close,
                    kOk + "Z:\tv\x7f\x01\x1f\r\r\nContent-Length: 2\r\n\r\n",
                    kOk + "Z:\tv^?^A^_^M\r\nContent-Length: 2\r\n\r\n", Saving("b")},
        ControlCase{"BareLineFeeds", "HTTP/1.1 200 OK\nX: \x1b[1m\nContent-Length: 2\n\nok", End::Close,
                    "HTTP/1.1 200 OK\nX: \x1b[1m\nContent-Length: 2\n\n", "HTTP/1.1 200 OK\nX: ^[[1m\nContent-Length: 2\n\n",
                    Saving("b")},
        // Text stays, a raw C1 byte shows as cat -v shows it.
        ControlCase{"HighBytes", kOk + "X: \xc3\xa9\x9b\xff\r\nContent-Length: 2\r\n\r\nok", End::Close,
                    kOk + "X: \xc3\xa9\x9b\xff\r\nContent-Length: 2\r\n\r\n",
                    kOk + "X: \xc3\xa9M-^[\xff\r\nContent-Length: 2\r\n\r\n", Saving("b")},
        ControlCase{"RawC1Controls", kOk + "X: \x9b" "2J\x90q\x9c\x85\r\nContent-Length: 2\r\n\r\nok", End::Close,
                    kOk + "X: \x9b" "2J\x90q\x9c\x85\r\nContent-Length: 2\r\n\r\n",
                    kOk + "X: M-^[2JM-^PqM-^\\M-^E\r\nContent-Length: 2\r\n\r\n", Saving("b")},
        // CSI encoded in UTF-8 would clear the screen and draw a status line of the server's.
        ControlCase{"EncodedC1Controls",
                    "HTTP/1.1 404 Not Found\r\nX: \xc2\x9b" "2J\xc2\x9bHHTTP/1.1 200 OK (spoofed)\r\n\r\n", End::Close,
                    "HTTP/1.1 404 Not Found\r\nX: \xc2\x9b" "2J\xc2\x9bHHTTP/1.1 200 OK (spoofed)\r\n\r\n",
                    "HTTP/1.1 404 Not Found\r\nX: \\u009B2J\\u009BHHTTP/1.1 200 OK (spoofed)\r\n\r\n", ""},
        ControlCase{"BidirectionalControls",
                    kOk + "X: \xe2\x80\xae" "txt.exe\xe2\x81\xa6" "a\xe2\x81\xa9\r\nContent-Length: 2\r\n\r\nok", End::Close,
                    kOk + "X: \xe2\x80\xae" "txt.exe\xe2\x81\xa6" "a\xe2\x81\xa9\r\nContent-Length: 2\r\n\r\n",
                    kOk + "X: \\u202Etxt.exe\\u2066a\\u2069\r\nContent-Length: 2\r\n\r\n", Saving("b")},
        ControlCase{"CutAfterACarriageReturn", kOk + "X: a\r", End::Close, kOk + "X: a\r", kOk + "X: a^M",
                    "\r\nError: Incomplete response header.\r\n"}),
    [](const ::testing::TestParamInfo<ControlCase>& info) { return std::string(info.param.name); });

// A host name from a Location is echoed in the Connecting line; -a stands for it there, as
// the command line's URL names the same host.
TEST(ControlBytesInAHost, AreShownOnATerminal) {
  looptest::TempDir dir;
  looptest::TempDir errDir;
  ScriptedServer server;
  ASSERT_TRUE(server.ok());
  const std::string port = std::to_string(server.port());
  const std::string moved = "HTTP/1.1 302 Found\r\nLocation: http://a\x1b[2Jb:" + port + "/y\r\n\r\n";
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n";
  server.Start({Answer(moved), Answer(ok + "ok")});
  TerminalRun run = RunQuorp(Where::StdoutToTerminalStderrToFile,
                             {"-a", "127.0.0.1", "-f", "saved", "http://a\x1b[2Jb:" + port + "/x"}, dir.path(),
                             errDir / "stderr");
  server.Stop();
  EXPECT_EQ(run.exitStatus, 0);
  const std::string hostLine = "a%1B[2Jb:" + port;
  const std::string connecting = "Connecting to a^[[2Jb (127.0.0.1:" + port + ")\r\n\r\n";
  EXPECT_EQ(run.terminal, connecting + "[Request]\r\n" + Request("/x", hostLine) + "[Response]\r\n" +
                              "HTTP/1.1 302 Found\r\nLocation: http://a^[[2Jb:" + port + "/y\r\n\r\n" + connecting +
                              "[Request]\r\n" + Request("/y", hostLine) + "[Response]\r\n" + ok +
                              Saving("saved"));
  EXPECT_EQ(looptest::ReadFile(dir / "saved").value_or("<missing>"), "ok");
}

// A Location host that resolves nowhere is echoed in the Resolving line, and the encoded C1
// control in it shows there as in the header; through a pipe both keep their bytes.
TEST(ControlBytesInAHost, EncodedControlsInTheResolvingLine) {
  looptest::TempDir dir;
  looptest::TempDir errDir;
  const std::string moved = "HTTP/1.1 302 Found\r\nLocation: http://a\xc2\x9b" "2Jb.invalid/y\r\n\r\n";
  ScriptedServer server({Answer(moved), Answer(moved)});
  ASSERT_TRUE(server.ok());
  TerminalRun onTerminal = RunQuorp(Where::StdoutToTerminalStderrToFile, {server.Url("/b")}, dir.path(), errDir / "stderr");
  TerminalRun onPipe = RunQuorp(Where::StderrToFile, {server.Url("/b")}, dir.path(), errDir / "stderr");
  server.Stop();
  const std::string shown = "HTTP/1.1 302 Found\r\nLocation: http://a\\u009B2Jb.invalid/y\r\n\r\n"
                            "Resolving hostname a\\u009B2Jb.invalid\r\n";
  EXPECT_NE(onTerminal.terminal.find("[Response]\r\n" + shown), std::string::npos) << onTerminal.terminal;
  const std::string asItCame = moved + "Resolving hostname a\xc2\x9b" "2Jb.invalid\r\n";
  EXPECT_NE(onPipe.out.find("[Response]\r\n" + asItCame), std::string::npos) << onPipe.out;
}

// An ETag kept with a part goes back in the next run's If-Range: the [Request] block shows
// it as the header did, and the wire carries its bytes.
TEST(ControlBytesInAStoredETag, AreShownInTheNextRequest) {
  looptest::TempDir dir;
  looptest::TempDir errDir;
  std::string probe = dir / "probe";
  bool attributes = looptest::WriteFile(probe, "") && ::setxattr(probe.c_str(), "user.quorp.validator", "x", 1, 0) == 0;
  ::unlink(probe.c_str());
  if (!attributes) GTEST_SKIP() << "no extended attributes in " << dir.path();
  const std::string etag = "\"\xc2\x9b" "2J\"";
  const std::string cut = "HTTP/1.1 200 OK\r\nETag: " + etag + "\r\nContent-Length: 10\r\n\r\n0123";
  const std::string rest = "HTTP/1.1 206 Partial Content\r\nETag: " + etag +
                           "\r\nContent-Range: bytes 4-9/10\r\nContent-Length: 6\r\n\r\n";
  ScriptedServer server({Answer(cut), Answer(rest + "456789")});
  ASSERT_TRUE(server.ok());
  RunQuorp(Where::StderrToFile, {"-f", "f", server.Url("/f")}, dir.path(), errDir / "stderr");
  TerminalRun run =
      RunQuorp(Where::StdoutToTerminalStderrToFile, {"--continue:on", "-f", "f", server.Url("/f")}, dir.path(), errDir / "stderr");
  server.Stop();
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  const std::string fixed = Request("/f", host);
  const std::string lines = "Range: bytes=4-\r\nIf-Range: ";
  std::string sent = fixed.substr(0, fixed.size() - 2) + lines + etag + "\r\n\r\n";
  std::string shown = fixed.substr(0, fixed.size() - 2) + lines + "\"\\u009B2J\"\r\n\r\n";
  ASSERT_EQ(server.Received().size(), 2u);
  EXPECT_EQ(server.Received()[1], sent);
  EXPECT_EQ(run.terminal, Printed(Turn{"127.0.0.1", server.port(), shown,
                                       "HTTP/1.1 206 Partial Content\r\nETag: \"\\u009B2J\"\r\n"
                                       "Content-Range: bytes 4-9/10\r\nContent-Length: 6\r\n\r\n"}) +
                              Saving("f"));
  EXPECT_EQ(looptest::ReadFile(dir / "f").value_or("<missing>"), "0123456789");
}

// An interim response, then a pause before the final one: the interim header reaches the
// pipe while the run waits, not with the rest at its end.
TEST(BlocksOnAPipe, ArriveWhileTheRunWaits) {
  looptest::TempDir dir;
  looptest::TempDir errDir;
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
  const std::string final = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n";
  constexpr int kPauseMs = 3000;
  Reply reply;
  reply.fragments = {Fragment{interim, 0}, Fragment{final + "ok", kPauseMs}};
  ScriptedServer server({reply});
  ASSERT_TRUE(server.ok());
  TerminalRun run = RunQuorp(Where::StderrToFile, {server.Url("/b")}, dir.path(), errDir / "stderr");
  server.Stop();
  ASSERT_FALSE(run.timedOut);
  ASSERT_EQ(run.out, Printed(FirstTurn(server, interim + "[Response]\r\n" + final)) + Saving("b"));
  // When the pipe first held the end of each block.
  auto reached = [&run](const std::string& text) {
    std::size_t end = run.out.find(text) + text.size();
    for (const terminaltest::Stamp& stamp : run.outStamps) {
      if (stamp.size >= end) return stamp.at;
    }
    return terminaltest::Clock::time_point::max();
  };
  auto interimAt = reached("[Response]\r\n" + interim);
  auto finalAt = reached(final);
  // Held back until the end, the interim header would come with the final one.
  EXPECT_GE(finalAt - interimAt, std::chrono::milliseconds(kPauseMs / 2));
}

}  // namespace
