// response_parser_test.cc - the header's end and the body's framing, fed whole, a byte at a
// time and split at every offset: the same answer whatever the split, and no peer at all.
#include "http/response_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "chunked_cases.h"
#include "support/case_name.h"
#include "support/wire_bytes.h"

namespace {

using namespace std::string_literals;

using wiretest::RandomBytes;

// The splits a case is fed in: whole, a byte at a time, and in two pieces at every offset
// (every 997th and those near either end for a large case, whose every split would take
// minutes).
std::vector<std::vector<std::size_t>> Splits(std::size_t size) {
  // For an empty input the first split is one piece of 0 bytes and the second has no pieces at
  // all.
  std::vector<std::vector<std::size_t>> splits = {{size}};
  std::vector<std::size_t> bytes(size, 1);
  splits.push_back(bytes);
  for (std::size_t at = 1; at < size; ++at) {
    // A size of 5000 keeps the offsets 1 to 64, 997, 1994, 2991, 3988 and 4936 to 4999.
    if (size > 4096 && at > 64 && size - at > 64 && at % 997 != 0) continue;
    splits.push_back({at, size - at});
  }
  return splits;
}

std::string Describe(const std::vector<std::size_t>& pieces) {
  // Goes by the number of pieces alone, so a two-byte input fed a byte at a time reads "split at
  // 1". The text is used only in failure traces.
  if (pieces.size() == 1) return "whole";
  if (pieces.size() == 2) return "split at " + std::to_string(pieces[0]);
  return "a byte at a time";
}

struct BodyCase {
  const char* label;
  BodyMode framing;
  std::string part;  // the bytes the body takes: up to its end, or to the byte that breaks it
  std::string rest;  // what follows: not taken; for a case that ends at the close, nothing
  std::string body;
  BodyStatus status;                      // after the last byte of part
  Incomplete atClose = Incomplete::No;    // when the input ends with the body going on
  std::uint64_t length = kNoBodyLength;
  ChunkFault fault = ChunkFault::None;
};

std::vector<BodyCase> BodyCases() {
  std::vector<BodyCase> cases;
  for (const chunkedtest::ChunkedCase& c : chunkedtest::ChunkedCases()) {
    Incomplete atClose = c.status == BodyStatus::More ? Incomplete::BeforeLastChunk : Incomplete::No;
    cases.push_back({c.label, BodyMode::Chunked, c.part, c.rest, c.body, c.status, atClose, kNoBodyLength, c.fault});
  }
  const std::string large = RandomBytes(300 * 1024, 7);
  const auto more = BodyStatus::More;
  const auto end = BodyStatus::End;
  const std::vector<BodyCase> others = {
      {"the length ends it", BodyMode::Length, "hello", " world!", "hello", end, Incomplete::No, 5},
      {"a length of 0", BodyMode::Length, "", "hello", "", end, Incomplete::No, 0},
      {"a length of 300 KiB", BodyMode::Length, large, "next", large, end, Incomplete::No, large.size()},
      {"close before the length", BodyMode::Length, "hello", "", "hello", more, Incomplete::BeforeLength, 6},
      {"to the close", BodyMode::ToClose, "a\0b\r\n0\r\n\r\n"s, "", "a\0b\r\n0\r\n\r\n"s, more},
      {"to the close, nothing", BodyMode::ToClose, "", "", "", more},
  };
  cases.insert(cases.end(), others.begin(), others.end());
  return cases;
}

// The sum of a run of Parse calls: the body gathered, the bytes taken from the whole input, and
// the status of the last step.
struct Decoded {
  std::string body;
  std::size_t taken = 0;
  BodyStatus status = BodyStatus::More;
};

// Feeds the pieces in turn, as reads would deliver them, until the body ends or breaks.
Decoded Decode(BodyParser& parser, const std::string& input, const std::vector<std::size_t>& pieces) {
  Decoded out;
  std::size_t at = 0;
  for (std::size_t piece : pieces) {
    // Parse may stop inside a piece with More, so the rest of the piece is offered again. The test
    // for 0 lets an empty piece reach the parser once, which the first condition alone would
    // prevent.
    for (std::size_t used = 0; used < piece || piece == 0;) {
      BodyStep step = parser.Parse(input.data() + at + used, piece - used);
      EXPECT_LE(step.data, step.used);
      used += step.used;
      // The data is the tail of what the step took, after any framing. A step over "10;x\r\nabc"
      // uses 9 bytes of which 3 are data, so the copy starts at 9 - 3 = 6.
      out.body.append(input, at + used - step.data, step.data);
      out.status = step.status;
      if (step.status != BodyStatus::More) {
        // Counts from the start of the input, not of the piece, so the result compares equal
        // across splits.
        out.taken = at + used;
        return out;
      }
      // Without progress the same call would repeat forever; this also ends the single pass over
      // an empty piece.
      if (step.used == 0) break;
    }
    at += piece;
  }
  out.taken = at;
  return out;
}

// GoogleTest finds this by argument-dependent lookup and prints the label instead of dumping the
// struct, whose strings reach hundreds of kilobytes.
void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.label; }

