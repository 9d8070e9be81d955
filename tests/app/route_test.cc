// route_test.cc - --resolve values and their matching, and the family filter of -4 and -6.
#include "app/route.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "net/socket_address.h"
#include "net/socket_library.h"

namespace {

std::string Text(const SocketAddress& address) {
  char text[kSocketAddressTextSize];
  SocketAddress copy = address;
  SetAddressPort(copy, 1);
  FormatSocketAddress(copy, text, sizeof text);
  return text;
}

// The socket library is started and released around each test. A failed start is a fatal failure
// in SetUp, so gtest skips the test body. The Family alias gives the family filter tests the same
// setup under their own suite name.
class Pins : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(SocketStartup(), 0); }
  void TearDown() override { SocketCleanup(); }
};
using Family = Pins;

// The host keeps its case as typed, and "*" is stored as port 0. An IPv6 address may come without
// brackets because only the first two colons separate fields: "a.test:443:::1" gives "a.test", 443
// and "::1".
TEST_F(Pins, ParsesEachForm) {
  struct Case {
    const char* value;
    const char* host;
    std::uint16_t port;
    const char* address;  // as FormatSocketAddress writes it with port 1
  } cases[] = {
      {"a.test:80:127.0.0.2", "a.test", 80, "127.0.0.2:1"},
      {"A.Test:*:10.1.2.3", "A.Test", 0, "10.1.2.3:1"},
      {"a.test:65535:[::1]", "a.test", 65535, "[::1]:1"},
      {"a.test:443:::1", "a.test", 443, "[::1]:1"},
      {"a.test:1:2001:db8::7", "a.test", 1, "[2001:db8::7]:1"},
      {"127.0.0.1:8080:[::ffff:127.0.0.1]", "127.0.0.1", 8080, "[::ffff:127.0.0.1]:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ResolvePin pin;
    ASSERT_TRUE(ParseResolvePin(c.value, &pin));
    EXPECT_EQ(pin.host, c.host);
    EXPECT_EQ(pin.port, c.port);
    EXPECT_EQ(Text(pin.address), c.address);
    // The port to match is held in pin.port only; the parsed address itself carries port 0.
    EXPECT_EQ(AddressPort(pin.address), 0);
  }
}

TEST_F(Pins, RefusesMalformedValues) {
  for (const char* value : {
           "", "a.test", "a.test:80", "a.test:80:", ":80:127.0.0.1", "a.test::127.0.0.1",
           "a.test:0:127.0.0.1", "a.test:65536:127.0.0.1", "a.test:080:127.0.0.1", "a.test:8o:127.0.0.1",
           "a.test:**:127.0.0.1", "a.test:-1:127.0.0.1",
           // Addresses only, written one way: no name, no short or octal form, no port.
           "a.test:80:b.test", "a.test:80:127.1", "a.test:80:0x7f.0.0.1", "a.test:80:127.0.0.01",
           "a.test:80:256.0.0.1", "a.test:80:127.0.0.1:81", "a.test:80:127.0.0.1 ", "a.test:80:[::1",
           "a.test:80:::1]", "a.test:80:[[::1]]", "a.test:80:[127.0.0.1]", "a.test:80:[::1]:81",
           "[::1]:80:127.0.0.1", "a b:80:127.0.0.1",
       }) {
    SCOPED_TRACE(value);
    ResolvePin pin;
    // The marker shows that a refused value leaves the host already in the pin as it was.
    pin.host = "untouched";
    EXPECT_FALSE(ParseResolvePin(value, &pin));
    EXPECT_EQ(pin.host, "untouched");
  }
}

TEST_F(Pins, MatchHostInAnyCaseAndPortExactBeforeAny) {
  std::vector<ResolvePin> pins;
  for (const char* value : {"a.test:80:10.0.0.1", "A.TEST:*:10.0.0.2", "b.test:*:10.0.0.3", "a.test:80:10.0.0.4",
                            "b.test:*:10.0.0.5", "b.test:443:10.0.0.6"}) {
    ResolvePin pin;
    ASSERT_TRUE(ParseResolvePin(value, &pin)) << value;
    pins.push_back(pin);
  }
  struct Case {
    const char* host;
    // When set, no pin applies, even if the host text and port would match one.
    bool literal;
    std::uint16_t port;
    const char* address;  // null: none pinned
  } cases[] = {
      {"a.test", false, 80, "10.0.0.4:1"},   // the later of two for the port
      {"a.Test", false, 80, "10.0.0.4:1"},
      {"a.test", false, 81, "10.0.0.2:1"},   // any port
      {"b.test", false, 8080, "10.0.0.5:1"}, // the later "*"
      {"b.test", false, 443, "10.0.0.6:1"},
      {"c.test", false, 80, nullptr},
      {"a.test.", false, 80, nullptr},
      {"test", false, 80, nullptr},
      {"a.test", true, 80, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + ":" + std::to_string(c.port));
    const SocketAddress* found = FindPin(pins, c.host, c.literal, c.port);
    if (c.address == nullptr) {
      EXPECT_EQ(found, nullptr);
    } else {
      // Must be fatal: the next line dereferences the pointer.
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(Text(*found), c.address);
    }
  }
  EXPECT_EQ(FindPin({}, "a.test", false, 80), nullptr);
}

TEST_F(Family, KeepsTheAskedFamilyInOrder) {
  SocketAddress v6a, v6b;
  ASSERT_TRUE(ParseIpv6Literal("::1", &v6a));
  ASSERT_TRUE(ParseIpv6Literal("2001:db8::2", &v6b));
  const SocketAddress all[] = {v6a, Ipv4SocketAddress(0x7F000001, 0), v6b, Ipv4SocketAddress(0x7F000002, 0)};
  struct Case {
    IpFamily family;
    std::vector<std::string> kept;
  } cases[] = {
      {IpFamily::Any, {"[::1]:1", "127.0.0.1:1", "[2001:db8::2]:1", "127.0.0.2:1"}},
      {IpFamily::V4, {"127.0.0.1:1", "127.0.0.2:1"}},
      {IpFamily::V6, {"[::1]:1", "[2001:db8::2]:1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.family));
    // KeepFamily rewrites the array it is given, so each case starts from a fresh copy of all four
    // addresses.
    SocketAddress addresses[4];
    std::copy(std::begin(all), std::end(all), addresses);
    int count = KeepFamily(addresses, 4, c.family);
    std::vector<std::string> kept;
    // Only the first count entries are the result; they are the kept addresses, moved to the front
    // in their original order.
    for (int i = 0; i < count; ++i) kept.push_back(Text(addresses[i]));
    EXPECT_EQ(kept, c.kept);
  }
  SocketAddress v4only[] = {Ipv4SocketAddress(0x7F000001, 0)};
  EXPECT_EQ(KeepFamily(v4only, 1, IpFamily::V6), 0);
  // A value-initialized address has no family set, so it does not count as IPv4.
  EXPECT_FALSE(HasFamily(SocketAddress{}, IpFamily::V4));
}

}  // namespace
