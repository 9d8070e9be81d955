// sockets_platform_test.cc - the portability layer: error translation, start-up counting,
// argument checks and option translation over real POSIX sockets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "net/socket_handles.h"
#include "net/socket_library.h"
#include "net/sockets_platform.h"
#include "net_test_support.h"
#include "support/loopback_server.h"

namespace {

using nettest::Hex;

// The mapping is many-to-one, so a Windows Sockets number can't be turned back into its errno:
// EBADF and ENOTSOCK both give WSAENOTSOCK, EPIPE and ECONNRESET both give WSAECONNRESET. EAGAIN
// and EWOULDBLOCK are the same number on Linux; as table rows the duplicate is harmless, whereas
// two such case labels in a switch would not compile.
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
  // EXPECT_EQ does not leave the loop, so one run reports all wrong rows, and the trace names the
  // errno that each failure belongs to.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::strerror(c.error));
    EXPECT_EQ(ws::ErrnoToWsa(c.error), c.expected);
  }
}

// These are h_errno values, where 0 is not treated as success: unlike ErrnoToWsa, which keeps 0 as
// 0, this function turns 0 and NETDB_INTERNAL into WSANO_RECOVERY.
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

// Here 0 does mean success and stays 0, since getaddrinfo returns its code directly. A name
// without data and a name without addresses of the wanted family (EAI_NODATA, EAI_ADDRFAMILY) fall
// together as WSANO_DATA.
TEST(AddrInfoErrorToWsa, TranslatesEveryResolverReason) {
  struct Case {
    int error;
    int expected;
  } cases[] = {
      {0, 0},
      {EAI_NONAME, ws::WSAHOST_NOT_FOUND},
      {EAI_AGAIN, ws::WSATRY_AGAIN},
      {EAI_FAIL, ws::WSANO_RECOVERY},
      {EAI_NODATA, ws::WSANO_DATA},
      {EAI_ADDRFAMILY, ws::WSANO_DATA},
      {EAI_FAMILY, ws::WSAEAFNOSUPPORT},
      {EAI_SOCKTYPE, ws::WSAESOCKTNOSUPPORT},
      {EAI_BADFLAGS, ws::WSAEINVAL},
      {EAI_SERVICE, ws::WSATYPE_NOT_FOUND},
      {EAI_MEMORY, ws::WSA_NOT_ENOUGH_MEMORY},
      {EAI_SYSTEM, ws::WSANO_RECOVERY},
      {EAI_OVERFLOW, ws::WSANO_RECOVERY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(ws::AddrInfoErrorToWsa(c.error), c.expected);
  }
}

// A version word holds the major number in its low byte and the minor in its high byte. 0x0302 is
// therefore 2.3 and is lowered to 2.2, and 0x0003 is 3.0 and is lowered too, although as a plain
// number it is smaller than 0x0202. Comparing whole words would grant it by mistake.
TEST(PlatformStartup, GrantsTheLowerOfAskedAndTwoPointTwo) {
  struct Case {
    std::uint16_t asked;
    std::uint16_t granted;
  } cases[] = {{0x0101, 0x0101}, {0x0002, 0x0002}, {0x0202, 0x0202}, {0x0302, 0x0202}, {0x0003, 0x0202}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    ws::WsaData data;
    // A failed start-up must end the test here, as the cleanup below would then have no start-up
    // to give back.
    ASSERT_EQ(ws::WSAStartup(c.asked, &data), 0);
    EXPECT_EQ(data.wVersion, c.granted);
    EXPECT_EQ(data.wHighVersion, 0x0202);
    // Giving back the start-up in each pass brings the count to zero again, which other
    // PlatformStartup tests in the same process need when they expect WSANOTINITIALISED.
    EXPECT_EQ(ws::WSACleanup(), 0);
  }
}

// WSAStartup returns its error number itself instead of SOCKET_ERROR. The cleanup afterwards is
// the proof that neither refused call was counted: had one been, WSACleanup would succeed.
TEST(PlatformStartup, RefusesVersionZeroAndANullRecordWithoutStarting) {
  ws::WsaData data;
  EXPECT_EQ(ws::WSAStartup(0x0000, &data), ws::WSAVERNOTSUPPORTED);
  EXPECT_EQ(ws::WSAStartup(0x0002, nullptr), ws::WSAEFAULT);
  EXPECT_EQ(ws::WSACleanup(), ws::SOCKET_ERROR);
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSANOTINITIALISED);
}

