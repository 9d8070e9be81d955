// deadline_test.cc - --max-time over the platform's calls, with a scripted clock and socket:
// every wait handed the deadline cut to what is left, none once nothing is, and the
// platform's table never touched.
#include "net/deadline.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "net/clock.h"
#include "net/socket.h"
#include "net/sockets_platform.h"

namespace {

// The scripted platform: each receive or send takes stepMs, unless the socket's time-out of
// that direction is shorter, which then runs out.
struct Script {
  std::uint32_t now = 0;
  std::uint32_t stepMs = 0;
  std::uint32_t receiveTimeout = 0;  // 0: none
  std::uint32_t sendTimeout = 0;
  std::vector<std::uint32_t> receiveTimeoutsSet;
  std::vector<std::uint32_t> sendTimeoutsSet;
  int calls = 0;
};
Script g_script;

int Wait(std::uint32_t timeout, int result) {
  ++g_script.calls;
  if (timeout != 0 && timeout < g_script.stepMs) {
    g_script.now += timeout;
    ws::WSASetLastError(ws::WSAETIMEDOUT);
    return ws::SOCKET_ERROR;
  }
  g_script.now += g_script.stepMs;
  return result;
}

class RunLimitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = ws::Sockets();
    savedClock_ = ws::Clock();
    g_script = Script{};
    ws::Clock().tickCount = [] { return g_script.now; };
    ws::SocketCalls& calls = ws::Sockets();
    calls.recv = [](ws::SOCKET, char*, int, int) { return Wait(g_script.receiveTimeout, 1); };
    calls.send = [](ws::SOCKET, const char*, int length, int) { return Wait(g_script.sendTimeout, length); };
    calls.spliceIn = [](ws::SOCKET, const ws::PipeEnds&, int) { return Wait(g_script.receiveTimeout, 2); };
    calls.setsockopt = [](ws::SOCKET, int level, int name, const char* value, int length) {
      std::uint32_t ms = 0;
      if (level != ws::kSolSocket || length != 4) return ws::SOCKET_ERROR;
      std::memcpy(&ms, value, 4);
      if (name == ws::kSoRcvTimeo) {
        g_script.receiveTimeout = ms;
        g_script.receiveTimeoutsSet.push_back(ms);
      } else if (name == ws::kSoSndTimeo) {
        g_script.sendTimeout = ms;
        g_script.sendTimeoutsSet.push_back(ms);
      }
      return 0;
    };
    scripted_ = ws::Sockets();
  }
  void TearDown() override {
    ws::Sockets() = saved_;
    ws::Clock() = savedClock_;
  }

  static int Receive(Deadline& limit) {
    char byte;
    return DeadlineRecv(&limit, 7, &byte, 1, 0);
  }

  ws::SocketCalls scripted_{};

 private:
  ws::SocketCalls saved_{};
  ws::ClockCalls savedClock_{};
};

TEST_F(RunLimitTest, WithoutALimitChangesNothing) {
  {
    Deadline limit(0, 60000);
    EXPECT_EQ(limit.Bound(30000), 30000u);
    g_script.now = 0xFFFFFFF0u;
    EXPECT_FALSE(limit.Expired());
    g_script.stepMs = 100;
    g_script.receiveTimeout = 50;  // the socket's own time-out still ends a wait
    EXPECT_EQ(Receive(limit), ws::SOCKET_ERROR);
    EXPECT_FALSE(limit.Expired());
  }
  EXPECT_TRUE(g_script.receiveTimeoutsSet.empty());
}

// A byte every 300 ms never lets the idle limit run out; the run's limit ends it all the same.
TEST_F(RunLimitTest, TrickleIsCutOffWhenTheRunIsOver) {
  g_script.stepMs = 300;
  g_script.receiveTimeout = 60000;  // what the driver sets after the connect
  Deadline limit(1000, 60000);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Receive(limit), 1) << i;
  EXPECT_FALSE(limit.Expired());
  // What is left before each wait: 1000, 700, 400, then 100, which runs out.
  EXPECT_EQ(Receive(limit), ws::SOCKET_ERROR);
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSAETIMEDOUT);
  EXPECT_EQ(g_script.receiveTimeoutsSet, (std::vector<std::uint32_t>{1000, 700, 400, 100}));
  EXPECT_EQ(g_script.now, 1000u);
  EXPECT_TRUE(limit.Expired());
  // Nothing is left: no wait at all.
  int calls = g_script.calls;
  ws::WSASetLastError(0);
  EXPECT_EQ(Receive(limit), ws::SOCKET_ERROR);
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSAETIMEDOUT);
  EXPECT_EQ(g_script.calls, calls);
  EXPECT_EQ(DeadlineSend(&limit, 7, "x", 1, 0), ws::SOCKET_ERROR);
  EXPECT_EQ(g_script.calls, calls);
}

