// request.h - the request of one turn: the fixed lines, the driver's own lines, the -H lines.
#pragma once

#include <cstdint>
#include <vector>

#include "app/settings.h"
#include "http/http_header.h"

// What a turn's request is made of besides the settings.
struct RequestParts {
  const char* path = nullptr;  // the target as SplitUrl gives it, not empty
  const char* host = nullptr;
  bool hostLiteral = false;        // an IPv6 address: in brackets, without its zone
  std::uint16_t port = 80;         // the Host line names it when it is not defaultPort
  std::uint16_t defaultPort = 80;  // the scheme's
  bool credentials = true;  // the -H Authorization, Cookie, Proxy-Authorization and Host lines go
  // The driver's own lines after the fixed ones (a Range line, say), each "Name: value"
  // without its CR LF. A -H line of the same name stands for them as for the fixed ones.
  std::vector<const char*> extraLines;
};

// Composes the request in request, which it clears first: the request line, the fixed lines
// (Host, Accept, Referer, User-Agent, Pragma, Cache-Control, Connection), the extra lines, then
// the -H lines of settings.headers in their order, each as given. A -H line whose name is a
// fixed or extra line's sets that line in its place (the last such -H wins) and, with an empty
// value, removes it; an empty value of any other name adds nothing.
void ComposeRequest(HttpHeader& request, const DownloadSettings& settings, const RequestParts& parts);

// Whether line ("Name: value") carries credentials, which go to the command-line URL's
// origin only: a redirection elsewhere must not hand them to another server.
bool IsCredentialLine(const char* line);

// Scheme, host and port: a -H credential goes where they are the command-line URL's.
struct Origin {
  bool secure = false;
  const char* host = nullptr;
  bool hostLiteral = false;
  std::uint16_t port = 0;
};
bool SameOrigin(const Origin& a, const Origin& b);