// SocketCleanup returns the error number directly, where WSACleanup gives SOCKET_ERROR and leaves
// the number as the last error. The count runs 0, 1, 2, 1, 0. The refused cleanup at the start
// must leave it at 0: if it dropped to -1, two start-ups would reach just 1 and the second cleanup
// would be refused.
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

// This is a plain TEST with no start-up of its own, so it depends on earlier tests having given
// back theirs.
TEST(PlatformStartup, SocketAndResolverNeedAStartup) {
  EXPECT_EQ(nettest::NewTcpSocket(), ws::INVALID_SOCKET);
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSANOTINITIALISED);
  EXPECT_EQ(ws::Sockets().gethostbyname("localhost"), nullptr);
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSANOTINITIALISED);
  // The pointer starts as a non-null junk value, so finding it null afterwards shows that
  // getaddrinfo clears the result even when it refuses at once. A caller may then test the list
  // without looking at the return value first.
  ws::AddrInfo* list = reinterpret_cast<ws::AddrInfo*>(1);
  // Unlike the calls that give SOCKET_ERROR or null, getaddrinfo returns the error number and also
  // stores it as the last error; both are part of the contract.
  EXPECT_EQ(ws::Sockets().getaddrinfo("127.0.0.1", nullptr, nullptr, &list), ws::WSANOTINITIALISED);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSANOTINITIALISED);
}

// By default SIGPIPE ends the process when it writes to a connection whose other end is gone. With
// the signal ignored, the write fails with EPIPE instead, which ErrnoToWsa reports as
// WSAECONNRESET.
TEST(PlatformStartup, IgnoresSigpipeOnceStarted) {
  ASSERT_EQ(SocketStartup(), 0);
  struct sigaction current {};
  // A null new action makes sigaction read the current one without changing it.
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
    // Packs both inputs into one number for the failure text: family 2 with type 3 shows as 203.
    SCOPED_TRACE(c.family * 100 + c.type);
    EXPECT_EQ(ws::Sockets().socket(c.family, c.type, 0), ws::INVALID_SOCKET);
    EXPECT_EQ(ws::WSAGetLastError(), c.expected);
  }
}

// All other arguments are usable, so the handle is what gets refused, and it must be refused
// before it is narrowed to a descriptor and handed to the system.
TEST_F(Platform, EveryCallOnNoSocketFailsWithNotASocket) {
  const ws::SocketCalls& p = ws::Sockets();
  const ws::SOCKET none = ws::INVALID_SOCKET;
  // This is one more than the largest 32-bit int, so a cast to int would make it negative.
  const ws::SOCKET huge = 0x80000000u;  // beyond any descriptor
  ws::SockAddrIn at = ws::MakeSockAddrIn(0x7F000001u, 1);
  char buffer[4] = {};
  std::uint32_t one = 1;
  int length = 16;
  for (ws::SOCKET s : {none, huge}) {
    SCOPED_TRACE(s);
    // The last error is read straight after the call it belongs to, because the next socket call
    // may overwrite it.
    auto expectNotSock = [](int result, const char* what) {
      EXPECT_EQ(result, ws::SOCKET_ERROR) << what;
      EXPECT_EQ(ws::WSAGetLastError(), ws::WSAENOTSOCK) << what;
    };
    expectNotSock(p.connect(s, &at, 16), "connect");
    expectNotSock(p.bind(s, &at, 16), "bind");
    expectNotSock(p.listen(s, 1), "listen");
    // accept returns a handle and not an int, so its INVALID_SOCKET is turned into -1, the value
    // of SOCKET_ERROR, to fit the shared check.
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
    int size = 4;
    expectNotSock(p.getsockopt(s, ws::kSolSocket, ws::kSoError, buffer, &size), "getsockopt");
  }
}

