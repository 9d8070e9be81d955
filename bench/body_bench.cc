// body_bench.cc - receiving a plain and a chunked body over loopback with HttpContent, beside
// a bare recv loop into a preallocated buffer that asks for blocks of the same size.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "http/http_content.h"
#include "net/socket.h"

namespace {

constexpr std::size_t kChunk = 16 * 1024;
constexpr std::size_t kMiB = 1024 * 1024;

enum class Framing { Plain, Chunked };

// A connected loopback pair: the receiver's end and the sender's. The listener's port is
// the system's pick; no URL names it.
bool Connect(int* receiver, int* sender) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  bool ok = listener >= 0 && ::bind(listener, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            ::listen(listener, 1) == 0 && ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) == 0;
  *receiver = ok ? ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
  ok = ok && *receiver >= 0 && ::connect(*receiver, reinterpret_cast<sockaddr*>(&address), size) == 0;
  *sender = ok ? ::accept(listener, nullptr, nullptr) : -1;
  if (listener >= 0) ::close(listener);
  return ok && *sender >= 0;
}

// What the sender puts on the wire, made of one repeated piece of about 1 MiB.
std::string Piece(Framing framing) {
  std::string data(kChunk, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 23);
  std::string piece;
  for (std::size_t i = 0; i < 64; ++i) piece += framing == Framing::Chunked ? "4000\r\n" + data + "\r\n" : data;
  return piece;
}

void Send(int sender, std::size_t bodySize, Framing framing) {
  const std::string piece = Piece(framing);
  const std::size_t pieceBody = 64 * kChunk;
  for (std::size_t sentBody = 0; sentBody < bodySize; sentBody += pieceBody) {
    for (std::size_t at = 0; at < piece.size();) {
      ssize_t sent = ::send(sender, piece.data() + at, piece.size() - at, MSG_NOSIGNAL);
      if (sent <= 0) return;
      at += static_cast<std::size_t>(sent);
    }
  }
  if (framing == Framing::Chunked) ::send(sender, "0\r\n\r\n", 5, MSG_NOSIGNAL);
  ::shutdown(sender, SHUT_WR);
}

std::size_t WireSize(std::size_t bodySize, Framing framing) {
  return framing == Framing::Plain ? bodySize : bodySize / kChunk * (kChunk + 8) + 5;
}

// One receive per iteration, timed from the first read to the peer's close.
template <typename Receive>
void Run(benchmark::State& state, Framing framing, Receive receive) {
  const auto bodySize = static_cast<std::size_t>(state.range(0)) * kMiB;
  for (auto _ : state) {
    int receiver = -1;
    int sender = -1;
    if (!Connect(&receiver, &sender)) {
      state.SkipWithError("no loopback connection");
      break;
    }
    std::thread peer(Send, sender, bodySize, framing);
    auto start = std::chrono::steady_clock::now();
    std::size_t received = receive(receiver, bodySize);
    auto stop = std::chrono::steady_clock::now();
    peer.join();
    ::close(sender);
    ::close(receiver);
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    if (received != bodySize) {
      state.SkipWithError("short body");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bodySize));
}

// HttpContent as the driver uses it; presized is its Reserve(Content-Length + 1).
void Content(benchmark::State& state, Framing framing, bool presized) {
  Run(state, framing, [&](int fd, std::size_t bodySize) {
    HttpContent content;
    content.chunked = framing == Framing::Chunked;
    if (presized) content.Reserve(bodySize + 1);
    CSocket socket(static_cast<ws::SOCKET>(fd));
    socket >> content;
    benchmark::DoNotOptimize(content.data);
    return content.length;
  });
}

// The floor: one recv after another into a block allocated before the loop, asking for
// what HttpContent asks for (all the room left; the chunk for the chunked wire).
void Bare(benchmark::State& state, Framing framing) {
  Run(state, framing, [&](int fd, std::size_t bodySize) {
    const std::size_t wire = WireSize(bodySize, framing);
    char* block = static_cast<char*>(std::malloc(wire));
    std::size_t at = 0;
    for (;;) {
      std::size_t ask = framing == Framing::Chunked ? kChunk : wire - at;
      ssize_t got = ::recv(fd, block + at, std::min(ask, wire - at), 0);
      if (got <= 0) break;
      at += static_cast<std::size_t>(got);
      if (at == wire) break;
    }
    benchmark::DoNotOptimize(block);
    std::free(block);
    return framing == Framing::Plain ? at : bodySize;
  });
}

void BM_BarePlain(benchmark::State& state) { Bare(state, Framing::Plain); }
void BM_ContentPlainPresized(benchmark::State& state) { Content(state, Framing::Plain, true); }
void BM_ContentPlainUnknownLength(benchmark::State& state) { Content(state, Framing::Plain, false); }
void BM_BareChunkedWire(benchmark::State& state) { Bare(state, Framing::Chunked); }
void BM_ContentChunked(benchmark::State& state) { Content(state, Framing::Chunked, false); }

#define QUORP_BODY_BENCH(name) \
  BENCHMARK(name)->Arg(256)->Arg(1024)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5)

QUORP_BODY_BENCH(BM_BarePlain);
QUORP_BODY_BENCH(BM_ContentPlainPresized);
QUORP_BODY_BENCH(BM_ContentPlainUnknownLength);
QUORP_BODY_BENCH(BM_BareChunkedWire);
QUORP_BODY_BENCH(BM_ContentChunked);

}  // namespace

BENCHMARK_MAIN();
