// loopback_server.h - a scripted HTTP peer on 127.0.0.1, a bounded run of a child program,
// and the captured standard output of an in-process run.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace looptest {

// What the server does once its fragments are sent.
enum class End {
  Close,   // orderly close, after the peer has had its chance to close first
  Reset,   // an RST: the peer's next read fails
  Silent,  // keeps the connection open and sends nothing more, for 10 s at most or until Stop
};

struct Fragment {
  std::string bytes;
  int delayMs = 0;  // waited before these bytes go out
};

// One accepted connection's script.
struct Reply {
  std::vector<Fragment> fragments;
  End end = End::Close;
  bool readRequest = true;  // wait for the request's empty line before answering
};

Reply Answer(std::string bytes, End end = End::Close);
// The fragments as they stand, then end.
Reply Script(std::vector<Fragment> fragments, End end);
// The header at once, then the body one byte every delayMs.
std::vector<Fragment> Trickle(const std::string& header, const std::string& body, int delayMs);

// Which loopback address a server listens on.
enum class Loopback { V4, V6, V4Second };  // 127.0.0.1, [::1], 127.0.0.2 (a second backend)

// Listens on an explicit loopback port from 1024 to 32767 (a URL may name it) and serves
// one Reply per connection, in order, on its own thread. Connections beyond the script
// stay in the backlog, unanswered.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::vector<Reply> replies, Loopback on = Loopback::V4);
  explicit ScriptedServer(Loopback on = Loopback::V4);  // listens only; Start gives the script
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  bool ok() const { return listener_ >= 0; }
  std::uint16_t port() const { return port_; }
  std::string Url(const std::string& path = "/") const;  // http://127.0.0.1:port, http://[::1]:port, ... + path

  void Start(std::vector<Reply> replies);
  // Ends every connection and joins the thread; safe twice.
  void Stop();
  // The bytes received on each connection, in order of acceptance. Call after Stop.
  std::vector<std::string> Received();

 private:
  void Serve();
  void ServeOne(int connection, const Reply& reply, std::string& received);
  bool Stopping() const { return stop_.load(); }

  std::vector<Reply> replies_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  Loopback on_ = Loopback::V4;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> received_;
  std::thread thread_;
};

// A listening socket on an explicit port from 1024 to 32767, with the given backlog; -1
// when none could be had. The port is written to *port.
int ListenOnExplicitPort(int backlog, std::uint16_t* port, Loopback on = Loopback::V4);
// Bound to such a port and not listening: a connect there is refused, and no other test can
// listen there while the socket is open.
int HoldExplicitPort(std::uint16_t* port, Loopback on = Loopback::V4);

// A listener on an explicit port whose backlog is full, so that a further connect waits
// unanswered until its own limit ends it.
class FullBacklog {
 public:
  explicit FullBacklog(Loopback on = Loopback::V4);
  ~FullBacklog();
  FullBacklog(const FullBacklog&) = delete;
  FullBacklog& operator=(const FullBacklog&) = delete;
  bool full() const { return full_; }
  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  bool full_ = false;
  std::vector<int> fillers_;
};

// Whether a server can listen on [::1] here; tests of IPv6 are skipped where it cannot.
bool HasIpv6Loopback();

// The address that the machine's resolver gives first for host, as the console writes it
// ("127.0.0.1", "[::1]"); "" when it gives none. A machine that lists "::1 localhost" has
// quorp try [::1] first, and tests of servers on 127.0.0.1 must expect that attempt.
std::string FirstAddressOf(const std::string& host);

// The words that run program with args: after the checker that QUORP_CHILD_PREFIX names (an
// absolute program and its options, split at spaces), when it is set.
std::vector<std::string> ChildCommand(const std::string& program, const std::vector<std::string>& args);

struct ChildResult {
  std::string out;      // everything the child wrote to standard output
  int exitStatus = -1;  // the exit status, or -1 when it did not exit normally
  int signal = 0;       // the signal that ended the child, 0 when none did
  bool timedOut = false;
};

// Runs program with args in dir; the child is killed by its pid after timeoutMs. Its
// standard input holds input (at most a pipe's worth), then ends.
ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const std::string& dir, int timeoutMs = 30000, const std::string& input = "");

struct ChildOptions {
  int timeoutMs = 30000;
  std::string input;
  std::vector<std::pair<int, std::uint64_t>> limits;  // setrlimit (soft and hard) before exec
  int uid = -1;  // when not -1, the child runs as this user (and group), for a root test run
  // Polled while the child runs; once it says yes, the child gets sendSignal by its pid.
  std::function<bool(int pid)> readyForSignal;
  int sendSignal = 0;
  // "NAME=value" entries added to the child's environment. The proxy variables of the
  // test's own environment never reach the child: only these do.
  std::vector<std::string> environment;
  // When not empty, the child's standard error goes to this file (made, or emptied).
  std::string standardErrorTo;
};
ChildResult RunChildWith(const std::string& program, const std::vector<std::string>& args,
                         const std::string& dir, const ChildOptions& options);

// Everything written to standard output (fd 1) while fn runs.
std::string CaptureStdout(const std::function<void()>& fn);

// A fresh directory under /tmp, removed with everything in it at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A copy of program in dir, dir opened to everyone: a child that runs as another user can
// reach it even when the checkout lies where only its owner may enter (root's home on
// Debian). "" when it cannot be made.
std::string CopyForAnyone(const std::string& program, const TempDir& dir);

std::optional<std::string> ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::string& bytes);  // false when not written whole
std::vector<std::string> ListDir(const std::string& path);  // names, sorted, no . and ..

}  // namespace looptest
