// progress_terminal_test.cc - the built binary with standard error on a pseudo-terminal, on a
// file, and sharing the terminal with standard output, against a slow scripted server.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/loopback_server.h"

namespace {

using looptest::Fragment;
using looptest::Reply;
using looptest::ScriptedServer;

using Clock = std::chrono::steady_clock;

constexpr int kRunTimeoutMs = 30000;
constexpr unsigned short kColumns = 80;

enum class Where {
  StderrToFile,                 // standard output on a pipe, standard error on a file
  StdoutToTerminalStderrToFile,  // as "quorp url 2>log" in a terminal
  StderrToTerminal,             // standard output on a pipe, standard error on the terminal
  BothToTerminal,               // both on the terminal, as a person runs it
};

bool ErrToFile(Where where) { return where == Where::StderrToFile || where == Where::StdoutToTerminalStderrToFile; }
bool OutToTerminal(Where where) {
  return where == Where::BothToTerminal || where == Where::StdoutToTerminalStderrToFile;
}

struct TerminalRun {
  std::string out;       // the pipe's bytes: standard output unless it is on the terminal
  std::string terminal;  // every byte the terminal received
  std::string errFile;   // the file's bytes when standard error goes to one
  int exitStatus = -1;
  bool timedOut = false;
};

int MillisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

void SetColumns(int fd, unsigned short columns) {
  winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;
  ::ioctl(fd, TIOCSWINSZ, &size);
}

// Opens a terminal pair whose output is passed on raw (no "\n" to "\r\n").
bool OpenTerminal(int* master, int* slave, unsigned short columns) {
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
// time-out.
TerminalRun RunQuorp(Where where, const std::vector<std::string>& args, const std::string& dir,
                     const std::string& errPath, Width width = {}) {
  TerminalRun result;
  int master = -1;
  int slave = -1;
  if (!OpenTerminal(&master, &slave, width.columns)) return result;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return result;
  int err = slave;
  if (ErrToFile(where)) err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // A checker such as valgrind, as the other child runs take it (see RunChild).
  std::vector<std::string> words;
  if (const char* prefix = std::getenv("QUORP_CHILD_PREFIX")) {
    std::istringstream split(prefix);
    for (std::string word; split >> word;) words.push_back(word);
  }
  words.push_back(QUORP_BINARY);
  words.insert(words.end(), args.begin(), args.end());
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
      if (width.resizeTo != 0 && result.terminal.find("Received ") != std::string::npos) {
        SetColumns(master, width.resizeTo);  // the terminal tells its session with SIGWINCH
        width.resizeTo = 0;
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
  if (ErrToFile(where)) result.errFile = looptest::ReadFile(errPath).value_or("<missing>");
  return result;
}

// What a terminal of `columns` shows after the bytes: "\r" to the line's start, "\n" down a
// line, any other byte written over the cell under the cursor. A byte after the last column
// goes to the next line first, where "\r" cannot take it back. Blanks at a line's end do not
// show.
std::vector<std::string> Screen(const std::string& bytes, std::size_t columns = kColumns) {
  std::vector<std::string> lines(1);
  std::size_t row = 0;
  std::size_t column = 0;
  for (char c : bytes) {
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      if (++row == lines.size()) lines.emplace_back();
    } else {
      if (column == columns) {
        column = 0;
        if (++row == lines.size()) lines.emplace_back();
      }
      std::string& line = lines[row];
      if (line.size() <= column) line.resize(column + 1, ' ');
      line[column++] = c;
    }
  }
  for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
  return lines;
}

// The body comes in six pieces 150 ms apart, so a line is due after each.
Reply SlowBody(const std::string& header, const std::vector<std::string>& pieces) {
  Reply reply;
  reply.fragments.push_back({header, 0});
  for (const std::string& piece : pieces) reply.fragments.push_back({piece, 150});
  return reply;
}

struct SlowCase {
  const char* label;
  std::string header;
  std::vector<std::string> pieces;  // as sent
  std::string body;                 // as saved
  bool lengthKnown;                 // the line shows " of 5.9 KiB (n%)"
};

void PrintTo(const SlowCase& c, std::ostream* os) { *os << c.label; }

std::vector<SlowCase> SlowCases() {
  std::vector<std::string> plain;
  for (char c = 'a'; c < 'g'; ++c) plain.emplace_back(1000, c);
  std::string body;
  for (const std::string& piece : plain) body += piece;
  std::vector<std::string> chunked;
  for (const std::string& piece : plain) chunked.push_back("3e8\r\n" + piece + "\r\n");
  chunked.back() += "0\r\n\r\n";
  return {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 6000\r\n\r\n", plain, body, true},
      {"no length", "HTTP/1.1 200 OK\r\n\r\n", plain, body, false},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", chunked, body, false},
  };
}

class ProgressOnTerminal : public ::testing::TestWithParam<SlowCase> {
 protected:
  // Runs once with standard error on a file (the reference) and once as `where` says,
  // against one server so that both print the same port.
  void RunBoth(Where where, Width width = {}) {
    const SlowCase& c = GetParam();
    ScriptedServer server({SlowBody(c.header, c.pieces), SlowBody(c.header, c.pieces)});
    ASSERT_TRUE(server.ok());
    const std::vector<std::string> args{"-f", "body.bin", server.Url("/slow")};
    reference = RunQuorp(Where::StderrToFile, args, plainDir.path(), errDir / "stderr");
    watched = RunQuorp(where, args, watchedDir.path(), errDir / "unused", width);
    server.Stop();
    for (const TerminalRun* run : {&reference, &watched}) {
      EXPECT_FALSE(run->timedOut);
      EXPECT_EQ(run->exitStatus, 0);
    }
    EXPECT_TRUE(looptest::ReadFile(plainDir / "body.bin") == c.body);
    EXPECT_TRUE(looptest::ReadFile(watchedDir / "body.bin") == c.body);
    EXPECT_NE(reference.out.find("[Saving file as body.bin]\r\n"), std::string::npos) << reference.out;
  }

  // What each "\r" of a drawing starts.
  static std::vector<std::string> Parts(const std::string& drawing) {
    std::vector<std::string> parts;
    for (std::size_t at = 0; at + 1 < drawing.size();) {
      std::size_t next = drawing.find('\r', at + 1);
      parts.push_back(drawing.substr(at + 1, next - at - 1));
      at = next;
    }
    return parts;
  }

  // The drawing: one or more lines, each "\r" and the text (blanks after it cover a longer
  // line before), then "\r", as many blanks as the widest line, "\r". The parts, the clear
  // last, go to *drawn.
  void ExpectDrawnAndCleared(const std::string& drawing, std::size_t columns = kColumns) {
    ASSERT_GE(drawing.size(), 2u) << "nothing was drawn";
    ASSERT_EQ(drawing.front(), '\r') << drawing;
    ASSERT_EQ(drawing.back(), '\r') << drawing;
    std::vector<std::string> parts = Parts(drawing);
    ASSERT_GE(parts.size(), 2u) << drawing;
    const std::string clear = parts.back();
    parts.pop_back();
    std::size_t widest = 0;
    for (const std::string& part : parts) {
      SCOPED_TRACE(part);
      widest = std::max(widest, part.size());
      std::string text = part.substr(0, part.find_last_not_of(' ') + 1);
      EXPECT_EQ(text.rfind("Received ", 0), 0u);
      if (columns == kColumns) {
        EXPECT_NE(text.find("/s, 0:0"), std::string::npos);
        if (GetParam().lengthKnown) {
          EXPECT_NE(text.find(" of 5.9 KiB ("), std::string::npos);
          EXPECT_NE(text.find(" left"), std::string::npos);
        } else {
          EXPECT_EQ(text.find(" of "), std::string::npos);
        }
      }
      EXPECT_EQ(text.find_first_of("\n\x1b"), std::string::npos);
    }
    EXPECT_EQ(clear, std::string(widest, ' ')) << "the clearing blanks cover the widest line";
    EXPECT_LT(widest, columns);
    EXPECT_EQ(Screen(drawing, columns), std::vector<std::string>{""});
  }

  looptest::TempDir plainDir;
  looptest::TempDir watchedDir;
  looptest::TempDir errDir;
  TerminalRun reference;
  TerminalRun watched;
};

TEST_P(ProgressOnTerminal, RedirectedStandardErrorGetsNothing) {
  RunBoth(Where::StdoutToTerminalStderrToFile);
  EXPECT_EQ(reference.errFile, "");
  EXPECT_EQ(watched.errFile, "");
  EXPECT_EQ(watched.terminal, reference.out);
  EXPECT_EQ(watched.out, "");
}

TEST_P(ProgressOnTerminal, LineIsDrawnOnStandardErrorAndCleared) {
  RunBoth(Where::StderrToTerminal);
  EXPECT_EQ(watched.out, reference.out) << "standard output carries no progress";
  ExpectDrawnAndCleared(watched.terminal);
}

TEST_P(ProgressOnTerminal, SharedTerminalEndsAsWithoutProgress) {
  RunBoth(Where::BothToTerminal);
  EXPECT_EQ(watched.out, "");
  // Standard output's bytes with the drawing between the response and the saving line.
  std::size_t saving = reference.out.find("[Saving file as");
  ASSERT_NE(saving, std::string::npos);
  const std::string before = reference.out.substr(0, saving);
  const std::string after = reference.out.substr(saving);
  ASSERT_GT(watched.terminal.size(), before.size() + after.size());
  EXPECT_EQ(watched.terminal.substr(0, before.size()), before);
  EXPECT_EQ(watched.terminal.substr(watched.terminal.size() - after.size()), after);
  ExpectDrawnAndCleared(watched.terminal.substr(before.size(), watched.terminal.size() - before.size() - after.size()));
  EXPECT_EQ(Screen(watched.terminal), Screen(reference.out));
}

// 30 columns, as in a narrow pane: the line is shortened rather than wrapped, and the
// screen ends as it would without it.
TEST_P(ProgressOnTerminal, NarrowTerminalEndsAsWithoutProgress) {
  RunBoth(Where::BothToTerminal, {30, 0});
  std::size_t saving = reference.out.find("[Saving file as");
  ASSERT_NE(saving, std::string::npos);
  const std::string before = reference.out.substr(0, saving);
  const std::string after = reference.out.substr(saving);
  ASSERT_GT(watched.terminal.size(), before.size() + after.size());
  ExpectDrawnAndCleared(watched.terminal.substr(before.size(), watched.terminal.size() - before.size() - after.size()),
                        30);
  EXPECT_EQ(Screen(watched.terminal, 30), Screen(reference.out, 30));
}

// Narrowed from 80 to 30 columns after the first line: the lines drawn after the notice fit
// the new width, and the download is not disturbed by it.
TEST_P(ProgressOnTerminal, ResizedTerminalIsFollowed) {
  RunBoth(Where::StderrToTerminal, {kColumns, 30});
  EXPECT_EQ(watched.out, reference.out);
  ASSERT_EQ(watched.terminal.back(), '\r');
  const std::vector<std::string> parts = Parts(watched.terminal);
  ASSERT_GE(parts.size(), 3u) << "a line after the resize: " << watched.terminal;
  EXPECT_GT(parts.front().size(), 29u) << "the first line is drawn for 80 columns";
  EXPECT_LE(parts[parts.size() - 2].size(), 29u) << "the last line is drawn for 30";
  EXPECT_EQ(parts.back(), std::string(parts.back().size(), ' '));
  EXPECT_LE(parts.back().size(), 29u) << "the clear stays within 30 columns";
}

INSTANTIATE_TEST_SUITE_P(Bodies, ProgressOnTerminal, ::testing::ValuesIn(SlowCases()),
                         [](const ::testing::TestParamInfo<SlowCase>& info) {
                           std::string name = info.param.label;
                           for (char& c : name) {
                             if (c == ' ') c = '_';
                           }
                           return name;
                         });

}  // namespace
