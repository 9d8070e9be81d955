// run_limit.h - --max-time: a bound on the whole run that every blocking wait keeps to.
#pragma once

#include <cstdint>

// With a limit, while it lives, every receive and send on a socket (plain or under TLS, a
// splice into the file included) waits no longer than what is left of the run, and fails at
// once with 10060 when nothing is left: one thread, no timer, and a server that trickles a
// byte now and then cannot stretch the run. It goes in front of the platform's calls and
// puts them back at its end. Without a limit (0) it changes nothing. One at a time.
class RunLimit {
 public:
  RunLimit(std::uint32_t limitMs, std::uint32_t idleMs);
  ~RunLimit();
  RunLimit(const RunLimit&) = delete;
  RunLimit& operator=(const RunLimit&) = delete;

  // A wait of waitMs (a connect; 0: none) shortened to what is left of the run, at least 1.
  std::uint32_t Bound(std::uint32_t waitMs) const;
  // Whether the run has used up its time: a wait that the limit shortened ran out, or no
  // time is left. Always false without a limit.
  bool Expired() const;

 private:
  bool active_ = false;
};
