// loopback_server.cc - a scripted HTTP peer on 127.0.0.1, a bounded run of a child program,
// and the captured standard output of an in-process run.
#include "support/loopback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace looptest {
namespace {

using Clock = std::chrono::steady_clock;

// Gives end-to-end tests both sides of a connection: scripted servers on loopback ports, and child
// processes run under a deadline. A ScriptedServer listens from its construction, and its thread
// then serves one Reply per connection in order, storing what each peer sent under a mutex for
// Received. RunChildWith forks the program with pipes on its standard streams, collects its
// output, and kills it when time runs out. Waits on the server side are cut into short steps so
// that Stop takes effect quickly. The rest are helpers for captured output, temporary directories
// and files.
constexpr int kLowestPort = 1024;
// Linux by default assigns automatic ports from 32768 up, so the ports tried here stay below the
// ones outgoing connections usually get.
constexpr int kHighestPort = 32767;
constexpr int kStepMs = 20;          // how often a waiting server looks at its stop flag
constexpr int kPeerWaitMs = 10000;   // the longest a server waits for its peer to act

// Rounded up: a pause of 300 ms must not end at 299.4.
int MillisecondsLeft(Clock::time_point deadline) {
  // Never negative, so callers can take 0 as "deadline passed" and hand the result to poll, where
  // a negative time would mean no limit.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<long long>(0, left.count()));
}

// Up to kStepMs for the fd to become readable: >0 readable, 0 not yet, <0 failure.
int WaitReadable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  int n = ::poll(&p, 1, std::min(ms, kStepMs));
  // An interrupted poll counts as "not yet"; callers loop and check their deadline and stop flag
  // again.
  if (n < 0 && errno == EINTR) return 0;
  return n;
}

}  // namespace

Reply Answer(std::string bytes, End end) {
  Reply reply;
  reply.fragments.push_back({std::move(bytes), 0});
  reply.end = end;
  return reply;
}

namespace {

// backlog < 0: bound only.
int BindExplicitPort(int backlog, std::uint16_t* port, Loopback on) {
  static std::atomic<unsigned> counter{0};
  // 31744 ports. The modulo wraps the search: the candidate after 32767 is normally 1024.
  constexpr int span = kHighestPort - kLowestPort + 1;
  // Parallel test processes start far apart; within a process each server moves on.
  unsigned start = static_cast<unsigned>(::getpid()) * 2654435761u + counter.fetch_add(1) * 7919u;
  for (int i = 0; i < span; ++i) {
    auto candidate = static_cast<std::uint16_t>(kLowestPort + (start + static_cast<unsigned>(i)) % span);
    int fd = ::socket(on == Loopback::V6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Also the way out when the address family is not supported, which HasIpv6Loopback turns into
    // its answer.
    if (fd < 0) return -1;
    int on1 = 1;
    // Not on a held port: another socket with the option could bind and listen beside it.
    if (backlog >= 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on1, sizeof on1);
    // Large enough and suitably aligned for either family; length tells bind which part is in use.
    sockaddr_storage at{};
    socklen_t length;
    if (on == Loopback::V6) {
      auto& v6 = reinterpret_cast<sockaddr_in6&>(at);
      v6.sin6_family = AF_INET6;
      v6.sin6_port = htons(candidate);
      v6.sin6_addr = in6addr_loopback;
      length = sizeof v6;
    } else {
      auto& v4 = reinterpret_cast<sockaddr_in&>(at);
      v4.sin_family = AF_INET;
      v4.sin_port = htons(candidate);
      v4.sin_addr.s_addr = htonl(on == Loopback::V4Second ? INADDR_LOOPBACK + 1 : INADDR_LOOPBACK);
      length = sizeof v4;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&at), length) == 0 && (backlog < 0 || ::listen(fd, backlog) == 0)) {
      *port = candidate;
      return fd;
    }
    // Saved first, because close may overwrite errno.
    int error = errno;
    ::close(fd);
    // Only a taken port is worth another try; other errors would likely meet each candidate alike.
    if (error != EADDRINUSE) return -1;
  }
  return -1;
}

}  // namespace

int ListenOnExplicitPort(int backlog, std::uint16_t* port, Loopback on) {
  // A negative backlog is raised to 0, since BindExplicitPort reads it as "do not listen".
  return BindExplicitPort(backlog < 0 ? 0 : backlog, port, on);
}

// The port is taken but nobody listens, so connections to it are refused for as long as the caller
// keeps the descriptor open.
int HoldExplicitPort(std::uint16_t* port, Loopback on) { return BindExplicitPort(-1, port, on); }

