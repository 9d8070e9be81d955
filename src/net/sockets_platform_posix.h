// sockets_platform_posix.h - what the files of the POSIX half of the platform layer share.
// Platform code only: included by src/net/*_posix.cc and nothing else.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

#include "net/sockets_platform.h"

namespace ws::posix {

// Sets the last error to code; gives SOCKET_ERROR.
int Fail(int code);
// Whether the library has been started (and not cleaned up as often).
bool Started();

// Platform layout to POSIX layout: 0 or a Windows Sockets error number.
int ToPosixAddress(const void* address, int length, sockaddr_storage* out, socklen_t* outLength);
// POSIX layout back to the platform's, into a caller buffer of *length bytes: 0 or a
// Windows Sockets error number.
int FromPosixAddress(const sockaddr_storage& in, void* address, int* length);

// The resolver and the text forms, as SocketCalls declares them (sockets_platform_names_posix.cc).
HostEnt* PosixGetHostByName(const char* name);
std::uint32_t PosixInetAddr(const char* text);
int PosixGetAddrInfo(const char* node, const char* service, const AddrInfo* hints, AddrInfo** result);
void PosixFreeAddrInfo(AddrInfo* list);
int PosixInetPton(int family, const char* text, void* address);
const char* PosixInetNtop(int family, const void* address, char* text, std::size_t size);

}  // namespace ws::posix
