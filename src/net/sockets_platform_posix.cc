// sockets_platform_posix.cc - the Windows Sockets calls over POSIX sockets: start-up, the
// socket calls, options, poll and the pipe. Platform code only.
#include "net/sockets_platform.h"

#include "net/sockets_platform_posix.h"

#include <fcntl.h>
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

// Carries out Windows Sockets calls by turning their arguments into POSIX form, making the system
// call, and turning results and errno back. The functions are gathered in kPosix, and g_calls is
// the changeable copy that Sockets() hands out. A failure leaves a Windows Sockets number in
// t_lastError, which is per thread, so it has to be read on the thread that made the call.
// PosixSocket and the two resolver calls need an earlier PosixStartup, counted in g_startups for
// the whole process; calls on an existing handle do not check the count.
thread_local int t_lastError = 0;
int g_startups = 0;  // the library is process-wide and counts its start-ups

}  // namespace

namespace posix {

// Returns SOCKET_ERROR so that a caller can record and return in one expression. Functions with
// another result type write Fail(code), INVALID_SOCKET or Fail(code), nullptr: the comma operator
// drops the -1 and yields the second value.
int Fail(int code) {
  t_lastError = code;
  return SOCKET_ERROR;
}

bool Started() { return g_startups > 0; }

}  // namespace posix

namespace {

using namespace posix;

// Must run directly after the failed system call, because any call in between, even a close, may
// overwrite errno.
int FailErrno() { return Fail(ErrnoToWsa(errno)); }

// A handle is the descriptor itself; all ones and anything beyond int is no socket.
int ToFd(SOCKET s) { return s > static_cast<SOCKET>(INT_MAX) ? -1 : static_cast<int>(s); }

bool IsNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags != -1 && (flags & O_NONBLOCK) != 0;
}

// EAGAIN on a blocking socket means its time-out ran out, as WSAETIMEDOUT says there.
int FailIo(int fd) {
  // errno is tested before IsNonBlocking runs, since its fcntl may change errno. The mode is
  // looked up afresh on this path because a handle carries no record of it here; PosixIoctlSocket
  // keeps it in the descriptor's own O_NONBLOCK flag.
  if (errno == EAGAIN || errno == EWOULDBLOCK)
    return Fail(IsNonBlocking(fd) ? WSAEWOULDBLOCK : WSAETIMEDOUT);
  return FailErrno();
}

bool TranslateFlags(int flags, int* out) {
  // These are the platform's flag values, which do not all match the MSG_ macros. On Linux
  // MSG_WAITALL is 0x100 and 8 means something else, so flags cannot be passed through: 10 (peek
  // and wait for all) becomes MSG_PEEK | MSG_WAITALL, 0x102.
  constexpr int kMsgOob = 1, kMsgPeek = 2, kMsgDontRoute = 4, kMsgWaitAll = 8;
  // One unknown bit refuses the whole set and leaves *out unwritten, so callers must not use their
  // flags after false. They report it as WSAEOPNOTSUPP.
  if (flags & ~(kMsgOob | kMsgPeek | kMsgDontRoute | kMsgWaitAll)) return false;
  int result = 0;
  if (flags & kMsgOob) result |= MSG_OOB;
  if (flags & kMsgPeek) result |= MSG_PEEK;
  if (flags & kMsgDontRoute) result |= MSG_DONTROUTE;
  if (flags & kMsgWaitAll) result |= MSG_WAITALL;
  *out = result;
  return true;
}

