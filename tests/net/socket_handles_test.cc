// socket_handles_test.cc - the handle services against a scripted platform and on loopback.
#include "net/socket_handles.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "net/socket_library.h"
#include "net_test_support.h"

namespace {

using nettest::Accept;
using nettest::Closed;
using nettest::Deliver;
using nettest::Fail;
using nettest::Hex;
using nettest::Step;

// Tests the handle services in three stages: the send and receive loops against a script, the
// remaining services against a recorder, and then both on real loopback sockets. The fixtures
// build on PlatformTest, which restores the platform table, so a replacement made in one test does
// not reach the next. Services return a platform code directly, while the loops and SocketAccept
// leave it in the last error, which has to be read before another socket call changes it. This
// handle is opened nowhere; it goes to the fakes, which merely record it.
constexpr ws::SOCKET kHandle = 9;

// ---- The loops against the scripted platform ----

using Loops = nettest::PlatformTest;

TEST_F(Loops, SendAllSendsTheRestFromWhereThePlatformStopped) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
    int expected;
    std::vector<int> offsets;  // where each call started
    std::vector<int> lengths;  // and what it was asked to send
  } cases[] = {
      {"all at once", {Accept(10)}, 10, {0}, {10}},
      {"3 then the rest", {Accept(3), Accept(7)}, 10, {0, 3}, {10, 7}},
      {"byte by byte at the end", {Accept(8), Accept(1), Accept(1)}, 10, {0, 8, 9}, {10, 2, 1}},
      {"fails at once", {Fail(ws::WSAECONNRESET)}, 0, {0}, {10}},
      {"fails after 3", {Accept(3), Fail(ws::WSAECONNABORTED)}, 3, {0, 3}, {10, 7}},
      // Nothing accepted and no error would otherwise repeat for ever.
      {"accepts nothing", {Accept(4), Accept(0)}, 4, {0, 4}, {10, 6}},
  };
  const char data[] = "0123456789";
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row installs its script anew, which also empties the calls and sent bytes of the row
    // before.
    auto& io = nettest::InstallScriptedIo(c.steps);
    EXPECT_EQ(SendAll(kHandle, data, 10, 0x4), c.expected);
    // Fatal on a mismatch, because the loop below indexes offsets and lengths by the number of
    // calls made.
    ASSERT_EQ(io.calls.size(), c.offsets.size());
    for (std::size_t i = 0; i < io.calls.size(); ++i) {
      EXPECT_EQ(io.calls[i].handle, kHandle);
      // The distance from the start of data shows where the call resumed: after Accept(3) the
      // second call must start at 3 and ask for 10 - 3 = 7.
      EXPECT_EQ(io.calls[i].data - data, c.offsets[i]);
      EXPECT_EQ(io.calls[i].length, c.lengths[i]);
      EXPECT_EQ(io.calls[i].flags, 0x4);  // passed on unchanged
    }
    // Compares the bytes as well as the count. In the row that fails after 3, sent must be "012".
    EXPECT_EQ(io.sent, std::string(data, static_cast<std::size_t>(c.expected)));
  }
}

TEST_F(Loops, ReceiveAllFillsTheRoomLeftUntilFullClosedOrFailed) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
    int expected;
    std::vector<int> offsets;
    std::vector<int> sizes;
    std::string filled;
  } cases[] = {
      {"all at once", {Deliver("abcd")}, 4, {0}, {4}, "abcd"},
      {"1 then 3", {Deliver("a"), Deliver("bcd")}, 4, {0, 1}, {4, 3}, "abcd"},
      {"peer closes after 2", {Deliver("ab"), Closed()}, 2, {0, 2}, {4, 2}, "ab.."},
      {"peer closed before", {Closed()}, 0, {0}, {4}, "...."},
      {"fails after 1", {Deliver("a"), Fail(ws::WSAETIMEDOUT)}, 1, {0, 1}, {4, 3}, "a..."},
      {"would block after 3", {Deliver("abc"), Fail(ws::WSAEWOULDBLOCK)}, 3, {0, 3}, {4, 1}, "abc."},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto& io = nettest::InstallScriptedIo(c.steps);
    // Four dots and a terminator. ReceiveAll is offered 4 bytes, so the terminator survives and
    // the buffer can be read as a string; the dots that remain mark bytes left unwritten.
    char buffer[5] = "....";
    // A close and a failure both end the loop with the count so far, so the return value alone
    // does not say which one happened.
    EXPECT_EQ(ReceiveAll(kHandle, buffer, 4, 0x2), c.expected);
    EXPECT_EQ(std::string(buffer), c.filled);
    ASSERT_EQ(io.calls.size(), c.offsets.size());
    for (std::size_t i = 0; i < io.calls.size(); ++i) {
      EXPECT_EQ(io.calls[i].handle, kHandle);
      EXPECT_EQ(io.calls[i].data - buffer, c.offsets[i]);
      EXPECT_EQ(io.calls[i].length, c.sizes[i]);
      EXPECT_EQ(io.calls[i].flags, 0x2);
    }
  }
}

