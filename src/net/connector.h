// connector.h - one TCP connection to the first of several addresses that answers.
#pragma once

#include <cstdint>

#include "net/socket.h"
#include "net/socket_address.h"

// RFC 8305's Connection Attempt Delay.
inline constexpr std::uint32_t kAttemptDelayMs = 250;

// The most attempts ConnectFirst makes; addresses beyond them are not tried.
inline constexpr int kMaxConnectAttempts = 16;

// Connects a stream socket to the first of addresses that answers (RFC 8305 section 5):
// the attempts start in the given order, each one as soon as the attempt before it has
// failed or attemptDelayMs after that attempt began, and the first connection to complete
// wins; every other attempt is closed. limitMs bounds the whole (0: no limit).
// Returns 0 with socket holding the connected handle, in blocking mode again, and *winner
// the index of its address. Otherwise socket holds no handle and the result is the error
// of the attempt that failed last, or 10060 when the limit ran out first; 10022 for no
// address at all.
int ConnectFirst(const SocketAddress* addresses, int count, std::uint32_t limitMs, CSocket& socket, int* winner,
                 std::uint32_t attemptDelayMs = kAttemptDelayMs);
