// deadline.cc - a bound on a whole run that every blocking wait on a socket keeps to.
#include "net/deadline.h"

#include "net/clock.h"

Deadline::Deadline(std::uint32_t limitMs, std::uint32_t idleMs)
    : start_(limitMs != 0 ? ws::TickCount() : 0), limitMs_(limitMs), idleMs_(idleMs) {}

std::uint32_t Deadline::Left() const {
  std::uint32_t used = ws::TickCount() - start_;  // wraps like the counter
  return used >= limitMs_ ? 0 : limitMs_ - used;
}

std::uint32_t Deadline::Bound(std::uint32_t waitMs) const {
  if (limitMs_ == 0) return waitMs;
  std::uint32_t left = Left();
  if (left == 0) left = 1;
  return waitMs != 0 && waitMs < left ? waitMs : left;
}

bool Deadline::Expired() const { return limitMs_ != 0 && (expired_ || Left() == 0); }

bool Deadline::BeforeWait(ws::SOCKET s, int option, bool* shortened) {
  *shortened = false;
  if (limitMs_ == 0) return true;
  std::uint32_t left = Left();
  if (left == 0) {
    expired_ = true;
    ws::WSASetLastError(ws::WSAETIMEDOUT);
    return false;
  }
  *shortened = idleMs_ == 0 || left < idleMs_;
  if (*shortened) {
    // A failure leaves the idle limit, which still ends the wait.
    ws::Sockets().setsockopt(s, ws::kSolSocket, option, reinterpret_cast<const char*>(&left), sizeof left);
  }
  return true;
}

int Deadline::AfterWait(int result, bool shortened) {
  // The system clock may tick more coarsely than the socket's timer, so it is not asked.
  if (result == ws::SOCKET_ERROR && shortened && ws::WSAGetLastError() == ws::WSAETIMEDOUT) expired_ = true;
  return result;
}

namespace {

// One platform call that waits in the direction of option, kept to deadline.
template <typename Call>
int Within(Deadline* deadline, ws::SOCKET s, int option, Call call) {
  if (deadline == nullptr) return call();
  bool shortened = false;
  if (!deadline->BeforeWait(s, option, &shortened)) return ws::SOCKET_ERROR;
  return deadline->AfterWait(call(), shortened);
}

}  // namespace

int DeadlineRecv(Deadline* deadline, ws::SOCKET s, char* buffer, int size, int flags) {
  return Within(deadline, s, ws::kSoRcvTimeo, [&] { return ws::Sockets().recv(s, buffer, size, flags); });
}

int DeadlineSend(Deadline* deadline, ws::SOCKET s, const char* data, int length, int flags) {
  return Within(deadline, s, ws::kSoSndTimeo, [&] { return ws::Sockets().send(s, data, length, flags); });
}

int DeadlineSpliceIn(Deadline* deadline, ws::SOCKET s, const ws::PipeEnds& ends, int size) {
  return Within(deadline, s, ws::kSoRcvTimeo, [&] { return ws::Sockets().spliceIn(s, ends, size); });
}