// Opens one TCP socket per test and closes it again.
class PlatformHandle : public nettest::LoopbackTest {
 protected:
  // The base runs first because a socket can't be made before a start-up. An ASSERT failure here
  // makes the framework skip the test body, so tests may use the handle without checking it.
  void SetUp() override {
    nettest::LoopbackTest::SetUp();
    handle = nettest::NewTcpSocket();
    ASSERT_NE(handle, ws::INVALID_SOCKET);
  }
  // The handle is closed before the base is torn down, the reverse of SetUp. The close must
  // succeed, so a test must not close this handle itself; extra sockets belong to the test that
  // opened them.
  void TearDown() override {
    EXPECT_EQ(SocketClose(handle), 0);
    nettest::LoopbackTest::TearDown();
  }
  // The handle's value is the descriptor itself, which lets tests ask the system directly and
  // compare its answer with what the layer claims.
  int fd() const { return static_cast<int>(handle); }
  ws::SOCKET handle = ws::INVALID_SOCKET;
};

TEST_F(PlatformHandle, RefusesBadArgumentsWithTheirErrorNumbers) {
  // These are static because the lambdas in the table must convert to plain function pointers.
  // That works only without captures, and a static can be used without being captured.
  static std::uint32_t value = 1;
  static const char* v = reinterpret_cast<const char*>(&value);
  static char buffer[4];
  // Each row spoils one argument of a call on a good socket. An unknown option at a known level
  // gives WSAENOPROTOOPT, but an unknown level gives WSAEINVAL. The one-byte address is shorter
  // than the two-byte family field, so it is refused before the family could even be read.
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
    // Neighbouring rows expect the same number, so without this reset a call that failed without
    // setting the last error would pass on the previous row's value.
    ws::WSASetLastError(0);
    EXPECT_EQ(c.call(handle), ws::SOCKET_ERROR);
    EXPECT_EQ(ws::WSAGetLastError(), c.expected);
  }
}

// An IPv4 address takes 16 bytes and an IPv6 one 28; each is offered one byte short. The 27-byte
// case shows that the minimum depends on the family, since a single limit of 16 would let it
// through.
TEST_F(PlatformHandle, AddressesShorterThanTheirFamilyAreRefused) {
  ws::SockAddrIn v4 = ws::MakeSockAddrIn(0x7F000001u, 0);
  unsigned char v6[28] = {};
  // The family is a two-byte field in host order, so on a little-endian machine setting the first
  // byte is enough.
  v6[0] = ws::kAfInet6;
  EXPECT_EQ(ws::Sockets().bind(handle, &v4, 15), ws::SOCKET_ERROR);
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSAEFAULT);
  EXPECT_EQ(ws::Sockets().bind(handle, v6, 27), ws::SOCKET_ERROR);
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSAEFAULT);
}

