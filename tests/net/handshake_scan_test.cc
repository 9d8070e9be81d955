// handshake_scan_test.cc - a CertificateRequest found in a server's plaintext TLS 1.2 flight,
// whole and in every split, and nothing read past the plaintext.
#include "net/handshake_scan.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The payload length goes out as two bytes, high byte first. The whole flight of 74 + 904 + 24 + 4
// = 1006 bytes gets 03 EE. A payload must stay below 65536 bytes to fit.
std::string Record(unsigned char type, const std::string& payload) {
  std::string out = {static_cast<char>(type), '\x03', '\x03', static_cast<char>(payload.size() >> 8),
                     static_cast<char>(payload.size() & 0xFF)};
  return out + payload;
}
// A handshake length has three bytes. The top one is fixed at zero here, so a body of 900 becomes
// 00 03 84.
std::string Message(unsigned char type, const std::string& body) {
  std::string out = {static_cast<char>(type), '\0', static_cast<char>(body.size() >> 8),
                     static_cast<char>(body.size() & 0xFF)};
  return out + body;
}

const std::string kHello = Message(2, std::string(70, 'h'));
const std::string kCertificate = Message(11, std::string(900, 'c'));
const std::string kRequest = Message(13, std::string(20, 'r'));
const std::string kDone = Message(14, "");

// Each call starts a fresh scan, and std::min shortens the last piece. A piece of 0 would never
// advance the loop.
bool Requested(const std::string& bytes, std::size_t piece) {
  HandshakeScan scan;
  for (std::size_t at = 0; at < bytes.size(); at += piece) scan.Feed(bytes.data() + at, std::min(piece, bytes.size() - at));
  return scan.certificateRequested();
}

// The cut at 80 bytes keeps the 5-byte record header, the 74-byte hello and one byte of the
// request, so a lone type byte must not count as a request.
TEST(HandshakeScan, FindsTheRequestInTheServersFlight) {
  struct Case {
    const char* label;
    std::string bytes;
    bool requested;
  } cases[] = {
      {"one record", Record(22, kHello + kCertificate + kRequest + kDone), true},
      {"a record each", Record(22, kHello) + Record(22, kCertificate) + Record(22, kRequest) + Record(22, kDone), true},
      // A message may span records.
      {"split across records", Record(22, kHello + kRequest.substr(0, 3)) + Record(22, kRequest.substr(3) + kDone),
       true},
      {"not asked", Record(22, kHello + kCertificate + kDone), false},
      // After ChangeCipherSpec, what looks like a request is encrypted bytes.
      {"after the plaintext", Record(22, kHello) + Record(20, "\x01") + Record(22, kRequest), false},
      {"no TLS at all", "HTTP/1.1 200 OK\r\n\r\n" + Record(22, kRequest), false},
      {"cut short", Record(22, kHello + kRequest).substr(0, 80), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Pieces of 1 and 7 make headers and bodies straddle Feed calls, which tests the state kept
    // between them.
    for (std::size_t piece : {c.bytes.size(), std::size_t{1}, std::size_t{7}}) {
      EXPECT_EQ(Requested(c.bytes, piece), c.requested) << "in pieces of " << piece;
    }
  }
}

}  // namespace
