// sockets_platform_win32_test.cc - the Windows layer over the real ws2_32, on loopback.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "net/sockets_platform.h"
#include "net_test_support.h"

namespace {

using ws::Sockets;

// Host byte order: MakeSockAddrIn takes the address this way, and results that come back in
// network order pass through Ntohl before they are compared with it.
constexpr std::uint32_t kLoopback = 0x7F000001u;

// Handles of one test, closed at its end.
class Win32Sockets : public ::testing::Test {
 protected:
  // WSAStartup calls are counted, so this one is paired with the WSACleanup in TearDown. A fatal
  // failure here keeps the test body from running.
  void SetUp() override {
    ws::WsaData data;
    ASSERT_EQ(ws::WSAStartup(0x0202, &data), 0);
  }
  void TearDown() override {
    // The sockets go before the cleanup, because closesocket needs a started library.
    for (ws::SOCKET s : open_) Sockets().closesocket(s);
    ws::WSACleanup();
  }

  // Registers a valid handle for TearDown, so callers must not close it themselves; an invalid one
  // is returned for the caller to check.
  ws::SOCKET Tcp() {
    ws::SOCKET s = Sockets().socket(ws::kAfInet, ws::kSockStream, 0);
    if (s != ws::INVALID_SOCKET) open_.push_back(s);
    return s;
  }

  // A listener on an explicit port from 1024 to 32767.
  ws::SOCKET Listen(int backlog, std::uint16_t* port) {
    ws::SOCKET s = Tcp();
    // A random start: the test programs run side by side.
    std::random_device random;
    // The start lies between 20000 and 31999, so even the highest start leaves 768 ports to try,
    // 31999 to 32766.
    for (std::uint16_t p = 20000 + static_cast<std::uint16_t>(random() % 12000); p < 32767; ++p) {
      ws::SockAddrIn at = ws::MakeSockAddrIn(kLoopback, p);
      // A taken port makes bind fail, and the same unbound socket then tries the next one.
      if (Sockets().bind(s, &at, sizeof at) == 0 && Sockets().listen(s, backlog) == 0) {
        *port = p;
        return s;
      }
    }
    // No port worked: *port is left as it was, and TearDown still closes the socket.
    return ws::INVALID_SOCKET;
  }

  // A connected pair: client and the accepted server end.
  void Pair(ws::SOCKET* client, ws::SOCKET* server) {
    std::uint16_t port = 0;
    ws::SOCKET listener = Listen(4, &port);
    // A fatal assertion leaves just this helper, so callers wrap Pair in ASSERT_NO_FATAL_FAILURE
    // to stop as well.
    ASSERT_NE(listener, ws::INVALID_SOCKET);
    *client = Tcp();
    ws::SockAddrIn to = ws::MakeSockAddrIn(kLoopback, port);
    // One thread can connect first and accept afterwards, because the system completes the
    // connection into the listener's backlog.
    ASSERT_EQ(Sockets().connect(*client, &to, sizeof to), 0) << ws::WSAGetLastError();
    *server = Sockets().accept(listener, nullptr, nullptr);
    ASSERT_NE(*server, ws::INVALID_SOCKET);
    // This handle came from accept and not from Tcp, so it has to be registered by hand.
    open_.push_back(*server);
  }

  std::vector<ws::SOCKET> open_;
};

// A plain TEST, because the fixture's own startup would keep the count above zero and the surplus
// cleanup below would succeed.
TEST(Win32Startup, GrantsTheLowerOfAskedAndTwoPointTwoAndCountsCleanups) {
  // Brings the startup count to zero; the number held goes back through RestoreStartups at the
  // end.
  int held = nettest::ReleaseEveryStartup();
  struct Case {
    // The low byte is the major version and the high byte the minor one: 0x0002 asks for 2.0 and
    // gets it, while 0x0303 asks for 3.3 and gets 2.2.
    std::uint16_t asked, granted;
  } cases[] = {{0x0202, 0x0202}, {0x0002, 0x0002}, {0x0303, 0x0202}};
  for (const Case& c : cases) {
    ws::WsaData data;
    ASSERT_EQ(ws::WSAStartup(c.asked, &data), 0);
    EXPECT_EQ(data.wVersion, c.granted) << std::hex << c.asked;
    EXPECT_EQ(data.wHighVersion, 0x0202);
    EXPECT_EQ(ws::WSACleanup(), 0);
  }
  // Each startup in the loop had its cleanup, so one more finds nothing to release.
  EXPECT_EQ(ws::WSACleanup(), ws::SOCKET_ERROR);
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSANOTINITIALISED);
  ws::WsaData data;
  // A failed startup is not counted, so just the next, successful one gets a cleanup.
  EXPECT_EQ(ws::WSAStartup(0x0202, nullptr), ws::WSAEFAULT);
  EXPECT_EQ(ws::WSAStartup(0x0202, &data), 0);
  EXPECT_EQ(ws::WSACleanup(), 0);
  nettest::RestoreStartups(held);
}

