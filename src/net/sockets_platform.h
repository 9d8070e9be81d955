// sockets_platform.h - the Windows Sockets calls the program uses: the real ws2_32 on
// Windows (sockets_platform_win32.cc), a translation over POSIX elsewhere.
//
// Only this unit talks to the operating system's socket interface. Everything it hands
// out uses the Windows Sockets conventions: handles are 32-bit, failures return
// SOCKET_ERROR (or INVALID_SOCKET) and leave a Windows Sockets error number for
// WSAGetLastError, socket addresses are laid out as on that platform, and option and
// family numbers are that platform's. Every call goes through a table of function
// pointers, Sockets(), which tests replace member by member to script the platform.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace ws {

using SOCKET = std::uint32_t;
inline constexpr SOCKET INVALID_SOCKET = 0xFFFFFFFFu;
inline constexpr int SOCKET_ERROR = -1;

// Windows Sockets numbers for families, types, levels and options. Named with a k prefix
// because the POSIX headers define the plain names as macros with other values.
inline constexpr int kAfUnspec = 0;
inline constexpr int kAfInet = 2;
inline constexpr int kAfIpx = 6;
inline constexpr int kAfInet6 = 23;
inline constexpr int kSockStream = 1;
inline constexpr int kSockDgram = 2;
inline constexpr int kIpprotoTcp = 6;
inline constexpr int kSolSocket = 0xFFFF;
inline constexpr int kSoReuseAddr = 0x0004;
inline constexpr int kSoKeepAlive = 0x0008;
inline constexpr int kSoBroadcast = 0x0020;
inline constexpr int kSoSndTimeo = 0x1005;  // value: 32-bit milliseconds, 0 = none
inline constexpr int kSoRcvTimeo = 0x1006;  // value: 32-bit milliseconds, 0 = none
inline constexpr int kSoError = 0x1007;     // read only: the pending error, then cleared
inline constexpr int kTcpNoDelay = 0x0001;
inline constexpr std::uint32_t kFionbio = 0x8004667Eu;
inline constexpr int kSdReceive = 0;
inline constexpr int kSdSend = 1;
inline constexpr int kSdBoth = 2;
inline constexpr int kSomaxconn = 0x7FFFFFFF;

// Windows Sockets error numbers: the system's error vocabulary.
enum : int {
  WSA_NOT_ENOUGH_MEMORY = 8,
  WSA_INVALID_PARAMETER = 87,
  WSAEINTR = 10004,
  WSAEBADF = 10009,
  WSAEACCES = 10013,
  WSAEFAULT = 10014,
  WSAEINVAL = 10022,
  WSAEMFILE = 10024,
  WSAEWOULDBLOCK = 10035,
  WSAEINPROGRESS = 10036,
  WSAEALREADY = 10037,
  WSAENOTSOCK = 10038,
  WSAEDESTADDRREQ = 10039,
  WSAEMSGSIZE = 10040,
  WSAEPROTOTYPE = 10041,
  WSAENOPROTOOPT = 10042,
  WSAEPROTONOSUPPORT = 10043,
  WSAESOCKTNOSUPPORT = 10044,
  WSAEOPNOTSUPP = 10045,
  WSAEPFNOSUPPORT = 10046,
  WSAEAFNOSUPPORT = 10047,
  WSAEADDRINUSE = 10048,
  WSAEADDRNOTAVAIL = 10049,
  WSAENETDOWN = 10050,
  WSAENETUNREACH = 10051,
  WSAENETRESET = 10052,
  WSAECONNABORTED = 10053,
  WSAECONNRESET = 10054,
  WSAENOBUFS = 10055,
  WSAEISCONN = 10056,
  WSAENOTCONN = 10057,
  WSAESHUTDOWN = 10058,
  WSAETIMEDOUT = 10060,
  WSAECONNREFUSED = 10061,
  WSAEHOSTDOWN = 10064,
  WSAEHOSTUNREACH = 10065,
  WSAEPROCLIM = 10067,
  WSASYSNOTREADY = 10091,
  WSAVERNOTSUPPORTED = 10092,
  WSANOTINITIALISED = 10093,
  WSATYPE_NOT_FOUND = 10109,
  WSAHOST_NOT_FOUND = 11001,
  WSATRY_AGAIN = 11002,
  WSANO_RECOVERY = 11003,
  WSANO_DATA = 11004,
};

