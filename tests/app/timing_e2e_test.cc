// timing_e2e_test.cc - --timing:on against scripted servers that take their time: the
// blocks' places, lines, order and forms, figures at least as long as the real waits, and
// phases that add up within their total.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/download_expect.h"
#include "app/timing_expect.h"
#include "support/child_run.h"
#include "support/loopback_server.h"

namespace {

using childtest::HostLine;
using downloadtest::Printed;
using downloadtest::Request;
using downloadtest::Saving;
using downloadtest::Turn;
using looptest::Answer;
using looptest::Fragment;
using looptest::Reply;
using looptest::ScriptedServer;
using timingtest::Phases;
using timingtest::Timings;

class Timing : public childtest::ChildRun {};

const std::string kHeader = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";

// One turn that saves a body, with the server's pauses where each case puts them. A phase
// that begins at a byte's arrival (Header, Body) starts when the client has woken to it, and
// that wake-up may come a little later than the one at its end: the pauses inside such a
// phase are a little longer than its bound.
TEST_F(Timing, EachPhaseLastsAtLeastWhatTheServerMadeItWait) {
  struct Case {
    const char* label;
    std::vector<Fragment> fragments;
    const char* phase;        // the phase that holds the pause
    std::uint64_t atLeastUs;  // its least length
  } cases[] = {
      {"before the first byte", {{kHeader + "0123456789", 300}}, "Wait", 300000},
      {"between header and body", {{kHeader, 0}, {"0123456789", 320}}, "Body", 300000},
      {"a trickled body",
       {{kHeader, 0}, {"01", 105}, {"23", 105}, {"45", 105}, {"67", 105}, {"89", 105}},
       "Body",
       500000},
      {"a header in pieces", {{"HTTP/1.1 200 OK\r\n", 0}, {"Content-Length: 10\r\n", 220}, {"\r\n0123456789", 0}},
       "Header", 200000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedServer server({Reply{c.fragments}});
    ASSERT_TRUE(server.ok());
    std::string out = Run({"--timing:on", "-f", "b", server.Url("/b")});
    server.Stop();
    Timings timings = timingtest::Split(out);
    ASSERT_TRUE(timings.ok) << timings.error << "\n" << out;
    Turn turn{"127.0.0.1", server.port(), Request("/b", HostLine(server)), kHeader};
    std::string console = Printed(turn) + Saving("b");
    EXPECT_EQ(timings.rest, console);
    ASSERT_EQ(timings.turns.size(), 1u);
    EXPECT_EQ(timings.where[0], console.size());  // after the saving line
    const Phases& phases = timings.turns[0];
    EXPECT_EQ(phases.names, (std::vector<std::string>{"Resolve", "Connect", "Wait", "Header", "Body", "Total"}));
    EXPECT_GE(phases.us.at(c.phase), c.atLeastUs);
    EXPECT_EQ(phases.bodyBytes, 10u);
    EXPECT_LE(phases.Sum(), phases.us.at("Total"));
    EXPECT_FALSE(timings.run) << "one turn has no run total";
  }
}

// Three turns: a block after each redirection's header and after the last turn's saving
// line, then the run's total.
TEST_F(Timing, ARedirectionChainHasABlockPerTurnAndARunTotal) {
  const std::string first = "HTTP/1.1 302 Found\r\nLocation: /second\r\n\r\n";
  const std::string second = "HTTP/1.1 301 Moved\r\nLocation: /third\r\n\r\n";
  ScriptedServer server({Reply{{{first, 100}}}, Reply{{{second, 100}}}, Reply{{{kHeader + "0123456789", 100}}}});
  ASSERT_TRUE(server.ok());
  std::string out = Run({"--timing:on", "-f", "b", server.Url("/first")});
  server.Stop();
  Timings timings = timingtest::Split(out);
  ASSERT_TRUE(timings.ok) << timings.error << "\n" << out;
  std::string one = Printed({"127.0.0.1", server.port(), Request("/first", HostLine(server)), first});
  std::string two = Printed({"127.0.0.1", server.port(), Request("/second", HostLine(server)), second, false});
  std::string three = Printed({"127.0.0.1", server.port(), Request("/third", HostLine(server)), kHeader, false});
  EXPECT_EQ(timings.rest, one + two + three + Saving("b"));
  ASSERT_EQ(timings.turns.size(), 3u);
  EXPECT_EQ(timings.where, (std::vector<std::size_t>{one.size(), one.size() + two.size(),
                                                     one.size() + two.size() + three.size() + Saving("b").size()}));
  // Only the first turn resolves; the others reuse its addresses.
  EXPECT_EQ(timings.turns[0].names, (std::vector<std::string>{"Resolve", "Connect", "Wait", "Header", "Total"}));
  EXPECT_EQ(timings.turns[1].names, (std::vector<std::string>{"Connect", "Wait", "Header", "Total"}));
  EXPECT_EQ(timings.turns[2].names, (std::vector<std::string>{"Connect", "Wait", "Header", "Body", "Total"}));
  std::uint64_t turns = 0;
  for (const Phases& phases : timings.turns) {
    EXPECT_GE(phases.us.at("Wait"), 100000u);
    EXPECT_LE(phases.Sum(), phases.us.at("Total"));
    turns += phases.us.at("Total");
  }
  ASSERT_TRUE(timings.run);
  EXPECT_EQ(timings.runTurns, 3);
  EXPECT_GE(*timings.run, turns);
  EXPECT_EQ(out.substr(out.size() - 4), "\r\n\r\n");  // the run's block is last, with its empty line
}

TEST_F(Timing, ARefusedConnectionEndsItsBlockAfterTheErrorLine) {
  std::uint16_t port = 0;
  int held = looptest::HoldExplicitPort(&port);
  ASSERT_GE(held, 0);
  std::string out = Run({"--timing:on", "http://127.0.0.1:" + std::to_string(port) + "/"});
  ::close(held);
  Timings timings = timingtest::Split(out);
  ASSERT_TRUE(timings.ok) << timings.error << "\n" << out;
  std::string console = downloadtest::Reaching("127.0.0.1", "127.0.0.1", port, true) +
                        "Error(10061): Connection refused by host.\r\n";
  EXPECT_EQ(timings.rest, console);
  ASSERT_EQ(timings.turns.size(), 1u);
  EXPECT_EQ(timings.where[0], console.size());
  EXPECT_EQ(timings.turns[0].names, (std::vector<std::string>{"Resolve", "Connect", "Total"}));
  EXPECT_LE(timings.turns[0].Sum(), timings.turns[0].us.at("Total"));
}

// A server that answers nothing and closes: the turn waited, and no header began.
TEST_F(Timing, AResponseThatNeverCameHasOnlyItsWait) {
  Reply silent;
  silent.fragments = {{"", 200}};
  ScriptedServer server({silent});
  ASSERT_TRUE(server.ok());
  std::string out = Run({"--timing:on", server.Url("/x")});
  server.Stop();
  Timings timings = timingtest::Split(out);
  ASSERT_TRUE(timings.ok) << timings.error << "\n" << out;
  ASSERT_EQ(timings.turns.size(), 1u);
  EXPECT_EQ(timings.turns[0].names, (std::vector<std::string>{"Resolve", "Connect", "Wait", "Total"}));
  EXPECT_GE(timings.turns[0].us.at("Wait"), 200000u);
  const std::string tail = "[Response]\r\nError: Incomplete response header.\r\n";
  ASSERT_GE(timings.rest.size(), tail.size());
  EXPECT_EQ(timings.rest.substr(timings.rest.size() - tail.size()), tail);
  EXPECT_EQ(timings.where[0], timings.rest.size());
}

TEST_F(Timing, IsOffByDefault) {
  ScriptedServer server({Answer(kHeader + "0123456789"), Answer(kHeader + "0123456789")});
  ASSERT_TRUE(server.ok());
  std::string plain = Run({"-f", "b", server.Url("/b")});
  std::string off = Run({"--timing:off", "-f", "b", server.Url("/b")});
  server.Stop();
  std::string console = Printed({"127.0.0.1", server.port(), Request("/b", HostLine(server)), kHeader}) + Saving("b");
  EXPECT_EQ(plain, console);
  EXPECT_EQ(off, console);
}

}  // namespace
