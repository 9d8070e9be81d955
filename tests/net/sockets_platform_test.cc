// sockets_platform_test.cc - the portability layer: error translation, start-up counting,
// argument checks and option translation over real POSIX sockets.
#include <gtest/gtest.h>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <fcntl.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "net/socket_handles.h"
#include "net/socket_library.h"
#include "net/sockets_platform.h"
#include "net_test_support.h"

namespace {

using nettest::Hex;

TEST(ErrnoToWsa, TranslatesEveryErrnoTheSocketCallsGive) {
  struct Case {
    int error;
    int expected;
  } cases[] = {
      {0, 0},
      {EINTR, ws::WSAEINTR},
      {EBADF, ws::WSAENOTSOCK},
      {EACCES, ws::WSAEACCES},
      {EPERM, ws::WSAEACCES},
      {EFAULT, ws::WSAEFAULT},
      {EINVAL, ws::WSAEINVAL},
      {EMFILE, ws::WSAEMFILE},
      {ENFILE, ws::WSAEMFILE},
      {EAGAIN, ws::WSAEWOULDBLOCK},
      {EWOULDBLOCK, ws::WSAEWOULDBLOCK},
      {EINPROGRESS, ws::WSAEINPROGRESS},
      {EALREADY, ws::WSAEALREADY},
      {ENOTSOCK, ws::WSAENOTSOCK},
      {EDESTADDRREQ, ws::WSAEDESTADDRREQ},
      {EMSGSIZE, ws::WSAEMSGSIZE},
      {EPROTOTYPE, ws::WSAEPROTOTYPE},
      {ENOPROTOOPT, ws::WSAENOPROTOOPT},
      {EPROTONOSUPPORT, ws::WSAEPROTONOSUPPORT},
      {ESOCKTNOSUPPORT, ws::WSAESOCKTNOSUPPORT},
      {EOPNOTSUPP, ws::WSAEOPNOTSUPP},
      {EPFNOSUPPORT, ws::WSAEPFNOSUPPORT},
      {EAFNOSUPPORT, ws::WSAEAFNOSUPPORT},
      {EADDRINUSE, ws::WSAEADDRINUSE},
      {EADDRNOTAVAIL, ws::WSAEADDRNOTAVAIL},
      {ENETDOWN, ws::WSAENETDOWN},
      {ENETUNREACH, ws::WSAENETUNREACH},
      {ENETRESET, ws::WSAENETRESET},
      {ECONNABORTED, ws::WSAECONNABORTED},
      {ECONNRESET, ws::WSAECONNRESET},
      {EPIPE, ws::WSAECONNRESET},
      {ENOBUFS, ws::WSAENOBUFS},
      {ENOMEM, ws::WSAENOBUFS},
      {EISCONN, ws::WSAEISCONN},
      {ENOTCONN, ws::WSAENOTCONN},
      {ESHUTDOWN, ws::WSAESHUTDOWN},
      {ETIMEDOUT, ws::WSAETIMEDOUT},
      {ECONNREFUSED, ws::WSAECONNREFUSED},
      {EHOSTDOWN, ws::WSAEHOSTDOWN},
      {EHOSTUNREACH, ws::WSAEHOSTUNREACH},
      {EIO, ws::WSAENETDOWN},
      {ENOENT, ws::WSAEINVAL},  // anything else still yields a socket error number
      {12345, ws::WSAEINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::strerror(c.error));
    EXPECT_EQ(ws::ErrnoToWsa(c.error), c.expected);
  }
}

TEST(ResolverErrorToWsa, TranslatesTheFourResolverReasons) {
  struct Case {
    int error;
    int expected;
  } cases[] = {
      {HOST_NOT_FOUND, ws::WSAHOST_NOT_FOUND}, {TRY_AGAIN, ws::WSATRY_AGAIN},
      {NO_RECOVERY, ws::WSANO_RECOVERY},       {NO_DATA, ws::WSANO_DATA},
      {NETDB_INTERNAL, ws::WSANO_RECOVERY},    {0, ws::WSANO_RECOVERY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(ws::ResolverErrorToWsa(c.error), c.expected);
  }
}

TEST(PlatformStartup, GrantsTheLowerOfAskedAndTwoPointTwo) {
  struct Case {
    std::uint16_t asked;
    std::uint16_t granted;
  } cases[] = {{0x0101, 0x0101}, {0x0002, 0x0002}, {0x0202, 0x0202}, {0x0302, 0x0202}, {0x0003, 0x0202}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    ws::WsaData data;
    ASSERT_EQ(ws::WSAStartup(c.asked, &data), 0);
    EXPECT_EQ(data.wVersion, c.granted);
    EXPECT_EQ(data.wHighVersion, 0x0202);
    EXPECT_EQ(ws::WSACleanup(), 0);
  }
}

TEST(PlatformStartup, RefusesVersionZeroAndANullRecordWithoutStarting) {
  ws::WsaData data;
  EXPECT_EQ(ws::WSAStartup(0x0000, &data), ws::WSAVERNOTSUPPORTED);
  EXPECT_EQ(ws::WSAStartup(0x0002, nullptr), ws::WSAEFAULT);
  EXPECT_EQ(ws::WSACleanup(), ws::SOCKET_ERROR);
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSANOTINITIALISED);
}

TEST(PlatformStartup, CountsStartupsAndRefusesCleanupWithoutOne) {
  EXPECT_EQ(SocketCleanup(), ws::WSANOTINITIALISED);
  ASSERT_EQ(SocketStartup(), 0);
  ASSERT_EQ(SocketStartup(), 0);
  EXPECT_EQ(SocketCleanup(), 0);
  // One start-up is still held: sockets can be made.
  ws::SOCKET handle = nettest::NewTcpSocket();
  EXPECT_NE(handle, ws::INVALID_SOCKET);
  EXPECT_EQ(SocketClose(handle), 0);
  EXPECT_EQ(SocketCleanup(), 0);
  EXPECT_EQ(SocketCleanup(), ws::WSANOTINITIALISED);
}

TEST(PlatformStartup, SocketAndResolverNeedAStartup) {
  EXPECT_EQ(nettest::NewTcpSocket(), ws::INVALID_SOCKET);
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSANOTINITIALISED);
  EXPECT_EQ(ws::Sockets().gethostbyname("localhost"), nullptr);
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSANOTINITIALISED);
}

