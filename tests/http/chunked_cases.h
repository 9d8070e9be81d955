// chunked_cases.h - chunked bodies and where their framing ends or breaks, for the tests of
// the parser and of the body read from a connection alike.
#pragma once

#include <string>
#include <vector>

#include "http/response_parser.h"
#include "support/wire_bytes.h"

namespace chunkedtest {

// One body cut in two at the byte that settles its fate: part runs up to and including that byte,
// rest is what must stay unread. For "one chunk" the split falls after "0\r\n", so the final empty
// line, or a trailer, belongs to rest.
struct ChunkedCase {
  const char* label;
  std::string part;  // the bytes the body takes: up to its end, or to the byte that breaks it
  std::string rest;  // what follows, not taken; for a body cut at the close, nothing
  // The data decoded from part without sizes, extensions and line ends. It also holds what came
  // before a break: "3\r\nabc\r\n-" still yields "abc".
  std::string body;
  BodyStatus status;  // after the last byte of part; More: the close cut the body
  ChunkFault fault = ChunkFault::None;  // the rule a broken framing broke
};

// Builds the table anew on each call. The s suffix matters in rows with a NUL: without it the
// literal would end there and the row would lose its last bytes.
inline std::vector<ChunkedCase> ChunkedCases() {
  using namespace std::string_literals;
  // 26 bytes, which is 1a in hex, so the sizes "1a" and "1A" in the rows are this string's length.
  const std::string k26 = "abcdefghijklmnopqrstuvwxyz";
  // 307200 bytes in a single chunk, for a body far larger than the other rows' chunks.
  const std::string large = wiretest::RandomBytes(300 * 1024, 7);
  std::string sixteen;
  std::string sixteenBody;
  for (int i = 0; i < 20; ++i) {
    // The second argument changes with i so that the chunks are not all asked for alike; 20 of 16
    // KiB make 320 KiB.
    std::string data = wiretest::RandomBytes(16 * 1024, 100 + i);
    sixteen += wiretest::Chunk(data);
    sixteenBody += data;
  }
  const auto more = BodyStatus::More;
  const auto end = BodyStatus::End;
  // Every broken row expects this status, even where the fault is after the data and not in a size
  // line; the ChunkFault is what tells them apart.
  const auto bad = BodyStatus::BadSizeLine;
  // The limits are exact. "3;" and 65532 bytes with CR LF make a line of 65536 bytes, which
  // passes; one byte more and the CR is already byte 65536 with no LF, so it breaks there.
  // 8000000000000000 is 2^63 and breaks at its last digit, while 7fffffffffffffff is accepted and
  // merely left unfinished by the close. Rows with More have an empty rest.
  return {
      {"one chunk", "5\r\nhello\r\n0\r\n", "\r\n", "hello", end},
      {"the last chunk's line is the end", "5\r\nhello\r\n0\r\n", "", "hello", end},
      {"no chunk but the last", "0\r\n", "\r\nnext", "", end},
      {"extension", "1a;name=value\r\n" + k26 + "\r\n0\r\n", "\r\nmore", k26, end},
      {"space, tab and an extension", "1a \t; x\r\n" + k26 + "\r\n0\r\n", "\r\n", k26, end},
      {"last chunk with an extension", "3\r\nabc\r\n0;x=y\r\n", "\r\n", "abc", end},
      {"bare LF after the size and the data", "1A\n" + k26 + "\n0\n", "\r\n", k26, end},
      {"bare LF after the data", "3\r\nabc\n2\r\nde\n0\r\n", "\r\n", "abcde", end},
      {"leading zeros", std::string(100, '0') + "1a\r\n" + k26 + "\r\n0\r\n", "\r\n", k26, end},
      {"a long extension", "3;" + std::string(5000, 'e') + "\r\nabc\r\n0\r\n", "\r\n", "abc", end},
      {"trailer is not taken", "3\r\nabc\r\n0\r\n", "X: y\r\n\r\n", "abc", end},
      {"NUL and line ends in the data", "6\r\n\0\r\n\n\0x\r\n0\r\n"s, "\r\n", "\0\r\n\n\0x"s, end},
      {"16 KiB chunks", sixteen + "0\r\n", "\r\nnext", sixteenBody, end},
      {"a chunk of 300 KiB", wiretest::Chunk(large) + "0\r\n", "\r\n", large, end},
      {"leading space", " ", "1A\r\n" + k26 + "\r\n0\r\n\r\n", "", bad, ChunkFault::NoDigits},
      {"0x prefix", "0x", "1a\r\n" + k26 + "\r\n0\r\n\r\n", "", bad, ChunkFault::StrayByte},
      {"plus sign", "+", "3\r\nabc\r\n0\r\n\r\n", "", bad, ChunkFault::NoDigits},
      {"minus sign", "3\r\nabc\r\n-", "1\r\n" + large, "abc", bad, ChunkFault::NoDigits},
      {"no digits", "z", "z\r\nabcdef", "", bad, ChunkFault::NoDigits},
      {"empty size line", "\r", "\nabc", "", bad, ChunkFault::NoDigits},
      {"CR without its LF", "3\rx", "\nabc\r\n0\r\n\r\n", "", bad, ChunkFault::NoLineFeed},
      {"past 63 bits", "8000000000000000", "\r\n" + k26, "", bad, ChunkFault::TooLarge},
      {"far past 63 bits", "fffffffff0000000", "000\r\n" + k26, "", bad, ChunkFault::TooLarge},
      {"NUL ends the number", "3\0"s, "zz\r\nabc\r\n0\r\n\r\n", "", bad, ChunkFault::StrayByte},
      {"a line of the bound", "3;" + std::string(65532, 'e') + "\r\nabc\r\n0\r\n", "\r\n", "abc", end},
      {"a line past the bound", "3;" + std::string(65533, 'e') + "\r", "\nabc\r\n0\r\n\r\n", "", bad, ChunkFault::LineTooLong},
      {"data followed by XY", "5\r\nhelloX", "Y3\r\nabc\r\n0\r\n\r\n", "hello", bad, ChunkFault::NoDataEnd},
      {"data followed by CR and no LF", "5\r\nhello\rX", "3\r\nabc\r\n0\r\n\r\n", "hello", bad, ChunkFault::NoDataEnd},
      {"data followed by a size", "3\r\nabc2", "\r\nde\r\n0\r\n\r\n", "abc", bad, ChunkFault::NoDataEnd},
      {"63 bits, then the close", "7fffffffffffffff\r\n" + k26, "", k26, more},
      {"close in mid-chunk", "3\r\nabc\r\na\r\n12345", "", "abc12345", more},
      {"close in the size line", "3\r\nabc\r\n5", "", "abc", more},
      {"close before the CR LF", "3\r\nabc\r", "", "abc", more},
      {"close before any chunk", "", "", "", more},
  };
}

}  // namespace chunkedtest
