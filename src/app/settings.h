// settings.h - what the command line sets for one run, and the run's fixed limits.
#pragma once

#include <cstdint>
#include <vector>

#include "app/proxy.h"
#include "app/route.h"
#include "net/socket_address.h"
#include "net/tls.h"
#include "text/header_fields.h"

inline constexpr std::uint32_t kConnectTimeoutMs = 30000;  // connecting to all addresses takes no longer
inline constexpr std::uint32_t kIoTimeoutMs = 60000;       // a wait without progress that long fails
inline constexpr int kMaxRedirections = 20;

enum class Method { Get, Head };  // --method:GET, --method:HEAD

// The exit status with --exit-status:on, from the run's first failure.
inline constexpr int kExitSuccess = 0;       // the final response was 2xx or 300, and whole
inline constexpr int kExitCommandLine = 1;   // no URL, an unknown option, an invalid value or -H line
inline constexpr int kExitResolve = 2;       // the name did not resolve
inline constexpr int kExitConnect = 3;       // refused, unreachable, the connect limit
inline constexpr int kExitTls = 4;           // TLS refused
inline constexpr int kExitConversation = 5;  // a failed send or receive, a time limit, a bad header
inline constexpr int kExitBody = 6;          // an incomplete body
inline constexpr int kExitSave = 7;          // the file could not be saved
inline constexpr int kExitRedirection = 8;   // too many, another scheme, no valid Location
inline constexpr int kExitStatusCode = 9;    // the final status is not 2xx or 300

struct DownloadSettings {
  std::uint32_t address = 0xFFFFFFFFu;  // host byte order; all ones: none known
  SocketAddress address6;               // an IPv6 -a (length 0: none); it stands before address
  bool addressGiven = false;
  std::uint16_t port = 80;
  const char* fileName = nullptr;
  const char* referrer = nullptr;
  const char* userAgent = "Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)";
  const char* url = nullptr;
  bool pause = false;
  TransferMode transferMode = TransferMode::Unspecified;
  // Set by --connect-timeout and --idle-timeout; tests shorten them.
  std::uint32_t connectTimeoutMs = kConnectTimeoutMs;
  std::uint32_t ioTimeoutMs = kIoTimeoutMs;
  // The seconds as those options gave them, for the line that names the limit; null: none given.
  const char* connectTimeoutText = nullptr;
  const char* ioTimeoutText = nullptr;
  std::uint32_t maxTimeMs = 0;  // --max-time, the whole run; 0: no limit
  std::vector<const char*> headers;  // -H lines as given, in order, each "token: value"
  Method method = Method::Get;
  int maxRedirects = kMaxRedirections;  // --max-redirects, 0 to 20
  bool timing = false;      // --timing:on
  bool exitStatus = false;  // --exit-status:on: the run's first failure gives the exit status
  bool saveAny = false;     // --save:any: every final response's body is saved, not only 200, 203, 300
  bool resume = false;      // --continue:on
  bool version = false;     // --version: print the versions, download nothing
  const char* report = nullptr;  // --report:FILE, the run's JSON report; "-": standard output
  bool quiet = false;            // --quiet:on: no conversation, no progress line
  int repeat = 0;                // --repeat:N, 1 to 1000 runs in a row; 0: not given, one run
  TlsOptions tls;           // --cacert, --cert, --key, --insecure
  std::vector<ResolvePin> pins;       // --resolve, in the order given
  IpFamily family = IpFamily::Any;    // -4, -6: the last one given
  ProxyMode proxyMode = ProxyMode::Environment;  // --proxy:URL gives, --proxy:none ignores
  ProxyServer proxy;                  // --proxy:URL's
  ProxyEnvironment environment;       // read once at start-up, so that tests can pass their own
  ProxyRoutes proxies;                // from the three above, once the arguments are read
};

inline constexpr int kMaxRepeat = 1000;

// -f -: the body goes to standard output, and the console to standard error.
inline bool BodyToStandardOutput(const DownloadSettings& settings) {
  return settings.fileName != nullptr && settings.fileName[0] == '-' && settings.fileName[1] == '\0';
}