TEST(PlatformStartup, IgnoresSigpipeOnceStarted) {
  ASSERT_EQ(SocketStartup(), 0);
  struct sigaction current {};
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &current), 0);
  EXPECT_EQ(current.sa_handler, SIG_IGN);
  EXPECT_EQ(SocketCleanup(), 0);
}

using Platform = nettest::PlatformTest;

TEST_F(Platform, LastErrorIsSetAndRead) {
  ws::WSASetLastError(ws::WSAECONNRESET);
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSAECONNRESET);
  ws::WSASetLastError(0);
  EXPECT_EQ(ws::WSAGetLastError(), 0);
}

TEST_F(Platform, RefusesFamiliesAndTypesThisSystemLacks) {
  struct Case {
    int family, type, expected;
  } cases[] = {
      {ws::kAfIpx, ws::kSockStream, ws::WSAEAFNOSUPPORT},
      {ws::kAfUnspec, ws::kSockStream, ws::WSAEAFNOSUPPORT},
      {99, ws::kSockStream, ws::WSAEAFNOSUPPORT},
      {ws::kAfInet, 3, ws::WSAESOCKTNOSUPPORT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family * 100 + c.type);
    EXPECT_EQ(ws::Sockets().socket(c.family, c.type, 0), ws::INVALID_SOCKET);
    EXPECT_EQ(ws::WSAGetLastError(), c.expected);
  }
}

TEST_F(Platform, EveryCallOnNoSocketFailsWithNotASocket) {
  const ws::SocketCalls& p = ws::Sockets();
  const ws::SOCKET none = ws::INVALID_SOCKET;
  const ws::SOCKET huge = 0x80000000u;  // beyond any descriptor
  ws::SockAddrIn at = ws::MakeSockAddrIn(0x7F000001u, 1);
  char buffer[4] = {};
  std::uint32_t one = 1;
  int length = 16;
  for (ws::SOCKET s : {none, huge}) {
    SCOPED_TRACE(s);
    auto expectNotSock = [](int result, const char* what) {
      EXPECT_EQ(result, ws::SOCKET_ERROR) << what;
      EXPECT_EQ(ws::WSAGetLastError(), ws::WSAENOTSOCK) << what;
    };
    expectNotSock(p.connect(s, &at, 16), "connect");
    expectNotSock(p.bind(s, &at, 16), "bind");
    expectNotSock(p.listen(s, 1), "listen");
    expectNotSock(p.accept(s, nullptr, nullptr) == ws::INVALID_SOCKET ? -1 : 0, "accept");
    expectNotSock(p.send(s, buffer, 4, 0), "send");
    expectNotSock(p.recv(s, buffer, 4, 0), "recv");
    expectNotSock(p.sendto(s, buffer, 4, 0, &at, 16), "sendto");
    expectNotSock(p.recvfrom(s, buffer, 4, 0, nullptr, &length), "recvfrom");
    expectNotSock(p.shutdown(s, ws::kSdBoth), "shutdown");
    expectNotSock(p.closesocket(s), "closesocket");
    expectNotSock(p.setsockopt(s, ws::kSolSocket, ws::kSoKeepAlive, reinterpret_cast<char*>(&one), 4),
                  "setsockopt");
    expectNotSock(p.ioctlsocket(s, ws::kFionbio, &one), "ioctlsocket");
  }
}

