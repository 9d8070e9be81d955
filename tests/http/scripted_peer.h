// scripted_peer.h - a scripted peer behind ws::Sockets().recv / .send, and a counting
// allocator for the message buffers' tests.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "http/stream.h"
#include "net/sockets_platform.h"

namespace httptest {

// How the stream reaches the peer's end: an orderly close or a reset.
enum class End { Close, Reset };

// How the network cuts the stream: one read delivers at most up to the next cut, so the
// same cuts give the same deliveries whatever sizes the reader asks for.
enum class Cuts { Whole, OneByte, Random };
const char* CutsName(Cuts cuts);

struct Peer {
  std::string input;  // what the peer sends, then its End
  End end = End::Close;
  std::set<std::size_t> cuts;  // positions where a delivery stops
  std::size_t position = 0;    // bytes the reader has taken
  std::vector<int> asked;      // the size of every recv
  int badSizes = 0;            // recvs that asked for 0 bytes or fewer
  int peeks = 0;               // recvs with MSG_PEEK, which take nothing
  std::string sent;            // what the sends accepted
  std::vector<int> sendLengths;
  int sendError = 0;           // when set, every send fails with it

  void CutAt(Cuts kind, std::uint32_t seed = 1);
  // One recv: bytes up to the next cut, 0 after the close, -1 (and the last error) after a
  // reset or for a size below 1.
  int Read(char* buffer, int size);
  std::string Unread() const { return input.substr(position); }
};

// Puts one Peer behind recv and send for the test's duration; the handle is kHandle.
class PeerTest : public ::testing::Test {
 protected:
  static constexpr ws::SOCKET kHandle = 5;
  void SetUp() override;
  void TearDown() override;
  Peer peer;

 private:
  ws::SocketCalls saved_{};
};

// Counts the blocks the streams obtain, and fails every request above `limit` bytes.
struct AllocatorProbe {
  AllocatorProbe();
  ~AllocatorProbe();
  int calls = 0;
  int failures = 0;
  std::size_t limit = SIZE_MAX;
  std::vector<std::size_t> sizes;  // every size asked for

 private:
  BlockAllocator saved_;
};

}  // namespace httptest
