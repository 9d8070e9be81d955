// socket_address_test.cc - socket addresses of either family and their console text.
#include "net/socket_address.h"

#include <gtest/gtest.h>

#include <cstring>

#include "net_test_support.h"

namespace {

using nettest::Hex;

// Checks how socket addresses are built, read, taken from raw bytes and printed, for IPv4 and
// IPv6. This helper makes the IPv6 inputs: head fills the front, last goes into byte 15 and the
// gap stays zero, so {0x20, 0x01, 0x0D, 0xB8} with 1 is 2001:db8::1. Hex dumps pin the byte
// layout, and the text cases pin what the console shows.
ws::SockAddrIn6 V6(std::initializer_list<unsigned char> head, unsigned char last, std::uint16_t port,
                   std::uint32_t zone = 0) {
  unsigned char bytes[16] = {};
  std::copy(head.begin(), head.end(), bytes);
  bytes[15] = last;
  return ws::MakeSockAddrIn6(bytes, port, zone);
}

TEST(SocketAddress, FamilyPortAndIpv4OfBothLayouts) {
  SocketAddress v4 = Ipv4SocketAddress(0xCB007107u, 80);
  EXPECT_EQ(v4.length, 16);
  EXPECT_EQ(AddressFamily(v4), ws::kAfInet);
  EXPECT_EQ(AddressPort(v4), 80);
  EXPECT_EQ(Ipv4Of(v4), 0xCB007107u);
  SetAddressPort(v4, 8080);
  // Port 8080 is 0x1F90, stored high byte first as 1F 90; the address bytes after it must survive
  // the change of port.
  EXPECT_EQ(Hex(v4.bytes, 16), "02 00 1F 90 CB 00 71 07 00 00 00 00 00 00 00 00");

  SocketAddress v6 = Ipv6SocketAddress(V6({0x20, 0x01, 0x0D, 0xB8}, 1, 443));
  EXPECT_EQ(v6.length, 28);
  EXPECT_EQ(AddressFamily(v6), ws::kAfInet6);
  EXPECT_EQ(AddressPort(v6), 443);
  EXPECT_EQ(Ipv4Of(v6), 0xFFFFFFFFu);

  SocketAddress none;
  EXPECT_EQ(AddressFamily(none), ws::kAfUnspec);
  EXPECT_EQ(AddressPort(none), 0);
  SetAddressPort(none, 1);  // nothing to set
  EXPECT_EQ(none.length, 0);
}

TEST(SocketAddress, FromPlatformBytesNeedsAFamilyAndItsLength) {
  ws::SockAddrIn in = ws::MakeSockAddrIn(0x7F000001u, 1);
  ws::SockAddrIn6 in6 = V6({}, 1, 1);
  // The family sits in the first byte and the rest is zero.
  unsigned char ipx[14] = {ws::kAfIpx};
  struct Case {
    const char* what;
    const void* bytes;
    std::size_t length;
    int expected;
  } cases[] = {
      {"IPv4", &in, 16, 16},          {"IPv4 in a larger buffer", &in6, 28, 28},
      {"IPv4 too short", &in, 15, 0}, {"IPv6", &in6, 28, 28},
      {"IPv6 too short", &in6, 16, 0}, {"another family", ipx, 14, 0},
      {"null", nullptr, 16, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A length of 0 means the bytes were refused.
    EXPECT_EQ(SocketAddressFrom(c.bytes, c.length).length, c.expected);
  }
}

TEST(FormatSocketAddress, WritesTheConsolesAddressAndPort) {
  struct Case {
    const char* what;
    SocketAddress address;
    const char* text;
  } cases[] = {
      {"IPv4", Ipv4SocketAddress(0xCB007107u, 80), "203.0.113.7:80"},
      {"IPv4 extremes", Ipv4SocketAddress(0xFFFFFFFFu, 65535), "255.255.255.255:65535"},
      {"IPv6 compressed", Ipv6SocketAddress(V6({0x20, 0x01, 0x0D, 0xB8}, 1, 80)), "[2001:db8::1]:80"},
      {"IPv6 loopback", Ipv6SocketAddress(V6({}, 1, 8000)), "[::1]:8000"},
      {"IPv6 with a zone", Ipv6SocketAddress(V6({0xFE, 0x80}, 1, 80, 4)), "[fe80::1%4]:80"},
      {"IPv4-mapped", Ipv6SocketAddress(V6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 0, 2}, 7, 1)),
       "[::ffff:192.0.2.7]:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char text[kSocketAddressTextSize];
    EXPECT_TRUE(FormatSocketAddress(c.address, text, sizeof text));
    EXPECT_STREQ(text, c.text);
  }
}

TEST(FormatSocketAddress, TheLongestTextFitsAndLessRoomFails) {
  SocketAddress longest = Ipv6SocketAddress(
      V6({0xFE, 0x80, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x12, 0x34, 0x56, 0x78, 0x9A}, 0xBC, 65535,
         0xFFFFFFFFu));
  // The longest text takes 58 characters: 39 for the address, 11 for the zone with its percent
  // sign, 2 brackets, a colon and 5 port digits. The terminator makes it 59.
  char text[kSocketAddressTextSize];
  ASSERT_TRUE(FormatSocketAddress(longest, text, sizeof text));
  EXPECT_STREQ(text, "[fe80:1234:5678:9abc:def0:1234:5678:9abc%4294967295]:65535");
  char small[10];
  EXPECT_FALSE(FormatSocketAddress(Ipv4SocketAddress(0xCB007107u, 80), small, sizeof small));
  EXPECT_STREQ(small, "");
  EXPECT_FALSE(FormatSocketAddress(SocketAddress{}, text, sizeof text));
  EXPECT_STREQ(text, "");
}

}  // namespace