// The start-up record. This layer implements version 2.2 and grants the lower of that
// and the version asked for.
struct WsaData {
  std::uint16_t wVersion = 0;
  std::uint16_t wHighVersion = 0;
  char szDescription[257] = {};
  char szSystemStatus[129] = {};
  std::uint16_t iMaxSockets = 0;
  std::uint16_t iMaxUdpDg = 0;
  char* lpVendorInfo = nullptr;
};

// The resolver's record. Valid until the next gethostbyname on the same thread.
struct HostEnt {
  char* h_name;
  char** h_aliases;
  std::int16_t h_addrtype;
  std::int16_t h_length;
  char** h_addr_list;
};

// Socket addresses as the platform lays them out: a 16-bit family in host order first.
struct SockAddrIn {
  std::uint16_t sin_family;
  std::uint16_t sin_port;  // network byte order
  std::uint32_t sin_addr;  // network byte order
  char sin_zero[8];
};
static_assert(sizeof(SockAddrIn) == 16);

struct SockAddrIn6 {
  std::uint16_t sin6_family;
  std::uint16_t sin6_port;      // network byte order
  std::uint32_t sin6_flowinfo;  // network byte order
  unsigned char sin6_addr[16];
  std::uint32_t sin6_scope_id;  // the zone: an interface index, 0 for none
};
static_assert(sizeof(SockAddrIn6) == 28);
inline constexpr int kSockAddrStorageSize = 28;  // the platform's IPv6 address size

// The resolver's list (the platform's ADDRINFOA, in its member order). getaddrinfo makes
// it, freeaddrinfo releases the whole chain.
struct AddrInfo {
  int ai_flags;
  int ai_family;
  int ai_socktype;
  int ai_protocol;
  std::size_t ai_addrlen;
  char* ai_canonname;
  void* ai_addr;  // a SockAddrIn or SockAddrIn6
  AddrInfo* ai_next;
};
inline constexpr int kAiPassive = 0x0001;
inline constexpr int kAiCanonName = 0x0002;
inline constexpr int kAiNumericHost = 0x0004;
inline constexpr int kAiNumericServ = 0x0008;
inline constexpr int kAiAll = 0x0100;
inline constexpr int kAiAddrConfig = 0x0400;
inline constexpr int kAiV4Mapped = 0x0800;

// One socket for poll (the platform's WSAPOLLFD). A handle of all ones is passed over.
struct PollFd {
  SOCKET fd;
  std::int16_t events;
  std::int16_t revents;
};
inline constexpr std::int16_t kPollErr = 0x0001;     // revents only
inline constexpr std::int16_t kPollHup = 0x0002;     // revents only
inline constexpr std::int16_t kPollNval = 0x0004;    // revents only
inline constexpr std::int16_t kPollWrNorm = 0x0010;  // also POLLOUT
inline constexpr std::int16_t kPollWrBand = 0x0020;
inline constexpr std::int16_t kPollRdNorm = 0x0100;
inline constexpr std::int16_t kPollRdBand = 0x0200;
inline constexpr std::int16_t kPollIn = kPollRdNorm | kPollRdBand;

// Text sizes for inet_ntop, the terminating NUL included.
inline constexpr std::size_t kInetAddrStrLen = 16;
inline constexpr std::size_t kInet6AddrStrLen = 46;

// A kernel pipe that carries received bytes into a file without a copy through the program.
// Handles are the platform's (descriptors here); capacity is what one pass may hold.
struct PipeEnds {
  std::intptr_t in = -1;   // what spliceIn fills
  std::intptr_t out = -1;  // what spliceOut drains
  int capacity = 0;
};

