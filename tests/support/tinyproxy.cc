// tinyproxy.cc - a real HTTP proxy for the tests: tinyproxy on 127.0.0.1, on an explicit port,
// from a configuration file written for it, ended by its pid.
#include "support/tinyproxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace looptest {

namespace {

// Runs a tinyproxy child process for as long as the object lives. The constructor picks a free
// port and calls Start, which writes the configuration, forks, and polls until the port accepts a
// connection. port_ is set only after that, so it doubles as the sign of success, while pid_ is
// positive only while there is a child to reap.
constexpr char kProgram[] = "/usr/bin/tinyproxy";
constexpr int kStartMs = 5000;
constexpr int kStopMs = 3000;

bool Accepts(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  ::close(fd);
  return connected;
}

}  // namespace

bool Tinyproxy::Installed() { return ::access(kProgram, X_OK) == 0; }

Tinyproxy::Tinyproxy(const std::string& credentials) {
  if (!Installed()) return;
  // A port held and let go can be taken before the proxy binds it: then another one.
  for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
    std::uint16_t port = 0;
    int held = HoldExplicitPort(&port);
    if (held < 0) return;
    ::close(held);
    if (Start(credentials, port)) port_ = port;
  }
}

// The body runs before dir_ is destroyed, so the proxy has ended before its configuration and log
// are removed.
Tinyproxy::~Tinyproxy() { Stop(); }

bool Tinyproxy::Start(const std::string& credentials, std::uint16_t port) {
  std::string config = "Port " + std::to_string(port) +
                       "\nListen 127.0.0.1\nTimeout 20\nMaxClients 20\nAllow 127.0.0.1\nDisableViaHeader Yes\n"
                       "LogLevel Warning\nLogFile \"" + dir_ / "log" + "\"\n";
  if (!credentials.empty()) config += "BasicAuth " + credentials + "\n";
  if (!WriteFile(dir_ / "tinyproxy.conf", config)) return false;
  // With -d the proxy stays in the foreground, so the forked pid is the proxy's own. argv points
  // into words, which must not change before the exec.
  std::vector<std::string> words = {kProgram, "-d", "-c", dir_ / "tinyproxy.conf"};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (pid_ < 0) return false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // An early exit, such as 127 after a failed exec, ends the wait at once. The child is now
    // reaped, so pid_ is cleared to keep Stop from signalling a reused pid.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    if (Accepts(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Stop();
  return false;
}

void Tinyproxy::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  // Allows about 3 s, in 300 polls of 10 ms, before SIGKILL.
  for (int waited = 0; waited < kStopMs; waited += 10) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace looptest
