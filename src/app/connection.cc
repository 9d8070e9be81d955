// connection.cc - the address and the connection of a turn.
#include <algorithm>
#include <cstring>

#include "app/console.h"
#include "app/request.h"
#include "app/proxy.h"
#include "app/resume.h"
#include "app/route.h"
#include "net/clock.h"
#include "net/connector.h"
#include "net/socket_handles.h"
#include "net/sockets_platform.h"
#include "text/ascii_case.h"

namespace {

// The host as the resolver wants it: an IPv6 literal's zone is "%25" in a URL, "%" here.
// Null when memory is short.
HeapText ResolverName(const char* host, bool hostLiteral) {
  HeapText name = CopyText(host);
  if (name == nullptr || !hostLiteral) return name;
  char* zone = std::strchr(name.get(), '%');
  if (zone != nullptr && zone[1] == '2' && zone[2] == '5') std::memmove(zone + 1, zone + 3, std::strlen(zone + 3) + 1);
  return name;
}

std::string AddressText(const SocketAddress& address) {
  char text[kSocketAddressTextSize];
  FormatSocketAddress(address, text, sizeof text);
  return text;
}

// The turn's request; -H credentials only while the turn is at the command-line URL's origin.
void ComposeTurnRequest(Run& run, const DownloadSettings& settings) {
  RequestParts parts;
  parts.path = run.path.get();
  parts.host = run.host.get();
  parts.hostLiteral = run.hostLiteral;
  parts.port = settings.port;
  parts.defaultPort = DefaultPort(run);
  parts.credentials = SameOrigin({run.secure, run.host.get(), run.hostLiteral, settings.port},
                                 {run.urlSecure, run.urlHost.get(), run.urlHostLiteral, run.urlPort});
  // --continue with a part: every turn asks for the rest of it, unless the resource changed.
  std::vector<std::string> resume;
  if (run.asksForRest()) resume = ResumeLines(run.file.partSize(), run.file.validator());
  for (const std::string& line : resume) parts.extraLines.push_back(line.c_str());
  // Plain http through a proxy: the proxy reads this request, credentials and all. Through a
  // tunnel only the CONNECT is the proxy's.
  const ProxyServer* reader = run.proxy != nullptr && !run.secure ? run.proxy : nullptr;
  std::string proxyLine = reader != nullptr ? ProxyLine(*reader) : std::string();
  if (reader != nullptr) parts.absoluteForm = true;
  if (!proxyLine.empty()) parts.extraLines.push_back(proxyLine.c_str());
  ComposeRequest(run.header, settings, parts);
  run.turn().request = MaskedRequest(TextOf(run.header), reader);
}

// A literal address of either family, which a turn to it connects to without a name.
bool IsAddressHost(const char* host, bool hostLiteral) { return hostLiteral || IsDottedQuad(host); }

int FamilyHint(IpFamily family) {
  switch (family) {
    case IpFamily::V4: return ws::kAfInet;
    case IpFamily::V6: return ws::kAfInet6;
    case IpFamily::Any: break;
  }
  return ws::kAfUnspec;
}

}  // namespace

// The -a address as the host's only one; none (the host is resolved) when -a gave none.
void UseGivenAddress(Run& run) {
  run.addresses[0] = run.given;
  run.addressCount = run.given.length != 0 ? 1 : 0;
  run.addressesOf.clear();
}

