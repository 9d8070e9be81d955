// sockets_platform_posix.cc - the Windows Sockets calls over POSIX sockets. Platform code only.
#include "net/sockets_platform.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace ws {
namespace {

thread_local int t_lastError = 0;
int g_startups = 0;  // the library is process-wide and counts its start-ups

int Fail(int code) {
  t_lastError = code;
  return SOCKET_ERROR;
}

int FailErrno() { return Fail(ErrnoToWsa(errno)); }

// A handle is the descriptor itself; all ones and anything beyond int is no socket.
int ToFd(SOCKET s) { return s > static_cast<SOCKET>(INT_MAX) ? -1 : static_cast<int>(s); }

bool IsNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags != -1 && (flags & O_NONBLOCK) != 0;
}

// EAGAIN on a blocking socket means its time-out ran out, as WSAETIMEDOUT says there.
int FailIo(int fd) {
  if (errno == EAGAIN || errno == EWOULDBLOCK)
    return Fail(IsNonBlocking(fd) ? WSAEWOULDBLOCK : WSAETIMEDOUT);
  return FailErrno();
}

bool TranslateFlags(int flags, int* out) {
  constexpr int kMsgOob = 1, kMsgPeek = 2, kMsgDontRoute = 4, kMsgWaitAll = 8;
  if (flags & ~(kMsgOob | kMsgPeek | kMsgDontRoute | kMsgWaitAll)) return false;
  int result = 0;
  if (flags & kMsgOob) result |= MSG_OOB;
  if (flags & kMsgPeek) result |= MSG_PEEK;
  if (flags & kMsgDontRoute) result |= MSG_DONTROUTE;
  if (flags & kMsgWaitAll) result |= MSG_WAITALL;
  *out = result;
  return true;
}

// Platform layout to POSIX layout. Returns 0 or a Windows Sockets error number.
int ToPosixAddress(const void* address, int length, sockaddr_storage* out, socklen_t* outLength) {
  if (address == nullptr || length < 2) return WSAEFAULT;
  std::uint16_t family;
  std::memcpy(&family, address, sizeof family);
  std::memset(out, 0, sizeof *out);
  if (family == kAfInet) {
    if (length < static_cast<int>(sizeof(SockAddrIn))) return WSAEFAULT;
    sockaddr_in in{};
    in.sin_family = AF_INET;
    std::memcpy(&in.sin_port, static_cast<const char*>(address) + 2, 2);
    std::memcpy(&in.sin_addr, static_cast<const char*>(address) + 4, 4);
    std::memcpy(out, &in, sizeof in);
    *outLength = sizeof in;
    return 0;
  }
  if (family == kAfInet6) {
    if (length < kSockAddrStorageSize) return WSAEFAULT;
    sockaddr_in6 in6{};
    static_assert(sizeof in6 == kSockAddrStorageSize);
    std::memcpy(&in6, address, sizeof in6);
    in6.sin6_family = AF_INET6;
    std::memcpy(out, &in6, sizeof in6);
    *outLength = sizeof in6;
    return 0;
  }
  return WSAEAFNOSUPPORT;  // IPX and every other family: this system has none of them
}

// POSIX layout back to the platform's, into a caller buffer of *length bytes.
int FromPosixAddress(const sockaddr_storage& in, void* address, int* length) {
  if (address == nullptr) return 0;
  if (length == nullptr) return WSAEFAULT;
  if (in.ss_family == AF_INET) {
    if (*length < static_cast<int>(sizeof(SockAddrIn))) return WSAEFAULT;
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(in);
    SockAddrIn out{};
    out.sin_family = kAfInet;
    std::memcpy(&out.sin_port, &v4.sin_port, 2);
    std::memcpy(&out.sin_addr, &v4.sin_addr, 4);
    std::memcpy(address, &out, sizeof out);
    *length = sizeof out;
    return 0;
  }
  if (in.ss_family == AF_INET6) {
    if (*length < kSockAddrStorageSize) return WSAEFAULT;
    sockaddr_in6 v6;
    std::memcpy(&v6, &in, sizeof v6);
    std::uint16_t family = kAfInet6;
    std::memcpy(address, &v6, sizeof v6);
    std::memcpy(address, &family, sizeof family);
    *length = kSockAddrStorageSize;
    return 0;
  }
  *length = 0;
  return 0;
}

