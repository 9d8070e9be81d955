// header_fields_test.cc - reading fields of a received header block.
#include "text/header_fields.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exact_block.h"
#include "heap_recorder.h"
#include "text/url.h"

namespace {

// Exercises the functions that read and edit a received header block held as one NUL-terminated
// text. Most tests walk a table of labelled rows, and the label goes into the failure trace. Where
// allocation matters, a HeapRecorder takes over the text heap before the call and afterwards tells
// how many blocks were asked for and how many are still live. The field readers are run on whole
// blocks, on every prefix of one block and with a heap that fails. The last tests cover the
// helpers for stepping over a line, comparing without case and appending formatted text.
TEST(UnfoldHeader, BlanksLineEndsBeforeSpaceOrTab) {
  struct Case {
    const char* label;
    const char* text;
    const char* expected;
  };
  // A run of CR and LF turns into spaces, byte for byte, only when a space or tab follows it; that
  // space or tab stays as it was. In "X: a\r\n\tb" the CR and LF become two spaces and the tab
  // remains, so 8 bytes stay 8. Literals such as "\x0b" "b" are split because a hex escape would
  // otherwise take the b as one more digit.
  const Case cases[] = {
      {"nothing folded", "A: x\r\nB: y\r\n\r\n", "A: x\r\nB: y\r\n\r\n"},
      {"tab fold", "X: a\r\n\tb", "X: a  \tb"},
      {"space fold", "A: x\r\n  y\r\nB: z\r\n\r\n", "A: x    y\r\nB: z\r\n\r\n"},
      {"leading space untouched", " A: x\r\nB: y", " A: x\r\nB: y"},
      {"mixed run blanked whole", "A\n\r\n\r y", "A     y"},
      {"empty line then space", "A\r\n\r\n\tB", "A    \tB"},
      {"bare LF fold", "A\n b", "A  b"},
      {"bare CR fold", "A\r b", "A  b"},
      {"run at the start", "\r\n x", "   x"},
      {"run at the end", "A: x\r\n", "A: x\r\n"},
      {"other control byte after run", "A\r\n\x0b" "b", "A\r\n\x0b" "b"},
      {"high byte after run", "A\r\n\xa0" "b", "A\r\n\xa0" "b"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // UnfoldHeader writes into the text it is given, so each row needs a writable copy of its
    // literal.
    std::string text = c.text;
    EXPECT_EQ(UnfoldHeader(text.data()), 0);
    EXPECT_EQ(text, c.expected);
    EXPECT_EQ(std::strlen(text.c_str()), text.size());
  }
}

TEST(FindHeaderField, WholeValueWithoutTheBlanksAroundIt) {
  struct Case {
    const char* label;
    const char* block;
    const char* name;
    std::optional<std::string> expected;  // nullopt: null
  };
  // The name is passed with its colon, so "Content-Length : 12" does not match, and "Locations:"
  // fails at the s. Only LF ends a line: a CR just before it is trimmed with the other blanks,
  // while a CR inside the value stays. A field with an empty value gives an empty string, and null
  // is left for a field that was not found.
  const Case cases[] = {
      {"all fields different", "HTTP/1.1 200 OK\r\nServer: s\r\nDate: d\r\n\r\n", "Location:", std::nullopt},
      {"case folded, spaces inside stay", "HTTP/1.1 302 Found\r\nlocation:   /a/b c\r\n\r\n", "Location:", "/a/b c"},
      {"blanks around go", "Location: \t /m o o.html/42 \t \r\n", "Location:", "/m o o.html/42"},
      {"a tab inside stays", "Location: /a\tb\r\n", "Location:", "/a\tb"},
      {"a CR inside stays", "Location: /a\rb\r\n", "Location:", "/a\rb"},
      {"empty value at the end", "HTTP/1.1 302 Found\r\nLocation:\r\n\r\n", "Location:", ""},
      {"high bytes stay in the value", "Location: ab\xe9" "cd\r\n", "Location:", "ab\xe9" "cd"},
      {"control bytes stay in the value", "Location: a\x01" "b\x1b[2J\r\n", "Location:", "a\x01" "b\x1b[2J"},
      {"0x7F stays", "Location: a\x7f" "b\r\n", "Location:", "a\x7f" "b"},
      {"parameters stay", "Content-Type: text/html; charset=x\r\n", "Content-Type:", "text/html; charset=x"},
      {"no space after the colon", "Content-Length:12\r\n\r\n", "Content-Length:", "12"},
      {"tabs after the colon", "Location:\t \t/t\r\n", "Location:", "/t"},
      {"space before the colon", "Content-Length : 12\r\n\r\n", "Content-Length:", std::nullopt},
      {"nothing after the colon ends with the line", "Location:\r\nX-Next: v\r\n\r\n", "Location:", ""},
      {"spaces only after the colon", "Location:   \r\nX-Next: v\r\n", "Location:", ""},
      {"bare LF ends the value too", "Location:\nX-Next: v\n", "Location:", ""},
      {"upper case name in block", "CONTENT-LENGTH: 5\r\n", "Content-Length:", "5"},
      {"name without colon", "Content-Length 5\r\n", "Content-Length:", std::nullopt},
      {"beginning of the name", "Content: 5\r\n", "Content-Length:", std::nullopt},
      {"one letter of the name", "L /a\r\n", "Location:", std::nullopt},
      {"longer name never matches", "Locations: /x\r\n", "Location:", std::nullopt},
      {"only the start of a line", "X-A: Location: /x\r\n", "Location:", std::nullopt},
      {"first matching line wins", "Location: /a\r\nLocation: /b\r\n", "Location:", "/a"},
      {"blank lines and indent skipped", "\r\n\r\n  Location: /a", "Location:", "/a"},
      {"high byte before the name", "\xe9Location: /a", "Location:", std::nullopt},
      {"high byte first in the value", "Location: \xe9/a b", "Location:", "\xe9/a b"},
      {"no LF after a mismatch", "HTTP/1.1 200 OK", "Location:", std::nullopt},
      {"CR alone is no line end", "X: a\rLocation: /x\r\n", "Location:", std::nullopt},
      {"match on the last line without LF", "A: b\r\nLocation: /z", "Location:", "/z"},
      {"name cut by the end", "Locat", "Location:", std::nullopt},
      {"empty block", "", "Location:", std::nullopt},
      {"separators only", " \r\n\t\r\n", "Location:", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new recorder for each row starts the counts at zero, and its destructor puts the former
    // heap calls back before the next row.
    HeapRecorder heap;
    char* value = FindHeaderField(c.block, c.name);
    if (!c.expected) {
      EXPECT_EQ(value, nullptr);
      // A search that finds nothing must not allocate at all, so memory is asked for only once a
      // line has matched.
      EXPECT_EQ(heap.Allocations(), 0);
      continue;
    }
    // Building a std::string from null is undefined, so the test has to stop here and not merely
    // note the failure.
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(std::string(value), *c.expected);
    // The block holds the trimmed value and its NUL and no more: "/a/b c" has 6 characters, so 7
    // bytes. SizeOf gives 0 for a pointer it did not record, so this also shows that the value
    // came from the text heap.
    EXPECT_EQ(heap.SizeOf(value), c.expected->size() + 1);
    // The value has to be released while the recorder is still installed, since only its Release
    // takes the block off the live list.
    FreeString(&value);
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
}

// Every prefix of a block, each ending right after its NUL: a cut anywhere (inside a name,
// after a colon, inside a line end) must neither read past the NUL nor leak.
TEST(FindHeaderField, EveryPrefixStaysInsideTheText) {
  const std::string block =
      "HTTP/1.1 200 OK\r\nServer: s\r\n folded\r\nContent-Length: 12\r\n"
      "Transfer-Encoding: chunked\r\nLocation:\r\n\r\n";
  // No line of the block begins with "X:", so that search runs to the end of every prefix.
  const char* names[] = {"Location:", "Content-Length:", "Transfer-Encoding:", "X:"};
  HeapRecorder heap;
  // The bounds take in both the empty text, which is a lone NUL, and the whole block.
  for (std::size_t size = 0; size <= block.size(); ++size) {
    SCOPED_TRACE(size);
    // UnfoldHeader changes the text, so each size gets a new copy, and that call comes last so
    // that the other readers still meet the fold as it was received.
    std::unique_ptr<char[]> prefix = ExactCopy(block.substr(0, size));
    for (const char* name : names) {
      char* value = FindHeaderField(prefix.get(), name);
      // Value is null whenever the prefix lacks the field, so this loop also relies on FreeString
      // taking a pointer to null.
      FreeString(&value);
    }
    // The results of these calls are ignored on purpose: a cut block may give different answers at
    // each size, and only the reads and writes matter here.
    std::uint64_t length = 0;
    ReadContentLength(prefix.get(), &length);
    HasTransferEncoding(prefix.get());
    GetTransferEncoding(prefix.get());
    ParseStatusCode(prefix.get());
    NextLine(prefix.get());
    UnfoldHeader(prefix.get());
    EXPECT_EQ(prefix[size], '\0');
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(FindHeaderField, NullWhenMemoryIsShort) {
  HeapRecorder heap;
  heap.FailEveryAllocation();
  // The field is present, so null here means that memory ran out. A caller cannot tell this from a
  // missing field by the result alone.
  EXPECT_EQ(FindHeaderField("Location: /a\r\n", "Location:"), nullptr);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(ParseStatusCode, TakesOnlyAWellFormedStatusLine) {
  struct Case {
    const char* label;
    const char* text;
    std::int32_t expected;
  };
  // The rows keep only a pointer into this string, so it must be declared before the table and
  // outlive it.
  const std::string longVersion = "HTTP/1.0" + std::string(100, '7') + " 200 OK\r\n\r\n";
  // The form is strict: "HTTP/", one digit, a dot, one digit, one space and exactly three digits,
  // followed by a space, a line end or the end of the text. The code is read as decimal, so "020"
  // gives 20 and not the octal 16. Since "000" gives 0, failure has to be the separate value -1.
  const Case cases[] = {
      {"ok", "HTTP/1.1 200 OK", 200},
      {"whole block", "HTTP/1.1 302 Found\r\nLocation: /\r\n\r\n", 302},
      {"no reason phrase", "HTTP/1.1 204\r\n\r\n", 204},
      {"empty reason phrase", "HTTP/1.1 200 \r\n", 200},
      {"bare LF", "HTTP/1.0 404\nServer: s\n\n", 404},
      {"the text's end", "HTTP/1.1 302", 302},
      {"another version", "HTTP/2.7 999 X", 999},
      {"zeros", "HTTP/1.1 000 X", 0},
      {"leading zero", "HTTP/1.1 020 X", 20},
      {"leading spaces", "  HTTP/1.0 404 Not Found", -1},
      {"a line before it", "\r\nHTTP/1.1 200 OK\r\n", -1},
      {"four digits", "HTTP/1.1 1000 X", -1},
      {"two digits", "HTTP/1.1 20 X", -1},
      {"negative", "HTTP/1.1 -200", -1},
      {"plus sign", "HTTP/1.1 +200", -1},
      {"hex", "HTTP/1.1 0x1F", -1},
      {"no number", "HTTP/1.1 OK", -1},
      {"version only", "HTTP/1.1", -1},
      {"number on the next line", "HTTP/1.1\r\n 201", -1},
      {"two spaces", "HTTP/1.1  200 OK", -1},
      {"tab", "HTTP/1.1\t200 OK", -1},
      {"letter after the code", "HTTP/1.1 200OK", -1},
      {"tab after the code", "HTTP/1.1 200\tOK", -1},
      {"CR alone after the code", "HTTP/1.1 200\rX", -1},
      {"lower case name", "http/1.1 200 OK", -1},
      {"another name", "ICY/1.1 200 OK", -1},
      {"prefix", "XHTTP/1.1 200 OK", -1},
      {"high byte before the version", "\xe9HTTP/1.1 200", -1},
      {"two-digit major version", "HTTP/11.1 200 OK", -1},
      {"no minor version", "HTTP/1 200 OK", -1},
      {"100 digits of version", longVersion.c_str(), -1},
      {"cut in the version", "HTTP/1.", -1},
      {"cut in the code", "HTTP/1.1 20", -1},
      {"empty", "", -1},
      {"separators only", "  \r\n\t ", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ParseStatusCode(c.text), c.expected);
  }
}

TEST(ReadContentLength, OneNumberInEveryFieldAndMember) {
  struct Case {
    const char* label;
    const char* block;
    LengthField expected;
    std::uint64_t length = 0;  // when Valid
  };
  // Members are compared as numbers, so "5,005" is 5 twice and valid. Empty members are skipped,
  // but a field left with no number is invalid even beside a good one. Too large a number must be
  // refused before it wraps: 2^64 would become 0, and 99999999999999999999 would become
  // 7766279631452241919, which is below 2^63 and would look valid.
  const Case cases[] = {
      {"absent", "HTTP/1.1 200 OK\r\nServer: s\r\n\r\n", LengthField::Absent},
      {"plain", "HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\n", LengthField::Valid, 1234},
      {"lower case, no space", "content-length:5\r\n", LengthField::Valid, 5},
      {"zero", "Content-Length: 0\r\n", LengthField::Valid, 0},
      {"space and tab around", "Content-Length: \t 42 \t\r\n", LengthField::Valid, 42},
      {"leading zeros are decimal", "Content-Length: 0012\r\n", LengthField::Valid, 12},
      {"past 32 bits", "Content-Length: 4294967296\r\n", LengthField::Valid, 4294967296u},
      // 63 bits at most: no larger number can be a file's size, nor meet a marker.
      {"2^63 - 1", "Content-Length: 9223372036854775807\r\n", LengthField::Valid, 9223372036854775807u},
      {"2^63 - 1 with leading zeros", "Content-Length: 009223372036854775807\r\n", LengthField::Valid,
       9223372036854775807u},
      {"2^63", "Content-Length: 9223372036854775808\r\n", LengthField::Invalid},
      {"2^64 - 1, all ones", "Content-Length: 18446744073709551615\r\n", LengthField::Invalid},
      {"2^64", "Content-Length: 18446744073709551616\r\n", LengthField::Invalid},
      {"past 64 bits", "Content-Length: 99999999999999999999\r\n", LengthField::Invalid},
      {"past 63 bits beside a number", "Content-Length: 5\r\nContent-Length: 9223372036854775808\r\n",
       LengthField::Invalid},
      {"a list of equal members", "Content-Length: 5, 5\r\n", LengthField::Valid, 5},
      {"a list without blanks", "Content-Length: 5,005\r\n", LengthField::Valid, 5},
      {"empty members passed over", "Content-Length: , 5 , ,5,\r\n", LengthField::Valid, 5},
      {"two fields that agree", "Content-Length: 7\r\nX: y\r\nContent-Length: 007\r\n", LengthField::Valid, 7},
      {"a list and a field that agree", "Content-Length: 3, 3\r\nContent-Length: 3\r\n", LengthField::Valid, 3},
      {"the last line without LF", "A: b\r\nContent-Length: 9", LengthField::Valid, 9},
      {"letters", "Content-Length: abc\r\n", LengthField::Invalid},
      {"digits then letters", "Content-Length: 6badness\r\n", LengthField::Invalid},
      {"minus", "Content-Length: -6\r\n", LengthField::Invalid},
      {"plus sign", "Content-Length: +3\r\n", LengthField::Invalid},
      {"a space inside", "Content-Length: 5 5\r\n", LengthField::Invalid},
      {"a fraction", "Content-Length: 5.0\r\n", LengthField::Invalid},
      {"hex", "Content-Length: 0x5\r\n", LengthField::Invalid},
      {"empty value", "Content-Length:\r\n\r\n", LengthField::Invalid},
      {"commas only", "Content-Length: , ,\r\n", LengthField::Invalid},
      {"high byte after the digits", "Content-Length: 12\xe9\r\n", LengthField::Invalid},
      {"members that differ", "Content-Length: 5, 6\r\n", LengthField::Invalid},
      {"two fields that differ", "Content-Length: 44\r\nContent-Length: 6\r\n", LengthField::Invalid},
      {"a list and a field that differ", "Content-Length: 3, 3\r\nContent-Length: 4\r\n", LengthField::Invalid},
      {"a valid field and an invalid one", "Content-Length: 7\r\nContent-Length: 7x\r\n", LengthField::Invalid},
      {"a valid field and an empty one", "Content-Length: 7\r\nContent-Length: \r\n", LengthField::Invalid},
      {"not on the next line", "Content-Length:\r\n12\r\n", LengthField::Invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    HeapRecorder heap;
    // No row expects 12345, so finding it afterwards shows that the output was left alone for an
    // absent or invalid length.
    std::uint64_t length = 12345;
    EXPECT_EQ(ReadContentLength(c.block, &length), c.expected);
    EXPECT_EQ(length, c.expected == LengthField::Valid ? c.length : 12345u) << "written only when valid";
    // GetContentLength gives nullopt for both Absent and Invalid; a caller that must tell them
    // apart needs ReadContentLength.
    std::optional<std::uint64_t> valid;
    if (c.expected == LengthField::Valid) valid = c.length;
    EXPECT_EQ(GetContentLength(c.block), valid);
    EXPECT_EQ(heap.Allocations(), 0);
  }
}

// Any coding, chunked or not, overrides a Content-Length; a field that names none does not.
TEST(HasTransferEncoding, WhenAFieldNamesACoding) {
  struct Case {
    std::vector<const char*> values;  // one field line each; none: no field
    bool expected;
  };
  const Case cases[] = {
      {{}, false},           {{""}, false},         {{" , \t,"}, false},     {{"", ""}, false},
      {{"chunked"}, true},   {{"gzip"}, true},      {{"identity"}, true},   {{"", "gzip"}, true},
      {{", x ,"}, true},
  };
  for (const Case& c : cases) {
    // "Transfer-Encodings" has one letter too many, and the later "X: chunked" has a coding's name
    // under another field. Neither may count, or the rows without a coding would come out true.
    std::string block = "HTTP/1.1 200 OK\r\nTransfer-Encodings: gzip\r\n";
    for (const char* value : c.values) block += std::string("Transfer-Encoding:") + value + "\r\n";
    block += "X: chunked\r\n\r\n";
    SCOPED_TRACE(block);
    HeapRecorder heap;
    EXPECT_EQ(HasTransferEncoding(block.c_str()), c.expected);
    EXPECT_EQ(heap.Allocations(), 0);
  }
}

TEST(GetTransferEncoding, ChunkedWhenItIsTheLastCoding) {
  struct Case {
    std::vector<const char*> values;  // one field line each; none: no field
    TransferMode expected;
  };
  // The field lines are read as one list, and its last member that is not empty decides: "gzip ,
  // \t chunked , " is Chunked, while "chunked" followed by a "gzip" line is not. Identity counts
  // only when it stands alone. Unspecified covers both no field and an unhandled coding such as
  // gzip, and HasTransferEncoding tells those two apart.
  const Case cases[] = {
      {{}, TransferMode::Unspecified},
      {{"chunked"}, TransferMode::Chunked},
      {{"Chunked"}, TransferMode::Chunked},
      {{"CHUNKED \t"}, TransferMode::Chunked},
      {{"gzip, chunked"}, TransferMode::Chunked},
      {{"gzip,chunked"}, TransferMode::Chunked},
      {{"gzip , \t chunked , "}, TransferMode::Chunked},
      {{"gzip", "chunked"}, TransferMode::Chunked},
      {{"chunked", ""}, TransferMode::Chunked},
      {{"chunked, gzip"}, TransferMode::Unspecified},
      {{"chunked", "gzip"}, TransferMode::Unspecified},
      {{"chunk"}, TransferMode::Unspecified},
      {{"c"}, TransferMode::Unspecified},
      {{"chunked\xe9"}, TransferMode::Unspecified},
      {{"chunked;q=1"}, TransferMode::Unspecified},
      {{"chunkedx"}, TransferMode::Unspecified},
      {{"identity"}, TransferMode::Identity},
      {{" Identity "}, TransferMode::Identity},
      {{"id"}, TransferMode::Unspecified},
      {{"identity, identity"}, TransferMode::Unspecified},
      {{"gzip, identity"}, TransferMode::Unspecified},
      {{""}, TransferMode::Unspecified},
      {{" , "}, TransferMode::Unspecified},
      {{"gzip"}, TransferMode::Unspecified},
  };
  for (const Case& c : cases) {
    std::string block = "HTTP/1.1 200 OK\r\nServer: s\r\n";
    for (const char* value : c.values) block += std::string("Transfer-Encoding:") + value + "\r\n";
    block += "X: chunked\r\n\r\n";
    SCOPED_TRACE(block);
    HeapRecorder heap;
    EXPECT_EQ(GetTransferEncoding(block.c_str()), c.expected);
    EXPECT_EQ(heap.Allocations(), 0);
  }
}

// Both read the value in place, so a short heap cannot make a chunked body look plain.
TEST(GetTransferEncoding, NeedsNoMemory) {
  HeapRecorder heap;
  heap.FailEveryAllocation();
  EXPECT_EQ(GetTransferEncoding("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"), TransferMode::Chunked);
  EXPECT_EQ(GetContentLength("HTTP/1.1 200 OK\r\nContent-Length: 42\r\n\r\n"), 42u);
  std::uint64_t length = 0;
  EXPECT_EQ(ReadContentLength("HTTP/1.1 200 OK\r\nContent-Length: 4, 4\r\n\r\n", &length), LengthField::Valid);
  EXPECT_EQ(length, 4u);
  EXPECT_TRUE(HasTransferEncoding("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n"));
  // The recorder counts a request before it refuses it, so zero means that nothing was even asked
  // for, not just that nothing was handed out.
  EXPECT_EQ(heap.Allocations(), 0);
}

TEST(NextLine, PastTheFirstLineFeed) {
  struct Case {
    const char* label;
    const char* text;
    std::size_t offset;
  };
  // Without an LF the result is the position of the NUL, as "ab" gives offset 2, so a loop over
  // lines ends on an empty text.
  const Case cases[] = {
      {"CR LF", "a\r\nb", 3},
      {"no LF", "ab", 2},
      {"empty", "", 0},
      {"LF only", "\n", 1},
      {"first of several", "a\nb\nc", 2},
      {"CR alone is no line end", "a\rb", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // EXPECT_EQ compares char pointers by address, so this checks the position itself and not
    // merely equal text.
    EXPECT_EQ(NextLine(c.text), c.text + c.offset);
    std::string writable = c.text;
    EXPECT_EQ(NextLine(writable.data()), writable.data() + c.offset);
  }
}

TEST(CompareNoCase, SignedBytesAsciiFoldAtLeastOnePair) {
  struct Case {
    const char* label;
    const char* first;
    const char* second;
    std::int32_t n;
    std::int32_t expected;
  };
  // The result is the first byte minus the second, after a to z are made upper case and with bytes
  // taken as signed: 0xE9 is -23, so against 'a' it gives -23 - 65 = -88. "[" and "{" lie 32 apart
  // just as letters do, so folding by that bit alone would wrongly make them equal. Zero or
  // negative n still compares one pair.
  const Case cases[] = {
      {"n 0 compares the first pair", "abc", "xbc", 0, 'A' - 'X'},
      {"n 0 with equal first pair", "ab", "ax", 0, 0},
      {"negative n compares the first pair", "xb", "ab", -5, 'X' - 'A'},
      {"most negative n", "ab", "ax", INT32_MIN, 0},
      {"equal over n", "abc", "ABD", 2, 0},
      {"differs at n", "abc", "ABD", 3, -1},
      {"n 1 same letter other case", "z", "Z", 1, 0},
      {"common NUL before n", "abc", "ABC", 100, 0},
      {"first text shorter", "ab", "abc", 3, -'C'},
      {"second text shorter", "abc", "ab", 3, 'C'},
      {"high byte is negative", "\xe9", "a", 1, -23 - 'A'},
      {"high bytes are not folded", "\xe9", "\xc9", 1, -23 - -55},
      {"brackets are not letters", "[", "{", 1, '[' - '{'},
      {"at sign and backquote", "@", "`", 1, '@' - '`'},
      {"both empty", "", "", 5, 0},
      {"both empty, n 0", "", "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(CompareNoCase(c.first, c.second, c.n), c.expected);
  }
}

TEST(CompareNoCase, ReadsNoFurtherThanN) {
  std::unique_ptr<char[]> first = Unterminated("Ab");
  std::unique_ptr<char[]> second = Unterminated("aB");
  // Both pairs match, so only n can stop the comparison here; one step more would read past the
  // two letters.
  EXPECT_EQ(CompareNoCase(first.get(), second.get(), 2), 0);
  std::unique_ptr<char[]> one = Unterminated("q");
  EXPECT_EQ(CompareNoCase(one.get(), "Q", 0), 0);
}

TEST(AppendFormat, AppendsWithinTheCapacity) {
  struct Case {
    const char* label;
    std::int32_t capacity;
    const char* text;
    int value;
    const char* expected;
    std::int32_t result;
  };
  // The result is the number of characters added, without the NUL, or -1 if they did not all fit;
  // what did fit stays in the buffer. Capacity 8 has room for 7 characters, so "abc" with 12345
  // becomes "abc1234" and -1, while 1234 fits exactly and gives 4.
  const Case cases[] = {
      {"cut to fit", 8, "abc", 12345, "abc1234", -1},
      {"fits", 8, "abc", 12, "abc12", 2},
      {"fits with its NUL exactly", 8, "abc", 1234, "abc1234", 4},
      {"empty buffer", 4, "", 123, "123", 3},
      {"room for the NUL only", 4, "abc", 1, "abc", -1},
      {"negative number", 8, "", -42, "-42", 3},
      // Without a NUL inside the capacity there is no text to append to.
      {"text as long as the capacity", 3, "abc", 1, "abc", -1},
      {"text longer than the capacity", 2, "abc", 1, "abc", -1},
      {"capacity zero", 0, "", 1, "", -1},
      {"negative capacity", -1, "", 1, "", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A canary after the capacity shows any write beyond it.
    char buffer[32];
    // The fill comes before the text is copied in, so every byte after the text's NUL starts as
    // '#'.
    std::memset(buffer, '#', sizeof buffer);
    std::memcpy(buffer, c.text, std::strlen(c.text) + 1);
    EXPECT_EQ(AppendFormat(buffer, c.capacity, "%d", c.value), c.result);
    EXPECT_STREQ(buffer, c.expected);
    // The check starts past both the capacity and the text placed by the test: capacity 2 with
    // "abc" gives max(2, 4) = 4. A negative capacity is made 0 before the cast, as -1 would turn
    // into a huge size and the loop would check nothing.
    std::size_t untouched = std::max<std::size_t>(c.capacity > 0 ? static_cast<std::size_t>(c.capacity) : 0,
                                                  std::strlen(c.text) + 1);
    for (std::size_t i = untouched; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], '#') << "byte " << i;
  }
}

TEST(AppendFormat, FormatsLikePrintf) {
  char buffer[64] = "GET ";
  // The path is an argument and not part of the format, so its "%20" is copied as it stands. The
  // count is 6 + 1 + 8 + 2 = 17, without the "GET " already there.
  EXPECT_EQ(AppendFormat(buffer, sizeof buffer, "%s %s\r\n", "/a%20b", "HTTP/1.1"), 17);
  EXPECT_STREQ(buffer, "GET /a%20b HTTP/1.1\r\n");
  // Adding nothing is a success and returns 0, which stays distinct from the -1 for text that was
  // cut.
  EXPECT_EQ(AppendFormat(buffer, sizeof buffer, "%s", ""), 0);
  EXPECT_STREQ(buffer, "GET /a%20b HTTP/1.1\r\n");
}

}  // namespace
