// url.cc - splitting URLs, picking file names, and the system's heap texts.
#include "text/url.h"

#include <cstring>

#include "text/number32.h"
#include "text/text_heap.h"

namespace {

// A part of the URL as a range of it; found even when empty.
struct Span {
  const char* begin = nullptr;
  const char* end = nullptr;
  bool found = false;

  bool Empty() const { return begin == end; }
};

struct UrlParts {
  Span scheme, host, rest, path, query, fragment;
  bool portFound = false;
  std::uint16_t port = 0;
};

bool IsSkipped(char c) {
  auto byte = static_cast<unsigned char>(c);
  return (byte >= 0x01 && byte <= 0x1F) || byte >= 0x80;
}

bool EndsHost(char c) { return c == ':' || c == '/' || c == '?' || c == '#' || c == '\0'; }

Span SpanOf(const char* begin, const char* end) { return Span{begin, end, true}; }

// Cuts the rest (what follows host and port) into path, query and fragment. While the
// scheme is still open, the first ':' decides it; when '//' follows it, the scheme runs
// from start to it and the result is that ':', with nothing in parts written.
const char* ScanRest(const char* rest, bool schemeOpen, UrlParts& parts) {
  const char* query = nullptr;
  const char* hash = nullptr;
  const char* p = rest;
  for (; *p != '\0'; ++p) {
    if (schemeOpen && *p == ':') {
      if (p[1] == '/' && p[2] == '/') return p;
      schemeOpen = false;
    }
    if (*p == '#') {
      if (hash == nullptr) hash = p;
    } else if (*p == '?' && query == nullptr && hash == nullptr) {
      query = p;
    }
  }
  if (p != rest) parts.rest = SpanOf(rest, p);
  const char* pathEnd = query != nullptr ? query : hash != nullptr ? hash : p;
  if (pathEnd != rest) parts.path = SpanOf(rest, pathEnd);
  if (query != nullptr) parts.query = SpanOf(query + 1, hash != nullptr ? hash : p);
  if (hash != nullptr && hash[1] != '\0') parts.fragment = SpanOf(hash + 1, p);
  return nullptr;
}

// One forward pass over the URL: a scheme that turns up late only moves the pass on.
UrlParts ScanUrl(const char* url) {
  UrlParts parts;
  if (url == nullptr) return parts;
  const char* start = url;
  while (IsSkipped(*start)) ++start;
  if (*start == '\0') return parts;

  bool schemeOpen = true;
  const char* hostBegin = start;
  for (;;) {
    const char* hostEnd = hostBegin;
    while (!EndsHost(*hostEnd)) ++hostEnd;
    // No ':' stands before hostEnd, so while the scheme is open this is the first one.
    if (schemeOpen && *hostEnd == ':') {
      schemeOpen = false;
      if (hostEnd[1] == '/' && hostEnd[2] == '/') {
        parts.scheme = SpanOf(start, hostEnd);
        hostBegin = hostEnd + 3;
        if (*hostBegin == '\0') return parts;
        continue;
      }
    }
    const char* rest = hostEnd;
    if (*hostEnd == ':') {
      const char* digitsEnd = nullptr;
      std::int32_t number = StrToLong32(hostEnd + 1, &digitsEnd, 10);
      if (number >= 1 && number <= 32767) {
        parts.portFound = true;
        parts.port = static_cast<std::uint16_t>(number);
      }
      rest = digitsEnd;
    }
    const char* schemeColon = ScanRest(rest, schemeOpen, parts);
    if (schemeColon == nullptr) {
      parts.host = SpanOf(hostBegin, hostEnd);
      return parts;
    }
    // Only reached with the scheme open, so no port was read.
    schemeOpen = false;
    parts.scheme = SpanOf(start, schemeColon);
    hostBegin = schemeColon + 3;
    if (*hostBegin == '\0') return parts;
  }
}

char* CopySpan(const Span& span) {
  auto size = static_cast<std::size_t>(span.end - span.begin);
  auto* text = static_cast<char*>(TextHeap().allocate(size + 1));
  if (text == nullptr) return nullptr;
  std::memcpy(text, span.begin, size);
  text[size] = '\0';
  return text;
}

struct Delivery {
  const Span* span;
  char** target;
};

// Writes every wanted part that was found, or, when any copy fails, nothing at all: a
// URL delivered in part would send the request to the wrong resource.
template <std::size_t N>
void Deliver(const Delivery (&deliveries)[N], const UrlParts& parts, std::uint16_t* port) {
  char* copies[N] = {};
  for (std::size_t i = 0; i < N; ++i) {
    const Delivery& d = deliveries[i];
    if (d.target == nullptr || !d.span->found) continue;
    copies[i] = CopySpan(*d.span);
    if (copies[i] == nullptr) {
      for (std::size_t j = 0; j < i; ++j) FreeString(&copies[j]);
      return;
    }
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (copies[i] != nullptr) *deliveries[i].target = copies[i];
  }
  if (port != nullptr && parts.portFound) *port = parts.port;
}

}  // namespace

void SplitUrl(const char* url, char** scheme, char** host, std::uint16_t* port, char** path) {
  UrlParts parts = ScanUrl(url);
  const Delivery deliveries[] = {{&parts.scheme, scheme}, {&parts.host, host}, {&parts.rest, path}};
  Deliver(deliveries, parts, port);
}

void ParseUrl(const char* url, char** scheme, char** host, std::uint16_t* port, char** path,
              char** query, char** fragment) {
  UrlParts parts = ScanUrl(url);
  const Delivery deliveries[] = {{&parts.scheme, scheme}, {&parts.host, host},
                                 {&parts.path, path},     {&parts.query, query},
                                 {&parts.fragment, fragment}};
  Deliver(deliveries, parts, port);
}

const char* FileNameOf(const char* path) {
  if (path == nullptr) return nullptr;
  const char* last = nullptr;
  const char* p = path;
  for (; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') last = p;
  }
  if (last == nullptr) return path;
  return last + 1 == p ? nullptr : last + 1;
}

char* DupString(const char* text) {
  if (text == nullptr) return nullptr;
  return CopySpan(SpanOf(text, text + std::strlen(text)));
}

void FreeString(char** text) {
  if (text == nullptr || *text == nullptr) return;
  TextHeap().release(*text);
  *text = nullptr;
}
