// socket_library_test.cc - start-up and release, error texts and name resolution.
#include "net/socket_library.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/sockets_platform.h"
#include "net_test_support.h"

namespace {

constexpr int kWrongVersion = static_cast<int>(0x80004002u);

// Scripts the platform's start-up: what version it grants, or the error it returns.
struct StartupScript {
  int error = 0;
  std::uint16_t granted = 0x0002;
  std::vector<std::uint16_t> asked;
  int cleanups = 0;
};
StartupScript g_startup;

class SocketStartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = ws::Sockets();
    g_startup = StartupScript{};
    // The fakes hold a real start-up for each granted one, so the count stays honest.
    ws::Sockets().startup = [](std::uint16_t version, ws::WsaData* data) {
      g_startup.asked.push_back(version);
      if (g_startup.error != 0) return g_startup.error;
      int code = ws::PosixSockets().startup(version, data);
      data->wVersion = g_startup.granted;
      return code;
    };
    ws::Sockets().cleanup = [] {
      ++g_startup.cleanups;
      return ws::PosixSockets().cleanup();
    };
  }
  void TearDown() override { ws::Sockets() = saved_; }

  // True when no start-up is held any more.
  static bool Released() { return ws::PosixSockets().cleanup() == ws::SOCKET_ERROR; }

 private:
  ws::SocketCalls saved_{};
};

TEST_F(SocketStartupTest, AsksForTwoPointZeroAndKeepsTheLibraryStarted) {
  EXPECT_EQ(SocketStartup(), 0);
  EXPECT_EQ(g_startup.asked, std::vector<std::uint16_t>{0x0002});
  EXPECT_EQ(g_startup.cleanups, 0);
  EXPECT_EQ(SocketCleanup(), 0);
  EXPECT_TRUE(Released());
}

TEST_F(SocketStartupTest, AnotherGrantedVersionIsRefusedAndReleased) {
  for (std::uint16_t granted : {0x0101, 0x0202, 0x0102, 0x0200}) {
    SCOPED_TRACE(granted);
    g_startup.granted = granted;
    g_startup.cleanups = 0;
    EXPECT_EQ(SocketStartup(), kWrongVersion);
    EXPECT_EQ(SocketStartup(), -2147467262);
    EXPECT_EQ(g_startup.cleanups, 2);
    EXPECT_TRUE(Released());
  }
}

TEST_F(SocketStartupTest, AFailedStartupReturnsItsCodeAndReleasesNothingElse) {
  ASSERT_EQ(SocketStartup(), 0);  // someone else's start-up, which must survive
  for (int error : {ws::WSASYSNOTREADY, ws::WSAVERNOTSUPPORTED, ws::WSAEPROCLIM}) {
    SCOPED_TRACE(error);
    g_startup.error = error;
    EXPECT_EQ(SocketStartup(), error);
  }
  EXPECT_EQ(g_startup.cleanups, 0);
  g_startup.error = 0;
  EXPECT_EQ(SocketCleanup(), 0);
  EXPECT_TRUE(Released());
}

TEST_F(SocketStartupTest, CleanupWithoutStartupGivesNotInitialised) {
  EXPECT_EQ(SocketCleanup(), ws::WSANOTINITIALISED);
  ASSERT_EQ(SocketStartup(), 0);
  EXPECT_EQ(SocketCleanup(), 0);
  EXPECT_EQ(SocketCleanup(), ws::WSANOTINITIALISED);
}

TEST(SocketErrorText, GivesTheFixedTextOfEachCode) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {10014, "Bad pointer or buffer too small."},
      {10024, "Maximum number of sockets are already open."},
      {10049, "Cannot assign requested address."},
      {10050, "The network is down."},
      {10052, "Connection to the host suddenly died."},
      {10054, "Connection reset by peer."},
      {10055, "Internal buffers are full."},
      {10060, "Connection timed out."},
      {10061, "Connection refused by host."},
      {10067, "Too many processes already using sockets."},
      {10093, "Successful WSAStartup() not yet performed."},
      {11001, "Unable to resolve host name."},
      {11002, "Non-authoritative host not found. Try again later."},
      {11003, "This is a non-recoverable error."},
      {11004, "Valid name, no data record of requested type."},
      {0, "Unknown error."},
      {34, "Unknown error."},
      {-2147467262, "Unknown error."},
      {10053, "Unknown error."},
      {10038, "Unknown error."},
      {-1, "Unknown error."},
      {10014 + 65536, "Unknown error."},  // compared whole, not by its low bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const char* text = SocketErrorText(c.code);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, c.text);
  }
}

