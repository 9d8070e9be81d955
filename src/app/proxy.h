// proxy.h - which proxy a turn goes through, and the lines that are said to it alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>


// A proxy named by a URL, http://[user:password@]host[:port].
struct ProxyServer {
  std::string host;          // without brackets
  bool hostLiteral = false;  // an IPv6 address
  std::uint16_t port = 80;
  std::string authorization;  // "Basic ..." from the user information; empty: none
};

// Reads "http://[user:password@]host[:port][/]"; the scheme may be left out, and the user
// information is percent-decoded. False, *proxy untouched, for another scheme, a path, an
// empty host or an invalid port.
bool ParseProxyUrl(const char* text, ProxyServer* proxy);

// The variables that choose a proxy; null where unset or empty.
struct ProxyEnvironment {
  const char* httpProxy = nullptr;        // http_proxy
  const char* httpsProxy = nullptr;       // https_proxy
  const char* httpsProxyUpper = nullptr;  // HTTPS_PROXY
  const char* noProxy = nullptr;          // no_proxy
  const char* noProxyUpper = nullptr;     // NO_PROXY
};

// The process's own variables, by their exact names, on Windows too. HTTP_PROXY is not read:
// a CGI environment sets it from the request's Proxy header, which anyone may send.
ProxyEnvironment ReadProxyEnvironment();

// What the command line said of proxies: nothing (the environment decides), a proxy, none.
enum class ProxyMode { Environment, Given, None };

// The proxy for each scheme, and the hosts reached without one.
struct ProxyRoutes {
  std::optional<ProxyServer> http;
  std::optional<ProxyServer> https;
  std::string noProxy;  // no_proxy's list, else NO_PROXY's
};

// The routes of a run: the given proxy for both schemes, none, or the environment's
// (https_proxy before HTTPS_PROXY). no_proxy holds for a given proxy too. False when a
// variable that would be used holds no proxy URL; *badVariable then names it.
bool ChooseProxyRoutes(ProxyMode mode, const ProxyServer& given, const ProxyEnvironment& environment,
                       ProxyRoutes* routes, const char** badVariable);

// Whether a no_proxy list (comma-separated; blanks around an entry ignored) names the host:
// "*", the host or an IP address itself, a domain ("example.com" or ".example.com", each
// covering its subdomains), or "host:port" ("[::1]:port" for IPv6) for one port only.
bool NoProxyCovers(const char* list, const char* host, bool hostLiteral, std::uint16_t port);

// The proxy that a turn to this URL goes through; null when it goes direct.
const ProxyServer* ProxyFor(const ProxyRoutes& routes, bool secure, const char* host, bool hostLiteral,
                            std::uint16_t port);

// "Basic " and user:password in base64 (RFC 7617).
std::string BasicAuthorization(const std::string& user, const std::string& password);

// "Proxy-Authorization: Basic ..." for the proxy's credentials, without CR LF; empty when
// it has none.
std::string ProxyLine(const ProxyServer& proxy);

// The request as the console shows it: the proxy's credentials as "Basic ****". Every
// other byte as it is sent.
std::string MaskedRequest(const char* request, const ProxyServer* proxy);
