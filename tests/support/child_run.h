// child_run.h - what the end-to-end tests share: the built binary run as a child in a
// directory of its own, what it left there, and the responses and error lines their cases
// are written with. Header only: QUORP_BINARY is the including test program's binary.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/loopback_server.h"

namespace childtest {

inline const std::string kReset = "Error(10054): Connection reset by peer.\r\n";
inline const std::string kTimedOut = "Error(10060): Connection timed out.\r\n";
// A wait that ran out of the idle or the connect limit of that many seconds: the socket
// error's line, then the one that names the limit.
inline std::string IdleTimedOut(const std::string& seconds) {
  return kTimedOut + "Error: No byte for " + seconds + " s (--idle-timeout).\r\n";
}
inline std::string ConnectTimedOut(const std::string& seconds) {
  return kTimedOut + "Error: No connection within " + seconds + " s (--connect-timeout).\r\n";
}

// A 200 response header with fields, up to its empty line.
inline std::string Ok(const std::string& fields = "") { return "HTTP/1.1 200 OK\r\n" + fields + "\r\n"; }

// A redirection header to location; extra fields go before its Location line.
inline std::string Redirect(int status, const std::string& location, const std::string& extra = "") {
  return "HTTP/1.1 " + std::to_string(status) + " Moved\r\n" + extra + "Location: " + location + "\r\n\r\n";
}

// The Host line value for a loopback server on 127.0.0.1.
inline std::string HostLine(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }
inline std::string HostLine(const looptest::ScriptedServer& server) { return HostLine(server.port()); }

#ifdef QUORP_BINARY
// A test whose binary runs in dir. A run that must succeed fails the test on a time-out, a
// signal or another exit status: a crash, a sanitizer report or a leak shows as one of them.
class ChildRun : public ::testing::Test {
 protected:
  // The run as it ended; only a time-out or a signal fails the test.
  looptest::ChildResult RunFor(const std::vector<std::string>& args, int timeoutMs = 0) {
    looptest::ChildResult result = looptest::RunChild(QUORP_BINARY, args, dir.path(), Limit(timeoutMs));
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.signal, 0);
    return result;
  }
  // A run that must exit with exitStatus.
  looptest::ChildResult RunEnding(const std::vector<std::string>& args, int exitStatus, int timeoutMs = 0) {
    looptest::ChildResult result = looptest::RunChild(QUORP_BINARY, args, dir.path(), Limit(timeoutMs));
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, exitStatus) << "ended by signal " << result.signal;
    return result;
  }
  // What a run that must exit with 0 printed.
  std::string Run(const std::vector<std::string>& args, int timeoutMs = 0) {
    return RunEnding(args, 0, timeoutMs).out;
  }

  std::vector<std::string> Files() const { return looptest::ListDir(dir.path()); }
  std::string Saved(const std::string& name) const { return looptest::ReadFile(dir / name).value_or("<missing>"); }

  int childTimeoutMs = 30000;  // a run's bound when it names none
  looptest::TempDir dir;       // where the binary runs and saves

 private:
  int Limit(int timeoutMs) const { return timeoutMs > 0 ? timeoutMs : childTimeoutMs; }
};
#endif

}  // namespace childtest