// Options are set through the layer's helpers but read back with the system's own getsockopt and
// constants. A wrong translation of level or name would thus show up, which reading back through
// the layer might hide.
TEST_F(PlatformHandle, OptionsReachTheSystemSocket) {
  auto flagOf = [this](int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    EXPECT_EQ(::getsockopt(fd(), level, name, &value, &length), 0);
    // Systems differ in the number they report for a flag that is on, so the value is reduced to
    // zero or non-zero.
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

// The layer takes milliseconds while the system keeps a timeval. 1500 becomes 1 second and 500000
// microseconds, which limitOf adds up to 1500000. Linux stores these limits in timer ticks and
// rounds up, so a very small value such as 1 ms may read back larger than it was set.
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
  // Zero is not an immediate time-out: it takes the limit away, so the socket waits without end
  // again.
  EXPECT_EQ(SetReceiveTimeout(handle, 0), 0);
  EXPECT_EQ(limitOf(SO_RCVTIMEO), 0);
}

TEST_F(PlatformHandle, NonBlockingModeSwitchesBothWays) {
  EXPECT_EQ(SetNonBlocking(handle, true), 0);
  // F_GETFL also returns the access mode and other status bits, so the one flag has to be masked
  // out.
  EXPECT_NE(::fcntl(fd(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(SetNonBlocking(handle, false), 0);
  EXPECT_EQ(::fcntl(fd(), F_GETFL) & O_NONBLOCK, 0);
}

TEST_F(PlatformHandle, GetSockOptReadsBackWhatWasSet) {
  auto read = [this](int level, int name) {
    // The filler shows whether all four bytes are written. If just the low byte were stored for a
    // flag, a little-endian machine would give 0xDEADBE01 and not 1.
    std::uint32_t value = 0xDEADBEEFu;
    int length = 4;
    EXPECT_EQ(ws::Sockets().getsockopt(handle, level, name, reinterpret_cast<char*>(&value), &length), 0);
    EXPECT_EQ(length, 4);
    return value;
  };
  EXPECT_EQ(SetKeepAlive(handle, true), 0);
  EXPECT_EQ(read(ws::kSolSocket, ws::kSoKeepAlive), 1u);
  EXPECT_EQ(read(ws::kIpprotoTcp, ws::kTcpNoDelay), 0u);
  EXPECT_EQ(SetReceiveTimeout(handle, 1500), 0);
  // The system's timeval must come back as a single number of milliseconds: 1 second and 500000
  // microseconds give 1500.
  EXPECT_EQ(read(ws::kSolSocket, ws::kSoRcvTimeo), 1500u);
  EXPECT_EQ(read(ws::kSolSocket, ws::kSoError), 0u);

  struct Case {
    const char* what;
    int level, name, length, expected;
  } refused[] = {
      {"short value", ws::kSolSocket, ws::kSoError, 3, ws::WSAEFAULT},
      {"unknown option", ws::kSolSocket, 0x0080, 4, ws::WSAENOPROTOOPT},
      {"unknown level", 41, 1, 4, ws::WSAEINVAL},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    char value[4];
    // getsockopt takes the length by pointer and may write to it, so it gets a copy and not the
    // const table row.
    int length = c.length;
    EXPECT_EQ(ws::Sockets().getsockopt(handle, c.level, c.name, value, &length), ws::SOCKET_ERROR);
    EXPECT_EQ(ws::WSAGetLastError(), c.expected);
  }
}

// A non-blocking connect goes on in the background: poll tells when it ended, and SO_ERROR
// how, in Windows Sockets numbers.
TEST_F(PlatformHandle, PollAndSoErrorReportANonBlockingConnect) {
  ws::SOCKET listener = nettest::Listener();
  ASSERT_NE(listener, ws::INVALID_SOCKET);
  // Binding a listener and closing it yields a port number that was just free, so a connect to it
  // is refused. The port has to be read before the close, while the socket still has one.
  ws::SOCKET closed = nettest::Listener();
  ASSERT_NE(closed, ws::INVALID_SOCKET);
  std::uint16_t closedPort = nettest::LocalPort(closed);
  ASSERT_EQ(SocketClose(closed), 0);  // nothing listens there now

  ws::SOCKET refused = nettest::NewTcpSocket();
  ASSERT_NE(refused, ws::INVALID_SOCKET);
  // Both sockets must be non-blocking before they connect; otherwise the connect would wait for
  // its outcome and there would be nothing left to poll for.
  ASSERT_EQ(SetNonBlocking(handle, true), 0);
  ASSERT_EQ(SetNonBlocking(refused, true), 0);
  int first = SocketConnect(handle, 0x7F000001u, nettest::LocalPort(listener));
  // On loopback the connection may be complete at once, so 0 is accepted as well. A connect still
  // under way is EINPROGRESS to the system, yet it must come out as WSAEWOULDBLOCK, as Windows
  // Sockets reports it, and not as the WSAEINPROGRESS that ErrnoToWsa gives.
  EXPECT_TRUE(first == 0 || first == ws::WSAEWOULDBLOCK) << first;
  int second = SocketConnect(refused, 0x7F000001u, closedPort);
  EXPECT_TRUE(second == ws::WSAEWOULDBLOCK || second == ws::WSAECONNREFUSED) << second;

  // revents starts at -1 so that the zero expected for the entry without a handle must have been
  // written by poll.
  ws::PollFd fds[] = {{handle, ws::kPollWrNorm, -1}, {ws::INVALID_SOCKET, ws::kPollWrNorm, -1},
                      {listener, ws::kPollRdNorm, -1}};
  // The result counts entries with events, not entries passed in: the connected socket is writable
  // and the listener has a connection waiting, which counts as readable. The 5000 ms is an upper
  // bound, and poll returns as soon as something is ready.
  EXPECT_EQ(ws::Sockets().poll(fds, 3, 5000), 2);
  EXPECT_EQ(fds[0].revents, ws::kPollWrNorm);
  EXPECT_EQ(fds[1].revents, 0);  // no handle: passed over
  EXPECT_EQ(fds[2].revents, ws::kPollRdNorm);
  EXPECT_EQ(SocketPendingError(handle), 0);

  // If connect already returned the refusal, the error has been handed over and SO_ERROR has
  // nothing more to tell, so this part applies just to a connect that was still pending.
  if (second == ws::WSAEWOULDBLOCK) {
    ws::PollFd one{refused, ws::kPollWrNorm, 0};
    EXPECT_EQ(ws::Sockets().poll(&one, 1, 5000), 1);
    // Either flag will do: a failed connect may be reported as an error, a hang-up or both.
    EXPECT_NE(one.revents & (ws::kPollErr | ws::kPollHup), 0);
    EXPECT_EQ(SocketPendingError(refused), ws::WSAECONNREFUSED);
    EXPECT_EQ(SocketPendingError(refused), 0);  // reading cleared it
  }
  EXPECT_EQ(SocketClose(refused), 0);
  EXPECT_EQ(SocketClose(listener), 0);
}

// These refusals differ from POSIX poll, which takes zero entries as a plain wait and ignores
// POLLERR among the requested events. The layer therefore has to check for them before it calls
// the system.
TEST_F(PlatformHandle, PollRefusesWhatThePlatformRefusesAndTimesOut) {
  ws::PollFd fd{handle, ws::kPollRdNorm, 0};
  EXPECT_EQ(ws::Sockets().poll(&fd, 0, 0), ws::SOCKET_ERROR);
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSAEINVAL);
  ws::PollFd asksForErrors{handle, ws::kPollErr, 0};
  EXPECT_EQ(ws::Sockets().poll(&asksForErrors, 1, 0), ws::SOCKET_ERROR);
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSAEINVAL);
  EXPECT_EQ(ws::Sockets().poll(nullptr, 1, 0), ws::SOCKET_ERROR);
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSAEFAULT);
  // Nothing to read on a listener without connections.
  ASSERT_EQ(SocketBindListen(handle, 0, 0x7F000001u), 0);
  // Linux reports a TCP socket that neither listens nor is connected as hung up, so without the
  // bind and listen above poll would return 1 at once. As a quiet listener it runs into the 20 ms
  // limit and gives 0.
  EXPECT_EQ(ws::Sockets().poll(&fd, 1, 20), 0);
  EXPECT_EQ(fd.revents, 0);
}

// The resolver's list in the platform's layout: Windows Sockets families, 16- and 28-byte
// addresses, and its error numbers.
TEST_F(Platform, GetAddrInfoTranslatesHintsResultsAndErrors) {
  // The expected bytes show the layout. Family 0x17 (23) is the Windows Sockets number for IPv6,
  // stored low byte first, so the system's address can't be passed on unchanged. Service 8080 is
  // 0x1F90 and appears as 1F 90 in network order. Zone 1 fills the last four bytes in host order,
  // as 01 00 00 00.
  struct Case {
    const char* what;
    const char* node;
    const char* service;
    int family, socktype, flags;
    int expected;        // the result, also the last error
    std::string first;   // the first entry's address bytes, when it succeeds
    int firstFamily = 0;
  } cases[] = {
      {"IPv4 literal", "127.0.0.1", nullptr, ws::kAfUnspec, ws::kSockStream, ws::kAiNumericHost, 0,
       "02 00 00 00 7F 00 00 01 00 00 00 00 00 00 00 00", ws::kAfInet},
      {"IPv6 literal with service", "::1", "8080", ws::kAfInet6, ws::kSockStream, ws::kAiNumericHost, 0,
       "17 00 1F 90 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 00", ws::kAfInet6},
      {"zone", "fe80::1%1", nullptr, ws::kAfInet6, ws::kSockStream, ws::kAiNumericHost, 0,
       "17 00 00 00 00 00 00 00 FE 80 00 00 00 00 00 00 00 00 00 00 00 00 00 01 01 00 00 00", ws::kAfInet6},
      {"not an address", "not-an-address", nullptr, ws::kAfUnspec, ws::kSockStream, ws::kAiNumericHost,
       ws::WSAHOST_NOT_FOUND, ""},
      {"IPv6 text asked as IPv4", "::1", nullptr, ws::kAfInet, ws::kSockStream, ws::kAiNumericHost, ws::WSANO_DATA,
       ""},
      {"family", "127.0.0.1", nullptr, ws::kAfIpx, 0, 0, ws::WSAEAFNOSUPPORT, ""},
      {"socket type", "127.0.0.1", nullptr, ws::kAfUnspec, 3, 0, ws::WSAESOCKTNOSUPPORT, ""},
      {"flags", "127.0.0.1", nullptr, ws::kAfUnspec, 0, 0x10000, ws::WSAEINVAL, ""},
      {"service", "127.0.0.1", "no-such-service", ws::kAfUnspec, ws::kSockStream, 0, ws::WSATYPE_NOT_FOUND, ""},
      {"neither node nor service", nullptr, nullptr, ws::kAfUnspec, 0, 0, ws::WSAHOST_NOT_FOUND, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ws::AddrInfo hints{};
    hints.ai_family = c.family;
    hints.ai_socktype = c.socktype;
    hints.ai_flags = c.flags;
    ws::AddrInfo* list = nullptr;
    // Clearing the last error makes sure that a failing row sets it itself and does not inherit it
    // from the row before.
    ws::WSASetLastError(0);
    EXPECT_EQ(ws::Sockets().getaddrinfo(c.node, c.service, &hints, &list), c.expected);
    if (c.expected != 0) {
      EXPECT_EQ(ws::WSAGetLastError(), c.expected);
      EXPECT_EQ(list, nullptr);
      // A failed lookup leaves no list, so there is nothing to inspect or free.
      continue;
    }
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->ai_family, c.firstFamily);
    EXPECT_EQ(list->ai_socktype, ws::kSockStream);
    EXPECT_EQ(list->ai_addrlen, c.firstFamily == ws::kAfInet ? 16u : 28u);
    // Only the first entry is compared, which is enough for a numeric address.
    EXPECT_EQ(Hex(list->ai_addr, list->ai_addrlen), c.first);
    // The list is in the layer's own layout and must go back to the layer's freeaddrinfo, not to
    // the system's.
    ws::Sockets().freeaddrinfo(list);
  }
  ws::Sockets().freeaddrinfo(nullptr);  // nothing to free
}

TEST_F(Platform, GetAddrInfoResolvesLocalhostWithItsCanonicalName) {
  ws::AddrInfo hints{};
  // The family stays zero, so the answer may hold IPv4 entries, IPv6 entries or both, depending on
  // how the machine resolves localhost. The loop below accepts either.
  hints.ai_socktype = ws::kSockStream;
  hints.ai_flags = ws::kAiCanonName;
  ws::AddrInfo* list = nullptr;
  ASSERT_EQ(ws::Sockets().getaddrinfo("localhost", "80", &hints, &list), 0);
  ASSERT_NE(list, nullptr);
  // The canonical name is looked for on the first entry, which is where getaddrinfo puts it.
  ASSERT_NE(list->ai_canonname, nullptr);
  EXPECT_STREQ(list->ai_canonname, "localhost");
  for (const ws::AddrInfo* at = list; at != nullptr; at = at->ai_next) {
    std::uint16_t family, port;
    // Both address layouts begin with a two-byte family and a two-byte port, so these can be read
    // before knowing which one it is. memcpy avoids assumptions about the type and alignment of
    // the bytes.
    std::memcpy(&family, at->ai_addr, 2);
    std::memcpy(&port, static_cast<const char*>(at->ai_addr) + 2, 2);
    EXPECT_TRUE(family == ws::kAfInet || family == ws::kAfInet6);
    EXPECT_EQ(family, at->ai_family);
    EXPECT_EQ(ws::Ntohs(port), 80);
  }
  ws::Sockets().freeaddrinfo(list);
}

// inet_pton gives 1 for a parsed address and 0 for text that is no address of that family; neither
// direction needs a start-up. Going back, inet_ntop need not repeat the input:
// 2001:0DB8:0:0:0:0:0:1 returns as 2001:db8::1, in lower case, without leading zeros and with the
// run of zeros shortened.
TEST(InetPtonNtop, ConvertBothFamiliesBothWays) {
  struct Case {
    int family;
    const char* text;
    int parsed;             // inet_pton's result
    std::string bytes;      // when parsed
    const char* canonical;  // what inet_ntop gives back for them
  } cases[] = {
      {ws::kAfInet, "192.0.2.7", 1, "C0 00 02 07", "192.0.2.7"},
      {ws::kAfInet6, "2001:0DB8:0:0:0:0:0:1", 1, "20 01 0D B8 00 00 00 00 00 00 00 00 00 00 00 01", "2001:db8::1"},
      {ws::kAfInet6, "::ffff:192.0.2.7", 1, "00 00 00 00 00 00 00 00 00 00 FF FF C0 00 02 07", "::ffff:192.0.2.7"},
      {ws::kAfInet6, "::1", 1, "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01", "::1"},
      {ws::kAfInet, "::1", 0, "", nullptr},
      {ws::kAfInet6, "192.0.2.7", 0, "", nullptr},
      {ws::kAfInet6, "fe80::1%1", 0, "", nullptr},  // a zone is no part of the address
      {ws::kAfInet6, "1:2:3:4:5:6:7:8:9", 0, "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    unsigned char address[16] = {};
    EXPECT_EQ(ws::Sockets().inet_pton(c.family, c.text, address), c.parsed);
    if (c.parsed != 1) continue;
    std::size_t size = c.family == ws::kAfInet ? 4 : 16;
    EXPECT_EQ(Hex(address, size), c.bytes);
    char text[ws::kInet6AddrStrLen];
    // This compares pointers: on success inet_ntop returns the caller's own buffer. The text
    // itself is compared on the next line.
    EXPECT_EQ(ws::Sockets().inet_ntop(c.family, address, text, sizeof text), text);
    EXPECT_STREQ(text, c.canonical);
  }
}

// Here inet_pton returns -1, which unlike 0 means that the call itself was wrong and the last
// error says why. For inet_ntop a null buffer and one that is too small give the same number: the
// text has 10 characters plus the terminating zero, so 5 bytes can't hold it.
TEST(InetPtonNtop, RefuseFamiliesPointersAndShortBuffers) {
  unsigned char address[16] = {0x20, 0x01, 0x0D, 0xB8};
  char text[ws::kInet6AddrStrLen];
  EXPECT_EQ(ws::Sockets().inet_pton(ws::kAfIpx, "::1", address), -1);
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSAEAFNOSUPPORT);
  EXPECT_EQ(ws::Sockets().inet_pton(ws::kAfInet6, nullptr, address), -1);
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSAEFAULT);
  EXPECT_EQ(ws::Sockets().inet_ntop(ws::kAfIpx, address, text, sizeof text), nullptr);
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSAEAFNOSUPPORT);
  EXPECT_EQ(ws::Sockets().inet_ntop(ws::kAfInet6, address, text, 5), nullptr);  // "2001:db8::" needs more
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSA_INVALID_PARAMETER);
  EXPECT_EQ(ws::Sockets().inet_ntop(ws::kAfInet6, address, nullptr, sizeof text), nullptr);
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSA_INVALID_PARAMETER);
}

