// file_place_posix.h - where a name to save under leads on POSIX: a file replaced through a
// temporary beside it, a system name written in place, a stream, a descriptor, or nothing.
#pragma once

#include <string>

// Where a name leads, and how it is written.
struct Where {
  enum Kind {
    File,        // a regular file or none: replaced, or created, through a temporary beside it
    System,      // a regular file (or none) under /dev or /proc: written in place
    Stream,      // a FIFO, a device, a terminal: written where it is
    Descriptor,  // one of this process's descriptors, named as /dev/stdout or /proc/self/fd/N
    Refused,     // a directory, or a name that leads nowhere
  };
  Kind kind = Refused;
  std::string path;
  int fd = -1;
  int error = 0;  // Refused: why, as errno says it
};

// The folder of a name: "." for none, "/" for the root.
std::string DirectoryOf(const std::string& name);

// A link in a directory that someone other than this user and root may add names to could
// have been planted there to lead the download elsewhere.
bool MayBePlanted(const std::string& directory);

// Follows links that only this user or root could have made, at most as many as the system
// follows; one that someone else could have planted is replaced, not followed.
Where Locate(std::string path);
