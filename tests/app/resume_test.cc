// resume_test.cc - Content-Range as a resumed download reads it, the validator it keeps, and
// the lines it adds to the request.
#include "app/resume.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

TEST(ParseContentRange, BothFormsAndWhatIsNeither) {
  struct Case {
    const char* value;  // null: no such field
    bool valid;
    bool unsatisfied;
    std::uint64_t first, last;
    std::optional<std::uint64_t> length;
  };
  constexpr std::nullopt_t kNone = std::nullopt;
  const Case cases[] = {
      {"bytes 100-199/200", true, false, 100, 199, 200},
      {"BYTES 0-0/1", true, false, 0, 0, 1},
      {"bytes 5-9/*", true, false, 5, 9, kNone},
      {"bytes */200", true, true, 0, 0, 200},
      // 63 bits at most, as for Content-Length: a length of all ones must not read as unknown.
      {"bytes 9223372036854775806-9223372036854775806/9223372036854775807", true, false,
       9223372036854775806u, 9223372036854775806u, 9223372036854775807u},
      {"bytes 8-19/9223372036854775808", false, false, 0, 0, kNone},
      {"bytes 8-19/18446744073709551615", false, false, 0, 0, kNone},
      {"bytes 8-9223372036854775808/*", false, false, 0, 0, kNone},
      {"bytes 9223372036854775808-9223372036854775809/*", false, false, 0, 0, kNone},
      {"bytes */18446744073709551615", false, true, 0, 0, kNone},
      {nullptr, false, false, 0, 0, kNone},
      {"", false, false, 0, 0, kNone},
      {"bytes 100-199", false, false, 100, 199, kNone},
      {"bytes 200-100/300", false, false, 200, 100, kNone},
      {"bytes 100-200/200", false, false, 100, 200, 200},  // past the end
      {"bytes */*", false, true, 0, 0, kNone},
      {"items 0-1/2", false, false, 0, 0, kNone},
      {"bytes -5-9/10", false, false, 0, 0, kNone},
      {"bytes 0-9/10x", false, false, 0, 9, 10},
      {"bytes 0-99999999999999999999/10", false, false, 0, 0, kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "(none)" : c.value);
    std::string block = "HTTP/1.1 206 Partial Content\r\nX-Content-Range: bytes 1-2/3\r\n";
    if (c.value != nullptr) block += std::string("content-range:  ") + c.value + " \r\n";
    block += "\r\n";
    ContentRange range = ParseContentRange(block.c_str());
    EXPECT_EQ(range.valid, c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(range.unsatisfied, c.unsatisfied);
    EXPECT_EQ(range.first, c.first);
    EXPECT_EQ(range.last, c.last);
    EXPECT_EQ(range.length, c.length);
  }
}

// A strong tag is returned with its quotes and wins over the date. A weak tag falls back to
// Last-Modified, and without a date the result is empty, never the weak tag.
TEST(ResponseValidator, StrongETagElseTheDate) {
  struct Case {
    const char* fields;
    const char* validator;
  };
  const Case cases[] = {
      {"ETag: \"abc\"\r\nLast-Modified: Tue, 22 Dec 2026 03:49:36 GMT\r\n", "\"abc\""},
      {"ETag: W/\"abc\"\r\nLast-Modified: Tue, 22 Dec 2026 03:49:36 GMT\r\n", "Tue, 22 Dec 2026 03:49:36 GMT"},
      {"Last-Modified: Tue, 22 Dec 2026 03:49:36 GMT\r\n", "Tue, 22 Dec 2026 03:49:36 GMT"},
      {"ETag: W/\"weak only\"\r\n", ""},
      {"ETag: \"a\x01z\"\r\n", ""},  // nothing that could break the request line
      {"X-ETag: \"not this\"\r\n", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    std::string block = std::string("HTTP/1.1 200 OK\r\n") + c.fields + "\r\n";
    EXPECT_EQ(ResponseValidator(block.c_str()), c.validator);
  }
}

TEST(ResumeLines, RangeThenIfRange) {
  // The offset needs more than 32 bits, and an empty validator adds no If-Range line.
  EXPECT_EQ(ResumeLines(1234567890123, ""), std::vector<std::string>{"Range: bytes=1234567890123-"});
  // An offset of 0 still gives a Range line.
  EXPECT_EQ(ResumeLines(0, "\"v1\""), (std::vector<std::string>{"Range: bytes=0-", "If-Range: \"v1\""}));
  // Nothing read back from the file system may add a line of its own.
  EXPECT_EQ(ResumeLines(7, "\"v1\"\r\nX-Injected: 1"), std::vector<std::string>{"Range: bytes=7-"});
}

}  // namespace