// Resolver records as the platform hands them out.
struct FakeHost {
  std::int16_t type = ws::kAfInet;
  std::int16_t length = 4;
  bool noList = false;
  std::vector<std::vector<unsigned char>> addresses;
};
FakeHost g_host;
bool g_hostFound = true;
std::string g_askedName;

ws::HostEnt* FakeGetHostByName(const char* name) {
  thread_local ws::HostEnt record;
  thread_local std::vector<char*> list;
  g_askedName = name;
  if (!g_hostFound) {
    ws::WSASetLastError(ws::WSAHOST_NOT_FOUND);
    return nullptr;
  }
  list.clear();
  for (auto& address : g_host.addresses) list.push_back(reinterpret_cast<char*>(address.data()));
  list.push_back(nullptr);
  record = ws::HostEnt{nullptr, nullptr, g_host.type, g_host.length, g_host.noList ? nullptr : list.data()};
  return &record;
}

using ResolveHostTest = nettest::PlatformTest;

TEST_F(ResolveHostTest, ReadsTheFirstIpv4AddressOfTheRecord) {
  ws::Sockets().gethostbyname = FakeGetHostByName;
  struct Case {
    const char* what;
    bool found;
    FakeHost host;
    std::uint32_t expected;
  } cases[] = {
      {"no record", false, {}, 0xFFFFFFFFu},
      {"one address", true, {ws::kAfInet, 4, false, {{10, 0, 0, 7}}}, 0x0A000007u},
      {"several addresses: the first", true,
       {ws::kAfInet, 4, false, {{192, 168, 1, 2}, {10, 0, 0, 1}, {127, 0, 0, 1}}}, 0xC0A80102u},
      {"IPv6 record", true, {ws::kAfInet6, 16, false, {std::vector<unsigned char>(16, 1)}}, 0xFFFFFFFFu},
      {"IPv4 type, length 16", true, {ws::kAfInet, 16, false, {std::vector<unsigned char>(16, 1)}}, 0xFFFFFFFFu},
      {"length 4, other type", true, {ws::kAfIpx, 4, false, {{1, 2, 3, 4}}}, 0xFFFFFFFFu},
      {"type in the high byte only", true, {0x0102, 4, false, {{1, 2, 3, 4}}}, 0xFFFFFFFFu},
      {"empty list", true, {ws::kAfInet, 4, false, {}}, 0xFFFFFFFFu},
      {"no list", true, {ws::kAfInet, 4, true, {}}, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_hostFound = c.found;
    g_host = c.host;
    ws::WSASetLastError(12345);
    EXPECT_EQ(ResolveHost("example.test"), c.expected);
    EXPECT_EQ(g_askedName, "example.test");
    // The resolver's reason stays; a refused record adds none of its own.
    EXPECT_EQ(ws::WSAGetLastError(), c.found ? 12345 : ws::WSAHOST_NOT_FOUND);
  }
}

TEST_F(ResolveHostTest, ResolvesLocalNamesForReal) {
  EXPECT_EQ(ResolveHost("localhost"), 0x7F000001u);
  EXPECT_EQ(ResolveHost("127.0.0.1"), 0x7F000001u);
  EXPECT_EQ(ResolveHost("10.20.30.40"), 0x0A141E28u);
}

TEST_F(ResolveHostTest, AnUnknownNameGivesAllOnesAndTheResolversReason) {
  EXPECT_EQ(ResolveHost("nonexistent.invalid"), 0xFFFFFFFFu);
  int reason = ws::WSAGetLastError();
  // Without a network the resolver may say "try again" instead of "not found".
  EXPECT_GE(reason, ws::WSAHOST_NOT_FOUND);
  EXPECT_LE(reason, ws::WSANO_DATA);
}

TEST(ResolveHostWithoutStartup, GivesAllOnesAndNotInitialised) {
  EXPECT_EQ(ResolveHost("localhost"), 0xFFFFFFFFu);
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSANOTINITIALISED);
}

}  // namespace