// Opens one TCP socket per test and closes it again.
class PlatformHandle : public nettest::LoopbackTest {
 protected:
  void SetUp() override {
    nettest::LoopbackTest::SetUp();
    handle = nettest::NewTcpSocket();
    ASSERT_NE(handle, ws::INVALID_SOCKET);
  }
  void TearDown() override {
    EXPECT_EQ(SocketClose(handle), 0);
    nettest::LoopbackTest::TearDown();
  }
  int fd() const { return static_cast<int>(handle); }
  ws::SOCKET handle = ws::INVALID_SOCKET;
};

TEST_F(PlatformHandle, RefusesBadArgumentsWithTheirErrorNumbers) {
  static std::uint32_t value = 1;
  static const char* v = reinterpret_cast<const char*>(&value);
  static char buffer[4];
  struct Case {
    const char* what;
    int (*call)(ws::SOCKET);
    int expected;
  } cases[] = {
      {"option value too short",
       [](ws::SOCKET s) { return ws::Sockets().setsockopt(s, ws::kSolSocket, ws::kSoKeepAlive, v, 3); },
       ws::WSAEFAULT},
      {"null option value",
       [](ws::SOCKET s) { return ws::Sockets().setsockopt(s, ws::kSolSocket, ws::kSoKeepAlive, nullptr, 4); },
       ws::WSAEFAULT},
      {"unknown option", [](ws::SOCKET s) { return ws::Sockets().setsockopt(s, ws::kSolSocket, 0x0080, v, 4); },
       ws::WSAENOPROTOOPT},
      {"unknown tcp option", [](ws::SOCKET s) { return ws::Sockets().setsockopt(s, ws::kIpprotoTcp, 2, v, 4); },
       ws::WSAENOPROTOOPT},
      {"unknown level", [](ws::SOCKET s) { return ws::Sockets().setsockopt(s, 41, 1, v, 4); }, ws::WSAEINVAL},
      {"unknown ioctl", [](ws::SOCKET s) { return ws::Sockets().ioctlsocket(s, 0x4004667Fu, &value); },
       ws::WSAEINVAL},
      {"null ioctl argument", [](ws::SOCKET s) { return ws::Sockets().ioctlsocket(s, ws::kFionbio, nullptr); },
       ws::WSAEFAULT},
      {"unknown send flag", [](ws::SOCKET s) { return ws::Sockets().send(s, buffer, 1, 0x10); },
       ws::WSAEOPNOTSUPP},
      {"unknown recv flag", [](ws::SOCKET s) { return ws::Sockets().recv(s, buffer, 1, 0x100); },
       ws::WSAEOPNOTSUPP},
      {"negative send length", [](ws::SOCKET s) { return ws::Sockets().send(s, buffer, -1, 0); }, ws::WSAEINVAL},
      {"negative recv size", [](ws::SOCKET s) { return ws::Sockets().recv(s, buffer, -1, 0); }, ws::WSAEINVAL},
      {"shutdown how 3", [](ws::SOCKET s) { return ws::Sockets().shutdown(s, 3); }, ws::WSAEINVAL},
      {"shutdown how -1", [](ws::SOCKET s) { return ws::Sockets().shutdown(s, -1); }, ws::WSAEINVAL},
      {"null address", [](ws::SOCKET s) { return ws::Sockets().bind(s, nullptr, 16); }, ws::WSAEFAULT},
      {"one-byte address", [](ws::SOCKET s) { return ws::Sockets().connect(s, buffer, 1); }, ws::WSAEFAULT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ws::WSASetLastError(0);
    EXPECT_EQ(c.call(handle), ws::SOCKET_ERROR);
    EXPECT_EQ(ws::WSAGetLastError(), c.expected);
  }
}

TEST_F(PlatformHandle, AddressesShorterThanTheirFamilyAreRefused) {
  ws::SockAddrIn v4 = ws::MakeSockAddrIn(0x7F000001u, 0);
  unsigned char v6[28] = {};
  v6[0] = ws::kAfInet6;
  EXPECT_EQ(ws::Sockets().bind(handle, &v4, 15), ws::SOCKET_ERROR);
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSAEFAULT);
  EXPECT_EQ(ws::Sockets().bind(handle, v6, 27), ws::SOCKET_ERROR);
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSAEFAULT);
}

