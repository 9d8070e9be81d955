// number32.h - strtol and strtoul as they behave where long is 32 bits.
#pragma once

#include <cstdint>

// As strtol: white space, an optional sign, a "0x" prefix for base 16 or 0, octal after a
// leading 0 in base 0. Saturates at 2147483647 and -2147483648. *end (when wanted) points
// past the last digit taken, or at the text itself when there was no number.
std::int32_t StrToLong32(const char* text, const char** end, int base);

// As strtoul: 4294967295 for any magnitude beyond 32 bits; a leading "-" negates modulo
// 2 to the 32nd.
std::uint32_t StrToULong32(const char* text, const char** end, int base);
