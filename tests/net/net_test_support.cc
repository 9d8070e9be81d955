// net_test_support.cc - fixtures and a scripted platform for the socket layer's tests.
#include "net_test_support.h"

#include <cstdio>
#include <cstring>

#include "net/socket_handles.h"
#include "net/socket_library.h"

namespace nettest {

// Gives the socket tests two things: fake platform calls, written into the shared table
// ws::Sockets(), and real loopback sockets opened through that same table. The fakes keep their
// state in the globals g_io and g_recorder, which an Install function resets and returns by
// reference, so a test can read afterwards what the code under test passed. PlatformTest::SetUp
// has to run before an Install function, because the copy it takes is what TearDown puts back. The
// start-up helpers work on ws::SystemSockets() instead and count successful cleanups until the
// first one that fails.
int ReleaseEveryStartup() {
  int held = 0;
  while (ws::SystemSockets().cleanup() == 0) ++held;
  return held;
}

void RestoreStartups(int count) {
  ws::WsaData data;
  for (; count > 0; --count) ws::SystemSockets().startup(0x0202, &data);
}

void PlatformTest::SetUp() {
  // Both copies come before the assertion: googletest still runs TearDown after a fatal failure in
  // SetUp, and it would then write empty tables back.
  saved_ = ws::Sockets();
  savedClock_ = ws::Clock();
  ASSERT_EQ(SocketStartup(), 0);
}

void PlatformTest::TearDown() {
  // The tables go back first, so whatever SocketCleanup calls through them no longer reaches a
  // test's replacements.
  ws::Sockets() = saved_;
  ws::Clock() = savedClock_;
  EXPECT_EQ(SocketCleanup(), 0);
}

Step Accept(int count) { return Step{count, {}, 0, -1, {}}; }
Step Deliver(std::string bytes) {
  // Read before the move, which may empty the string. Deliver("ab") yields result 2 with the two
  // bytes.
  int size = static_cast<int>(bytes.size());
  return Step{size, std::move(bytes), 0, -1, {}};
}
Step Closed() { return Step{0, {}, 0, -1, {}}; }
Step Fail(int error) { return Step{ws::SOCKET_ERROR, {}, error, -1, {}}; }

namespace {

ScriptedIo g_io;
Recorder g_recorder;

// The next step, or a failure of the test when the code calls more often than scripted.
const Step* NextStep(const char* op) {
  // Returning null instead of reading past the script lets Finish turn the extra call into an
  // error, which ends the loop under test. The message counts from 1, while next counts from 0.
  if (g_io.next >= g_io.steps.size()) {
    ADD_FAILURE() << "unscripted " << op << " (call " << g_io.next + 1 << ")";
    return nullptr;
  }
  return &g_io.steps[g_io.next++];
}

// The last error changes on failure alone, so a successful step leaves the earlier code in place
// for a test to read.
int Finish(const Step* step) {
  if (step == nullptr) {
    ws::WSASetLastError(ws::WSAENETDOWN);
    return ws::SOCKET_ERROR;
  }
  if (step->result == ws::SOCKET_ERROR) ws::WSASetLastError(step->error);
  return step->result;
}

int ScriptedSend(ws::SOCKET s, const char* data, int length, int flags) {
  // Recorded before the step is taken, so an unscripted call shows up in calls too.
  g_io.calls.push_back({"send", s, data, length, flags, nullptr, -1});
  const Step* step = NextStep("send");
  // Keeps just the accepted part: with Accept(3) and "0123456789", sent grows by "012".
  if (step != nullptr && step->result > 0) g_io.sent.append(data, static_cast<std::size_t>(step->result));
  return Finish(step);
}

int ScriptedSendTo(ws::SOCKET s, const char* data, int length, int flags, const void* to, int toLength) {
  g_io.calls.push_back({"sendto", s, data, length, flags, to, toLength});
  const Step* step = NextStep("sendto");
  if (step != nullptr && step->result > 0) g_io.sent.append(data, static_cast<std::size_t>(step->result));
  return Finish(step);
}

// Copies the step's bytes if they fit. An oversized step fails the test and writes nothing, so a
// script mistake cannot overrun the caller's buffer.
void DeliverInto(const Step* step, char* buffer, int size) {
  if (step == nullptr || step->bytes.empty()) return;
  EXPECT_LE(step->bytes.size(), static_cast<std::size_t>(size)) << "the script overfills the buffer";
  if (step->bytes.size() <= static_cast<std::size_t>(size)) std::memcpy(buffer, step->bytes.data(), step->bytes.size());
}

int ScriptedRecv(ws::SOCKET s, char* buffer, int size, int flags) {
  g_io.calls.push_back({"recv", s, buffer, size, flags, nullptr, -1});
  const Step* step = NextStep("recv");
  DeliverInto(step, buffer, size);
  return Finish(step);
}

int ScriptedRecvFrom(ws::SOCKET s, char* buffer, int size, int flags, void* from, int* fromLength) {
  // *fromLength is read here, before the step overwrites it below, so the record holds what the
  // caller passed in.
  g_io.calls.push_back({"recvfrom", s, buffer, size, flags, from, fromLength ? *fromLength : -1});
  const Step* step = NextStep("recvfrom");
  DeliverInto(step, buffer, size);
  // The default of -1 leaves the caller's length as it was.
  if (step != nullptr && step->senderLength >= 0 && fromLength != nullptr) *fromLength = step->senderLength;
  if (step != nullptr && from != nullptr && !step->sender.empty())
    std::memcpy(from, step->sender.data(), step->sender.size());
  return Finish(step);
}

int Recorded(Call call) {
  g_recorder.calls.push_back(std::move(call));
  // The op is looked up in the stored call because the parameter has been moved from. A failing
  // call is therefore recorded as well.
  auto failure = g_recorder.failWith.find(g_recorder.calls.back().op);
  if (failure == g_recorder.failWith.end()) return 0;
  ws::WSASetLastError(failure->second);
  return ws::SOCKET_ERROR;
}

// Copies the bytes during the call, since the caller's address or option value may be a local that
// is gone when the test looks.
std::string Bytes(const void* data, int length) {
  if (data == nullptr || length <= 0) return {};
  return std::string(static_cast<const char*>(data), static_cast<std::size_t>(length));
}

}  // namespace

ScriptedIo& InstallScriptedIo(std::vector<Step> steps) {
  // Assigning a fresh object clears the calls and the position, but a reference from an earlier
  // install still names this same global.
  g_io = ScriptedIo{};
  g_io.steps = std::move(steps);
  ws::Sockets().send = ScriptedSend;
  ws::Sockets().recv = ScriptedRecv;
  ws::Sockets().sendto = ScriptedSendTo;
  ws::Sockets().recvfrom = ScriptedRecvFrom;
  return g_io;
}

Recorder& InstallRecorder() {
  g_recorder = Recorder{};
  auto& calls = ws::Sockets();
  calls.socket = [](int family, int type, int protocol) -> ws::SOCKET {
    // The protocol travels in length, as a and b already hold the family and the type.
    if (Recorded({"socket", 0, family, type, {}, protocol, nullptr}) != 0)
      return ws::INVALID_SOCKET;
    return g_recorder.socketResult;
  };
  calls.connect = [](ws::SOCKET s, const void* address, int length) {
    return Recorded({"connect", s, 0, 0, Bytes(address, length), length, address});
  };
  calls.bind = [](ws::SOCKET s, const void* address, int length) {
    return Recorded({"bind", s, 0, 0, Bytes(address, length), length, address});
  };
  calls.listen = [](ws::SOCKET s, int backlog) { return Recorded({"listen", s, backlog, 0, {}, 0, nullptr}); };
  calls.accept = [](ws::SOCKET s, void* address, int* length) -> ws::SOCKET {
    // Saved before the next line overwrites it; -1 records that no length pointer was given.
    int given = length != nullptr ? *length : -1;
    if (length != nullptr) *length = 16;  // written back; the caller must not pass it on
    if (Recorded({"accept", s, 0, 0, {}, given, address}) != 0) return ws::INVALID_SOCKET;
    return g_recorder.acceptResult;
  };
  calls.shutdown = [](ws::SOCKET s, int how) { return Recorded({"shutdown", s, how, 0, {}, 0, nullptr}); };
  calls.closesocket = [](ws::SOCKET s) { return Recorded({"closesocket", s, 0, 0, {}, 0, nullptr}); };
  calls.setsockopt = [](ws::SOCKET s, int level, int name, const char* value, int length) {
    return Recorded({"setsockopt", s, level, name, Bytes(value, length), length, value});
  };
  calls.ioctlsocket = [](ws::SOCKET s, std::uint32_t command, std::uint32_t* argument) {
    return Recorded({"ioctlsocket", s, command, 0, Bytes(argument, 4), 4, argument});
  };
  return g_recorder;
}

// Goes through the table, so with the recorder installed it yields socketResult and opens nothing.
ws::SOCKET NewTcpSocket() { return ws::Sockets().socket(ws::kAfInet, ws::kSockStream, 0); }
ws::SOCKET NewUdpSocket() { return ws::Sockets().socket(ws::kAfInet, ws::kSockDgram, 0); }

ws::SOCKET Listener() {
  ws::SOCKET handle = NewTcpSocket();
  if (handle == ws::INVALID_SOCKET) return handle;
  // Port 0 lets the system choose; LocalPort tells which one it was. A failure closes the handle
  // here, so the caller has nothing to release.
  if (SocketBindListen(handle, 0, 0x7F000001u) != 0) {
    SocketClose(handle);
    return ws::INVALID_SOCKET;
  }
  return handle;
}

namespace {

const std::uint16_t kFirstTestPort = 20000;
// The searches try 20000, 20011, 20022 and so on up to 32760, well short of where a 16-bit port
// would wrap.
const std::uint16_t kTestPortStep = 11;

int BindOnLoopback(ws::SOCKET handle, int family, std::uint16_t port) {
  if (family != ws::kAfInet6) return SocketBind(handle, port, 0x7F000001u);
  const unsigned char loopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  ws::SockAddrIn6 address = ws::MakeSockAddrIn6(loopback6, port);
  return SocketBindAddress(handle, &address);
}

// Codes about the address or family rather than the port, so trying another port would not help.
bool NoSuchLoopback(int code) { return code == ws::WSAEADDRNOTAVAIL || code == ws::WSAEAFNOSUPPORT; }

}  // namespace

ws::SOCKET ListenOnLoopback(int family, std::uint16_t* port) {
  ws::SOCKET handle = ws::Sockets().socket(family, ws::kSockStream, 0);
  if (handle == ws::INVALID_SOCKET) return handle;
  for (std::uint16_t p = kFirstTestPort; p < 32768; p += kTestPortStep) {
    int bound = BindOnLoopback(handle, family, p);
    if (family == ws::kAfInet6 && NoSuchLoopback(bound)) break;
    if (bound == 0 && SocketListen(handle) == 0) {
      *port = p;
      return handle;
    }
  }
  SocketClose(handle);
  return ws::INVALID_SOCKET;
}

bool HoldLoopbackPort(ws::SOCKET* v4, ws::SOCKET* v6, std::uint16_t* port) {
  *v4 = ws::INVALID_SOCKET;
  *v6 = ws::INVALID_SOCKET;
  for (std::uint16_t p = kFirstTestPort; p < 32768; p += kTestPortStep) {
    // A new pair is opened on each turn, as a socket that is already bound cannot be bound again.
    ws::SOCKET four = ws::Sockets().socket(ws::kAfInet, ws::kSockStream, 0);
    if (four == ws::INVALID_SOCKET) return false;
    if (BindOnLoopback(four, ws::kAfInet, p) != 0) {
      SocketClose(four);
      continue;
    }
    ws::SOCKET six = ws::Sockets().socket(ws::kAfInet6, ws::kSockStream, 0);
    // A machine that cannot even open an IPv6 socket is treated like one without [::1], so the
    // IPv4 half alone is enough.
    int bound = six == ws::INVALID_SOCKET ? ws::WSAEAFNOSUPPORT : BindOnLoopback(six, ws::kAfInet6, p);
    if (bound != 0 && six != ws::INVALID_SOCKET) {
      SocketClose(six);
      six = ws::INVALID_SOCKET;
    }
    if (bound != 0 && !NoSuchLoopback(bound)) {
      SocketClose(four);  // [::1] has this port taken: try the next for both
      continue;
    }
    *v4 = four;
    *v6 = six;
    *port = p;
    return true;
  }
  return false;
}

void LoopbackTest::SetUp() {
  // Counted before the base takes its start-up, and compared after the base has released it, so
  // both counts see the same state.
  before_ = OpenDescriptors();
  PlatformTest::SetUp();
}

void LoopbackTest::TearDown() {
  PlatformTest::TearDown();
  EXPECT_EQ(OpenDescriptors(), before_) << "a handle was left open";
}

std::string Hex(const void* data, std::size_t size) {
  std::string out;
  const auto* bytes = static_cast<const unsigned char*>(data);
  // Two digits and the terminator need three bytes. Reading through unsigned char keeps 0xFF as
  // "FF" instead of a sign-extended value.
  char two[4];
  for (std::size_t i = 0; i < size; ++i) {
    std::snprintf(two, sizeof two, "%02X", bytes[i]);
    if (i != 0) out += ' ';
    out += two;
  }
  return out;
}

std::string Hex(const std::string& bytes) { return Hex(bytes.data(), bytes.size()); }

}  // namespace nettest