class BodyParserCases : public ::testing::TestWithParam<BodyCase> {};

TEST_P(BodyParserCases, SameAnswerInEverySplit) {
  const BodyCase& c = GetParam();
  const std::string input = c.part + c.rest;
  const std::size_t stop = c.status == BodyStatus::More ? input.size() : c.part.size();
  for (const auto& pieces : Splits(input.size())) {
    SCOPED_TRACE(Describe(pieces));
    BodyParser parser(c.framing, c.length);
    Decoded out = Decode(parser, input, pieces);
    ASSERT_EQ(out.status, c.status);
    ASSERT_EQ(out.taken, stop);
    ASSERT_TRUE(out.body == c.body) << out.body.size() << " bytes of " << c.body.size();
    ASSERT_EQ(parser.Ended(), c.status == BodyStatus::End);
    ASSERT_EQ(parser.Broken(), c.status == BodyStatus::BadSizeLine);
    ASSERT_EQ(parser.Fault(), c.fault);
    ASSERT_EQ(parser.AtClose(), c.status == BodyStatus::More          ? c.atClose
                                : c.status == BodyStatus::BadSizeLine ? Incomplete::BadSizeLine
                                                                      : Incomplete::No);
    // Over, it takes nothing more and says the same.
    BodyStep after = parser.Parse(input.data() + stop, input.size() - stop);
    if (c.status != BodyStatus::More) {
      ASSERT_EQ(after.used, 0u);
      ASSERT_EQ(after.status, c.status);
    }
  }
}

// Data that goes past the parser (a read straight into the body) counts as data fed to it,
// and the framing alone takes no data.
TEST_P(BodyParserCases, SkippedDataCountsAsParsed) {
  const BodyCase& c = GetParam();
  const std::string input = c.part + c.rest;
  BodyParser parser(c.framing, c.length);
  std::string body;
  std::size_t at = 0;
  BodyStatus status = BodyStatus::More;
  // Each pass either skips data or parses framing, depending on what the parser expects next, so
  // this loop needs no knowledge of the chunk sizes.
  while (at < input.size() && status == BodyStatus::More) {
    if (std::uint64_t ahead = parser.DataAhead(); ahead > 0) {
      // At most 7 bytes a time, so 26 bytes go as 7, 7, 7 and 5 and the parser has to track a
      // partly skipped chunk. The remaining input is a limit too, since a body may announce more
      // than ever arrives.
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>({ahead, 7, input.size() - at}));
      body.append(input, at, n);
      parser.SkipData(n);
      at += n;
      // SkipData yields no step, so the end is asked for separately: a body framed by length is
      // over with its last data byte and needs no further Parse.
      status = parser.Ended() ? BodyStatus::End : BodyStatus::More;
      continue;
    }
    // The framing alone: it stops where data begins, whatever follows.
    BodyStep step = parser.Parse(input.data() + at, input.size() - at, true);
    ASSERT_EQ(step.data, 0u);
    at += step.used;
    // A length of 0 ends here on the first pass, with nothing taken.
    status = step.status;
  }
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(at, c.status == BodyStatus::More ? input.size() : c.part.size());
  EXPECT_TRUE(body == c.body);
}

INSTANTIATE_TEST_SUITE_P(Bodies, BodyParserCases, ::testing::ValuesIn(BodyCases()),
                         [](const ::testing::TestParamInfo<BodyCase>& info) { return tablecase::NameOf(info.param.label); });

TEST(BodyParser, DataAheadIsTheRestOfTheChunk) {
  BodyParser parser(BodyMode::Chunked);
  EXPECT_EQ(parser.DataAhead(), 0u);  // a size line comes first
  const std::string line = "10;x\r\nabc";
  BodyStep step = parser.Parse(line.data(), line.size());
  EXPECT_EQ(step.used, line.size());
  EXPECT_EQ(step.data, 3u);
  // The size is hexadecimal: 10 means 16 bytes, and 3 of them came along with the line.
  EXPECT_EQ(parser.DataAhead(), 13u);
  parser.SkipData(13);
  EXPECT_EQ(parser.DataAhead(), 0u);  // its line end comes next
  // A finished chunk is not a finished body; a close is early until the 0 chunk's line has been
  // read.
  EXPECT_EQ(parser.AtClose(), Incomplete::BeforeLastChunk);

  BodyParser plain(BodyMode::ToClose);
  plain.SkipData(1000);
  // Without a length there is nothing to count down, so skipping 1000 bytes leaves the answer
  // unchanged.
  EXPECT_EQ(plain.DataAhead(), kNoBodyLength);
  BodyParser sized(BodyMode::Length, 10);
  sized.SkipData(4);
  EXPECT_EQ(sized.DataAhead(), 6u);
  sized.SkipData(6);
  EXPECT_TRUE(sized.Ended());
}

