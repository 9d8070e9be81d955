// response_parser.h - where a response's header ends and how its body is framed, read from
// bytes as they come, in any split: the caller holds the state and does every read itself.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t kHeaderLimit = 1024 * 1024;
inline constexpr std::size_t kSizeLineLimit = 64 * 1024;  // a whole chunk-size line, its LF included
inline constexpr std::uint64_t kNoBodyLength = ~std::uint64_t{0};

// The header block ends at the first LF that follows another LF with nothing but CRs
// between them, within kHeaderLimit bytes.
struct HeaderScan {
  std::size_t length = 0;  // bytes of the block so far
  bool lineFeed = false;   // an LF came, and since then only CRs
  bool complete = false;   // the block has ended
};

enum class HeaderStatus {
  More,      // the bytes are all the block's, and it goes on
  Complete,  // the block ends with the bytes used
  Full,      // kHeaderLimit bytes and no end: what follows tells a cut from a larger block
};

struct HeaderStep {
  std::size_t used = 0;  // of the bytes given, those that belong to the block
  HeaderStatus status = HeaderStatus::More;
};

// Takes the bytes that belong to the block. Once it is Complete or Full, every call takes
// nothing and says the same.
HeaderStep ScanHeader(HeaderScan& scan, const char* bytes, std::size_t n);

// Why a body whose reads all succeeded is still not whole.
enum class Incomplete {
  No,
  BeforeLength,     // the connection ended before the declared length
  BeforeLastChunk,  // the connection ended before the last chunk
  BadSizeLine,      // a chunk-size line that is no size, or chunk data without its line end
};

// Which rule a chunked body's framing broke (BodyParser::Fault).
enum class ChunkFault {
  None,
  NoDigits,     // a size line that does not start with a hexadecimal digit
  TooLarge,     // a chunk size past 63 bits
  StrayByte,    // after the size, a byte that is no space, tab, ';' or line end
  NoLineFeed,   // a CR in the size line that no LF follows
  LineTooLong,  // a size line of kSizeLineLimit bytes with no LF
  NoDataEnd,    // chunk data that CR LF (or a bare LF) does not follow
};

enum class BodyMode {
  Length,   // the declared length
  Chunked,  // the chunked coding
  ToClose,  // everything until the peer closes
};

enum class BodyStatus {
  More,         // the body goes on
  End,          // the body ended with the bytes used; what follows is not its
  BadSizeLine,  // the last byte used shows a chunk's framing that is none
};

struct BodyStep {
  std::size_t used = 0;  // bytes of the input taken
  std::size_t data = 0;  // of them, the last data bytes are body: at most one span a step
  BodyStatus status = BodyStatus::More;
};

// The framing of one body. A chunked body ends with its last-chunk line: its trailer
// section and the empty line after it are not waited for.
class BodyParser {
 public:
  explicit BodyParser(BodyMode framing, std::uint64_t length = kNoBodyLength);

  // Takes bytes until a span of body data has been found, the input is used up, or the body
  // ends or breaks. Call again with the bytes past used; after End or BadSizeLine every
  // call takes nothing and says the same. With framingOnly it stops where data begins,
  // taking none, for a caller that moves the data itself (see DataAhead).
  BodyStep Parse(const char* bytes, std::size_t n, bool framingOnly = false);

  // Body bytes that may come next with no framing between: the rest of the length or of the
  // chunk, kNoBodyLength until the close; 0 when framing comes next or the body is over.
  std::uint64_t DataAhead() const;
  // n body bytes went past the parser, straight to their place; n must not exceed
  // DataAhead.
  void SkipData(std::uint64_t n);

  bool Ended() const { return phase_ == Phase::Done; }
  bool Broken() const { return phase_ == Phase::Bad; }
  // What a close of the connection here means.
  Incomplete AtClose() const;
  // Why the body broke (BadSizeLine); None while it has not.
  ChunkFault Fault() const { return fault_; }

 private:
  // What the next byte is looked at as. A size line: Digits, then AfterDigits, Extension or
  // LineEnd until its LF, which leads to Data (or Done for the last chunk); a chunk's data
  // is followed by DataEnd (or DataLineFeed after its CR), then the next size line.
  enum class Phase : std::uint8_t {
    Digits,        // the size's hexadecimal digits; at least one before anything else
    AfterDigits,   // space or tab, then ';' (Extension) or CR (LineEnd), or the LF
    Extension,     // anything up to the LF: extensions are not read
    LineEnd,       // the LF after the size line's CR
    Data,          // left_ bytes of data: of the chunk, the length, or all until the close
    DataEnd,       // the CR or bare LF after a chunk's data
    DataLineFeed,  // the LF after that CR
    Done,          // the body is over: nothing more is taken
    Bad,           // the framing broke (fault_ says how): nothing more is taken
  };

  BodyMode framing_;
  Phase phase_;
  std::uint64_t left_;   // of the length, or of the chunk's data
  std::uint64_t size_ = 0;        // the size line's value so far
  std::size_t lineLength_ = 0;    // its bytes so far
  bool digits_ = false;
  ChunkFault fault_ = ChunkFault::None;
};
