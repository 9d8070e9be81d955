// utf8.h - reading UTF-8 as RFC 3629 has it, for every place that shows or carries network text.
#pragma once

#include <cstddef>
#include <string_view>

// The length of the well-formed UTF-8 sequence at text[at] (1 for ASCII), its code point in
// *code; 0 when none begins there: a continuation byte, an overlong form, a surrogate, past
// U+10FFFF, or cut short by the end of text.
std::size_t DecodeUtf8(std::string_view text, std::size_t at, char32_t* code);
