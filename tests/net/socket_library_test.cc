// socket_library_test.cc - start-up and release, error texts and name resolution.
#include "net/socket_library.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/socket_address.h"
#include "net/sockets_platform.h"
#include "net_test_support.h"

namespace {

// As a signed int this is -2147467262, the literal the version test also compares with, so the
// constant and the number callers see are pinned together.
constexpr int kWrongVersion = static_cast<int>(0x80004002u);

// Scripts the platform's start-up: what version it grants, or the error it returns.
struct StartupScript {
  int error = 0;
  // A Winsock version word has the major number in its low byte and the minor in its high byte, so
  // 0x0002 is 2.0.
  std::uint16_t granted = 0x0002;
  std::vector<std::uint16_t> asked;
  int cleanups = 0;
};
// The fakes are lambdas without captures and reach their script through this global. SetUp resets
// it, so no count carries over from one test to the next.
StartupScript g_startup;

class SocketStartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test sees the library as nobody else holds it; the others get theirs back after.
    held_ = nettest::ReleaseEveryStartup();
    // The copy has to be taken before the two members below are replaced, or TearDown would put
    // the fakes back instead of the real table.
    saved_ = ws::Sockets();
    g_startup = StartupScript{};
    // The fakes hold a real start-up for each granted one, so the count stays honest.
    ws::Sockets().startup = [](std::uint16_t version, ws::WsaData* data) {
      g_startup.asked.push_back(version);
      // A scripted failure returns before the real start-up runs, so it takes no hold on the
      // library and leaves nothing to release.
      if (g_startup.error != 0) return g_startup.error;
      int code = ws::SystemSockets().startup(version, data);
      // The real call fills in the data first. The scripted version is written over it afterwards,
      // or the version the system granted would reach the code under test.
      data->wVersion = g_startup.granted;
      return code;
    };
    ws::Sockets().cleanup = [] {
      ++g_startup.cleanups;
      return ws::SystemSockets().cleanup();
    };
  }
  void TearDown() override {
    ws::Sockets() = saved_;
    nettest::RestoreStartups(held_);
  }

  // True when no start-up is held any more.
  static bool Released() { return ws::SystemSockets().cleanup() == ws::SOCKET_ERROR; }

 private:
  int held_ = 0;
  ws::SocketCalls saved_{};
};

TEST_F(SocketStartupTest, AsksForTwoPointZeroAndKeepsTheLibraryStarted) {
  EXPECT_EQ(SocketStartup(), 0);
  EXPECT_EQ(g_startup.asked, std::vector<std::uint16_t>{0x0002});
  EXPECT_EQ(g_startup.cleanups, 0);
  EXPECT_EQ(SocketCleanup(), 0);
  EXPECT_TRUE(Released());
}

