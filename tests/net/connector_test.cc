// connector_test.cc - ConnectFirst: the order and timing of attempts on a network in virtual
// time, and for real on loopback.
#include "net/connector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "net/socket_handles.h"
#include "net/sockets_platform.h"
#include "net_test_support.h"

namespace {

// What the peer at one address does with a connect.
struct Peer {
  // The kinds differ in the call that shows the outcome: NoSocket fails in socket(), FailsAtOnce
  // and AnswersAtOnce settle in connect(), Answers and Refuses become ready in poll() after
  // afterMs, and Silent never does.
  enum Kind { Answers, Refuses, Silent, NoSocket, FailsAtOnce, AnswersAtOnce } kind;
  std::uint32_t afterMs = 0;  // Answers, Refuses: how long the handshake takes
  // Used by the kinds that fail; the others ignore it.
  int error = ws::WSAECONNREFUSED;
};

// The platform over a network in virtual time: a poll that would wait moves the clock on to
// the next event instead. The address of peer i has the port i + 1.
struct VirtualNet {
  std::vector<Peer> peers;
  // Has to equal kStart, because the recorded times are taken relative to that.
  std::uint32_t now = 1000;  // any start will do
  struct Pending {
    int peer;
    std::uint32_t startedAt;
  };
  // Filled by connect, so a handle that only went through socket() is not in it. The lookups with
  // at() in poll and getsockopt throw for such a handle.
  std::map<ws::SOCKET, Pending> sockets;
  std::map<ws::SOCKET, bool> nonBlocking;
  std::vector<std::pair<int, std::uint32_t>> started;  // (peer, time since the start)
  std::set<int> closed;                                // peers whose socket was closed
  ws::SOCKET nextHandle = 100;
  int nextSocketPeer = 0;  // socket() is called before connect names the peer
  int polls = 0;
};
// The replaced calls capture nothing and reach the network through this global. Each case
// therefore starts by resetting it.
VirtualNet g_net;
constexpr std::uint32_t kStart = 1000;

// Tells whether the handshake has ended, well or badly, by the given time. A Silent peer is never
// due, whatever the time.
bool Due(const VirtualNet::Pending& p, std::uint32_t at) {
  const Peer& peer = g_net.peers[static_cast<std::size_t>(p.peer)];
  return (peer.kind == Peer::Answers || peer.kind == Peer::Refuses) && at >= p.startedAt + peer.afterMs;
}

void InstallVirtualNet(std::vector<Peer> peers) {
  g_net = VirtualNet{};
  g_net.peers = std::move(peers);
  auto& calls = ws::Sockets();
  // Time stands still between polls, so what the connector does without waiting takes 0 ms and the
  // expected times can be exact.
  ws::Clock().tickCount = [] { return g_net.now; };
  calls.socket = [](int, int, int) -> ws::SOCKET {
    // Peers are tried in order; one that refuses a socket is the next to be asked.
    const Peer& peer = g_net.peers[static_cast<std::size_t>(g_net.nextSocketPeer)];
    if (peer.kind == Peer::NoSocket) {
      // No connect will follow for this peer, so the attempt is recorded and the turn passed on
      // here; for the others connect does both.
      g_net.started.emplace_back(g_net.nextSocketPeer++, g_net.now - kStart);
      ws::WSASetLastError(peer.error);
      return ws::INVALID_SOCKET;
    }
    return g_net.nextHandle++;
  };
  calls.ioctlsocket = [](ws::SOCKET s, std::uint32_t command, std::uint32_t* on) {
    EXPECT_EQ(command, ws::kFionbio);
    g_net.nonBlocking[s] = *on != 0;
    return 0;
  };
  calls.connect = [](ws::SOCKET s, const void* address, int length) {
    EXPECT_TRUE(g_net.nonBlocking[s]) << "a blocking connect";
    std::uint16_t port;
    // The port sits at offset 2 in both the IPv4 and the IPv6 address structure, in network byte
    // order.
    std::memcpy(&port, static_cast<const char*>(address) + 2, 2);
    int peer = ws::Ntohs(port) - 1;
    EXPECT_EQ(length, peer % 2 == 0 ? 28 : 16);  // the fixture's addresses alternate families
    ++g_net.nextSocketPeer;
    g_net.started.emplace_back(peer, g_net.now - kStart);
    // Recorded before the outcome is decided, so that closing a socket whose connect failed at
    // once still finds its peer.
    g_net.sockets[s] = {peer, g_net.now};
    const Peer& p = g_net.peers[static_cast<std::size_t>(peer)];
    if (p.kind == Peer::AnswersAtOnce) return 0;
    ws::WSASetLastError(p.kind == Peer::FailsAtOnce ? p.error : ws::WSAEWOULDBLOCK);
    return ws::SOCKET_ERROR;
  };
  // Works in two passes: find the earliest event, move the clock to it or to the timeout, then
  // mark what is due. With one silent peer and a timeout of 250, the clock goes from 1000 to 1250
  // and the result is 0, the connector's cue to start the next attempt.
  calls.poll = [](ws::PollFd* fds, std::uint32_t count, int timeoutMs) {
    ++g_net.polls;
    // A negative timeout means no deadline. The largest value stands for "never" both here and in
    // first.
    std::uint32_t deadline = timeoutMs < 0 ? 0xFFFFFFFFu : g_net.now + static_cast<std::uint32_t>(timeoutMs);
    std::uint32_t first = 0xFFFFFFFFu;
    for (std::uint32_t i = 0; i < count; ++i) {
      EXPECT_EQ(fds[i].events, ws::kPollWrNorm);
      const VirtualNet::Pending& p = g_net.sockets.at(fds[i].fd);
      const Peer& peer = g_net.peers[static_cast<std::size_t>(p.peer)];
      if (peer.kind == Peer::Answers || peer.kind == Peer::Refuses) first = std::min(first, p.startedAt + peer.afterMs);
    }
    // No event and no deadline would hang a real program; here it becomes a test failure and an
    // error return.
    if (first == 0xFFFFFFFFu && timeoutMs < 0) {
      ADD_FAILURE() << "a wait without end";
      ws::WSASetLastError(ws::WSAEINVAL);
      return ws::SOCKET_ERROR;
    }
    // The wait ends at the event or the deadline, whichever is earlier. The max keeps the clock
    // from running backwards when an event already lies in the past.
    g_net.now = std::max(g_net.now, std::min(first, deadline));
    int ready = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      const VirtualNet::Pending& p = g_net.sockets.at(fds[i].fd);
      fds[i].revents = 0;
      if (!Due(p, g_net.now)) continue;
      bool refuses = g_net.peers[static_cast<std::size_t>(p.peer)].kind == Peer::Refuses;
      // As the POSIX layer reports a refused connect: writable, with an error and a hang-up.
      fds[i].revents = refuses ? (ws::kPollWrNorm | ws::kPollErr | ws::kPollHup) : ws::kPollWrNorm;
      ++ready;
    }
    return ready;
  };
  calls.getsockopt = [](ws::SOCKET s, int level, int name, char* value, int* length) {
    EXPECT_EQ(level, ws::kSolSocket);
    EXPECT_EQ(name, ws::kSoError);
    const VirtualNet::Pending& p = g_net.sockets.at(s);
    const Peer& peer = g_net.peers[static_cast<std::size_t>(p.peer)];
    // The error appears only once the refusal is due; a socket still connecting reports 0, as a
    // connected one does.
    std::int32_t error = peer.kind == Peer::Refuses && Due(p, g_net.now) ? peer.error : 0;
    std::memcpy(value, &error, sizeof error);
    *length = sizeof error;
    return 0;
  };
  calls.closesocket = [](ws::SOCKET s) {
    auto at = g_net.sockets.find(s);
    EXPECT_NE(at, g_net.sockets.end()) << "closed a socket that never connected";
    // Notes the peer and not the handle, so a case can name the losers it expects to be closed.
    if (at != g_net.sockets.end()) g_net.closed.insert(at->second.peer);
    return 0;
  };
}