TEST_F(Loops, EmptyOrNegativeRangesCallNothing) {
  // With an empty script, a platform call would fail the test at once as well as appear in calls.
  auto& io = nettest::InstallScriptedIo({});
  char buffer[1] = {'x'};
  ws::SockAddrIn to = ws::MakeSockAddrIn(0x7F000001u, 9);
  unsigned char from[28] = {};
  // The last value is the smallest int, written as a subtraction because 2147483648 does not fit
  // an int literal. It catches a size that is negated or converted to unsigned before it is
  // tested.
  for (int size : {0, -1, -2147483647 - 1}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(SendAll(kHandle, buffer, size, 0), 0);
    EXPECT_EQ(ReceiveAll(kHandle, buffer, size, 0), 0);
    EXPECT_EQ(SendAllTo(kHandle, buffer, size, 0, to), 0);
    EXPECT_EQ(ReceiveAllFrom(kHandle, buffer, size, 0, from), 0);
  }
  EXPECT_TRUE(io.calls.empty());
}

TEST_F(Loops, SendAllToHandsTheDestinationWithItsLengthEveryTurn) {
  // The calls take 2 and then 3 bytes before the error, so the result is 5, the offsets are 0, 2
  // and 5, and the lengths 8, 6 and 3.
  auto& io = nettest::InstallScriptedIo({Accept(2), Accept(3), Fail(ws::WSAENOBUFS)});
  ws::SockAddrIn to = ws::MakeSockAddrIn(0x7F000001u, 4000);
  const char data[] = "abcdefgh";
  EXPECT_EQ(SendAllTo(kHandle, data, 8, 0, to), 5);
  ASSERT_EQ(io.calls.size(), 3u);
  int offsets[] = {0, 2, 5};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(io.calls[i].op, "sendto");
    EXPECT_EQ(io.calls[i].data - data, offsets[i]);
    EXPECT_EQ(io.calls[i].length, 8 - offsets[i]);
    // Compares the pointer itself: the caller's address is handed over, not a copy of it.
    EXPECT_EQ(io.calls[i].address, &to);
    EXPECT_EQ(io.calls[i].addressLength, 16);
  }
  EXPECT_EQ(io.sent, "abcde");
}

TEST_F(Loops, ReceiveAllFromSetsTheAddressLengthOnceAndPassesOnWhatCameBack) {
  Step first = Deliver("ab");
  // The sender text is exactly as long as the length written back, 16 here and 12 for the second
  // step.
  first.senderLength = 16;
  first.sender = "first sender....";
  Step second = Deliver("c");
  second.senderLength = 12;
  second.sender = "second......";
  // Leaves senderLength at -1 and the sender empty, so this turn changes neither the length nor
  // the buffer.
  Step third = Deliver("d");
  auto& io = nettest::InstallScriptedIo({first, second, third});
  char buffer[5] = {};
  char from[28] = {};
  EXPECT_EQ(ReceiveAllFrom(kHandle, buffer, 4, 0, from), 4);
  EXPECT_STREQ(buffer, "abcd");
  ASSERT_EQ(io.calls.size(), 3u);
  // The length starts at the full 28 and is not reset between turns: the second call sees the 16
  // written by the first, the third the 12 written by the second.
  EXPECT_EQ(io.calls[0].addressLength, 28);
  EXPECT_EQ(io.calls[1].addressLength, 16);
  EXPECT_EQ(io.calls[2].addressLength, 12);
  int offsets[] = {0, 2, 3};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(io.calls[i].address, from);
    EXPECT_EQ(io.calls[i].data - buffer, offsets[i]);
    EXPECT_EQ(io.calls[i].length, 4 - offsets[i]);
  }
  // Overwritten on every turn: the last sender is what remains.
  EXPECT_EQ(std::string(from, 12), "second......");
}

TEST_F(Loops, ReceiveAllFromStopsOnCloseAndOnError) {
  auto& io = nettest::InstallScriptedIo({Deliver("a"), Closed()});
  char buffer[4] = {};
  char from[28] = {};
  EXPECT_EQ(ReceiveAllFrom(kHandle, buffer, 4, 0, from), 1);
  EXPECT_EQ(io.calls.size(), 2u);
  // Both references name the same global script, so the checks on io have to come before this
  // install clears it.
  auto& failed = nettest::InstallScriptedIo({Fail(ws::WSAEMSGSIZE)});
  EXPECT_EQ(ReceiveAllFrom(kHandle, buffer, 4, 0, from), 0);
  EXPECT_EQ(failed.calls.size(), 1u);
}

// ---- The other services against the recording platform ----