int PosixStartup(std::uint16_t version, WsaData* data) {
  if (data == nullptr) return WSAEFAULT;
  // The major version is in the low byte and the minor in the high byte. A request of 0x0302 means
  // 2.3, which exceeds 2.2, so wVersion becomes 2 | (2 << 8) = 0x0202; a request of 0x0101 is
  // granted as 1.1. Errors are the return value here and do not touch t_lastError.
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
  // Each successful start-up needs its own clean-up. The check keeps the count from going below
  // zero, where the tests for zero elsewhere would take the library as started.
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
  // SOCK_CLOEXEC sets close-on-exec in the same step as the creation, so a program started from
  // another thread cannot inherit the descriptor in between. The protocol goes through unchanged,
  // as IP protocol numbers are the same on both sides.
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
  // A connect that has merely begun is WSAEWOULDBLOCK in Windows Sockets, not WSAEINPROGRESS, so
  // this must be caught before FailErrno translates EINPROGRESS literally. The caller then waits
  // for the socket to become writable and reads kSoError.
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
  // Writable means the attempt has ended, not that it succeeded. SO_ERROR holds the outcome: 0 for
  // connected, otherwise an errno value such as ECONNREFUSED, which is returned to the caller as
  // WSAECONNREFUSED.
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
  // Checked before accepting, so that a buffer too small for even an IPv4 address does not cost a
  // waiting connection. With a null address the length is not looked at.
  if (address != nullptr && (length == nullptr || *length < static_cast<int>(sizeof(SockAddrIn))))
    return Fail(WSAEFAULT), INVALID_SOCKET;
  sockaddr_storage from;
  socklen_t fromLength = sizeof from;
  int client;
  do {
    client = ::accept4(fd, reinterpret_cast<sockaddr*>(&from), &fromLength, SOCK_CLOEXEC);
  } while (client < 0 && errno == EINTR);
  if (client < 0) return FailIo(fd), INVALID_SOCKET;
  // The peer's family is known only now, and an IPv6 peer needs 28 bytes where the early check
  // asked for 16. The new descriptor is closed on this path because the caller never receives its
  // handle and could not release it.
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
    // Retried only when a signal came before anything was sent. The result may be smaller than
    // length, above all on a non-blocking socket, and the caller has to send the rest. It fits an
    // int because length is one.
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
    // A result of 0 for a nonzero size on a stream socket is the peer's orderly close, not an
    // error, and leaves t_lastError as it was.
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
    // The system call uses this as both buffer size and result, so each attempt starts with the
    // full size again.
    senderLength = sizeof sender;
    received = ::recvfrom(fd, buffer, static_cast<size_t>(size), posixFlags,
                          reinterpret_cast<sockaddr*>(&sender), &senderLength);
  } while (received < 0 && errno == EINTR);
  if (received < 0) return FailIo(fd);
  // A connected stream socket may report no sender and leave the structure unfilled. Marking the
  // family as unspecified keeps FromPosixAddress from reading indeterminate bytes; it then sets
  // *fromLength to 0.
  if (senderLength == 0) sender.ss_family = AF_UNSPEC;
  if (int code = FromPosixAddress(sender, from, fromLength)) return Fail(code);
  return static_cast<int>(received);
}

int PosixShutdown(SOCKET s, int how) {
  int fd = ToFd(s);
  if (fd < 0) return Fail(WSAENOTSOCK);
  if (how < kSdReceive || how > kSdBoth) return Fail(WSAEINVAL);
  // The platform's three values equal the POSIX ones here, which is why how is passed on
  // untranslated. The assertion stops the build where that does not hold.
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
  // The level is written before the name is recognised, so the outputs mean something only after
  // true. Both PosixSetSockOpt and PosixGetSockOpt go through this mapping; a new flag option
  // added here is therefore both settable and readable.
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
    // Milliseconds are split into seconds and microseconds: 1500 gives 1 and 500 * 1000 = 500000.
    // A value of 0 gives a zero timeval, which POSIX takes as no time-out, the same meaning as on
    // the platform.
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
    // Reading SO_ERROR clears it in the kernel, so the translated number must reach the caller
    // now; a second read would give 0. No pending error stays 0 through ErrnoToWsa.
    number = static_cast<std::uint32_t>(ErrnoToWsa(error));
  } else if (IsTimeout(level, name)) {
    timeval limit{};
    socklen_t size = sizeof limit;
    if (::getsockopt(fd, SOL_SOCKET, name == kSoSndTimeo ? SO_SNDTIMEO : SO_RCVTIMEO, &limit, &size) < 0)
      return FailErrno();
    // The reverse of the split in PosixSetSockOpt: 1 second and 500000 microseconds give 1000 +
    // 500 = 1500. Fractions of a millisecond are dropped.
    number = static_cast<std::uint32_t>(limit.tv_sec * 1000 + limit.tv_usec / 1000);
  } else {
    int posixLevel, posixName;
    if (!FlagOption(level, name, &posixLevel, &posixName)) return Fail(UnknownOption(level));
    int flag = 0;
    socklen_t size = sizeof flag;
    if (::getsockopt(fd, posixLevel, posixName, &flag, &size) < 0) return FailErrno();
    // Systems may report a set flag as some nonzero number other than 1, so it is reduced to 0 or
    // 1.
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
  // The current flags are read first so that changing O_NONBLOCK keeps the others. PosixConnect
  // and FailIo read this same bit to choose between WSAEWOULDBLOCK and WSAETIMEDOUT.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return FailErrno();
  flags = *argument ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (::fcntl(fd, F_SETFL, flags) < 0) return FailErrno();
  return 0;
}

