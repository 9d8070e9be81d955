// connection.cc - the address and the connection of a turn.
#include <algorithm>
#include <cstring>

#include "app/console.h"
#include "app/request.h"
#include "app/resume.h"
#include "net/clock.h"
#include "net/connector.h"
#include "net/socket_handles.h"
#include "net/sockets_platform.h"

namespace {

// The host as the resolver wants it: an IPv6 literal's zone is "%25" in a URL, "%" here.
// Null when memory is short.
HeapText ResolverName(const Run& run) {
  HeapText name = CopyText(run.host.get());
  if (name == nullptr || !run.hostLiteral) return name;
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
  ComposeRequest(run.header, settings, parts);
  run.turn().request = TextOf(run.header);
}

}  // namespace

// The -a address as the host's only one; none (the host is resolved) when -a gave none.
void UseGivenAddress(Run& run) {
  run.addresses[0] = run.given;
  run.addressCount = run.given.length != 0 ? 1 : 0;
}

bool FindAddresses(Run& run, const DownloadSettings& settings) {
  if (run.addressCount != 0) return true;
  // -a stands for the command-line URL's host only.
  if (!settings.addressGiven || !SameHost(run.host.get(), run.urlHost.get())) {
    ShowResolving(run);
    HeapText name = ResolverName(run);
    if (name == nullptr) {
      FailCode(run, kExitResolve, ws::WSA_NOT_ENOUGH_MEMORY);
      return false;
    }
    run.timing.Begin(Phase::Resolve);
    run.addressCount = ResolveHostAddresses(name.get(), run.hostLiteral, run.addresses, kMaxHostAddresses);
    run.timing.End(Phase::Resolve);
  }
  if (run.addressCount == 0) {
    FailCode(run, kExitResolve, NoAddressReason());
    return false;
  }
  // A resolver's wait cannot be cut short; the run ends once it is over.
  return !EndsForMaxTime(run);
}

// Connects the turn's socket to the first of the host's addresses that answers, within the
// connect limit, and sets the limits of the conversation. The console names the address that
// the conversation goes over.
int OpenConnection(Run& run, const DownloadSettings& settings) {
  for (int i = 0; i < run.addressCount; ++i) SetAddressPort(run.addresses[i], settings.port);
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
