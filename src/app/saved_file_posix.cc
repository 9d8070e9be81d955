// saved_file_posix.cc - SavedFile over POSIX: O_TMPFILE and linkat where Linux has them,
// else a hidden named file; rename gives the name. Platform code only.
#include "app/saved_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kCleanedCount = sizeof kCleanedSignals / sizeof kCleanedSignals[0];
constexpr int kNameAttempts = 64;

// The named temporary that a signal removes before the process ends with that signal.
char g_doomed[PATH_MAX];
volatile sig_atomic_t g_armed = 0;
struct sigaction g_previous[kCleanedCount];
bool g_caught[kCleanedCount] = {};

extern "C" void RemoveTemporaryAndEnd(int signal) {
  if (g_armed) ::unlink(g_doomed);
  // The handler was reset to the default on entry and the signal is not blocked: this ends
  // the process with the signal's usual status.
  ::raise(signal);
}

// Holds the cleaned signals back while a temporary's name and g_doomed change together, so
// that a signal never leaves the file behind nor removes a name that is not ours.
class HeldSignals {
 public:
  HeldSignals() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal : kCleanedSignals) sigaddset(&held, signal);
    ::sigprocmask(SIG_BLOCK, &held, &previous_);
  }
  ~HeldSignals() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t previous_;
};

void Arm(const std::string& path) {
  if (path.size() >= sizeof g_doomed) return;  // longer than any path the system takes
  std::memcpy(g_doomed, path.c_str(), path.size() + 1);
  g_armed = 1;
}

void Disarm() { g_armed = 0; }

// Signals that end the process by default get the handler; ignored ones stay ignored.
void CatchSignals() {
  for (int i = 0; i < kCleanedCount; ++i) {
    if (g_caught[i]) continue;
    struct sigaction action {};
    action.sa_handler = RemoveTemporaryAndEnd;
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    if (::sigaction(kCleanedSignals[i], nullptr, &g_previous[i]) != 0) continue;
    if (g_previous[i].sa_handler == SIG_IGN) continue;
    g_caught[i] = ::sigaction(kCleanedSignals[i], &action, nullptr) == 0;
  }
}

void ReleaseSignals() {
  Disarm();
  for (int i = 0; i < kCleanedCount; ++i) {
    if (g_caught[i]) ::sigaction(kCleanedSignals[i], &g_previous[i], nullptr);
    g_caught[i] = false;
  }
}