std::int64_t MonotonicMs() {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // The monotonic clock does not jump when the system time is set, which matters for the deadline
  // in PosixPoll. The value is useful only as a difference.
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

#if defined(__linux__)
// A pipe of 1 MiB (the most an unprivileged process may ask for by default) moves a large
// body in passes of that size; a smaller grant still works.
constexpr int kPipeSize = 1 << 20;

int PosixOpenPipe(PipeEnds* ends) {
  if (ends == nullptr) return Fail(WSAEFAULT);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return FailErrno();
  ::fcntl(fds[1], F_SETPIPE_SZ, kPipeSize);
  // The request for a larger pipe may be refused, and its result is not checked; the size actually
  // in force is read back instead. PosixSpliceIn limits a pass by this number, so it must be the
  // real one.
  int capacity = ::fcntl(fds[1], F_GETPIPE_SZ);
  if (capacity <= 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return Fail(WSAEOPNOTSUPP);
  }
  // pipe2 gives the read end first and the write end second. The names follow the bytes' path:
  // they enter at fds[1] and leave at fds[0].
  ends->out = fds[0];
  ends->in = fds[1];
  ends->capacity = capacity;
  return 0;
}

void PosixClosePipe(PipeEnds* ends) {
  if (ends == nullptr) return;
  // Negative handles mark ends that are not open. The reset that follows restores them, so a
  // second call closes nothing and cannot hit a descriptor number reused in the meantime.
  if (ends->in >= 0) ::close(static_cast<int>(ends->in));
  if (ends->out >= 0) ::close(static_cast<int>(ends->out));
  *ends = PipeEnds{};
}

int PosixSpliceIn(SOCKET s, const PipeEnds& ends, int size) {
  int fd = ToFd(s);
  if (fd < 0) return Fail(WSAENOTSOCK);
  // A pass must fit the pipe, and the pipe has to be drained with PosixSpliceOut before the next
  // one: when the same thread fills and drains it, a blocking splice into a full pipe would wait
  // for a reader that never comes.
  if (size < 0 || size > ends.capacity) return Fail(WSAEINVAL);
  ssize_t moved;
  do {
    moved = ::splice(fd, nullptr, static_cast<int>(ends.in), nullptr, static_cast<size_t>(size), SPLICE_F_MOVE);
  } while (moved < 0 && errno == EINTR);
  // Goes through FailIo because the socket's receive time-out applies here too and arrives as
  // EAGAIN.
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

// A copy, so replaced members leave kPosix intact for putting back. Access is not synchronised:
// members may be assigned only while no other thread is making calls.
SocketCalls g_calls = kPosix;

}  // namespace

SocketCalls& Sockets() { return g_calls; }
const SocketCalls& PosixSockets() { return kPosix; }
const SocketCalls& SystemSockets() { return kPosix; }

}  // namespace ws