// Nothing here accepts, so finished connections pile up in the listener's queue until a further
// one gets no answer.
FullBacklog::FullBacklog(Loopback on) {
  listener_ = ListenOnExplicitPort(0, &port_, on);
  if (listener_ < 0) return;
  for (int i = 0; i < 16; ++i) {
    bool v6 = on == Loopback::V6;
    int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    fillers_.push_back(fd);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in6 to6{};
    to6.sin6_family = AF_INET6;
    to6.sin6_port = htons(port_);
    to6.sin6_addr = in6addr_loopback;
    if (v6) {
      ::connect(fd, reinterpret_cast<sockaddr*>(&to6), sizeof to6);
    } else {
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    pollfd p{fd, POLLOUT, 0};
    // A result of 0 means this connect neither completed nor failed within 200 ms, which is taken
    // as the sign of a full queue. If all 16 get a result, full_ is not set.
    if (::poll(&p, 1, 200) == 0) {
      full_ = true;
      return;
    }
  }
}

FullBacklog::~FullBacklog() {
  for (int fd : fillers_) ::close(fd);
  if (listener_ >= 0) ::close(listener_);
}

bool HasIpv6Loopback() {
  // Probed once per process by really listening on ::1; later calls reuse the answer.
  static const bool has = [] {
    std::uint16_t port = 0;
    int fd = ListenOnExplicitPort(1, &port, Loopback::V6);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
  }();
  return has;
}

// Gives the address getaddrinfo lists first, with IPv6 in brackets as a URL needs it, or an empty
// string when the lookup fails.
std::string FirstAddressOf(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || list == nullptr) return "";
  char text[INET6_ADDRSTRLEN] = "";
  std::string first;
  if (list->ai_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr, text, sizeof text);
    first = text;
  } else if (list->ai_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(list->ai_addr)->sin6_addr, text, sizeof text);
    first = std::string("[") + text + "]";
  }
  ::freeaddrinfo(list);
  return first;
}

// Listening begins before any reply is known, so a test can put the port into its replies and then
// call Start; early connections wait in the backlog.
ScriptedServer::ScriptedServer(Loopback on) : on_(on) { listener_ = ListenOnExplicitPort(16, &port_, on); }

ScriptedServer::ScriptedServer(std::vector<Reply> replies, Loopback on) : ScriptedServer(on) {
  Start(std::move(replies));
}

void ScriptedServer::Start(std::vector<Reply> replies) {
  // Does nothing without a listener or when already started. replies_ is filled before the thread
  // exists, so Serve reads it without the lock.
  if (listener_ < 0 || thread_.joinable()) return;
  replies_ = std::move(replies);
  thread_ = std::thread([this] { Serve(); });
}

ScriptedServer::~ScriptedServer() { Stop(); }

std::string ScriptedServer::Url(const std::string& path) const {
  const char* base = on_ == Loopback::V6 ? "http://[::1]:" : on_ == Loopback::V4Second ? "http://127.0.0.2:" : "http://127.0.0.1:";
  return base + std::to_string(port_) + path;
}

// The thread is joined before the listener is closed; otherwise it could poll a descriptor number
// already reused for something else. A second call finds nothing left to do.
void ScriptedServer::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) {
    ::close(listener_);
    listener_ = -1;
  }
}

// An entry appears only after its connection has been closed, so a peer that has just finished may
// not be listed yet; after Stop the list no longer changes.
std::vector<std::string> ScriptedServer::Received() {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

// Returns after the last reply; further connections are not accepted.
void ScriptedServer::Serve() {
  for (const Reply& reply : replies_) {
    int connection = -1;
    while (!Stopping()) {
      int ready = WaitReadable(listener_, kStepMs);
      if (ready < 0) return;
      if (ready == 0) continue;
      connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection >= 0) break;
    }
    if (connection < 0) return;
    std::string received;
    ServeOne(connection, reply, received);
    // Locked only for the append, so Received does not wait while a connection is being served.
    std::lock_guard<std::mutex> lock(mutex_);
    received_.push_back(std::move(received));
  }
}