std::string DirectoryOf(const std::string& name) {
  std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

// A hidden name beside the file, unlikely to be taken: ".quorp-" and 16 random hex digits.
std::string TemporaryName(const std::string& directory) {
  unsigned char noise[8] = {};
  if (::getrandom(noise, sizeof noise, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof noise)) {
    static unsigned counter = 0;
    unsigned long long mix = static_cast<unsigned long long>(::getpid()) << 32 | ++counter;
    std::memcpy(noise, &mix, sizeof noise);
  }
  char text[sizeof noise * 2 + 1];
  for (std::size_t i = 0; i < sizeof noise; ++i) std::snprintf(text + 2 * i, 3, "%02x", noise[i]);
  return directory + "/.quorp-" + text + ".part";
}

int Fd(std::intptr_t file) { return static_cast<int>(file); }

bool IsDevice(const struct stat& s) { return S_ISFIFO(s.st_mode) || S_ISCHR(s.st_mode) || S_ISSOCK(s.st_mode); }

// A link such as /dev/stdout leads to the stream the user means. Only where others may add
// names (a shared directory such as /tmp) could someone else have planted it; there, and for
// every link to a file, the link is replaced instead.
bool IsOwnLinkToDevice(const char* name, const std::string& directory) {
  struct stat target {};
  struct stat folder {};
  if (::stat(name, &target) != 0 || !IsDevice(target)) return false;
  if (::stat(directory.c_str(), &folder) != 0) return false;
  return (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

SavedFile::~SavedFile() { Discard(); }

bool SavedFile::Open(const char* name, Temporary kind) {
  Discard();
  // A size limit makes a write fail instead of ending the process.
  ::signal(SIGXFSZ, SIG_IGN);
  name_ = name;
  directory_ = DirectoryOf(name_);
  struct stat existing {};
  bool exists = ::lstat(name, &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) return false;
  if (exists && (IsDevice(existing) || (S_ISLNK(existing.st_mode) && IsOwnLinkToDevice(name, directory_)))) {
    // A FIFO or a device is written where it is; without O_NONBLOCK a FIFO without a
    // reader would hold the open forever.
    int fd = ::open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    file_ = fd;
    mode_ = Mode::Device;
    return true;
  }
  // A file the user may not write is not replaced behind their back.
  if (exists && S_ISREG(existing.st_mode) && ::access(name, W_OK) != 0) return false;
  if (OpenTemporary(kind)) return true;
  int why = errno;
  // The directory takes no new file: an existing regular file is written where it is.
  if ((why == EACCES || why == EPERM || why == EROFS) && exists && S_ISREG(existing.st_mode)) {
    int fd = ::open(name, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    file_ = fd;
    mode_ = Mode::InPlace;
    return true;
  }
  return false;
}

bool SavedFile::OpenTemporary(Temporary kind) {
#if defined(O_TMPFILE)
  if (kind == Temporary::Unnamed) {
    int fd = ::open(directory_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
      // Linking it in at the end goes through /proc; without /proc it could not be kept.
      char link[64];
      std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
      if (::access(link, F_OK) == 0) {
        file_ = fd;
        mode_ = Mode::Unnamed;
        CatchSignals();  // for the moment between the link and the rename
        return true;
      }
      ::close(fd);
    }
  }
#else
  (void)kind;
#endif
  CatchSignals();
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string path = TemporaryName(directory_);
    HeldSignals held;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      Arm(path);
      file_ = fd;
      mode_ = Mode::Named;
      temporary_ = path;
      return true;
    }
    if (errno != EEXIST) break;
  }
  int why = errno;
  ReleaseSignals();
  errno = why;
  return false;
}

bool SavedFile::Write(const char* bytes, std::size_t n) {
  if (file_ < 0) return false;
  while (n > 0) {
    ssize_t written = ::write(Fd(file_), bytes, n < SSIZE_MAX ? n : SSIZE_MAX);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    n -= static_cast<std::size_t>(written);
  }
  return true;
}

std::intptr_t SavedFile::DirectFile() const {
  // A pipe or a device may refuse what a regular file takes.
  return mode_ == Mode::Device ? -1 : file_;
}

bool SavedFile::Keep() {
  bool kept = false;
  switch (mode_) {
    case Mode::None:
      return false;
    case Mode::InPlace:
    case Mode::Device:
      kept = ::close(Fd(file_)) == 0;
      file_ = -1;
      break;
    case Mode::Unnamed: {
      char link[64];
      std::snprintf(link, sizeof link, "/proc/self/fd/%d", Fd(file_));
      for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string path = TemporaryName(directory_);
        HeldSignals held;
        if (::linkat(AT_FDCWD, link, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
          Arm(path);
          temporary_ = path;
          break;
        }
        if (errno != EEXIST) break;
      }
      [[fallthrough]];
    }
    case Mode::Named: {
      bool closed = ::close(Fd(file_)) == 0;
      file_ = -1;
      if (closed && !temporary_.empty()) {
        HeldSignals held;
        kept = ::rename(temporary_.c_str(), name_.c_str()) == 0;
        if (kept) {
          Disarm();
          temporary_.clear();
        }
      }
      break;
    }
  }
  if (kept) {
    mode_ = Mode::None;
    ReleaseSignals();
    return true;
  }
  Discard();
  return false;
}

void SavedFile::Discard() {
  if (file_ >= 0) ::close(Fd(file_));
  file_ = -1;
  if (!temporary_.empty()) {
    HeldSignals held;
    ::unlink(temporary_.c_str());
    Disarm();
    temporary_.clear();
  }
  if (mode_ != Mode::None) ReleaseSignals();
  mode_ = Mode::None;
}
