// socket_test.cc - CSocket: its fields, the calls it makes, and integers on the wire.
#include "net/socket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "net/socket_handles.h"
#include "net/socket_library.h"
#include "net_test_support.h"

namespace {

using nettest::Accept;
using nettest::Closed;
using nettest::Deliver;
using nettest::Fail;
using nettest::Hex;

// Compares all the fields at once, so a test also notices a change to one it is not about. The
// limit is no parameter because it is expected to be 2147483647, the largest 32-bit int, in every
// state.
void ExpectFields(const CSocket& s, ws::SOCKET handle, int lastError, std::uint32_t state, int family, int type,
                  int protocol) {
  EXPECT_EQ(s.handle, handle);
  EXPECT_EQ(s.lastError, lastError);
  EXPECT_EQ(s.limit, 2147483647);
  EXPECT_EQ(s.state, state);
  EXPECT_EQ(s.family, family);
  EXPECT_EQ(s.type, type);
  EXPECT_EQ(s.protocol, protocol);
}

// Without a handle the state is 0 whatever the flags, so flags of 7 are dropped. With a handle,
// flags of 0 become 1 and other flags are taken as they are. Handle 0 counts as a real handle.
TEST(CSocketConstruction, DerivesStateFromTheHandleAndFlags) {
  struct Case {
    ws::SOCKET handle;
    std::uint32_t flags;
    std::uint32_t state;
  } cases[] = {
      {ws::INVALID_SOCKET, 7, 0}, {ws::INVALID_SOCKET, 0, 0}, {5, 0, 1},
      {5, 5, 5},                  {0, 0, 1},                  {5, 0x30000000u, 0x30000000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.handle << "/" << c.flags);
    ExpectFields(CSocket(c.handle, c.flags), c.handle, 0, c.state, -1, -1, -1);
  }
  ExpectFields(CSocket(), ws::INVALID_SOCKET, 0, 0, -1, -1, -1);
}

// CSocket does not own its handle in the usual way: whoever holds it must call Close, or the
// descriptor stays open.
TEST(CSocketConstruction, TheDestructorLeavesTheHandleOpen) {
  ws::SocketCalls saved = ws::Sockets();
  // Static, so that the lambda can count without a capture, which a plain function pointer could
  // not hold. It is set to 0 separately because a static keeps its value when the test is repeated
  // in one process.
  static int closes;
  closes = 0;
  ws::Sockets().closesocket = [](ws::SOCKET) { return ++closes, 0; };
  { CSocket s(12, 0); }
  // The table is put back by hand before the check, since this test has no fixture to do it.
  ws::Sockets() = saved;
  EXPECT_EQ(closes, 0);
}

// Against the recording platform.
class CSocketCalls : public nettest::PlatformTest {
 protected:
  void SetUp() override {
    // The base runs first because it saves the platform table. Installing the recorder earlier
    // would save the recorder as the original.
    nettest::PlatformTest::SetUp();
    recorder = &nettest::InstallRecorder();
  }
  // Gives just the names in call order, for tests where the sequence matters and the arguments do
  // not.
  std::vector<std::string> Ops() const {
    std::vector<std::string> ops;
    for (const auto& call : recorder->calls) ops.push_back(call.op);
    return ops;
  }
  nettest::Recorder* recorder = nullptr;
};

TEST_F(CSocketCalls, CreateStoresTheHandleAndItsArguments) {
  CSocket s;
  recorder->socketResult = 42;
  EXPECT_EQ(s.Create(2, 1, 0), 0);
  ExpectFields(s, 42, 0, 0, 2, 1, 0);  // state untouched
  ASSERT_EQ(recorder->calls.size(), 1u);
  EXPECT_EQ(recorder->calls[0].a, 2);
  EXPECT_EQ(recorder->calls[0].b, 1);
  // For a socket call the recorder keeps the protocol in its length field, so this is the third
  // argument and not a size.
  EXPECT_EQ(recorder->calls[0].length, 0);
  // A second Create replaces the handle without closing the first.
  recorder->socketResult = 43;
  EXPECT_EQ(s.Create(23, 2, 17), 0);
  ExpectFields(s, 43, 0, 0, 23, 2, 17);
  EXPECT_EQ(Ops(), (std::vector<std::string>{"socket", "socket"}));
}

// The earlier Create succeeded with handle 50, yet the failed one leaves INVALID_SOCKET. Family,
// type and protocol stay at 2, 1, 6 from the success, and the code is in the return value alone:
// lastError keeps its old 10057.
TEST_F(CSocketCalls, AFailedCreateLeavesNoHandleAndKeepsTheRest) {
  CSocket s(8, 3);
  s.lastError = 10057;
  recorder->socketResult = 50;
  ASSERT_EQ(s.Create(2, 1, 6), 0);
  recorder->failWith["socket"] = ws::WSAEMFILE;
  EXPECT_EQ(s.Create(23, 2, 0), ws::WSAEMFILE);
  ExpectFields(s, ws::INVALID_SOCKET, 10057, 3, 2, 1, 6);
}

// Port 80 is 0x0050 and goes out as 00 50, and the address as 7F 00 00 01. The leading 02 00 is
// the family, which is in the byte order of a little-endian host, and the last eight bytes are
// zero padding.
TEST_F(CSocketCalls, ConnectHandsThePlatformPortAndAddressInNetworkOrder) {
  CSocket s(42, 0);
  EXPECT_EQ(s.Connect(0x7F000001u, 80), 0);
  ASSERT_EQ(recorder->calls.size(), 1u);
  const nettest::Call& call = recorder->calls[0];
  EXPECT_EQ(call.op, "connect");
  EXPECT_EQ(call.handle, 42u);
  EXPECT_EQ(call.length, 16);
  ASSERT_EQ(call.bytes.size(), 16u);
  EXPECT_EQ(Hex(call.bytes.substr(2, 2)), "00 50");
  EXPECT_EQ(Hex(call.bytes.substr(4, 4)), "7F 00 00 01");
  EXPECT_EQ(Hex(call.bytes), "02 00 00 50 7F 00 00 01 00 00 00 00 00 00 00 00");
  // The state of 1 comes from the constructor, given a handle and no flags. Connecting adds no bit
  // of its own.
  ExpectFields(s, 42, 0, 1, -1, -1, -1);
}

// The length must follow the family: 16 bytes for IPv4, 28 for IPv6. In the IPv6 row, 17 00 is
// family 23, 1F 90 is port 8080 and the closing 02 00 00 00 is the scope number 2.
TEST_F(CSocketCalls, ConnectToAnAddressOfEitherFamilyHandsOverItsLayout) {
  const unsigned char v6[16] = {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  struct Case {
    const char* what;
    SocketAddress to;
    std::string bytes;
  } cases[] = {
      {"IPv4", Ipv4SocketAddress(0x7F000001u, 80), "02 00 00 50 7F 00 00 01 00 00 00 00 00 00 00 00"},
      {"IPv6", Ipv6SocketAddress(ws::MakeSockAddrIn6(v6, 8080, 2)),
       "17 00 1F 90 00 00 00 00 20 01 0D B8 00 00 00 00 00 00 00 00 00 00 00 01 02 00 00 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    recorder->calls.clear();
    CSocket s(42, 0);
    EXPECT_EQ(s.Connect(c.to), 0);
    ASSERT_EQ(recorder->calls.size(), 1u);
    EXPECT_EQ(recorder->calls[0].op, "connect");
    EXPECT_EQ(recorder->calls[0].length, c.to.length);
    EXPECT_EQ(Hex(recorder->calls[0].bytes), c.bytes);
  }
  recorder->failWith["connect"] = ws::WSAENETUNREACH;
  CSocket s(42, 0);
  EXPECT_EQ(s.Connect(Ipv4SocketAddress(1, 1)), ws::WSAENETUNREACH);
}

// The return value is the one place where the code appears. A caller that looks at lastError after
// a failed Connect or Bind finds the old value.
TEST_F(CSocketCalls, AFailedConnectOrBindReturnsTheCodeAndRecordsNothing) {
  CSocket s(42, 0);
  recorder->failWith["connect"] = ws::WSAECONNREFUSED;
  recorder->failWith["bind"] = ws::WSAEADDRINUSE;
  EXPECT_EQ(s.Connect(0x7F000001u, 80), ws::WSAECONNREFUSED);
  EXPECT_EQ(s.Bind(80, 0), ws::WSAEADDRINUSE);
  ExpectFields(s, 42, 0, 1, -1, -1, -1);
}

// Connect takes the address first and Bind the port. Swapped arguments can still compile, as both
// are integers, so this test pins the order: 0x1F90 is port 8080 and 0x0A000002 is 10.0.0.2.
TEST_F(CSocketCalls, BindTakesThePortFirst) {
  CSocket s(42, 0);
  EXPECT_EQ(s.Bind(0x1F90, 0x0A000002u), 0);
  ASSERT_EQ(recorder->calls.size(), 1u);
  EXPECT_EQ(recorder->calls[0].op, "bind");
  EXPECT_EQ(recorder->calls[0].length, 16);
  EXPECT_EQ(Hex(recorder->calls[0].bytes), "02 00 1F 90 0A 00 00 02 00 00 00 00 00 00 00 00");
}

// Receive sets 0x10000000, send sets 0x20000000, and 2 sets both. The bits are added to what is
// there: 5 with send and then receive becomes 0x30000005, and repeating a direction changes
// nothing.
TEST_F(CSocketCalls, ShutdownOrsItsBitsIntoState) {
  struct Case {
    const char* what;
    std::uint32_t before;
    std::vector<std::uint32_t> hows;
    std::uint32_t after;
  } cases[] = {
      {"receive", 1, {0}, 0x10000001u},
      {"send", 1, {1}, 0x20000001u},
      {"both", 1, {2}, 0x30000001u},
      {"send then receive", 5, {1, 0}, 0x30000005u},
      {"twice the same", 0x10000000u, {0, 0}, 0x10000000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    recorder->calls.clear();
    CSocket s(42, c.before);
    for (std::uint32_t how : c.hows) EXPECT_EQ(s.Shutdown(how), 0);
    EXPECT_EQ(s.state, c.after);
    ASSERT_EQ(recorder->calls.size(), c.hows.size());
    for (std::size_t i = 0; i < c.hows.size(); ++i) {
      EXPECT_EQ(recorder->calls[i].handle, 42u);
      // The platform gets the direction as given, also when the bit for it is already set.
      EXPECT_EQ(recorder->calls[i].a, c.hows[i]);
    }
  }
}

// The range check has to be unsigned: 0x80000000 and 0xFFFFFFFF would be negative as a signed int
// and slip under a test for more than 2. The 34 is returned without a platform call and is not
// stored in lastError.
TEST_F(CSocketCalls, ShutdownAboveTwoReturns34AndChangesNothing) {
  for (std::uint32_t how : {3u, 4u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(how);
    CSocket s(42, 9);
    s.lastError = 10054;
    EXPECT_EQ(s.Shutdown(how), 34);
    ExpectFields(s, 42, 10054, 9, -1, -1, -1);
  }
  EXPECT_TRUE(recorder->calls.empty());
}

// Unlike Connect, Bind and Create, Shutdown does store its failure in lastError. A later success
// leaves it there, so a nonzero lastError does not mean that the latest call failed. The state bit
// is added on success alone.
TEST_F(CSocketCalls, AFailedShutdownRecordsItsCodeAndASuccessKeepsIt) {
  CSocket s(42, 0);
  recorder->failWith["shutdown"] = ws::WSAENOTCONN;
  EXPECT_EQ(s.Shutdown(1), ws::WSAENOTCONN);
  EXPECT_EQ(s.lastError, ws::WSAENOTCONN);
  EXPECT_EQ(s.state, 1u);
  recorder->failWith.clear();
  EXPECT_EQ(s.Shutdown(0), 0);
  EXPECT_EQ(s.lastError, ws::WSAENOTCONN);
  EXPECT_EQ(s.state, 0x10000001u);
}

// Close puts handle, lastError and state back to their empty values but leaves family, type and
// protocol, so those three do not tell whether a socket is open.
TEST_F(CSocketCalls, CloseResetsTheObjectButKeepsWhatCreateStored) {
  CSocket s;
  recorder->socketResult = 42;
  ASSERT_EQ(s.Create(2, 1, 0), 0);
  s.state = 0x30000001u;
  s.lastError = 10054;
  EXPECT_EQ(s.Close(), 0);
  ExpectFields(s, ws::INVALID_SOCKET, 0, 0, 2, 1, 0);
  EXPECT_EQ(s.Close(), 0);  // nothing to close: no call
  EXPECT_EQ(Ops(), (std::vector<std::string>{"socket", "closesocket"}));
  EXPECT_EQ(recorder->calls[1].handle, 42u);
}

// The handle is dropped even though the platform refused to close it, so a second Close cannot hit
// a number that has since been reused. The code survives in the return value alone, as lastError
// is reset to 0.
TEST_F(CSocketCalls, AFailedCloseReportsItsCodeAndResetsAllTheSame) {
  CSocket s(42, 3);
  s.lastError = 1;
  recorder->failWith["closesocket"] = ws::WSAENETDOWN;
  EXPECT_EQ(s.Close(), ws::WSAENETDOWN);
  ExpectFields(s, ws::INVALID_SOCKET, 0, 0, -1, -1, -1);
}

// A moved socket is the target's alone: closing the source closes nothing.
TEST_F(CSocketCalls, MovingHandsOnTheHandleAndLeavesTheSourceEmpty) {
  CSocket source(42, 0x30000001u);
  source.family = 23;
  source.type = 1;
  source.protocol = 6;
  source.lastError = 10054;
  // The source ends up like a default-constructed object, with family, type and protocol at -1.
  // Close, by contrast, keeps those three.
  CSocket moved(std::move(source));
  ExpectFields(moved, 42, 10054, 0x30000001u, 23, 1, 6);
  ExpectFields(source, ws::INVALID_SOCKET, 0, 0, -1, -1, -1);
  CSocket target;
  target = std::move(moved);
  ExpectFields(target, 42, 10054, 0x30000001u, 23, 1, 6);
  ExpectFields(moved, ws::INVALID_SOCKET, 0, 0, -1, -1, -1);
  // Both emptied objects are closed before the target. The empty call list then shows that neither
  // still knew handle 42.
  EXPECT_EQ(source.Close(), 0);
  EXPECT_EQ(moved.Close(), 0);
  EXPECT_TRUE(Ops().empty());
  EXPECT_EQ(target.Close(), 0);
  EXPECT_EQ(Ops(), std::vector<std::string>{"closesocket"});
  EXPECT_EQ(recorder->calls[0].handle, 42u);
}

TEST_F(CSocketCalls, CloseWithoutASocketCallsNothing) {
  CSocket s(ws::INVALID_SOCKET, 4);
  EXPECT_EQ(s.Close(), 0);
  EXPECT_EQ(s.Close(), 0);
  EXPECT_TRUE(recorder->calls.empty());
}

// Write and Read against the scripted platform.
using CSocketIo = nettest::PlatformTest;

// Write and Read do not loop. A send that accepts 3 of 10 bytes returns 3, and sending the rest is
// up to the caller. A failure gives -1 and leaves lastError alone, so the reason has to come from
// WSAGetLastError.
TEST_F(CSocketIo, WriteAndReadMakeExactlyOnePlatformCall) {
  struct Case {
    const char* what;
    nettest::Step step;
    int expected;
  } writes[] = {
      {"partial", Accept(3), 3},
      {"all", Accept(10), 10},
      {"failed", Fail(ws::WSAECONNRESET), -1},
  };
  const char data[] = "0123456789";
  for (const auto& c : writes) {
    SCOPED_TRACE(c.what);
    // Each case installs a fresh script with one step, so a second platform call would run past
    // its end and fail the test.
    auto& io = nettest::InstallScriptedIo({c.step});
    CSocket s(42, 0);
    EXPECT_EQ(s.Write(data, 10, 0x4), c.expected);
    ASSERT_EQ(io.calls.size(), 1u);
    EXPECT_EQ(io.calls[0].op, "send");
    EXPECT_EQ(io.calls[0].handle, 42u);
    EXPECT_EQ(io.calls[0].data, data);
    EXPECT_EQ(io.calls[0].length, 10);
    EXPECT_EQ(io.calls[0].flags, 0x4);
    ExpectFields(s, 42, 0, 1, -1, -1, -1);
  }
  struct ReadCase {
    const char* what;
    nettest::Step step;
    int expected;
  } reads[] = {
      {"some", Deliver("ab"), 2},
      {"closed", Closed(), 0},
      {"failed", Fail(ws::WSAETIMEDOUT), -1},
  };
  for (const auto& c : reads) {
    SCOPED_TRACE(c.what);
    auto& io = nettest::InstallScriptedIo({c.step});
    CSocket s(42, 0);
    char buffer[8];
    EXPECT_EQ(s.Read(buffer, 8, 0x2), c.expected);
    ASSERT_EQ(io.calls.size(), 1u);
    EXPECT_EQ(io.calls[0].op, "recv");
    EXPECT_EQ(io.calls[0].data, buffer);
    EXPECT_EQ(io.calls[0].length, 8);
    EXPECT_EQ(io.calls[0].flags, 0x2);
    if (c.step.result == ws::SOCKET_ERROR) {
      EXPECT_EQ(ws::WSAGetLastError(), c.step.error);
    }
  }
}

TEST_F(CSocketIo, OperatorsSendIntegersMostSignificantByteFirst) {
  // Some values cross in two calls: the loop carries on from where the platform stopped.
  auto& io = nettest::InstallScriptedIo(
      {Accept(1), Accept(1), Accept(1), Accept(2), Accept(1), Accept(1), Accept(4), Accept(3), Accept(1)});
  CSocket s(42, 0);
  CSocket& chained = s << 'A' << static_cast<signed char>(-2) << static_cast<unsigned char>(0xC3)
                       << static_cast<short>(-2) << static_cast<unsigned short>(0x1234)
                       << static_cast<std::int32_t>(-16909061) << static_cast<std::uint32_t>(0x01020304u);
  EXPECT_EQ(&chained, &s);
  // Two bytes for each short and four for each 32-bit value, high byte first. The signed -16909061
  // is 0xFEFDFCFB, hence FE FD FC FB.
  EXPECT_EQ(Hex(io.sent), "41 FE C3 FF FE 12 34 FE FD FC FB 01 02 03 04");
  std::vector<int> lengths;
  for (const auto& call : io.calls) {
    lengths.push_back(call.length);
    EXPECT_EQ(call.flags, 0);
  }
  // Each entry is what was asked for, not what was accepted. The 0x1234 asks for 2, gets 1 and
  // asks for the remaining 1; the last value asks for 4, gets 3 and asks for 1.
  EXPECT_EQ(lengths, (std::vector<int>{1, 1, 1, 2, 2, 1, 4, 4, 1}));
}

// The unsigned short arrives as two deliveries of one byte, so the operator must keep receiving
// until the value is full before it converts.
TEST_F(CSocketIo, OperatorsReceiveIntegersFromNetworkOrder) {
  nettest::InstallScriptedIo({Deliver("A"), Deliver("\xFE"), Deliver("\xC3"), Deliver("\xFF\xFE"),
                              Deliver("\x12"), Deliver("\x34"), Deliver(std::string("\xFE\xFD\xFC\xFB", 4)),
                              Deliver(std::string("\x01\x02\x03\x04", 4))});
  CSocket s(42, 0);
  char c = 0;
  signed char sc = 0;
  unsigned char uc = 0;
  short sh = 0;
  unsigned short us = 0;
  std::int32_t i = 0;
  std::uint32_t u = 0;
  CSocket& chained = s >> c >> sc >> uc >> sh >> us >> i >> u;
  EXPECT_EQ(&chained, &s);
  EXPECT_EQ(c, 'A');
  EXPECT_EQ(sc, -2);
  EXPECT_EQ(uc, 0xC3);
  EXPECT_EQ(sh, -2);
  EXPECT_EQ(us, 0x1234);
  EXPECT_EQ(i, -16909061);
  EXPECT_EQ(u, 0x01020304u);
}

// The operators give no sign of a short receive. The destination is converted anyway, so old bytes
// come back swapped: on a little-endian host, AA BB in memory reads 0xBBAA before and 0xAABB
// after. Code that must notice the end of the stream needs Read.
TEST_F(CSocketIo, AShortReceiveStillConvertsTheDestinationInPlace) {
  struct Case {
    const char* what;
    std::vector<nettest::Step> steps;
    unsigned char before[4];
    unsigned char held[4];  // the bytes in memory after the receive, before the conversion
  } cases[] = {
      {"nothing arrives", {Closed()}, {0xAA, 0xBB, 0xCC, 0xDD}, {0xAA, 0xBB, 0xCC, 0xDD}},
      {"one byte, then closed", {Deliver("\x01"), Closed()}, {0xAA, 0xBB, 0xCC, 0xDD}, {0x01, 0xBB, 0xCC, 0xDD}},
      {"fails", {Fail(ws::WSAECONNRESET)}, {0xAA, 0xBB, 0xCC, 0xDD}, {0xAA, 0xBB, 0xCC, 0xDD}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CSocket s(42, 0);
    nettest::InstallScriptedIo(c.steps);
    // memcpy sets the bytes in memory order, so the expected values hold whatever the byte order
    // of the host.
    std::uint16_t u16, held16;
    std::memcpy(&u16, c.before, 2);
    std::memcpy(&held16, c.held, 2);
    s >> u16;
    EXPECT_EQ(u16, ws::Ntohs(held16));

    // The script is used up by each operator, so it is installed again before the next width is
    // tried.
    nettest::InstallScriptedIo(c.steps);
    std::uint32_t u32, held32;
    std::memcpy(&u32, c.before, 4);
    std::memcpy(&held32, c.held, 4);
    s >> u32;
    EXPECT_EQ(u32, ws::Ntohl(held32));

    nettest::InstallScriptedIo(c.steps);
    short s16;
    std::memcpy(&s16, c.before, 2);
    s >> s16;
    EXPECT_EQ(static_cast<std::uint16_t>(s16), ws::Ntohs(held16));

    nettest::InstallScriptedIo(c.steps);
    std::int32_t s32;
    std::memcpy(&s32, c.before, 4);
    s >> s32;
    EXPECT_EQ(static_cast<std::uint32_t>(s32), ws::Ntohl(held32));
  }
}

// On real loopback sockets.
class CSocketLoopback : public nettest::LoopbackTest {
 protected:
  // An ASSERT here ends the set-up early, but TearDown still runs. That is why the handles start
  // as INVALID_SOCKET and are tested before they are closed.
  void SetUp() override {
    nettest::LoopbackTest::SetUp();
    listener = nettest::Listener();
    ASSERT_NE(listener, ws::INVALID_SOCKET);
    port = nettest::LocalPort(listener);
    ASSERT_NE(port, 0);
  }
  void TearDown() override {
    // Everything is closed before the base TearDown, which compares the number of open descriptors
    // with the one at the start and would report these as leaks.
    client.Close();
    if (server != ws::INVALID_SOCKET) {
      EXPECT_EQ(SocketClose(server), 0);
    }
    if (listener != ws::INVALID_SOCKET) {
      EXPECT_EQ(SocketClose(listener), 0);
    }
    nettest::LoopbackTest::TearDown();
  }
  // Creates and connects the client as the download does, and accepts its server side.
  void Connect() {
    ASSERT_EQ(client.Create(ws::kAfInet, ws::kSockStream, 0), 0);
    // Connecting before accepting works in one thread, because the system completes the connection
    // into the listener's queue.
    ASSERT_EQ(client.Connect(0x7F000001u, port), 0);
    server = SocketAccept(listener, nullptr);
    ASSERT_NE(server, ws::INVALID_SOCKET);
    // The receive timeouts turn a missing byte into a failed test instead of one that hangs.
    ASSERT_EQ(SetReceiveTimeout(client.handle, 5000), 0);
    ASSERT_EQ(SetReceiveTimeout(server, 5000), 0);
  }
  std::string ServerReceives(int count) {
    std::string got(static_cast<std::size_t>(count), '\0');
    // The string is cut to what arrived, so a stream that ends early shows up as a shorter text in
    // the comparison.
    got.resize(static_cast<std::size_t>(ReceiveAll(server, got.data(), count, 0)));
    return got;
  }
  CSocket client;
  ws::SOCKET server = ws::INVALID_SOCKET;
  ws::SOCKET listener = ws::INVALID_SOCKET;
  std::uint16_t port = 0;
};

TEST_F(CSocketLoopback, IntegersGoOnTheWireInNetworkOrder) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  client << static_cast<unsigned short>(0x1234) << static_cast<std::uint32_t>(0x01020304u) << 'z';
  EXPECT_EQ(Hex(ServerReceives(7)), "12 34 01 02 03 04 7A");
}

TEST_F(CSocketLoopback, IntegersComeOffTheWireInHostOrder) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  // Six bytes go out in one send and are taken as 2 and then 4, so the first operator must not
  // read beyond its own value.
  ASSERT_EQ(SendAll(server, "\x12\x34\x01\x02\x03\x04", 6, 0), 6);
  unsigned short u16 = 0;
  std::uint32_t u32 = 0;
  client >> u16 >> u32;
  EXPECT_EQ(u16, 0x1234);
  EXPECT_EQ(u32, 0x01020304u);
}

TEST_F(CSocketLoopback, ASixteenBitReadAfterThePeerClosedConvertsTheOldBytes) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_EQ(SocketClose(server), 0);
  // Forgetting the closed handle keeps TearDown from closing it a second time.
  server = ws::INVALID_SOCKET;
  // With no bytes to receive, the old value is converted in place: 0x1234 becomes 0x3412 on a
  // little-endian host.
  unsigned short value = 0x1234;
  client >> value;
  EXPECT_EQ(value, ws::Ntohs(0x1234));
}

TEST_F(CSocketLoopback, WriteAndReadMoveBytesOneCallEach) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  EXPECT_EQ(client.Write("GET / HTTP/1.1\r\n", 16, 0), 16);
  EXPECT_EQ(ServerReceives(16), "GET / HTTP/1.1\r\n");
  ASSERT_EQ(SendAll(server, "HTTP", 4, 0), 4);
  char buffer[64];
  int got = client.Read(buffer, sizeof buffer, 0);
  ASSERT_GT(got, 0);
  // A stream may deliver fewer than the four bytes in one Read, so the comparison covers just as
  // many as came.
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(got)), std::string("HTTP", static_cast<std::size_t>(got)));
}