class Services : public nettest::PlatformTest {
 protected:
  void SetUp() override {
    // The base goes first: it saves the platform's own table before the recorder replaces members
    // of it.
    nettest::PlatformTest::SetUp();
    recorder = &nettest::InstallRecorder();
  }
  // Expects exactly one recorded call and returns it. With none recorded it returns an empty Call,
  // so the test reports wrong fields instead of reading past the vector. A test that makes several
  // calls clears the list in between.
  const nettest::Call& Only() {
    EXPECT_EQ(recorder->calls.size(), 1u);
    static const nettest::Call none{};
    return recorder->calls.empty() ? none : recorder->calls.back();
  }
  nettest::Recorder* recorder = nullptr;
};

TEST_F(Services, OptionsPassAFourByteZeroOrOne) {
  struct Case {
    const char* what;
    int (*set)(ws::SOCKET, bool);
    int level, name;
  } cases[] = {
      {"broadcast", SetBroadcast, 0xFFFF, 0x20},
      {"keep-alive", SetKeepAlive, 0xFFFF, 0x8},
      {"no delay", SetNoDelay, 6, 1},
      {"reuse address", SetReuseAddress, 0xFFFF, 4},
  };
  for (const Case& c : cases) {
    for (bool on : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (on ? " on" : " off"));
      // Cleared on each turn so that Only() sees just the call made by this setter.
      recorder->calls.clear();
      EXPECT_EQ(c.set(kHandle, on), 0);
      const nettest::Call& call = Only();
      EXPECT_EQ(call.op, "setsockopt");
      EXPECT_EQ(call.handle, kHandle);
      EXPECT_EQ(call.a, c.level);
      EXPECT_EQ(call.b, c.name);
      EXPECT_EQ(call.length, 4);
      // The option value is a four-byte integer, low byte first, even though the setter takes a
      // bool.
      EXPECT_EQ(Hex(call.bytes), on ? "01 00 00 00" : "00 00 00 00");
    }
  }
}

TEST_F(Services, OptionFailuresReturnThePlatformsCode) {
  // failWith stays in force for the whole test, so one entry covers the six setsockopt services
  // and another covers ioctlsocket.
  recorder->failWith["setsockopt"] = ws::WSAENOPROTOOPT;
  recorder->failWith["ioctlsocket"] = ws::WSAENOTSOCK;
  EXPECT_EQ(SetBroadcast(kHandle, true), ws::WSAENOPROTOOPT);
  EXPECT_EQ(SetKeepAlive(kHandle, true), ws::WSAENOPROTOOPT);
  EXPECT_EQ(SetNoDelay(kHandle, true), ws::WSAENOPROTOOPT);
  EXPECT_EQ(SetReuseAddress(kHandle, false), ws::WSAENOPROTOOPT);
  EXPECT_EQ(SetSendTimeout(kHandle, 1), ws::WSAENOPROTOOPT);
  EXPECT_EQ(SetReceiveTimeout(kHandle, 1), ws::WSAENOPROTOOPT);
  EXPECT_EQ(SetNonBlocking(kHandle, true), ws::WSAENOTSOCK);
}

TEST_F(Services, NonBlockingPassesTheFlagToFionbio) {
  for (bool on : {true, false}) {
    SCOPED_TRACE(on);
    recorder->calls.clear();
    EXPECT_EQ(SetNonBlocking(kHandle, on), 0);
    const nettest::Call& call = Only();
    EXPECT_EQ(call.op, "ioctlsocket");
    // The recorder widens the unsigned 32-bit command to 64 bits, so it compares as 2147772030 and
    // not as a negative number.
    EXPECT_EQ(call.a, 0x8004667E);
    EXPECT_EQ(Hex(call.bytes), on ? "01 00 00 00" : "00 00 00 00");
  }
}

TEST_F(Services, TimeoutsPassThirtyTwoBitMilliseconds) {
  EXPECT_EQ(SetSendTimeout(kHandle, 0x01020304u), 0);
  // Zero is passed on like another value, as four zero bytes, and is not treated as a request to
  // skip the call.
  EXPECT_EQ(SetReceiveTimeout(kHandle, 0), 0);
  ASSERT_EQ(recorder->calls.size(), 2u);
  EXPECT_EQ(recorder->calls[0].a, 0xFFFF);
  EXPECT_EQ(recorder->calls[0].b, 0x1005);
  EXPECT_EQ(recorder->calls[0].length, 4);
  // The expected bytes come from a variable of the same type, so the check follows the machine's
  // byte order. Four different bytes would reveal a swapped or shortened value.
  std::uint32_t value = 0x01020304u;
  EXPECT_EQ(recorder->calls[0].bytes, std::string(reinterpret_cast<char*>(&value), 4));
  EXPECT_EQ(recorder->calls[1].a, 0xFFFF);
  EXPECT_EQ(recorder->calls[1].b, 0x1006);
  EXPECT_EQ(Hex(recorder->calls[1].bytes), "00 00 00 00");
}

