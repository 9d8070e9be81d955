// timing.cc - where the time of each turn goes: its phases on a monotonic clock, and the
// [Timing] blocks that --timing:on prints after each turn and for the whole run.
#include "app/timing.h"

#include <algorithm>
#include <cstdio>

#include "app/console.h"
#include "app/turn_record.h"

namespace {

const char* const kPhaseNames[kPhaseCount] = {"Resolve", "Connect", "TLS", "Wait", "Header", "Body", "Tunnel"};
// The order of a turn: the tunnel through a proxy before TLS with the origin.
constexpr Phase kBlockOrder[kPhaseCount] = {Phase::Resolve, Phase::Connect, Phase::Tunnel, Phase::Tls,
                                            Phase::Wait,    Phase::Header,  Phase::Body};

int Index(Phase phase) { return static_cast<int>(phase); }


}  // namespace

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

void RunTiming::FirstByte() {
  int header = Index(Phase::Header);
  if (begun_[header] || !begun_[Index(Phase::Wait)]) return;
  End(Phase::Wait);
  begin_[header] = end_[Index(Phase::Wait)];
  begun_[header] = true;
}

void RunTiming::HeaderEnded() { End(begun_[Index(Phase::Header)] ? Phase::Header : Phase::Wait); }

void RunTiming::BodyEnded(std::uint64_t bytes) {
  int header = Index(Phase::Header);
  int body = Index(Phase::Body);
  if (!ended_[header]) return;
  begin_[body] = end_[header];
  begun_[body] = true;
  End(Phase::Body);
  bodyBytes_ = bytes;
}

std::string RunTiming::TurnBlock(std::uint64_t now) const {
  std::string text = "[Timing]\r\n";
  for (Phase phase : kBlockOrder) {
    int i = Index(phase);
    if (!begun_[i]) continue;
    // A phase that the turn's end cut short lasted until then.
    std::uint64_t end = ended_[i] ? end_[i] : now;
    std::uint64_t took = end - begin_[i];
    text += kPhaseNames[i];
    text += ": " + Milliseconds(took);
    if (i == Index(Phase::Body)) {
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

namespace {

// "min A ms, median B ms, p90 C ms, max D ms" of figures that are not none.
std::string Spread(std::vector<std::uint64_t> figures) {
  std::sort(figures.begin(), figures.end());
  std::size_t n = figures.size();
  std::uint64_t median = n % 2 != 0 ? figures[n / 2] : figures[n / 2 - 1] + (figures[n / 2] - figures[n / 2 - 1]) / 2;
  std::uint64_t p90 = figures[(9 * n + 9) / 10 - 1];
  return "min " + Milliseconds(figures.front()) + ", median " + Milliseconds(median) + ", p90 " + Milliseconds(p90) +
         ", max " + Milliseconds(figures.back());
}

std::string SpreadLine(const char* name, const std::vector<std::uint64_t>& figures, std::size_t runs) {
  if (figures.empty()) return "";
  std::string line = name;
  if (figures.size() != runs) line += " (" + std::to_string(figures.size()) + " of " + std::to_string(runs) + " runs)";
  return line + ": " + Spread(figures) + "\r\n";
}

}  // namespace

std::string SummaryBlock(const std::vector<RunTimes>& runs) {
  std::string text = "[Timing: " + std::to_string(runs.size()) + " runs]\r\n";
  for (Phase phase : kBlockOrder) {
    int i = Index(phase);
    std::vector<std::uint64_t> figures;
    for (const RunTimes& run : runs) {
      if (run.phaseNs[i]) figures.push_back(*run.phaseNs[i]);
    }
    text += SpreadLine(kPhaseNames[i], figures, runs.size());
  }
  std::vector<std::uint64_t> totals;
  for (const RunTimes& run : runs) {
    if (run.totalNs) totals.push_back(*run.totalNs);
  }
  return text + SpreadLine("Total", totals, runs.size()) + "\r\n";
}