// In Winsock's byte order these are 1.1, 2.2, 2.1 and 0.2. The higher versions and the swapped
// bytes of 2.0 are refused too, so the grant must match exactly.
TEST_F(SocketStartupTest, AnotherGrantedVersionIsRefusedAndReleased) {
  for (std::uint16_t granted : {0x0101, 0x0202, 0x0102, 0x0200}) {
    SCOPED_TRACE(granted);
    g_startup.granted = granted;
    g_startup.cleanups = 0;
    EXPECT_EQ(SocketStartup(), kWrongVersion);
    EXPECT_EQ(SocketStartup(), -2147467262);
    // Two refused attempts make two cleanups: each attempt gives back the start-up it was granted.
    // Without that, the Released check below would find one still held.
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
  // No cleanup has run yet, although three start-ups failed. One made on a failure would have
  // taken away the start-up held since the top of the test.
  EXPECT_EQ(g_startup.cleanups, 0);
  g_startup.error = 0;
  // This success shows that the first start-up outlived the failures, and the check after it shows
  // that it was the last one.
  EXPECT_EQ(SocketCleanup(), 0);
  EXPECT_TRUE(Released());
}

// This relies on SetUp having released what others in the process hold; otherwise the first
// cleanup would succeed. The error code itself comes back, not SOCKET_ERROR.
TEST_F(SocketStartupTest, CleanupWithoutStartupGivesNotInitialised) {
  EXPECT_EQ(SocketCleanup(), ws::WSANOTINITIALISED);
  ASSERT_EQ(SocketStartup(), 0);
  EXPECT_EQ(SocketCleanup(), 0);
  EXPECT_EQ(SocketCleanup(), ws::WSANOTINITIALISED);
}

// Codes such as 10038 and 10053 are genuine socket errors that still get the general text. The
// last row, 10014 + 65536 = 75550, has the same low 16 bits as 10014 and must not be taken for it.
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
  // The defaults describe a well-formed IPv4 record, and a case changes just the part it is about.
  std::int16_t type = ws::kAfInet;
  std::int16_t length = 4;
  // A null list pointer, as opposed to a list that holds nothing but its terminator. The reader
  // has to cope with both.
  bool noList = false;
  std::vector<std::vector<unsigned char>> addresses;
};
FakeHost g_host;
bool g_hostFound = true;
std::string g_askedName;

// The record and its pointer list are thread_local so that they outlive the return. The list
// points into g_host's own byte vectors, so g_host must stay unchanged until the caller has read
// the address.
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
  // The null entry ends the list. With no addresses it is the first entry, which is how the "empty
  // list" case comes about.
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
    // An arbitrary marker that no resolver reports. If it is still there after the call,
    // ResolveHost did not touch the last error.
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
  // The reason is read straight after the lookup, before another socket call can replace the
  // thread's last error.
  int reason = ws::WSAGetLastError();
  // Without a network the resolver may say "try again" instead of "not found".
  EXPECT_GE(reason, ws::WSAHOST_NOT_FOUND);
  EXPECT_LE(reason, ws::WSANO_DATA);
}

// A scripted resolver: each entry is "4:n" (192.0.2.n) or "6:n" (2001:db8::n), with port 99
// so that the caller must set its own; "ipx" is an entry of a family this system lacks.
struct FakeResolver {
  // A nonzero error wins: the fake then returns it, sets it as the last error and builds no list,
  // whatever the entries say.
  int error = 0;
  std::vector<std::string> entries;
  ws::AddrInfo hints{};
  std::string askedName;
  // Counts the calls that free a list, not the entries in it, so a lookup that returned a list
  // should leave exactly 1.
  int freed = 0;
};
FakeResolver g_resolver;

// Record and address share one allocation. The info member must stay first, because
// FakeFreeAddrInfo casts the AddrInfo pointer back to a FakeEntry. The 28 bytes are enough for the
// IPv6 address, the larger of the two layouts.
struct FakeEntry {
  ws::AddrInfo info;
  unsigned char address[28];
};

int FakeGetAddrInfo(const char* node, const char* service, const ws::AddrInfo* hints, ws::AddrInfo** result) {
  EXPECT_EQ(service, nullptr);
  g_resolver.askedName = node;
  // The hints are copied by value so that a test can look at them after the caller's own structure
  // is gone.
  g_resolver.hints = *hints;
  *result = nullptr;
  if (g_resolver.error != 0) {
    ws::WSASetLastError(g_resolver.error);
    return g_resolver.error;
  }
  // Tail points at the link to fill next: first the caller's result, then the ai_next of the
  // newest entry. This keeps the script's order without a special case for the first entry.
  ws::AddrInfo** tail = result;
  for (const std::string& entry : g_resolver.entries) {
    auto* made = new FakeEntry{};
    int n = entry == "ipx" ? 0 : std::stoi(entry.substr(2));
    if (entry == "ipx") {
      std::uint16_t family = ws::kAfIpx;
      std::memcpy(made->address, &family, 2);
      made->info.ai_family = ws::kAfIpx;
      made->info.ai_addrlen = 14;
    } else if (entry[0] == '4') {
      ws::SockAddrIn in = ws::MakeSockAddrIn(0xC0000200u + static_cast<std::uint32_t>(n), 99);
      std::memcpy(made->address, &in, sizeof in);
      made->info.ai_family = ws::kAfInet;
      made->info.ai_addrlen = sizeof in;
    } else {
      // The bytes not listed are zero. With n in the last one, "6:3" becomes 2001:db8::3.
      unsigned char v6[16] = {0x20, 0x01, 0x0D, 0xB8};
      v6[15] = static_cast<unsigned char>(n);
      ws::SockAddrIn6 in6 = ws::MakeSockAddrIn6(v6, 99);
      std::memcpy(made->address, &in6, sizeof in6);
      made->info.ai_family = ws::kAfInet6;
      made->info.ai_addrlen = sizeof in6;
    }
    made->info.ai_addr = made->address;
    *tail = &made->info;
    tail = &made->info.ai_next;
  }
  return 0;
}

