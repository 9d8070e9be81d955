// resume_e2e_test.cc - the built binary with a body that breaks off (kept as NAME.part beside
// NAME) and with --continue:on against servers that honour ranges, ignore them, find the
// part whole, resume elsewhere, or hold a changed resource. Console, requests and files
// byte for byte.
#include <gtest/gtest.h>

#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/download_expect.h"
#include "support/child_run.h"
#include "support/loopback_server.h"
#include "support/wire_bytes.h"

namespace {

using childtest::HostLine;
using downloadtest::Printed;
using downloadtest::Request;
using downloadtest::Saving;
using downloadtest::Turn;
using looptest::End;
using looptest::Fragment;
using looptest::Reply;
using looptest::ScriptedServer;

const std::string kOld = "the old file, which stays as it was";
const char kValidator[] = "user.quorp.validator";

// The whole resource: bytes that differ at every offset a wrong splice could show.
std::string Resource(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return bytes;
}

std::string Chunked(const std::string& body) { return wiretest::Chunked(body, 7000); }

// The fixed request with the lines of a resumed one before its empty line.
std::string Resumed(const std::string& request, const std::string& lines) {
  return request.substr(0, request.size() - 2) + lines + "\r\n";
}

Reply Script(std::string bytes, End end = End::Close, int thenMs = 0) {
  Reply reply;
  reply.fragments = {Fragment{std::move(bytes), 0}};
  if (thenMs > 0) reply.fragments.push_back(Fragment{"", thenMs});
  reply.end = end;
  return reply;
}

class PartFile : public childtest::ChildRun {
 protected:
  // Every case here looks at the whole run, its exit status included.
  looptest::ChildResult Run(const std::vector<std::string>& args, int exitStatus = 0) { return RunEnding(args, exitStatus); }
  // Whether this directory's file system keeps extended attributes.
  bool KeepsAttributes() const {
    std::string probe = dir / "probe";
    bool kept = looptest::WriteFile(probe, "") && ::setxattr(probe.c_str(), kValidator, "x", 1, 0) == 0;
    ::unlink(probe.c_str());
    return kept;
  }
};

// A body that breaks off never takes the name: it replaces an older part beside it, with
// exactly what arrived, and the saving line names the part.
struct CutCase {
  const char* name;
  std::string header;
  std::string body;
  End end;
  int thenMs;  // a pause before the end, so that the bytes are read first
  std::vector<std::string> options;
  std::string tail;  // between the header and the saving line
  std::string arrived;
  int exitStatus;  // with --exit-status:on: 6 for a body cut by its framing, 5 for a failed read
};
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class CutBody : public PartFile, public ::testing::WithParamInterface<CutCase> {};

TEST_P(CutBody, IsKeptBesideTheFile) {
  const CutCase& c = GetParam();
  ASSERT_TRUE(looptest::WriteFile(dir / "f", kOld));
  ASSERT_TRUE(looptest::WriteFile(dir / "f.part", "an older part, longer than what arrives now"));
  ScriptedServer server({Script(c.header + c.body, c.end, c.thenMs)});
  ASSERT_TRUE(server.ok());
  std::vector<std::string> args = c.options;
  args.insert(args.end(), {"--exit-status:on", "-f", "f", server.Url("/f")});
  looptest::ChildResult result = Run(args, c.exitStatus);
  server.Stop();
  EXPECT_EQ(result.out, Printed({"127.0.0.1", server.port(), Request("/f", HostLine(server)), c.header}) + c.tail +
                            Saving("f.part"));
  EXPECT_EQ(Files(), (std::vector<std::string>{"f", "f.part"}));
  EXPECT_EQ(Saved("f"), kOld);
  EXPECT_TRUE(Saved("f.part") == c.arrived) << Saved("f.part").size() << " bytes";
}

const std::string kLength = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
const std::string kChunkedHeader = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
const std::string kSome = Resource(30000);

INSTANTIATE_TEST_SUITE_P(
    Cases, CutBody,
    ::testing::Values(
        CutCase{"ByClose", kLength, kSome, End::Close, 0, {},
                "Error: Incomplete body: 30000 of 100000 bytes arrived.\r\n", kSome, 6},
        CutCase{"ByReset", kLength, kSome, End::Reset, 300, {}, "Error(10054): Connection reset by peer.\r\n", kSome, 5},
        CutCase{"ByTheIdleLimit", kLength, kSome, End::Silent, 0, {"--idle-timeout:0.5"},
                childtest::IdleTimedOut("0.5"), kSome, 5},
        CutCase{"ChunkedWithoutItsLastChunk", kChunkedHeader, "5\r\nhello\r\n7\r\n, world\r\n", End::Close, 0, {},
                "Error: Incomplete body: the connection closed before the last chunk.\r\n", "hello, world", 6},
        CutCase{"ChunkedCutInAChunk", kChunkedHeader, "5\r\nhello\r\n7\r\n, wo", End::Close, 0, {},
                "Error: Incomplete body: the connection closed before the last chunk.\r\n", "hello, wo", 6}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

// A whole body takes the name and removes the part that an earlier run left.
TEST_F(PartFile, WholeBodyRemovesAnOldPart) {
  ASSERT_TRUE(looptest::WriteFile(dir / "f", kOld));
  ASSERT_TRUE(looptest::WriteFile(dir / "f.part", "left by an earlier run"));
  const std::string header = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";
  ScriptedServer server({Script(header + "whole")});
  ASSERT_TRUE(server.ok());
  looptest::ChildResult result = Run({"-f", "f", server.Url("/f")});
  server.Stop();
  EXPECT_EQ(result.out, Printed({"127.0.0.1", server.port(), Request("/f", HostLine(server)), header}) + Saving("f"));
  EXPECT_EQ(Files(), std::vector<std::string>{"f"});
  EXPECT_EQ(Saved("f"), "whole");
}

// Without a part, --continue:on changes nothing.
TEST_F(PartFile, ContinueWithoutAPartAsksForTheWhole) {
  const std::string header = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";
  ScriptedServer server({Script(header + "whole")});
  ASSERT_TRUE(server.ok());
  looptest::ChildResult result = Run({"--continue:on", "-f", "f", server.Url("/f")});
  server.Stop();
  EXPECT_EQ(result.out, Printed({"127.0.0.1", server.port(), Request("/f", HostLine(server)), header}) + Saving("f"));
  EXPECT_EQ(server.Received(), std::vector<std::string>{Request("/f", HostLine(server))});
  EXPECT_EQ(Saved("f"), "whole");
}

// --continue:on with a part of kAt bytes of the resource: every turn asks for the rest.
constexpr std::size_t kAt = 40000;
constexpr std::size_t kWhole = 2500000;  // past the splice path's first block

struct ResumeCase {
  const char* name;
  std::size_t part;          // bytes of the resource in f.part beforehand
  const char* validator;     // stored with the part; null: none
  std::vector<std::string> replies;  // one per turn; "{rest}" stands for the resource from part on
  std::string tail;                  // after the last header
  std::optional<std::string> whole;  // f afterwards; none: f stays as it was
  std::optional<std::string> part_after;  // f.part afterwards; none: gone
  int exitStatus = 0;                     // with --exit-status:on
  // The last reply answers the same target asked again, for the whole resource: no Range,
  // no If-Range (the turn before it answered for another resource).
  bool askedAgain = false;
};
void PrintTo(const ResumeCase& c, std::ostream* os) { *os << c.name; }

class Resume : public PartFile, public ::testing::WithParamInterface<ResumeCase> {};

const std::string kResource = Resource(kWhole);
const std::string kChanged = "a resource that changed since the part was made\n";
// The whole of it, as the server sends it again to a request without a range.
const std::string kChangedWhole =
    "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kChanged.size()) + "\r\n\r\n" + kChanged;

std::string Range(std::size_t first, std::size_t length) {
  return "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(length - 1) + "/" +
         std::to_string(length) + "\r\n";
}

TEST_P(Resume, AsksForTheRestOfThePart) {
  const ResumeCase& c = GetParam();
  if (c.validator != nullptr && !KeepsAttributes()) GTEST_SKIP() << "no extended attributes in " << dir.path();
  ASSERT_TRUE(looptest::WriteFile(dir / "f", kOld));
  ASSERT_TRUE(looptest::WriteFile(dir / "f.part", kResource.substr(0, c.part)));
  if (c.validator != nullptr) {
    ASSERT_EQ(::setxattr((dir / "f.part").c_str(), kValidator, c.validator, std::strlen(c.validator), 0), 0);
  }
  std::vector<Reply> replies;
  std::vector<std::string> headers;
  for (const std::string& reply : c.replies) {
    std::string bytes = reply;
    std::size_t at = bytes.find("{rest}");
    if (at != std::string::npos) bytes.replace(at, 6, kResource.substr(c.part));
    at = bytes.find("{chunked rest}");
    if (at != std::string::npos) bytes.replace(at, 14, Chunked(kResource.substr(c.part)));
    headers.push_back(reply.substr(0, reply.find("\r\n\r\n") + 4));
    replies.push_back(Script(bytes));
  }
  ScriptedServer server(replies);
  ASSERT_TRUE(server.ok());
  looptest::ChildResult result = Run({"--continue:on", "--exit-status:on", "-f", "f", server.Url("/f")}, c.exitStatus);
  server.Stop();

  std::string lines = "Range: bytes=" + std::to_string(c.part) + "-\r\n";
  if (c.validator != nullptr) lines += std::string("If-Range: ") + c.validator + "\r\n";
  std::string expected;
  std::vector<std::string> requests;
  for (std::size_t turn = 0; turn < headers.size(); ++turn) {
    bool again = c.askedAgain && turn + 1 == headers.size();
    std::string target = turn == 0 || (again && turn == 1) ? "/f" : "/g";
    requests.push_back(again ? Request(target, HostLine(server)) : Resumed(Request(target, HostLine(server)), lines));
    expected += Printed(Turn{"127.0.0.1", server.port(), requests.back(), headers[turn], turn == 0});
  }
  EXPECT_TRUE(result.out == expected + c.tail) << result.out.substr(0, 2000);
  EXPECT_EQ(server.Received(), requests);
  EXPECT_TRUE(Saved("f") == c.whole.value_or(kOld)) << Saved("f").size() << " bytes";
  if (c.part_after) {
    EXPECT_TRUE(Saved("f.part") == *c.part_after) << Saved("f.part").size() << " bytes";
    EXPECT_EQ(Files(), (std::vector<std::string>{"f", "f.part"}));
  } else {
    EXPECT_EQ(Files(), std::vector<std::string>{"f"});
  }
}

const std::string k206 = "HTTP/1.1 206 Partial Content\r\n";
const std::string kRest = "Content-Length: " + std::to_string(kWhole - kAt) + "\r\n";
const std::string kOffset = "Error: The server resumed at another offset.\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, Resume,
    ::testing::Values(
        // Appended byte for byte; plain, through the splice path.
        ResumeCase{"Honoured", kAt, nullptr, {k206 + Range(kAt, kWhole) + kRest + "\r\n{rest}"}, Saving("f"),
                   kResource, std::nullopt},
        ResumeCase{"HonouredChunked",
                   kAt,
                   nullptr,
                   {k206 + Range(kAt, kWhole) + "Transfer-Encoding: chunked\r\n\r\n{chunked rest}"},
                   Saving("f"),
                   kResource,
                   std::nullopt},
        ResumeCase{"HonouredAfterARedirection",
                   kAt,
                   nullptr,
                   {"HTTP/1.1 302 Found\r\nLocation: /g\r\n\r\n", k206 + Range(kAt, kWhole) + kRest + "\r\n{rest}"},
                   Saving("f"),
                   kResource,
                   std::nullopt},
        // The rest breaks off again: appended as far as it came, still the part.
        ResumeCase{"HonouredThenCut",
                   kAt,
                   nullptr,
                   {k206 + Range(kAt, kWhole) + kRest + "\r\n" + kResource.substr(kAt, 1000)},
                   "Error: Incomplete body: 1000 of " + std::to_string(kWhole - kAt) + " bytes arrived.\r\n" +
                       Saving("f.part"),
                   std::nullopt,
                   kResource.substr(0, kAt + 1000),
                   6},
        // Not the whole rest: the part grows, and stays the part.
        ResumeCase{"OnlyPartOfTheRest",
                   kAt,
                   nullptr,
                   {k206 + "Content-Range: bytes 40000-40999/2500000\r\nContent-Length: 1000\r\n\r\n" +
                    kResource.substr(kAt, 1000)},
                   Saving("f.part"),
                   std::nullopt,
                   kResource.substr(0, kAt + 1000),
                   6},
        // A rest that runs past its range: the part takes the range's bytes and no more.
        ResumeCase{"PastItsRangeToTheClose", kAt, nullptr,
                   {k206 + "Content-Range: bytes 40000-40002/2500000\r\n\r\n{rest}"},
                   "Error: The body is longer than its range.\r\n" + Saving("f.part"), std::nullopt,
                   kResource.substr(0, kAt + 3), 5},
        ResumeCase{"PastItsRangeWithALongerLength", kAt, nullptr,
                   {k206 + "Content-Range: bytes 40000-40002/2500000\r\nContent-Length: 6\r\n\r\n{rest}"},
                   "Error: The body is longer than its range.\r\n" + Saving("f.part"), std::nullopt,
                   kResource.substr(0, kAt + 3), 5},
        ResumeCase{"PastItsRangeChunked", kAt, nullptr,
                   {k206 + "Content-Range: bytes 40000-40002/2500000\r\nTransfer-Encoding: chunked\r\n\r\n{chunked rest}"},
                   "Error: The body is longer than its range.\r\n" + Saving("f.part"), std::nullopt,
                   kResource.substr(0, kAt + 3), 5},
        // The range ends the resource, and bytes follow it: the part holds the whole
        // resource and stays the part.
        ResumeCase{"PastTheEndOfTheResource", kWhole - 3, nullptr,
                   {k206 + "Content-Range: bytes 2499997-2499999/2500000\r\n\r\n{rest}XYZ"},
                   "Error: The body is longer than its range.\r\n" + Saving("f.part"), std::nullopt, kResource, 5},
        // Up to its range and closed: whole, with or without a length of its own.
        ResumeCase{"ToTheCloseWithinItsRange", kWhole - 3, nullptr,
                   {k206 + "Content-Range: bytes 2499997-2499999/2500000\r\n\r\n{rest}"}, Saving("f"), kResource,
                   std::nullopt},
        ResumeCase{"ToTheCloseCutShortOfItsRange", kAt, nullptr,
                   {k206 + "Content-Range: bytes 40000-40009/2500000\r\n\r\n" + kResource.substr(kAt, 4)},
                   Saving("f.part"), std::nullopt, kResource.substr(0, kAt + 4), 6},
        // A server that ignores the range sends the whole: it starts over.
        ResumeCase{"Ignored", kAt, nullptr,
                   {kChangedWhole},
                   Saving("f"), kChanged, std::nullopt},
        ResumeCase{"WholeAlready", kWhole, nullptr,
                   {"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */2500000\r\nContent-Length: 0\r\n\r\n"},
                   Saving("f"), kResource, std::nullopt},
        ResumeCase{"UnsatisfiableForAnotherLength", kAt, nullptr,
                   {"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */39999\r\n\r\n"}, kOffset,
                   std::nullopt, kResource.substr(0, kAt), 5},
        ResumeCase{"UnsatisfiableWithoutARange", kAt, nullptr, {"HTTP/1.1 416 Range Not Satisfiable\r\n\r\n"},
                   kOffset, std::nullopt, kResource.substr(0, kAt), 5},
        ResumeCase{"AtAnotherOffset", kAt, nullptr,
                   {k206 + Range(kAt - 1, kWhole) + "Content-Length: 5\r\n\r\nxxxxx"}, kOffset, std::nullopt,
                   kResource.substr(0, kAt), 5},
        // All ones is no "unknown length" that would make a short rest whole.
        ResumeCase{"LengthOfAllOnes", kAt, nullptr,
                   {k206 + "Content-Range: bytes 40000-40004/18446744073709551615\r\nContent-Length: 5\r\n\r\nxxxxx"},
                   kOffset, std::nullopt, kResource.substr(0, kAt), 5},
        ResumeCase{"LengthPast63Bits", kAt, nullptr,
                   {k206 + "Content-Range: bytes 40000-40004/9223372036854775808\r\nContent-Length: 5\r\n\r\nxxxxx"},
                   kOffset, std::nullopt, kResource.substr(0, kAt), 5},
        ResumeCase{"WithoutAContentRange", kAt, nullptr, {k206 + "Content-Length: 5\r\n\r\nxxxxx"}, kOffset,
                   std::nullopt, kResource.substr(0, kAt), 5},
        // The stored validator goes back as If-Range: a changed resource comes whole, a
        // same one as the rest.
        ResumeCase{"ValidatorStillHolds", kAt, "\"v1\"",
                   {k206 + "ETag: \"v1\"\r\n" + Range(kAt, kWhole) + kRest + "\r\n{rest}"}, Saving("f"), kResource,
                   std::nullopt},
        ResumeCase{"ValidatorChanged", kAt, "\"v1\"",
                   {"HTTP/1.1 200 OK\r\nETag: \"v2\"\r\nContent-Length: " + std::to_string(kChanged.size()) +
                    "\r\n\r\n" + kChanged},
                   Saving("f"), kChanged, std::nullopt},
        ResumeCase{"ValidatorIsADate", kAt, "Tue, 22 Dec 2026 03:49:36 GMT",
                   {k206 + "Last-Modified: Tue, 22 Dec 2026 03:49:36 GMT\r\n" + Range(kAt, kWhole) + kRest + "\r\n{rest}"},
                   Saving("f"), kResource, std::nullopt},
        // A 206 or 416 of another resource than the part's is never joined to it: the whole
        // is asked for once more, on a turn of its own.
        ResumeCase{"ValidatorETagChangedOn206", kAt, "\"v1\"",
                   {k206 + "ETag: \"v2\"\r\n" + Range(kAt, kWhole) + kRest + "\r\n{rest}",
                    "HTTP/1.1 200 OK\r\nETag: \"v2\"\r\nContent-Length: " + std::to_string(kChanged.size()) + "\r\n\r\n" + kChanged},
                   Saving("f"), kChanged, std::nullopt, 0, true},
        ResumeCase{"ValidatorWeakETagOn206", kAt, "\"v1\"",
                   {k206 + "ETag: W/\"v1\"\r\n" + Range(kAt, kWhole) + kRest + "\r\n{rest}",
                    kChangedWhole},
                   Saving("f"), kChanged, std::nullopt, 0, true},
        ResumeCase{"ValidatorMissingOn206", kAt, "\"v1\"",
                   {k206 + Range(kAt, kWhole) + kRest + "\r\n{rest}",
                    kChangedWhole},
                   Saving("f"), kChanged, std::nullopt, 0, true},
        ResumeCase{"ValidatorDateChangedOn206", kAt, "Tue, 22 Dec 2026 03:49:36 GMT",
                   {k206 + "Last-Modified: Wed, 23 Dec 2026 03:49:36 GMT\r\n" + Range(kAt, kWhole) + kRest + "\r\n{rest}",
                    kChangedWhole},
                   Saving("f"), kChanged, std::nullopt, 0, true},
        // A date stored: an ETag alone does not name the same resource.
        ResumeCase{"ValidatorDateStoredETagSent", kAt, "Tue, 22 Dec 2026 03:49:36 GMT",
                   {k206 + "ETag: \"v1\"\r\n" + Range(kAt, kWhole) + kRest + "\r\n{rest}",
                    kChangedWhole},
                   Saving("f"), kChanged, std::nullopt, 0, true},
        ResumeCase{"ValidatorETagChangedOn416", kWhole, "\"v1\"",
                   {"HTTP/1.1 416 Range Not Satisfiable\r\nETag: \"v2\"\r\nContent-Range: bytes */2500000\r\n\r\n",
                    kChangedWhole},
                   Saving("f"), kChanged, std::nullopt, 0, true},
        ResumeCase{"ValidatorDateChangedOn416", kWhole, "Tue, 22 Dec 2026 03:49:36 GMT",
                   {"HTTP/1.1 416 Range Not Satisfiable\r\nLast-Modified: Wed, 23 Dec 2026 03:49:36 GMT\r\n"
                    "Content-Range: bytes */2500000\r\n\r\n",
                    kChangedWhole},
                   Saving("f"), kChanged, std::nullopt, 0, true},
        ResumeCase{"ValidatorETagHoldsOn416", kWhole, "\"v1\"",
                   {"HTTP/1.1 416 Range Not Satisfiable\r\nETag: \"v1\"\r\nContent-Range: bytes */2500000\r\n\r\n"},
                   Saving("f"), kResource, std::nullopt},
        // After a redirection, the whole is asked of where the 206 came from.
        ResumeCase{"ValidatorChangedAfterARedirection", kAt, "\"v1\"",
                   {"HTTP/1.1 302 Found\r\nLocation: /g\r\n\r\n",
                    k206 + "ETag: \"v2\"\r\n" + Range(kAt, kWhole) + kRest + "\r\n{rest}",
                    kChangedWhole},
                   Saving("f"), kChanged, std::nullopt, 0, true}),
    [](const ::testing::TestParamInfo<ResumeCase>& info) { return std::string(info.param.name); });

// A cut body keeps the response's validator with the part; the next run sends it back.
TEST_F(PartFile, ValidatorOfACutBodyGoesBackAsIfRange) {
  if (!KeepsAttributes()) GTEST_SKIP() << "no extended attributes in " << dir.path();
  const std::string first = "HTTP/1.1 200 OK\r\nETag: W/\"weak\"\r\nLast-Modified: Tue, 22 Dec 2026 03:49:36 GMT\r\n"
                            "Content-Length: 10\r\n\r\n";
  const std::string second = k206 + "Last-Modified: Tue, 22 Dec 2026 03:49:36 GMT\r\nContent-Range: bytes 4-9/10\r\n"
                             "Content-Length: 6\r\n\r\n";
  ScriptedServer server({Script(first + "0123"), Script(second + "456789")});
  ASSERT_TRUE(server.ok());
  looptest::ChildResult cut = Run({"-f", "f", server.Url("/f")});
  EXPECT_EQ(Saved("f.part"), "0123");
  looptest::ChildResult resumed = Run({"--continue:on", "-f", "f", server.Url("/f")});
  server.Stop();
  // A weak ETag may not go into If-Range: the date does.
  std::string request =
      Resumed(Request("/f", HostLine(server)), "Range: bytes=4-\r\nIf-Range: Tue, 22 Dec 2026 03:49:36 GMT\r\n");
  EXPECT_EQ(resumed.out, Printed({"127.0.0.1", server.port(), request, second}) + Saving("f"));
  EXPECT_EQ(server.Received(), (std::vector<std::string>{Request("/f", HostLine(server)), request}));
  EXPECT_EQ(Saved("f"), "0123456789");
  EXPECT_EQ(Files(), std::vector<std::string>{"f"});
}

}  // namespace

namespace {

const std::string kOldPart = "OLDOLDOL";

// One run against a part of kOldPart beside kOld, with --save:any and --exit-status:on.
struct TouchCase {
  const char* name;
  bool resume;               // --continue:on: the request asks for the rest
  std::string reply;
  std::string tail;                  // after the header
  std::optional<std::string> whole;  // f afterwards; none: f stays as it was
  std::optional<std::string> part;   // f.part afterwards; none: gone
  int exitStatus;
};
void PrintTo(const TouchCase& c, std::ostream* os) { *os << c.name; }

class PartTouched : public PartFile, public ::testing::WithParamInterface<TouchCase> {};

// Only the resource's own body touches a part: an error page never does, and a new body
// replaces a part only when it is whole or holds more.
TEST_P(PartTouched, OnlyByABetterBodyOfTheResource) {
  const TouchCase& c = GetParam();
  ASSERT_TRUE(looptest::WriteFile(dir / "f", kOld));
  ASSERT_TRUE(looptest::WriteFile(dir / "f.part", kOldPart));
  ScriptedServer server({Script(c.reply)});
  ASSERT_TRUE(server.ok());
  std::vector<std::string> args = {"--save:any", "--exit-status:on", "-f", "f", server.Url("/f")};
  if (c.resume) args.insert(args.begin(), "--continue:on");
  looptest::ChildResult result = Run(args, c.exitStatus);
  server.Stop();
  std::string request = Request("/f", HostLine(server));
  if (c.resume) request = Resumed(request, "Range: bytes=8-\r\n");
  std::string header = c.reply.substr(0, c.reply.find("\r\n\r\n") + 4);
  EXPECT_EQ(result.out, Printed({"127.0.0.1", server.port(), request, header}) + c.tail);
  EXPECT_EQ(Saved("f"), c.whole.value_or(kOld));
  EXPECT_EQ(Saved("f.part"), c.part.value_or("<missing>"));
  std::vector<std::string> files = {"f"};
  if (c.part) files.push_back("f.part");
  EXPECT_EQ(Files(), files);  // nothing hidden either
}

const std::string k404 = "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found";
const std::string kCut503 = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 100\r\n\r\n0123456789";
const std::string kCutTail = "Error: Incomplete body: 10 of 100 bytes arrived.\r\n";

std::string TwoHundred(std::size_t arrived) {
  return "HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n" + Resource(20).substr(0, arrived);
}
std::string CutAt(std::size_t arrived) {
  return "Error: Incomplete body: " + std::to_string(arrived) + " of 20 bytes arrived.\r\n";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PartTouched,
    ::testing::Values(
        // A whole error page takes the name as any saved body; a cut one is dropped.
        TouchCase{"WholeErrorPage", false, k404, Saving("f"), "not found", kOldPart, 9},
        TouchCase{"CutErrorPage", false, kCut503, kCutTail, std::nullopt, kOldPart, 9},
        TouchCase{"WholeErrorPageOnAResume", true, k404, Saving("f"), "not found", kOldPart, 9},
        TouchCase{"CutErrorPageOnAResume", true, kCut503, kCutTail, std::nullopt, kOldPart, 9},
        // A 200 that answers a resume: the part stays until the new body holds more.
        TouchCase{"CutShorterThanThePart", true, TwoHundred(3), CutAt(3), std::nullopt, kOldPart, 6},
        TouchCase{"CutAsLongAsThePart", true, TwoHundred(8), CutAt(8), std::nullopt, kOldPart, 6},
        TouchCase{"CutLongerThanThePart", true, TwoHundred(12), CutAt(12) + Saving("f.part"), std::nullopt,
                  Resource(20).substr(0, 12), 6},
        TouchCase{"WholeTwoHundred", true, TwoHundred(20), Saving("f"), Resource(20), std::nullopt, 0},
        // Without --continue a cut body of the resource replaces the part as before.
        TouchCase{"CutWithoutContinue", false, TwoHundred(3), CutAt(3) + Saving("f.part"), std::nullopt,
                  Resource(20).substr(0, 3), 6}),
    [](const ::testing::TestParamInfo<TouchCase>& info) { return std::string(info.param.name); });

}  // namespace
