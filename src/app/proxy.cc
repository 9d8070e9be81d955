// proxy.cc - which proxy a turn goes through, and the lines that are said to it alone.
#include "app/proxy.h"

#include <cstring>

#include "app/environment.h"
#include "net/socket_address.h"
#include "net/socket_library.h"
#include "text/ascii_case.h"

namespace {

// Turns proxy settings into routes and answers, for each turn, which proxy it uses. ParseProxyUrl
// reads a URL into a ProxyServer with its credentials already encoded, and ChooseProxyRoutes fills
// one route per scheme from the given proxy or from what ReadProxyEnvironment found. ProxyFor then
// picks the scheme's route unless NoProxyCovers finds the host in the exception list. ProxyLine
// and MaskedRequest share this header name, so the line that is sent and the line that is masked
// match byte for byte.
constexpr char kAuthorizationName[] = "Proxy-Authorization: ";  // the line ProxyLine makes

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = FoldAscii(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// %XX as its byte; a "%" that starts no such triple stays.
std::string PercentDecoded(const char* begin, const char* end) {
  std::string text;
  for (const char* p = begin; p != end; ++p) {
    // The length test keeps p[1] and p[2] inside the range, so "%4" at the end stays as text.
    // "%3A" gives 3 * 16 + 10 = 58, a colon.
    if (*p == '%' && end - p >= 3 && HexValue(p[1]) >= 0 && HexValue(p[2]) >= 0) {
      text += static_cast<char>(HexValue(p[1]) * 16 + HexValue(p[2]));
      // Skips the two digits, and the loop steps past the rest; decoded text is not decoded again,
      // so "%2541" becomes "%41".
      p += 2;
    } else {
      text += *p;
    }
  }
  return text;
}

bool ParsePortText(const char* begin, const char* end, std::uint16_t* port) {
  // Five digits at most keep value within 99999, so the sum below cannot overflow. "00080" passes
  // as 80, while "000080" is refused.
  if (begin == end || end - begin > 5) return false;
  std::uint32_t value = 0;
  for (const char* p = begin; p != end; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(*p - '0');
  }
  if (value < 1 || value > 65535) return false;
  *port = static_cast<std::uint16_t>(value);
  return true;
}

// "host", "host:port", "[v6]" or "[v6]:port" in [begin, end); the port stays when none is named.
bool ParseHostPort(const char* begin, const char* end, std::string* host, bool* literal, std::uint16_t* port) {
  const char* hostEnd = nullptr;
  const char* rest = nullptr;
  if (begin != end && *begin == '[') {
    const char* close = static_cast<const char*>(std::memchr(begin, ']', static_cast<std::size_t>(end - begin)));
    // An unclosed bracket and an empty "[]" are both refused.
    if (close == nullptr || close == begin + 1) return false;
    host->assign(begin + 1, close);
    *literal = true;
    hostEnd = close + 1;
    rest = hostEnd;
  } else {
    // The first colon ends the host, so in "a:b:80" the port text is "b:80", which ParsePortText
    // refuses.
    const char* colon = static_cast<const char*>(std::memchr(begin, ':', static_cast<std::size_t>(end - begin)));
    hostEnd = colon != nullptr ? colon : end;
    host->assign(begin, hostEnd);
    *literal = false;
    rest = hostEnd;
    if (host->empty()) return false;
  }
  // *port is left alone here: ParseProxyUrl keeps its default of 80, and EntryCovers keeps 0 for
  // no port named.
  if (rest == end) return true;
  if (*rest != ':') return false;
  return ParsePortText(rest + 1, end, port);
}

// An empty variable counts as unset, so an empty https_proxy lets HTTPS_PROXY decide.
const char* Variable(const char* name) {
  const char* value = ExactVariable(name);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// A null value succeeds and leaves the route empty, which ProxyFor later reads as a direct
// connection.
bool RouteFrom(const char* value, const char* name, std::optional<ProxyServer>* route, const char** bad) {
  if (value == nullptr) return true;
  ProxyServer server;
  if (!ParseProxyUrl(value, &server)) {
    *bad = name;
    return false;
  }
  *route = server;
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// One no_proxy entry, [begin, end) without its blanks, against the host.
bool EntryCovers(const char* begin, const char* end, const char* host, bool hostLiteral, std::uint16_t port) {
  if (end - begin == 1 && *begin == '*') return true;
  std::string name;
  bool literal = false;
  std::uint16_t entryPort = 0;
  // An IPv6 address without brackets has colons of its own and names no port.
  const char* firstColon = static_cast<const char*>(std::memchr(begin, ':', static_cast<std::size_t>(end - begin)));
  bool bareV6 = firstColon != nullptr &&
                std::memchr(firstColon + 1, ':', static_cast<std::size_t>(end - firstColon - 1)) != nullptr &&
                *begin != '[';
  if (bareV6) {
    name.assign(begin, end);
    literal = true;
  } else if (!ParseHostPort(begin, end, &name, &literal, &entryPort)) {
    // A malformed entry covers nothing and does not stop the rest of the list from being tried.
    return false;
  }
  // Zero can only mean that no port was named, since ParsePortText refuses 0.
  if (entryPort != 0 && entryPort != port) return false;
  if (literal || hostLiteral) {
    if (literal != hostLiteral) return false;
    // The same address however it is written ("::1", "0::1").
    SocketAddress a, b;
    std::string hostText(host);
    // The zone is cut from the host before comparing: "fe80::1%eth0" is compared as "fe80::1".
    if (std::size_t zone = hostText.find('%'); zone != std::string::npos) hostText.erase(zone);
    return ParseIpv6Literal(name.c_str(), &a) && ParseIpv6Literal(hostText.c_str(), &b) && a.length == b.length &&
           std::memcmp(a.bytes, b.bytes, static_cast<std::size_t>(a.length)) == 0;
  }
  if (!name.empty() && name[0] == '.') name.erase(0, 1);
  if (!name.empty() && name.back() == '.') name.pop_back();
  std::size_t hostLength = std::strlen(host);
  if (hostLength != 0 && host[hostLength - 1] == '.') --hostLength;
  // An entry of "." is empty by now; without this test it could match as a suffix of nothing.
  if (name.empty()) return false;
  if (EqualIgnoringCase(host, hostLength, name.data(), name.size())) return true;
  // A subdomain: the name after a dot that ends the host.
  return hostLength > name.size() && host[hostLength - name.size() - 1] == '.' &&
         EqualIgnoringCase(host + hostLength - name.size(), name.size(), name.data(), name.size());
}

}  // namespace

bool ParseProxyUrl(const char* text, ProxyServer* proxy) {
  const char* p = text;
  const char* scheme = std::strstr(p, "://");
  if (scheme != nullptr) {
    if (!EqualIgnoringCase(p, static_cast<std::size_t>(scheme - p), "http", 4)) return false;
    p = scheme + 3;
  }
  const char* end = p + std::strlen(p);
  // Only one closing slash is dropped; a second one is refused as a path by the loop below.
  if (end != p && end[-1] == '/') --end;
  for (const char* q = p; q != end; ++q) {
    // Unsigned, so that bytes from 0x80 up are not negative and taken for control characters. The
    // check sees the text before decoding, so "%2F" may stand in a password.
    auto byte = static_cast<unsigned char>(*q);
    if (*q == '/' || *q == '?' || *q == '#' || byte <= 0x20 || byte == 0x7F) return false;
  }
  ProxyServer read;
  const char* at = nullptr;
  for (const char* q = p; q != end; ++q) {
    // The last "@" wins: "u:p@ss@host" has the password "p@ss" and the host "host".
    if (*q == '@') at = q;
  }
  const char* hostBegin = p;
  if (at != nullptr) {
    const char* colon = static_cast<const char*>(std::memchr(p, ':', static_cast<std::size_t>(at - p)));
    const char* userEnd = colon != nullptr ? colon : at;
    // Decoded only after the split, so an encoded "@" or colon never acts as a separator.
    std::string user = PercentDecoded(p, userEnd);
    std::string password = colon != nullptr ? PercentDecoded(colon + 1, at) : std::string();
    read.authorization = BasicAuthorization(user, password);
    hostBegin = at + 1;
  }
  if (!ParseHostPort(hostBegin, end, &read.host, &read.hostLiteral, &read.port)) return false;
  SocketAddress unused;
  if (read.hostLiteral && !ParseIpv6Literal(read.host.c_str(), &unused)) return false;
  *proxy = read;
  return true;
}

ProxyEnvironment ReadProxyEnvironment() {
  ProxyEnvironment environment;
  environment.httpProxy = Variable("http_proxy");
  environment.httpsProxy = Variable("https_proxy");
  environment.httpsProxyUpper = Variable("HTTPS_PROXY");
  environment.noProxy = Variable("no_proxy");
  environment.noProxyUpper = Variable("NO_PROXY");
  return environment;
}

bool ChooseProxyRoutes(ProxyMode mode, const ProxyServer& given, const ProxyEnvironment& environment,
                       ProxyRoutes* routes, const char** badVariable) {
  *routes = ProxyRoutes{};
  if (mode == ProxyMode::None) return true;
  // One list or the other, never both joined: NO_PROXY counts only when no_proxy is unset or
  // empty.
  const char* noProxy = environment.noProxy != nullptr ? environment.noProxy : environment.noProxyUpper;
  if (noProxy != nullptr) routes->noProxy = noProxy;
  if (mode == ProxyMode::Given) {
    routes->http = given;
    routes->https = given;
    return true;
  }
  const char* https = environment.httpsProxy != nullptr ? environment.httpsProxy : environment.httpsProxyUpper;
  // Stops at the first bad variable, so *badVariable names http_proxy when both are bad. An
  // HTTPS_PROXY passed over for https_proxy is not checked.
  return RouteFrom(environment.httpProxy, "http_proxy", &routes->http, badVariable) &&
         RouteFrom(https, environment.httpsProxy != nullptr ? "https_proxy" : "HTTPS_PROXY", &routes->https,
                   badVariable);
}

bool NoProxyCovers(const char* list, const char* host, bool hostLiteral, std::uint16_t port) {
  if (list == nullptr || host == nullptr) return false;
  for (const char* p = list; *p != '\0';) {
    const char* comma = std::strchr(p, ',');
    const char* end = comma != nullptr ? comma : p + std::strlen(p);
    const char* begin = p;
    while (begin != end && IsBlank(*begin)) ++begin;
    const char* last = end;
    while (last != begin && IsBlank(last[-1])) --last;
    // Blank entries, as in "a,,b", are skipped; EntryCovers reads its first character and needs
    // one to be there.
    if (begin != last && EntryCovers(begin, last, host, hostLiteral, port)) return true;
    p = comma != nullptr ? comma + 1 : end;
  }
  return false;
}

const ProxyServer* ProxyFor(const ProxyRoutes& routes, bool secure, const char* host, bool hostLiteral,
                            std::uint16_t port) {
  const std::optional<ProxyServer>& route = secure ? routes.https : routes.http;
  if (!route || NoProxyCovers(routes.noProxy.c_str(), host, hostLiteral, port)) return nullptr;
  // Points into routes, so it holds only while routes lives and its route is not replaced.
  return &*route;
}

std::string BasicAuthorization(const std::string& user, const std::string& password) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string plain = user + ":" + password;
  std::string text = "Basic ";
  for (std::size_t i = 0; i < plain.size(); i += 3) {
    // Three bytes fill 24 bits, read back as four 6-bit digits: "a:b" is 0x613A62, giving 24, 19,
    // 41, 34, or "YTpi". The unsigned cast keeps a byte from 0x80 up from setting the bits above
    // its own.
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(plain[i])) << 16;
    std::size_t n = plain.size() - i;
    if (n > 1) group |= static_cast<std::uint32_t>(static_cast<unsigned char>(plain[i + 1])) << 8;
    if (n > 2) group |= static_cast<unsigned char>(plain[i + 2]);
    text += kDigits[group >> 18 & 63];
    text += kDigits[group >> 12 & 63];
    // With one byte left, both last digits become "="; with two, only the last one does.
    text += n > 1 ? kDigits[group >> 6 & 63] : '=';
    text += n > 2 ? kDigits[group & 63] : '=';
  }
  return text;
}

std::string ProxyLine(const ProxyServer& proxy) {
  return proxy.authorization.empty() ? std::string() : kAuthorizationName + proxy.authorization;
}

std::string MaskedRequest(const char* request, const ProxyServer* proxy) {
  std::string text = request != nullptr ? request : "";
  if (proxy == nullptr || proxy->authorization.empty()) return text;
  // The line breaks on both sides make only a whole header line match, not the same text inside
  // another line.
  std::string line = std::string("\r\n") + kAuthorizationName + proxy->authorization + "\r\n";
  std::size_t at = text.find(line);
  if (at == std::string::npos) return text;
  return text.replace(at, line.size(), std::string("\r\n") + kAuthorizationName + "Basic ****\r\n");
}
