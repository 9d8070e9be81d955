// standard_output_test.cc - "-f /dev/stdout" with standard output on a file, a pipe and a
// pseudo-terminal, as root and as nobody, in a private mount namespace with its own /dev:
// the body follows the console lines in the stream, and the links in /dev stay links.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/download_expect.h"
#include "support/loopback_server.h"

namespace {

using downloadtest::Printed;
using downloadtest::Request;
using downloadtest::Saving;
using looptest::Answer;
using looptest::ScriptedServer;

constexpr int kNobody = 65534;
// The child's own exit statuses for what went wrong before or after quorp.
constexpr int kNoNamespace = 90;
constexpr int kLinkReplaced = 91;

enum class Sink { File, Pipe, Terminal };

struct OutputCase {
  const char* name;
  Sink sink;
  bool asNobody;
};
void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

const char* const kLinks[][2] = {
    {"/dev/fd", "/proc/self/fd"},
    {"/dev/stdin", "/proc/self/fd/0"},
    {"/dev/stdout", "/proc/self/fd/1"},
    {"/dev/stderr", "/proc/self/fd/2"},
};

// In the child, before quorp: a private mount namespace whose /dev holds only the
// descriptor links. False when the system allows none.
bool OwnDev() {
  if (::unshare(CLONE_NEWNS) != 0) return false;
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  if (::mount("tmpfs", "/dev", "tmpfs", MS_NOSUID, "mode=0755") != 0) return false;
  for (const auto& link : kLinks) {
    if (::symlink(link[1], link[0]) != 0) return false;
  }
  return true;
}

// Still the links they were, and nothing beside them.
bool DevUntouched() {
  for (const auto& link : kLinks) {
    struct stat s {};
    if (::lstat(link[0], &s) != 0 || !S_ISLNK(s.st_mode)) return false;
  }
  DIR* folder = ::opendir("/dev");
  if (folder == nullptr) return false;
  int names = 0;
  while (dirent* entry = ::readdir(folder)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) ++names;
  }
  ::closedir(folder);
  return names == static_cast<int>(sizeof kLinks / sizeof kLinks[0]);
}

class StandardOutput : public ::testing::TestWithParam<OutputCase> {
 protected:
  looptest::TempDir dir;
};

TEST_P(StandardOutput, TakesTheBodyAfterTheConsole) {
  const OutputCase& c = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "a private mount namespace needs root";
  if (::access("/proc/self/fd/0", F_OK) != 0) GTEST_SKIP() << "no /proc here";
  if (c.asNobody) {
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);  // nobody runs in it
  }
  std::string body(3000, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + 1);
  const std::string header = "HTTP/1.1 200 OK\r\nContent-Length: 3000\r\n\r\n";
  ScriptedServer server({Answer(header + body)});
  ASSERT_TRUE(server.ok());

  // Everything the child needs is made before fork: the test has threads. Nobody runs a
  // copy, since the checkout may lie where only its owner may enter.
  looptest::TempDir copy;
  std::string program = QUORP_BINARY;
  if (c.asNobody) {
    program = looptest::CopyForAnyone(QUORP_BINARY, copy);
    ASSERT_FALSE(program.empty());
  }
  std::vector<std::string> words = looptest::ChildCommand(program, {"-f", "/dev/stdout", server.Url("/f")});
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  int out = -1;     // what the child's standard output is
  int reader = -1;  // where the test reads it, -1 for the file
  std::string file = dir / "out";
  switch (c.sink) {
    case Sink::File:
      out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      break;
    case Sink::Pipe: {
      int ends[2];
      ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
      reader = ends[0];
      out = ends[1];
      break;
    }
    case Sink::Terminal: {
      reader = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      ASSERT_GE(reader, 0);
      ASSERT_EQ(::grantpt(reader), 0);
      ASSERT_EQ(::unlockpt(reader), 0);
      out = ::open(::ptsname(reader), O_RDWR | O_NOCTTY | O_CLOEXEC);
      ASSERT_GE(out, 0);
      // Raw: the terminal passes every byte as it is, CR LF included.
      termios mode {};
      ASSERT_EQ(::tcgetattr(out, &mode), 0);
      ::cfmakeraw(&mode);
      ASSERT_EQ(::tcsetattr(out, TCSANOW, &mode), 0);
      if (c.asNobody) {
        ASSERT_EQ(::fchown(out, kNobody, kNobody), 0);
      }
      break;
    }
  }
  ASSERT_GE(out, 0);
  std::string where = dir.path();

  std::fflush(nullptr);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!OwnDev()) ::_exit(kNoNamespace);
    pid_t quorp = ::fork();
    if (quorp < 0) ::_exit(kNoNamespace);
    if (quorp == 0) {
      if (::dup2(out, STDOUT_FILENO) < 0 || ::chdir(where.c_str()) != 0) ::_exit(127);
      if (c.asNobody && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
        ::_exit(127);
      }
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    int status = 0;
    if (::waitpid(quorp, &status, 0) != quorp) ::_exit(kNoNamespace);
    if (!DevUntouched()) ::_exit(kLinkReplaced);
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }
  ::close(out);

  std::string got;
  int status = 0;
  bool ended = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (reader >= 0) {
      pollfd wait{reader, POLLIN, 0};
      if (::poll(&wait, 1, 50) > 0) {
        char block[4096];
        ssize_t n = ::read(reader, block, sizeof block);
        if (n > 0) {
          got.append(block, static_cast<std::size_t>(n));
          continue;
        }
      }
    } else {
      ::usleep(20000);
    }
    if (ended) break;  // one more read after the end drains what is left
    ended = ::waitpid(child, &status, WNOHANG) == child;
  }
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  if (reader >= 0) ::close(reader);
  server.Stop();
  ASSERT_TRUE(ended) << "the child did not end within 30 s";
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == kNoNamespace) GTEST_SKIP() << "no private mount namespace with its own /dev here";
  EXPECT_NE(WEXITSTATUS(status), kLinkReplaced) << "a link in /dev was replaced";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  if (c.sink == Sink::File) got = looptest::ReadFile(file).value_or("<missing>");
  std::string request = Request("/f", "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_TRUE(got == Printed({"127.0.0.1", server.port(), request, header}) + body + Saving("/dev/stdout"))
      << got.size() << " bytes:\n" << got.substr(0, 600);
  EXPECT_EQ(looptest::ListDir(dir.path()), c.sink == Sink::File ? std::vector<std::string>{"out"}
                                                                 : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, StandardOutput,
                         ::testing::Values(OutputCase{"FileAsRoot", Sink::File, false},
                                           OutputCase{"FileAsNobody", Sink::File, true},
                                           OutputCase{"PipeAsRoot", Sink::Pipe, false},
                                           OutputCase{"PipeAsNobody", Sink::Pipe, true},
                                           OutputCase{"TerminalAsRoot", Sink::Terminal, false},
                                           OutputCase{"TerminalAsNobody", Sink::Terminal, true}),
                         [](const ::testing::TestParamInfo<OutputCase>& info) { return std::string(info.param.name); });

}  // namespace