TEST_F(Services, BindsBuildTheirAddressLayouts) {
  IpxAddress ipx{0x11223344u, {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6}};
  unsigned char address28[28];
  // Bytes 0 to 27 all differ, so a shifted or truncated copy would show.
  for (int i = 0; i < 28; ++i) address28[i] = static_cast<unsigned char>(i);
  std::uint16_t value = 0xBEEF;
  // On a little-endian machine 0xBEEF appears as "EF BE", unlike the IPv4 and IPX ports, which are
  // stored high byte first.
  std::string small = Hex(&value, 2);  // host byte order
  // The binds run while this array is being initialised. A braced list is evaluated from first to
  // last, which is why recorder->calls[i] belongs to cases[i].
  struct Case {
    const char* what;
    int result;
    std::string bytes;
  } cases[] = {
      {"IPv4", SocketBind(kHandle, 0x1234, 0x7F000001u),
       "02 00 12 34 7F 00 00 01 00 00 00 00 00 00 00 00"},
      {"IPX", SocketBindIpx(kHandle, 0x4567, ipx), "06 00 11 22 33 44 A1 A2 A3 A4 A5 A6 45 67"},
      {"small", SocketBindSmall(kHandle, 0xC1, value, 0xC2), "00 00 C1 00 " + small + " C2 00"},
      {"28 bytes", SocketBindAddress(kHandle, address28), Hex(address28, 28)},
  };
  // Fatal, since the loop reads four recorded calls by index.
  ASSERT_EQ(recorder->calls.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(cases[i].result, 0);
    EXPECT_EQ(recorder->calls[i].op, "bind");
    EXPECT_EQ(recorder->calls[i].handle, kHandle);
    EXPECT_EQ(Hex(recorder->calls[i].bytes), cases[i].bytes);
  }
  EXPECT_EQ(recorder->calls[3].pointer, address28);  // handed over as it is
}

TEST_F(Services, BindFailuresReturnThePlatformsCode) {
  recorder->failWith["bind"] = ws::WSAEADDRINUSE;
  IpxAddress ipx{};
  unsigned char address28[28] = {};
  EXPECT_EQ(SocketBind(kHandle, 80, 0), ws::WSAEADDRINUSE);
  EXPECT_EQ(SocketBindIpx(kHandle, 1, ipx), ws::WSAEADDRINUSE);
  EXPECT_EQ(SocketBindSmall(kHandle, 1, 2, 3), ws::WSAEADDRINUSE);
  EXPECT_EQ(SocketBindAddress(kHandle, address28), ws::WSAEADDRINUSE);
}

TEST_F(Services, ListenAsksForTheLongestQueue) {
  EXPECT_EQ(SocketListen(kHandle), 0);
  EXPECT_EQ(Only().op, "listen");
  EXPECT_EQ(Only().a, 0x7FFFFFFF);
}