TEST_F(PlatformHandle, OptionsReachTheSystemSocket) {
  auto flagOf = [this](int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    EXPECT_EQ(::getsockopt(fd(), level, name, &value, &length), 0);
    return value != 0;
  };
  struct Case {
    const char* what;
    int (*set)(ws::SOCKET, bool);
    int level, name;
  } cases[] = {
      {"keep-alive", SetKeepAlive, SOL_SOCKET, SO_KEEPALIVE},
      {"no delay", SetNoDelay, IPPROTO_TCP, TCP_NODELAY},
      {"reuse address", SetReuseAddress, SOL_SOCKET, SO_REUSEADDR},
      {"broadcast", SetBroadcast, SOL_SOCKET, SO_BROADCAST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.set(handle, true), 0);
    EXPECT_TRUE(flagOf(c.level, c.name));
    EXPECT_EQ(c.set(handle, false), 0);
    EXPECT_FALSE(flagOf(c.level, c.name));
  }
}

TEST_F(PlatformHandle, TimeoutsAreMillisecondsOnTheSystemSocket) {
  auto limitOf = [this](int name) {
    timeval limit{-1, -1};
    socklen_t length = sizeof limit;
    EXPECT_EQ(::getsockopt(fd(), SOL_SOCKET, name, &limit, &length), 0);
    return static_cast<long long>(limit.tv_sec) * 1000000 + limit.tv_usec;
  };
  EXPECT_EQ(SetReceiveTimeout(handle, 1500), 0);
  EXPECT_EQ(limitOf(SO_RCVTIMEO), 1500000);
  EXPECT_EQ(SetSendTimeout(handle, 20), 0);
  EXPECT_EQ(limitOf(SO_SNDTIMEO), 20000);
  EXPECT_EQ(SetReceiveTimeout(handle, 0), 0);
  EXPECT_EQ(limitOf(SO_RCVTIMEO), 0);
}

TEST_F(PlatformHandle, NonBlockingModeSwitchesBothWays) {
  EXPECT_EQ(SetNonBlocking(handle, true), 0);
  EXPECT_NE(::fcntl(fd(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(SetNonBlocking(handle, false), 0);
  EXPECT_EQ(::fcntl(fd(), F_GETFL) & O_NONBLOCK, 0);
}

TEST(InetAddr, GivesNetworkOrderOrAllOnes) {
  const ws::SocketCalls& p = ws::Sockets();
  EXPECT_EQ(p.inet_addr("127.0.0.1"), ws::Htonl(0x7F000001u));
  EXPECT_EQ(p.inet_addr("10.1.2.3"), ws::Htonl(0x0A010203u));
  EXPECT_EQ(p.inet_addr("not an address"), 0xFFFFFFFFu);
  EXPECT_EQ(p.inet_addr(nullptr), 0xFFFFFFFFu);
}

TEST(ByteOrder, NetworkOrderIsMostSignificantFirst) {
  std::uint16_t port = ws::Htons(0x1234);
  std::uint32_t address = ws::Htonl(0x01020304u);
  EXPECT_EQ(Hex(&port, 2), "12 34");
  EXPECT_EQ(Hex(&address, 4), "01 02 03 04");
  EXPECT_EQ(ws::Ntohs(port), 0x1234);
  EXPECT_EQ(ws::Ntohl(address), 0x01020304u);
}

TEST(MakeSockAddrIn, LaysOutFamilyPortAddressAndZeros) {
  ws::SockAddrIn at = ws::MakeSockAddrIn(0x7F000001u, 80);
  EXPECT_EQ(Hex(&at, sizeof at), "02 00 00 50 7F 00 00 01 00 00 00 00 00 00 00 00");
}

TEST(TickCount, FollowsTheSystemClockSinceBoot) {
  timespec now;
  ASSERT_EQ(::clock_gettime(CLOCK_BOOTTIME, &now), 0);
  auto expected = static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                                              static_cast<std::uint64_t>(now.tv_nsec) / 1000000u);
  std::uint32_t ticks = ws::Sockets().tickCount();
  EXPECT_LT(ticks - expected, 1000u);  // unsigned: wraps like the counter
}

}  // namespace
