// sockets_platform_names_posix.cc - addresses and names over POSIX: the platform's address layout to
// and from POSIX's, the resolver and the text forms of addresses. Platform code only.
#include "net/sockets_platform_posix.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace ws {
namespace posix {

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

HostEnt* PosixGetHostByName(const char* name) {
  thread_local std::vector<char> storage(1024);
  thread_local hostent record;
  thread_local HostEnt result;
  if (!Started()) return Fail(WSANOTINITIALISED), nullptr;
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

namespace {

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

}  // namespace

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
    Fail(code);
    return code;
  };
  if (result == nullptr) return failWith(WSAEFAULT);
  *result = nullptr;
  if (!Started()) return failWith(WSANOTINITIALISED);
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

}  // namespace posix
}  // namespace ws
