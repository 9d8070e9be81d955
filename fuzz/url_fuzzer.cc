// url_fuzzer.cc - SplitUrl, ParseUrl and FileNameOf on arbitrary texts, with every part
// wanted and with none wanted, and with allocations that fail.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "text/url.h"

namespace {

using fuzzing::RecordingHeap;

constexpr std::uint16_t kPreset = 40000;  // a port no URL can deliver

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
  SplitUrl(url, &scheme, &host, &result.port, &path);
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

  // Every part delivered is a piece of the URL; a port only from 1 to 32767.
  for (const auto* part : {&split.scheme, &split.host, &split.path}) FUZZ_CHECK(Contains(text, *part));
  FUZZ_CHECK(split.port == kPreset || (split.port >= 1 && split.port <= 32767));
  if (split.scheme) FUZZ_CHECK(text.find(*split.scheme + "://") != std::string::npos);
  if (split.path) FUZZ_CHECK(!split.path->empty() && text.ends_with(*split.path));
  if (!split.host) FUZZ_CHECK(!split.path && split.port == kPreset);

  // Both cut the same way up to the port; ParseUrl's pieces put together give the rest.
  FUZZ_CHECK(parsed.scheme == split.scheme && parsed.host == split.host && parsed.port == split.port);
  std::string rest = split.path.value_or("");
  std::string joined = parsed.path.value_or("");
  if (parsed.query) joined += "?" + *parsed.query;
  if (parsed.fragment) joined += "#" + *parsed.fragment;
  FUZZ_CHECK(joined == rest || joined + "#" == rest);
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

  if (parsed.path) CheckFileName(*parsed.path);
  CheckFileName(text);
  FUZZ_CHECK(FileNameOf(nullptr) == nullptr);
  std::free(url);
  return 0;
}
