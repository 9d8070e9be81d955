// net_test_support_win32.cc - what the socket tests ask of the system itself, on Windows.
#include "net/winsock_win32.h"  // before the layer's header, which it makes safe to include

#include "net_test_support.h"

namespace nettest {

// The layer's handles are the system's sockets.
std::uint16_t LocalPort(ws::SOCKET handle) {
  sockaddr_in at{};
  int length = sizeof at;
  if (::getsockname(static_cast<::SOCKET>(handle), reinterpret_cast<sockaddr*>(&at), &length) != 0) return 0;
  return ntohs(at.sin_port);
}

void ResetOnClose(ws::SOCKET handle) {
  linger now{1, 0};
  ASSERT_EQ(::setsockopt(static_cast<::SOCKET>(handle), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&now),
                         sizeof now),
            0);
}

// Sockets are handles of the process, as other kernel objects are.
int OpenDescriptors() {
  DWORD count = 0;
  if (::GetProcessHandleCount(::GetCurrentProcess(), &count) == 0) return -1;
  return static_cast<int>(count);
}

// Wine's ntdll says who it is; Windows' has no such export.
bool ResetMayReadAsClose() {
  HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace nettest
