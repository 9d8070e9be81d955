// report_e2e_test.cc - the built binary with --report, -f -, --quiet and --repeat against
// scripted loopback servers: each report read by three parsers and checked against the
// console and what the server sent and received; the body on a pipe; quiet and repeated runs.
#include <gtest/gtest.h>

#include <cstdlib>

#include <openssl/sha.h>
#include <signal.h>

#include <string>
#include <vector>

#include "app/download_expect.h"
#include "app/report_expect.h"
#include "support/loopback_server.h"
#include "support/wire_bytes.h"

namespace {

using downloadtest::Request;
using looptest::Answer;
using looptest::End;
using looptest::Fragment;
using looptest::Reply;
using looptest::Script;
using looptest::ScriptedServer;
using reporttest::Exact;
using reporttest::Number;
using reporttest::ReadReport;
using reporttest::Value;

// Runs the built binary as a child process against loopback servers with scripted replies, then
// compares what the server received, what the console printed and what the JSON report says. The
// fixture gives the child one temporary directory to work in and another for the report; Run
// starts it and keeps its standard error in err, and Args puts a command line together. A server
// is started before the child because its port goes into the URL, and it is stopped before its
// received requests are read. Expected request texts are built from that same port, so they can be
// compared byte for byte.
std::string HostLine(const ScriptedServer& server) { return "127.0.0.1:" + std::to_string(server.port()); }

// Gives the raw 32 bytes of the SHA-256, not hex, so the result is fit for comparing but not for
// printing.
std::string Digest(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

// The two directories are new for each test, but the cases of a table inside one test share them,
// so files saved by one case are still there for the next.
class ReportRun : public ::testing::Test {
 protected:
  // Takes the options by value, so the default for standard error can be filled in without
  // touching the caller's copy. err is replaced at each call, so a test that runs the child twice
  // must look at err before the second run.
  looptest::ChildResult Run(const std::vector<std::string>& args, looptest::ChildOptions options = {}) {
    // The default file lies in the child's own working directory, so it shows up when a test lists
    // that directory.
    if (options.standardErrorTo.empty()) options.standardErrorTo = dir / ".stderr";
    looptest::ChildResult result = looptest::RunChildWith(QUORP_BINARY, args, dir.path(), options);
    // An EXPECT and not an ASSERT, because gtest's ASSERT macros return without a value and this
    // method must return a result.
    EXPECT_FALSE(result.timedOut);
    err = looptest::ReadFile(options.standardErrorTo).value_or("");
    return result;
  }
  // A file that is not there reads as the text <missing>, so a comparison with the expected
  // contents fails with a message that tells why.
  std::string Saved(const std::string& name) const { return looptest::ReadFile(dir / name).value_or("<missing>"); }
  std::string ReportPath() const { return reports / "r.json"; }
  // options, then those that each case of a table has, the report's and the URL.
  std::vector<std::string> Args(std::vector<std::string> options, std::vector<std::string> common,
                                const std::string& url) const {
    // The URL goes last, after every option. For the HEAD case the result is --method:HEAD,
    // --exit-status:on, -f, f, --report: with its path, and then the URL.
    options.insert(options.end(), common.begin(), common.end());
    options.push_back("--report:" + ReportPath());
    options.push_back(url);
    return options;
  }

  looptest::TempDir dir;      // where the binary runs and saves
  looptest::TempDir reports;  // where the report goes, apart from the saved files
  std::string err;            // the child's standard error
};

// One turn as the report must give it, beside what the console printed and the server got.
struct TurnFacts {
  int status;
  std::string header;  // as the server sent it
  const char* framing; // null: no body read
  // This count and the flag after it matter only when framing is set. A redirection is written as
  // {301, header, nullptr} and leaves them at 0 and false, which CheckTurn does not look at.
  std::uint64_t bytes = 0;
  bool complete = false;
};

// Numbers are compared as the text in the JSON, so 5000 written as 5000.0 or as 5e3 would fail
// even though the value is equal.
void CheckTurn(const Value& turn, const TurnFacts& facts, const std::string& received, const std::string& console) {
  EXPECT_EQ(Exact(turn, "request"), received) << "the request as the server received it";
  // The search covers the whole console text, so in a chain it shows that this turn was printed
  // under its label, but not at which place among the turns.
  EXPECT_NE(console.find("[Request]\r\n" + received), std::string::npos) << "and as the console printed it";
  EXPECT_EQ(Exact(turn, "header"), facts.header);
  EXPECT_NE(console.find("[Response]\r\n" + facts.header), std::string::npos);
  EXPECT_EQ(turn["status"].text, std::to_string(facts.status));
  EXPECT_EQ(turn["http_version"].text, "1.1");
  EXPECT_TRUE(turn["header_complete"].boolean);
  EXPECT_TRUE(turn["tls"].isNull());
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test. The port is left out of it.
  EXPECT_EQ(turn["address"].text.rfind("127.0.0.1:", 0), 0u);
  EXPECT_GE(Number(turn["timing"]["connect"]), 0);
  // Connecting is a part of the turn, so the total can be equal to it but not below it.
  EXPECT_GE(Number(turn["timing"]["total"]), Number(turn["timing"]["connect"]));
  // With no body read, both the body and its time must be null, and the return keeps the lookups
  // below from running on a null. A redirection with Content-Length: 0 counts as such a turn, and
  // so does the answer to HEAD, although its header announces 5000 bytes.
  if (facts.framing == nullptr) {
    EXPECT_TRUE(turn["body"].isNull());
    EXPECT_TRUE(turn["timing"]["body"].isNull());
    return;
  }
  const Value& body = turn["body"];
  EXPECT_EQ(body["framing"].text, facts.framing);
  EXPECT_EQ(body["bytes"].text, std::to_string(facts.bytes));
  EXPECT_EQ(body["complete"].boolean, facts.complete);
}

TEST_F(ReportRun, TellsEachTurnAsTheConsoleShowsIt) {
  const std::string body = wiretest::RandomBytes(5000, 32);
  const std::string plain = "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nETag: \"e\"\r\n\r\n";
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string missing = "HTTP/1.1 404 Not Found\r\nContent-Length: 5\r\n\r\n";
  // Makes a redirection's header. The same call serves as the server's reply and as the header
  // expected in the report, so the two cannot drift apart.
  auto moved = [](const char* to, int status) {
    return "HTTP/1.1 " + std::to_string(status) + " Moved\r\nLocation: " + to + "\r\nContent-Length: 0\r\n\r\n";
  };
  struct Case {
    const char* label;
    std::vector<std::string> options;
    // One reply for each turn, in the order the binary asks for them; turns below must have the
    // same length.
    std::vector<Reply> replies;
    std::vector<TurnFacts> turns;
    int exitStatus;
    const char* saved;  // null: none
    // The last member has a default, so only the HEAD case has to name its method.
    const char* method = "GET";
  } cases[] = {
      {"a plain body", {}, {Answer(plain + body)}, {{200, plain, "length", 5000, true}}, 0, "f"},
      {"a chunked body", {}, {Answer(chunked + wiretest::Chunked(body, 700))}, {{200, chunked, "chunked", 5000, true}}, 0, "f"},
      {"a redirection chain of three",
       {},
       {Answer(moved("/b", 301)), Answer(moved("/c", 302)), Answer(moved("/f", 307)), Answer(plain + body)},
       {{301, moved("/b", 301), nullptr}, {302, moved("/c", 302), nullptr}, {307, moved("/f", 307), nullptr},
        {200, plain, "length", 5000, true}},
       0, "f"},
      {"--save:any on a 404", {"--save:any"}, {Answer(missing + "gone!")}, {{404, missing, "length", 5, true}}, 9, "f"},
      {"a 404 kept", {}, {Answer(missing + "gone!")}, {{404, missing, nullptr}}, 9, nullptr},
      {"HEAD", {"--method:HEAD"}, {Answer(plain)}, {{200, plain, nullptr}}, 0, nullptr, "HEAD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedServer server(c.replies);
    ASSERT_TRUE(server.ok());
    // With --exit-status:on the outcome shows in the exit status: the 404 cases expect 9 whether
    // or not the body was saved.
    looptest::ChildResult result = Run(Args(c.options, {"--exit-status:on", "-f", "f"}, server.Url("/a")));
    server.Stop();
    EXPECT_EQ(result.exitStatus, c.exitStatus);
    Value report = ReadReport(ReportPath());
    EXPECT_EQ(report["report"].text, "1");
    EXPECT_EQ(report["quorp"].text, QUORP_TEST_VERSION);
    EXPECT_EQ(report["url"].text, server.Url("/a"));
    EXPECT_EQ(report["exit_status"].text, std::to_string(c.exitStatus));
    EXPECT_TRUE(report["error"].isNull());
    EXPECT_TRUE(report["signal"].isNull());
    if (c.saved != nullptr) {
      EXPECT_EQ(report["saved"].text, c.saved);
      // The last turn is the one whose body is saved, so its byte count is also the file's size.
      // In the chain that is 5000, and the three redirections before it add nothing.
      EXPECT_EQ(Saved(c.saved).size(), c.turns.back().bytes);
    } else {
      EXPECT_TRUE(report["saved"].isNull());
    }
    std::vector<std::string> received = server.Received();
    // These two must stop the test on a mismatch, because the loop below indexes the report's
    // turns and the received requests by the expected count.
    ASSERT_EQ(report["turns"].size(), c.turns.size());
    ASSERT_EQ(received.size(), c.turns.size());
    // The first path is the one on the command line and the others are the Location values of the
    // chain, in the order they are followed.
    const char* paths[] = {"/a", "/b", "/c", "/f"};
    for (std::size_t i = 0; i < c.turns.size(); ++i) {
      SCOPED_TRACE(i);
      std::string target = c.turns.size() == 1 ? "/a" : paths[i];
      std::string request = Request(target, HostLine(server));
      // Puts the case's method in place of the three letters of GET. For HEAD the string grows by
      // one character, as replace allows another length, and GET is replaced by itself.
      request.replace(0, 3, c.method);
      EXPECT_EQ(received[i], request);
      const Value& turn = report["turns"][i];
      EXPECT_EQ(turn["url"].text, server.Url(target));
      CheckTurn(turn, c.turns[i], received[i], result.out);
      // The name comes from -f f and not from the URL, so it is f even where the turn's path is
      // /a.
      if (c.turns[i].framing != nullptr) {
        EXPECT_EQ(turn["body"]["saved_as"].text, "f");
        EXPECT_NE(result.out.find("[Saving file as f]\r\n"), std::string::npos);
      }
    }
  }
}

// What broke a run: each case's line is the report's error, and the turn where it broke.
TEST_F(ReportRun, TellsWhereTheRunBroke) {
  // The status line is whole but the cut falls inside a field name, before any empty line, so the
  // header as a whole never ends.
  const std::string cut = "HTTP/1.1 200 OK\r\nContent-Le";
  const std::string short_ = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
  // Two different lengths in one field leave no way to tell where the body ends, so the header is
  // complete and yet no body is read.
  const std::string invalid = "HTTP/1.1 200 OK\r\nContent-Length: 12, 13\r\n\r\n";
  struct Case {
    const char* label;
    std::vector<std::string> options;
    Reply reply;
    std::string error;
    // A server that closes in the middle of the body gives 6, while running into a time limit at
    // the same place gives 5, as do the header failures.
    int exitStatus;
    std::string header;        // the report's final header
    bool headerComplete;
    // An empty string means that a body was begun but its count is not compared: under --max-time
    // it depends on timing how many of the 100 bytes arrive.
    const char* bodyBytes;     // null: no body
  } cases[] = {
      {"a cut header", {}, Answer(cut), "Error: Incomplete response header.", 5, cut, false, nullptr},
      {"an incomplete body", {}, Answer(short_ + "forty"), "Error: Incomplete body: 5 of 100 bytes arrived.", 6, short_, true, "5"},
      {"an invalid Content-Length", {}, Answer(invalid + "x"), "Error: Invalid Content-Length.", 5, invalid, true, nullptr},
      {"the idle limit in the header", {"--idle-timeout:0.3"}, Script({{"HTTP/1.1 200 OK\r\nX:", 0}}, End::Silent),
       "Error(10060): Connection timed out.", 5, "HTTP/1.1 200 OK\r\nX:", false, nullptr},
      {"the idle limit in the body", {"--idle-timeout:0.3"}, Script({{short_ + "ab", 0}}, End::Silent),
       "Error(10060): Connection timed out.", 5, short_, true, "2"},
      {"--max-time in the body", {"--max-time:0.5", "--idle-timeout:5"},
       Script(looptest::Trickle(short_, std::string(100, 'x'), 50), End::Close),
       "Error: The run took longer than --max-time.", 5, short_, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedServer server({c.reply});
    ASSERT_TRUE(server.ok());
    looptest::ChildResult result = Run(Args(c.options, {"--exit-status:on", "-f", "f"}, server.Url("/f")));
    server.Stop();
    EXPECT_EQ(result.exitStatus, c.exitStatus);
    // The line must be in the console with its CRLF; below, the report holds the same text without
    // the line end, once for the run and once for the turn.
    EXPECT_NE(result.out.find(c.error + "\r\n"), std::string::npos) << result.out;
    Value report = ReadReport(ReportPath());
    EXPECT_EQ(report["exit_status"].text, std::to_string(c.exitStatus));
    EXPECT_EQ(report["error"].text, c.error);
    ASSERT_EQ(report["turns"].size(), 1u);
    const Value& turn = report["turns"][0];
    EXPECT_EQ(turn["error"].text, c.error);
    EXPECT_EQ(Exact(turn, "header"), c.header);
    EXPECT_EQ(turn["header_complete"].boolean, c.headerComplete);
    // A cut header gives no status even when its first line arrived whole, as in the first case,
    // where HTTP/1.1 200 OK is there to be read.
    if (!c.headerComplete) {
      EXPECT_TRUE(turn["status"].isNull());
    }
    if (c.bodyBytes == nullptr) {
      EXPECT_TRUE(turn["body"].isNull());
    } else {
      // A body that broke off is an object with complete false, unlike a body that was never
      // begun, which is null. Its bytes stay on disk under the .part name, and both the turn and
      // the run must name that file.
      EXPECT_FALSE(turn["body"]["complete"].boolean);
      if (*c.bodyBytes != '\0') {
        EXPECT_EQ(turn["body"]["bytes"].text, c.bodyBytes);
      }
      EXPECT_EQ(turn["body"]["saved_as"].text, "f.part");
      EXPECT_EQ(report["saved"].text, "f.part");
    }
  }
}

TEST_F(ReportRun, TellsTheConnectLimit) {
  // With its backlog full, a listening port leaves a new connection pending instead of accepting
  // or refusing it, so the connect limit is what ends the attempt.
  looptest::FullBacklog backlog;
  if (!backlog.full()) GTEST_SKIP() << "the backlog could not be filled";
  std::string url = "http://127.0.0.1:" + std::to_string(backlog.port()) + "/";
  looptest::ChildResult result = Run({"--connect-timeout:0.3", "--exit-status:on", "--report:" + ReportPath(), url});
  EXPECT_EQ(result.exitStatus, 3);
  Value report = ReadReport(ReportPath());
  const Value& turn = report["turns"][0];
  EXPECT_TRUE(turn["address"].isNull()) << "no conversation went over any address";
  ASSERT_EQ(turn["addresses_tried"].size(), 1u);
  EXPECT_EQ(turn["addresses_tried"][0].text, "127.0.0.1:" + std::to_string(backlog.port()));
  EXPECT_EQ(turn["error"].text, "Error(10060): Connection timed out.");
  // No byte of a header arrived, so the header is an empty text, while the status, which would
  // have to be read from it, is null.
  EXPECT_TRUE(turn["header"].text.empty());
  EXPECT_TRUE(turn["status"].isNull());
  // The limit is 0.3 s, or 300 ms; the bound is 10 ms lower so that a timer which fires slightly
  // early does not fail the test.
  EXPECT_GE(Number(turn["timing"]["connect"]), 290.0);
  EXPECT_TRUE(turn["timing"]["wait"].isNull());
}

// Every byte value but NUL, CR and LF in a field value, and an invalid UTF-8 reason: each
// reads back exactly as the console printed it.
TEST_F(ReportRun, GivesTheHeaderBackByteForByte) {
  std::string every;
  // The counter is an int because an unsigned char would wrap from 255 to 0 and never reach 256.
  // The loop leaves 253 bytes: 255 values without CR and LF, which would end the field's line.
  for (int byte = 1; byte < 256; ++byte) {
    if (byte != '\r' && byte != '\n') every += static_cast<char>(byte);
  }
  // The reason is not UTF-8 at all, and the second field's name mixes a valid two-byte character
  // with a lone 0xE9, so neither can stand in JSON text as it came.
  const std::string header = "HTTP/1.1 200 \xff\xfe\r\nX-Every: " + every + "\r\n\xc3\xa9t\xe9: v\r\nContent-Length: 2\r\n\r\n";
  ScriptedServer server({Answer(header + "ok")});
  ASSERT_TRUE(server.ok());
  looptest::ChildResult result = Run({"-f", "f", "--report:" + ReportPath(), server.Url("/f")});
  server.Stop();
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_NE(result.out.find("[Response]\r\n" + header), std::string::npos) << "the console prints it verbatim on a pipe";
  Value report = ReadReport(ReportPath());
  const Value& turn = report["turns"][0];
  EXPECT_EQ(Exact(turn, "header"), header);
  // JSON text has to be valid UTF-8, so a header with such bytes needs the base64 companion to be
  // read back exactly.
  EXPECT_NE(turn.Find("header_base64"), nullptr);
  EXPECT_EQ(Exact(turn, "reason"), "\xff\xfe");
  ASSERT_EQ(turn["fields"].size(), 3u);
  // The value starts with byte 1 and ends with byte 255, neither of them a blank, so trimming the
  // blanks around a value takes nothing from it.
  EXPECT_EQ(Exact(turn["fields"][0], "value"), every.substr(0, every.size()));
  EXPECT_EQ(Exact(turn["fields"][1], "name"), "\xc3\xa9t\xe9");
  EXPECT_EQ(turn["body"]["bytes"].text, "2");
}

// --continue:on: the report has the rest of the part, and the Range line that asked for it.
TEST_F(ReportRun, TellsAResumedBody) {
  // Five bytes are on disk, so the resumed request must start at offset 5, and the answer's range
  // 5-9/10 brings the other five of ten.
  ASSERT_TRUE(looptest::WriteFile(dir / "f.part", "01234"));
  const std::string header = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 5-9/10\r\nContent-Length: 5\r\n\r\n";
  ScriptedServer server({Answer(header + "56789")});
  ASSERT_TRUE(server.ok());
  looptest::ChildResult result =
      Run({"--continue:on", "--exit-status:on", "-f", "f", "--report:" + ReportPath(), server.Url("/f")});
  server.Stop();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(Saved("f"), "0123456789");
  Value report = ReadReport(ReportPath());
  const Value& turn = report["turns"][0];
  EXPECT_NE(Exact(turn, "request").find("\r\nRange: bytes=5-\r\n"), std::string::npos);
  EXPECT_EQ(turn["status"].text, "206");
  // The count is what this run received, 5, and not the size of the finished file, which is 10.
  EXPECT_EQ(turn["body"]["bytes"].text, "5");
  EXPECT_TRUE(turn["body"]["complete"].boolean);
  EXPECT_EQ(report["saved"].text, "f");
}

// A signal in the middle of a body: the report of what was known, and the signal's name;
// the part file is kept as without a report.
class InterruptedReport : public ReportRun, public ::testing::WithParamInterface<int> {};

TEST_P(InterruptedReport, WritesWhatWasKnown) {
  // The signal's moment is counted in polls of the child, which a checker slows past it.
  if (std::getenv("QUORP_CHILD_PREFIX") != nullptr) GTEST_SKIP() << "the binary runs under a checker";
  const std::string header = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
  // The body comes in pieces over time, so the signal finds it partly received and not already
  // complete.
  ScriptedServer server({Script(looptest::Trickle(header, std::string(100000, 'b'), 5), End::Close)});
  ASSERT_TRUE(server.ok());
  looptest::ChildOptions options;
  // The body's temporary is in dir; the report, held open from the start, is not.
  auto since = std::make_shared<int>(0);
  std::string where = dir.path();
  // The test's runner calls this with the child's pid to learn whether the signal may be sent. The
  // options are copied on their way there, and the counter sits behind a shared pointer so that
  // every copy of the callback counts on the same number.
  options.readyForSignal = [where, since](int pid) {
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const std::string& fd : looptest::ListDir(fds)) {
      char target[4096];
      // readlink does not end its result with a NUL, so the string is made with the returned
      // length. A descriptor closed since the listing gives -1 and is passed over.
      ssize_t n = ::readlink((fds + "/" + fd).c_str(), target, sizeof target);
      if (n > 0 && std::string(target, static_cast<std::size_t>(n)).rfind(where + "/", 0) == 0) ++*since;
    }
    return *since > 30;  // some polls after the body began
  };
  options.sendSignal = GetParam();
  looptest::ChildResult result = Run({"-f", "f", "--report:" + ReportPath(), server.Url("/f")}, options);
  server.Stop();
  // The child must end by the signal itself, as a caller waiting for it would expect, and not by
  // an ordinary exit.
  EXPECT_EQ(result.signal, GetParam());
  std::string part = Saved("f.part");
  EXPECT_FALSE(part.empty());
  Value report = ReadReport(ReportPath());
  // sigabbrev_np gives INT, TERM or HUP without the SIG that the report's name has. Each
  // comparison has a std::string on one side, so it compares the characters and not two pointers.
  EXPECT_EQ(report["signal"].text, sigabbrev_np(GetParam()) == std::string("INT")    ? "SIGINT"
                                   : sigabbrev_np(GetParam()) == std::string("TERM") ? "SIGTERM"
                                                                                      : "SIGHUP");
  // The run never came to its end, so it has no total, while the turn still holds the status and
  // the header that had arrived.
  EXPECT_TRUE(report["total"].isNull());
  const Value& turn = report["turns"][0];
  EXPECT_EQ(turn["status"].text, "200");
  EXPECT_EQ(Exact(turn, "header"), header);
  EXPECT_FALSE(turn["body"]["complete"].boolean);
  // The bytes the report counts all reached the part, which may have had more by the end.
  std::uint64_t bytes = std::stoull(turn["body"]["bytes"].text);
  EXPECT_GT(bytes, 0u);
  EXPECT_LE(bytes, part.size());
}

// Names the instances INT, TERM and HUP in place of bare indexes, so a failure tells which signal
// it was.
INSTANTIATE_TEST_SUITE_P(Signals, InterruptedReport, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

// -f -: the body alone on standard output, whole or cut, and the console on standard error
// as it would be on standard output; --report:- puts the report there instead.
TEST_F(ReportRun, SendsTheBodyToStandardOutput) {
  const std::string body = wiretest::RandomBytes(300000, 7);
  const std::string header = "HTTP/1.1 200 OK\r\nContent-Length: 300000\r\n\r\n";
  struct Case {
    const char* label;
    std::string sent;
    int exitStatus;
    const char* error;
  } cases[] = {
      {"whole", header + body, 0, nullptr},
      {"incomplete", header + body.substr(0, 120000), 6, "Error: Incomplete body: 120000 of 300000 bytes arrived.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedServer server({Answer(c.sent)});
    ASSERT_TRUE(server.ok());
    looptest::ChildResult result =
        Run({"-f", "-", "--exit-status:on", "--report:" + ReportPath(), server.Url("/f")});
    server.Stop();
    EXPECT_EQ(result.exitStatus, c.exitStatus);
    // The expected body is whatever was sent after the header: 300000 bytes in the first case and
    // 120000 in the second.
    std::string expected = c.sent.substr(header.size());
    EXPECT_EQ(result.out.size(), expected.size());
    // Comparing digests inside EXPECT_TRUE keeps hundreds of kilobytes of binary out of a failure
    // message; the size check before it already shows a body that was cut.
    EXPECT_TRUE(Digest(result.out) == Digest(expected)) << "the body on standard output differs";
    // The error line comes before the saving line, and the text must match as a whole, so any
    // further line on standard error fails the test.
    std::string console = downloadtest::Printed({"127.0.0.1", server.port(), Request("/f", HostLine(server)), header}) +
                          (c.error != nullptr ? c.error : "") + downloadtest::Saving("-");
    EXPECT_EQ(err, console);
    // The one file allowed here is the child's captured standard error, which Run places in this
    // directory; the report goes to the other one.
    EXPECT_EQ(looptest::ListDir(dir.path()), std::vector<std::string>{".stderr"}) << "no part, no file";
    Value report = ReadReport(ReportPath());
    EXPECT_EQ(report["turns"][0]["body"]["saved_as"].text, "-");
    EXPECT_EQ(report["turns"][0]["body"]["complete"].boolean, c.error == nullptr);
  }

  // The other way round: the body goes to a file, so standard output is free for the report and
  // must hold nothing else, or the parsers would refuse it.
  ScriptedServer server({Answer(header + body)});
  ASSERT_TRUE(server.ok());
  looptest::ChildResult result = Run({"-f", "f", "--report:-", server.Url("/f")});
  server.Stop();
  EXPECT_EQ(result.exitStatus, 0);
  // ReadReport hands a path to its outside parsers, so the captured output is first put into a
  // file.
  ASSERT_TRUE(looptest::WriteFile(reports / "out.json", result.out));
  Value report = ReadReport(reports / "out.json");
  EXPECT_EQ(report["turns"][0]["body"]["bytes"].text, "300000");
  EXPECT_EQ(err, downloadtest::Printed({"127.0.0.1", server.port(), Request("/f", HostLine(server)), header}) +
                     downloadtest::Saving("f"));
  EXPECT_EQ(Saved("f"), body);
}

// --quiet:on: nothing of the conversation, only the lines that tell a failure.
TEST_F(ReportRun, QuietShowsOnlyWhatWentWrong) {
  const std::string header = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n";
  struct Case {
    const char* label;
    // With -n 0 the port is refused with a warning and port 80 is named, yet the answer still
    // comes from this server, because the URL carries its own port.
    std::vector<std::string> options;
    std::string sent;
    std::string out;
  } cases[] = {
      {"alone", {}, header + "body", ""},
      {"with an error", {}, header + "bo", "Error: Incomplete body: 2 of 4 bytes arrived.\r\n"},
      {"with a warning and an error", {"-n", "0"}, "HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n",
       "WARNING: Invalid Port number. Defaulting to port 80.\r\nError: Invalid Content-Length.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedServer server({Answer(c.sent)});
    ASSERT_TRUE(server.ok());
    looptest::ChildResult result = Run(Args(c.options, {"--quiet:on", "-f", "f"}, server.Url("/f")));
    server.Stop();
    // The failing cases end with 0 as well, since these runs do not ask for --exit-status:on.
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(err, "") << "no progress line";
    Value report = ReadReport(ReportPath());
    // The header ends with the empty line, so 4 is added for its CRLF pair. In the first case the
    // pair is found at 34 and the header is 38 bytes long.
    EXPECT_EQ(Exact(report["turns"][0], "header"), c.sent.substr(0, c.sent.find("\r\n\r\n") + 4));
  }
}

// --repeat:5 against a server that thinks 100 ms before each answer: five runs printed as
// one is, and a summary whose figures are those of the runs in the report.
TEST_F(ReportRun, RepeatsTheRunAndSumsUpItsTiming) {
  const std::string header = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n";
  std::vector<Reply> replies;
  // One scripted reply for each run, since every repetition sends its own request.
  for (int i = 0; i < 5; ++i) replies.push_back(Script({{header + "ok", 100}}, End::Close));
  ScriptedServer server(replies);
  ASSERT_TRUE(server.ok());
  looptest::ChildResult result = Run({"--repeat:5", "--exit-status:on", "-f", "f", "--report:" + ReportPath(), server.Url("/f")});
  server.Stop();
  EXPECT_EQ(result.exitStatus, 0);
  std::string one = downloadtest::Printed({"127.0.0.1", server.port(), Request("/f", HostLine(server)), header}) +
                    downloadtest::Saving("f");
  std::size_t summary = result.out.find("[Timing: 5 runs]\r\n");
  ASSERT_NE(summary, std::string::npos) << result.out;
  // All that stands before the summary must be five copies of one run's output, with nothing
  // between them such as a run number.
  EXPECT_EQ(result.out.substr(0, summary), one + one + one + one + one);
  EXPECT_EQ(server.Received().size(), 5u);

  Value report = ReadReport(ReportPath());
  EXPECT_EQ(report["exit_status"].text, "0");
  ASSERT_EQ(report["runs"].size(), 5u);
  std::vector<double> waits, totals;
  for (std::size_t i = 0; i < 5; ++i) {
    const Value& run = report["runs"][i];
    EXPECT_EQ(run["turns"][0]["status"].text, "200");
    waits.push_back(Number(run["turns"][0]["timing"]["wait"]));
    totals.push_back(Number(run["total"]));
    EXPECT_GE(waits.back(), 100.0) << "the server's pause";
  }
  // The figures below are taken by position, which needs both lists in ascending order. Waits and
  // totals are sorted apart, so one index no longer means the same run in both.
  std::sort(waits.begin(), waits.end());
  std::sort(totals.begin(), totals.end());
  // With five sorted values the median is the third, at index 2. The 90th percentile by nearest
  // rank is the value at rank 0.9 * 5 = 4.5 rounded up to 5, index 4, which is also the maximum.
  auto figures = [](const std::vector<double>& sorted) {
    char text[200];
    // The report gives its times with three decimals, so printing the parsed values with three
    // decimals brings back the same digits that the console shows.
    std::snprintf(text, sizeof text, "min %.3f ms, median %.3f ms, p90 %.3f ms, max %.3f ms", sorted[0], sorted[2],
                  sorted[4], sorted[4]);
    return std::string(text);
  };
  std::string block = result.out.substr(summary);
  EXPECT_NE(block.find("\r\nWait: " + figures(waits) + "\r\n"), std::string::npos) << block;
  // The run's total is over its turn's, so Total's figures are the runs' own.
  EXPECT_NE(block.find("\r\nTotal: " + figures(totals) + "\r\n"), std::string::npos) << block;
  // The summary closes with an empty line.
  EXPECT_EQ(block.substr(block.size() - 4), "\r\n\r\n");

  // Quiet, the summary is all.
  std::vector<Reply> again;
  for (int i = 0; i < 2; ++i) again.push_back(Answer(header + "ok"));
  ScriptedServer quiet(again);
  ASSERT_TRUE(quiet.ok());
  result = Run({"--repeat:2", "--quiet:on", "-f", "f", quiet.Url("/f")});
  quiet.Stop();
  // The summary has to start at position 0, which shows that neither of the two runs printed
  // anything before it.
  EXPECT_EQ(result.out.rfind("[Timing: 2 runs]\r\nResolve: ", 0), 0u) << result.out;
}

// The report changes nothing that is sent, nor what the console prints.
TEST_F(ReportRun, ChangesNothingElse) {
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc";
  ScriptedServer server({Answer(answer), Answer(answer)});
  ASSERT_TRUE(server.ok());
  std::vector<std::string> outs;
  // The run without a report comes first and is the measure for the second one, which differs only
  // in that option.
  for (bool report : {false, true}) {
    std::vector<std::string> args = {"-f", "f", server.Url("/f")};
    // Goes to the front so that the URL remains the last argument.
    if (report) args.insert(args.begin(), "--report:" + ReportPath());
    outs.push_back(Run(args).out);
  }
  server.Stop();
  EXPECT_EQ(outs[0], outs[1]);
  std::vector<std::string> requests = server.Received();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], requests[1]);
}

TEST_F(ReportRun, TellsAReportThatCannotBeWritten) {
  // The report's directory does not exist. The URL points at a port where connecting would give an
  // error of its own, so an output of this one line shows that the report is opened before any
  // connection is tried.
  looptest::ChildResult result = Run({"--exit-status:on", "--report:" + (dir / "no/such/dir/r.json"), "http://127.0.0.1:1/"});
  EXPECT_EQ(result.exitStatus, 7);
  EXPECT_EQ(result.out, "Error: Cannot write the report.\r\n") << "nothing resolved or sent";
}

}  // namespace