TEST_F(CSocketLoopback, ShutdownBitsAndThePeerSeesTheEnd) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  EXPECT_EQ(client.Shutdown(1), 0);
  EXPECT_EQ(client.state, 0x20000000u);  // Create leaves state as the constructor set it
  char buffer[1];
  // A receive of 0 bytes is the orderly end of the stream, which the peer sees once the client has
  // shut down its sending side.
  EXPECT_EQ(ws::Sockets().recv(server, buffer, 1, 0), 0);
  EXPECT_EQ(client.Shutdown(0), 0);
  EXPECT_EQ(client.state, 0x30000000u);
  EXPECT_EQ(client.Shutdown(3), 34);
  EXPECT_EQ(client.lastError, 0);
}

// Unlike Close, which returns 0 when there is no socket, Shutdown treats it as an error and
// records it.
TEST_F(CSocketLoopback, ShutdownWithoutASocketRecordsNotASocket) {
  CSocket none;
  EXPECT_EQ(none.Shutdown(2), ws::WSAENOTSOCK);
  EXPECT_EQ(none.lastError, ws::WSAENOTSOCK);
  EXPECT_EQ(none.state, 0u);
}

TEST_F(CSocketLoopback, ConnectToAClosedPortIsRefusedAndLeavesTheSocketOpen) {
  // Bound but not listening: the port is ours and nothing accepts on it.
  ws::SOCKET quiet = nettest::NewTcpSocket();
  // Port 0 lets the system choose a free port, which LocalPort then reads back.
  ASSERT_EQ(SocketBind(quiet, 0, 0x7F000001u), 0);
  std::uint16_t closedPort = nettest::LocalPort(quiet);
  ASSERT_EQ(client.Create(ws::kAfInet, ws::kSockStream, 0), 0);
  EXPECT_EQ(client.Connect(0x7F000001u, closedPort), ws::WSAECONNREFUSED);
  EXPECT_EQ(SocketClose(quiet), 0);
  // A refused connection does not close the socket. The caller still has to, and the second Close
  // below finds nothing left to do.
  EXPECT_NE(client.handle, ws::INVALID_SOCKET);
  EXPECT_EQ(client.lastError, 0);
  EXPECT_EQ(client.Close(), 0);
  EXPECT_EQ(client.Close(), 0);
}