TEST_F(Services, BindListenReturnsTheFailingStepsCode) {
  struct Case {
    const char* what;
    const char* failing;
    int expected;
    std::vector<std::string> ops;
  } cases[] = {
      {"both succeed", "", 0, {"bind", "listen"}},
      {"bind fails: no listen", "bind", ws::WSAEADDRINUSE, {"bind"}},
      {"listen fails", "listen", ws::WSAEOPNOTSUPP, {"bind", "listen"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    recorder->calls.clear();
    recorder->failWith.clear();
    // An empty name makes nothing fail. The map is cleared for each row, so the bind failure of
    // one does not carry over into the next.
    if (*c.failing) recorder->failWith[c.failing] = c.expected;
    EXPECT_EQ(SocketBindListen(kHandle, 0x0102, 0x0A000001u), c.expected);
    std::vector<std::string> ops;
    for (const auto& call : recorder->calls) ops.push_back(call.op);
    EXPECT_EQ(ops, c.ops);
    // This holds for the failing bind too, because the recorder stores a call before it decides
    // the result.
    EXPECT_EQ(Hex(recorder->calls[0].bytes), "02 00 01 02 0A 00 00 01 00 00 00 00 00 00 00 00");
    // The backlog can be checked only where listen was reached.
    if (ops.size() == 2) {
      EXPECT_EQ(recorder->calls[1].a, 0x7FFFFFFF);
    }
  }
}

TEST_F(Services, ShutdownHandsAnyHowToThePlatform) {
  // Includes values outside 0 to 2: the service must pass them on unchanged and leave the range
  // test to the platform.
  for (int how : {0, 1, 2, 3, -1, 1000}) {
    SCOPED_TRACE(how);
    recorder->calls.clear();
    EXPECT_EQ(SocketShutdown(kHandle, how), 0);
    EXPECT_EQ(Only().op, "shutdown");
    EXPECT_EQ(Only().a, how);
  }
  recorder->failWith["shutdown"] = ws::WSAENOTCONN;
  EXPECT_EQ(SocketShutdown(kHandle, 1), ws::WSAENOTCONN);
}

TEST_F(Services, CloseReturnsThePlatformsCode) {
  EXPECT_EQ(SocketClose(kHandle), 0);
  EXPECT_EQ(Only().op, "closesocket");
  EXPECT_EQ(Only().handle, kHandle);
  // Set after the checks with Only(), which would fail once a second call is recorded.
  recorder->failWith["closesocket"] = ws::WSAENOTSOCK;
  EXPECT_EQ(SocketClose(kHandle), ws::WSAENOTSOCK);
}

TEST_F(Services, AcceptPassesTwentyEightWithABufferAndZeroWithout) {
  unsigned char address28[28];
  EXPECT_EQ(SocketAccept(kHandle, address28), 77u);
  EXPECT_EQ(SocketAccept(kHandle, nullptr), 77u);
  ASSERT_EQ(recorder->calls.size(), 2u);
  EXPECT_EQ(recorder->calls[0].pointer, address28);
  // The recorder notes the length as it came in, before it writes 16 back, so 28 is what the
  // service offered.
  EXPECT_EQ(recorder->calls[0].length, 28);
  EXPECT_EQ(recorder->calls[1].pointer, nullptr);
  // Zero and not -1: without a buffer the service still passes a pointer to a length, and that
  // length is 0.
  EXPECT_EQ(recorder->calls[1].length, 0);
  recorder->failWith["accept"] = ws::WSAEWOULDBLOCK;
  EXPECT_EQ(SocketAccept(kHandle, nullptr), ws::INVALID_SOCKET);
  // The return value is a handle and has no room for a code, so the reason for the failure is read
  // from the last error.
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSAEWOULDBLOCK);
}

TEST_F(Services, ConnectBuildsTheAddressFromHostOrder) {
  const std::uint32_t address = 0xC0A80001u;
  EXPECT_EQ(SocketConnect(kHandle, address, 8080), 0);
  EXPECT_EQ(Only().op, "connect");
  EXPECT_EQ(Only().length, 16);
  // Port 8080 is 1F 90 and address 0xC0A80001 is C0 A8 00 01: both arrive in host order and leave
  // high byte first.
  EXPECT_EQ(Hex(Only().bytes), "02 00 1F 90 C0 A8 00 01 00 00 00 00 00 00 00 00");
  recorder->failWith["connect"] = ws::WSAECONNREFUSED;
  EXPECT_EQ(SocketConnect(kHandle, address, 8080), ws::WSAECONNREFUSED);
}

TEST_F(Services, GetTimeOfDaySplitsTheTickCount) {
  // Static, so the lambda below can read it without a capture.
  static std::uint32_t ticks;
  ws::Clock().tickCount = [] { return ticks; };
  struct Case {
    std::uint32_t ticks;
    std::int32_t seconds, microseconds;
  } cases[] = {
      {123456, 123, 456000}, {0, 0, 0}, {999, 0, 999000}, {1000, 1, 0}, {0xFFFFFFFFu, 4294967, 295000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ticks);
    ticks = c.ticks;
    // Starts at -1 so that a field left unwritten cannot pass for a result of 0.
    TimeValue time{-1, -1};
    GetTimeOfDay(&time);
    EXPECT_EQ(time.tv_sec, c.seconds);
    EXPECT_EQ(time.tv_usec, c.microseconds);
  }
}

// ---- Real loopback sockets ----

// A listener on 127.0.0.1 that each test may connect to; everything is closed at the end.
class Loopback : public nettest::LoopbackTest {
 protected:
  void SetUp() override {
    // Runs first so that the descriptors are counted before the listener opens.
    nettest::LoopbackTest::SetUp();
    // Owned before the assertion, so the listener is closed even when SetUp stops further down.
    listener = Own(nettest::Listener());
    ASSERT_NE(listener, ws::INVALID_SOCKET);
    port = nettest::LocalPort(listener);
    ASSERT_NE(port, 0);
  }
  void TearDown() override {
    // The sockets close before the base counts descriptors again; the other way round, each open
    // one would be reported as a leak.
    for (ws::SOCKET handle : owned_) EXPECT_EQ(SocketClose(handle), 0);
    nettest::LoopbackTest::TearDown();
  }
  // Registers the handle for closing and hands it back, so it can wrap the call that creates it.
  // INVALID_SOCKET passes through unregistered, as closing it would fail TearDown.
  ws::SOCKET Own(ws::SOCKET handle) {
    if (handle != ws::INVALID_SOCKET) owned_.push_back(handle);
    return handle;
  }
  // For a test that closes the handle itself; a second close in TearDown would fail.
  void Disown(ws::SOCKET handle) { std::erase(owned_, handle); }
  // A connected pair: the client and the accepted server side.
  void Connect(ws::SOCKET* client, ws::SOCKET* server) {
    *client = Own(nettest::NewTcpSocket());
    ASSERT_NE(*client, ws::INVALID_SOCKET);
    // Completes before anyone accepts, since the system queues the connection at the listener.
    // That is why one thread can play both sides.
    ASSERT_EQ(SocketConnect(*client, 0x7F000001u, port), 0);
    *server = Own(SocketAccept(listener, nullptr));
    ASSERT_NE(*server, ws::INVALID_SOCKET);
    ASSERT_EQ(SetReceiveTimeout(*client, 5000), 0);  // bounds every wait of a test
    ASSERT_EQ(SetReceiveTimeout(*server, 5000), 0);
  }
  ws::SOCKET listener = ws::INVALID_SOCKET;
  std::uint16_t port = 0;

 private:
  std::vector<ws::SOCKET> owned_;
};

TEST_F(Loopback, AcceptFillsTheAddressBufferWithThePeer) {
  ws::SOCKET client = Own(nettest::NewTcpSocket());
  ASSERT_EQ(SocketConnect(client, 0x7F000001u, port), 0);
  unsigned char address28[28];
  // A recognisable fill, so bytes that accept did not write can be told from zeros.
  std::memset(address28, 0xEE, sizeof address28);
  ws::SOCKET server = Own(SocketAccept(listener, address28));
  ASSERT_NE(server, ws::INVALID_SOCKET);
  // Seen from the server, the peer's port is the client's own local port.
  ws::SockAddrIn expected = ws::MakeSockAddrIn(0x7F000001u, nettest::LocalPort(client));
  EXPECT_EQ(Hex(address28, 16), Hex(&expected, 16));
#ifndef _WIN32
  // Beyond 16: untouched here; Wine's Windows Sockets zeroes the rest of the 28.
  EXPECT_EQ(Hex(address28 + 16, 12), "EE EE EE EE EE EE EE EE EE EE EE EE");
#endif
}

TEST_F(Loopback, BytesCrossInBothDirections) {
  ws::SOCKET client, server;
  ASSERT_NO_FATAL_FAILURE(Connect(&client, &server));
  std::string request(100000, 'q');  // more than one send may take
  // The pattern repeats after 256 bytes, so lost or reordered data shows unless the shift is a
  // multiple of 256.
  for (std::size_t i = 0; i < request.size(); ++i) request[i] = static_cast<char>(i * 7);
  // The same thread reads afterwards, so the loopback buffers have to hold the whole request; a
  // much larger one could block here.
  EXPECT_EQ(SendAll(client, request.data(), static_cast<int>(request.size()), 0), 100000);
  std::string got(request.size(), '\0');
  EXPECT_EQ(ReceiveAll(server, got.data(), static_cast<int>(got.size()), 0), 100000);
  EXPECT_EQ(got, request);
  EXPECT_EQ(SendAll(server, "pong", 4, 0), 4);
  char reply[4];
  EXPECT_EQ(ReceiveAll(client, reply, 4, 0), 4);
  EXPECT_EQ(std::string(reply, 4), "pong");
}

TEST_F(Loopback, ConnectToAClosedPortIsRefused) {
  // Bound but not listening: the port is ours and nothing accepts on it.
  ws::SOCKET quiet = Own(nettest::NewTcpSocket());
  // Holding the port by binding it keeps another process from starting to listen there during the
  // test.
  ASSERT_EQ(SocketBind(quiet, 0, 0x7F000001u), 0);
  std::uint16_t closedPort = nettest::LocalPort(quiet);
  ws::SOCKET client = Own(nettest::NewTcpSocket());
  EXPECT_EQ(SocketConnect(client, 0x7F000001u, closedPort), ws::WSAECONNREFUSED);
}

TEST_F(Loopback, BindToAPortInUseFails) {
  ws::SOCKET other = Own(nettest::NewTcpSocket());
  EXPECT_EQ(SocketBindListen(other, port, 0x7F000001u), ws::WSAEADDRINUSE);
}

TEST_F(Loopback, TheFamiliesThisSystemLacksGiveAnErrorNumber) {
  // The same handle serves the whole test: a refused bind leaves it unbound, so the IPv4 bind at
  // the end can still succeed.
  ws::SOCKET handle = Own(nettest::NewTcpSocket());
  IpxAddress ipx{1, {1, 2, 3, 4, 5, 6}};
#ifdef _WIN32
  // The platform's own number: Wine's Windows Sockets gives 10045.
  int ipxError = SocketBindIpx(handle, 0x4000, ipx);
  EXPECT_TRUE(ipxError >= 10000 && ipxError < 12000) << ipxError;
#else
  EXPECT_EQ(SocketBindIpx(handle, 0x4000, ipx), ws::WSAEAFNOSUPPORT);
#endif
  EXPECT_EQ(SocketBindSmall(handle, 1, 2, 3), ws::WSAEAFNOSUPPORT);
  // The 28-byte form takes an IPv4 address as well.
  unsigned char address28[28] = {};
  ws::SockAddrIn at = ws::MakeSockAddrIn(0x7F000001u, 0);
  // Fills the first 16 of the 28 bytes; the rest stay zero.
  std::memcpy(address28, &at, sizeof at);
  EXPECT_EQ(SocketBindAddress(handle, address28), 0);
  // The bind asked for port 0, so a nonzero port proves that the system really assigned one.
  EXPECT_NE(nettest::LocalPort(handle), 0);
}

TEST_F(Loopback, ShutdownOfSendingEndsThePeersReceive) {
  ws::SOCKET client, server;
  ASSERT_NO_FATAL_FAILURE(Connect(&client, &server));
  EXPECT_EQ(SendAll(client, "last", 4, 0), 4);
  EXPECT_EQ(SocketShutdown(client, ws::kSdSend), 0);
  char buffer[8];
  // Asks for 8 bytes. The close ends the loop after 4; without the shutdown it would wait for the
  // receive timeout.
  EXPECT_EQ(ReceiveAll(server, buffer, 8, 0), 4);  // the data, then the close
  EXPECT_EQ(SendAll(client, "more", 4, 0), 0);  // sending is shut down
  int code = ws::WSAGetLastError();
  EXPECT_TRUE(code == ws::WSAESHUTDOWN || code == ws::WSAECONNRESET) << code;
  EXPECT_EQ(SocketShutdown(client, 7), ws::WSAEINVAL);  // the platform's own range test
}

// Windows has no SIGPIPE to raise.
#ifndef _WIN32
TEST_F(Loopback, SendAfterThePeerResetFailsWithoutSigpipe) {
  ws::SOCKET client, server;
  ASSERT_NO_FATAL_FAILURE(Connect(&client, &server));
  // The reset needs both steps: this setting first, then the close below.
  ASSERT_NO_FATAL_FAILURE(nettest::ResetOnClose(server));
  Disown(server);
  ASSERT_EQ(SocketClose(server), 0);

  // A blocked SIGPIPE stays pending, so a send that raised one shows even though it is ignored.
  sigset_t pipe, old;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  // The old mask is kept so that it can be put back at the end of the test.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &pipe, &old), 0);
  char buffer[4];
  // Calls the platform's recv directly, because ReceiveAll would return 0 for an orderly close as
  // well as for the reset.
  EXPECT_EQ(ws::Sockets().recv(client, buffer, 4, 0), ws::SOCKET_ERROR);  // the reset arrives
  int first = ws::WSAGetLastError();
  EXPECT_TRUE(first == ws::WSAECONNRESET || first == ws::WSAECONNABORTED) << first;
  std::string data(4096, 'x');
  // Repeated because the receive above may already have consumed the reset error. Later sends on
  // the dead connection must still report a connection error, and these are the ones that could
  // raise the signal.
  for (int i = 0; i < 3; ++i) {
    EXPECT_LT(SendAll(client, data.data(), 4096, 0), 4096);
    int code = ws::WSAGetLastError();
    EXPECT_TRUE(code == ws::WSAECONNRESET || code == ws::WSAECONNABORTED) << code;
  }
  sigset_t pending;
  sigemptyset(&pending);
  ASSERT_EQ(sigpending(&pending), 0);
  bool raised = sigismember(&pending, SIGPIPE) == 1;
  if (raised) {
    int taken;
    // Takes the pending signal off the queue; otherwise it would be delivered as soon as the old
    // mask is restored.
    sigwait(&pipe, &taken);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  EXPECT_FALSE(raised) << "a send raised SIGPIPE";
}
#endif

TEST_F(Loopback, AReceiveTimeoutGivesTimedOut) {
  ws::SOCKET client, server;
  ASSERT_NO_FATAL_FAILURE(Connect(&client, &server));
  // Replaces the 5000 ms set by Connect, so the waits below last about 30 ms.
  ASSERT_EQ(SetReceiveTimeout(client, 30), 0);
  char buffer[4];
  EXPECT_EQ(ReceiveAll(client, buffer, 4, 0), 0);
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSAETIMEDOUT);
  // What arrived before the limit is kept.
  EXPECT_EQ(SendAll(server, "ab", 2, 0), 2);
  // The first receive takes the 2 bytes and the second one times out, so the count is 2 while the
  // last error still says why the loop stopped.
  EXPECT_EQ(ReceiveAll(client, buffer, 4, 0), 2);
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSAETIMEDOUT);
  EXPECT_EQ(std::string(buffer, 2), "ab");
}