TEST(InetAddr, GivesNetworkOrderOrAllOnes) {
  const ws::SocketCalls& p = ws::Sockets();
  EXPECT_EQ(p.inet_addr("127.0.0.1"), ws::Htonl(0x7F000001u));
  EXPECT_EQ(p.inet_addr("10.1.2.3"), ws::Htonl(0x0A010203u));
  EXPECT_EQ(p.inet_addr("not an address"), 0xFFFFFFFFu);
  EXPECT_EQ(p.inet_addr(nullptr), 0xFFFFFFFFu);
}

// Hex looks at the bytes in memory, so the expectation holds on any machine; on a little-endian
// one the number returned by Htons(0x1234) is 0x3412.
TEST(ByteOrder, NetworkOrderIsMostSignificantFirst) {
  std::uint16_t port = ws::Htons(0x1234);
  std::uint32_t address = ws::Htonl(0x01020304u);
  EXPECT_EQ(Hex(&port, 2), "12 34");
  EXPECT_EQ(Hex(&address, 4), "01 02 03 04");
  EXPECT_EQ(ws::Ntohs(port), 0x1234);
  EXPECT_EQ(ws::Ntohl(address), 0x01020304u);
}

// Address and port are passed in host order and stored in network order: port 80 is 0x0050 and
// becomes 00 50. The family stays in host order, and the last eight bytes must be zero.
TEST(MakeSockAddrIn, LaysOutFamilyPortAddressAndZeros) {
  ws::SockAddrIn at = ws::MakeSockAddrIn(0x7F000001u, 80);
  EXPECT_EQ(Hex(&at, sizeof at), "02 00 00 50 7F 00 00 01 00 00 00 00 00 00 00 00");
}