void ScriptedServer::ServeOne(int connection, const Reply& reply, std::string& received) {
  // Reads what has arrived within ms; false once the peer has closed or failed.
  auto readFor = [&](int ms) {
    int ready = WaitReadable(connection, ms);
    // A time-out counts as still open; only a failed poll ends the reading here.
    if (ready <= 0) return ready == 0;
    char block[4096];
    ssize_t n = ::recv(connection, block, sizeof block, 0);
    if (n <= 0) return false;
    received.append(block, static_cast<std::size_t>(n));
    return true;
  };

  bool open = true;
  if (reply.readRequest) {
    auto deadline = Clock::now() + std::chrono::milliseconds(kPeerWaitMs);
    // Waits for the end of the header only. Body bytes are recorded if they arrive along with it
    // or during later reads.
    while (open && !Stopping() && received.find("\r\n\r\n") == std::string::npos &&
           MillisecondsLeft(deadline) > 0) {
      open = readFor(MillisecondsLeft(deadline));
    }
  }
  for (const Fragment& fragment : reply.fragments) {
    auto deadline = Clock::now() + std::chrono::milliseconds(fragment.delayMs);
    while (!Stopping() && MillisecondsLeft(deadline) > 0) {
      // Reading goes on during a pause, to record more input and notice a close. Once the peer is
      // gone the pause is slept instead, because reads would return at once and spin.
      if (open) {
        open = readFor(MillisecondsLeft(deadline));
      } else {
        ::usleep(1000 * static_cast<useconds_t>(std::min(kStepMs, MillisecondsLeft(deadline))));
      }
    }
    if (Stopping()) break;
    const char* data = fragment.bytes.data();
    std::size_t left = fragment.bytes.size();
    while (left > 0) {
      // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished peer
      // into an error instead of a SIGPIPE that would end the test program.
      ssize_t n = ::send(connection, data, left, MSG_NOSIGNAL);
      if (n <= 0) break;
      data += n;
      left -= static_cast<std::size_t>(n);
    }
  }

  switch (reply.end) {
    case End::Close: {
      // Half-close and wait for the peer's own close, so that nothing unread turns the
      // close into a reset.
      ::shutdown(connection, SHUT_WR);
      auto deadline = Clock::now() + std::chrono::milliseconds(kPeerWaitMs);
      while (open && !Stopping() && MillisecondsLeft(deadline) > 0) open = readFor(MillisecondsLeft(deadline));
      break;
    }
    case End::Reset: {
      // Lingering with a time of zero makes close drop unsent data and send a reset instead of an
      // orderly end.
      linger abort{1, 0};
      ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      break;
    }
    case End::Silent: {
      // Bounded, so that a peer without time limits fails its test instead of hanging it.
      auto deadline = Clock::now() + std::chrono::milliseconds(kPeerWaitMs);
      while (open && !Stopping() && MillisecondsLeft(deadline) > 0) open = readFor(kStepMs);
      break;
    }
  }
  ::close(connection);
}

ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const std::string& dir, int timeoutMs, const std::string& input) {
  ChildOptions options;
  options.timeoutMs = timeoutMs;
  options.input = input;
  return RunChildWith(program, args, dir, options);
}