void FakeFreeAddrInfo(ws::AddrInfo* list) {
  ++g_resolver.freed;
  while (list != nullptr) {
    // The next link is read before the delete, since it lives inside the entry being freed.
    ws::AddrInfo* next = list->ai_next;
    delete reinterpret_cast<FakeEntry*>(list);
    list = next;
  }
}

// The addresses as the entries name them: "4:n" or "6:n", each with port 0.
std::vector<std::string> Named(const SocketAddress* addresses, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    const SocketAddress& a = addresses[i];
    // The fake resolver hands out port 99, so a zero here shows that the resolver's port was not
    // passed on.
    EXPECT_EQ(AddressPort(a), 0);
    if (AddressFamily(a) == ws::kAfInet) {
      names.push_back("4:" + std::to_string(Ipv4Of(a) & 0xFFu));
    } else {
      ws::SockAddrIn6 in6;
      // The structure is copied out of the byte array instead of being read through a cast, which
      // avoids alignment and aliasing trouble.
      std::memcpy(&in6, a.bytes, sizeof in6);
      names.push_back("6:" + std::to_string(in6.sin6_addr[15]));
    }
  }
  return names;
}

using ResolveHostAddressesTest = nettest::PlatformTest;

// RFC 8305 section 4: the first address family of the resolver's list leads, then the
// families take turns, each keeping the resolver's order.
TEST_F(ResolveHostAddressesTest, InterleavesTheFamiliesFromTheResolversFirst) {
  ws::Sockets().getaddrinfo = FakeGetAddrInfo;
  ws::Sockets().freeaddrinfo = FakeFreeAddrInfo;
  using Names = std::vector<std::string>;
  struct Case {
    const char* what;
    Names entries;
    int capacity;
    Names expected;
  } cases[] = {
      {"IPv6 first", {"6:1", "6:2", "4:1", "4:2"}, 16, {"6:1", "4:1", "6:2", "4:2"}},
      {"IPv4 first", {"4:1", "6:1", "6:2", "6:3"}, 16, {"4:1", "6:1", "6:2", "6:3"}},
      {"mixed", {"4:1", "4:2", "6:1", "4:3"}, 16, {"4:1", "6:1", "4:2", "4:3"}},
      {"one family", {"6:3", "6:1", "6:2"}, 16, {"6:3", "6:1", "6:2"}},
      {"one address", {"4:7"}, 16, {"4:7"}},
      {"another family is passed over", {"ipx", "4:1", "6:1"}, 16, {"4:1", "6:1"}},
      {"capacity", {"6:1", "6:2", "4:1", "4:2"}, 3, {"6:1", "4:1", "6:2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_resolver = FakeResolver{};
    g_resolver.entries = c.entries;
    // Sixteen slots match the largest capacity in the table; a case with more would need a larger
    // array.
    SocketAddress addresses[16];
    int count = ResolveHostAddresses("dual.example", false, addresses, c.capacity);
    EXPECT_EQ(Named(addresses, count), c.expected);
    EXPECT_EQ(g_resolver.askedName, "dual.example");
    EXPECT_EQ(g_resolver.hints.ai_family, ws::kAfUnspec);
    EXPECT_EQ(g_resolver.hints.ai_socktype, ws::kSockStream);
    EXPECT_EQ(g_resolver.hints.ai_flags, 0);
    // The list must be given back once, also when the capacity cut it short or an entry was passed
    // over.
    EXPECT_EQ(g_resolver.freed, 1);
  }
}

// Two reasons are not the resolver's own. A successful lookup with just a foreign family becomes
// WSANO_DATA, and a text that is no literal becomes WSAHOST_NOT_FOUND although the resolver said
// WSANO_DATA.
TEST_F(ResolveHostAddressesTest, FailuresGiveNoAddressAndTheReason) {
  ws::Sockets().getaddrinfo = FakeGetAddrInfo;
  ws::Sockets().freeaddrinfo = FakeFreeAddrInfo;
  struct Case {
    const char* what;
    int error;
    std::vector<std::string> entries;
    bool literalOnly;
    int reason;
  } cases[] = {
      {"not found", ws::WSAHOST_NOT_FOUND, {}, false, ws::WSAHOST_NOT_FOUND},
      {"try again", ws::WSATRY_AGAIN, {}, false, ws::WSATRY_AGAIN},
      {"no address of either family", 0, {"ipx"}, false, ws::WSANO_DATA},
      {"no literal", ws::WSANO_DATA, {}, true, ws::WSAHOST_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_resolver = FakeResolver{};
    g_resolver.error = c.error;
    g_resolver.entries = c.entries;
    SocketAddress addresses[4];
    EXPECT_EQ(ResolveHostAddresses("x.example", c.literalOnly, addresses, 4), 0);
    EXPECT_EQ(ws::WSAGetLastError(), c.reason);
    // A failed lookup hands out no list, so nothing may be freed. The "ipx" case did get one,
    // which must be released even though no address came of it.
    EXPECT_EQ(g_resolver.freed, c.error == 0 ? 1 : 0);
  }
}

// The fake would answer any name, so the proof lies in the hints: the numeric-host flag forbids a
// lookup, and the family is IPv6.
TEST_F(ResolveHostAddressesTest, LiteralsAreNeverLookedUp) {
  ws::Sockets().getaddrinfo = FakeGetAddrInfo;
  ws::Sockets().freeaddrinfo = FakeFreeAddrInfo;
  g_resolver = FakeResolver{};
  g_resolver.entries = {"6:1"};
  SocketAddress address;
  EXPECT_EQ(ResolveHostAddresses("2001:db8::1", true, &address, 1), 1);
  EXPECT_EQ(g_resolver.hints.ai_family, ws::kAfInet6);
  EXPECT_EQ(g_resolver.hints.ai_flags, ws::kAiNumericHost);
}

// -4 and -6 ask the resolver for one family; a literal's stays IPv6.
TEST_F(ResolveHostAddressesTest, AsksForTheGivenFamily) {
  ws::Sockets().getaddrinfo = FakeGetAddrInfo;
  ws::Sockets().freeaddrinfo = FakeFreeAddrInfo;
  for (int family : {ws::kAfInet, ws::kAfInet6}) {
    g_resolver = FakeResolver{};
    g_resolver.entries = {"4:1"};
    SocketAddress address;
    // The fake ignores the family and returns "4:1" both times, so the count says nothing here and
    // just the hints are checked.
    ResolveHostAddresses("one.example", false, &address, 1, family);
    EXPECT_EQ(g_resolver.hints.ai_family, family);
  }
  g_resolver = FakeResolver{};
  g_resolver.entries = {"6:1"};
  SocketAddress address;
  ResolveHostAddresses("::1", true, &address, 1, ws::kAfInet);
  EXPECT_EQ(g_resolver.hints.ai_family, ws::kAfInet6);
}

// Literal-only means a bare IPv6 address: IPv4 text, names and the bracketed form all give none.
// Formatting shortens and lowercases, so 2001:DB8:0::7 prints as 2001:db8::7, and the scope in
// fe80::1%1 is kept.
TEST_F(ResolveHostAddressesTest, ResolvesForReal) {
  struct Case {
    const char* name;
    bool literalOnly;
    const char* first;  // FormatSocketAddress of the first address, or null for none
  } cases[] = {
      {"127.0.0.1", false, "127.0.0.1:0"},
      {"::1", true, "[::1]:0"},
      {"2001:DB8:0::7", true, "[2001:db8::7]:0"},
      {"fe80::1%1", true, "[fe80::1%1]:0"},
      {"127.0.0.1", true, nullptr},
      {"localhost", true, nullptr},
      {"[::1]", true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketAddress addresses[4];
    int count = ResolveHostAddresses(c.name, c.literalOnly, addresses, 4);
    if (c.first == nullptr) {
      EXPECT_EQ(count, 0);
      EXPECT_EQ(ws::WSAGetLastError(), ws::WSAHOST_NOT_FOUND);
      continue;
    }
    // This stops the test before addresses[0] is formatted, which holds a result just when the
    // count is at least one.
    ASSERT_EQ(count, 1);
    char text[kSocketAddressTextSize];
    EXPECT_TRUE(FormatSocketAddress(addresses[0], text, sizeof text));
    EXPECT_STREQ(text, c.first);
  }
  // localhost has at least 127.0.0.1, whatever else /etc/hosts gives it.
  SocketAddress addresses[16];
  int count = ResolveHostAddresses("localhost", false, addresses, 16);
  bool loopback = false;
  for (int i = 0; i < count; ++i) loopback = loopback || Ipv4Of(addresses[i]) == 0x7F000001u;
  EXPECT_TRUE(loopback);
  EXPECT_EQ(ResolveHostAddresses("nonexistent.invalid", false, addresses, 16), 0);
  EXPECT_GE(ws::WSAGetLastError(), ws::WSAHOST_NOT_FOUND);
  EXPECT_LE(ws::WSAGetLastError(), ws::WSANO_DATA);
}

// Real parsing, no lookup: a name that resolves is still no literal. The last error that
// a caller left is there afterwards, whatever the text.
TEST_F(ResolveHostAddressesTest, Ipv6LiteralsLeaveTheLastErrorAsItWas) {
  struct Case {
    const char* text;
    const char* address;  // as formatted; "" when none
  } cases[] = {
      {"::1", "[::1]:0"}, {"2001:DB8::7", "[2001:db8::7]:0"},
      {"127.0.0.1", ""},  {"[::1]", ""},                      {"localhost", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ws::WSASetLastError(12345);
    SocketAddress address;
    EXPECT_EQ(ParseIpv6Literal(c.text, &address), *c.address != '\0');
    char text[kSocketAddressTextSize];
    // The address is formatted after a refused parse as well. It must then give an empty text, so
    // a failure leaves no half-filled address behind.
    FormatSocketAddress(address, text, sizeof text);
    EXPECT_STREQ(text, c.address);
    EXPECT_EQ(ws::WSAGetLastError(), 12345);
    EXPECT_EQ(NoAddressReason(), 12345);
  }
}

// A plain TEST is used because PlatformTest holds a start-up of its own. The checks are EXPECT,
// not ASSERT: an early return would skip RestoreStartups and leave later tests without the
// library.
TEST(ResolveHostWithoutStartup, GivesAllOnesAndNotInitialised) {
  int held = nettest::ReleaseEveryStartup();
  EXPECT_EQ(ResolveHost("localhost"), 0xFFFFFFFFu);
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSANOTINITIALISED);
  nettest::RestoreStartups(held);
}

}  // namespace