// Each turn chooses its route anew: through a proxy or not, by its own URL; then the address
// pinned for the name it connects to, the -a address, the addresses of the last turn to the
// same name, or the resolver's.
bool FindAddresses(Run& run, const DownloadSettings& settings) {
  run.proxy = ProxyFor(settings.proxies, run.secure, run.host.get(), run.hostLiteral, settings.port);
  TurnRecord& turn = run.turn();
  const char* name = run.host.get();
  bool literal = run.hostLiteral;
  std::uint16_t port = settings.port;
  if (run.proxy != nullptr) {
    name = run.proxy->host.c_str();
    literal = run.proxy->hostLiteral;
    port = run.proxy->port;
    turn.proxy = (literal ? "[" + run.proxy->host + "]" : run.proxy->host) + ":" + std::to_string(port);
  }
  // Host names in any case are one name.
  std::string key = run.proxy != nullptr ? "proxy " : "host ";
  for (const char* p = name; *p != '\0'; ++p) key += FoldAscii(*p);
  // An address that nothing resolved: a pin, -a, a literal. It has the family it has.
  bool fixed = IsAddressHost(name, literal);
  if (const SocketAddress* pin = FindPin(settings.pins, name, literal, port)) {
    run.addresses[0] = *pin;
    run.addressCount = 1;
    run.addressesOf.clear();
    fixed = true;
  } else if (run.proxy == nullptr && settings.addressGiven && SameHost(name, run.urlHost.get())) {
    // -a stands for the command-line URL's host only.
    UseGivenAddress(run);
    if (run.addressCount == 0) {
      FailCode(run, kExitResolve, NoAddressReason());
      return false;
    }
    fixed = true;
  } else if (run.addressCount == 0 || run.addressesOf != key) {
    ShowResolving(run);
    HeapText resolverName = ResolverName(name, literal);
    if (resolverName == nullptr) {
      FailCode(run, kExitResolve, ws::WSA_NOT_ENOUGH_MEMORY);
      return false;
    }
    run.timing.Begin(Phase::Resolve);
    run.addressCount = ResolveHostAddresses(resolverName.get(), literal, run.addresses, kMaxHostAddresses,
                                            fixed ? ws::kAfUnspec : FamilyHint(settings.family));
    run.timing.End(Phase::Resolve);
    run.addressesOf = run.addressCount != 0 ? key : std::string();
    if (run.addressCount == 0) {
      FailCode(run, kExitResolve, NoAddressReason());
      return false;
    }
    // A resolver's wait cannot be cut short; the run ends once it is over.
    if (EndsForMaxTime(run)) return false;
  }
  int kept = KeepFamily(run.addresses, run.addressCount, settings.family);
  if (kept == 0 && fixed) {
    FailWith(run, kExitResolve, "Error: No address of the family that -4 or -6 asks for.");
    return false;
  }
  if (kept == 0) {
    FailCode(run, kExitResolve, ws::WSANO_DATA);
    return false;
  }
  run.addressCount = kept;
  return true;
}

// Connects the turn's socket to the first of the host's addresses that answers, within the
// connect limit, and sets the limits of the conversation. The console names the address that
// the conversation goes over.
int OpenConnection(Run& run, const DownloadSettings& settings) {
  std::uint16_t port = run.proxy != nullptr ? run.proxy->port : settings.port;
  for (int i = 0; i < run.addressCount; ++i) SetAddressPort(run.addresses[i], port);
  TurnRecord& turn = run.turn();
  turn.address = AddressText(run.addresses[0]);
  ShowConnecting(run, turn.address);
  ComposeTurnRequest(run, settings);
  ConsoleFlush();
  int winner = 0;
  std::uint32_t limitMs = run.limit->Bound(settings.connectTimeoutMs);
  std::uint32_t began = ws::TickCount();
  run.timing.Begin(Phase::Connect);
  int connected = ConnectFirst(run.addresses, run.addressCount, limitMs, run.socket, &winner);
  run.timing.End(Phase::Connect);
  // The system may give an address up before the limit does (Windows after about 21 s):
  // a time-out of its own names no limit.
  run.connectLimitReached = connected == ws::WSAETIMEDOUT && limitMs != 0 && ws::TickCount() - began >= limitMs;
  // The attempts that began: each one up to the winner, or all of them when none won.
  int tried = connected == 0 ? winner + 1 : std::min(run.addressCount, kMaxConnectAttempts);
  for (int i = 0; i < tried; ++i) turn.addressesTried.push_back(AddressText(run.addresses[i]));
  if (connected != 0) {
    turn.address.clear();
    return connected;
  }
  if (winner != 0) {
    turn.address = AddressText(run.addresses[winner]);
    ShowConnecting(run, turn.address);
  }
  if (int code = SetReceiveTimeout(run.socket.handle, settings.ioTimeoutMs)) return code;
  return SetSendTimeout(run.socket.handle, settings.ioTimeoutMs);
}