TEST_F(Loopback, AcceptTimesOutOnAnEmptyQueue) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows Sockets bounds no accept by the receive timeout";
#endif
  // Here the receive timeout of the listening socket also limits how long accept waits.
  ASSERT_EQ(SetReceiveTimeout(listener, 30), 0);
  EXPECT_EQ(SocketAccept(listener, nullptr), ws::INVALID_SOCKET);
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSAETIMEDOUT);
}

TEST_F(Loopback, NonBlockingLoopsStopAtWouldBlockWithThePartialCount) {
  ws::SOCKET client, server;
  ASSERT_NO_FATAL_FAILURE(Connect(&client, &server));
  ASSERT_EQ(SetNonBlocking(client, true), 0);
  char buffer[4];
  EXPECT_EQ(ReceiveAll(client, buffer, 4, 0), 0);
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSAEWOULDBLOCK);
  ASSERT_EQ(SendAll(server, "xy", 2, 0), 2);
  int got = 0;
  // Tries up to 500 times with a pause of 1 ms, so a slow machine gets about half a second. The
  // loop ends with the first bytes that arrive.
  for (int tries = 0; tries < 500 && got == 0; ++tries) {  // the bytes cross loopback at once
    got = ReceiveAll(client, buffer, 4, 0);
    if (got == 0) {
      ASSERT_EQ(ws::WSAGetLastError(), ws::WSAEWOULDBLOCK);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  EXPECT_EQ(got, 2);
  // Set by the receive that followed the two bytes and found nothing more.
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSAEWOULDBLOCK);
  ASSERT_EQ(SetNonBlocking(listener, true), 0);
  // Connect has already accepted the one connection that was queued, so the listener has nothing
  // left to give.
  EXPECT_EQ(SocketAccept(listener, nullptr), ws::INVALID_SOCKET);
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSAEWOULDBLOCK);
}

