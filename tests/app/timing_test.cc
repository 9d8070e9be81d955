// timing_test.cc - the [Timing] blocks from a clock that the test moves: which phases
// appear, where each begins and ends, the formats, and the run's total.
#include "app/timing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

std::uint64_t now = 0;  // the fake clock, in nanoseconds
std::uint64_t Now() { return now; }

constexpr std::uint64_t kMs = 1000000;

TEST(Milliseconds, HasThreeDecimalsCutToTheMicrosecond) {
  EXPECT_EQ(Milliseconds(0), "0.000 ms");
  EXPECT_EQ(Milliseconds(412999), "0.412 ms");
  EXPECT_EQ(Milliseconds(1234567890), "1234.567 ms");
  EXPECT_EQ(Milliseconds(300 * kMs), "300.000 ms");
}

TEST(RunTiming, TellsEachPhaseOfATurn) {
  now = 1000 * kMs;
  RunTiming timing(true, Now);
  timing.StartTurn();
  now += 2 * kMs;  // before the resolving starts: in Total only
  timing.Begin(Phase::Resolve);
  now += 412 * 1000;
  timing.End(Phase::Resolve);
  timing.Begin(Phase::Connect);
  now += 120 * 1000;
  timing.End(Phase::Connect);
  timing.Begin(Phase::Tls);
  now += 4210 * 1000;
  timing.End(Phase::Tls);
  now += 1 * kMs;  // the request printed and sent
  timing.Begin(Phase::Wait);
  now += 1300 * 1000;
  timing.FirstByte();
  now += 20 * 1000;
  timing.HeaderEnded();  // a 100 Continue
  now += 10 * 1000;
  timing.FirstByte();  // the final header's first byte: still Header
  now += 20 * 1000;
  timing.HeaderEnded();
  now += 1234567 * 1000;
  timing.BodyEnded(104857600);
  now += 200 * 1000;
  EXPECT_EQ(timing.TurnBlock(now),
            "[Timing]\r\n"
            "Resolve: 0.412 ms\r\n"
            "Connect: 0.120 ms\r\n"
            "TLS: 4.210 ms\r\n"
            "Wait: 1.300 ms\r\n"
            "Header: 0.050 ms\r\n"
            "Body: 1234.567 ms, 104857600 bytes, 81.00 MiB/s\r\n"
            "Total: 1243.859 ms\r\n"
            "\r\n");
}

