// socket_library.cc - start-up and release of the socket library, error texts, name resolution.
#include "net/socket_library.h"

#include <cstring>

#include "net/sockets_platform.h"

// Starts and releases the socket library, turns its error codes into text, and resolves host names
// to addresses. Failures travel mostly through the platform's last error: the resolving functions
// set or leave it there, and NoAddressReason reads it back later, so socket calls made in between
// can change the answer. ParseIpv6Literal runs the same resolver path restricted to literals, and
// therefore saves and restores that error. Start-up must succeed before names are resolved, and
// each successful start-up is paired with one cleanup.
int SocketStartup() {
  ws::WsaData data;
  // A failed start-up holds nothing; releasing here would end another caller's start-up.
  if (int code = ws::WSAStartup(0x0002, &data)) return code;
  // The low byte is the major version, so 0x0002 means 2.0. A start-up that granted anything else
  // did succeed, and so has to be released before failing.
  if (data.wVersion != 0x0002) {
    ws::WSACleanup();
    return static_cast<int>(0x80004002u);
  }
  return 0;
}

int SocketCleanup() {
  // Cleanup reports only SOCKET_ERROR and leaves the code in the last error, whereas WSAStartup
  // returns its code directly.
  if (ws::WSACleanup() == ws::SOCKET_ERROR) return ws::WSAGetLastError();
  return 0;
}

// The texts are string literals: they stay valid for the whole run and must not be freed.
const char* SocketErrorText(int code) {
  switch (code) {
    case ws::WSAEFAULT: return "Bad pointer or buffer too small.";
    case ws::WSAEMFILE: return "Maximum number of sockets are already open.";
    case ws::WSAEADDRNOTAVAIL: return "Cannot assign requested address.";
    case ws::WSAENETDOWN: return "The network is down.";
    case ws::WSAENETRESET: return "Connection to the host suddenly died.";
    case ws::WSAECONNRESET: return "Connection reset by peer.";
    case ws::WSAENOBUFS: return "Internal buffers are full.";
    case ws::WSAETIMEDOUT: return "Connection timed out.";
    case ws::WSAECONNREFUSED: return "Connection refused by host.";
    case ws::WSAEPROCLIM: return "Too many processes already using sockets.";
    case ws::WSANOTINITIALISED: return "Successful WSAStartup() not yet performed.";
    case ws::WSAHOST_NOT_FOUND: return "Unable to resolve host name.";
    case ws::WSATRY_AGAIN: return "Non-authoritative host not found. Try again later.";
    case ws::WSANO_RECOVERY: return "This is a non-recoverable error.";
    case ws::WSANO_DATA: return "Valid name, no data record of requested type.";
    default: return "Unknown error.";
  }
}

std::uint32_t ResolveHost(const char* name) {
  const ws::HostEnt* record = ws::Sockets().gethostbyname(name);
  if (record == nullptr) return 0xFFFFFFFFu;
  if (record->h_addrtype != ws::kAfInet || record->h_length != 4) return 0xFFFFFFFFu;
  if (record->h_addr_list == nullptr || record->h_addr_list[0] == nullptr) return 0xFFFFFFFFu;
  std::uint32_t address;
  std::memcpy(&address, record->h_addr_list[0], sizeof address);
  return ws::Ntohl(address);
}

int ResolveHostAddresses(const char* name, bool literalOnly, SocketAddress* addresses, int capacity, int family) {
  ws::AddrInfo hints{};
  // A literal search overrides the caller's family.
  hints.ai_family = literalOnly ? ws::kAfInet6 : family;
  hints.ai_socktype = ws::kSockStream;
  hints.ai_flags = literalOnly ? ws::kAiNumericHost : 0;
  ws::AddrInfo* list = nullptr;
  if (int code = ws::Sockets().getaddrinfo(name, nullptr, &hints, &list)) {
    // An address with the wrong family is no address of this kind at all.
    ws::WSASetLastError(literalOnly ? ws::WSAHOST_NOT_FOUND : code);
    return 0;
  }
  // Both families apart, each in the resolver's order, then merged taking turns.
  SocketAddress first[kMaxHostAddresses], other[kMaxHostAddresses];
  int firstCount = 0, otherCount = 0;
  int firstFamily = ws::kAfUnspec;
  for (const ws::AddrInfo* at = list; at != nullptr; at = at->ai_next) {
    SocketAddress address = SocketAddressFrom(at->ai_addr, at->ai_addrlen);
    int family = AddressFamily(address);
    if (family == ws::kAfUnspec) continue;
    // The first usable entry decides which family leads the merged list.
    if (firstFamily == ws::kAfUnspec) firstFamily = family;
    if (family == firstFamily) {
      // A full array drops further entries of its family, but the walk goes on, so that the other
      // family can still fill its own.
      if (firstCount < kMaxHostAddresses) first[firstCount++] = address;
    } else if (otherCount < kMaxHostAddresses) {
      other[otherCount++] = address;
    }
  }
  ws::Sockets().freeaddrinfo(list);
  int count = 0;
  // With A1 A2 A3 in first, B1 in other and a capacity of 3, the turns write A1 B1, then A2. Once
  // one family runs out, the other continues alone. The inner check is needed because the first
  // write of a turn may use the last place.
  for (int i = 0; count < capacity && (i < firstCount || i < otherCount); ++i) {
    if (i < firstCount) addresses[count++] = first[i];
    if (i < otherCount && count < capacity) addresses[count++] = other[i];
  }
  // Also reached when the resolver succeeded but nothing was usable, which would otherwise leave
  // no reason for NoAddressReason.
  if (count == 0) ws::WSASetLastError(ws::WSANO_DATA);
  for (int i = 0; i < count; ++i) SetAddressPort(addresses[i], 0);
  return count;
}

bool ParseIpv6Literal(const char* text, SocketAddress* address) {
  int lastError = ws::WSAGetLastError();
  // Resolving into a local keeps the caller's address untouched on failure.
  SocketAddress found;
  bool parsed = ResolveHostAddresses(text, true, &found, 1) == 1;
  ws::WSASetLastError(lastError);
  if (parsed) *address = found;
  return parsed;
}

int NoAddressReason() { return ws::WSAGetLastError(); }
