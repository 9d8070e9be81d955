// url_fuzzer.cc - SplitUrl, ParseUrl, ResolveReference and FileNameOf on arbitrary texts,
// with every part wanted and with none wanted, and with allocations that fail. The input is
// the URL (or reference), then after a NUL the base target to resolve it against.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "text/url.h"

namespace {

using fuzzing::RecordingHeap;

constexpr std::uint16_t kPreset = 0;  // a port no URL can deliver

std::optional<std::string> Take(char*& text) {
  if (text == nullptr) return std::nullopt;
  std::string value(text);
  FreeString(&text);
  FUZZ_CHECK(text == nullptr);
  return value;
}

struct Split {
  std::optional<std::string> scheme, host, path;
  std::uint16_t port = kPreset;
  UrlFlags flags{.badPort = true, .hostLiteral = true};  // written only with a host
};

struct Parsed {
  std::optional<std::string> scheme, host, path, query, fragment;
  std::uint16_t port = kPreset;
};

Split RunSplit(const char* url) {
  char* scheme = nullptr;
  char* host = nullptr;
  char* path = nullptr;
  Split result;
  SplitUrl(url, &scheme, &host, &result.port, &path, &result.flags);
  result.scheme = Take(scheme);
  result.host = Take(host);
  result.path = Take(path);
  return result;
}

Parsed RunParse(const char* url) {
  char* scheme = nullptr;
  char* host = nullptr;
  char* path = nullptr;
  char* query = nullptr;
  char* fragment = nullptr;
  Parsed result;
  ParseUrl(url, &scheme, &host, &result.port, &path, &query, &fragment);
  result.scheme = Take(scheme);
  result.host = Take(host);
  result.path = Take(path);
  result.query = Take(query);
  result.fragment = Take(fragment);
  return result;
}

struct Resolution {
  bool ok = false;
  std::optional<std::string> scheme, host, target;
  std::uint16_t port = kPreset;
  UrlFlags flags{.badPort = true, .hostLiteral = true};
};

Resolution RunResolve(const char* base, const char* reference) {
  char* scheme = nullptr;
  char* host = nullptr;
  char* target = nullptr;
  Resolution result;
  result.ok = ResolveReference(base, reference, &scheme, &host, &result.port, &target, &result.flags);
  result.scheme = Take(scheme);
  result.host = Take(host);
  result.target = Take(target);
  return result;
}

// True when a segment of the path is "." or "..".
bool HasDotSegment(const std::string& path) {
  std::size_t at = 0;
  for (;;) {
    std::size_t slash = path.find('/', at);
    std::string segment = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    if (segment == "." || segment == "..") return true;
    if (slash == std::string::npos) return false;
    at = slash + 1;
  }
}

// The reference's own parts, by the pattern of RFC 3986 appendix B.
struct ReferenceShape {
  bool scheme = false, authority = false;
  std::string path;
};

ReferenceShape ShapeOf(const std::string& reference) {
  ReferenceShape shape;
  std::size_t at = 0;
  std::size_t first = reference.find_first_of(":/?#");
  if (first != std::string::npos && first > 0 && reference[first] == ':') {
    shape.scheme = true;
    at = first + 1;
  }
  if (reference.compare(at, 2, "//") == 0) {
    shape.authority = true;
    at = reference.find_first_of("/?#", at + 2);
    if (at == std::string::npos) at = reference.size();
  }
  std::size_t end = reference.find_first_of("?#", at);
  shape.path = reference.substr(at, end == std::string::npos ? std::string::npos : end - at);
  return shape;
}

void CheckResolution(const std::string& base, const std::string& reference) {
  char* exactBase = static_cast<char*>(std::malloc(base.size() + 1));
  std::memcpy(exactBase, base.c_str(), base.size() + 1);
  char* exactReference = static_cast<char*>(std::malloc(reference.size() + 1));
  std::memcpy(exactReference, reference.c_str(), reference.size() + 1);

  Resolution resolved;
  {
    RecordingHeap heap;
    resolved = RunResolve(exactBase, exactReference);
    FUZZ_CHECK(heap.live() == 0);
  }
  FUZZ_CHECK(resolved.ok && resolved.target);
  ReferenceShape shape = ShapeOf(reference);
  FUZZ_CHECK(resolved.scheme.has_value() == shape.scheme);
  FUZZ_CHECK(resolved.host.has_value() == shape.authority);
  if (!shape.authority) FUZZ_CHECK(resolved.port == kPreset && resolved.flags.badPort && resolved.flags.hostLiteral);
  if (resolved.flags.badPort && shape.authority) FUZZ_CHECK(resolved.port == kPreset);
  if (resolved.host) FUZZ_CHECK(resolved.host->find_first_of("@/?#") == std::string::npos);
  const std::string& target = *resolved.target;
  FUZZ_CHECK(target.find('#') == std::string::npos);
  std::string path = target.substr(0, target.find('?'));
  // Only a reference without path, scheme or authority keeps the base path as it stands.
  if (shape.scheme || shape.authority || !shape.path.empty()) {
    FUZZ_CHECK(!HasDotSegment(path));
    if (!shape.scheme && !shape.authority) FUZZ_CHECK(path.starts_with("/"));
  }
  if (reference.find_first_of("?#") == std::string::npos) FUZZ_CHECK(target.find('?') == std::string::npos || shape.path.empty());

  for (int failAt = 0;; ++failAt) {
    RecordingHeap heap(failAt);
    Resolution failed = RunResolve(exactBase, exactReference);
    if (!heap.failed()) break;
    FUZZ_CHECK(!failed.ok && !failed.scheme && !failed.host && !failed.target && failed.port == kPreset &&
               failed.flags.badPort && failed.flags.hostLiteral);
    FUZZ_CHECK(heap.live() == 0);
  }
  std::free(exactBase);
  std::free(exactReference);
}

bool Contains(const std::string& text, const std::optional<std::string>& part) {
  return !part || text.find(*part) != std::string::npos;
}

void CheckFileName(const std::string& path) {
  char* copy = static_cast<char*>(std::malloc(path.size() + 1));
  std::memcpy(copy, path.c_str(), path.size() + 1);
  const char* name = FileNameOf(copy);
  std::size_t cut = path.find_last_of("/\\");
  if (cut == std::string::npos) {
    FUZZ_CHECK(name == copy);
  } else if (cut + 1 == path.size()) {
    FUZZ_CHECK(name == nullptr);
  } else {
    FUZZ_CHECK(name == copy + cut + 1);
  }
  std::free(copy);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exactly sized copy: a read past the NUL is a finding.
  std::string input(reinterpret_cast<const char*>(data), size);
  std::string text(input.c_str());
  char* url = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(url, text.c_str(), text.size() + 1);

  Split split;
  Parsed parsed;
  {
    RecordingHeap heap;
    split = RunSplit(url);
    parsed = RunParse(url);
    FUZZ_CHECK(heap.live() == 0);
  }
  FUZZ_CHECK(std::memcmp(url, text.c_str(), text.size() + 1) == 0);

  // Every part delivered is a piece of the URL; the path runs up to a "#" or the end.
  for (const auto* part : {&split.scheme, &split.host, &split.path}) FUZZ_CHECK(Contains(text, *part));
  if (split.scheme) FUZZ_CHECK(text.find(*split.scheme + "://") != std::string::npos);
  if (split.path) {
    FUZZ_CHECK(!split.path->empty() && split.path->find('#') == std::string::npos);
    FUZZ_CHECK(text.ends_with(*split.path) || text.find(*split.path + "#") != std::string::npos);
  }
  if (!split.host) FUZZ_CHECK(!split.path && split.port == kPreset && split.flags.badPort && split.flags.hostLiteral);
  // A host ends at its delimiters; a port that cannot be used is never delivered.
  if (split.host) {
    FUZZ_CHECK(split.host->find_first_of("@/?#") == std::string::npos);
    if (!split.flags.hostLiteral) FUZZ_CHECK(split.host->find(':') == std::string::npos);
    if (split.flags.badPort) FUZZ_CHECK(split.port == kPreset);
  }

  // Both cut the same way up to the port; ParseUrl's path and query put together give the
  // rest, and its fragment follows the rest after a "#".
  FUZZ_CHECK(parsed.scheme == split.scheme && parsed.host == split.host && parsed.port == split.port);
  std::string rest = split.path.value_or("");
  std::string joined = parsed.path.value_or("");
  if (parsed.query) joined += "?" + *parsed.query;
  FUZZ_CHECK(joined == rest);
  if (parsed.fragment) FUZZ_CHECK(text.ends_with(rest + "#" + *parsed.fragment));
  if (parsed.path) FUZZ_CHECK(parsed.path->find_first_of("?#") == std::string::npos && !parsed.path->empty());
  if (parsed.fragment) FUZZ_CHECK(!parsed.fragment->empty());
  if (!split.host) FUZZ_CHECK(!parsed.path && !parsed.query && !parsed.fragment);

  {
    // Nothing wanted: nothing delivered, nothing kept.
    RecordingHeap heap;
    SplitUrl(url, nullptr, nullptr, nullptr, nullptr);
    ParseUrl(url, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    FUZZ_CHECK(heap.live() == 0);
  }

  // One allocation fails at each place in turn: then no part is written at all.
  for (int failAt = 0;; ++failAt) {
    RecordingHeap heap(failAt);
    Split failed = RunSplit(url);
    if (!heap.failed()) break;
    FUZZ_CHECK(!failed.scheme && !failed.host && !failed.path && failed.port == kPreset);
    FUZZ_CHECK(heap.live() == 0);
  }
  for (int failAt = 0;; ++failAt) {
    RecordingHeap heap(failAt);
    Parsed failed = RunParse(url);
    if (!heap.failed()) break;
    FUZZ_CHECK(!failed.scheme && !failed.host && !failed.path && !failed.query && !failed.fragment &&
               failed.port == kPreset);
    FUZZ_CHECK(heap.live() == 0);
  }

  std::size_t nul = input.find('\0');
  CheckResolution(nul == std::string::npos ? "" : std::string(input.c_str() + nul + 1), text);

  if (parsed.path) CheckFileName(*parsed.path);
  CheckFileName(text);
  FUZZ_CHECK(FileNameOf(nullptr) == nullptr);
  std::free(url);
  return 0;
}