// Peer i: an IPv6 address for even i, IPv4 for odd, the port i + 1.
std::vector<SocketAddress> AddressesFor(std::size_t count) {
  std::vector<SocketAddress> addresses;
  for (std::size_t i = 0; i < count; ++i) {
    auto port = static_cast<std::uint16_t>(i + 1);
    if (i % 2 == 0) {
      const unsigned char v6[16] = {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
      addresses.push_back(Ipv6SocketAddress(ws::MakeSockAddrIn6(v6, port)));
    } else {
      addresses.push_back(Ipv4SocketAddress(0xC0000207u, port));
    }
  }
  return addresses;
}

struct VirtualCase {
  const char* name;
  std::vector<Peer> peers;
  std::uint32_t limitMs;
  int error;                                           // 0: connected
  // Index into peers; the failing cases write -1, and the test then expects ConnectFirst to leave
  // winner untouched.
  int winner;                                          // when connected
  std::vector<std::pair<int, std::uint32_t>> started;  // (peer, ms since the start)
  std::set<int> closed;
  std::uint32_t tookMs;
};
// GoogleTest finds this by its name and signature and prints the case's name in place of its raw
// bytes.
void PrintTo(const VirtualCase& c, std::ostream* os) { *os << c.name; }

class ConnectFirstVirtual : public nettest::PlatformTest, public ::testing::WithParamInterface<VirtualCase> {};

TEST_P(ConnectFirstVirtual, StartsWinsAndClosesInOrder) {
  const VirtualCase& c = GetParam();
  InstallVirtualNet(c.peers);
  std::vector<SocketAddress> addresses = AddressesFor(c.peers.size());
  CSocket socket;
  int winner = -1;
  int result = ConnectFirst(addresses.data(), static_cast<int>(addresses.size()), c.limitMs, socket, &winner);
  EXPECT_EQ(result, c.error);
  EXPECT_EQ(g_net.started, c.started);
  // Compares the whole set, so a loser left open and a winner closed by mistake both fail.
  EXPECT_EQ(g_net.closed, c.closed);
  // Virtual milliseconds: the 30000 ms limits cost no real time.
  EXPECT_EQ(g_net.now - kStart, c.tookMs);
  if (c.error != 0) {
    // After a failure the caller's socket must hold no handle, not even one already closed.
    EXPECT_EQ(socket.handle, ws::INVALID_SOCKET);
    EXPECT_EQ(winner, -1);
    return;
  }
  EXPECT_EQ(winner, c.winner);
  ASSERT_NE(socket.handle, ws::INVALID_SOCKET);
  EXPECT_EQ(g_net.sockets.at(socket.handle).peer, c.winner);
  EXPECT_FALSE(g_net.nonBlocking[socket.handle]) << "the winner is handed over in blocking mode";
  EXPECT_EQ(socket.family, c.winner % 2 == 0 ? ws::kAfInet6 : ws::kAfInet);
  EXPECT_EQ(socket.type, ws::kSockStream);
}

using P = Peer;
// The next attempt starts 250 ms after the last one, or as soon as one fails. In
// FailureWhileAnotherIsPendingStartsTheNext the second starts at 250 and refuses at 260, so the
// third starts at 260 and not at 500, and answers at 265. In LaterAttemptOvertakesEarlierOne the
// second ends at 250 + 100 = 350, before the first at 400, which is then closed. A peer that gave
// no socket counts as started but never as closed.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectFirstVirtual,
    ::testing::Values(
        VirtualCase{"FirstAnswers", {{P::Answers, 10}, {P::Answers, 1}}, 30000, 0, 0, {{0, 0}}, {}, 10},
        // A failure lets the next attempt start at once, not at the next 250 ms.
        VirtualCase{"FirstRefusesSecondAnswers", {{P::Refuses, 5}, {P::Answers, 10}}, 30000, 0, 1, {{0, 0}, {1, 5}},
                    {0}, 15},
        VirtualCase{"FirstSilentSecondStartsAfter250", {{P::Silent}, {P::Answers, 10}}, 30000, 0, 1,
                    {{0, 0}, {1, 250}}, {0}, 260},
        VirtualCase{"SlowFirstStillWinsOverLaterSecond", {{P::Answers, 300}, {P::Answers, 100}}, 30000, 0, 0,
                    {{0, 0}, {1, 250}}, {1}, 300},
        VirtualCase{"LaterAttemptOvertakesEarlierOne", {{P::Answers, 400}, {P::Answers, 100}}, 30000, 0, 1,
                    {{0, 0}, {1, 250}}, {0}, 350},
        VirtualCase{"ThirdWinsAfterTwoSilences", {{P::Silent}, {P::Silent}, {P::Answers, 1}}, 30000, 0, 2,
                    {{0, 0}, {1, 250}, {2, 500}}, {0, 1}, 501},
        VirtualCase{"FailureWhileAnotherIsPendingStartsTheNext",
                    {{P::Silent}, {P::Refuses, 10}, {P::Answers, 5}}, 30000, 0, 2,
                    {{0, 0}, {1, 250}, {2, 260}}, {0, 1}, 265},
        VirtualCase{"EveryAddressFailsWithTheLastError",
                    {{P::Refuses, 2}, {P::Refuses, 3, ws::WSAEHOSTUNREACH}}, 30000, ws::WSAEHOSTUNREACH, -1,
                    {{0, 0}, {1, 2}}, {0, 1}, 5},
        VirtualCase{"LimitBoundsTheWholeAttempt", {{P::Silent}, {P::Silent}}, 1000, ws::WSAETIMEDOUT, -1,
                    {{0, 0}, {1, 250}}, {0, 1}, 1000},
        VirtualCase{"LimitBeforeTheNextAttemptIsDue", {{P::Silent}, {P::Answers, 0}}, 100, ws::WSAETIMEDOUT, -1,
                    {{0, 0}}, {0}, 100},
        VirtualCase{"RefusalAfterTheLimitIsATimeOut", {{P::Refuses, 2000}}, 1000, ws::WSAETIMEDOUT, -1, {{0, 0}},
                    {0}, 1000},
        VirtualCase{"NoSocketForOneFamilyTriesTheNextAtOnce",
                    {{P::NoSocket, 0, ws::WSAEAFNOSUPPORT}, {P::Answers, 7}}, 30000, 0, 1, {{0, 0}, {1, 0}}, {}, 7},
        VirtualCase{"ConnectRefusedAtOnce", {{P::FailsAtOnce, 0, ws::WSAENETUNREACH}, {P::Answers, 3}}, 30000, 0, 1,
                    {{0, 0}, {1, 0}}, {0}, 3},
        VirtualCase{"EveryConnectFailsAtOnce", {{P::FailsAtOnce, 0, ws::WSAENETUNREACH}, {P::FailsAtOnce}}, 30000,
                    ws::WSAECONNREFUSED, -1, {{0, 0}, {1, 0}}, {0, 1}, 0},
        VirtualCase{"ConnectedAtOnceNeedsNoWait", {{P::AnswersAtOnce}}, 30000, 0, 0, {{0, 0}}, {}, 0}),
    [](const ::testing::TestParamInfo<VirtualCase>& info) { return std::string(info.param.name); });

