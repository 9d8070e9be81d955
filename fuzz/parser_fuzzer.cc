// parser_fuzzer.cc - ScanHeader and BodyParser alone, with no peer: the same bytes in any
// split give the same answer. A byte-at-a-time feed is the reference; a feed whole and
// one in the input's own pieces (with data taken past the parser, as a read straight into the
// body does) must agree with it at every place where a piece ends, and at the end.
//
// Input: flags, length (2 bytes, big-endian), n, n piece sizes, then the bytes.
//   flags bits 0-1: 0 a body of the length, 1 chunked, 2 to the close, 3 a header block
//   flags bit 2: the header block starts 64 bytes short of its bound
//   flags bit 3: the pieces are parsed for their framing only, their data skipped
#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "http/response_parser.h"

namespace {

// What the parser says once it has been given the bytes up to a place.
struct BodyState {
  std::uint64_t ahead = 0;
  Incomplete atClose = Incomplete::No;
  bool ended = false;
  bool broken = false;
  ChunkFault fault = ChunkFault::None;
  bool operator==(const BodyState&) const = default;
};

// Body data as spans of the input, neighbours merged: the same bytes in any split give the
// same spans.
struct Span {
  std::size_t at = 0;
  std::size_t length = 0;
  bool operator==(const Span&) const = default;
};

void AddData(std::vector<Span>& data, std::size_t at, std::size_t length) {
  if (length == 0) return;
  if (!data.empty() && data.back().at + data.back().length == at) {
    data.back().length += length;
  } else {
    data.push_back({at, length});
  }
}

template <typename State>
struct Run {
  std::vector<Span> data;
  std::vector<std::pair<std::size_t, State>> marks;  // what it said where each piece ended
  std::size_t taken = 0;  // bytes taken when the input ran out or the body was over
};

struct BodyRun : Run<BodyState> {
  BodyStatus status = BodyStatus::More;
};

BodyState StateOf(const BodyParser& parser) {
  return {parser.DataAhead(), parser.AtClose(), parser.Ended(), parser.Broken(), parser.Fault()};
}

std::size_t PieceAt(const std::vector<std::size_t>& pieces, std::size_t call, std::size_t left) {
  std::size_t piece = pieces.empty() ? 0 : pieces[call % pieces.size()];
  return piece == 0 || piece > left ? left : piece;  // 0 or past the end: the rest
}

// Feeds the input in pieces, recording at every piece's end.
BodyRun Feed(BodyMode framing, std::uint64_t length, std::string_view input, const std::vector<std::size_t>& pieces,
             bool skipping) {
  BodyParser parser(framing, length);
  BodyRun run;
  run.marks.push_back({0, StateOf(parser)});
  if (parser.Ended()) run.status = BodyStatus::End;  // a length of 0
  std::size_t at = 0;
  for (std::size_t call = 0; at < input.size() && run.status == BodyStatus::More; ++call) {
    std::size_t piece = PieceAt(pieces, call, input.size() - at);
    std::size_t used = 0;
    while (used < piece && run.status == BodyStatus::More) {
      if (std::uint64_t ahead = parser.DataAhead(); skipping && ahead > 0) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(ahead, piece - used));
        AddData(run.data, at + used, n);
        parser.SkipData(n);
        used += n;
        if (parser.Ended()) run.status = BodyStatus::End;
        continue;
      }
      BodyStep step = parser.Parse(input.data() + at + used, piece - used, skipping);
      FUZZ_CHECK(step.data <= step.used && step.used <= piece - used);
      FUZZ_CHECK(step.used > 0 || step.status != BodyStatus::More);
      FUZZ_CHECK(!skipping || step.data == 0);
      used += step.used;
      AddData(run.data, at + used - step.data, step.data);
      run.status = step.status;
      FUZZ_CHECK((run.status == BodyStatus::End) == parser.Ended());
      FUZZ_CHECK((run.status == BodyStatus::BadSizeLine) == parser.Broken());
      FUZZ_CHECK(parser.Broken() == (parser.Fault() != ChunkFault::None));
    }
    at += used;
    run.marks.push_back({at, StateOf(parser)});
  }
  run.taken = at;
  if (run.status != BodyStatus::More) {
    // Over, it takes nothing more and says the same.
    BodyStep after = parser.Parse(input.data() + at, input.size() - at);
    FUZZ_CHECK(after.used == 0 && after.data == 0 && after.status == run.status);
    FUZZ_CHECK(StateOf(parser) == run.marks.back().second);
  }
  return run;
}