// Setup failures before or at the fork return the result with its defaults. Failures in the child
// before the program starts show as exit status 127.
ChildResult RunChildWith(const std::string& program, const std::vector<std::string>& args,
                         const std::string& dir, const ChildOptions& options) {
  const int timeoutMs = options.timeoutMs;
  const std::string& input = options.input;
  ChildResult result;
  int out[2], in[2];
  // Close-on-exec keeps these ends out of other children started in parallel, which would hold the
  // pipe open and delay end of file. The dup2 copies in the child do not carry the flag.
  if (::pipe2(out, O_CLOEXEC) != 0) return result;
  if (::pipe2(in, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return result;
  }
  int err = -1;
  if (!options.standardErrorTo.empty()) {
    err = ::open(options.standardErrorTo.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (err < 0) {
      for (int fd : {out[0], out[1], in[0], in[1]}) ::close(fd);
      return result;
    }
  }
  // Built before the fork because the child must not allocate. argv only points into words, so
  // words must stay unchanged until execve.
  std::vector<std::string> words = ChildCommand(program, args);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string variable = *entry;
    std::string name = variable.substr(0, variable.find('='));
    // Proxy settings of the caller's environment would send loopback requests elsewhere. They are
    // dropped before options.environment is appended, so a test can still set its own.
    for (const char* proxy : {"http_proxy", "https_proxy", "HTTPS_PROXY", "HTTP_PROXY", "no_proxy", "NO_PROXY"}) {
      if (name == proxy) name.clear();
    }
    if (!name.empty()) variables.push_back(variable);
  }
  variables.insert(variables.end(), options.environment.begin(), options.environment.end());
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec: the parent has threads.
    if (::dup2(in[0], STDIN_FILENO) < 0 || ::dup2(out[1], STDOUT_FILENO) < 0 || ::chdir(dir.c_str()) != 0) {
      ::_exit(127);
    }
    if (err >= 0 && ::dup2(err, STDERR_FILENO) < 0) ::_exit(127);
    // Soft and hard limit get the same value, so an unprivileged program cannot raise it again.
    for (const auto& [resource, value] : options.limits) {
      rlimit limit{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
      if (::setrlimit(resource, &limit) != 0) ::_exit(127);
    }
    // The group goes first: after setuid to an ordinary user the process may no longer change it.
    if (options.uid != -1 && (::setgid(static_cast<gid_t>(options.uid)) != 0 ||
                              ::setuid(static_cast<uid_t>(options.uid)) != 0)) {
      ::_exit(127);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(in[0]);
  if (err >= 0) ::close(err);
  if (pid < 0) {
    ::close(out[0]);
    ::close(in[1]);
    return result;
  }
  if (!input.empty() && ::write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    result.exitStatus = -1;
  }
  ::close(in[1]);

  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // True also when there is nothing to send, which lets the loop below wait for output without
  // short steps.
  bool signalled = options.sendSignal == 0 || !options.readyForSignal;
  for (;;) {
    int left = MillisecondsLeft(deadline);
    if (left == 0) {
      result.timedOut = true;
      break;
    }
    if (!signalled && options.readyForSignal(pid)) {
      ::kill(pid, options.sendSignal);
      signalled = true;
    }
    pollfd p{out[0], POLLIN, 0};
    // Until the signal is sent, the wait is cut to 20 ms so that readyForSignal is asked again
    // even if the child prints nothing.
    int n = ::poll(&p, 1, signalled ? left : std::min(left, kStepMs));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;
    char block[4096];
    ssize_t got = ::read(out[0], block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    // End of file comes once no process holds the write end; the parent has closed its own copy
    // above.
    if (got <= 0) break;
    result.out.append(block, static_cast<std::size_t>(got));
  }
  ::close(out[0]);

  int status = 0;
  for (;;) {
    // A child can close its output and keep running, so its exit is polled against the same
    // deadline instead of waited for without limit.
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return result;
    if (result.timedOut || MillisecondsLeft(deadline) == 0) {
      // After the kill the child is reaped, so no zombie stays. Returning here leaves signal
      // unset: a time-out is told by timedOut, not by SIGKILL.
      result.timedOut = true;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return result;
    }
    ::usleep(1000);
  }
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

std::string CaptureStdout(const std::function<void()>& fn) {
  // Sends text buffered earlier to the real output; the flush after fn likewise puts its text into
  // the file before the descriptor is switched back.
  std::fflush(stdout);
  char path[] = "/tmp/quorp-stdout-XXXXXX";
  // A file, unlike a pipe, takes much output without a reader. It is unlinked at once, so it
  // vanishes when its last descriptor closes.
  int file = ::mkstemp(path);
  if (file < 0) return "<no capture>";
  ::unlink(path);
  int saved = ::dup(STDOUT_FILENO);
  ::dup2(file, STDOUT_FILENO);
  fn();
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  std::string out;
  char block[4096];
  ::lseek(file, 0, SEEK_SET);
  // The duplicated descriptors share one file offset, left at the end by the writing, hence the
  // rewind before this loop.
  for (ssize_t n; (n = ::read(file, block, sizeof block)) > 0;) out.append(block, static_cast<std::size_t>(n));
  ::close(file);
  return out;
}

TempDir::TempDir() {
  char pattern[] = "/tmp/quorp-test-XXXXXX";
  // mkdtemp fills in the X characters in place; on failure path_ stays empty and the destructor
  // removes nothing.
  if (::mkdtemp(pattern) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  // The error_code form reports failures without throwing a filesystem error out of the
  // destructor.
  std::filesystem::remove_all(path_, ignored);
}

Reply Script(std::vector<Fragment> fragments, End end) {
  Reply reply;
  reply.fragments = std::move(fragments);
  reply.end = end;
  return reply;
}

// The header goes at once, then one byte per delay: a body "abc" with 100 ms gives four fragments
// over about 300 ms.
std::vector<Fragment> Trickle(const std::string& header, const std::string& body, int delayMs) {
  std::vector<Fragment> fragments{{header, 0}};
  for (char c : body) fragments.push_back({std::string(1, c), delayMs});
  return fragments;
}

std::vector<std::string> ChildCommand(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> words;
  // The prefix is split at white space without regard to quotes. Its first word becomes the
  // program given to execve, which does not search PATH, so it has to be a path.
  if (const char* prefix = std::getenv("QUORP_CHILD_PREFIX")) {
    std::istringstream split(prefix);
    for (std::string word; split >> word;) words.push_back(word);
  }
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

std::string CopyForAnyone(const std::string& program, const TempDir& dir) {
  std::string copy = dir / std::filesystem::path(program).filename().string();
  std::error_code error;
  if (!std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing, error)) return "";
  // mkdtemp creates the directory for its owner alone; both modes are opened so that a child run
  // under another uid can reach and execute the copy.
  if (::chmod(copy.c_str(), 0755) != 0 || ::chmod(dir.path().c_str(), 0755) != 0) return "";
  return copy;
}

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Only a file that cannot be opened gives nullopt; an empty one gives an empty string.
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // Closed before the check, because buffered bytes may fail to reach the file only at this point.
  out.close();
  return static_cast<bool>(out);
}

std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ignored;
  // A directory that cannot be opened gives an empty list. Subdirectories are listed by name but
  // not entered.
  for (const auto& entry : std::filesystem::directory_iterator(path, ignored)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified; sorting lets tests compare against a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace looptest
