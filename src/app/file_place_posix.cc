// file_place_posix.cc - where a name to save under leads on POSIX.
#include "app/file_place_posix.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kMaxLinks = 40;  // as the system follows at most

Where RefusedFor(int error) { return {Where::Refused, "", -1, error}; }

bool StartsWith(const char* text, const char* start) { return std::strncmp(text, start, std::strlen(start)) == 0; }

// /dev and /proc hold the system's own names, which no download replaces.
bool UnderSystem(const std::string& directory) {
  char real[PATH_MAX];
  if (::realpath(directory.c_str(), real) == nullptr) return false;
  for (const char* top : {"/dev", "/proc"}) {
    std::size_t n = std::strlen(top);
    if (std::strncmp(real, top, n) == 0 && (real[n] == '\0' || real[n] == '/')) return true;
  }
  return false;
}

// The descriptor that a name such as /dev/stdout or /proc/self/fd/3 stands for; -1 for any
// other name.
int DescriptorNamed(const std::string& path) {
  const char* text = path.c_str();
  if (path == "/dev/stdin") return 0;
  if (path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  char own[32];
  std::snprintf(own, sizeof own, "/proc/%d/fd/", static_cast<int>(::getpid()));
  const char* number = nullptr;
  for (const char* start : {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/", static_cast<const char*>(own)}) {
    if (StartsWith(text, start)) number = text + std::strlen(start);
  }
  if (number == nullptr || *number == '\0') return -1;
  long fd = 0;
  for (const char* p = number; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9' || fd > INT_MAX / 10) return -1;
    fd = fd * 10 + (*p - '0');
  }
  return static_cast<int>(fd);
}

Where SystemName(const std::string& path) {
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0) return errno == ENOENT ? Where{Where::System, path} : RefusedFor(errno);
  int fd = DescriptorNamed(path);
  struct stat open {};
  // The name leads to that descriptor's file: it is written through the descriptor, after
  // what this process has written there already (a shell's "> file" included).
  if (fd >= 0 && ::fstat(fd, &open) == 0 && open.st_dev == named.st_dev && open.st_ino == named.st_ino) {
    return {Where::Descriptor, path, fd};
  }
  if (S_ISDIR(named.st_mode)) return RefusedFor(EISDIR);
  return {S_ISREG(named.st_mode) ? Where::System : Where::Stream, path};
}

}  // namespace

std::string DirectoryOf(const std::string& name) {
  std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

bool MayBePlanted(const std::string& directory) {
  struct stat folder {};
  if (::stat(directory.c_str(), &folder) != 0) return true;
  if ((folder.st_mode & (S_IWGRP | S_IWOTH)) != 0) return true;
  return folder.st_uid != ::geteuid() && folder.st_uid != 0;
}

Where Locate(std::string path) {
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    std::string directory = DirectoryOf(path);
    if (UnderSystem(directory)) return SystemName(path);
    struct stat s {};
    if (::lstat(path.c_str(), &s) != 0) return errno == ENOENT ? Where{Where::File, path} : RefusedFor(errno);
    if (S_ISDIR(s.st_mode)) return RefusedFor(EISDIR);
    if (S_ISREG(s.st_mode)) return {Where::File, path};
    if (!S_ISLNK(s.st_mode)) return {Where::Stream, path};
    if (MayBePlanted(directory)) return {Where::File, path};  // the link itself is replaced
    char target[PATH_MAX];
    ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0) return RefusedFor(n < 0 ? errno : 0);
    target[n] = '\0';
    path = target[0] == '/' ? std::string(target) : directory + "/" + target;
  }
  return RefusedFor(ELOOP);
}