// The reference was fed a byte at a time: it has a mark at every place it reached.
template <typename State, typename Same>
void CheckMarks(const Run<State>& run, const Run<State>& reference, Same same) {
  FUZZ_CHECK(run.taken == reference.taken && run.data == reference.data);
  for (const auto& [at, state] : run.marks) {
    FUZZ_CHECK(at < reference.marks.size() && reference.marks[at].first == at);
    FUZZ_CHECK(same(state, reference.marks[at].second));
  }
}

void CheckBody(BodyMode framing, std::uint64_t length, std::string_view input, const std::vector<std::size_t>& pieces,
               bool skipping) {
  BodyRun reference = Feed(framing, length, input, {1}, false);
  const BodyRun runs[] = {Feed(framing, length, input, {}, false), Feed(framing, length, input, pieces, skipping)};
  for (const BodyRun& run : runs) {
    FUZZ_CHECK(run.status == reference.status);
    CheckMarks(run, reference, [](const BodyState& a, const BodyState& b) { return a == b; });
  }
  // The framing's own rules, whatever the split: a body of a length is that many bytes at
  // most, and one to the close is every byte.
  std::uint64_t bodyBytes = 0;
  for (const Span& span : reference.data) bodyBytes += span.length;
  if (framing == BodyMode::Length) {
    FUZZ_CHECK(bodyBytes == std::min<std::uint64_t>(length, input.size()));
    FUZZ_CHECK(reference.status == (input.size() >= length ? BodyStatus::End : BodyStatus::More));
  } else if (framing == BodyMode::ToClose) {
    FUZZ_CHECK(bodyBytes == input.size() && reference.status == BodyStatus::More);
  }
}

struct HeaderRun : Run<HeaderScan> {
  HeaderStatus status = HeaderStatus::More;
};

HeaderRun Scan(std::size_t start, std::string_view input, const std::vector<std::size_t>& pieces) {
  HeaderScan scan;
  scan.length = start;
  HeaderRun run;
  run.marks.push_back({0, scan});
  std::size_t at = 0;
  for (std::size_t call = 0; at < input.size() && run.status == HeaderStatus::More; ++call) {
    std::size_t piece = PieceAt(pieces, call, input.size() - at);
    HeaderStep step = ScanHeader(scan, input.data() + at, piece);
    FUZZ_CHECK(step.used <= piece);
    FUZZ_CHECK(step.status != HeaderStatus::More || step.used == piece);
    at += step.used;
    FUZZ_CHECK(scan.length == start + at);
    run.status = step.status;
    run.marks.push_back({at, scan});
  }
  run.taken = at;
  if (run.status != HeaderStatus::More) {
    // Over, it takes nothing more and says the same.
    HeaderStep after = ScanHeader(scan, input.data() + at, input.size() - at);
    FUZZ_CHECK(after.used == 0 && after.status == run.status && scan.length == start + at);
  }
  return run;
}

void CheckHeader(bool nearBound, std::string_view input, const std::vector<std::size_t>& pieces) {
  const std::size_t start = nearBound ? kHeaderLimit - 64 : 0;
  HeaderRun reference = Scan(start, input, {1});
  const HeaderRun runs[] = {Scan(start, input, {}), Scan(start, input, pieces)};
  for (const HeaderRun& run : runs) {
    FUZZ_CHECK(run.status == reference.status);
    CheckMarks(run, reference, [](const HeaderScan& a, const HeaderScan& b) {
      return a.length == b.length && a.lineFeed == b.lineFeed;
    });
  }
  // Full is the bound reached with no end; Complete ends on an LF.
  if (reference.status == HeaderStatus::Full) FUZZ_CHECK(start + reference.taken == kHeaderLimit);
  if (reference.status == HeaderStatus::Complete) FUZZ_CHECK(input[reference.taken - 1] == '\n');
  if (reference.status == HeaderStatus::More) FUZZ_CHECK(reference.taken == input.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint8_t flags = data[0];
  const std::uint64_t length = (std::uint64_t{data[1]} << 8) | data[2];
  std::size_t at = 4;
  std::vector<std::size_t> pieces;
  for (std::size_t count = data[3] % 32; count > 0 && at < size; --count) pieces.push_back(data[at++]);
  std::string_view input(reinterpret_cast<const char*>(data) + at, size - at);
  const bool skipping = (flags & 8) != 0;
  switch (flags & 3) {
    case 0:
      CheckBody(BodyMode::Length, length, input, pieces, skipping);
      break;
    case 1:
      CheckBody(BodyMode::Chunked, kNoBodyLength, input, pieces, skipping);
      break;
    case 2:
      CheckBody(BodyMode::ToClose, kNoBodyLength, input, pieces, skipping);
      break;
    default:
      CheckHeader((flags & 4) != 0, input, pieces);
      break;
  }
  return 0;
}
