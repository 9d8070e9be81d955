// report_output_posix.cc - the report's file descriptor, and the handler that writes the
// snapshot on SIGINT, SIGTERM and SIGHUP with write(2) alone before the signal goes on to
// what was there before (the default: the process ends with the signal's status).
#include "app/report_output_platform.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "app/report_output.h"

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr const char* kSignalNames[] = {"SIGINT", "SIGTERM", "SIGHUP"};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

int g_fd = -1;
bool g_ownFd = false;       // opened here, closed here; standard output is not
bool g_rewinds = false;     // a regular file: each write starts at its beginning
volatile sig_atomic_t g_written = 0;  // the final document went out: a signal writes nothing
struct sigaction g_before[kSignalCount];
bool g_caught[kSignalCount] = {};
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

extern "C" void WriteReportAndGoOn(int signal) {
  int saved = errno;
  int index = 0;
  while (index < kSignalCount && kSignals[index] != signal) ++index;
  if (index == kSignalCount) return;
  if (g_written == 0 && g_fd >= 0) {
    g_written = 1;  // once, whichever signal comes next
    Rewind();
    WriteSnapshot(WriteFromHandler, kSignalNames[index]);
  }
  errno = saved;
  // What was there before takes the signal: the default ends the process with it.
  ::sigaction(signal, &g_before[index], nullptr);
  ::raise(signal);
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
  for (int i = 0; i < kSignalCount; ++i) {
    g_caught[i] = false;
    struct sigaction action {};
    action.sa_handler = WriteReportAndGoOn;
    action.sa_flags = SA_NODEFER;  // the handler raises the signal again for the one before it
    sigemptyset(&action.sa_mask);
    if (::sigaction(kSignals[i], nullptr, &g_before[i]) != 0) continue;
    if (g_before[i].sa_handler == SIG_IGN) continue;  // ignored ones stay ignored
    g_caught[i] = ::sigaction(kSignals[i], &action, nullptr) == 0;
  }
  return true;
}

bool WriteReportDestination(const char* bytes, std::size_t size) {
  if (g_fd < 0) return false;
  g_written = 1;
  Rewind();
  return WriteAll(bytes, size);
}

void CloseReportDestination() {
  for (int i = 0; i < kSignalCount; ++i) {
    if (g_caught[i]) ::sigaction(kSignals[i], &g_before[i], nullptr);
    g_caught[i] = false;
  }
  if (g_ownFd && g_fd >= 0) ::close(g_fd);
  g_fd = -1;
  g_ownFd = false;
}

void HoldReportSignals() {
  if (g_holds++ != 0) return;
  sigset_t held;
  sigemptyset(&held);
  for (int signal : kSignals) sigaddset(&held, signal);
  ::sigprocmask(SIG_BLOCK, &held, &g_maskBefore);
}

void ReleaseReportSignals() {
  if (--g_holds == 0) ::sigprocmask(SIG_SETMASK, &g_maskBefore, nullptr);
}
