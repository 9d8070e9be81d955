// number32_test.cc - strtol and strtoul as they behave where long is 32 bits.
#include "text/number32.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Out of range values stop at the nearest limit, but *end still moves past all the digits: twenty
// nines give INT32_MAX and offset 20. Without any digit *end is the start of the text, before
// blanks and sign, so "  -" gives 0.
TEST(StrToLong32, SaturatesAtThirtyTwoBits) {
  struct Case {
    const char* text;
    int base;
    std::int32_t expected;
    int end;  // offset of *end
  };
  // 4294967496 is 2^32 + 200, so cutting it to 32 bits would give 200. "0x" without a hex digit
  // after it is just the number 0, which ends before the x.
  const Case cases[] = {
      {"42", 10, 42, 2},
      {"2147483647", 10, INT32_MAX, 10},
      {"2147483648", 10, INT32_MAX, 10},
      {"4294967496", 10, INT32_MAX, 10},
      {"99999999999999999999", 10, INT32_MAX, 20},
      {"-1", 10, -1, 2},
      {"-2147483648", 10, INT32_MIN, 11},
      {"-2147483649", 10, INT32_MIN, 11},
      {"+17", 10, 17, 3},
      {" \t\n\v\f\r42", 10, 42, 8},
      {"12abc", 10, 12, 2},
      {"010", 10, 10, 3},
      {"0x1A", 0, 26, 4},
      {"0X1a", 16, 26, 4},
      {"1A", 16, 26, 2},
      {"-0x10", 0, -16, 5},
      {"017", 0, 15, 3},
      {"09", 0, 0, 1},
      {"0x", 0, 0, 1},
      {"0x", 16, 0, 1},
      {"0xg", 16, 0, 1},
      {"0x1A", 10, 0, 1},
      {"z", 36, 35, 1},
      {"", 10, 0, 0},
      {"abc", 10, 0, 0},
      {"+", 10, 0, 0},
      {"  -", 10, 0, 0},
      {"- 1", 10, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << "\" base " << c.base);
    // Starts as null so that a call that never sets it fails the check below.
    const char* end = nullptr;
    EXPECT_EQ(StrToLong32(c.text, &end, c.base), c.expected);
    EXPECT_EQ(end, c.text + c.end);
  }
  EXPECT_EQ(StrToLong32("7", nullptr, 10), 7);
}

// The range is checked before the sign is applied: "-4294967295" fits and wraps to 1, while
// "-4294967296" does not fit and gives all ones, not 0.
TEST(StrToULong32, AllOnesBeyondThirtyTwoBitsAndNegatesModulo) {
  struct Case {
    const char* text;
    int base;
    std::uint32_t expected;
    int end;
  };
  const Case cases[] = {
      {"42", 10, 42, 2},
      {"4294967295", 10, 0xFFFFFFFFu, 10},
      {"4294967296", 10, 0xFFFFFFFFu, 10},
      {"99999999999999999999", 10, 0xFFFFFFFFu, 20},
      {"-1", 10, 0xFFFFFFFFu, 2},
      {"-4294967295", 10, 1, 11},
      {"-4294967296", 10, 0xFFFFFFFFu, 11},
      {"0xFFFFFFFF", 0, 0xFFFFFFFFu, 10},
      {"0x100000000", 16, 0xFFFFFFFFu, 11},
      {"037777777777", 0, 0xFFFFFFFFu, 12},
      {"  12abc", 10, 12, 4},
      {"0x", 0, 0, 1},
      {"", 10, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << "\" base " << c.base);
    const char* end = nullptr;
    EXPECT_EQ(StrToULong32(c.text, &end, c.base), c.expected);
    EXPECT_EQ(end, c.text + c.end);
  }
}

}  // namespace
