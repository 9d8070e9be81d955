// report_output_posix.cc - the report's file descriptor, written with write(2) alone when an
// interrupt's action writes the snapshot.
#include "app/report_output_platform.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "app/interrupts.h"
#include "app/report_output.h"

namespace {

int g_fd = -1;
bool g_ownFd = false;                 // opened here, closed here; standard output is not
bool g_rewinds = false;               // a regular file: each write starts at its beginning
volatile sig_atomic_t g_written = 0;  // the final document went out: an interrupt writes nothing
int g_holds = 0;
sigset_t g_maskBefore;  // the mask that the outermost hold gives back

bool WriteAll(const char* bytes, std::size_t count) {
  while (count > 0) {
    ssize_t n = ::write(g_fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

void WriteFromHandler(const char* bytes, std::size_t count) { WriteAll(bytes, count); }

void Rewind() {
  if (!g_rewinds) return;
  ::lseek(g_fd, 0, SEEK_SET);
  while (::ftruncate(g_fd, 0) != 0 && errno == EINTR) {
  }
}

void WriteSnapshotOnInterrupt() {
  if (g_written != 0 || g_fd < 0) return;
  int saved = errno;
  g_written = 1;
  Rewind();
  const char* name = InterruptName();
  WriteSnapshot(WriteFromHandler, name != nullptr ? name : "SIGINT");
  errno = saved;
}

}  // namespace

bool OpenReportDestination(const char* path) {
  if (std::strcmp(path, "-") == 0) {
    g_fd = STDOUT_FILENO;
    g_ownFd = false;
  } else {
    g_fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (g_fd < 0) return false;
    g_ownFd = true;
  }
  struct stat status {};
  g_rewinds = ::fstat(g_fd, &status) == 0 && S_ISREG(status.st_mode);
  g_written = 0;
  AddInterruptAction(WriteSnapshotOnInterrupt);
  return true;
}

bool WriteReportDestination(const char* bytes, std::size_t size) {
  if (g_fd < 0) return false;
  g_written = 1;
  Rewind();
  return WriteAll(bytes, size);
}

void CloseReportDestination() {
  RemoveInterruptAction(WriteSnapshotOnInterrupt);
  if (g_ownFd && g_fd >= 0) ::close(g_fd);
  g_fd = -1;
  g_ownFd = false;
}

void HoldReportSignals() {
  if (g_holds++ != 0) return;
  sigset_t held;
  sigemptyset(&held);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, signal);
  ::sigprocmask(SIG_BLOCK, &held, &g_maskBefore);
}

void ReleaseReportSignals() {
  if (--g_holds == 0) ::sigprocmask(SIG_SETMASK, &g_maskBefore, nullptr);
}