// The address bytes are copied as given, since they are already in network order. The four bytes
// after the port are the flow field, which is left at zero.
TEST(MakeSockAddrIn6, LaysOutFamilyPortFlowAddressAndZone) {
  const unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  ws::SockAddrIn6 at = ws::MakeSockAddrIn6(loopback, 8080, 3);
  // The zone is in host order, as the platform keeps it.
  EXPECT_EQ(Hex(&at, sizeof at),
            "17 00 1F 90 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 03 00 00 00");
}

}  // namespace

#if defined(__linux__)
// Received bytes go through the pipe into a file: never more than asked leaves the socket,
// the peer's close gives 0, a time-out and a refused write fail with their error.
TEST(PlatformSplice, MovesReceivedBytesIntoAFileAndNoMore) {
  std::uint16_t port = 0;
  int listener = looptest::ListenOnExplicitPort(1, &port);
  ASSERT_GE(listener, 0);
  int client = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  int server = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(server, 0);
  ::close(listener);
  char path[] = "/tmp/quorp-splice-XXXXXX";
  int file = ::mkstemp(path);
  ASSERT_GE(file, 0);
  ::unlink(path);

  const ws::SocketCalls& p = ws::PosixSockets();
  ws::PipeEnds ends;
  ASSERT_EQ(p.openPipe(&ends), 0);
  EXPECT_GE(ends.capacity, 65536);
  ASSERT_EQ(::write(server, "0123456789abcdef", 16), 16);
  auto s = static_cast<ws::SOCKET>(client);
  EXPECT_EQ(p.spliceIn(s, ends, 10), 10);
  EXPECT_EQ(p.spliceOut(ends, file, 10), 10);
  char rest[16] = {};
  EXPECT_EQ(::recv(client, rest, sizeof rest, 0), 6);
  EXPECT_STREQ(rest, "abcdef");
  char written[16] = {};
  EXPECT_EQ(::pread(file, written, sizeof written, 0), 10);
  EXPECT_STREQ(written, "0123456789");

  timeval limit{0, 50000};
  ASSERT_EQ(::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
  EXPECT_EQ(p.spliceIn(s, ends, 10), ws::SOCKET_ERROR);
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSAETIMEDOUT);
  EXPECT_EQ(p.spliceIn(s, ends, ends.capacity + 1), ws::SOCKET_ERROR);
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSAEINVAL);

  ASSERT_EQ(::write(server, "xy", 2), 2);
  EXPECT_EQ(p.spliceIn(s, ends, 10), 2);
  // A file that takes no splice (one opened for appending refuses it, as a file system
  // without it does) is told apart from a failed write, and the bytes stay in the pipe.
  char appendPath[] = "/tmp/quorp-splice-XXXXXX";
  int appending = ::mkstemp(appendPath);
  ASSERT_GE(appending, 0);
  ::unlink(appendPath);
  ASSERT_EQ(::fcntl(appending, F_SETFL, O_APPEND), 0);
  EXPECT_EQ(p.spliceOut(ends, appending, 2), ws::SOCKET_ERROR);
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSAEOPNOTSUPP);
  ::close(appending);
  int readOnly = ::open("/proc/self/cmdline", O_RDONLY);
  EXPECT_EQ(p.spliceOut(ends, readOnly, 2), ws::SOCKET_ERROR);
  EXPECT_NE(ws::WSAGetLastError(), ws::WSAEOPNOTSUPP);
  ::close(readOnly);
  EXPECT_EQ(p.spliceOut(ends, file, 2), 2);
  // What the pipe holds can be taken out as it is.
  ASSERT_EQ(::write(server, "zz", 2), 2);
  EXPECT_EQ(p.spliceIn(s, ends, 10), 2);
  char drained[8] = {};
  EXPECT_EQ(p.drainPipe(ends, drained, sizeof drained), 2);
  EXPECT_STREQ(drained, "zz");
  ::close(server);
  EXPECT_EQ(p.spliceIn(s, ends, 10), 0);

  p.closePipe(&ends);
  EXPECT_EQ(ends.in, -1);
  EXPECT_EQ(ends.out, -1);
  ::close(client);
  ::close(file);
}
#endif
