// connector.cc - one TCP connection to the first of several addresses that answers.
#include "net/connector.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "net/clock.h"
#include "net/socket_handles.h"

namespace {

// One attempt's socket, closed when the attempt goes unless it is handed on as the winner.
class Attempt {
 public:
  Attempt() = default;
  Attempt(const Attempt&) = delete;
  Attempt& operator=(const Attempt&) = delete;
  ~Attempt() { socket_.Close(); }

  // 0 when the connection completed at once, 10035 while it is under way, or the error
  // (the attempt is then closed).
  int Begin(const SocketAddress& address) {
    int code = socket_.Create(AddressFamily(address), ws::kSockStream, 0);
    if (code == 0) code = SetNonBlocking(socket_.handle, true);
    if (code == 0) code = socket_.Connect(address);
    if (code != 0 && code != ws::WSAEWOULDBLOCK) socket_.Close();
    return code;
  }

  // What a poll event says of the connect under way: 0 connected, otherwise its error (the
  // attempt is then closed).
  int Outcome(std::int16_t events) {
    int error = SocketPendingError(socket_.handle);
    // Hung up without an error and without being writable: it did not connect.
    if (error == 0 && (events & ws::kPollWrNorm) == 0) error = ws::WSAENOTCONN;
    if (error != 0) socket_.Close();
    return error;
  }

  bool open() const { return socket_.handle != ws::INVALID_SOCKET; }
  ws::SOCKET handle() const { return socket_.handle; }

  // Hands the connected handle to socket in blocking mode again, which keeps its deadline:
  // 0, or the error (the attempt is then closed).
  int HandTo(CSocket& socket) {
    if (int code = SetNonBlocking(socket_.handle, false)) {
      socket_.Close();
      return code;
    }
    Deadline* deadline = socket.deadline;
    socket = std::move(socket_);  // no longer the attempt's to close
    socket.deadline = deadline;
    return 0;
  }

 private:
  CSocket socket_;
};

}  // namespace

int ConnectFirst(const SocketAddress* addresses, int count, std::uint32_t limitMs, CSocket& socket, int* winner,
                 std::uint32_t attemptDelayMs) {
  socket.Close();
  if (addresses == nullptr || count <= 0) return ws::WSAEINVAL;
  if (count > kMaxConnectAttempts) count = kMaxConnectAttempts;

  Attempt attempts[kMaxConnectAttempts];  // one per address, in the order they start
  int openCount = 0;
  int next = 0;              // the next address to try
  std::uint32_t nextAt = 0;  // when it may start, in ms since the start
  int lastError = ws::WSAETIMEDOUT;
  int won = -1;
  const std::uint32_t start = ws::TickCount();

  while (won < 0) {
    std::uint32_t elapsed = ws::TickCount() - start;
    if (limitMs != 0 && elapsed >= limitMs) {
      lastError = ws::WSAETIMEDOUT;
      break;
    }
    // Start what is due; an attempt that fails at once lets the next one start now.
    while (next < count && (openCount == 0 || elapsed >= nextAt)) {
      int index = next++;
      int code = attempts[index].Begin(addresses[index]);
      if (code == 0 || code == ws::WSAEWOULDBLOCK) {
        ++openCount;
        nextAt = elapsed + attemptDelayMs;
        if (code == 0) won = index;
        break;
      }
      lastError = code;
    }
    if (won >= 0) break;
    if (openCount == 0) {
      if (next >= count) break;
      continue;
    }

    int waitMs = -1;
    if (limitMs != 0) waitMs = static_cast<int>(std::min<std::uint32_t>(limitMs - elapsed, INT32_MAX));
    if (next < count) {
      int untilNext = nextAt > elapsed ? static_cast<int>(nextAt - elapsed) : 0;
      if (waitMs < 0 || untilNext < waitMs) waitMs = untilNext;
    }
    ws::PollFd fds[kMaxConnectAttempts];
    int which[kMaxConnectAttempts];
    int polled = 0;
    for (int i = 0; i < next; ++i) {
      if (!attempts[i].open()) continue;
      fds[polled] = ws::PollFd{attempts[i].handle(), ws::kPollWrNorm, 0};
      which[polled++] = i;
    }
    if (ws::Sockets().poll(fds, static_cast<std::uint32_t>(polled), waitMs) == ws::SOCKET_ERROR) {
      lastError = ws::WSAGetLastError();
      break;
    }
    // The earliest attempt that completed wins; the failed ones go.
    for (int j = 0; j < polled && won < 0; ++j) {
      if (fds[j].revents == 0) continue;
      int index = which[j];
      int code = attempts[index].Outcome(fds[j].revents);
      if (code == 0) {
        won = index;
        continue;
      }
      --openCount;
      lastError = code;
      nextAt = 0;
    }
  }

  // Every attempt but the winner closes as it goes out of scope.
  if (won < 0) return lastError;
  if (int code = attempts[won].HandTo(socket)) return code;
  if (winner != nullptr) *winner = won;
  return 0;
}
