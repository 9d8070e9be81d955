// timing.cc - where the time of each turn goes: its phases on a monotonic clock, and the
// [Timing] blocks that --timing:on prints after each turn and for the whole run.
#include "app/timing.h"

#include <cstdio>

#include "app/console.h"
#include "app/turn_record.h"

namespace {

// In the order of Phase's values, since Index(phase) is the subscript here and in the per-phase
// arrays.
const char* const kPhaseNames[kPhaseCount] = {"Resolve", "Connect", "TLS", "Wait", "Header", "Body"};

int Index(Phase phase) { return static_cast<int>(phase); }


}  // namespace

// Cuts off below a microsecond instead of rounding: 1234567 ns gives 1234 microseconds, printed as
// "1.234 ms". The padding to three digits makes 5000 ns "0.005 ms".
std::string Milliseconds(std::uint64_t nanoseconds) {
  std::uint64_t micro = nanoseconds / 1000;
  char text[32];
  std::snprintf(text, sizeof text, "%llu.%03llu ms", static_cast<unsigned long long>(micro / 1000),
                static_cast<unsigned long long>(micro % 1000));
  return text;
}

RunTiming::RunTiming(bool on, Clock clock) : on_(on), clock_(clock), runStart_(clock()) {}

void RunTiming::StartTurn() {
  ++turns_;
  turnStart_ = clock_();
  // Only the flags are reset; begin_ and end_ keep old times, which count for nothing until their
  // flag is set again.
  for (int i = 0; i < kPhaseCount; ++i) begun_[i] = ended_[i] = false;
  bodyBytes_ = 0;
}

void RunTiming::Begin(Phase phase) {
  begin_[Index(phase)] = clock_();
  begun_[Index(phase)] = true;
  ended_[Index(phase)] = false;
}

void RunTiming::End(Phase phase) {
  if (!begun_[Index(phase)]) return;
  end_[Index(phase)] = clock_();
  ended_[Index(phase)] = true;
}

// Wait ends and Header begins at the same clock reading, so no time falls between them. Once
// Header has begun, further calls change nothing.
void RunTiming::FirstByte() {
  int header = Index(Phase::Header);
  if (begun_[header] || !begun_[Index(Phase::Wait)]) return;
  End(Phase::Wait);
  begin_[header] = end_[Index(Phase::Wait)];
  begun_[header] = true;
}

// When no first byte was noted, the time goes to Wait and Header stays unbegun; BodyEnded then
// records no body either.
void RunTiming::HeaderEnded() { End(begun_[Index(Phase::Header)] ? Phase::Header : Phase::Wait); }

void RunTiming::BodyEnded(std::uint64_t bytes) {
  int header = Index(Phase::Header);
  int body = Index(Phase::Body);
  if (!ended_[header]) return;
  // The body's start is set afterwards, to the moment the header ended, so a turn whose body is
  // never read shows no Body line.
  begin_[body] = end_[header];
  begun_[body] = true;
  End(Phase::Body);
  bodyBytes_ = bytes;
}

std::string RunTiming::TurnBlock(std::uint64_t now) const {
  std::string text = "[Timing]\r\n";
  for (int i = 0; i < kPhaseCount; ++i) {
    if (!begun_[i]) continue;
    // A phase that the turn's end cut short lasted until then.
    std::uint64_t end = ended_[i] ? end_[i] : now;
    std::uint64_t took = end - begin_[i];
    text += kPhaseNames[i];
    text += ": " + Milliseconds(took);
    if (i == Index(Phase::Body)) {
      // A duration of 0 counts as 1 ns, to avoid dividing by zero. For example, 2097152 bytes in
      // 500000000 ns are 2 MiB in 0.5 s: "4.00 MiB/s".
      double seconds = static_cast<double>(took != 0 ? took : 1) / 1e9;
      char rate[64];
      std::snprintf(rate, sizeof rate, ", %llu bytes, %.2f MiB/s", static_cast<unsigned long long>(bodyBytes_),
                    static_cast<double>(bodyBytes_) / 1048576.0 / seconds);
      text += rate;
    }
    text += "\r\n";
  }
  text += "Total: " + Milliseconds(now - turnStart_) + "\r\n\r\n";
  return text;
}

std::string RunTiming::RunBlock(std::uint64_t now) const {
  return "[Timing: " + std::to_string(turns_) + " turns]\r\nTotal: " + Milliseconds(now - runStart_) + "\r\n\r\n";
}

void RunTiming::EndTurn(TurnRecord* record) {
  // One reading serves both the record and the printed block, so their figures agree.
  std::uint64_t now = clock_();
  if (record != nullptr) {
    for (int i = 0; i < kPhaseCount; ++i) {
      if (begun_[i]) record->phaseNs[i] = (ended_[i] ? end_[i] : now) - begin_[i];
    }
    record->totalNs = now - turnStart_;
  }
  if (on_) ShowBlock(TurnBlock(now));
}

void RunTiming::EndRun(RunRecord* record) {
  std::uint64_t now = clock_();
  if (record != nullptr) record->totalNs = now - runStart_;
  if (on_ && turns_ >= 2) ShowBlock(RunBlock(now));
}
