// handshake_scan.cc - whether a server's plaintext TLS 1.2 handshake asked for a client
// certificate (RFC 5246 sections 6.2.1 and 7.4).
#include "net/handshake_scan.h"

namespace {

// Any other record type (ChangeCipherSpec first of all) ends the plaintext.
constexpr unsigned char kAlert = 21, kHandshake = 22;
constexpr unsigned char kCertificateRequest = 13;
constexpr std::size_t kRecordHeader = 5, kMessageHeader = 4;
// No record is longer (RFC 5246 section 6.2.3): anything past it ends the scan.
constexpr std::size_t kMaxRecord = (1u << 14) + 2048;

std::size_t Byte(const std::string& bytes, std::size_t at) { return static_cast<unsigned char>(bytes[at]); }

}  // namespace

void HandshakeScan::Feed(const char* bytes, std::size_t size) {
  if (done_) return;
  records_.append(bytes, size);
  while (!done_ && records_.size() >= kRecordHeader) {
    std::size_t type = Byte(records_, 0);
    std::size_t length = (Byte(records_, 3) << 8) | Byte(records_, 4);
    if ((type != kHandshake && type != kAlert) || length > kMaxRecord) {
      done_ = true;  // encrypted from here on, or no TLS at all
      break;
    }
    if (records_.size() < kRecordHeader + length) break;
    if (type == kHandshake) {
      messages_.append(records_, kRecordHeader, length);
      ReadMessages();
    }
    records_.erase(0, kRecordHeader + length);
  }
  if (done_) {
    records_.clear();
    messages_.clear();
  }
}

void HandshakeScan::ReadMessages() {
  while (messages_.size() >= kMessageHeader) {
    std::size_t length = (Byte(messages_, 1) << 16) | (Byte(messages_, 2) << 8) | Byte(messages_, 3);
    if (messages_.size() < kMessageHeader + length) {
      // A message larger than any record sequence a server needs: stop rather than hold it.
      if (length > (1u << 20)) done_ = true;
      return;
    }
    if (Byte(messages_, 0) == kCertificateRequest) requested_ = true;
    messages_.erase(0, kMessageHeader + length);
  }
}
