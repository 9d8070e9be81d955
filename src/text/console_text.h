// console_text.h - bytes to print made the UTF-16 text that a Windows console shows.
#pragma once

#include <cstddef>
#include <string>

// bytes decoded as UTF-8; each byte that does not begin a valid UTF-8 sequence (an overlong
// form, a surrogate, past U+10FFFF, cut short) becomes the character code page 1252 gives
// it, and decoding goes on at the next byte. Never fails; an empty input gives "".
std::u16string ConsoleText(const char* bytes, std::size_t count);
