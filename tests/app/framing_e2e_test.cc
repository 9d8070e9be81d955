// framing_e2e_test.cc - where a response header and its body end, through the built binary
// and a scripted loopback server: the console, the saved file, and an existing file of the
// same name that survives the cases that save nothing or only part of the body.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/download_expect.h"
#include "support/child_run.h"
#include "support/loopback_server.h"

namespace {

using childtest::HostLine;
using childtest::Ok;
using downloadtest::Printed;
using downloadtest::Request;
using downloadtest::Saving;
using looptest::End;
using looptest::Fragment;
using looptest::Reply;
using looptest::ScriptedServer;
using namespace std::string_literals;

// Planted under the name the download would take, so a run that saves nothing or only a part can
// be told from one that wrote over the file: this text must read back unchanged.
const std::string kOld = "the file as it was";
// The error texts carry their own line end because the whole console output is compared byte for
// byte.
const std::string kHeaderCut = "Error: Incomplete response header.\r\n";
const std::string kInvalidLength = "Error: Invalid Content-Length.\r\n";
const std::string kLastChunk = "Error: Incomplete body: the connection closed before the last chunk.\r\n";
const std::string kSizeLine = "Error: Incomplete body: invalid chunk size line.\r\n";
// It already holds the empty line, so the body of a case starts directly at its first size line.
const std::string kChunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

// One scripted response with the output and files it must lead to. The cases fill it by position,
// so a new field belongs at the end with a default; one put in the middle would shift the values
// after it.
struct FramingCase {
  const char* name;
  std::string header;  // sent first, and printed as it is unless printed is set
  // It goes out in the same fragment as the header, so the client has to find the border between
  // them itself and keep the bytes that follow it.
  std::string body;    // sent after the header
  // Silent is the choice that proves a body ended by its own framing, since no close comes to end
  // it. Close and Reset show what is made of a body that stops early.
  End end = End::Close;
  // It starts with a line end of its own where the header is cut within a line, as in
  // StatusLineOnly. Together with saved it also picks the file name: both set means a partial
  // body.
  std::string tail;                   // printed after the header, before any saving line
  // An empty string is not the same as none. ZeroLengthServerStaysOpen expects the old file to be
  // replaced by an empty one, while none expects the old text to stay.
  std::optional<std::string> saved;   // none: nothing is saved
  // Needed where the console differs from the bytes sent: a NUL is shown as a space, and a
  // "[Response]" line follows each interim response.
  std::optional<std::string> printed = std::nullopt;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FramingCase. Without it a failure would dump the raw bytes of the struct.
void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.name; }

// The directory, the run of the binary and the reading of its files come from the base fixture;
// the parameter adds the case. The four groups of cases below all go through the one test body.
class Framing : public childtest::ChildRun, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(Framing, EndsWhereTheMessageSays) {
  const FramingCase& c = GetParam();
  // This must come before the run: with no file in place, a wrongly untouched or wrongly replaced
  // one could not be noticed.
  ASSERT_TRUE(looptest::WriteFile(dir / "b", kOld));
  Reply reply;
  // The two strings are joined as std::string, so a NUL inside a header is sent and does not cut
  // it short.
  reply.fragments = {Fragment{c.header + c.body, 0}};
  reply.end = c.end;
  ScriptedServer server({reply});
  ASSERT_TRUE(server.ok());
  // A server that keeps the connection open is not waited for: the limit is far below the
  // server's 10 s of silence.
  int limit = c.end == End::Silent ? 5000 : 30000;
  std::string out = Run({server.Url("/b")}, limit);
  server.Stop();
  // The port differs from run to run, so the expected request is built from the running server
  // instead of being a fixed text.
  std::string expected = Printed({"127.0.0.1", server.port(), Request("/b", HostLine(server)), c.printed.value_or(c.header)});
  expected += c.tail;
  // A body that ends with an error line is not whole: it is kept beside the old file.
  bool partial = c.saved && !c.tail.empty();
  // The saving line comes after any error line. CloseBeforeTheLength has the tail "5 of 12 bytes"
  // and saved "hello", so it expects b.part; an invalid length has a tail but nothing saved, so no
  // saving line is expected.
  if (c.saved) expected += Saving(partial ? "b.part" : "b");
  EXPECT_EQ(out, expected);
  if (partial) {
    EXPECT_EQ(Files(), (std::vector<std::string>{"b", "b.part"}));
    EXPECT_EQ(Saved("b"), kOld);
    // Reading the optional is sound here, as partial is true only when saved holds a value.
    EXPECT_EQ(Saved("b.part"), *c.saved);
  } else {
    // The exact list also shows that no b.part is left behind by a whole body or by a run that
    // saves nothing.
    EXPECT_EQ(Files(), std::vector<std::string>{"b"});
    // A whole body must have replaced the old text; with nothing saved the old text must still be
    // there.
    EXPECT_EQ(Saved("b"), c.saved.value_or(kOld));
  }
  // One request means that a redirection with a cut header or an invalid length was not followed,
  // although its Location was readable.
  EXPECT_EQ(server.Received().size(), 1u);
}


// Headers that stop early or need more than one pass. The s suffix on the NUL case keeps the bytes
// after the NUL, which a plain literal would lose on its way into a std::string. The chunked field
// behind that NUL must still count, or the size lines would end up in the file. After an interim
// response the client waits for another header, so a close there is an incomplete header too.
INSTANTIATE_TEST_SUITE_P(
    Header, Framing,
    ::testing::Values(
        FramingCase{"NothingAtAll", "", "", End::Close, kHeaderCut, std::nullopt},
        FramingCase{"StatusLineOnly", "HTTP/1.1 200", "", End::Close, "\r\n" + kHeaderCut, std::nullopt},
        FramingCase{"FieldsWithoutTheEmptyLine", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", "", End::Close,
                    kHeaderCut, std::nullopt},
        FramingCase{"RedirectionCutShort", "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\n", "", End::Close,
                    kHeaderCut, std::nullopt},
        FramingCase{"NulBeforeTheFraming", "HTTP/1.1 200 OK\r\nX: a\0b\r\nTransfer-Encoding: chunked\r\n\r\n"s,
                    "3\r\nabc\r\n0\r\n\r\n", End::Close, "", "abc",
                    "HTTP/1.1 200 OK\r\nX: a b\r\nTransfer-Encoding: chunked\r\n\r\n"},
        FramingCase{"InterimResponsesThenTheFinalOne",
                    "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n"
                    "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n",
                    "ok", End::Close, "", "ok",
                    "HTTP/1.1 100 Continue\r\n\r\n[Response]\r\nHTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n"
                    "[Response]\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n"},
        FramingCase{"InterimResponseThenNothing", "HTTP/1.1 100 Continue\r\n\r\n", "", End::Close, kHeaderCut,
                    std::nullopt, "HTTP/1.1 100 Continue\r\n\r\n[Response]\r\n"}),
    [](const ::testing::TestParamInfo<FramingCase>& info) { return std::string(info.param.name); });

// Which fields decide the end of the body. Lengths are compared as numbers, so "3,3" beside "003"
// agree and three bytes of "abcdef" are saved. Chunked counts only as the last coding: before gzip
// the size lines are saved as they came. A gzip coding is not undone, only the chunks around it
// are. An empty Transfer-Encoding counts as absent, so the length beside it holds.
INSTANTIATE_TEST_SUITE_P(
    Fields, Framing,
    ::testing::Values(
        FramingCase{"LengthWithoutSpace", Ok("Content-Length:5\r\n"), "helloEXTRA", End::Silent, "", "hello"},
        FramingCase{"ChunkedWithoutSpace", Ok("Transfer-Encoding:chunked\r\n"), "5\r\nhello\r\n0\r\n\r\n",
                    End::Close, "", "hello"},
        FramingCase{"NameMatchedWhole", Ok("Content: 2\r\nTransfer: chunked\r\n"), "5\r\nhello\r\n0\r\n\r\n",
                    End::Close, "", "5\r\nhello\r\n0\r\n\r\n"},
        FramingCase{"ChunkedLastOfTheList", Ok("Transfer-Encoding: gzip, CHUNKED\r\n"), "3\r\n\x1f\x8b\x08\r\n0\r\n\r\n",
                    End::Close, "", "\x1f\x8b\x08"},
        FramingCase{"ChunkedNotLastOfTheList", Ok("Transfer-Encoding: chunked, gzip\r\n"), "3\r\nabc\r\n0\r\n\r\n",
                    End::Close, "", "3\r\nabc\r\n0\r\n\r\n"},
        FramingCase{"TwoEqualLengths", Ok("Content-Length: 3\r\nContent-Length: 3\r\n"), "abcdef", End::Close, "",
                    "abc"},
        FramingCase{"ListOfEqualLengths", Ok("Content-Length: 3, 3\r\n"), "abcdef", End::Close, "", "abc"},
        FramingCase{"ListAndFieldOfEqualLengths", Ok("Content-Length: 3,3\r\nContent-Length: 003\r\n"), "abcdef",
                    End::Silent, "", "abc"},
        // Any Transfer-Encoding overrides the length: chunked last reads chunks, any other
        // coding reads to the close, and an invalid length beside it does not matter.
        FramingCase{"GzipWithALength", Ok("Transfer-Encoding: gzip\r\nContent-Length: 3\r\n"), "\x1f\x8b\x08zipped",
                    End::Close, "", "\x1f\x8b\x08zipped"},
        FramingCase{"IdentityCodingWithALength", Ok("Transfer-Encoding: identity\r\nContent-Length: 3\r\n"),
                    "abcdef", End::Close, "", "abcdef"},
        FramingCase{"ChunkedWithALength", Ok("Content-Length: 2\r\nTransfer-Encoding: chunked\r\n"),
                    "5\r\nhello\r\n0\r\n\r\n", End::Close, "", "hello"},
        FramingCase{"GzipWithAnInvalidLength", Ok("Transfer-Encoding: gzip\r\nContent-Length: crap\r\n"), "abcdef",
                    End::Close, "", "abcdef"},
        FramingCase{"EmptyTransferEncodingWithALength", Ok("Transfer-Encoding: \r\nContent-Length: 3\r\n"),
                    "abcdef", End::Close, "", "abc"}),
    [](const ::testing::TestParamInfo<FramingCase>& info) { return std::string(info.param.name); });

// Without a Transfer-Encoding, a Content-Length that is not one decimal number leaves no
// framing: the run ends after the header, and the file of that name stays as it was.
INSTANTIATE_TEST_SUITE_P(
    InvalidLength, Framing,
    ::testing::Values(
        FramingCase{"Negative", Ok("Content-Length: -6\r\n"), "abcdef", End::Close, kInvalidLength, std::nullopt},
        FramingCase{"Word", Ok("Content-Length: crap\r\n"), "abcdef", End::Close, kInvalidLength, std::nullopt},
        FramingCase{"DigitsThenLetters", Ok("Content-Length: 6badness\r\n"), "abcdef", End::Close, kInvalidLength,
                    std::nullopt},
        FramingCase{"Plus", Ok("Content-Length: +3\r\n"), "abcdef", End::Close, kInvalidLength, std::nullopt},
        FramingCase{"Empty", Ok("Content-Length: \r\n"), "abcdef", End::Close, kInvalidLength, std::nullopt},
        FramingCase{"TwoDifferentFields", Ok("Content-Length: 44\r\nContent-Length: 6\r\n"), "abcdef", End::Close,
                    kInvalidLength, std::nullopt},
        FramingCase{"ListMembersThatDiffer", Ok("Content-Length: 6, 3\r\n"), "abcdef", End::Close, kInvalidLength,
                    std::nullopt},
        FramingCase{"ServerStaysOpen", Ok("Content-Length: 6x\r\n"), "abcdef", End::Silent, kInvalidLength,
                    std::nullopt},
        FramingCase{"NotAStatusThatReadsABody", "HTTP/1.1 404 Not Found\r\nContent-Length: x\r\n\r\n", "abcdef",
                    End::Close, "", std::nullopt},
        FramingCase{"Redirection", "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 1, 2\r\n\r\n",
                    "", End::Close, kInvalidLength, std::nullopt}),
    [](const ::testing::TestParamInfo<FramingCase>& info) { return std::string(info.param.name); });

// Size lines are bounded at 65536 bytes, line end included: "2;" plus 65532 letters plus two makes
// exactly that and passes, one letter more is refused. A size of 2^63 is refused and 2^63 - 1 is
// taken, even after a chunk of 3, where adding up the sizes would overflow 63 bits. Chunks that
// came before a bad line are kept as the part. A bare LF after chunk data is accepted, a CR
// without its LF is not. The line of the last chunk ends the body, so a trailer is not waited for.
INSTANTIATE_TEST_SUITE_P(
    Body, Framing,
    ::testing::Values(
        FramingCase{"LengthReachedServerStaysOpen", Ok("Content-Length: 5\r\n"), "hello", End::Silent, "", "hello"},
        FramingCase{"ZeroLengthServerStaysOpen", Ok("Content-Length: 0\r\n"), "", End::Silent, "", ""},
        FramingCase{"BytesPastTheLength", Ok("Content-Length: 5\r\n"), "hello, and more", End::Close, "", "hello"},
        FramingCase{"CloseBeforeTheLength", Ok("Content-Length: 12\r\n"), "hello", End::Close,
                    "Error: Incomplete body: 5 of 12 bytes arrived.\r\n", "hello"},
        FramingCase{"CloseBeforeAnyByteOfTheLength", Ok("Content-Length: 7\r\n"), "", End::Close,
                    "Error: Incomplete body: 0 of 7 bytes arrived.\r\n", ""},
        FramingCase{"ResetBeforeTheLength", Ok("Content-Length: 12\r\n"), "hello", End::Reset,
                    "Error(10054): Connection reset by peer.\r\n", "hello"},
        FramingCase{"LeadingZerosAndALongExtension", kChunked,
                    "00005;name=" + std::string(600, 'e') + "\r\nhello\r\n0\r\n\r\n", End::Silent, "", "hello"},
        FramingCase{"SizeLineOfTheBound", kChunked, "2;" + std::string(65536 - 4, 'e') + "\r\nok\r\n0\r\n\r\n",
                    End::Close, "", "ok"},
        FramingCase{"SizeLinePastTheBound", kChunked,
                    "2\r\nok\r\n2;" + std::string(65536 - 3, 'e') + "\r\nno\r\n0\r\n\r\n", End::Close, kSizeLine,
                    "ok"},
        FramingCase{"SizeLineNotHexadecimal", kChunked, "5\r\nhello\r\nzz\r\nmore\r\n0\r\n\r\n", End::Close,
                    kSizeLine, "hello"},
        FramingCase{"SizeLineEmpty", kChunked, "\r\nhello\r\n0\r\n\r\n", End::Close, kSizeLine, ""},
        FramingCase{"SizeLineMinus", kChunked, "-ffffffff\r\nhello\r\n0\r\n\r\n", End::Close, kSizeLine, ""},
        FramingCase{"SizeLinePlus", kChunked, "+5\r\nhello\r\n0\r\n\r\n", End::Close, kSizeLine, ""},
        FramingCase{"SizeLineHexPrefix", kChunked, "0x5\r\nhello\r\n0\r\n\r\n", End::Close, kSizeLine, ""},
        FramingCase{"SizeLineLeadingSpace", kChunked, " 5\r\nhello\r\n0\r\n\r\n", End::Close, kSizeLine, ""},
        FramingCase{"SizeBeyond63Bits", kChunked, "8000000000000000\r\nhello", End::Close, kSizeLine, ""},
        FramingCase{"SizeOf63Bits", kChunked, "3\r\nabc\r\n7fffffffffffffff\r\nhello", End::Close, kLastChunk,
                    "abchello"},
        FramingCase{"CloseAfterAChunk", kChunked, "5\r\nhello\r\n", End::Close, kLastChunk, "hello"},
        FramingCase{"CloseInAChunk", kChunked, "5\r\nhello\r\n8\r\nwor", End::Close, kLastChunk, "hellowor"},
        FramingCase{"CloseInASizeLine", kChunked, "5\r\nhello\r\n8", End::Close, kLastChunk, "hello"},
        FramingCase{"CloseBeforeTheChunksLineEnd", kChunked, "5\r\nhello\r", End::Close, kLastChunk, "hello"},
        FramingCase{"ResetInAChunk", kChunked, "5\r\nhello\r\n8\r\nwor", End::Reset,
                    "Error(10054): Connection reset by peer.\r\n", "hellowor"},
        FramingCase{"LastChunkServerStaysOpen", kChunked, "5\r\nhello\r\n0\r\n\r\n", End::Silent, "", "hello"},
        FramingCase{"ChunkDataThenXY", kChunked, "5\r\nhelloXY3\r\nabc\r\n0\r\n\r\n", End::Close, kSizeLine,
                    "hello"},
        FramingCase{"ChunkDataThenCRAndNoLF", kChunked, "5\r\nhello\rX3\r\nabc\r\n0\r\n\r\n", End::Close,
                    kSizeLine, "hello"},
        FramingCase{"ChunkDataThenBareLF", kChunked, "5\r\nhello\n3\r\nabc\n0\r\n\r\n", End::Close, "",
                    "helloabc"},
        FramingCase{"ChunkDataThenNothing", kChunked, "5\r\nhello", End::Close, kLastChunk, "hello"},
        FramingCase{"LastChunkLineThenHeldConnection", kChunked, "5\r\nhello\r\n0\r\n", End::Silent, "",
                    "hello"},
        FramingCase{"LastChunkThenAHeldTrailer", kChunked, "5\r\nhello\r\n0\r\nX: y\r\n", End::Silent, "",
                    "hello"},
        FramingCase{"BytesPastTheLastChunk", kChunked, "5\r\nhello\r\n0\r\n\r\nHTTP/1.1 200 OK\r\n\r\nmore",
                    End::Close, "", "hello"},
        FramingCase{"NoLengthEndsAtTheClose", Ok(""), "all of it", End::Close, "", "all of it"}),
    [](const ::testing::TestParamInfo<FramingCase>& info) { return std::string(info.param.name); });

// A Location is found by its whole name up to the colon, in any case, with or without a
// blank after it; its value ends with its line.
TEST(FramingLocation, IsFoundByItsWholeName) {
  struct Case {
    const char* label;
    std::string moved;
    // When false, the run must stop after the first response. In the empty value case the next
    // line is a field of its own; a search that skipped line ends as if they were blanks would
    // wrongly take it for the path.
    bool followed;
  } cases[] = {
      {"no space after the colon", "HTTP/1.1 302 Found\r\nLocation:/next\r\n\r\n", true},
      {"tab and case", "HTTP/1.1 302 Found\r\nlOCATION:\t/next\r\n\r\n", true},
      {"empty value, the path on the next line", "HTTP/1.1 302 Found\r\nLocation:\r\n/next: x\r\n\r\n", false},
      {"a beginning of the name", "HTTP/1.1 302 Found\r\nLoc: /next\r\n\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new directory for each case, since a file left by a followed case would break the check
    // for a missing one.
    looptest::TempDir dir;
    // The second answer is scripted for the cases that must not follow as well, so a wrong follow
    // shows up as extra output and a saved "here".
    ScriptedServer server({looptest::Answer(c.moved), looptest::Answer(Ok("Content-Length: 4\r\n") + "here")});
    ASSERT_TRUE(server.ok());
    looptest::ChildResult result = looptest::RunChild(QUORP_BINARY, {server.Url("/b")}, dir.path(), 30000);
    server.Stop();
    // The status is 0 in the failing cases too, so an error can be told only from the printed
    // text.
    EXPECT_EQ(result.exitStatus, 0) << "ended by signal " << result.signal;
    std::string hostLine = HostLine(server);
    std::string expected = Printed({"127.0.0.1", server.port(), Request("/b", hostLine), c.moved});
    if (c.followed) {
      // The last value says that no name lookup is printed again, as the second turn goes to the
      // same host.
      expected += Printed({"127.0.0.1", server.port(), Request("/next", hostLine), Ok("Content-Length: 4\r\n"), false});
      // The file is named after the URL given at the start, not after the /next it was redirected
      // to.
      expected += Saving("b");
    } else {
      expected += "Error: No valid hostname.\r\n";
    }
    EXPECT_EQ(result.out, expected);
    // The marker keeps a file that does not exist apart from an empty one.
    EXPECT_EQ(looptest::ReadFile(dir / "b").value_or("<missing>"), c.followed ? "here" : "<missing>");
  }
}

// The options stand in for the response's Transfer-Encoding: a forced plain body still ends
// at a valid length, and an invalid one leaves it no framing; a forced chunked body pays
// no heed to any length.
TEST(FramingOption, StandsInForTheTransferEncoding) {
  // Each case receives the same chunked bytes, so only the option and the fields decide what is
  // saved.
  struct Case {
    const char* label;
    const char* option;
    std::string fields;
    std::string tail;
    // With a forced plain body and a length of 8, the size line counts as data: "3", CR, LF,
    // "abc", CR, LF are eight bytes, and those are saved. Read as chunks, the same bytes give
    // "abc".
    std::optional<std::string> saved;
  } cases[] = {
      {"identity honours the length", "--transfer-encoding:identity",
       "Transfer-Encoding: chunked\r\nContent-Length: 8\r\n", "", "3\r\nabc\r\n"},
      {"identity with an invalid length", "--transfer-encoding:identity",
       "Transfer-Encoding: chunked\r\nContent-Length: 8x\r\n", kInvalidLength, std::nullopt},
      {"chunked with an invalid length", "--transfer-encoding:chunked", "Content-Length: 8, 9\r\n", "", "abc"},
      {"header reads the header", "--transfer-encoding:header",
       "Transfer-Encoding: chunked\r\nContent-Length: 8x\r\n", "", "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    looptest::TempDir dir;
    ASSERT_TRUE(looptest::WriteFile(dir / "b", kOld));
    const std::string header = Ok(c.fields);
    Reply reply;
    reply.fragments = {Fragment{header + "3\r\nabc\r\n0\r\n\r\n", 0}};
    // The connection is held open, so the end has to come from the length, the last chunk or the
    // refusal of the length, not from a close.
    reply.end = End::Silent;
    ScriptedServer server({reply});
    ASSERT_TRUE(server.ok());
    looptest::ChildResult result = looptest::RunChild(QUORP_BINARY, {c.option, server.Url("/b")}, dir.path(), 30000);
    server.Stop();
    std::string hostLine = HostLine(server);
    // The header is printed as it was sent: the option changes how the body is read, not what is
    // shown.
    std::string expected = Printed({"127.0.0.1", server.port(), Request("/b", hostLine), header}) + c.tail;
    // No case here has both an error line and a saved body, so the name is the plain one and no
    // part is expected.
    if (c.saved) expected += Saving("b");
    EXPECT_EQ(result.out, expected);
    // Where the length is refused the old text must survive; in the other cases the new body must
    // have replaced it.
    EXPECT_EQ(looptest::ReadFile(dir / "b").value_or("<missing>"), c.saved.value_or(kOld));
  }
}

}  // namespace