int PosixStartup(std::uint16_t version, WsaData* data) {
  if (data == nullptr) return WSAEFAULT;
  int major = version & 0xFF, minor = version >> 8;
  if (major < 1) return WSAVERNOTSUPPORTED;
  if (major > 2 || (major == 2 && minor > 2)) major = 2, minor = 2;
  *data = WsaData{};
  data->wVersion = static_cast<std::uint16_t>(major | (minor << 8));
  data->wHighVersion = 0x0202;
  std::strcpy(data->szDescription, "POSIX sockets");
  std::strcpy(data->szSystemStatus, "Running");
  data->iMaxSockets = 0xFFFF;
  data->iMaxUdpDg = 0xFFFF;
  // Writes to a reset peer must fail with an error code, as on the platform, not end the
  // process with SIGPIPE (TLS writes do not go through MSG_NOSIGNAL).
  if (g_startups++ == 0) ::signal(SIGPIPE, SIG_IGN);
  return 0;
}

int PosixCleanup() {
  if (g_startups == 0) return Fail(WSANOTINITIALISED);
  --g_startups;
  return 0;
}

int PosixGetLastError() { return t_lastError; }
void PosixSetLastError(int code) { t_lastError = code; }

SOCKET PosixSocket(int family, int type, int protocol) {
  if (g_startups == 0) return Fail(WSANOTINITIALISED), INVALID_SOCKET;
  int posixFamily;
  if (family == kAfInet) posixFamily = AF_INET;
  else if (family == kAfInet6) posixFamily = AF_INET6;
  else return Fail(WSAEAFNOSUPPORT), INVALID_SOCKET;
  int posixType;
  if (type == kSockStream) posixType = SOCK_STREAM;
  else if (type == kSockDgram) posixType = SOCK_DGRAM;
  else return Fail(WSAESOCKTNOSUPPORT), INVALID_SOCKET;
  int fd = ::socket(posixFamily, posixType | SOCK_CLOEXEC, protocol);
  if (fd < 0) return FailErrno(), INVALID_SOCKET;
  return static_cast<SOCKET>(fd);
}

// A blocking connect on this platform also ends when the send time-out (kSoSndTimeo) runs
// out; it then fails with WSAETIMEDOUT.
int PosixConnect(SOCKET s, const void* address, int length) {
  int fd = ToFd(s);
  if (fd < 0) return Fail(WSAENOTSOCK);
  sockaddr_storage to;
  socklen_t toLength;
  if (int code = ToPosixAddress(address, length, &to, &toLength)) return Fail(code);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), toLength) == 0) return 0;
  if (errno == EINPROGRESS && IsNonBlocking(fd)) return Fail(WSAEWOULDBLOCK);
  if (errno == EINPROGRESS) return Fail(WSAETIMEDOUT);
  if (errno != EINTR) return FailErrno();
  // Interrupted: the connection goes on in the background; wait for its outcome.
  pollfd p{fd, POLLOUT, 0};
  while (::poll(&p, 1, -1) < 0) {
    if (errno != EINTR) return FailErrno();
  }
  int error = 0;
  socklen_t errorLength = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorLength) < 0) return FailErrno();
  return error == 0 ? 0 : Fail(ErrnoToWsa(error));
}

int PosixBind(SOCKET s, const void* address, int length) {
  int fd = ToFd(s);
  if (fd < 0) return Fail(WSAENOTSOCK);
  sockaddr_storage at;
  socklen_t atLength;
  if (int code = ToPosixAddress(address, length, &at, &atLength)) return Fail(code);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&at), atLength) < 0) return FailErrno();
  return 0;
}