// The platform, one pointer per call. Each behaves as its Windows Sockets namesake.
struct SocketCalls {
  int (*startup)(std::uint16_t version, WsaData* data);  // the error as its result
  int (*cleanup)();
  int (*getLastError)();
  void (*setLastError)(int code);
  SOCKET (*socket)(int family, int type, int protocol);
  int (*connect)(SOCKET s, const void* address, int length);
  // bind, listen, accept, sendto and recvfrom serve the toolkit's surface for other callers.
  int (*bind)(SOCKET s, const void* address, int length);
  int (*listen)(SOCKET s, int backlog);
  SOCKET (*accept)(SOCKET s, void* address, int* length);
  int (*send)(SOCKET s, const char* data, int length, int flags);
  int (*recv)(SOCKET s, char* buffer, int size, int flags);
  int (*sendto)(SOCKET s, const char* data, int length, int flags, const void* to, int toLength);
  int (*recvfrom)(SOCKET s, char* buffer, int size, int flags, void* from, int* fromLength);
  int (*shutdown)(SOCKET s, int how);
  int (*closesocket)(SOCKET s);
  int (*setsockopt)(SOCKET s, int level, int name, const char* value, int length);
  int (*ioctlsocket)(SOCKET s, std::uint32_t command, std::uint32_t* argument);
  HostEnt* (*gethostbyname)(const char* name);
  std::uint32_t (*inet_addr)(const char* text);  // network order; all ones when invalid
  int (*getsockopt)(SOCKET s, int level, int name, char* value, int* length);
  // The number of entries with events, 0 when timeoutMs ran out (negative: no limit).
  int (*poll)(PollFd* fds, std::uint32_t count, int timeoutMs);
  // 0, or the error (also the last error): 11001 to 11004 from the resolver, 10047 for a
  // family, 10044 for a socket type, 10022 for flags, 10109 for a service, 8 for memory.
  int (*getaddrinfo)(const char* node, const char* service, const AddrInfo* hints, AddrInfo** result);
  void (*freeaddrinfo)(AddrInfo* list);
  // 1, 0 for text that is no address of the family, or -1 (10047, or 10014 for null).
  int (*inet_pton)(int family, const char* text, void* address);
  // The text, or null (10047 for the family, 87 for null or a buffer too small).
  const char* (*inet_ntop)(int family, const void* address, char* text, std::size_t size);
  // Receiving into a file through a pipe. Where the platform has no such path, openPipe
  // fails with WSAEOPNOTSUPP and the program receives into memory and writes.
  int (*openPipe)(PipeEnds* ends);  // 0 or SOCKET_ERROR
  void (*closePipe)(PipeEnds* ends);
  // Moves at most size (<= capacity) received bytes into the empty pipe, as recv would
  // take them: bytes moved, 0 at the peer's close, or SOCKET_ERROR (the receive failed).
  int (*spliceIn)(SOCKET s, const PipeEnds& ends, int size);
  // Moves size bytes from the pipe into the file at its position: bytes written (fewer when
  // the pipe holds fewer), or SOCKET_ERROR: WSAEOPNOTSUPP when the file takes no splice
  // (its file system has none), with the bytes still in the pipe; any other code when the
  // write failed.
  int (*spliceOut)(const PipeEnds& ends, std::intptr_t file, int size);
  // Takes at most size bytes out of the pipe into buffer, for a file that took no splice:
  // bytes taken, or SOCKET_ERROR.
  int (*drainPipe)(const PipeEnds& ends, char* buffer, int size);
};

// The table in force. Tests assign members and put the table back afterwards.
SocketCalls& Sockets();
// The system's own implementation, which Sockets() starts with.
const SocketCalls& SystemSockets();
// The POSIX implementation (not on Windows).
const SocketCalls& PosixSockets();

// Translations used by the POSIX implementation, exposed for tests.
int ErrnoToWsa(int error);
int ResolverErrorToWsa(int error);  // HOST_NOT_FOUND, TRY_AGAIN, NO_RECOVERY, NO_DATA
int AddrInfoErrorToWsa(int error);  // getaddrinfo's EAI_ codes

// Calls in the platform's own names.
inline int WSAStartup(std::uint16_t version, WsaData* data) { return Sockets().startup(version, data); }
inline int WSACleanup() { return Sockets().cleanup(); }
inline int WSAGetLastError() { return Sockets().getLastError(); }
inline void WSASetLastError(int code) { Sockets().setLastError(code); }

constexpr std::uint16_t Htons(std::uint16_t v) {
  if constexpr (std::endian::native == std::endian::big) return v;
  return static_cast<std::uint16_t>((v >> 8) | (v << 8));
}
constexpr std::uint32_t Htonl(std::uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) return v;
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
constexpr std::uint16_t Ntohs(std::uint16_t v) { return Htons(v); }
constexpr std::uint32_t Ntohl(std::uint32_t v) { return Htonl(v); }

// An IPv4 socket address from a host-order address and port.
SockAddrIn MakeSockAddrIn(std::uint32_t address, std::uint16_t port);
// An IPv6 socket address from the 16 address bytes, a host-order port and a zone.
SockAddrIn6 MakeSockAddrIn6(const unsigned char (&address)[16], std::uint16_t port, std::uint32_t scopeId = 0);

}  // namespace ws
