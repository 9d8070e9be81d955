// terminal_child.h - runs the built binary with its standard output and error on a
// pseudo-terminal, a pipe or a file, and collects what each received.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/loopback_server.h"

namespace terminaltest {

using Clock = std::chrono::steady_clock;

inline constexpr int kRunTimeoutMs = 30000;
inline constexpr unsigned short kColumns = 80;

enum class Where {
  StderrToFile,                 // standard output on a pipe, standard error on a file
  StdoutToTerminalStderrToFile,  // as "quorp url 2>log" in a terminal
  StderrToTerminal,             // standard output on a pipe, standard error on the terminal
  BothToTerminal,               // both on the terminal, as a person runs it
};

inline bool ErrToFile(Where where) { return where == Where::StderrToFile || where == Where::StdoutToTerminalStderrToFile; }
inline bool OutToTerminal(Where where) {
  return where == Where::BothToTerminal || where == Where::StdoutToTerminalStderrToFile;
}

// When the pipe had received how many bytes.
struct Stamp {
  Clock::time_point at;
  std::size_t size;
};

struct TerminalRun {
  std::string out;       // the pipe's bytes: standard output unless it is on the terminal
  std::vector<Stamp> outStamps;  // one for each read from the pipe
  std::string terminal;  // every byte the terminal received
  std::string errFile;   // the file's bytes when standard error goes to one
  int exitStatus = -1;
  int signal = 0;  // the signal that ended the child, 0 when none did
  bool timedOut = false;
};

inline int MillisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

inline void SetColumns(int fd, unsigned short columns) {
  winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;
  ::ioctl(fd, TIOCSWINSZ, &size);
}

// Opens a terminal pair whose output is passed on raw (no "\n" to "\r\n").
inline bool OpenTerminal(int* master, int* slave, unsigned short columns) {
  *master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (*master < 0) return false;
  char name[128];
  if (::grantpt(*master) != 0 || ::unlockpt(*master) != 0 || ::ptsname_r(*master, name, sizeof name) != 0) {
    ::close(*master);
    return false;
  }
  *slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (*slave < 0) {
    ::close(*master);
    return false;
  }
  termios mode{};
  ::tcgetattr(*slave, &mode);
  mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  ::tcsetattr(*slave, TCSANOW, &mode);
  SetColumns(*slave, columns);
  return true;
}

// The terminal's width, and the one it is resized to once the first line has been drawn
// (0: never resized).
struct Width {
  unsigned short columns = kColumns;
  unsigned short resizeTo = 0;
};

// Runs the binary in dir with its output where `where` says, killed by its pid after the
// time-out; interrupt, when not 0, is sent to it once the terminal shows a line.
inline TerminalRun RunQuorp(Where where, const std::vector<std::string>& args, const std::string& dir,
                     const std::string& errPath, Width width = {}, int interrupt = 0) {
  TerminalRun result;
  int master = -1;
  int slave = -1;
  if (!OpenTerminal(&master, &slave, width.columns)) return result;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return result;
  int err = slave;
  if (ErrToFile(where)) err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // A checker such as valgrind, as the other child runs take it.
  std::vector<std::string> words = looptest::ChildCommand(QUORP_BINARY, args);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec: the parent has threads. A session
    // of its own makes the terminal the child's controlling one, as in a shell.
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    int input = ::open("/dev/null", O_RDONLY);
    int output = OutToTerminal(where) ? slave : out[1];
    if (input < 0 || err < 0 || ::dup2(input, STDIN_FILENO) < 0 || ::dup2(output, STDOUT_FILENO) < 0 ||
        ::dup2(err, STDERR_FILENO) < 0 || ::chdir(dir.c_str()) != 0) {
      ::_exit(127);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(slave);
  ::close(out[1]);
  if (err != slave && err >= 0) ::close(err);
  if (pid < 0) {
    ::close(master);
    ::close(out[0]);
    return result;
  }

  // Both ends are read until they close; the terminal's master reports EIO then. Neither is
  // closed before the child has exited: closing the master would hang up its terminal.
  auto deadline = Clock::now() + std::chrono::milliseconds(kRunTimeoutMs);
  pollfd ends[2] = {{out[0], POLLIN, 0}, {master, POLLIN, 0}};
  std::string* into[2] = {&result.out, &result.terminal};
  while (ends[0].fd >= 0 || ends[1].fd >= 0) {
    int left = MillisecondsLeft(deadline);
    if (left == 0) {
      result.timedOut = true;
      break;
    }
    int n = ::poll(ends, 2, left);
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < 2 && n > 0; ++i) {
      if (ends[i].fd < 0 || ends[i].revents == 0) continue;
      char block[4096];
      ssize_t got = ::read(ends[i].fd, block, sizeof block);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ends[i].fd = -1;
        continue;
      }
      into[i]->append(block, static_cast<std::size_t>(got));
      if (i == 0) result.outStamps.push_back({Clock::now(), result.out.size()});
      if (width.resizeTo != 0 && result.terminal.find("Received ") != std::string::npos) {
        SetColumns(master, width.resizeTo);  // the terminal tells its session with SIGWINCH
        width.resizeTo = 0;
      }
      if (interrupt != 0 && result.terminal.find("Received ") != std::string::npos) {
        ::kill(pid, interrupt);
        interrupt = 0;
      }
    }
  }
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) break;
    if (result.timedOut || MillisecondsLeft(deadline) == 0) {
      result.timedOut = true;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    ::usleep(1000);
  }
  ::close(master);
  ::close(out[0]);
  if (!result.timedOut && WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (!result.timedOut && WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  if (ErrToFile(where)) result.errFile = looptest::ReadFile(errPath).value_or("<missing>");
  return result;
}

}  // namespace terminaltest
