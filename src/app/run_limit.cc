// run_limit.cc - --max-time: a bound on the whole run that every blocking wait keeps to.
#include "app/run_limit.h"

#include "net/clock.h"
#include "net/sockets_platform.h"

namespace {

// The platform's calls are plain function pointers, so what they need lives here: the one
// limit in force and the calls it goes in front of.
struct Limit {
  std::uint32_t start = 0;  // the system's millisecond tick at the run's start
  std::uint32_t limitMs = 0;
  std::uint32_t idleMs = 0;  // what the socket's own time-outs are; 0: none
  bool expired = false;
  int (*recv)(ws::SOCKET, char*, int, int) = nullptr;
  int (*send)(ws::SOCKET, const char*, int, int) = nullptr;
  int (*spliceIn)(ws::SOCKET, const ws::PipeEnds&, int) = nullptr;
};
Limit g_limit;

std::uint32_t Left() {
  std::uint32_t used = ws::TickCount() - g_limit.start;  // wraps like the counter
  return used >= g_limit.limitMs ? 0 : g_limit.limitMs - used;
}

// Before a wait: false (and 10060) when no time is left. Otherwise the socket's time-out of
// that direction becomes what is left when that is the shorter, and *shortened says so.
bool BeforeWait(ws::SOCKET s, int option, bool* shortened) {
  std::uint32_t left = Left();
  if (left == 0) {
    g_limit.expired = true;
    ws::WSASetLastError(ws::WSAETIMEDOUT);
    return false;
  }
  *shortened = g_limit.idleMs == 0 || left < g_limit.idleMs;
  if (*shortened) {
    // A failure leaves the idle limit, which still ends the wait.
    ws::Sockets().setsockopt(s, ws::kSolSocket, option, reinterpret_cast<const char*>(&left), sizeof left);
  }
  return true;
}

// After a wait: one that the run's limit shortened and that timed out used up the run. The
// system clock may tick more coarsely than the socket's timer, so it is not asked.
int AfterWait(int result, bool shortened) {
  if (result == ws::SOCKET_ERROR && shortened && ws::WSAGetLastError() == ws::WSAETIMEDOUT) g_limit.expired = true;
  return result;
}

int LimitedRecv(ws::SOCKET s, char* buffer, int size, int flags) {
  bool shortened = false;
  if (!BeforeWait(s, ws::kSoRcvTimeo, &shortened)) return ws::SOCKET_ERROR;
  return AfterWait(g_limit.recv(s, buffer, size, flags), shortened);
}

int LimitedSend(ws::SOCKET s, const char* data, int length, int flags) {
  bool shortened = false;
  if (!BeforeWait(s, ws::kSoSndTimeo, &shortened)) return ws::SOCKET_ERROR;
  return AfterWait(g_limit.send(s, data, length, flags), shortened);
}

int LimitedSpliceIn(ws::SOCKET s, const ws::PipeEnds& ends, int size) {
  bool shortened = false;
  if (!BeforeWait(s, ws::kSoRcvTimeo, &shortened)) return ws::SOCKET_ERROR;
  return AfterWait(g_limit.spliceIn(s, ends, size), shortened);
}

}  // namespace

RunLimit::RunLimit(std::uint32_t limitMs, std::uint32_t idleMs) : active_(limitMs != 0) {
  if (!active_) return;
  ws::SocketCalls& calls = ws::Sockets();
  g_limit = Limit{ws::TickCount(), limitMs, idleMs, false, calls.recv, calls.send, calls.spliceIn};
  calls.recv = LimitedRecv;
  calls.send = LimitedSend;
  calls.spliceIn = LimitedSpliceIn;
}

RunLimit::~RunLimit() {
  if (!active_) return;
  ws::SocketCalls& calls = ws::Sockets();
  calls.recv = g_limit.recv;
  calls.send = g_limit.send;
  calls.spliceIn = g_limit.spliceIn;
  g_limit = Limit{};
}

std::uint32_t RunLimit::Bound(std::uint32_t waitMs) const {
  if (!active_) return waitMs;
  std::uint32_t left = Left();
  if (left == 0) left = 1;
  return waitMs != 0 && waitMs < left ? waitMs : left;
}

bool RunLimit::Expired() const { return active_ && (g_limit.expired || Left() == 0); }