TEST_F(CSocketLoopback, AReusedObjectConnectsAgainAfterClose) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  EXPECT_EQ(client.Close(), 0);
  EXPECT_EQ(SocketClose(server), 0);
  server = ws::INVALID_SOCKET;
  // The second connection comes from the same client object and is accepted by the same listener,
  // so nothing left over from the first one may get in the way.
  ASSERT_NO_FATAL_FAILURE(Connect());
  client << static_cast<unsigned char>(0x5A);
  EXPECT_EQ(Hex(ServerReceives(1)), "5A");
}

TEST_F(CSocketLoopback, WriteAfterThePeerResetFails) {
  if (nettest::ResetMayReadAsClose()) GTEST_SKIP() << "a reset reads as an orderly close here (Wine)";
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_NO_FATAL_FAILURE(nettest::ResetOnClose(server));
  ASSERT_EQ(SocketClose(server), 0);
  server = ws::INVALID_SOCKET;
  char buffer[1];
  // The Read comes first because it waits for the reset to arrive. A Write made before that could
  // still be accepted and report success.
  EXPECT_EQ(client.Read(buffer, 1, 0), -1);
  int code = ws::WSAGetLastError();
  // Systems differ in whether they call this a reset or an abort, so both codes pass.
  EXPECT_TRUE(code == ws::WSAECONNRESET || code == ws::WSAECONNABORTED) << code;
  EXPECT_EQ(client.Write("x", 1, 0), -1);
  code = ws::WSAGetLastError();
  EXPECT_TRUE(code == ws::WSAECONNRESET || code == ws::WSAECONNABORTED) << code;
  client << static_cast<std::uint32_t>(1);  // reports nothing and does not end the process
}

TEST_F(CSocketLoopback, CreateWithAFamilyThisSystemLacksFails) {
  EXPECT_EQ(client.Create(ws::kAfIpx, ws::kSockStream, 0), ws::WSAEAFNOSUPPORT);
  // Family, type and protocol are still -1: the arguments of a Create that fails are not stored.
  ExpectFields(client, ws::INVALID_SOCKET, 0, 0, -1, -1, -1);
}

}  // namespace
