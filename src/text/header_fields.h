// header_fields.h - reading fields of a received header block.
#pragma once

#include <cstdint>

enum class TransferMode : int { Unspecified = 0, Identity = 1, Chunked = 2 };

// Joins folded lines in place: every CR/LF run followed by a space or tab becomes
// spaces. The length never changes. Returns 0.
int UnfoldHeader(char* text);

// The first word of the value of the first field called name (given with its colon, and
// matched whole, case folded), up to a space or a byte below 0x20, as a new heap text,
// possibly empty; the value ends with its line. Null when the field is absent or memory
// is short.
char* FindHeaderField(const char* block, const char* name);

// The status code 0 to 999 of the status line the text begins with, or -1.
std::int32_t ParseStatusCode(const char* text);

inline constexpr std::uint64_t kNoContentLength = ~std::uint64_t{0};

// The Content-Length: decimal digits with optional space or tab around them, the same in
// every field of that name. kNoContentLength when absent or not such a number. Needs no memory.
std::uint64_t GetContentLength(const char* block);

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
