// timing_expect.h - the [Timing] blocks taken out of a console text, each line's form
// checked, with their figures in microseconds.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace timingtest {

struct Phases {
  std::vector<std::string> names;          // in their order, Total last
  std::map<std::string, std::uint64_t> us;  // each line's figure
  std::uint64_t bodyBytes = 0;
  // Every phase but Total.
  std::uint64_t Sum() const {
    std::uint64_t sum = 0;
    for (const auto& [name, value] : us) sum += name == "Total" ? 0 : value;
    return sum;
  }
};

struct Timings {
  bool ok = true;
  std::string error;              // the first line that is not as it should be
  std::string rest;               // the console without the blocks
  std::vector<std::size_t> where;  // where in rest each turn's block stood
  std::vector<Phases> turns;
  std::optional<std::uint64_t> run;  // the run's Total
  int runTurns = 0;
};

// "D.DDD ms" (one digit or more before the point) from at in line: its microseconds, and
// at moved past it; nothing when it is not there.
inline std::optional<std::uint64_t> TakeMs(const std::string& line, std::size_t& at) {
  std::size_t start = at;
  std::uint64_t value = 0;
  while (at < line.size() && line[at] >= '0' && line[at] <= '9') value = value * 10 + (line[at++] - '0');
  if (at == start || line.compare(at, 1, ".") != 0) return std::nullopt;
  ++at;
  for (int i = 0; i < 3; ++i) {
    if (at >= line.size() || line[at] < '0' || line[at] > '9') return std::nullopt;
    value = value * 10 + (line[at++] - '0');
  }
  if (line.compare(at, 3, " ms") != 0) return std::nullopt;
  at += 3;
  return value;
}

// "Name: D.DDD ms" for the names of a turn's block but Body: the name and the figure.
inline bool PhaseLine(const std::string& line, std::string* name, std::uint64_t* us) {
  for (const char* known : {"Resolve", "Connect", "Tunnel", "TLS", "Wait", "Header", "Total"}) {
    std::string head = std::string(known) + ": ";
    if (line.compare(0, head.size(), head) != 0) continue;
    std::size_t at = head.size();
    std::optional<std::uint64_t> value = TakeMs(line, at);
    if (!value || at != line.size()) return false;
    *name = known;
    *us = *value;
    return true;
  }
  return false;
}

// "Body: D.DDD ms, N bytes, D.DD MiB/s".
inline bool BodyLine(const std::string& line, std::uint64_t* us, std::uint64_t* bytes) {
  std::size_t at = 6;
  if (line.compare(0, at, "Body: ") != 0) return false;
  std::optional<std::uint64_t> value = TakeMs(line, at);
  if (!value || line.compare(at, 2, ", ") != 0) return false;
  at += 2;
  std::size_t digits = at;
  *bytes = 0;
  while (at < line.size() && line[at] >= '0' && line[at] <= '9') *bytes = *bytes * 10 + (line[at++] - '0');
  if (at == digits || line.compare(at, 8, " bytes, ") != 0) return false;
  at += 8;
  std::size_t whole = at;
  while (at < line.size() && line[at] >= '0' && line[at] <= '9') ++at;
  if (at == whole || line.size() != at + 3 + 6 || line[at] != '.' || line.compare(at + 3, 6, " MiB/s") != 0) return false;
  if (line[at + 1] < '0' || line[at + 1] > '9' || line[at + 2] < '0' || line[at + 2] > '9') return false;
  *us = *value;
  return true;
}

// "[Timing: N turns]": N.
inline bool RunLine(const std::string& line, int* turns) {
  const std::string head = "[Timing: ", tail = " turns]";
  if (line.size() <= head.size() + tail.size() || line.compare(0, head.size(), head) != 0 ||
      line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  std::string number = line.substr(head.size(), line.size() - head.size() - tail.size());
  if (number.find_first_not_of("0123456789") != std::string::npos) return false;
  *turns = std::stoi(number);
  return true;
}

// Takes each "[Timing]" block (up to its empty line) and the "[Timing: N turns]" block out.
inline Timings Split(const std::string& out) {
  Timings t;
  auto fail = [&t](const std::string& why) {
    if (t.ok) t.error = why;
    t.ok = false;
  };
  std::size_t at = 0;
  bool inBlock = false, inRun = false;
  Phases phases;
  while (at < out.size()) {
    std::size_t end = out.find("\r\n", at);
    if (end == std::string::npos) {
      if (inBlock || inRun) fail("a block without its end");
      t.rest += out.substr(at);
      break;
    }
    std::string line = out.substr(at, end - at);
    at = end + 2;
    std::string name;
    std::uint64_t us = 0, bytes = 0;
    if (!inBlock && !inRun) {
      if (line == "[Timing]") {
        if (t.run) fail("a turn's block after the run's");
        inBlock = true;
        phases = Phases{};
        t.where.push_back(t.rest.size());
      } else if (RunLine(line, &t.runTurns)) {
        if (inRun || t.run) fail("two run blocks");
        inRun = true;
      } else {
        t.rest += line + "\r\n";
      }
      continue;
    }
    if (inRun) {
      if (PhaseLine(line, &name, &us) && name == "Total" && !t.run) {
        t.run = us;
      } else if (line.empty() && t.run) {
        inRun = false;
      } else {
        fail("in the run's block: " + line);
      }
      continue;
    }
    if (line.empty()) {
      if (phases.names.empty() || phases.names.back() != "Total") fail("a block without Total");
      t.turns.push_back(phases);
      inBlock = false;
    } else if (!phases.names.empty() && phases.names.back() == "Total") {
      fail("a line after Total: " + line);
    } else if (PhaseLine(line, &name, &us)) {
      phases.names.push_back(name);
      phases.us[name] = us;
    } else if (BodyLine(line, &us, &bytes)) {
      phases.names.push_back("Body");
      phases.us["Body"] = us;
      phases.bodyBytes = bytes;
    } else {
      fail("in a turn's block: " + line);
    }
  }
  if (inBlock || inRun) fail("a block without its end");
  if (t.run && t.runTurns != static_cast<int>(t.turns.size())) fail("the run's count is not the blocks'");
  return t;
}

}  // namespace timingtest