TEST_F(Win32Sockets, FailuresGiveWindowsSocketsNumbers) {
  // Bound and not listening: the port is ours and nothing accepts on it.
  ws::SOCKET quiet = Tcp();
  // Port 0 lets the system choose; LocalPort then reads which port it was.
  ws::SockAddrIn any = ws::MakeSockAddrIn(kLoopback, 0);
  ASSERT_EQ(Sockets().bind(quiet, &any, sizeof any), 0);
  std::uint16_t port = nettest::LocalPort(quiet);
  ASSERT_NE(port, 0);

  ws::SOCKET s = Tcp();
  ws::SockAddrIn to = ws::MakeSockAddrIn(kLoopback, port);
  EXPECT_EQ(Sockets().connect(s, &to, sizeof to), ws::SOCKET_ERROR);
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSAECONNREFUSED);

  // Never connected, so recv fails at once instead of waiting.
  ws::SOCKET fresh = Tcp();
  char byte;
  EXPECT_EQ(Sockets().recv(fresh, &byte, 1, 0), ws::SOCKET_ERROR);
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSAENOTCONN);
  std::uint32_t value = 1;
  EXPECT_EQ(Sockets().setsockopt(fresh, ws::kSolSocket, 0x7777, reinterpret_cast<const char*>(&value), 4),
            ws::SOCKET_ERROR);
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSAENOPROTOOPT);

  // Opened without Tcp, because TearDown would otherwise close the number again, and by then it
  // could belong to another socket.
  ws::SOCKET closed = Sockets().socket(ws::kAfInet, ws::kSockStream, 0);
  ASSERT_NE(closed, ws::INVALID_SOCKET);
  ASSERT_EQ(Sockets().closesocket(closed), 0);
  EXPECT_EQ(Sockets().closesocket(closed), ws::SOCKET_ERROR);
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSAENOTSOCK);
  EXPECT_EQ(Sockets().socket(ws::kAfIpx, ws::kSockStream, 0), ws::INVALID_SOCKET);
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSAEAFNOSUPPORT);
}

TEST_F(Win32Sockets, BytesGoBothWaysAndAPeekLeavesThem) {
  ws::SOCKET client, server;
  ASSERT_NO_FATAL_FAILURE(Pair(&client, &server));
  ASSERT_EQ(Sockets().send(client, "GET /\r\n", 7, 0), 7);
  char buffer[16] = {};
  int peeked = Sockets().recv(server, buffer, sizeof buffer, 2);  // MSG_PEEK
  // TCP may have delivered just part of the 7 bytes so far, so the count is not fixed.
  ASSERT_GT(peeked, 0);
  std::string all;
  // Gathers the bytes across as many reads as they take. Had the peek consumed some, the text
  // would lack its start.
  while (all.size() < 7) {
    int n = Sockets().recv(server, buffer, sizeof buffer, 0);
    ASSERT_GT(n, 0);
    all.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(all, "GET /\r\n");
  ASSERT_EQ(Sockets().shutdown(server, ws::kSdSend), 0);
  // Zero is the orderly end that the server's shutdown announced, not an error.
  EXPECT_EQ(Sockets().recv(client, buffer, sizeof buffer, 0), 0);
}

TEST_F(Win32Sockets, AReceiveTimeoutGivesTimedOut) {
  ws::SOCKET client, server;
  ASSERT_NO_FATAL_FAILURE(Pair(&client, &server));
  // Milliseconds in a 32-bit value, hence the option length of 4. The server sends nothing, so the
  // receive has to run into this limit.
  std::uint32_t limit = 200;
  ASSERT_EQ(Sockets().setsockopt(client, ws::kSolSocket, ws::kSoRcvTimeo, reinterpret_cast<const char*>(&limit), 4), 0);
  char byte;
  EXPECT_EQ(Sockets().recv(client, &byte, 1, 0), ws::SOCKET_ERROR);
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSAETIMEDOUT);
}

// The system's own connect waits about 21 s whatever the send time-out says; the layer ends
// it at the limit. A listener whose backlog is full leaves a new connect unanswered.
TEST_F(Win32Sockets, ABlockingConnectEndsAtTheSendTimeout) {
  std::uint16_t port = 0;
  ASSERT_NE(Listen(0, &port), ws::INVALID_SOCKET);
  ws::SockAddrIn to = ws::MakeSockAddrIn(kLoopback, port);
  std::uint32_t on = 1;
  for (int i = 0; i < 8; ++i) {  // fill the backlog without waiting
    ws::SOCKET filler = Tcp();
    ASSERT_EQ(Sockets().ioctlsocket(filler, ws::kFionbio, &on), 0);
    // The result is ignored, since a non-blocking connect normally reports that it would block.
    // The fillers stay open until TearDown and keep their places in the queue.
    Sockets().connect(filler, &to, sizeof to);
  }
  ws::SOCKET s = Tcp();
  std::uint32_t limit = 300;
  ASSERT_EQ(Sockets().setsockopt(s, ws::kSolSocket, ws::kSoSndTimeo, reinterpret_cast<const char*>(&limit), 4), 0);
  std::uint32_t started = ws::TickCount();
  EXPECT_EQ(Sockets().connect(s, &to, sizeof to), ws::SOCKET_ERROR);
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSAETIMEDOUT);
  // Unsigned subtraction stays right when the tick count wraps. The bound leaves a slow machine
  // ample room above 300 ms, yet lies well under the system's 21 s.
  EXPECT_LT(ws::TickCount() - started, 10000u) << "the system's own limit ended it";
  // The socket is blocking again afterwards: a receive waits (here for its own time-out).
  ASSERT_EQ(Sockets().setsockopt(s, ws::kSolSocket, ws::kSoRcvTimeo, reinterpret_cast<const char*>(&limit), 4), 0);
  char byte;
  EXPECT_EQ(Sockets().recv(s, &byte, 1, 0), ws::SOCKET_ERROR);
  // Which error comes depends on the state the failed connect left; WSAEWOULDBLOCK alone would
  // show that the socket was still non-blocking.
  EXPECT_NE(ws::WSAGetLastError(), ws::WSAEWOULDBLOCK);
}

