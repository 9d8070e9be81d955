// connector.cc - one TCP connection to the first of several addresses that answers.
#include "net/connector.h"

#include <algorithm>
#include <cstdint>

#include "net/clock.h"
#include "net/socket_handles.h"

namespace {

// 0 when the connection completed at once, 10035 while it is under way, or the error.
int Begin(CSocket& socket, const SocketAddress& address) {
  if (int code = socket.Create(AddressFamily(address), ws::kSockStream, 0)) return code;
  if (int code = SetNonBlocking(socket.handle, true)) return code;
  return socket.Connect(address);
}

// What a poll event says of a connect under way: 0 connected, otherwise its error.
int Outcome(const CSocket& socket, std::int16_t events) {
  int error = SocketPendingError(socket.handle);
  if (error != 0) return error;
  // Hung up without an error and without being writable: it did not connect.
  return (events & ws::kPollWrNorm) != 0 ? 0 : ws::WSAENOTCONN;
}

}  // namespace

int ConnectFirst(const SocketAddress* addresses, int count, std::uint32_t limitMs, CSocket& socket, int* winner,
                 std::uint32_t attemptDelayMs) {
  socket.Close();
  if (addresses == nullptr || count <= 0) return ws::WSAEINVAL;
  if (count > kMaxConnectAttempts) count = kMaxConnectAttempts;

  CSocket attempts[kMaxConnectAttempts];  // one per address, in the order they start
  bool open[kMaxConnectAttempts] = {};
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
      int code = Begin(attempts[index], addresses[index]);
      if (code == 0 || code == ws::WSAEWOULDBLOCK) {
        open[index] = true;
        ++openCount;
        nextAt = elapsed + attemptDelayMs;
        if (code == 0) won = index;
        break;
      }
      attempts[index].Close();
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
      if (!open[i]) continue;
      fds[polled] = ws::PollFd{attempts[i].handle, ws::kPollWrNorm, 0};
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
      int code = Outcome(attempts[index], fds[j].revents);
      if (code == 0) {
        won = index;
        continue;
      }
      attempts[index].Close();
      open[index] = false;
      --openCount;
      lastError = code;
      nextAt = 0;
    }
  }

  for (int i = 0; i < next; ++i) {
    if (open[i] && i != won) attempts[i].Close();
  }
  if (won < 0) return lastError;
  if (int code = SetNonBlocking(attempts[won].handle, false)) {
    attempts[won].Close();
    return code;
  }
  socket = attempts[won];
  if (winner != nullptr) *winner = won;
  return 0;
}
