// request.cc - the request of one turn: the fixed lines, the driver's own lines, the -H lines.
#include "app/request.h"

#include <cstdio>
#include <cstring>

#include "text/url.h"

namespace {

constexpr const char* kFixedNames[] = {"Host", "Accept", "Referer", "User-Agent", "Pragma", "Cache-Control",
                                       "Connection"};
constexpr int kFixedCount = sizeof kFixedNames / sizeof kFixedNames[0];

char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualFolded(const char* a, std::size_t aLength, const char* b, std::size_t bLength) {
  if (aLength != bLength) return false;
  for (std::size_t i = 0; i < aLength; ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

// The length of a line's name: up to its colon.
std::size_t NameLength(const char* line) {
  const char* colon = std::strchr(line, ':');
  return colon != nullptr ? static_cast<std::size_t>(colon - line) : std::strlen(line);
}

bool HasName(const char* line, const char* name) {
  return EqualFolded(line, NameLength(line), name, std::strlen(name));
}

// "Name:" with nothing but blanks after the colon.
bool HasEmptyValue(const char* line) {
  const char* p = line + NameLength(line);
  if (*p == ':') ++p;
  while (*p == ' ' || *p == '\t') ++p;
  return *p == '\0';
}

// A line that carries a value is composed whole. A formatted line keeps at most 511
// characters, and a cut GET or Host line would ask for another resource, or for none.
void AddValueLine(HttpHeader& request, const char* name, const char* value) {
  request.Append(name);
  request.Append(value);
  request.Append("\r\n");
}

// A byte that cannot stand in a target goes as %XX, so that a space or a CR LF in a URL
// can neither break the request line nor add a header line.
void AppendEncoded(HttpHeader& request, const char* text, char end = '\0') {
  for (const char* p = text; *p != '\0' && *p != end; ++p) {
    if (NeedsPercentEncoding(*p)) {
      static const char kHex[] = "0123456789ABCDEF";
      auto byte = static_cast<unsigned char>(*p);
      request.AppendByte('%');
      request.AppendByte(kHex[byte >> 4]);
      request.AppendByte(kHex[byte & 0x0F]);
    } else {
      request.AppendByte(*p);
    }
  }
}

void AppendHostLine(HttpHeader& request, const RequestParts& parts) {
  request.Append("Host: ");
  if (parts.hostLiteral) request.Append("[");
  // Such a host resolves nowhere, but -a connects to it all the same. A zone names an
  // interface of this machine and means nothing to the server.
  AppendEncoded(request, parts.host, parts.hostLiteral ? '%' : '\0');
  if (parts.hostLiteral) request.Append("]");
  if (parts.port != parts.defaultPort) {
    char port[8];
    std::snprintf(port, sizeof port, ":%hu", parts.port);
    request.Append(port);
  }
  request.Append("\r\n");
}

// The line that a slot holds when no -H line stands for it.
void AppendOwnLine(HttpHeader& request, int slot, const DownloadSettings& settings, const RequestParts& parts) {
  switch (slot) {
    case 0:
      AppendHostLine(request, parts);
      break;
    case 1:
      request.AppendLine("Accept: */*");
      break;
    case 2:
      if (settings.referrer != nullptr) AddValueLine(request, "Referer: ", settings.referrer);
      break;
    case 3:
      if (settings.userAgent != nullptr) AddValueLine(request, "User-Agent: ", settings.userAgent);
      break;
    case 4:
      request.AppendLine("Pragma: no-cache");
      break;
    case 5:
      request.AppendLine("Cache-Control: no-cache");
      break;
    case 6:
      request.AppendLine("Connection: close");
      break;
    default:
      AddValueLine(request, parts.extraLines[static_cast<std::size_t>(slot - kFixedCount)], "");
      break;
  }
}

// What stands in a slot: its own line, a -H line, or nothing.
struct Slot {
  const char* name;
  std::size_t nameLength;
  const char* given = nullptr;  // the -H line in its place
  bool removed = false;
};

}  // namespace

void ComposeRequest(HttpHeader& request, const DownloadSettings& settings, const RequestParts& parts) {
  std::vector<Slot> slots;
  slots.reserve(kFixedCount + parts.extraLines.size());
  for (const char* name : kFixedNames) slots.push_back({name, std::strlen(name)});
  for (const char* line : parts.extraLines) slots.push_back({line, NameLength(line)});

  // A -H line of a slot's name takes the slot, as a later -u or -r would; any other goes
  // after the slots.
  std::vector<const char*> added;
  for (const char* line : settings.headers) {
    Slot* slot = nullptr;
    for (Slot& s : slots) {
      if (EqualFolded(line, NameLength(line), s.name, s.nameLength)) slot = &s;
    }
    bool empty = HasEmptyValue(line);
    // The Host line names the target's authority (RFC 9112 section 3.2): a -H Host is for the
    // command-line URL's origin, and a request elsewhere names its own.
    if (slot == &slots[0] && !parts.credentials) continue;
    if (slot != nullptr) {
      slot->given = empty ? nullptr : line;
      slot->removed = empty;
    } else if (!empty && (parts.credentials || !IsCredentialLine(line))) {
      added.push_back(line);
    }
  }

  request.Clear();
  request.Append(settings.method == Method::Head ? "HEAD " : "GET ");
  if (parts.path[0] != '/') request.Append("/");
  AppendEncoded(request, parts.path);
  request.Append(" HTTP/1.1\r\n");
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].removed) continue;
    if (slots[i].given != nullptr) {
      AddValueLine(request, slots[i].given, "");
    } else {
      AppendOwnLine(request, static_cast<int>(i), settings, parts);
    }
  }
  // As given: they were checked for CR and LF when read, and a user who asks for a byte
  // on the wire gets that byte.
  for (const char* line : added) AddValueLine(request, line, "");
  request.Append("\r\n");
}

bool IsCredentialLine(const char* line) {
  return HasName(line, "Authorization") || HasName(line, "Cookie") || HasName(line, "Proxy-Authorization");
}

bool SameOrigin(const Origin& a, const Origin& b) {
  if (a.host == nullptr || b.host == nullptr) return false;
  return a.secure == b.secure && a.port == b.port && a.hostLiteral == b.hostLiteral &&
         EqualFolded(a.host, std::strlen(a.host), b.host, std::strlen(b.host));
}