TEST_F(Loopback, DatagramsGoToAndComeFromTheirAddresses) {
  ws::SOCKET receiver = Own(nettest::NewUdpSocket());
  ws::SOCKET first = Own(nettest::NewUdpSocket());
  ws::SOCKET second = Own(nettest::NewUdpSocket());
  ASSERT_NE(second, ws::INVALID_SOCKET);
  ASSERT_EQ(SocketBind(receiver, 0, 0x7F000001u), 0);
  // Both senders are bound explicitly, so their ports are known and the last one can be compared
  // with the reported sender.
  ASSERT_EQ(SocketBind(first, 0, 0x7F000001u), 0);
  ASSERT_EQ(SocketBind(second, 0, 0x7F000001u), 0);
  ASSERT_EQ(SetReceiveTimeout(receiver, 5000), 0);
  EXPECT_EQ(SetBroadcast(first, true), 0);
  ws::SockAddrIn to = ws::MakeSockAddrIn(0x7F000001u, nettest::LocalPort(receiver));
  EXPECT_EQ(SendAllTo(first, "ab", 2, 0, to), 2);
  EXPECT_EQ(SendAllTo(second, "cd", 2, 0, to), 2);
  char buffer[4];
  unsigned char from[28] = {};
  // Two datagrams fill the four bytes; the buffer ends with the sender of the last.
  EXPECT_EQ(ReceiveAllFrom(receiver, buffer, 4, 0, from), 4);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  ws::SockAddrIn last = ws::MakeSockAddrIn(0x7F000001u, nettest::LocalPort(second));
  // The second sender's address has replaced the first one's. The check covers the 16 bytes of an
  // IPv4 address.
  EXPECT_EQ(Hex(from, 16), Hex(&last, 16));
}

}  // namespace

