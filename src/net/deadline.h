// deadline.h - a bound on a whole run that every blocking wait on a socket keeps to.
#pragma once

#include <cstdint>

#include "net/sockets_platform.h"

// A limit counted from when it is made. Each wait handed it (DeadlineRecv, DeadlineSend,
// DeadlineSpliceIn, a socket or TLS session that holds it) waits no longer than what is
// left, and fails at once with 10060 when nothing is: one thread, no timer, and a server
// that trickles a byte now and then cannot stretch the run. Without a limit (0) it changes
// nothing. The waits record in it whether they used it up, so it is handed on by pointer.
class Deadline {
 public:
  // idleMs is what the socket's own time-outs are (0: none): a wait is shortened only when
  // less than that is left.
  Deadline(std::uint32_t limitMs, std::uint32_t idleMs);
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  // A wait of waitMs (a connect; 0: none) shortened to what is left, at least 1.
  std::uint32_t Bound(std::uint32_t waitMs) const;
  // Whether the time is used up: a wait that the limit shortened ran out, or none is left.
  // Always false without a limit.
  bool Expired() const;

  // Before a wait on s in the direction of option (the send or receive time-out): false,
  // with 10060 as the last error, when nothing is left. Otherwise that time-out becomes what
  // is left when that is the shorter, and *shortened says so.
  bool BeforeWait(ws::SOCKET s, int option, bool* shortened);
  // After that wait, its result passed through: one that was shortened and timed out used
  // up the time.
  int AfterWait(int result, bool shortened);

 private:
  std::uint32_t Left() const;

  std::uint32_t start_ = 0;  // the system's millisecond tick when it was made
  std::uint32_t limitMs_ = 0;
  std::uint32_t idleMs_ = 0;
  bool expired_ = false;
};

// The platform's recv, send and spliceIn, each keeping to deadline (null: the call alone).
int DeadlineRecv(Deadline* deadline, ws::SOCKET s, char* buffer, int size, int flags);
int DeadlineSend(Deadline* deadline, ws::SOCKET s, const char* data, int length, int flags);
int DeadlineSpliceIn(Deadline* deadline, ws::SOCKET s, const ws::PipeEnds& ends, int size);
