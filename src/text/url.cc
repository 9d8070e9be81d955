// url.cc - splitting URLs, resolving references, picking file names, and the heap texts.
#include "text/url.h"

#include <cstring>

#include "text/text_heap.h"

namespace {

// A part of the URL as a range of it; found even when empty.
struct Span {
  const char* begin = nullptr;
  const char* end = nullptr;
  bool found = false;

  bool Empty() const { return begin == end; }
  std::size_t Size() const { return static_cast<std::size_t>(end - begin); }
};

struct Authority {
  Span host;
  bool portFound = false;
  std::uint16_t port = 0;
  UrlFlags flags;
};

struct UrlParts {
  Span scheme, rest, path, query, fragment;
  Authority authority;
};

bool IsSkipped(char c) {
  auto byte = static_cast<unsigned char>(c);
  return (byte >= 0x01 && byte <= 0x1F) || byte >= 0x80;
}

bool EndsAuthority(char c) { return c == '/' || c == '?' || c == '#' || c == '\0'; }

Span SpanOf(const char* begin, const char* end) { return Span{begin, end, true}; }

const char* Find(const char* begin, const char* end, char c) {
  const void* at = std::memchr(begin, c, static_cast<std::size_t>(end - begin));
  return at != nullptr ? static_cast<const char*>(at) : end;
}

// Digits only, from 1 to 65535; an empty port stands for the default.
void ScanPort(const char* begin, const char* end, Authority& authority) {
  if (begin == end) return;
  std::uint32_t value = 0;
  for (const char* p = begin; p != end; ++p) {
    if (*p < '0' || *p > '9' || value > 65535) {
      authority.flags.badPort = true;
      return;
    }
    value = value * 10 + static_cast<std::uint32_t>(*p - '0');
  }
  if (value < 1 || value > 65535) {
    authority.flags.badPort = true;
    return;
  }
  authority.portFound = true;
  authority.port = static_cast<std::uint16_t>(value);
}

// [begin, end) as user information, host and port. User information runs to the last
// "@": it is never sent, and a host taken from it would be the wrong server.
Authority ScanAuthority(const char* begin, const char* end) {
  Authority authority;
  const char* hostBegin = begin;
  for (const char* p = begin; p != end; ++p) {
    if (*p == '@') hostBegin = p + 1;
  }
  const char* after = nullptr;
  if (hostBegin != end && *hostBegin == '[') {
    const char* close = Find(hostBegin + 1, end, ']');
    if (close == end) {
      // No closing bracket: no host at all, rather than a guess at one.
      authority.host = SpanOf(end, end);
      return authority;
    }
    authority.host = SpanOf(hostBegin + 1, close);
    authority.flags.hostLiteral = true;
    after = close + 1;
  } else {
    after = Find(hostBegin, end, ':');
    authority.host = SpanOf(hostBegin, after);
  }
  if (after != end) {
    if (*after == ':') {
      ScanPort(after + 1, end, authority);
    } else {
      authority.flags.badPort = true;  // such as "[::1]x"
    }
  }
  return authority;
}

// Cuts what follows the authority into path, query and fragment.
void ScanRest(const char* rest, UrlParts& parts) {
  const char* query = nullptr;
  const char* hash = nullptr;
  const char* p = rest;
  for (; *p != '\0'; ++p) {
    if (*p == '#') {
      if (hash == nullptr) hash = p;
    } else if (*p == '?' && query == nullptr && hash == nullptr) {
      query = p;
    }
  }
  const char* restEnd = hash != nullptr ? hash : p;
  if (restEnd != rest) parts.rest = SpanOf(rest, restEnd);
  const char* pathEnd = query != nullptr ? query : restEnd;
  if (pathEnd != rest) parts.path = SpanOf(rest, pathEnd);
  if (query != nullptr) parts.query = SpanOf(query + 1, restEnd);
  if (hash != nullptr && hash[1] != '\0') parts.fragment = SpanOf(hash + 1, p);
}

// The command line's reading of a URL: the first ":" of the whole text, followed by "//",
// ends a scheme wherever it stands; without one, the URL begins with its host.
UrlParts ScanUrl(const char* url) {
  UrlParts parts;
  if (url == nullptr) return parts;
  const char* start = url;
  while (IsSkipped(*start)) ++start;
  if (*start == '\0') return parts;

  const char* hostBegin = start;
  const char* colon = std::strchr(start, ':');
  if (colon != nullptr && colon[1] == '/' && colon[2] == '/') {
    parts.scheme = SpanOf(start, colon);
    hostBegin = colon + 3;
    if (*hostBegin == '\0') return parts;
  }
  const char* hostEnd = hostBegin;
  while (!EndsAuthority(*hostEnd)) ++hostEnd;
  parts.authority = ScanAuthority(hostBegin, hostEnd);
  ScanRest(hostEnd, parts);
  return parts;
}

char* CopySpan(const Span& span) {
  std::size_t size = span.Size();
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
bool Deliver(const Delivery (&deliveries)[N], const Authority& authority, std::uint16_t* port,
             UrlFlags* flags) {
  char* copies[N] = {};
  for (std::size_t i = 0; i < N; ++i) {
    const Delivery& d = deliveries[i];
    if (d.target == nullptr || !d.span->found) continue;
    copies[i] = CopySpan(*d.span);
    if (copies[i] == nullptr) {
      for (std::size_t j = 0; j < i; ++j) FreeString(&copies[j]);
      return false;
    }
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (copies[i] != nullptr) *deliveries[i].target = copies[i];
  }
  if (port != nullptr && authority.portFound) *port = authority.port;
  if (flags != nullptr && authority.host.found) *flags = authority.flags;
  return true;
}

// A URI reference cut as RFC 3986 appendix B does.
struct Reference {
  Span scheme, path, query;
  Authority authority;  // host.found: the reference names an authority
};

Reference ScanReference(const char* text) {
  Reference ref;
  const char* p = text;
  while (*p != '\0' && *p != ':' && *p != '/' && *p != '?' && *p != '#') ++p;
  if (*p == ':' && p != text) {
    ref.scheme = SpanOf(text, p);
    ++p;
  } else {
    p = text;
  }
  if (p[0] == '/' && p[1] == '/') {
    const char* end = p + 2;
    while (!EndsAuthority(*end)) ++end;
    ref.authority = ScanAuthority(p + 2, end);
    p = end;
  }
  const char* pathEnd = p;
  while (*pathEnd != '\0' && *pathEnd != '?' && *pathEnd != '#') ++pathEnd;
  ref.path = SpanOf(p, pathEnd);
  if (*pathEnd == '?') {
    const char* queryEnd = pathEnd + 1;
    while (*queryEnd != '\0' && *queryEnd != '#') ++queryEnd;
    ref.query = SpanOf(pathEnd + 1, queryEnd);
  }
  return ref;
}

// RFC 3986 section 5.2.4, in place: the output never outgrows the input it has read.
std::size_t RemoveDotSegments(char* path, std::size_t size) {
  std::size_t in = 0;
  std::size_t out = 0;
  auto starts = [&](const char* prefix) {
    std::size_t n = std::strlen(prefix);
    return size - in >= n && std::memcmp(path + in, prefix, n) == 0;
  };
  auto is = [&](const char* whole) { return size - in == std::strlen(whole) && starts(whole); };
  auto dropLastSegment = [&] {
    while (out > 0 && path[out - 1] != '/') --out;
    if (out > 0) --out;
  };
  while (in < size) {
    if (starts("../")) {
      in += 3;
    } else if (starts("./")) {
      in += 2;
    } else if (starts("/./")) {
      in += 2;
    } else if (is("/.")) {
      size = in + 1;  // the input becomes "/"
    } else if (starts("/../")) {
      in += 3;
      dropLastSegment();
    } else if (is("/..")) {
      size = in + 1;
      dropLastSegment();
    } else if (is(".") || is("..")) {
      in = size;
    } else {
      do {
        path[out++] = path[in++];
      } while (in < size && path[in] != '/');
    }
  }
  return out;
}

}  // namespace

void SplitUrl(const char* url, char** scheme, char** host, std::uint16_t* port, char** path,
              UrlFlags* flags) {
  UrlParts parts = ScanUrl(url);
  const Delivery deliveries[] = {{&parts.scheme, scheme}, {&parts.authority.host, host}, {&parts.rest, path}};
  Deliver(deliveries, parts.authority, port, flags);
}

void ParseUrl(const char* url, char** scheme, char** host, std::uint16_t* port, char** path,
              char** query, char** fragment) {
  UrlParts parts = ScanUrl(url);
  const Delivery deliveries[] = {{&parts.scheme, scheme}, {&parts.authority.host, host},
                                 {&parts.path, path},     {&parts.query, query},
                                 {&parts.fragment, fragment}};
  Deliver(deliveries, parts.authority, port, nullptr);
}

bool ResolveReference(const char* base, const char* reference, char** scheme, char** host,
                      std::uint16_t* port, char** target, UrlFlags* flags) {
  if (base == nullptr) base = "";
  if (reference == nullptr) reference = "";
  Reference ref = ScanReference(reference);
  const char* baseEnd = base + std::strcspn(base, "#");
  const char* baseQuery = Find(base, baseEnd, '?');
  // A target such as "?x" has an empty path; the base always names an authority.
  Span basePath = SpanOf(base, *base == '/' ? baseQuery : base);
  Span query = ref.query;
  if (!ref.query.found && baseQuery != baseEnd && !ref.scheme.found && !ref.authority.host.found &&
      ref.path.Empty()) {
    query = SpanOf(baseQuery + 1, baseEnd);
  }

  // Room for the merged path (a "/" in place of an empty base path) and the query.
  std::size_t room = basePath.Size() + 1 + ref.path.Size() + 1 + query.Size();
  auto* work = static_cast<char*>(TextHeap().allocate(room));
  if (work == nullptr) return false;
  std::size_t size = 0;
  auto put = [&](const Span& span) {
    std::memcpy(work + size, span.begin, span.Size());
    size += span.Size();
  };
  if (ref.scheme.found || ref.authority.host.found || ref.path.begin[0] == '/') {
    put(ref.path);
    size = RemoveDotSegments(work, size);
  } else if (ref.path.Empty()) {
    put(basePath);
  } else {
    // RFC 3986 section 5.2.3: the base path up to its last "/", or "/" when it is empty.
    if (basePath.Empty()) {
      work[size++] = '/';
    } else {
      const char* slash = basePath.end;
      while (slash[-1] != '/') --slash;
      put(SpanOf(basePath.begin, slash));
    }
    put(ref.path);
    size = RemoveDotSegments(work, size);
  }
  if (query.found) {
    work[size++] = '?';
    put(query);
  }
  const Span targetSpan = SpanOf(work, work + size);
  const Delivery deliveries[] = {{&ref.scheme, scheme}, {&ref.authority.host, host}, {&targetSpan, target}};
  bool delivered = Deliver(deliveries, ref.authority, port, flags);
  TextHeap().release(work);
  return delivered;
}

bool NeedsPercentEncoding(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte <= 0x20 || byte >= 0x7F;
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