int PosixListen(SOCKET s, int backlog) {
  int fd = ToFd(s);
  if (fd < 0) return Fail(WSAENOTSOCK);
  if (::listen(fd, backlog) < 0) return FailErrno();
  return 0;
}

SOCKET PosixAccept(SOCKET s, void* address, int* length) {
  int fd = ToFd(s);
  if (fd < 0) return Fail(WSAENOTSOCK), INVALID_SOCKET;
  if (address != nullptr && (length == nullptr || *length < static_cast<int>(sizeof(SockAddrIn))))
    return Fail(WSAEFAULT), INVALID_SOCKET;
  sockaddr_storage from;
  socklen_t fromLength = sizeof from;
  int client;
  do {
    client = ::accept4(fd, reinterpret_cast<sockaddr*>(&from), &fromLength, SOCK_CLOEXEC);
  } while (client < 0 && errno == EINTR);
  if (client < 0) return FailIo(fd), INVALID_SOCKET;
  if (int code = FromPosixAddress(from, address, length)) {
    ::close(client);
    return Fail(code), INVALID_SOCKET;
  }
  return static_cast<SOCKET>(client);
}

int PosixSend(SOCKET s, const char* data, int length, int flags) {
  int fd = ToFd(s);
  if (fd < 0) return Fail(WSAENOTSOCK);
  int posixFlags;
  if (!TranslateFlags(flags, &posixFlags)) return Fail(WSAEOPNOTSUPP);
  if (length < 0) return Fail(WSAEINVAL);
  ssize_t sent;
  // MSG_NOSIGNAL: a reset peer must fail the call, not raise SIGPIPE and end the process.
  do {
    sent = ::send(fd, data, static_cast<size_t>(length), posixFlags | MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return FailIo(fd);
  return static_cast<int>(sent);
}

int PosixRecv(SOCKET s, char* buffer, int size, int flags) {
  int fd = ToFd(s);
  if (fd < 0) return Fail(WSAENOTSOCK);
  int posixFlags;
  if (!TranslateFlags(flags, &posixFlags)) return Fail(WSAEOPNOTSUPP);
  if (size < 0) return Fail(WSAEINVAL);
  ssize_t received;
  do {
    received = ::recv(fd, buffer, static_cast<size_t>(size), posixFlags);
  } while (received < 0 && errno == EINTR);
  if (received < 0) return FailIo(fd);
  return static_cast<int>(received);
}

int PosixSendTo(SOCKET s, const char* data, int length, int flags, const void* to, int toLength) {
  int fd = ToFd(s);
  if (fd < 0) return Fail(WSAENOTSOCK);
  int posixFlags;
  if (!TranslateFlags(flags, &posixFlags)) return Fail(WSAEOPNOTSUPP);
  if (length < 0) return Fail(WSAEINVAL);
  sockaddr_storage target;
  socklen_t targetLength;
  if (int code = ToPosixAddress(to, toLength, &target, &targetLength)) return Fail(code);
  ssize_t sent;
  do {
    sent = ::sendto(fd, data, static_cast<size_t>(length), posixFlags | MSG_NOSIGNAL,
                    reinterpret_cast<sockaddr*>(&target), targetLength);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return FailIo(fd);
  return static_cast<int>(sent);
}

int PosixRecvFrom(SOCKET s, char* buffer, int size, int flags, void* from, int* fromLength) {
  int fd = ToFd(s);
  if (fd < 0) return Fail(WSAENOTSOCK);
  int posixFlags;
  if (!TranslateFlags(flags, &posixFlags)) return Fail(WSAEOPNOTSUPP);
  if (size < 0) return Fail(WSAEINVAL);
  sockaddr_storage sender;
  socklen_t senderLength = sizeof sender;
  ssize_t received;
  do {
    senderLength = sizeof sender;
    received = ::recvfrom(fd, buffer, static_cast<size_t>(size), posixFlags,
                          reinterpret_cast<sockaddr*>(&sender), &senderLength);
  } while (received < 0 && errno == EINTR);
  if (received < 0) return FailIo(fd);
  if (senderLength == 0) sender.ss_family = AF_UNSPEC;
  if (int code = FromPosixAddress(sender, from, fromLength)) return Fail(code);
  return static_cast<int>(received);
}

int PosixShutdown(SOCKET s, int how) {
  int fd = ToFd(s);
  if (fd < 0) return Fail(WSAENOTSOCK);
  if (how < kSdReceive || how > kSdBoth) return Fail(WSAEINVAL);
  static_assert(SHUT_RD == kSdReceive && SHUT_WR == kSdSend && SHUT_RDWR == kSdBoth);
  if (::shutdown(fd, how) < 0) return FailErrno();
  return 0;
}

int PosixCloseSocket(SOCKET s) {
  int fd = ToFd(s);
  if (fd < 0) return Fail(WSAENOTSOCK);
  // On Linux the descriptor is gone even when close is interrupted: never retry it.
  if (::close(fd) < 0 && errno != EINTR) return FailErrno();
  return 0;
}

// A flag option of the platform as its POSIX level and name; false for any other.
bool FlagOption(int level, int name, int* posixLevel, int* posixName) {
  if (level == kSolSocket) {
    *posixLevel = SOL_SOCKET;
    if (name == kSoReuseAddr) *posixName = SO_REUSEADDR;
    else if (name == kSoKeepAlive) *posixName = SO_KEEPALIVE;
    else if (name == kSoBroadcast) *posixName = SO_BROADCAST;
    else return false;
    return true;
  }
  if (level == kIpprotoTcp && name == kTcpNoDelay) {
    *posixLevel = IPPROTO_TCP;
    *posixName = TCP_NODELAY;
    return true;
  }
  return false;
}

// The error for an option that is neither a flag nor one of the special ones.
int UnknownOption(int level) { return level == kSolSocket || level == kIpprotoTcp ? WSAENOPROTOOPT : WSAEINVAL; }

bool IsTimeout(int level, int name) { return level == kSolSocket && (name == kSoSndTimeo || name == kSoRcvTimeo); }

int PosixSetSockOpt(SOCKET s, int level, int name, const char* value, int length) {
  int fd = ToFd(s);
  if (fd < 0) return Fail(WSAENOTSOCK);
  if (value == nullptr || length < 4) return Fail(WSAEFAULT);
  std::uint32_t number;
  std::memcpy(&number, value, sizeof number);
  if (IsTimeout(level, name)) {
    timeval limit{static_cast<time_t>(number / 1000), static_cast<suseconds_t>(number % 1000 * 1000)};
    int option = name == kSoSndTimeo ? SO_SNDTIMEO : SO_RCVTIMEO;
    if (::setsockopt(fd, SOL_SOCKET, option, &limit, sizeof limit) < 0) return FailErrno();
    return 0;
  }
  int posixLevel, posixName;
  if (!FlagOption(level, name, &posixLevel, &posixName)) return Fail(UnknownOption(level));
  int flag = number != 0 ? 1 : 0;
  if (::setsockopt(fd, posixLevel, posixName, &flag, sizeof flag) < 0) return FailErrno();
  return 0;
}

// Every value is 32 bits: a flag as 0 or 1, a time-out in milliseconds, SO_ERROR as the
// Windows Sockets number of the pending error.
int PosixGetSockOpt(SOCKET s, int level, int name, char* value, int* length) {
  int fd = ToFd(s);
  if (fd < 0) return Fail(WSAENOTSOCK);
  if (value == nullptr || length == nullptr || *length < 4) return Fail(WSAEFAULT);
  std::uint32_t number;
  if (level == kSolSocket && name == kSoError) {
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) < 0) return FailErrno();
    number = static_cast<std::uint32_t>(ErrnoToWsa(error));
  } else if (IsTimeout(level, name)) {
    timeval limit{};
    socklen_t size = sizeof limit;
    if (::getsockopt(fd, SOL_SOCKET, name == kSoSndTimeo ? SO_SNDTIMEO : SO_RCVTIMEO, &limit, &size) < 0)
      return FailErrno();
    number = static_cast<std::uint32_t>(limit.tv_sec * 1000 + limit.tv_usec / 1000);
  } else {
    int posixLevel, posixName;
    if (!FlagOption(level, name, &posixLevel, &posixName)) return Fail(UnknownOption(level));
    int flag = 0;
    socklen_t size = sizeof flag;
    if (::getsockopt(fd, posixLevel, posixName, &flag, &size) < 0) return FailErrno();
    number = flag != 0 ? 1 : 0;
  }
  std::memcpy(value, &number, sizeof number);
  *length = sizeof number;
  return 0;
}

int PosixIoctlSocket(SOCKET s, std::uint32_t command, std::uint32_t* argument) {
  int fd = ToFd(s);
  if (fd < 0) return Fail(WSAENOTSOCK);
  if (argument == nullptr) return Fail(WSAEFAULT);
  if (command != kFionbio) return Fail(WSAEINVAL);
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return FailErrno();
  flags = *argument ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (::fcntl(fd, F_SETFL, flags) < 0) return FailErrno();
  return 0;
}

HostEnt* PosixGetHostByName(const char* name) {
  thread_local std::vector<char> storage(1024);
  thread_local hostent record;
  thread_local HostEnt result;
  if (g_startups == 0) return Fail(WSANOTINITIALISED), nullptr;
  if (name == nullptr) return Fail(WSAEFAULT), nullptr;
  hostent* found = nullptr;
  int resolverError = 0;
  int rc;
  while ((rc = ::gethostbyname_r(name, &record, storage.data(), storage.size(), &found,
                                 &resolverError)) == ERANGE &&
         storage.size() < (1u << 20)) {
    storage.resize(storage.size() * 2);
  }
  if (found == nullptr) {
    if (rc == ERANGE) return Fail(WSAENOBUFS), nullptr;
    Fail(ResolverErrorToWsa(resolverError));
    return nullptr;
  }
  result.h_name = found->h_name;
  result.h_aliases = found->h_aliases;
  result.h_addrtype = static_cast<std::int16_t>(found->h_addrtype == AF_INET    ? kAfInet
                                                : found->h_addrtype == AF_INET6 ? kAfInet6
                                                                                : -1);
  result.h_length = static_cast<std::int16_t>(found->h_length);
  result.h_addr_list = found->h_addr_list;
  return &result;
}

std::uint32_t PosixInetAddr(const char* text) {
  if (text == nullptr) return 0xFFFFFFFFu;
  return ::inet_addr(text);
}

std::int64_t MonotonicMs() {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int PosixPoll(PollFd* fds, std::uint32_t count, int timeoutMs) {
  constexpr std::int16_t kAsked = kPollRdNorm | kPollRdBand | kPollWrNorm | kPollWrBand;
  if (count == 0 || count > 0xFFFF) return Fail(WSAEINVAL);
  if (fds == nullptr) return Fail(WSAEFAULT);
  std::vector<pollfd> posix(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    if ((fds[i].events & ~kAsked) != 0) return Fail(WSAEINVAL);
    short events = 0;
    if (fds[i].events & kPollRdNorm) events |= POLLIN;
    if (fds[i].events & kPollRdBand) events |= POLLPRI;
    if (fds[i].events & kPollWrNorm) events |= POLLOUT;
    if (fds[i].events & kPollWrBand) events |= POLLWRBAND;
    posix[i] = pollfd{ToFd(fds[i].fd), events, 0};
  }
  // A signal does not shorten the wait: it goes on for what is left of it.
  std::int64_t deadline = timeoutMs < 0 ? -1 : MonotonicMs() + timeoutMs;
  int ready;
  while ((ready = ::poll(posix.data(), count, timeoutMs)) < 0 && errno == EINTR) {
    if (deadline >= 0) timeoutMs = static_cast<int>(std::max<std::int64_t>(0, deadline - MonotonicMs()));
  }
  if (ready < 0) return FailErrno();
  for (std::uint32_t i = 0; i < count; ++i) {
    short got = posix[i].revents;
    std::int16_t revents = 0;
    if (got & POLLIN) revents |= kPollRdNorm;
    if (got & POLLPRI) revents |= kPollRdBand;
    if (got & POLLOUT) revents |= kPollWrNorm;
    if (got & POLLWRBAND) revents |= kPollWrBand;
    if (got & POLLERR) revents |= kPollErr;
    if (got & POLLHUP) revents |= kPollHup;
    if (got & POLLNVAL) revents |= kPollNval;
    fds[i].revents = revents;
  }
  return ready;
}

int ToPosixFamily(int family) {
  if (family == kAfUnspec) return AF_UNSPEC;
  if (family == kAfInet) return AF_INET;
  if (family == kAfInet6) return AF_INET6;
  return -1;
}

// Each entry of the platform's list is one block: the entry, its address, its name.
struct AddrInfoBlock {
  AddrInfo entry;
  unsigned char address[kSockAddrStorageSize];
};

void PosixFreeAddrInfo(AddrInfo* list) {
  while (list != nullptr) {
    AddrInfo* next = list->ai_next;
    std::free(list->ai_canonname);
    std::free(list);  // the entry is the block's first member
    list = next;
  }
}

int PosixGetAddrInfo(const char* node, const char* service, const AddrInfo* hints, AddrInfo** result) {
  auto failWith = [](int code) {
    t_lastError = code;
    return code;
  };
  if (result == nullptr) return failWith(WSAEFAULT);
  *result = nullptr;
  if (g_startups == 0) return failWith(WSANOTINITIALISED);
  if (node == nullptr && service == nullptr) return failWith(WSAHOST_NOT_FOUND);
  addrinfo posixHints{};
  if (hints != nullptr) {
    constexpr int kKnown = kAiPassive | kAiCanonName | kAiNumericHost | kAiNumericServ | kAiAll | kAiAddrConfig |
                           kAiV4Mapped;
    if ((hints->ai_flags & ~kKnown) != 0) return failWith(WSAEINVAL);
    int flags = 0;
    if (hints->ai_flags & kAiPassive) flags |= AI_PASSIVE;
    if (hints->ai_flags & kAiCanonName) flags |= AI_CANONNAME;
    if (hints->ai_flags & kAiNumericHost) flags |= AI_NUMERICHOST;
    if (hints->ai_flags & kAiNumericServ) flags |= AI_NUMERICSERV;
    if (hints->ai_flags & kAiAll) flags |= AI_ALL;
    if (hints->ai_flags & kAiAddrConfig) flags |= AI_ADDRCONFIG;
    if (hints->ai_flags & kAiV4Mapped) flags |= AI_V4MAPPED;
    posixHints.ai_flags = flags;
    posixHints.ai_family = ToPosixFamily(hints->ai_family);
    if (posixHints.ai_family < 0) return failWith(WSAEAFNOSUPPORT);
    if (hints->ai_socktype == kSockStream) posixHints.ai_socktype = SOCK_STREAM;
    else if (hints->ai_socktype == kSockDgram) posixHints.ai_socktype = SOCK_DGRAM;
    else if (hints->ai_socktype != 0) return failWith(WSAESOCKTNOSUPPORT);
    posixHints.ai_protocol = hints->ai_protocol;  // IPPROTO_TCP and IPPROTO_UDP agree
  }
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(node, service, hints != nullptr ? &posixHints : nullptr, &found);
  if (rc != 0) return failWith(AddrInfoErrorToWsa(rc));
  AddrInfo* head = nullptr;
  AddrInfo** tail = &head;
  for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
    if (at->ai_family != AF_INET && at->ai_family != AF_INET6) continue;  // no other family here
    auto* block = static_cast<AddrInfoBlock*>(std::calloc(1, sizeof(AddrInfoBlock)));
    char* name = at->ai_canonname != nullptr ? ::strdup(at->ai_canonname) : nullptr;
    if (block == nullptr || (at->ai_canonname != nullptr && name == nullptr)) {
      std::free(block);
      std::free(name);
      ::freeaddrinfo(found);
      PosixFreeAddrInfo(head);
      return failWith(WSA_NOT_ENOUGH_MEMORY);
    }
    sockaddr_storage address{};
    std::memcpy(&address, at->ai_addr, std::min<std::size_t>(at->ai_addrlen, sizeof address));
    int length = kSockAddrStorageSize;
    FromPosixAddress(address, block->address, &length);
    block->entry.ai_flags = hints != nullptr ? hints->ai_flags : 0;
    block->entry.ai_family = at->ai_family == AF_INET ? kAfInet : kAfInet6;
    block->entry.ai_socktype = at->ai_socktype == SOCK_STREAM ? kSockStream
                               : at->ai_socktype == SOCK_DGRAM ? kSockDgram
                                                               : 0;
    block->entry.ai_protocol = at->ai_protocol;
    block->entry.ai_addrlen = static_cast<std::size_t>(length);
    block->entry.ai_canonname = name;
    block->entry.ai_addr = block->address;
    *tail = &block->entry;
    tail = &block->entry.ai_next;
  }
  ::freeaddrinfo(found);
  if (head == nullptr) return failWith(WSANO_DATA);
  *result = head;
  return 0;
}

int PosixInetPton(int family, const char* text, void* address) {
  if (family != kAfInet && family != kAfInet6) return Fail(WSAEAFNOSUPPORT);
  if (text == nullptr || address == nullptr) return Fail(WSAEFAULT);
  return ::inet_pton(family == kAfInet ? AF_INET : AF_INET6, text, address) == 1 ? 1 : 0;
}

const char* PosixInetNtop(int family, const void* address, char* text, std::size_t size) {
  if (family != kAfInet && family != kAfInet6) return Fail(WSAEAFNOSUPPORT), nullptr;
  if (address == nullptr || text == nullptr || size == 0) return Fail(WSA_INVALID_PARAMETER), nullptr;
  if (size > 0xFFFFFFFFu) size = 0xFFFFFFFFu;  // socklen_t
  if (::inet_ntop(family == kAfInet ? AF_INET : AF_INET6, address, text, static_cast<socklen_t>(size)) == nullptr)
    return Fail(WSA_INVALID_PARAMETER), nullptr;
  return text;
}

#if defined(__linux__)
// A pipe of 1 MiB (the most an unprivileged process may ask for by default) moves a large
// body in passes of that size; a smaller grant still works.
constexpr int kPipeSize = 1 << 20;

int PosixOpenPipe(PipeEnds* ends) {
  if (ends == nullptr) return Fail(WSAEFAULT);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return FailErrno();
  ::fcntl(fds[1], F_SETPIPE_SZ, kPipeSize);
  int capacity = ::fcntl(fds[1], F_GETPIPE_SZ);
  if (capacity <= 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return Fail(WSAEOPNOTSUPP);
  }
  ends->out = fds[0];
  ends->in = fds[1];
  ends->capacity = capacity;
  return 0;
}

void PosixClosePipe(PipeEnds* ends) {
  if (ends == nullptr) return;
  if (ends->in >= 0) ::close(static_cast<int>(ends->in));
  if (ends->out >= 0) ::close(static_cast<int>(ends->out));
  *ends = PipeEnds{};
}

int PosixSpliceIn(SOCKET s, const PipeEnds& ends, int size) {
  int fd = ToFd(s);
  if (fd < 0) return Fail(WSAENOTSOCK);
  if (size < 0 || size > ends.capacity) return Fail(WSAEINVAL);
  ssize_t moved;
  do {
    moved = ::splice(fd, nullptr, static_cast<int>(ends.in), nullptr, static_cast<size_t>(size), SPLICE_F_MOVE);
  } while (moved < 0 && errno == EINTR);
  if (moved < 0) return FailIo(fd);
  return static_cast<int>(moved);
}

int PosixSpliceOut(const PipeEnds& ends, std::intptr_t file, int size) {
  if (size < 0) return Fail(WSAEINVAL);
  ssize_t moved;
  do {
    moved = ::splice(static_cast<int>(ends.out), nullptr, static_cast<int>(file), nullptr,
                     static_cast<size_t>(size), SPLICE_F_MOVE);
  } while (moved < 0 && errno == EINTR);
  // What a file system without splice (or a file opened so) answers, the bytes left where
  // they were.
  if (moved < 0 && (errno == EINVAL || errno == ENOSYS || errno == EXDEV || errno == EOPNOTSUPP)) {
    return Fail(WSAEOPNOTSUPP);
  }
  if (moved < 0) return FailErrno();
  return static_cast<int>(moved);
}

int PosixDrainPipe(const PipeEnds& ends, char* buffer, int size) {
  if (buffer == nullptr || size < 0) return Fail(WSAEINVAL);
  ssize_t got;
  do {
    got = ::read(static_cast<int>(ends.out), buffer, static_cast<size_t>(size));
  } while (got < 0 && errno == EINTR);
  if (got < 0) return FailErrno();
  return static_cast<int>(got);
}
#else
int PosixOpenPipe(PipeEnds*) { return Fail(WSAEOPNOTSUPP); }
void PosixClosePipe(PipeEnds*) {}
int PosixSpliceIn(SOCKET, const PipeEnds&, int) { return Fail(WSAEOPNOTSUPP); }
int PosixSpliceOut(const PipeEnds&, std::intptr_t, int) { return Fail(WSAEOPNOTSUPP); }
int PosixDrainPipe(const PipeEnds&, char*, int) { return Fail(WSAEOPNOTSUPP); }
#endif

constexpr SocketCalls kPosix = {
    PosixStartup,  PosixCleanup,     PosixGetLastError, PosixSetLastError, PosixSocket,
    PosixConnect,  PosixBind,        PosixListen,       PosixAccept,       PosixSend,
    PosixRecv,     PosixSendTo,      PosixRecvFrom,     PosixShutdown,     PosixCloseSocket,
    PosixSetSockOpt, PosixIoctlSocket, PosixGetHostByName, PosixInetAddr,
    PosixGetSockOpt, PosixPoll,       PosixGetAddrInfo,  PosixFreeAddrInfo, PosixInetPton,
    PosixInetNtop,
    PosixOpenPipe, PosixClosePipe,   PosixSpliceIn,     PosixSpliceOut,    PosixDrainPipe,
};

SocketCalls g_calls = kPosix;

}  // namespace