TEST(RunTiming, LeavesOutWhatDidNotHappen) {
  struct Case {
    const char* label;
    void (*steps)(RunTiming&);
    std::string block;
  } cases[] = {
      {"nothing", [](RunTiming&) { now += 5 * kMs; }, "[Timing]\r\nTotal: 5.000 ms\r\n\r\n"},
      {"refused",
       [](RunTiming& t) {
         t.Begin(Phase::Connect);
         now += 3 * kMs;
         t.End(Phase::Connect);
       },
       "[Timing]\r\nConnect: 3.000 ms\r\nTotal: 3.000 ms\r\n\r\n"},
      // A receive that failed before any byte ends Wait; a header without a body has no Body.
      {"no byte came",
       [](RunTiming& t) {
         t.Begin(Phase::Wait);
         now += 7 * kMs;
         t.HeaderEnded();
         t.BodyEnded(0);
       },
       "[Timing]\r\nWait: 7.000 ms\r\nTotal: 7.000 ms\r\n\r\n"},
      {"a header and no body",
       [](RunTiming& t) {
         t.Begin(Phase::Wait);
         now += 1 * kMs;
         t.FirstByte();
         now += 2 * kMs;
         t.HeaderEnded();
         now += 1 * kMs;
       },
       "[Timing]\r\nWait: 1.000 ms\r\nHeader: 2.000 ms\r\nTotal: 4.000 ms\r\n\r\n"},
      // A first byte without a request sent is no Wait's end.
      {"a first byte before any request", [](RunTiming& t) { t.FirstByte(); }, "[Timing]\r\nTotal: 0.000 ms\r\n\r\n"},
      {"an empty body",
       [](RunTiming& t) {
         t.Begin(Phase::Wait);
         t.FirstByte();
         t.HeaderEnded();
         t.BodyEnded(0);
       },
       "[Timing]\r\nWait: 0.000 ms\r\nHeader: 0.000 ms\r\nBody: 0.000 ms, 0 bytes, 0.00 MiB/s\r\nTotal: 0.000 ms\r\n\r\n"},
      // The CONNECT exchange with a proxy, between the connection and TLS with the origin.
      {"a tunnel",
       [](RunTiming& t) {
         t.Begin(Phase::Connect);
         now += 1 * kMs;
         t.End(Phase::Connect);
         t.Begin(Phase::Tunnel);
         now += 2 * kMs;
         t.End(Phase::Tunnel);
         t.Begin(Phase::Tls);
         now += 3 * kMs;
         t.End(Phase::Tls);
       },
       "[Timing]\r\nConnect: 1.000 ms\r\nTunnel: 2.000 ms\r\nTLS: 3.000 ms\r\nTotal: 6.000 ms\r\n\r\n"},
      // A phase that the turn's end cut short lasted until the block.
      {"cut short",
       [](RunTiming& t) {
         t.Begin(Phase::Tls);
         now += 2 * kMs;
       },
       "[Timing]\r\nTLS: 2.000 ms\r\nTotal: 2.000 ms\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    now = 0;
    RunTiming timing(true, Now);
    timing.StartTurn();
    c.steps(timing);
    EXPECT_EQ(timing.TurnBlock(now), c.block);
  }
}

TEST(RunTiming, StartsEachTurnAfresh) {
  now = 0;
  RunTiming timing(true, Now);
  now += 1 * kMs;
  timing.StartTurn();
  timing.Begin(Phase::Resolve);
  now += 2 * kMs;
  timing.End(Phase::Resolve);
  EXPECT_EQ(timing.TurnBlock(now), "[Timing]\r\nResolve: 2.000 ms\r\nTotal: 2.000 ms\r\n\r\n");
  timing.StartTurn();
  now += 3 * kMs;
  EXPECT_EQ(timing.TurnBlock(now), "[Timing]\r\nTotal: 3.000 ms\r\n\r\n");
  timing.StartTurn();
  EXPECT_EQ(timing.RunBlock(now), "[Timing: 3 turns]\r\nTotal: 6.000 ms\r\n\r\n");
}

TEST(RunTiming, PrintsNothingWhenOff) {
  RunTiming timing(false, Now);
  timing.StartTurn();
  timing.StartTurn();
  testing::internal::CaptureStdout();
  timing.EndTurn();
  timing.EndRun();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace

namespace {

RunTimes Times(std::initializer_list<std::optional<std::uint64_t>> phases, std::uint64_t totalMs) {
  RunTimes run;
  int i = 0;
  for (const auto& phase : phases) run.phaseNs[i++] = phase;
  run.totalNs = totalMs * kMs;
  return run;
}

constexpr std::optional<std::uint64_t> kNone;

TEST(SummaryBlock, SpreadsEachPhaseOverTheRunsThatHadIt) {
  struct Case {
    const char* label;
    std::vector<RunTimes> runs;
    std::string block;
  } cases[] = {
      {"one run: every figure is its own",
       {Times({1 * kMs, 2 * kMs, kNone, 3 * kMs, 4 * kMs, kNone}, 10)},
       "[Timing: 1 runs]\r\n"
       "Resolve: min 1.000 ms, median 1.000 ms, p90 1.000 ms, max 1.000 ms\r\n"
       "Connect: min 2.000 ms, median 2.000 ms, p90 2.000 ms, max 2.000 ms\r\n"
       "Wait: min 3.000 ms, median 3.000 ms, p90 3.000 ms, max 3.000 ms\r\n"
       "Header: min 4.000 ms, median 4.000 ms, p90 4.000 ms, max 4.000 ms\r\n"
       "Total: min 10.000 ms, median 10.000 ms, p90 10.000 ms, max 10.000 ms\r\n\r\n"},
      // Five runs in any order: the median is the third, the 90th percentile the fifth.
      {"five runs, unsorted",
       {Times({kNone, 50 * kMs}, 5), Times({kNone, 10 * kMs}, 1), Times({kNone, 40 * kMs}, 4),
        Times({kNone, 20 * kMs}, 2), Times({kNone, 30 * kMs}, 3)},
       "[Timing: 5 runs]\r\n"
       "Connect: min 10.000 ms, median 30.000 ms, p90 50.000 ms, max 50.000 ms\r\n"
       "Total: min 1.000 ms, median 3.000 ms, p90 5.000 ms, max 5.000 ms\r\n\r\n"},
      // An even count: the mean of the middle two; of ten, the 90th percentile is the ninth.
      {"ten runs",
       {Times({1 * kMs}, 1), Times({2 * kMs}, 2), Times({3 * kMs}, 3), Times({4 * kMs}, 4), Times({5 * kMs}, 5),
        Times({6 * kMs}, 6), Times({7 * kMs}, 7), Times({8 * kMs}, 8), Times({9 * kMs}, 9), Times({10 * kMs}, 10)},
       "[Timing: 10 runs]\r\n"
       "Resolve: min 1.000 ms, median 5.500 ms, p90 9.000 ms, max 10.000 ms\r\n"
       "Total: min 1.000 ms, median 5.500 ms, p90 9.000 ms, max 10.000 ms\r\n\r\n"},
      // A run that stopped before TLS, or never started it, is no 0 ms in its figures.
      {"a phase that some runs lacked",
       {Times({kNone, kNone, 8 * kMs}, 9), Times({}, 1), Times({kNone, kNone, 2 * kMs}, 3)},
       "[Timing: 3 runs]\r\n"
       "TLS (2 of 3 runs): min 2.000 ms, median 5.000 ms, p90 8.000 ms, max 8.000 ms\r\n"
       "Total: min 1.000 ms, median 3.000 ms, p90 9.000 ms, max 9.000 ms\r\n\r\n"},
      // The tunnel, last among the phases kept, is told where a turn went through it.
      {"a tunnel between Connect and TLS",
       {Times({kNone, 1 * kMs, 3 * kMs, kNone, kNone, kNone, 2 * kMs}, 7)},
       "[Timing: 1 runs]\r\n"
       "Connect: min 1.000 ms, median 1.000 ms, p90 1.000 ms, max 1.000 ms\r\n"
       "Tunnel: min 2.000 ms, median 2.000 ms, p90 2.000 ms, max 2.000 ms\r\n"
       "TLS: min 3.000 ms, median 3.000 ms, p90 3.000 ms, max 3.000 ms\r\n"
       "Total: min 7.000 ms, median 7.000 ms, p90 7.000 ms, max 7.000 ms\r\n\r\n"},
      {"microseconds are kept, nanoseconds cut",
       {Times({kNone, kNone, kNone, kNone, kNone, 1500}, 0), Times({kNone, kNone, kNone, kNone, kNone, 2999}, 0)},
       "[Timing: 2 runs]\r\n"
       "Body: min 0.001 ms, median 0.002 ms, p90 0.002 ms, max 0.002 ms\r\n"
       "Total: min 0.000 ms, median 0.000 ms, p90 0.000 ms, max 0.000 ms\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(SummaryBlock(c.runs), c.block);
  }
}

}  // namespace
