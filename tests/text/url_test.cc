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

// The preset for text out-parameters, recognised by its address and not by its letters: a pointer
// that still equals kSentinel was never written. It is a static array and not a heap block, so it
// must never reach FreeString; Release keeps it away.
char kSentinel[] = "untouched";
// No URL in the tables names this port, so finding 4242 after a call means that the port was left
// alone.
constexpr std::uint16_t kPresetPort = 4242;

// Checks one text out-parameter: untouched, or a new block of exactly its length plus one.
void ExpectText(const char* part, char* actual, const Text& expected, const HeapRecorder& heap) {
  SCOPED_TRACE(part);
  // nullopt and "" are different claims. For "/new/path" the scheme is nullopt, so its pointer
  // must still be the sentinel, while the host is "", which must arrive as a new block of one byte
  // holding only the NUL.
  if (!expected) {
    EXPECT_EQ(actual, kSentinel);
    return;
  }
  // These two stop the helper before a null or preset pointer is read as a result. A fatal failure
  // here returns from ExpectText only; the calling test goes on with its next check and its
  // cleanup.
  ASSERT_NE(actual, kSentinel);
  ASSERT_NE(actual, nullptr);
  EXPECT_EQ(std::string(actual), *expected);
  // The comparison above stops at the first NUL and can't see a block that is too large or too
  // small. The recorded size can: "h" must sit in exactly 2 bytes.
  EXPECT_EQ(heap.SizeOf(actual), expected->size() + 1);
}

// An expected port of nullopt turns into 4242, so one comparison covers both a delivered port and
// one that must stay as preset.
void ExpectPort(std::uint16_t actual, const Port& expected) {
  EXPECT_EQ(actual, expected.value_or(kPresetPort));
}

// Takes the pointer by reference because FreeString also clears it. Tests can call this on every
// slot without knowing which parts the URL had.
void Release(char*& text) {
  if (text != kSentinel) FreeString(&text);
}

// The defaults say "not delivered", so a row names only the parts that its URL yields. Here path
// runs on through the query and stops before the fragment. badPort and literal count only in rows
// that expect a host.
struct SplitCase {
  const char* label;
  const char* url;
  Text scheme = std::nullopt;
  Text host = std::nullopt;
  Port port = std::nullopt;
  Text path = std::nullopt;
  bool badPort = false;
  bool literal = false;
};