SocketCalls& Sockets() { return g_calls; }
const SocketCalls& PosixSockets() { return kPosix; }
const SocketCalls& SystemSockets() { return kPosix; }

int ErrnoToWsa(int error) {
  switch (error) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    case EBADF: return WSAENOTSOCK;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    case EAGAIN: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET:
    case EPIPE: return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    case EIO: return WSAENETDOWN;
    default: return WSAEINVAL;
  }
}

int ResolverErrorToWsa(int error) {
  switch (error) {
    case HOST_NOT_FOUND: return WSAHOST_NOT_FOUND;
    case TRY_AGAIN: return WSATRY_AGAIN;
    case NO_RECOVERY: return WSANO_RECOVERY;
    case NO_DATA: return WSANO_DATA;
    default: return WSANO_RECOVERY;
  }
}

int AddrInfoErrorToWsa(int error) {
  switch (error) {
    case 0: return 0;
    case EAI_NONAME: return WSAHOST_NOT_FOUND;
    case EAI_AGAIN: return WSATRY_AGAIN;
    case EAI_FAIL: return WSANO_RECOVERY;
    case EAI_NODATA:
    case EAI_ADDRFAMILY: return WSANO_DATA;
    case EAI_FAMILY: return WSAEAFNOSUPPORT;
    case EAI_SOCKTYPE: return WSAESOCKTNOSUPPORT;
    case EAI_BADFLAGS: return WSAEINVAL;
    case EAI_SERVICE: return WSATYPE_NOT_FOUND;
    case EAI_MEMORY: return WSA_NOT_ENOUGH_MEMORY;
    default: return WSANO_RECOVERY;
  }
}

}  // namespace ws