TEST_F(Win32Sockets, ANonBlockingConnectSaysWouldBlockAndThenCompletes) {
  std::uint16_t port = 0;
  ws::SOCKET listener = Listen(4, &port);
  ASSERT_NE(listener, ws::INVALID_SOCKET);
  ws::SOCKET s = Tcp();
  std::uint32_t on = 1;
  ASSERT_EQ(Sockets().ioctlsocket(s, ws::kFionbio, &on), 0);
  std::uint32_t limit = 300;  // ignored for a non-blocking socket
  ASSERT_EQ(Sockets().setsockopt(s, ws::kSolSocket, ws::kSoSndTimeo, reinterpret_cast<const char*>(&limit), 4), 0);
  ws::SockAddrIn to = ws::MakeSockAddrIn(kLoopback, port);
  int result = Sockets().connect(s, &to, sizeof to);
  // On loopback the connect may finish at once, so success is accepted too.
  if (result != 0) {
    EXPECT_EQ(ws::WSAGetLastError(), ws::WSAEWOULDBLOCK);
  }
  ws::SOCKET server = Sockets().accept(listener, nullptr, nullptr);
  ASSERT_NE(server, ws::INVALID_SOCKET);
  open_.push_back(server);
  char byte;
  EXPECT_EQ(Sockets().recv(s, &byte, 1, 0), ws::SOCKET_ERROR);
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSAEWOULDBLOCK);
  std::uint32_t off = 0;
  // Blocking again, so that the last receive waits for the byte instead of racing its arrival.
  ASSERT_EQ(Sockets().ioctlsocket(s, ws::kFionbio, &off), 0);
  ASSERT_EQ(Sockets().send(server, "x", 1, 0), 1);
  EXPECT_EQ(Sockets().recv(s, &byte, 1, 0), 1);
}

TEST_F(Win32Sockets, AcceptGivesThePeerInThePlatformLayout) {
  std::uint16_t port = 0;
  ws::SOCKET listener = Listen(4, &port);
  ASSERT_NE(listener, ws::INVALID_SOCKET);
  ws::SOCKET client = Tcp();
  ws::SockAddrIn to = ws::MakeSockAddrIn(kLoopback, port);
  ASSERT_EQ(Sockets().connect(client, &to, sizeof to), 0);
  ws::SockAddrIn from{};
  // In and out: the room offered on entry, the size written on return.
  int length = sizeof from;
  ws::SOCKET server = Sockets().accept(listener, &from, &length);
  ASSERT_NE(server, ws::INVALID_SOCKET);
  open_.push_back(server);
  EXPECT_EQ(length, static_cast<int>(sizeof from));
  EXPECT_EQ(from.sin_family, ws::kAfInet);
  EXPECT_EQ(ws::Ntohl(from.sin_addr), kLoopback);
}

TEST_F(Win32Sockets, NamesResolveOrSayHostNotFound) {
  const ws::HostEnt* local = Sockets().gethostbyname("localhost");
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->h_addrtype, ws::kAfInet);
  ASSERT_EQ(local->h_length, 4);
  std::uint32_t address;
  // Copied out because the list holds char pointers without promised alignment, and because the
  // next lookup may reuse the storage.
  std::memcpy(&address, local->h_addr_list[0], 4);
  EXPECT_EQ(ws::Ntohl(address), kLoopback);
  // The top-level name "invalid" is reserved and does not resolve.
  EXPECT_EQ(Sockets().gethostbyname("nowhere.invalid"), nullptr);
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSAHOST_NOT_FOUND);
}

TEST(Win32InetAddr, GivesNetworkOrderOrAllOnes) {
  struct Case {
    const char* text;
    std::uint32_t hostOrder;
  } cases[] = {{"127.0.0.1", kLoopback}, {"10.1.2.3", 0x0A010203u}, {"1.2.3.256", 0xFFFFFFFFu},
               {"not an address", 0xFFFFFFFFu}, {nullptr, 0xFFFFFFFFu}};
  for (const Case& c : cases) {
    // Streaming a null char pointer is undefined, so the null case is spelled out.
    EXPECT_EQ(ws::Ntohl(Sockets().inet_addr(c.text)), c.hostOrder) << (c.text ? c.text : "null");
  }
}

}  // namespace
