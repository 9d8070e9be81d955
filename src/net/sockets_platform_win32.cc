// sockets_platform_win32.cc - the Windows Sockets calls over the real ws2_32. Platform code only.
#include "net/winsock_win32.h"  // before the layer's header, which it makes safe to include

#include "net/sockets_platform.h"

#include <cstddef>
#include <cstring>
#include <mutex>
#include <unordered_set>

namespace ws {
namespace {

// Fills the SocketCalls table with functions that forward to Windows Sockets, converting handles,
// records and error results between the layer's types and the system's. Callers reach them through
// Sockets(), a table that can be changed, or SystemSockets(), the constant one. Most calls pass
// straight through; connect and poll are rebuilt on select, and the pipe calls only refuse. The
// shared state is a locked set of non-blocking handles, which ioctl fills, close clears and
// connect consults. The assertions hold the layer's constants and layouts to the system's, since
// addresses, options and resolver lists cross over by cast, not by translation.
static_assert(sizeof(SockAddrIn) == sizeof(sockaddr_in) && sizeof(sockaddr_in6) == kSockAddrStorageSize);
static_assert(kAfInet == AF_INET && kAfInet6 == AF_INET6 && kSockStream == SOCK_STREAM && kSockDgram == SOCK_DGRAM);
static_assert(sizeof(AddrInfo) == sizeof(ADDRINFOA) && offsetof(AddrInfo, ai_addrlen) == offsetof(ADDRINFOA, ai_addrlen) &&
              offsetof(AddrInfo, ai_next) == offsetof(ADDRINFOA, ai_next));
static_assert(kAiPassive == AI_PASSIVE && kAiCanonName == AI_CANONNAME && kAiNumericHost == AI_NUMERICHOST &&
              kAiAddrConfig == AI_ADDRCONFIG && kSoError == SO_ERROR);
static_assert(kSolSocket == SOL_SOCKET && kSoSndTimeo == SO_SNDTIMEO && kSoRcvTimeo == SO_RCVTIMEO &&
              kTcpNoDelay == TCP_NODELAY && kFionbio == static_cast<std::uint32_t>(FIONBIO));

constexpr int kInvalid = -1;

// Kernel handles are 32-bit significant, so the layer's 32-bit handles lose nothing.
::SOCKET ToHandle(SOCKET s) { return s == INVALID_SOCKET ? ~static_cast<::SOCKET>(0) : static_cast<::SOCKET>(s); }
SOCKET FromHandle(::SOCKET h) {
  // The bound also refuses 0xFFFFFFFF itself, which would read as INVALID_SOCKET once narrowed to
  // 32 bits.
  if (h == ~static_cast<::SOCKET>(0) || h > 0xFFFFFFFEu) return INVALID_SOCKET;
  return static_cast<SOCKET>(h);
}

// Sets the thread's last error and gives -1, so a wrapper can refuse in one return statement;
// those that return pointers add ", nullptr".
int Fail(int code) {
  ::WSASetLastError(code);
  return kInvalid;
}

// The platform cannot be asked whether a socket is non-blocking, and connect must know.
std::mutex g_modeMutex;
// Holds a handle from a successful kFionbio with a non-zero argument until one with zero, or until
// WinCloseSocket. Touch it only under g_modeMutex.
std::unordered_set<SOCKET> g_nonBlocking;

bool IsNonBlocking(SOCKET s) {
  std::lock_guard<std::mutex> lock(g_modeMutex);
  return g_nonBlocking.count(s) != 0;
}

void SetNonBlocking(SOCKET s, bool on) {
  std::lock_guard<std::mutex> lock(g_modeMutex);
  if (on) g_nonBlocking.insert(s);
  else g_nonBlocking.erase(s);
}

int WinStartup(std::uint16_t version, WsaData* data) {
  if (data == nullptr) return WSAEFAULT;
  WSADATA system;
  // A start-up failure is the return value itself, not -1 with a last error, and leaves *data
  // untouched.
  if (int code = ::WSAStartup(version, &system)) return code;
  // The system's record has another field order on 64-bit Windows.
  *data = WsaData{};
  data->wVersion = system.wVersion;
  data->wHighVersion = system.wHighVersion;
  // The size is that of the layer's array, so that array must not be longer than the system's.
  std::memcpy(data->szDescription, system.szDescription, sizeof data->szDescription);
  std::memcpy(data->szSystemStatus, system.szSystemStatus, sizeof data->szSystemStatus);
  data->iMaxSockets = system.iMaxSockets;
  data->iMaxUdpDg = system.iMaxUdpDg;
  // The last error is the thread's, which the loader and the C runtime leave set; the
  // program prints it where no call failed, and it must read 0 there as on POSIX.
  ::WSASetLastError(0);
  return 0;
}

int WinCleanup() { return ::WSACleanup(); }
int WinGetLastError() { return ::WSAGetLastError(); }
void WinSetLastError(int code) { ::WSASetLastError(code); }

SOCKET WinSocket(int family, int type, int protocol) {
  ::SOCKET h = ::WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (h == ~static_cast<::SOCKET>(0)) return INVALID_SOCKET;
  SOCKET s = FromHandle(h);
  // A handle that does not fit is closed at once, or nobody could ever close it. The error is set
  // after closesocket, which may change the last error itself.
  if (s == INVALID_SOCKET) {
    ::closesocket(h);
    Fail(WSAEMFILE);
  }
  return s;
}

// A blocking connect on Windows waits for the system's own limit (about 21 s) whatever the
// send time-out says; here it ends when kSoSndTimeo runs out, with WSAETIMEDOUT, as in the
// POSIX layer. A non-blocking select wait gives that.
int WinConnect(SOCKET s, const void* address, int length) {
  ::SOCKET h = ToHandle(s);
  auto* to = static_cast<const sockaddr*>(address);
  DWORD limit = 0;
  int limitLength = sizeof limit;
  // The plain connect serves a socket the program made non-blocking, one whose time-out cannot be
  // read, and one with a time-out of 0, which means no limit.
  if (IsNonBlocking(s) ||
      ::getsockopt(h, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<char*>(&limit), &limitLength) != 0 || limit == 0)
    return ::connect(h, to, length);
  // Switched directly and not through WinIoctlSocket, so g_nonBlocking goes on describing the mode
  // the program chose.
  u_long on = 1;
  if (::ioctlsocket(h, FIONBIO, &on) != 0) return kInvalid;
  int error = 0;
  if (::connect(h, to, length) != 0) {
    error = ::WSAGetLastError();
    // WSAEWOULDBLOCK means the connect is under way; any other error is final and skips the wait.
    if (error == WSAEWOULDBLOCK) {
      fd_set writable, failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(h, &writable);
      FD_SET(h, &failed);
      // Milliseconds split into seconds and microseconds: 2500 gives 2 s and 500000 us.
      timeval wait{static_cast<long>(limit / 1000), static_cast<long>(limit % 1000 * 1000)};
      // Windows ignores the first argument. A finished connect shows up in the write set, a
      // refused one in the except set, so both are watched.
      int ready = ::select(0, nullptr, &writable, &failed, &wait);
      if (ready == 0) {
        error = WSAETIMEDOUT;
      } else if (ready < 0) {
        error = ::WSAGetLastError();
      } else if (FD_ISSET(h, &failed)) {
        int soError = 0;
        int soLength = sizeof soError;
        ::getsockopt(h, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &soLength);
        error = soError != 0 ? soError : WSAECONNREFUSED;
      } else {
        error = 0;
      }
    }
  }
  // Blocking mode comes back on success and failure alike. The connect's error is already saved in
  // error, because this call may overwrite the last error; Fail then sets it again.
  u_long off = 0;
  ::ioctlsocket(h, FIONBIO, &off);
  return error == 0 ? 0 : Fail(error);
}

int WinBind(SOCKET s, const void* address, int length) {
  return ::bind(ToHandle(s), static_cast<const sockaddr*>(address), length);
}

int WinListen(SOCKET s, int backlog) { return ::listen(ToHandle(s), backlog == kSomaxconn ? SOMAXCONN : backlog); }

SOCKET WinAccept(SOCKET s, void* address, int* length) {
  ::SOCKET h = ::accept(ToHandle(s), static_cast<sockaddr*>(address), length);
  if (h == ~static_cast<::SOCKET>(0)) return INVALID_SOCKET;
  return FromHandle(h);
}

int WinSend(SOCKET s, const char* data, int length, int flags) { return ::send(ToHandle(s), data, length, flags); }
int WinRecv(SOCKET s, char* buffer, int size, int flags) { return ::recv(ToHandle(s), buffer, size, flags); }

int WinSendTo(SOCKET s, const char* data, int length, int flags, const void* to, int toLength) {
  return ::sendto(ToHandle(s), data, length, flags, static_cast<const sockaddr*>(to), toLength);
}

int WinRecvFrom(SOCKET s, char* buffer, int size, int flags, void* from, int* fromLength) {
  return ::recvfrom(ToHandle(s), buffer, size, flags, static_cast<sockaddr*>(from), fromLength);
}

int WinShutdown(SOCKET s, int how) { return ::shutdown(ToHandle(s), how); }

// The mode entry goes before the handle is closed: afterwards another thread could already hold
// the same number, and the erase would drop that socket's mode.
int WinCloseSocket(SOCKET s) {
  SetNonBlocking(s, false);  // the handle may come back for another socket
  return ::closesocket(ToHandle(s));
}

int WinSetSockOpt(SOCKET s, int level, int name, const char* value, int length) {
  return ::setsockopt(ToHandle(s), level, name, value, length);
}

int WinIoctlSocket(SOCKET s, std::uint32_t command, std::uint32_t* argument) {
  if (argument == nullptr) return Fail(WSAEFAULT);
  u_long value = *argument;
  if (::ioctlsocket(ToHandle(s), static_cast<long>(command), &value) != 0) return kInvalid;
  *argument = static_cast<std::uint32_t>(value);
  // Recorded only once the system has accepted the change, so a failed call leaves the set as it
  // was.
  if (command == kFionbio) SetNonBlocking(s, value != 0);
  return 0;
}

HostEnt* WinGetHostByName(const char* name) {
  // One record per thread, overwritten by that thread's next lookup. Its pointers lead into
  // storage owned by Windows Sockets, so the caller frees nothing.
  thread_local HostEnt result;
  if (name == nullptr) return Fail(WSAEFAULT), nullptr;
  hostent* found = ::gethostbyname(name);
  if (found == nullptr) return nullptr;
  result.h_name = found->h_name;
  result.h_aliases = found->h_aliases;
  result.h_addrtype = found->h_addrtype;
  result.h_length = found->h_length;
  result.h_addr_list = found->h_addr_list;
  return &result;
}

std::uint32_t WinInetAddr(const char* text) {
  // The same value inet_addr gives for malformed text.
  if (text == nullptr) return 0xFFFFFFFFu;
  return ::inet_addr(text);
}

int WinGetSockOpt(SOCKET s, int level, int name, char* value, int* length) {
  return ::getsockopt(ToHandle(s), level, name, value, length);
}

// select, not WSAPoll: before Windows 10 2004 WSAPoll never reports a connect that failed,
// and the connector waits on exactly that.
int WinPoll(PollFd* fds, std::uint32_t count, int timeoutMs) {
  constexpr std::int16_t kAsked = kPollRdNorm | kPollRdBand | kPollWrNorm | kPollWrBand;
  // An fd_set holds FD_SETSIZE sockets and FD_SET silently drops the rest, so a longer list is
  // refused instead of being half watched.
  if (count == 0 || count > FD_SETSIZE) return Fail(WSAEINVAL);
  if (fds == nullptr) return Fail(WSAEFAULT);
  fd_set readable, writable, failed;
  FD_ZERO(&readable);
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  bool any = false;
  for (std::uint32_t i = 0; i < count; ++i) {
    if ((fds[i].events & ~kAsked) != 0) return Fail(WSAEINVAL);
    fds[i].revents = 0;
    // A skipped entry keeps the revents of 0 set just above and is never counted as ready.
    if (fds[i].fd == INVALID_SOCKET) continue;
    ::SOCKET h = ToHandle(fds[i].fd);
    if (fds[i].events & kPollIn) FD_SET(h, &readable);
    if (fds[i].events & (kPollWrNorm | kPollWrBand)) FD_SET(h, &writable);
    // Failure is watched even where events is 0, so kPollErr can come back unasked.
    FD_SET(h, &failed);
    any = true;
  }
  // Windows select fails with WSAEINVAL when all its sets are empty, so the wait is done by Sleep.
  // A negative time-out returns 0 at once here.
  if (!any) {
    if (timeoutMs > 0) ::Sleep(static_cast<DWORD>(timeoutMs));
    return 0;
  }
  // 1500 ms gives 1 s and 500000 us. For a negative time-out this value goes unused: the null
  // pointer passed below makes select wait without limit.
  timeval wait{timeoutMs / 1000, timeoutMs % 1000 * 1000};
  if (::select(0, &readable, &writable, &failed, timeoutMs < 0 ? nullptr : &wait) == kInvalid) return kInvalid;
  int ready = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (fds[i].fd == INVALID_SOCKET) continue;
    ::SOCKET h = ToHandle(fds[i].fd);
    std::int16_t revents = 0;
    // Masking with events reports only the kinds of readiness the caller asked for.
    if (FD_ISSET(h, &readable)) revents |= static_cast<std::int16_t>(fds[i].events & kPollIn);
    if (FD_ISSET(h, &writable)) revents |= static_cast<std::int16_t>(fds[i].events & (kPollWrNorm | kPollWrBand));
    if (FD_ISSET(h, &failed)) revents |= kPollErr;  // a failed connect; SO_ERROR tells why
    fds[i].revents = revents;
    // Counts entries, not bits: a socket both readable and writable adds one.
    if (revents != 0) ++ready;
  }
  return ready;
}

int WinGetAddrInfo(const char* node, const char* service, const AddrInfo* hints, AddrInfo** result) {
  if (result == nullptr) {
    ::WSASetLastError(WSAEFAULT);
    return WSAEFAULT;
  }
  // No name and no numeric address has brackets; Wine's resolver would take "[::1]".
  if (node != nullptr && std::strpbrk(node, "[]") != nullptr) {
    *result = nullptr;
    ::WSASetLastError(WSAHOST_NOT_FOUND);
    return WSAHOST_NOT_FOUND;
  }
  ADDRINFOA* found = nullptr;
  // The casts rely on the AddrInfo assertions at the top. The result code is both returned and
  // stored as the last error, so success leaves 0 there.
  int code = ::getaddrinfo(node, service, reinterpret_cast<const ADDRINFOA*>(hints), &found);
  *result = code == 0 ? reinterpret_cast<AddrInfo*>(found) : nullptr;
  ::WSASetLastError(code);
  return code;
}

void WinFreeAddrInfo(AddrInfo* list) {
  if (list != nullptr) ::freeaddrinfo(reinterpret_cast<ADDRINFOA*>(list));
}

int WinInetPton(int family, const char* text, void* address) {
  if (text == nullptr || address == nullptr) return Fail(WSAEFAULT);
  return ::inet_pton(family, text, address);
}

const char* WinInetNtop(int family, const void* address, char* text, std::size_t size) {
  if (address == nullptr || text == nullptr || size == 0) return Fail(WSA_INVALID_PARAMETER), nullptr;
  // Some Windows headers declare the address parameter non-const; the call only reads it.
  return ::inet_ntop(family, const_cast<void*>(address), text, size);
}

// No kernel path from a socket into a file: the program receives into memory and writes.
int WinOpenPipe(PipeEnds*) { return Fail(WSAEOPNOTSUPP); }
// WinOpenPipe never opens anything, so there is nothing to release.
void WinClosePipe(PipeEnds*) {}
int WinSpliceIn(SOCKET, const PipeEnds&, int) { return Fail(WSAEOPNOTSUPP); }
int WinSpliceOut(const PipeEnds&, std::intptr_t, int) { return Fail(WSAEOPNOTSUPP); }
int WinDrainPipe(const PipeEnds&, char*, int) { return Fail(WSAEOPNOTSUPP); }

// Filled by position, so the order must follow the members of SocketCalls. The compiler would not
// notice a swap of functions with the same signature, such as WinListen and WinShutdown.
constexpr SocketCalls kWin32 = {
    WinStartup,    WinCleanup,     WinGetLastError,  WinSetLastError, WinSocket,
    WinConnect,    WinBind,        WinListen,        WinAccept,       WinSend,
    WinRecv,       WinSendTo,      WinRecvFrom,      WinShutdown,     WinCloseSocket,
    WinSetSockOpt, WinIoctlSocket, WinGetHostByName, WinInetAddr,
    WinGetSockOpt, WinPoll,        WinGetAddrInfo,   WinFreeAddrInfo, WinInetPton,
    WinInetNtop,   WinOpenPipe,    WinClosePipe,     WinSpliceIn,     WinSpliceOut,
    WinDrainPipe,
};

// A copy, so replacing entries here leaves kWin32 intact for SystemSockets().
SocketCalls g_calls = kWin32;

}  // namespace

// Gives a reference: a change made through it affects every later caller in the process, and no
// lock guards it.
SocketCalls& Sockets() { return g_calls; }
const SocketCalls& SystemSockets() { return kWin32; }

}  // namespace ws
