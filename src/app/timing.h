// timing.h - where the time of each turn goes: its phases on a monotonic clock, and the
// [Timing] blocks that --timing:on prints after each turn and for the whole run.
#pragma once

#include <cstdint>
#include <string>

#include "net/clock.h"

struct TurnRecord;
struct RunRecord;

enum class Phase { Resolve, Connect, Tls, Wait, Header, Body };
inline constexpr int kPhaseCount = 6;

class RunTiming {
 public:
  using Clock = std::uint64_t (*)();  // nanoseconds, never going back

  // Measures from now on; prints nothing unless on.
  explicit RunTiming(bool on = false, Clock clock = ws::MonotonicNanoseconds);

  void StartTurn();
  void Begin(Phase phase);
  void End(Phase phase);  // the last call of a turn counts
  // The response's first byte: Wait ends and Header begins. Only the first call of a turn
  // counts, so that interim responses belong to Header.
  void FirstByte();
  // A response header's reading ended: Header ends, or Wait when no byte came.
  void HeaderEnded();
  // The body ended (also when it broke off) after bytes; it began where the header ended.
  void BodyEnded(std::uint64_t bytes);
  // Prints the turn's block when on: the phases that happened, in their order, then Total.
  // A record that is not null gets each phase's time and the turn's.
  void EndTurn(TurnRecord* record = nullptr);
  // Prints the run's total when on and the run took two turns or more; a record gets it.
  void EndRun(RunRecord* record = nullptr);

  // The text of a turn's block, and of the run's, as printed.
  std::string TurnBlock(std::uint64_t now) const;
  std::string RunBlock(std::uint64_t now) const;

 private:
  bool on_;
  Clock clock_;
  std::uint64_t runStart_;
  std::uint64_t turnStart_ = 0;
  int turns_ = 0;
  std::uint64_t begin_[kPhaseCount] = {};
  std::uint64_t end_[kPhaseCount] = {};
  bool begun_[kPhaseCount] = {};
  bool ended_[kPhaseCount] = {};
  std::uint64_t bodyBytes_ = 0;
};

// Nanoseconds as milliseconds with three decimals, cut (not rounded) to the microsecond, so
// that phases never add up to more than the total printed beside them.
std::string Milliseconds(std::uint64_t nanoseconds);
