// net_test_support_posix.cc - what the socket tests ask of the system itself, over POSIX.
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "net_test_support.h"

namespace nettest {

// Handles of the POSIX layer are the descriptors themselves.
std::uint16_t LocalPort(ws::SOCKET handle) {
  sockaddr_in at{};
  socklen_t length = sizeof at;
  if (::getsockname(static_cast<int>(handle), reinterpret_cast<sockaddr*>(&at), &length) != 0) return 0;
  return ntohs(at.sin_port);
}

void ResetOnClose(ws::SOCKET handle) {
  linger now{1, 0};
  ASSERT_EQ(::setsockopt(static_cast<int>(handle), SOL_SOCKET, SO_LINGER, &now, sizeof now), 0);
}

int OpenDescriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (::readdir(dir) != nullptr) ++count;
  ::closedir(dir);
  return count;
}

bool ResetMayReadAsClose() { return false; }

}  // namespace nettest