namespace {

TEST_F(Loopback, ReceiveAllFromWorksOnAStreamToo) {
  ws::SOCKET client, server;
  ASSERT_NO_FATAL_FAILURE(Connect(&client, &server));
  ASSERT_EQ(SendAll(server, "ab", 2, 0), 2);
  // Ends the stream after 2 bytes, so the loop stops on a close and not on the 5000 ms timeout.
  ASSERT_EQ(SocketShutdown(server, ws::kSdSend), 0);
  char buffer[4];
  unsigned char from[28];
  std::memset(from, 0xEE, sizeof from);
  // A stream has no sender to report: the buffer is left alone and the loop goes on.
  EXPECT_EQ(ReceiveAllFrom(client, buffer, 4, 0, from), 2);
  EXPECT_EQ(std::string(buffer, 2), "ab");
  EXPECT_EQ(Hex(from, 4), "EE EE EE EE");
}

TEST_F(Loopback, TheSendTimeoutBoundsABlockingConnect) {
  // A listener whose queue is full lets a new connection wait for ever.
  ws::SOCKET full = Own(nettest::NewTcpSocket());
  ASSERT_EQ(SocketBind(full, 0, 0x7F000001u), 0);
  // Calls the platform directly, because SocketListen would ask for the longest queue and a
  // handful of connections would not fill it.
  ASSERT_EQ(ws::Sockets().listen(full, 0), 0);
  std::uint16_t fullPort = nettest::LocalPort(full);
  int code = 0;
  // The first connections may succeed while the queue has room. Nobody accepts them, so a later
  // one has to wait, and the loop stops at the first nonzero code.
  for (int i = 0; i < 8 && code == 0; ++i) {
    ws::SOCKET waiting = Own(nettest::NewTcpSocket());
    // Set before connecting, as it is the limit on that wait: 100 ms for each attempt.
    ASSERT_EQ(SetSendTimeout(waiting, 100), 0);
    code = SocketConnect(waiting, 0x7F000001u, fullPort);
  }
  EXPECT_EQ(code, ws::WSAETIMEDOUT);
}

}  // namespace
