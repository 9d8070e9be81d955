// header_fields.h - reading fields of a received header block.
#pragma once

#include <cstdint>
#include <optional>

enum class TransferMode : int { Unspecified = 0, Identity = 1, Chunked = 2 };

// Joins folded lines in place: every CR/LF run followed by a space or tab becomes
// spaces. The length never changes. Returns 0.
int UnfoldHeader(char* text);

// The value of the first field called name (given with its colon, and matched whole, case
// folded): the rest of its line without the space and tab around it, as a new heap text,
// possibly empty. Null when the field is absent or memory is short.
char* FindHeaderField(const char* block, const char* name);

// The status code of the status line the text begins with: "HTTP/", a digit, ".", a digit,
// a space and three digits, then a space or the line's end. -1 for any other line.
std::int32_t ParseStatusCode(const char* text);

// The largest length a Content-Length may give: past 63 bits no file can hold it.
inline constexpr std::uint64_t kMaxContentLength = (std::uint64_t{1} << 63) - 1;

enum class LengthField {
  Absent,
  Valid,    // every member of every field is the same number
  Invalid,  // a member that is not decimal digits, past kMaxContentLength, or members that differ
};

// The Content-Length of a block: each field a comma-separated list of decimal numbers, space
// or tab around each, empty members passed over. *length is written when Valid only. Needs
// no memory.
LengthField ReadContentLength(const char* block, std::uint64_t* length);

// The Valid Content-Length; none when it is absent or invalid. Needs no memory.
std::optional<std::uint64_t> GetContentLength(const char* block);

// Whether a Transfer-Encoding field names any coding. Needs no memory.
bool HasTransferEncoding(const char* block);

// Chunked when chunked is the last coding of the Transfer-Encoding list, Identity when the
// list is identity alone, Unspecified otherwise or when absent. Needs no memory.
TransferMode GetTransferEncoding(const char* block);

// Past the first LF of text, or at its NUL when there is none.
const char* NextLine(const char* text);
char* NextLine(char* text);

// Case-folded comparison of signed bytes over at most n bytes (at least one pair).
std::int32_t CompareNoCase(const char* first, const char* second, std::int32_t n);

// printf-formats onto the end of the text in buffer (capacity bytes in all). Returns the
// bytes appended, or -1 when the output was cut to fit; -1 without writing anything when
// the buffer holds no NUL within its capacity.
std::int32_t AppendFormat(char* buffer, std::int32_t capacity, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
