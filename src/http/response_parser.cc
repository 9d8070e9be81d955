// response_parser.cc - where a response's header ends and how its body is framed, read from
// bytes as they come, in any split: the caller holds the state and does every read itself.
#include "http/response_parser.h"

#include <algorithm>
#include <cassert>

namespace {

constexpr std::uint64_t kLargestChunk = (std::uint64_t{1} << 63) - 1;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

HeaderStep ScanHeader(HeaderScan& scan, const char* bytes, std::size_t n) {
  HeaderStep step;
  if (scan.complete) {
    step.status = HeaderStatus::Complete;
    return step;
  }
  std::size_t room = std::min(n, kHeaderLimit - scan.length);
  while (step.used < room) {
    char byte = bytes[step.used++];
    if (byte == '\n') {
      if (scan.lineFeed) {
        step.status = HeaderStatus::Complete;
        scan.complete = true;
        break;
      }
      scan.lineFeed = true;
    } else if (byte != '\r') {
      scan.lineFeed = false;
    }
  }
  scan.length += step.used;
  if (step.status == HeaderStatus::More && scan.length == kHeaderLimit) step.status = HeaderStatus::Full;
  return step;
}

BodyParser::BodyParser(BodyMode framing, std::uint64_t length)
    : framing_(framing),
      phase_(framing == BodyMode::Chunked ? Phase::Digits : Phase::Data),
      left_(framing == BodyMode::Length ? length : kNoBodyLength) {
  if (framing == BodyMode::Length && length == 0) phase_ = Phase::Done;
}

std::uint64_t BodyParser::DataAhead() const { return phase_ == Phase::Data ? left_ : 0; }

void BodyParser::SkipData(std::uint64_t n) {
  // More than DataAhead would be body bytes the framing never allowed for.
  assert(n <= DataAhead());
  if (phase_ != Phase::Data || framing_ == BodyMode::ToClose) return;
  left_ -= n;
  if (left_ == 0) phase_ = framing_ == BodyMode::Length ? Phase::Done : Phase::DataEnd;
}

Incomplete BodyParser::AtClose() const {
  switch (phase_) {
    case Phase::Done:
      return Incomplete::No;
    case Phase::Bad:
      return Incomplete::BadSizeLine;
    default:
      break;
  }
  switch (framing_) {
    case BodyMode::Length:
      return Incomplete::BeforeLength;
    case BodyMode::Chunked:
      return Incomplete::BeforeLastChunk;
    case BodyMode::ToClose:
      break;
  }
  return Incomplete::No;
}

BodyStep BodyParser::Parse(const char* bytes, std::size_t n, bool framingOnly) {
  BodyStep step;
  auto bad = [&](ChunkFault fault) {
    phase_ = Phase::Bad;
    fault_ = fault;
    step.status = BodyStatus::BadSizeLine;
    return step;
  };
  while (step.used < n) {
    if (phase_ == Phase::Data) {
      if (framingOnly) break;
      std::uint64_t span = std::min<std::uint64_t>(left_, n - step.used);
      step.data = static_cast<std::size_t>(span);
      step.used += step.data;
      SkipData(span);
      break;
    }
    if (phase_ == Phase::Done || phase_ == Phase::Bad) break;
    char c = bytes[step.used++];
    if (phase_ == Phase::DataEnd || phase_ == Phase::DataLineFeed) {
      // The chunk's data ends with CR LF, or with a bare LF as peers accept.
      if (c == '\n') {
        phase_ = Phase::Digits;
      } else if (c == '\r' && phase_ == Phase::DataEnd) {
        phase_ = Phase::DataLineFeed;
      } else {
        return bad(ChunkFault::NoDataEnd);
      }
      continue;
    }
    // The chunk-size line up to its LF: hexadecimal digits (any number of leading zeros, at
    // most 63 bits), then optional space or tab, then an extension after ";" or the line end.
    // Anything else, or a line longer than the bound, is no size line, and reading stops at
    // the byte that shows it.
    ++lineLength_;
    if (c != '\n' && lineLength_ >= kSizeLineLimit) return bad(ChunkFault::LineTooLong);  // no room left for its LF
    if (c == '\n') {
      if (!digits_) return bad(ChunkFault::NoDigits);
      left_ = size_;
      size_ = 0;
      lineLength_ = 0;
      digits_ = false;
      if (left_ == 0) {
        phase_ = Phase::Done;
        break;
      }
      phase_ = Phase::Data;
      continue;
    }
    switch (phase_) {
      case Phase::Digits:
        if (int digit = HexValue(c); digit >= 0) {
          if (size_ > (kLargestChunk - static_cast<std::uint64_t>(digit)) / 16) return bad(ChunkFault::TooLarge);
          size_ = size_ * 16 + static_cast<std::uint64_t>(digit);
          digits_ = true;
          continue;
        }
        if (!digits_) return bad(ChunkFault::NoDigits);
        phase_ = Phase::AfterDigits;
        [[fallthrough]];
      case Phase::AfterDigits:
        if (c == ' ' || c == '\t') continue;
        if (c == ';') {
          phase_ = Phase::Extension;
        } else if (c == '\r') {
          phase_ = Phase::LineEnd;
        } else {
          return bad(ChunkFault::StrayByte);
        }
        continue;
      case Phase::Extension:
        continue;
      default:
        return bad(ChunkFault::NoLineFeed);  // LineEnd
    }
  }
  if (phase_ == Phase::Done) step.status = BodyStatus::End;
  if (phase_ == Phase::Bad) step.status = BodyStatus::BadSizeLine;
  return step;
}