const SplitCase kSplitCases[] = {
    {.label = "every part", .url = "x://h:81/p?q#f", .scheme = "x", .host = "h", .port = 81, .path = "/p?q"},
    {.label = "no path", .url = "x://h", .scheme = "x", .host = "h"},
    {.label = "ends after the scheme", .url = "x://", .scheme = "x"},
    {.label = "host and port without scheme", .url = "h:8080", .host = "h", .port = 8080},
    {.label = "host, port and path without scheme", .url = "localhost:8080/x", .host = "localhost", .port = 8080, .path = "/x"},
    {.label = "relative location", .url = "/new/path", .host = "", .path = "/new/path"},
    {.label = "empty scheme", .url = "://h/p", .scheme = "", .host = "h", .path = "/p"},
    {.label = "empty host with port", .url = "x://:81/p", .scheme = "x", .host = "", .port = 81, .path = "/p"},
    {.label = "empty host", .url = "x:///p", .scheme = "x", .host = "", .path = "/p"},
    {.label = "query right after host", .url = "x://h?q", .scheme = "x", .host = "h", .path = "?q"},
    {.label = "fragment right after host", .url = "x://h#f", .scheme = "x", .host = "h"},
    {.label = "fragment is never part of the path", .url = "x://h/p#f?g", .scheme = "x", .host = "h", .path = "/p"},
    {.label = "port ends the url", .url = "h:81", .host = "h", .port = 81},

    {.label = "port 1", .url = "x://h:1/p", .scheme = "x", .host = "h", .port = 1, .path = "/p"},
    {.label = "port 32768", .url = "x://h:32768/p", .scheme = "x", .host = "h", .port = 32768, .path = "/p"},
    {.label = "port 65535", .url = "x://h:65535/p", .scheme = "x", .host = "h", .port = 65535, .path = "/p"},
    {.label = "leading zeros", .url = "x://h:00081/p", .scheme = "x", .host = "h", .port = 81, .path = "/p"},
    {.label = "port before a query", .url = "x://h:81?q", .scheme = "x", .host = "h", .port = 81, .path = "?q"},
    {.label = "port before a fragment", .url = "x://h:81#f", .scheme = "x", .host = "h", .port = 81},
    {.label = "colon without digits", .url = "x://h:/p", .scheme = "x", .host = "h", .path = "/p"},
    {.label = "port 65536", .url = "x://h:65536/p", .scheme = "x", .host = "h", .path = "/p", .badPort = true},
    {.label = "port that wraps to 81 in 32 bits", .url = "x://h:4294967377/p", .scheme = "x", .host = "h", .path = "/p", .badPort = true},
    {.label = "port of many digits", .url = "x://h:000000000000000000081999999999/p", .scheme = "x", .host = "h", .path = "/p", .badPort = true},
    {.label = "port 0", .url = "x://h:0/p", .scheme = "x", .host = "h", .path = "/p", .badPort = true},
    {.label = "port -1", .url = "x://h:-1/p", .scheme = "x", .host = "h", .path = "/p", .badPort = true},
    {.label = "port +81", .url = "x://h:+81/p", .scheme = "x", .host = "h", .path = "/p", .badPort = true},
    {.label = "space before digits", .url = "x://h: 81/p", .scheme = "x", .host = "h", .path = "/p", .badPort = true},
    {.label = "digits then letters", .url = "x://h:80abc/p", .scheme = "x", .host = "h", .path = "/p", .badPort = true},
    {.label = "letters after colon", .url = "x://h:abc/p", .scheme = "x", .host = "h", .path = "/p", .badPort = true},
    {.label = "second colon", .url = "x://h:81:82/p", .scheme = "x", .host = "h", .path = "/p", .badPort = true},

    {.label = "user information", .url = "x://user:pw@h/p", .scheme = "x", .host = "h", .path = "/p"},
    {.label = "user information and port", .url = "x://user:8@h:81", .scheme = "x", .host = "h", .port = 81},
    {.label = "user information without scheme", .url = "user:pw@h:8080/x", .host = "h", .port = 8080, .path = "/x"},
    {.label = "host after the last at sign", .url = "x://a@b@h/p", .scheme = "x", .host = "h", .path = "/p"},
    {.label = "at sign in the path", .url = "x://h/p@q", .scheme = "x", .host = "h", .path = "/p@q"},
    {.label = "empty user information", .url = "x://@h", .scheme = "x", .host = "h"},

    {.label = "bracketed host", .url = "x://[::1]/p", .scheme = "x", .host = "::1", .path = "/p", .literal = true},
    {.label = "bracketed host and port", .url = "x://u:p@[fe80::1]:81?q", .scheme = "x", .host = "fe80::1", .port = 81, .path = "?q", .literal = true},
    {.label = "bracketed host without scheme", .url = "[::1]:8080/x", .host = "::1", .port = 8080, .path = "/x", .literal = true},
    {.label = "unclosed bracket names no host", .url = "x://[::1/p", .scheme = "x", .host = "", .path = "/p"},
    {.label = "unclosed bracket with a port", .url = "x://[::1:80", .scheme = "x", .host = ""},
    {.label = "unclosed bracket without scheme", .url = "[::1/p", .host = "", .path = "/p"},
    {.label = "text after the bracket", .url = "x://[::1]x/p", .scheme = "x", .host = "::1", .path = "/p", .badPort = true, .literal = true},
    {.label = "bracket inside a name", .url = "x://h[1]/p", .scheme = "x", .host = "h[1]", .path = "/p"},

    {.label = "scheme found in a query", .url = "/p?x=y://z", .scheme = "/p?x=y", .host = "z"},
    {.label = "late scheme with every delimiter", .url = "h/p?q#f://z:81/w", .scheme = "h/p?q#f", .host = "z", .port = 81, .path = "/w"},
    {.label = "late scheme ends the url", .url = "h/p://", .scheme = "h/p"},
    {.label = "single slash is no scheme", .url = "x:/h/p", .host = "x", .path = "/h/p"},
    {.label = "later scheme after the first colon", .url = "x:y://z", .host = "x", .path = "//z", .badPort = true},
    {.label = "later scheme after a port", .url = "h:81/p://z", .host = "h", .port = 81, .path = "/p://z"},
    {.label = "later scheme in a path", .url = "a/b:c://d", .host = "a", .path = "/b:c://d"},
    {.label = "second scheme is host and path", .url = "x://y://h", .scheme = "x", .host = "y", .path = "//h"},

    {.label = "control and high bytes skipped", .url = "\x01\x1f\x80\xffx://h/p", .scheme = "x", .host = "h", .path = "/p"},
    {.label = "leading space kept", .url = " x://h", .scheme = " x", .host = "h"},
    {.label = "high byte inside kept", .url = "x://h\xe9/p", .scheme = "x", .host = "h\xe9", .path = "/p"},
    {.label = "space and control bytes in the path kept", .url = "x://h/a b\r\n", .scheme = "x", .host = "h", .path = "/a b\r\n"},
    {.label = "empty url", .url = ""},
    {.label = "skipped bytes only", .url = "\x01\x02\x80"},
    {.label = "null url", .url = nullptr},
};