// While more is left than the idle limit, the socket keeps its own time-outs, and a wait
// that the idle limit ends is not the run's.
TEST_F(RunLimitTest, IdleLimitStaysItsOwn) {
  g_script.stepMs = 600;
  g_script.receiveTimeout = 500;
  Deadline limit(10000, 500);
  EXPECT_EQ(Receive(limit), ws::SOCKET_ERROR);
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSAETIMEDOUT);
  EXPECT_TRUE(g_script.receiveTimeoutsSet.empty());
  EXPECT_FALSE(limit.Expired());
}

TEST_F(RunLimitTest, SendAndSpliceKeepToItToo) {
  g_script.stepMs = 400;
  Deadline limit(1000, 60000);
  EXPECT_EQ(DeadlineSend(&limit, 7, "abc", 3, 0), 3);
  ws::PipeEnds pipe;
  EXPECT_EQ(DeadlineSpliceIn(&limit, 7, pipe, 10), 2);
  EXPECT_EQ(g_script.sendTimeoutsSet, std::vector<std::uint32_t>{1000});
  EXPECT_EQ(g_script.receiveTimeoutsSet, std::vector<std::uint32_t>{600});
  EXPECT_EQ(DeadlineSpliceIn(&limit, 7, pipe, 10), ws::SOCKET_ERROR);  // 200 left, 400 needed
  EXPECT_TRUE(limit.Expired());
}

TEST_F(RunLimitTest, ConnectLimitIsCutToWhatIsLeft) {
  g_script.now = 0xFFFFFF00u;  // the counter wraps during the run
  Deadline limit(1000, 60000);
  EXPECT_EQ(limit.Bound(30000), 1000u);
  EXPECT_EQ(limit.Bound(0), 1000u);
  g_script.now += 900;
  EXPECT_EQ(limit.Bound(30000), 100u);
  EXPECT_EQ(limit.Bound(50), 50u);
  EXPECT_FALSE(limit.Expired());
  g_script.now += 100;
  EXPECT_TRUE(limit.Expired());
  EXPECT_EQ(limit.Bound(30000), 1u);
}

// The deadline is a value handed down: the table stays as it is, and two of them keep their
// own time, so that one can be made while another lives.
TEST_F(RunLimitTest, LeavesThePlatformsCallsAlone) {
  g_script.stepMs = 400;
  Deadline first(1000, 60000);
  EXPECT_EQ(ws::Sockets().recv, scripted_.recv);
  EXPECT_EQ(ws::Sockets().send, scripted_.send);
  EXPECT_EQ(ws::Sockets().spliceIn, scripted_.spliceIn);
  EXPECT_EQ(Receive(first), 1);
  EXPECT_EQ(Receive(first), 1);
  {
    Deadline second(1000, 60000);  // made at 800
    EXPECT_EQ(Receive(first), ws::SOCKET_ERROR);  // 200 left of the first
    EXPECT_TRUE(first.Expired());
    EXPECT_FALSE(second.Expired());
    EXPECT_EQ(second.Bound(30000), 800u);
    EXPECT_EQ(Receive(second), 1);
    char byte;
    EXPECT_EQ(ws::Sockets().recv(7, &byte, 1, 0), 1);  // the plain call knows no deadline
  }
  EXPECT_EQ(ws::Sockets().recv, scripted_.recv);
  // A later run starts afresh.
  g_script.now = 5000;
  Deadline next(1000, 60000);
  EXPECT_FALSE(next.Expired());
  EXPECT_EQ(next.Bound(30000), 1000u);
}

// A socket handed the deadline keeps to it in its own reads and writes; without one it does not.
TEST_F(RunLimitTest, ASocketKeepsToTheDeadlineItHolds) {
  g_script.stepMs = 600;
  Deadline limit(1000, 60000);
  CSocket socket(7);
  socket.deadline = &limit;
  char byte;
  EXPECT_EQ(socket.Read(&byte, 1, 0), 1);
  EXPECT_EQ(socket.Write("ab", 2, 0), ws::SOCKET_ERROR);  // 400 left, 600 needed
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSAETIMEDOUT);
  EXPECT_TRUE(limit.Expired());
  EXPECT_EQ(g_script.receiveTimeoutsSet, std::vector<std::uint32_t>{1000});
  EXPECT_EQ(g_script.sendTimeoutsSet, std::vector<std::uint32_t>{400});
  socket.deadline = nullptr;
  g_script.sendTimeout = 0;
  EXPECT_EQ(socket.Write("ab", 2, 0), 2);
  EXPECT_EQ(socket.Read(&byte, 1, 0), 1);
}

}  // namespace
