// url_test.cc - URL splitting, file names, and the heap texts they deliver.
#include "text/url.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "exact_block.h"
#include "heap_recorder.h"

namespace {

using Text = std::optional<std::string>;  // nullopt: the variable stays as preset
using Port = std::optional<std::uint16_t>;

char kSentinel[] = "untouched";
constexpr std::uint16_t kPresetPort = 4242;

// Checks one text out-parameter: untouched, or a new block of exactly its length plus one.
void ExpectText(const char* part, char* actual, const Text& expected, const HeapRecorder& heap) {
  SCOPED_TRACE(part);
  if (!expected) {
    EXPECT_EQ(actual, kSentinel);
    return;
  }
  ASSERT_NE(actual, kSentinel);
  ASSERT_NE(actual, nullptr);
  EXPECT_EQ(std::string(actual), *expected);
  EXPECT_EQ(heap.SizeOf(actual), expected->size() + 1);
}

void ExpectPort(std::uint16_t actual, const Port& expected) {
  EXPECT_EQ(actual, expected.value_or(kPresetPort));
}

void Release(char*& text) {
  if (text != kSentinel) FreeString(&text);
}

struct SplitCase {
  const char* label;
  const char* url;
  Text scheme = std::nullopt;
  Text host = std::nullopt;
  Port port = std::nullopt;
  Text path = std::nullopt;
};

const SplitCase kSplitCases[] = {
    {.label = "every part", .url = "x://h:81/p?q#f", .scheme = "x", .host = "h", .port = 81, .path = "/p?q#f"},
    {.label = "no path", .url = "x://h", .scheme = "x", .host = "h"},
    {.label = "ends after the scheme", .url = "x://", .scheme = "x"},
    {.label = "host and port without scheme", .url = "h:8080", .host = "h", .port = 8080},
    {.label = "relative location", .url = "/new/path", .host = "", .path = "/new/path"},
    {.label = "empty scheme", .url = "://h/p", .scheme = "", .host = "h", .path = "/p"},
    {.label = "empty host with port", .url = "x://:81/p", .scheme = "x", .host = "", .port = 81, .path = "/p"},
    {.label = "empty host", .url = "x:///p", .scheme = "x", .host = "", .path = "/p"},
    {.label = "query right after host", .url = "x://h?q", .scheme = "x", .host = "h", .path = "?q"},
    {.label = "fragment right after host", .url = "x://h#f", .scheme = "x", .host = "h", .path = "#f"},
    {.label = "port ends the url", .url = "h:81", .host = "h", .port = 81},

    {.label = "port 1", .url = "x://h:1/p", .scheme = "x", .host = "h", .port = 1, .path = "/p"},
    {.label = "port 32767", .url = "x://h:32767/p", .scheme = "x", .host = "h", .port = 32767, .path = "/p"},
    {.label = "port 32768", .url = "x://h:32768/p", .scheme = "x", .host = "h", .path = "/p"},
    {.label = "port 65535", .url = "x://h:65535/p", .scheme = "x", .host = "h", .path = "/p"},
    {.label = "port that wraps to 81 in 16 bits", .url = "x://h:65617/p", .scheme = "x", .host = "h", .path = "/p"},
    {.label = "port that wraps to 81 in 32 bits", .url = "x://h:4294967377/p", .scheme = "x", .host = "h", .path = "/p"},
    {.label = "port 0", .url = "x://h:0/p", .scheme = "x", .host = "h", .path = "/p"},
    {.label = "port -1", .url = "x://h:-1/p", .scheme = "x", .host = "h", .path = "/p"},
    {.label = "colon without digits", .url = "x://h:/p", .scheme = "x", .host = "h", .path = "/p"},
    {.label = "digits then letters", .url = "x://h:80abc/p", .scheme = "x", .host = "h", .port = 80, .path = "abc/p"},
    {.label = "letters after colon", .url = "x://h:abc/p", .scheme = "x", .host = "h", .path = "abc/p"},
    {.label = "space and sign before digits", .url = "x://h: +81/p", .scheme = "x", .host = "h", .port = 81, .path = "/p"},
    {.label = "sign without digits", .url = "x://h:+/p", .scheme = "x", .host = "h", .path = "+/p"},

    {.label = "user information", .url = "x://user:pw@h/p", .scheme = "x", .host = "user", .path = "pw@h/p"},
    {.label = "user information with digits", .url = "x://user:8@h", .scheme = "x", .host = "user", .port = 8, .path = "@h"},

    {.label = "scheme found in a query", .url = "/p?x=y://z", .scheme = "/p?x=y", .host = "z"},
    {.label = "late scheme with every delimiter", .url = "h/p?q#f://z:81/w", .scheme = "h/p?q#f", .host = "z", .port = 81, .path = "/w"},
    {.label = "late scheme ends the url", .url = "h/p://", .scheme = "h/p"},
    {.label = "single slash is no scheme", .url = "x:/h/p", .host = "x", .path = "/h/p"},
    {.label = "later scheme after the first colon", .url = "x:y://z", .host = "x", .path = "y://z"},
    {.label = "later scheme after a port", .url = "h:81/p://z", .host = "h", .port = 81, .path = "/p://z"},
    {.label = "later scheme in a path", .url = "a/b:c://d", .host = "a", .path = "/b:c://d"},
    {.label = "second scheme is host and path", .url = "x://y://h", .scheme = "x", .host = "y", .path = "//h"},

    {.label = "control and high bytes skipped", .url = "\x01\x1f\x80\xffx://h/p", .scheme = "x", .host = "h", .path = "/p"},
    {.label = "leading space kept", .url = " x://h", .scheme = " x", .host = "h"},
    {.label = "high byte inside kept", .url = "x://h\xe9/p", .scheme = "x", .host = "h\xe9", .path = "/p"},
    {.label = "empty url", .url = ""},
    {.label = "skipped bytes only", .url = "\x01\x02\x80"},
    {.label = "null url", .url = nullptr},
};

TEST(SplitUrl, DeliversFoundPartsAndLeavesTheRestUntouched) {
  for (const SplitCase& c : kSplitCases) {
    SCOPED_TRACE(c.label);
    HeapRecorder heap;
    char* scheme = kSentinel;
    char* host = kSentinel;
    char* path = kSentinel;
    std::uint16_t port = kPresetPort;
    SplitUrl(c.url, &scheme, &host, &port, &path);
    ExpectText("scheme", scheme, c.scheme, heap);
    ExpectText("host", host, c.host, heap);
    ExpectPort(port, c.port);
    ExpectText("path", path, c.path, heap);
    Release(scheme);
    Release(host);
    Release(path);
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
}

TEST(SplitUrl, AllocatesOnlyTheWantedParts) {
  HeapRecorder heap;
  SplitUrl("x://h:81/p", nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(heap.Allocations(), 0);

  char* host = kSentinel;
  std::uint16_t port = kPresetPort;
  SplitUrl("x://h:81/p", nullptr, &host, &port, nullptr);
  EXPECT_EQ(heap.Allocations(), 1);
  EXPECT_STREQ(host, "h");
  EXPECT_EQ(port, 81);
  FreeString(&host);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// A URL delivered in part would send the request elsewhere, so one failed copy delivers
// nothing, the port included, and releases the copies already made.
TEST(SplitUrl, FailedAllocationDeliversNothing) {
  for (int failing = 0; failing < 3; ++failing) {
    SCOPED_TRACE(failing);
    HeapRecorder heap;
    heap.FailAllocation(failing);
    char* scheme = kSentinel;
    char* host = kSentinel;
    char* path = kSentinel;
    std::uint16_t port = kPresetPort;
    SplitUrl("x://h:81/p", &scheme, &host, &port, &path);
    EXPECT_GT(heap.Allocations(), failing);
    EXPECT_EQ(scheme, kSentinel);
    EXPECT_EQ(host, kSentinel);
    EXPECT_EQ(path, kSentinel);
    EXPECT_EQ(port, kPresetPort);
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
}

// Every prefix of every URL above, each in a block that ends right after its NUL, so a
// look past the NUL (after a ':' or a '/') is a heap overflow the sanitizer reports.
TEST(SplitUrl, EveryPrefixStaysInsideTheText) {
  HeapRecorder heap;
  for (const SplitCase& c : kSplitCases) {
    if (c.url == nullptr) continue;
    std::string url = c.url;
    for (std::size_t size = 0; size <= url.size(); ++size) {
      SCOPED_TRACE(url.substr(0, size));
      std::unique_ptr<char[]> prefix = ExactCopy(url.substr(0, size));
      char* parts[6] = {};
      std::uint16_t port = kPresetPort;
      SplitUrl(prefix.get(), &parts[0], &parts[1], &port, &parts[2]);
      for (char*& part : parts) FreeString(&part);
      ParseUrl(prefix.get(), &parts[0], &parts[1], &port, &parts[2], &parts[3], &parts[4]);
      for (char*& part : parts) FreeString(&part);
      EXPECT_EQ(FileNameOf(prefix.get()) == nullptr, size > 0 && (url[size - 1] == '/' || url[size - 1] == '\\'));
    }
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

struct ParseCase {
  const char* label;
  const char* url;
  Text scheme = std::nullopt;
  Text host = std::nullopt;
  Port port = std::nullopt;
  Text path = std::nullopt;
  Text query = std::nullopt;
  Text fragment = std::nullopt;
};

const ParseCase kParseCases[] = {
    {.label = "every part", .url = "x://h:81/p?q#f", .scheme = "x", .host = "h", .port = 81, .path = "/p", .query = "q", .fragment = "f"},
    {.label = "host only", .url = "x://h", .scheme = "x", .host = "h"},
    {.label = "ends after the scheme", .url = "x://", .scheme = "x"},
    {.label = "query without path", .url = "x://h?q=1", .scheme = "x", .host = "h", .query = "q=1"},
    {.label = "fragment without path", .url = "x://h#top", .scheme = "x", .host = "h", .fragment = "top"},
    {.label = "empty query, empty fragment", .url = "x://h/p?#", .scheme = "x", .host = "h", .path = "/p", .query = ""},
    {.label = "empty fragment", .url = "x://h/#", .scheme = "x", .host = "h", .path = "/"},
    {.label = "query without fragment", .url = "x://h/p?q", .scheme = "x", .host = "h", .path = "/p", .query = "q"},
    {.label = "empty query at the end", .url = "x://h?", .scheme = "x", .host = "h", .query = ""},
    {.label = "bare hash", .url = "x://h#", .scheme = "x", .host = "h"},
    {.label = "question mark inside fragment", .url = "x://h/p#f?g", .scheme = "x", .host = "h", .path = "/p", .fragment = "f?g"},
    {.label = "repeated delimiters", .url = "x://h/p?a?b#c#d", .scheme = "x", .host = "h", .path = "/p", .query = "a?b", .fragment = "c#d"},
    {.label = "colon slash slash in a query", .url = "x://h/p?q=a://b", .scheme = "x", .host = "h", .path = "/p", .query = "q=a://b"},
    {.label = "port digits then path", .url = "h:80abc?q#f", .host = "h", .port = 80, .path = "abc", .query = "q", .fragment = "f"},
    {.label = "relative query", .url = "?q", .host = "", .query = "q"},
    {.label = "relative path", .url = "/a/b.htm?x", .host = "", .path = "/a/b.htm", .query = "x"},
    {.label = "scheme found in a query", .url = "/p?x=y://z", .scheme = "/p?x=y", .host = "z"},
    {.label = "late scheme, then every part", .url = "a#b://h/p?q#f", .scheme = "a#b", .host = "h", .path = "/p", .query = "q", .fragment = "f"},
    {.label = "port 32768", .url = "x://h:32768/p", .scheme = "x", .host = "h", .path = "/p"},
    {.label = "empty url", .url = ""},
    {.label = "null url", .url = nullptr},
};

TEST(ParseUrl, SeparatesPathQueryAndFragment) {
  for (const ParseCase& c : kParseCases) {
    SCOPED_TRACE(c.label);
    HeapRecorder heap;
    char* parts[5] = {kSentinel, kSentinel, kSentinel, kSentinel, kSentinel};
    std::uint16_t port = kPresetPort;
    ParseUrl(c.url, &parts[0], &parts[1], &port, &parts[2], &parts[3], &parts[4]);
    ExpectText("scheme", parts[0], c.scheme, heap);
    ExpectText("host", parts[1], c.host, heap);
    ExpectPort(port, c.port);
    ExpectText("path", parts[2], c.path, heap);
    ExpectText("query", parts[3], c.query, heap);
    ExpectText("fragment", parts[4], c.fragment, heap);
    for (char*& part : parts) Release(part);
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
}

TEST(ParseUrl, PathAloneForTheFileName) {
  HeapRecorder heap;
  char* path = nullptr;
  ParseUrl("x://h:81/dir/name.htm?q#f", nullptr, nullptr, nullptr, &path, nullptr, nullptr);
  EXPECT_EQ(heap.Allocations(), 1);
  ASSERT_NE(path, nullptr);
  EXPECT_STREQ(FileNameOf(path), "name.htm");
  FreeString(&path);
}

TEST(ParseUrl, FailedAllocationDeliversNothing) {
  for (int failing = 0; failing < 5; ++failing) {
    SCOPED_TRACE(failing);
    HeapRecorder heap;
    heap.FailAllocation(failing);
    char* parts[5] = {kSentinel, kSentinel, kSentinel, kSentinel, kSentinel};
    std::uint16_t port = kPresetPort;
    ParseUrl("x://h:81/p?q#f", &parts[0], &parts[1], &port, &parts[2], &parts[3], &parts[4]);
    EXPECT_GT(heap.Allocations(), failing);
    for (char* part : parts) EXPECT_EQ(part, kSentinel);
    EXPECT_EQ(port, kPresetPort);
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
}

TEST(FileNameOf, PointsIntoThePath) {
  struct Case {
    const char* label;
    const char* path;
    int offset;  // -1: null
  };
  const Case cases[] = {
      {"last segment", "/a/b.htm", 3},
      {"backslash", "a\\b", 2},
      {"backslash after slash", "/a\\b/c\\d", 7},
      {"slash after backslash", "a\\b/c", 4},
      {"no separator", "b.htm", 0},
      {"ends with slash", "/a/", -1},
      {"ends with backslash", "a\\", -1},
      {"root", "/", -1},
      {"empty", "", 0},
      {"query is not special", "/a?b/c", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const char* result = FileNameOf(c.path);
    if (c.offset < 0) {
      EXPECT_EQ(result, nullptr);
    } else {
      EXPECT_EQ(result, c.path + c.offset);
    }
  }
  EXPECT_EQ(FileNameOf(nullptr), nullptr);
}

TEST(DupString, CopiesIntoExactlySizedBlock) {
  const char* texts[] = {"", "a", "/path/with\xe9 high byte"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    HeapRecorder heap;
    char* copy = DupString(text);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, text);
    EXPECT_STREQ(copy, text);
    EXPECT_EQ(heap.SizeOf(copy), std::strlen(text) + 1);
    FreeString(&copy);
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
}

TEST(DupString, NullWhenMemoryIsShort) {
  HeapRecorder heap;
  heap.FailEveryAllocation();
  EXPECT_EQ(DupString("/"), nullptr);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(FreeString, ReleasesAndClears) {
  HeapRecorder heap;
  FreeString(nullptr);
  char* empty = nullptr;
  FreeString(&empty);
  EXPECT_EQ(empty, nullptr);

  char* text = DupString("abc");
  ASSERT_EQ(heap.LiveBlocks(), 1u);
  FreeString(&text);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
  FreeString(&text);  // twice is harmless
  EXPECT_EQ(text, nullptr);
}

}  // namespace