TEST(SplitUrl, DeliversFoundPartsAndLeavesTheRestUntouched) {
  for (const SplitCase& c : kSplitCases) {
    SCOPED_TRACE(c.label);
    // A new recorder for each row keeps the block count at the end of the loop body about this row
    // alone, so a leak is reported under the right label.
    HeapRecorder heap;
    char* scheme = kSentinel;
    char* host = kSentinel;
    char* path = kSentinel;
    std::uint16_t port = kPresetPort;
    // Both start as true, the opposite of what most rows expect, so a false afterwards proves that
    // the call wrote it.
    UrlFlags flags{.badPort = true, .hostLiteral = true};  // written only with a host
    SplitUrl(c.url, &scheme, &host, &port, &path, &flags);
    ExpectText("scheme", scheme, c.scheme, heap);
    ExpectText("host", host, c.host, heap);
    ExpectPort(port, c.port);
    ExpectText("path", path, c.path, heap);
    EXPECT_EQ(flags.badPort, c.host ? c.badPort : true);
    EXPECT_EQ(flags.hostLiteral, c.host ? c.literal : true);
    Release(scheme);
    Release(host);
    Release(path);
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
}

TEST(SplitUrl, AllocatesOnlyTheWantedParts) {
  HeapRecorder heap;
  // A null out-parameter means that the part isn't wanted, and the flags argument may be left out.
  // The URL has all the parts, so zero allocations shows that unwanted ones are not even copied
  // for a moment.
  SplitUrl("x://h:81/p", nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(heap.Allocations(), 0);

  char* host = kSentinel;
  std::uint16_t port = kPresetPort;
  SplitUrl("x://h:81/p", nullptr, &host, &port, nullptr);
  // The count runs on from the first call, which added nothing. The host accounts for the one
  // allocation; the port is a number and needs none.
  EXPECT_EQ(heap.Allocations(), 1);
  EXPECT_STREQ(host, "h");
  EXPECT_EQ(port, 81);
  FreeString(&host);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// A URL delivered in part would send the request elsewhere, so one failed copy delivers
// nothing, the port included, and releases the copies already made.
TEST(SplitUrl, FailedAllocationDeliversNothing) {
  // The URL yields three texts (scheme, host and path), so the indices 0 to 2 let each copy fail
  // once, including the last, when two finished copies have to be given back.
  for (int failing = 0; failing < 3; ++failing) {
    SCOPED_TRACE(failing);
    HeapRecorder heap;
    heap.FailAllocation(failing);
    char* scheme = kSentinel;
    char* host = kSentinel;
    char* path = kSentinel;
    std::uint16_t port = kPresetPort;
    SplitUrl("x://h:81/p", &scheme, &host, &port, &path);
    // The recorder counts the failed attempt as well. With failing = 2 there must be at least
    // three attempts, which shows that the planned failure was really met.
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
  // One recorder spans the whole walk, so the check at the end covers the blocks of every prefix
  // together.
  HeapRecorder heap;
  for (const SplitCase& c : kSplitCases) {
    if (c.url == nullptr) continue;
    std::string url = c.url;
    // The bound is inclusive: size 0 gives the empty text and the last round the full URL.
    for (std::size_t size = 0; size <= url.size(); ++size) {
      SCOPED_TRACE(url.substr(0, size));
      std::unique_ptr<char[]> prefix = ExactCopy(url.substr(0, size));
      // Null and not kSentinel, because the loops below free every slot without asking. FreeString
      // accepts a null slot and clears a used one, so the same array can go straight into
      // ParseUrl. The slots that a call doesn't fill just stay null.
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

// Unlike in SplitCase, path ends before the query here, and query and fragment are held without
// their '?' and '#'. ParseUrl takes no flags, so a bad port shows only as a port that stays
// preset.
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
    {.label = "port digits then letters", .url = "h:80abc?q#f", .host = "h", .query = "q", .fragment = "f"},
    {.label = "user information", .url = "x://u:p@h:81/d/f.htm", .scheme = "x", .host = "h", .port = 81, .path = "/d/f.htm"},
    {.label = "relative query", .url = "?q", .host = "", .query = "q"},
    {.label = "relative path", .url = "/a/b.htm?x", .host = "", .path = "/a/b.htm", .query = "x"},
    {.label = "scheme found in a query", .url = "/p?x=y://z", .scheme = "/p?x=y", .host = "z"},
    {.label = "late scheme, then every part", .url = "a#b://h/p?q#f", .scheme = "a#b", .host = "h", .path = "/p", .query = "q", .fragment = "f"},
    {.label = "port 65535", .url = "x://h:65535/p", .scheme = "x", .host = "h", .port = 65535, .path = "/p"},
    {.label = "port 65536", .url = "x://h:65536/p", .scheme = "x", .host = "h", .path = "/p"},
    {.label = "empty url", .url = ""},
    {.label = "null url", .url = nullptr},
};

TEST(ParseUrl, SeparatesPathQueryAndFragment) {
  for (const ParseCase& c : kParseCases) {
    SCOPED_TRACE(c.label);
    HeapRecorder heap;
    // The slots are scheme, host, path, query and fragment in this order. In the call the port
    // stands between host and path, so the argument positions don't match the indices from there
    // on.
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

// Shows the two calls used in a row: ParseUrl cuts off host, query and fragment and leaves
// "/dir/name.htm", in which FileNameOf finds "name.htm". Without the first step, a slash inside a
// query would be taken for a separator.
TEST(ParseUrl, PathAloneForTheFileName) {
  HeapRecorder heap;
  char* path = nullptr;
  ParseUrl("x://h:81/dir/name.htm?q#f", nullptr, nullptr, nullptr, &path, nullptr, nullptr);
  EXPECT_EQ(heap.Allocations(), 1);
  ASSERT_NE(path, nullptr);
  // The name points into path and is no block of its own, so it has to be read before path is
  // freed, and it is never freed itself.
  EXPECT_STREQ(FileNameOf(path), "name.htm");
  FreeString(&path);
}

TEST(ParseUrl, FailedAllocationDeliversNothing) {
  // All five texts are present in this URL, so the indices 0 to 4 reach each of the copies. The
  // port needs no memory but must be held back all the same until the copies have succeeded.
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

// The resolved reference written out as a URL, with "http" and the authority "a" standing
// for the base's, the way RFC 3986 writes its examples.
std::string Resolved(const char* base, const char* reference, UrlFlags* flags = nullptr) {
  char* scheme = nullptr;
  char* host = nullptr;
  char* target = nullptr;
  std::uint16_t port = 0;
  UrlFlags ignored;
  if (!ResolveReference(base, reference, &scheme, &host, &port, &target, flags ? flags : &ignored)) return "<none>";
  std::string url = scheme ? scheme : "http";
  if (host != nullptr || scheme == nullptr) {
    // Appended piece by piece: GCC 12 at -O3 takes "x" + std::string for an overlapping copy.
    url += "://";
    url += host ? host : "a";
    if (port != 0) {
      url += ':';
      url += std::to_string(port);
    }
  } else {
    url += ":";
  }
  url += target ? target : "<no target>";
  FreeString(&scheme);
  FreeString(&host);
  FreeString(&target);
  return url;
}

// RFC 3986 section 5.4, base "http://a/b/c/d;p?q". A fragment is never kept, so the
// expected texts stop before theirs.
TEST(ResolveReference, Rfc3986Section5_4Examples) {
  struct Case {
    const char* reference;
    const char* expected;
  };
  // The base path's last segment is dropped before a relative path is joined, so "g" lands in
  // "/b/c/". Each ".." removes one segment and stops at the root: "../../../g" goes from "/b/c/"
  // to "/b/" to "/" and stays there, which gives "/g". Dots inside a query are plain text. "?y"
  // keeps the base path and replaces its query.
  const Case cases[] = {
      // 5.4.1 normal examples
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q"},
      {"g#s", "http://a/b/c/g"},
      {"g?y#s", "http://a/b/c/g?y"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      // 5.4.2 abnormal examples
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g"},
      {"g#s/../x", "http://a/b/c/g"},
      {"http:g", "http:g"},  // strict parser
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    HeapRecorder heap;
    EXPECT_EQ(Resolved("/b/c/d;p?q", c.reference), c.expected);
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
}

// What a redirection meets beyond the RFC's examples: other bases, authorities with user
// information, ports and brackets, dot segments in an absolute reference.
TEST(ResolveReference, AuthoritiesAndBases) {
  struct Case {
    const char* label;
    const char* base;
    const char* reference;
    const char* expected;
    bool badPort = false;
    bool literal = false;
  };
  const Case cases[] = {
      {"parent of a file", "/a/b/c", "../d", "http://a/a/d"},
      {"query alone", "/a/b/c", "?q=1", "http://a/a/b/c?q=1"},
      {"query replaces the base query", "/a/b/c?old", "?q=1", "http://a/a/b/c?q=1"},
      {"fragment keeps the base query", "/a?x", "#top", "http://a/a?x"},
      {"name beside a file", "/dir/old.txt", "small.txt", "http://a/dir/small.txt"},
      {"base without a path", "", "g", "http://a/g"},
      {"base of a query only", "?x=1", "g", "http://a/g"},
      {"empty reference on a query-only base", "?x=1", "", "http://a?x=1"},
      {"null base", nullptr, "g", "http://a/g"},
      {"root base", "/", "../../g", "http://a/g"},
      {"empty query kept", "/p?", "", "http://a/p?"},
      {"absolute with dot segments", "/x", "http://h/a/./b/../c", "http://h/a/c"},
      {"network path with dot segments", "/x", "//h/../g", "http://h/g"},
      {"scheme kept as written", "/x", "HTTPS://h/p", "HTTPS://h/p"},
      {"scheme with port", "/x", "http://h:40000/p", "http://h:40000/p"},
      {"network path with port", "/x", "//localhost:12002/x", "http://localhost:12002/x"},
      {"user information passed over", "/x", "http://user:pass@h:81/p", "http://h:81/p"},
      {"empty authority", "/x", "http://", "http://"},
      {"empty authority with path", "/x", "///p", "http:///p"},
      {"other scheme", "/x", "ftp://h/p", "ftp://h/p"},
      {"host and port read as a scheme", "/x", "localhost:8080/x", "localhost:8080/x"},
      {"colon after a slash is no scheme", "/x", "./a:b", "http://a/a:b"},
      {"colon in a later segment", "/x", "a/b:c", "http://a/a/b:c"},
      {"port 65535", "/x", "//h:65535", "http://h:65535"},
      {"port 0", "/x", "//h:0/p", "http://h/p", true},
      {"port 65536", "/x", "//h:65536/p", "http://h/p", true},
      {"port with letters", "/x", "//h:80abc/p", "http://h/p", true},
      {"empty port", "/x", "//h:/p", "http://h/p"},
      {"bracketed host", "/x", "http://[::1]:8080/p", "http://::1:8080/p", false, true},
      {"unclosed bracket names no host", "/x", "http://[::1:8080/p", "http:///p"},
      {"unclosed bracket in a network path", "/x", "//[::1/p", "http:///p"},
      {"spaces kept", "/we/are/all/b", "../m o o.html/42", "http://a/we/are/m o o.html/42"},
      {"percent and high bytes kept", "/x", "/a%20b/\xc3\xa9", "http://a/a%20b/\xc3\xa9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    HeapRecorder heap;
    UrlFlags flags;
    EXPECT_EQ(Resolved(c.base, c.reference, &flags), c.expected);
    EXPECT_EQ(flags.badPort, c.badPort);
    EXPECT_EQ(flags.hostLiteral, c.literal);
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
}

// A scheme, a host or a target delivered alone would send the request elsewhere.
TEST(ResolveReference, FailedAllocationDeliversNothing) {
  // Three texts are delivered, yet the check on the count below demands a fourth attempt when
  // failing is 3. Resolving therefore needs at least one allocation beyond those texts, and its
  // failure must be as clean as theirs.
  for (int failing = 0; failing < 4; ++failing) {
    SCOPED_TRACE(failing);
    HeapRecorder heap;
    heap.FailAllocation(failing);
    char* parts[3] = {kSentinel, kSentinel, kSentinel};
    std::uint16_t port = kPresetPort;
    UrlFlags flags{.badPort = true, .hostLiteral = true};
    EXPECT_FALSE(ResolveReference("/a/b", "http://h:81/../c?q", &parts[0], &parts[1], &port, &parts[2], &flags));
    EXPECT_GT(heap.Allocations(), failing);
    for (char* part : parts) EXPECT_EQ(part, kSentinel);
    EXPECT_EQ(port, kPresetPort);
    // h:81 has a valid port and no brackets, so flags written for this host would turn false.
    // Still true means that they were withheld along with the texts.
    EXPECT_TRUE(flags.badPort && flags.hostLiteral);
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
}

// Each prefix of each reference in a block that ends at its NUL, against bases that do too.
TEST(ResolveReference, EveryPrefixStaysInsideTheText) {
  // These are chosen for the places where a parser looks ahead: after a colon, a slash, a dot or
  // an opening bracket. Cutting them at each length leaves such a character as the last one before
  // the NUL.
  const char* references[] = {"http://u@[::1]:81/a/../b?q#f", "//h:/./..", "../../g;x?y#s", "g:h", "?#", "/.."};
  const char* bases[] = {"", "?q", "/b/c/d;p?q", "/"};
  HeapRecorder heap;
  for (const char* base : bases) {
    std::unique_ptr<char[]> exactBase = ExactCopy(base);
    for (const char* reference : references) {
      std::string text = reference;
      for (std::size_t size = 0; size <= text.size(); ++size) {
        // The middle piece must be a std::string, since two plain character pointers can't be
        // added.
        SCOPED_TRACE(base + std::string(" + ") + text.substr(0, size));
        std::unique_ptr<char[]> prefix = ExactCopy(text.substr(0, size));
        EXPECT_NE(Resolved(exactBase.get(), prefix.get()), "<none>");
      }
    }
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(FileNameOf, PointsIntoThePath) {
  struct Case {
    const char* label;
    const char* path;
    int offset;  // -1: null
  };
  // Slash and backslash both separate, and the later of them wins. Offsets count characters after
  // unescaping: "/a\\b/c\\d" has eight, with the d at 7. An empty path gives a pointer to its NUL,
  // not null; null is kept for paths that end in a separator.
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
      // Compares addresses, so a copy with the same letters would fail. Callers get a view into
      // their own text and have nothing to release.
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
    // The block is the text plus its NUL and no more: 1 byte for "", 2 for "a".
    EXPECT_EQ(heap.SizeOf(copy), std::strlen(text) + 1);
    FreeString(&copy);
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
}

TEST(DupString, NullWhenMemoryIsShort) {
  HeapRecorder heap;
  // With no allocation succeeding, DupString has to report null to its caller, who must check for
  // it before use.
  heap.FailEveryAllocation();
  EXPECT_EQ(DupString("/"), nullptr);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(FreeString, ReleasesAndClears) {
  HeapRecorder heap;
  // Both kinds of null are accepted: no variable at all, and a variable that holds null. This lets
  // cleanup code run without conditions.
  FreeString(nullptr);
  char* empty = nullptr;
  FreeString(&empty);
  EXPECT_EQ(empty, nullptr);

  char* text = DupString("abc");
  // Makes sure that the recorder sees the block from DupString; otherwise the zero after
  // FreeString would prove nothing.
  ASSERT_EQ(heap.LiveBlocks(), 1u);
  FreeString(&text);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
  // This works because the first call set text to null. A second pointer to the same block would
  // not have been cleared and must not be freed.
  FreeString(&text);  // twice is harmless
  EXPECT_EQ(text, nullptr);
}

}  // namespace