// A broken framing names the rule it broke, whatever the split; one that holds names none.
TEST(BodyParser, BrokenFramingSaysWhichRuleBroke) {
  const struct {
    std::string input;
    ChunkFault fault;
  } cases[] = {
      {"5\r\nhello\r\n0\r\n\r\n", ChunkFault::None},
      {"5\r\nhel", ChunkFault::None},  // cut, not broken
      {" 5\r\n", ChunkFault::NoDigits},
      {"\r\n", ChunkFault::NoDigits},
      {"\n", ChunkFault::NoDigits},
      {"3\r\nabc\r\n-1\r\n", ChunkFault::NoDigits},
      {"8000000000000000\r\n", ChunkFault::TooLarge},
      {"0x1a\r\n", ChunkFault::StrayByte},
      {"3 4\r\n", ChunkFault::StrayByte},
      {"3\0\r\n"s, ChunkFault::StrayByte},
      {"3\rx\n", ChunkFault::NoLineFeed},
      {"3;" + std::string(kSizeLineLimit, 'e'), ChunkFault::LineTooLong},
      {"5\r\nhelloX\r\n", ChunkFault::NoDataEnd},
      {"5\r\nhello\rX", ChunkFault::NoDataEnd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 20));
    for (const auto& pieces : {std::vector<std::size_t>{c.input.size()}, std::vector<std::size_t>(c.input.size(), 1)}) {
      BodyParser parser(BodyMode::Chunked);
      Decode(parser, c.input, pieces);
      EXPECT_EQ(parser.Fault(), c.fault);
      EXPECT_EQ(parser.Broken(), c.fault != ChunkFault::None);
    }
  }
}

#if GTEST_HAS_DEATH_TEST && !defined(NDEBUG)
// Skipping past what the framing allows would hand on bytes that are not body.
TEST(BodyParserDeathTest, SkippingMoreThanDataAheadIsAFault) {
  EXPECT_DEATH(
      {
        BodyParser sized(BodyMode::Length, 10);
        sized.SkipData(11);
      },
      "DataAhead");
  EXPECT_DEATH(
      {
        BodyParser chunked(BodyMode::Chunked);
        chunked.SkipData(1);  // a size line comes first
      },
      "DataAhead");
}
#endif

// As with the body cases, block + rest is the input and the scan must stop between them.
struct HeaderCase {
  const char* label;
  std::string block;  // the header block, or all the bytes when it does not end
  std::string rest;
  HeaderStatus status;
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.label; }

class HeaderScanCases : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderScanCases, SameEndInEverySplit) {
  const HeaderCase& c = GetParam();
  const std::string input = c.block + c.rest;
  for (const auto& pieces : Splits(input.size())) {
    SCOPED_TRACE(Describe(pieces));
    HeaderScan scan;
    std::size_t at = 0;
    HeaderStatus status = HeaderStatus::More;
    for (std::size_t piece : pieces) {
      HeaderStep step = ScanHeader(scan, input.data() + at, piece);
      ASSERT_LE(step.used, piece);
      at += step.used;
      status = step.status;
      if (status != HeaderStatus::More) break;
      ASSERT_EQ(step.used, piece);
    }
    ASSERT_EQ(status, c.status);
    ASSERT_EQ(at, c.block.size());
    ASSERT_EQ(scan.length, c.block.size());
    // Over, it takes nothing more and says the same.
    if (status != HeaderStatus::More) {
      HeaderStep after = ScanHeader(scan, input.data() + at, input.size() - at);
      ASSERT_EQ(after.used, 0u);
      ASSERT_EQ(after.status, c.status);
      ASSERT_EQ(scan.length, c.block.size());
    }
  }
}

// Adding two bytes brings the block to exactly kHeaderLimit: "\n\n" completes it there, "\nx"
// fills it without an end.
const std::string kLongLine(kHeaderLimit - 2, 'h');

// A block ends at an LF that follows another LF with nothing but CRs between them. Any other byte,
// a NUL included, starts the wait over, which is why "\r\n\0\r\n" is still More.
INSTANTIATE_TEST_SUITE_P(
    Headers, HeaderScanCases,
    ::testing::Values(HeaderCase{"CRLF", "HTTP/1.1 200 OK\r\nA: b\r\n\r\n", "hello", HeaderStatus::Complete},
                      HeaderCase{"LFOnly", "HTTP/1.0 200 OK\nA: b\n\n", "X", HeaderStatus::Complete},
                      HeaderCase{"EmptyFirstLine", "\r\n\r\n", "body", HeaderStatus::Complete},
                      HeaderCase{"CRsBetweenLFs", "H\n\r\r\n", "rest", HeaderStatus::Complete},
                      HeaderCase{"AByteClearsTheFlag", "H\n\rx\r\n\r\n", "rest", HeaderStatus::Complete},
                      HeaderCase{"NoEnd", "HTTP/1.0 200 OK\r\nA: b\r\n", "", HeaderStatus::More},
                      HeaderCase{"NulIsAnyByte", "A\0\r\n\0\r\n"s, "", HeaderStatus::More},
                      HeaderCase{"EndsAtTheBound", kLongLine + "\n\n", "body", HeaderStatus::Complete},
                      HeaderCase{"FullAtTheBound", kLongLine + "\nx", "y\n\n", HeaderStatus::Full}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.label); });

}  // namespace
