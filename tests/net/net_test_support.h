// net_test_support.h - fixtures and a scripted platform for the socket layer's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "net/clock.h"
#include "net/sockets_platform.h"

namespace nettest {

// Holds one start-up of the socket library and puts the platform table and the clock back
// afterwards, so a test may replace any member of ws::Sockets() and ws::Clock().
class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

 private:
  ws::SocketCalls saved_{};
  ws::ClockCalls savedClock_{};
};

// One step of a scripted send or receive: how many bytes the call moves, or 0 (the peer
// closed), or -1 with an error. A receive delivers `bytes`; a recvfrom also writes back
// `senderLength` (when not negative) and `sender` into the sender buffer.
struct Step {
  int result = 0;
  std::string bytes;
  int error = 0;
  int senderLength = -1;
  std::string sender;
};
Step Accept(int count);
Step Deliver(std::string bytes);
Step Closed();
Step Fail(int error);

// What one scripted call was given.
struct IoCall {
  std::string op;  // "send", "recv", "sendto", "recvfrom"
  ws::SOCKET handle;
  const char* data;  // the position the call read from or wrote to
  int length;
  int flags;
  const void* address;  // sendto's target, recvfrom's sender buffer
  int addressLength;    // sendto's length, or recvfrom's *fromLength when called (-1: none)
};

struct ScriptedIo {
  std::vector<Step> steps;
  std::size_t next = 0;
  std::vector<IoCall> calls;
  std::string sent;  // every byte the sends accepted, in order
};

// Replaces send, recv, sendto and recvfrom with the script; a call beyond it fails the test.
ScriptedIo& InstallScriptedIo(std::vector<Step> steps);

// One recorded call of the other platform members.
struct Call {
  std::string op;
  ws::SOCKET handle;
  std::int64_t a = 0;   // socket family, setsockopt level, listen backlog, shutdown how, ioctl command
  std::int64_t b = 0;   // socket type, setsockopt name
  std::string bytes;    // the address or option value handed over
  int length = 0;       // its length (accept: the length passed in, -1 for none; socket: protocol)
  const void* pointer = nullptr;  // the address pointer itself (bind, accept)
};

struct Recorder {
  std::vector<Call> calls;
  std::map<std::string, int> failWith;  // op -> the error it fails with
  ws::SOCKET acceptResult = 77;
  ws::SOCKET socketResult = 42;
};

// Replaces socket, connect, bind, listen, accept, shutdown, closesocket, setsockopt and
// ioctlsocket with recorders that succeed unless `failWith` names them.
Recorder& InstallRecorder();

// Real loopback: a TCP listener on 127.0.0.1 at a port the system picks, and helpers.
ws::SOCKET NewTcpSocket();
ws::SOCKET NewUdpSocket();
std::uint16_t LocalPort(ws::SOCKET handle);  // 0 when unknown
ws::SOCKET Listener();                        // bound and listening, or INVALID_SOCKET
// Listening on 127.0.0.1 (kAfInet) or [::1] (kAfInet6) at an explicit port from 20000 up,
// written to *port; INVALID_SOCKET when the family has no loopback or no port is free.
ws::SOCKET ListenOnLoopback(int family, std::uint16_t* port);
// One port held on both loopbacks, bound but not listening, so that a connection to either
// is refused and no other test (in any process, of either family) can take the port. False
// when no port is free; *v6 stays INVALID_SOCKET when the machine has no [::1].
bool HoldLoopbackPort(ws::SOCKET* v4, ws::SOCKET* v6, std::uint16_t* port);
void ResetOnClose(ws::SOCKET handle);         // the next close sends a reset, not a FIN
int OpenDescriptors();                        // -1 when unknown
// Releases every start-up of the system's library that others in the process hold (under
// Wine one of its DLLs holds one) and gives back how many; RestoreStartups takes them again.
int ReleaseEveryStartup();
void RestoreStartups(int count);

// Under Wine a reset that arrives before recv is called can read as an orderly close.
bool ResetMayReadAsClose();

// Counts the open descriptors before and after, so a leaked handle fails the test.
class LoopbackTest : public PlatformTest {
 protected:
  void SetUp() override;
  void TearDown() override;

 private:
  int before_ = -1;
};

std::string Hex(const std::string& bytes);  // "12 34"
std::string Hex(const void* data, std::size_t size);

}  // namespace nettest