using ConnectFirstArguments = nettest::PlatformTest;

// Both a null list and a real pointer with a count of 0 are refused, and winner keeps its value.
TEST_F(ConnectFirstArguments, WithoutAddressesIsInvalid) {
  CSocket socket;
  int winner = -1;
  EXPECT_EQ(ConnectFirst(nullptr, 0, 1000, socket, &winner), ws::WSAEINVAL);
  SocketAddress none;
  EXPECT_EQ(ConnectFirst(&none, 0, 1000, socket, &winner), ws::WSAEINVAL);
  EXPECT_EQ(winner, -1);
}

// For real, with both families on loopback.
class ConnectFirstLoopback : public nettest::LoopbackTest {
 protected:
  static SocketAddress Ipv6Loopback(std::uint16_t port) {
    const unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return Ipv6SocketAddress(ws::MakeSockAddrIn6(loopback, port));
  }
};

TEST_F(ConnectFirstLoopback, RefusedIpv4GivesWayToIpv6) {
  std::uint16_t port = 0;
  ws::SOCKET v4 = ws::INVALID_SOCKET, v6 = ws::INVALID_SOCKET;
  // Takes one port number on both loopbacks, so nothing else can listen on the IPv4 side and spoil
  // the refusal. It can succeed without IPv6, hence the check that follows.
  ASSERT_TRUE(nettest::HoldLoopbackPort(&v4, &v6, &port));
  if (v6 == ws::INVALID_SOCKET) {
    SocketClose(v4);
    GTEST_SKIP() << "this machine has no IPv6 loopback ([::1])";
  }
  // Only the IPv6 socket listens; that alone decides which address can win.
  ASSERT_EQ(SocketListen(v6), 0);
  // 127.0.0.1 at this port is held but not listening: it refuses.
  std::vector<SocketAddress> addresses = {Ipv4SocketAddress(0x7F000001u, port), Ipv6Loopback(port)};
  CSocket socket;
  int winner = -1;
  EXPECT_EQ(ConnectFirst(addresses.data(), 2, 5000, socket, &winner), 0);
  EXPECT_EQ(winner, 1);
  EXPECT_EQ(socket.family, ws::kAfInet6);
  // Accepting after the connect works on one thread, because the system completes the handshake
  // for a listening socket by itself.
  ws::SOCKET accepted = SocketAccept(v6, nullptr);
  EXPECT_NE(accepted, ws::INVALID_SOCKET);
  // Connected and blocking: a byte goes across.
  EXPECT_EQ(socket.Write("x", 1, 0), 1);
  char byte = 0;
  // A byte that never arrives then fails the test after five seconds instead of blocking it for
  // good.
  EXPECT_EQ(SetReceiveTimeout(accepted, 5000), 0);
  EXPECT_EQ(ws::Sockets().recv(accepted, &byte, 1, 0), 1);
  EXPECT_EQ(byte, 'x');
  SocketClose(accepted);
  SocketClose(v6);
  SocketClose(v4);
  EXPECT_EQ(socket.Close(), 0);
}

// The IPv4 address comes last on purpose of the check: the last error is the one reported, so a
// machine without IPv6, where the first address may fail differently, still ends with a refusal.
TEST_F(ConnectFirstLoopback, EveryAddressRefusingGivesRefused) {
  std::uint16_t port = 0;
  ws::SOCKET v4 = ws::INVALID_SOCKET, v6 = ws::INVALID_SOCKET;
  ASSERT_TRUE(nettest::HoldLoopbackPort(&v4, &v6, &port));
  // Held on both loopbacks and listening on neither.
  std::vector<SocketAddress> addresses = {Ipv6Loopback(port), Ipv4SocketAddress(0x7F000001u, port)};
  CSocket socket;
  int winner = -1;
  EXPECT_EQ(ConnectFirst(addresses.data(), 2, 5000, socket, &winner), ws::WSAECONNREFUSED);
  // Neither failed attempt may leave its handle in the caller's socket.
  EXPECT_EQ(socket.handle, ws::INVALID_SOCKET);
  SocketClose(v4);
  // Without IPv6 on the machine there is no second socket to close.
  if (v6 != ws::INVALID_SOCKET) SocketClose(v6);
}

}  // namespace
