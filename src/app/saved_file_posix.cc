// saved_file_posix.cc - SavedFile over POSIX: O_TMPFILE and linkat where Linux has them,
// else a hidden named file; rename gives the name, or the part's name. Platform code only.
#include "app/saved_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "app/file_place_posix.h"
#include "app/interrupts.h"

namespace {

constexpr int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kNameAttempts = 64;

constexpr const char* kValidatorAttribute = "user.quorp.validator";

// What a signal turns into the part before the process ends with that signal: the named
// temporary (g_doomed), or the unnamed one through its descriptor's link, given a hidden
// name (g_spare) first; a taken part is the part already, and is only told.
constexpr sig_atomic_t kArmedNamed = 1;
constexpr sig_atomic_t kArmedUnnamed = 2;
constexpr sig_atomic_t kArmedInPlace = 3;
char g_doomed[PATH_MAX];
char g_spare[PATH_MAX];
char g_link[64];
char g_part[PATH_MAX];
int g_fd = -1;          // the unnamed temporary's descriptor
long long g_floor = -1;  // the temporary becomes the part only above this size
volatile sig_atomic_t g_armed = 0;
volatile sig_atomic_t g_tellFd = STDOUT_FILENO;  // the console's descriptor

// Appends text to line at *at, as far as it fits; async-signal-safe.
void Append(char* line, std::size_t size, std::size_t* at, const char* text) {
  while (*text != '\0' && *at + 1 < size) line[(*at)++] = *text++;
}

// "Interrupted: kept N bytes as NAME.part." on the console, in one write, so that the user
// learns that --continue:on can take it up. From the handler: no stdio, whose buffer and
// lock the signal may have caught in use.
void TellKept(const char* part) {
  struct stat kept {};
  if (::stat(part, &kept) != 0) return;
  char digits[24];
  std::size_t n = sizeof digits;
  digits[--n] = '\0';
  auto size = static_cast<unsigned long long>(kept.st_size);
  do {
    digits[--n] = static_cast<char>('0' + size % 10);
    size /= 10;
  } while (size != 0 && n > 0);
  char line[PATH_MAX + 64];
  std::size_t at = 0;
  for (const char* piece : {"Interrupted: kept ", static_cast<const char*>(digits + n), " bytes as ", part, ".\r\n"}) {
    Append(line, sizeof line, &at, piece);
  }
  for (std::size_t written = 0; written < at;) {
    ssize_t w = ::write(g_tellFd, line + written, at - written);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    written += static_cast<std::size_t>(w);
  }
}

// Runs on SIGINT, SIGTERM and SIGHUP, before the process ends with the signal. A body with
// no more than the part holds (or one that is no part at all) leaves it be.
void KeepPartOnInterrupt() {
  struct stat s {};
  bool kept = false;
  // A body that leaves the part be leaves it as it was: that part, where there is one, is
  // what is kept.
  if (g_armed == kArmedUnnamed) {
    if (::fstat(g_fd, &s) != 0) return;
    kept = s.st_size <= g_floor ||
           (::linkat(AT_FDCWD, g_link, AT_FDCWD, g_spare, AT_SYMLINK_FOLLOW) == 0 && ::rename(g_spare, g_part) == 0);
  } else if (g_armed == kArmedNamed) {
    if (::stat(g_doomed, &s) == 0 && s.st_size > g_floor) {
      kept = ::rename(g_doomed, g_part) == 0;
    } else {
      ::unlink(g_doomed);
      kept = true;
    }
  } else if (g_armed == kArmedInPlace) {
    kept = true;  // a taken part is written where it stands
  }
  if (kept) TellKept(g_part);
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

bool CopyPath(char (&to)[PATH_MAX], const std::string& path) {
  if (path.size() >= sizeof to) return false;  // longer than any path the system takes
  std::memcpy(to, path.c_str(), path.size() + 1);
  return true;
}

void Arm(const std::string& path, const std::string& part) {
  g_armed = 0;
  if (CopyPath(g_doomed, path) && CopyPath(g_part, part)) g_armed = kArmedNamed;
}

void ArmUnnamed(int fd, const std::string& spare, const std::string& part) {
  g_armed = 0;
  g_fd = fd;
  std::snprintf(g_link, sizeof g_link, "/proc/self/fd/%d", fd);
  if (CopyPath(g_spare, spare) && CopyPath(g_part, part)) g_armed = kArmedUnnamed;
}

void ArmInPlace(const std::string& part) {
  g_armed = 0;
  if (CopyPath(g_part, part)) g_armed = kArmedInPlace;
}

void Disarm() { g_armed = 0; }

void CatchSignals() { AddInterruptAction(KeepPartOnInterrupt); }

void ReleaseSignals() {
  Disarm();
  RemoveInterruptAction(KeepPartOnInterrupt);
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

// An existing file's permission bits, and as root its owner and group, go to its successor.
void TakeOverMode(int fd, const std::string& name) {
  struct stat old {};
  if (::lstat(name.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return;
  if (::geteuid() == 0 && ::fchown(fd, old.st_uid, old.st_gid) != 0) return;
  ::fchmod(fd, old.st_mode & 0777);
}

}  // namespace


SavedFile::~SavedFile() { Discard(); }

bool SavedFile::Open(const char* name, Temporary kind) {
  Discard();
  error_ = 0;
  sparesPart_ = false;
  // A size limit makes a write fail instead of ending the process.
  ::signal(SIGXFSZ, SIG_IGN);
  Where where = Locate(name);
  switch (where.kind) {
    case Where::Refused:
      return Failed(where.error);
    case Where::Descriptor: {
      int fd = ::fcntl(where.fd, F_DUPFD_CLOEXEC, 0);
      if (fd < 0) return Failed(errno);
      file_ = fd;
      mode_ = Mode::Device;
      return true;
    }
    case Where::Stream: {
      // Without O_NONBLOCK a FIFO without a reader would hold the open forever.
      int fd = ::open(where.path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) return Failed(errno);
      int flags = ::fcntl(fd, F_GETFL);
      if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
      file_ = fd;
      mode_ = Mode::Device;
      return true;
    }
    case Where::System: {
      int fd = ::open(where.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
      if (fd < 0) return Failed(errno);
      file_ = fd;
      mode_ = Mode::InPlace;
      return true;
    }
    case Where::File:
      break;
  }
  name_ = where.path;
  part_ = name_ + kPartSuffix;
  directory_ = DirectoryOf(name_);
  struct stat existing {};
  bool exists = ::lstat(name_.c_str(), &existing) == 0;
  // A file the user may not write is not replaced behind their back.
  if (exists && S_ISREG(existing.st_mode) && ::access(name_.c_str(), W_OK) != 0) return Failed(errno);
  if (OpenTemporary(kind)) return true;
  int why = errno;
  // The directory takes no new file: an existing regular file is written where it is.
  if ((why == EACCES || why == EPERM || why == EROFS) && exists && S_ISREG(existing.st_mode)) {
    int fd = ::open(name_.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Failed(errno);
    file_ = fd;
    mode_ = Mode::InPlace;
    return true;
  }
  return Failed(why);
}

bool SavedFile::OpenTemporary(Temporary kind) {
  {
    HeldSignals held;
    g_floor = partFloor_ ? static_cast<long long>(std::min<std::uint64_t>(*partFloor_, LLONG_MAX)) : -1;
  }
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
        CatchSignals();
        HeldSignals held;
        ArmUnnamed(fd, TemporaryName(directory_), part_);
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
      Arm(path, part_);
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

bool SavedFile::TakePart(const char* name) {
  Discard();
  // A size limit makes a write fail instead of ending the process.
  ::signal(SIGXFSZ, SIG_IGN);
  Where where = Locate(name);
  if (where.kind != Where::File) return false;
  std::string part = where.path + kPartSuffix;
  struct stat s {};
  if (::lstat(where.path.c_str(), &s) == 0 && S_ISREG(s.st_mode) && ::access(where.path.c_str(), W_OK) != 0) {
    return false;
  }
  // A link of the part's name is no part of ours; O_NONBLOCK keeps a FIFO from holding the open.
  int fd = ::open(part.c_str(), O_RDWR | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat opened {};
  struct stat folder {};
  // A second name (a hard link) would carry the appended bytes to a file elsewhere.
  bool ours = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_nlink == 1 &&
              ::stat(DirectoryOf(where.path).c_str(), &folder) == 0;
  // Where others may add names, a part of another user's could be a planter's bytes.
  if (ours && (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    ours = opened.st_uid == ::geteuid() || opened.st_uid == 0;
  }
  // Held while this run appends: a run of the same name at the same time sees no part.
  if (!ours || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::lseek(fd, 0, SEEK_END) < 0) {
    ::close(fd);
    return false;
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  name_ = where.path;
  part_ = part;
  directory_ = DirectoryOf(name_);
  file_ = fd;
  mode_ = Mode::Named;
  temporary_ = part_;
  taken_ = true;
  CatchSignals();
  ArmInPlace(part_);
  partSize_ = static_cast<std::uint64_t>(opened.st_size);
  char value[1024];
  ssize_t n = ::fgetxattr(fd, kValidatorAttribute, value, sizeof value);
  if (n > 0) validator_.assign(value, static_cast<std::size_t>(n));
  return true;
}

bool SavedFile::StartOver() {
  error_ = 0;
  if (!taken_) return false;
  if (::ftruncate(Fd(file_), 0) != 0 || ::lseek(Fd(file_), 0, SEEK_SET) != 0) return Failed(errno);
  partSize_ = 0;
  validator_.clear();
  return true;
}

bool SavedFile::SetValidator(const char* value) {
  if (!keepsPart()) return false;
  if (value == nullptr || *value == '\0') {
    return ::fremovexattr(Fd(file_), kValidatorAttribute) == 0 || errno == ENODATA;
  }
  return ::fsetxattr(Fd(file_), kValidatorAttribute, value, std::strlen(value), 0) == 0;
}

bool SavedFile::Write(const char* bytes, std::size_t n) {
  if (file_ < 0) return false;
  while (n > 0) {
    ssize_t written = ::write(Fd(file_), bytes, n < SSIZE_MAX ? n : SSIZE_MAX);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return Failed(written < 0 ? errno : 0);
    bytes += written;
    n -= static_cast<std::size_t>(written);
  }
  return true;
}

std::intptr_t SavedFile::DirectFile() const {
  // A pipe or a device may refuse what a regular file takes.
  return mode_ == Mode::Device ? -1 : file_;
}

bool SavedFile::GiveName(bool whole) {
  bool kept = false;
  int why = 0;
  switch (mode_) {
    case Mode::None:
      return false;
    case Mode::InPlace:
    case Mode::Device:
      // A file system may tell a failed write only at the close.
      kept = ::close(Fd(file_)) == 0;
      if (!kept) why = errno;
      file_ = -1;
      break;
    case Mode::Unnamed:
    case Mode::Named: {
      TakeOverMode(Fd(file_), name_);
      if (whole) ::fremovexattr(Fd(file_), kValidatorAttribute);
      if (mode_ == Mode::Unnamed) {
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", Fd(file_));
        for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
          std::string path = TemporaryName(directory_);
          HeldSignals held;
          if (::linkat(AT_FDCWD, link, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            Arm(path, part_);
            temporary_ = path;
            break;
          }
          why = errno;
          if (why != EEXIST) break;
        }
      }
      bool closed = ::close(Fd(file_)) == 0;
      if (!closed) why = errno;
      file_ = -1;
      if (closed && !temporary_.empty()) {
        HeldSignals held;
        // A taken part that stays the part is where it belongs already.
        kept = (taken_ && !whole) || ::rename(temporary_.c_str(), (whole ? name_ : part_).c_str()) == 0;
        if (!kept) why = errno;
        if (kept) {
          Disarm();
          // What an earlier run left of this body is done with, unless this body is no
          // successor of it.
          if (whole && !taken_ && !sparesPart_) ::unlink(part_.c_str());
          temporary_.clear();
        }
      }
      break;
    }
  }
  if (kept) {
    ReleaseSignals();
    return true;
  }
  return Failed(why);
}

bool SavedFile::Failed(int error) {
  if (error != 0) error_ = error;
  return false;
}

void SavedFile::TellInterruptsOn(std::FILE* stream) {
  int fd = stream != nullptr ? ::fileno(stream) : -1;
  g_tellFd = fd >= 0 ? fd : STDOUT_FILENO;
}

std::string SavedFile::failure() const { return error_ != 0 ? std::strerror(error_) : ""; }

void SavedFile::DirectWriteFailed() { Failed(errno); }

void SavedFile::Discard() {
  if (file_ >= 0) ::close(Fd(file_));
  file_ = -1;
  if (!temporary_.empty()) {
    // A taken part stands under its own name: what it holds stays, and it was armed only
    // to be told (a body beside it may be armed in its place).
    if (!taken_) {
      HeldSignals held;
      ::unlink(temporary_.c_str());
      Disarm();
    }
    temporary_.clear();
  }
  if (mode_ != Mode::None && !taken_) ReleaseSignals();
  // A taken part is armed only to be told, and only while no body beside it is armed.
  if (taken_ && g_armed == kArmedInPlace && part_ == g_part) ReleaseSignals();
  mode_ = Mode::None;
  taken_ = false;
  partSize_ = 0;
  validator_.clear();
}
