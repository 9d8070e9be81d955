// scripted_peer.cc - a scripted peer behind ws::Sockets().recv / .send, and a counting
// allocator for the message buffers' tests.
#include "scripted_peer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>

namespace httptest {

namespace {

// Replaces the socket calls and the stream allocator with fakes that read a script and record what
// was asked of them. The hooks are plain functions without a context argument, so they find their
// Peer or AllocatorProbe through these two pointers. PeerTest and the probe's constructor set them
// and clear them again at the end, which allows one of each at a time.
Peer* g_peer = nullptr;
AllocatorProbe* g_probe = nullptr;

// MSG_PEEK (2) delivers as a read does and leaves the bytes on the connection.
int FakeRecv(ws::SOCKET, char* buffer, int size, int flags) {
  if ((flags & 2) == 0) return g_peer->Read(buffer, size);
  std::size_t position = g_peer->position;
  int received = g_peer->Read(buffer, size);
  // Read has advanced the position; putting it back leaves the bytes for the next recv, though the
  // size stays recorded in asked.
  g_peer->position = position;
  ++g_peer->peeks;
  return received;
}

int FakeSend(ws::SOCKET, const char* data, int length, int) {
  Peer& peer = *g_peer;
  // Recorded before the error check, so failed sends count as well.
  peer.sendLengths.push_back(length);
  if (peer.sendError != 0) {
    ws::WSASetLastError(peer.sendError);
    return ws::SOCKET_ERROR;
  }
  peer.sent.append(data, static_cast<std::size_t>(length));
  return length;
}

void* CountingRealloc(void* block, std::size_t size) {
  AllocatorProbe& probe = *g_probe;
  ++probe.calls;
  probe.sizes.push_back(size);
  if (size > probe.limit) {
    ++probe.failures;
    // The old block is left untouched, as when realloc itself fails, so the caller still owns it.
    return nullptr;
  }
  return std::realloc(block, size);
}

}  // namespace

const char* CutsName(Cuts cuts) {
  switch (cuts) {
    case Cuts::Whole: return "whole";
    case Cuts::OneByte: return "one byte";
    case Cuts::Random: return "random";
  }
  return "?";
}

void Peer::CutAt(Cuts kind, std::uint32_t seed) {
  cuts.clear();
  if (kind == Cuts::OneByte) {
    // Four bytes of input get cuts at 1, 2 and 3; the end needs none.
    for (std::size_t i = 1; i < input.size(); ++i) cuts.insert(i);
  } else if (kind == Cuts::Random) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> gap(1, 40);
    for (std::size_t i = gap(random); i < input.size(); i += gap(random)) cuts.insert(i);
  }
}

int Peer::Read(char* buffer, int size) {
  asked.push_back(size);
  if (size <= 0) {
    ++badSizes;
    ws::WSASetLastError(ws::WSAEINVAL);
    return ws::SOCKET_ERROR;
  }
  if (position == input.size()) {
    if (end == End::Close) return 0;
    ws::WSASetLastError(ws::WSAECONNRESET);
    return ws::SOCKET_ERROR;
  }
  std::size_t stop = input.size();
  // Strictly after the position: a cut at the position itself would deliver 0 bytes, which reads
  // as a close.
  auto cut = cuts.upper_bound(position);
  if (cut != cuts.end()) stop = std::min(stop, *cut);
  std::size_t count = std::min(stop - position, static_cast<std::size_t>(size));
  std::memcpy(buffer, input.data() + position, count);
  position += count;
  return static_cast<int>(count);
}

void PeerTest::SetUp() {
  // Saves the whole table, though only recv and send are replaced.
  saved_ = ws::Sockets();
  g_peer = &peer;
  ws::Sockets().recv = FakeRecv;
  ws::Sockets().send = FakeSend;
}

void PeerTest::TearDown() {
  ws::Sockets() = saved_;
  g_peer = nullptr;
}

AllocatorProbe::AllocatorProbe() : saved_(StreamAllocator()) {
  g_probe = this;
  StreamAllocator() = CountingRealloc;
}

AllocatorProbe::~AllocatorProbe() {
  StreamAllocator() = saved_;
  g_probe = nullptr;
}

}  // namespace httptest
