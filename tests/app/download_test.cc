// download_test.cc - RunDownload in-process: time limits through the settings, and the
// failures that a real server cannot be made to cause (platform table, block allocator).
#include "app/download.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "app/download_expect.h"
#include "app/driver.h"
#include "app/turn_record.h"
#include "http/stream.h"
#include "net/socket_address.h"
#include "net/socket_library.h"
#include "net/sockets_platform.h"
#include "support/child_run.h"
#include "support/loopback_server.h"

namespace {

using childtest::ConnectTimedOut;
using childtest::HostLine;
using childtest::IdleTimedOut;
using childtest::Ok;
using childtest::Redirect;
using downloadtest::FirstTurn;
using downloadtest::Printed;
using downloadtest::Request;
using downloadtest::Saving;
using downloadtest::Turn;
using looptest::Answer;
using looptest::End;
using looptest::Fragment;
using looptest::Reply;
using looptest::Script;
using looptest::ScriptedServer;
using looptest::Trickle;

constexpr std::uint32_t kLoopback = 0x7F000001u;

class DownloadRun : public ::testing::Test {
 protected:
  // The tables are copied before anything else, so that TearDown has the originals whatever the
  // test installs. settings.fileName points into the buffer of saveAs, so saveAs must keep its
  // value for the rest of the test.
  void SetUp() override {
    savedCalls_ = ws::Sockets();
    savedAllocator_ = StreamAllocator();
    ASSERT_EQ(SocketStartup(), 0);
    saveAs = dir / "saved";
    settings.fileName = saveAs.c_str();
  }
  // googletest also runs this after a failed assertion or a skip in SetUp, so a test that stops
  // early leaves no hook behind for the next one.
  void TearDown() override {
    ws::Sockets() = savedCalls_;
    StreamAllocator() = savedAllocator_;
    SocketCleanup();
  }

  // Runs one download and returns what it wrote to standard output. The URL is copied into url_
  // because settings.url is a bare pointer that must outlive the argument. Everything else in
  // settings carries over to the next call in the same test, which is why tests that loop set some
  // fields again.
  std::string Download(const std::string& url) {
    url_ = url;
    settings.url = url_.c_str();
    return looptest::CaptureStdout([this] { RunDownload(settings); });
  }

  looptest::TempDir dir;
  std::string saveAs;
  // Holds pointers into saveAs and url_, both members of the same fixture, so they stay valid
  // through each run.
  DownloadSettings settings;

 private:
  ws::SocketCalls savedCalls_{};
  BlockAllocator savedAllocator_ = nullptr;
  std::string url_;
};

using looptest::FullBacklog;

TEST_F(DownloadRun, ConnectThatTakesTooLongFailsWithTimedOut) {
  FullBacklog backlog;
  ASSERT_TRUE(backlog.full()) << "the loopback backlog could not be filled";
  settings.address = kLoopback;
  settings.addressGiven = true;
  settings.connectTimeoutMs = 300;
  std::string port = std::to_string(backlog.port());
  EXPECT_EQ(Download("http://127.0.0.1:" + port + "/x"),
            "Connecting to 127.0.0.1 (127.0.0.1:" + port + ")\r\n\r\n" + ConnectTimedOut("0.3"));
}

// The system gives the address up before the connect limit (Windows does after about 21 s):
// the error's line alone, since no limit of the run's ran out.
TEST_F(DownloadRun, SystemTimeOutBeforeTheConnectLimitNamesNoLimit) {
  std::uint16_t held = 0;
  int holder = looptest::HoldExplicitPort(&held);
  ASSERT_GE(holder, 0);
  ws::Sockets().connect = [](ws::SOCKET, const void*, int) {
    ws::WSASetLastError(ws::WSAETIMEDOUT);
    return ws::SOCKET_ERROR;
  };
  settings.address = kLoopback;
  settings.addressGiven = true;
  std::string port = std::to_string(held);
  EXPECT_EQ(Download("http://127.0.0.1:" + port + "/x"),
            "Connecting to 127.0.0.1 (127.0.0.1:" + port + ")\r\n\r\n" + childtest::kTimedOut);
  ::close(holder);
}

// A wait without progress ends after ioTimeoutMs; a server that keeps sending does not.
struct SilenceCase {
  const char* name;
  Reply reply;
  // The part of the header that reaches the console before the wait ends.
  std::string printedHeader;
  // What the console prints after the header, without the saving line. An empty tail also marks a
  // download that completes, and the test picks the file name by that.
  std::string tail;
  bool saved;
  // The file's expected content, with any chunk framing removed; compared only when saved is true.
  std::string body;
};
// googletest finds this by argument-dependent lookup and prints the case's name in messages;
// without it, the parameter would be dumped as raw bytes.
void PrintTo(const SilenceCase& c, std::ostream* os) { *os << c.name; }

class Silence : public DownloadRun, public ::testing::WithParamInterface<SilenceCase> {};

// Each case meets the same limits: 5 s to connect, which loopback should not come near, and 1 s
// for a wait without data. SlowButSteady takes about 1.6 s in all (16 bytes, 100 ms apart), so it
// would fail if the limit covered the whole transfer instead of a single wait.
TEST_P(Silence, EndsTheWaitAfterTheLimit) {
  const SilenceCase& c = GetParam();
  ScriptedServer server({c.reply});
  ASSERT_TRUE(server.ok());
  settings.connectTimeoutMs = 5000;
  settings.ioTimeoutMs = 1000;
  std::string out = Download(server.Url("/slow"));
  server.Stop();
  Turn turn = FirstTurn(server, "/slow", c.printedHeader);
  std::string tail = c.tail;
  // A body cut by the limit is kept as the part.
  std::string name = c.tail.empty() ? saveAs : saveAs + ".part";
  // The saving line follows the error: InBody expects the timed-out line first and then the line
  // naming "saved.part".
  if (c.saved) tail += Saving(name);
  EXPECT_EQ(out, Printed(turn) + tail);
  EXPECT_EQ(server.Received(), std::vector<std::string>{turn.request});
  // In the cases that save nothing, name is the ".part" one, so this checks that a wait cut off in
  // the header leaves no part behind.
  EXPECT_EQ(looptest::ReadFile(name).value_or("<none>"), c.saved ? c.body : "<none>");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Silence,
    ::testing::Values(
        SilenceCase{"NoResponse", Script({}, End::Silent), "", IdleTimedOut("1"), false, ""},
        SilenceCase{"InHeader", Script({{"HTTP/1.1 200 OK\r\nServer:", 0}}, End::Silent),
                    "HTTP/1.1 200 OK\r\nServer:", "\r\n" + IdleTimedOut("1"), false, ""},
        SilenceCase{"AfterTheHeadersLastLine", Script({{"HTTP/1.1 200 OK\r\nServer: s\r\n", 0}}, End::Silent),
                    "HTTP/1.1 200 OK\r\nServer: s\r\n", IdleTimedOut("1"), false, ""},
        SilenceCase{"InBody", Script({{"HTTP/1.1 200 OK\r\n\r\npart", 0}}, End::Silent), "HTTP/1.1 200 OK\r\n\r\n",
                    IdleTimedOut("1"), true, "part"},
        SilenceCase{"InChunkedBody",
                    Script({{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", 0}}, End::Silent),
                    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", IdleTimedOut("1"), true, "abc"},
        // Sixteen bytes 100 ms apart outlast the limit, but every wait makes progress.
        SilenceCase{"SlowButSteady",
                    Script(Trickle("HTTP/1.1 200 OK\r\n\r\n", "slowly, steadily", 100), End::Close),
                    "HTTP/1.1 200 OK\r\n\r\n", "", true, "slowly, steadily"}),
    [](const ::testing::TestParamInfo<SilenceCase>& info) { return std::string(info.param.name); });

// The connection itself is real; only send is replaced, so the failure falls between the printed
// request and the response.
TEST_F(DownloadRun, FailedSendEndsTheRunWithItsError) {
  ScriptedServer server({Answer("HTTP/1.1 200 OK\r\n\r\nnever")});
  ASSERT_TRUE(server.ok());
  ws::Sockets().send = [](ws::SOCKET, const char*, int, int) {
    ws::WSASetLastError(ws::WSAECONNRESET);
    return ws::SOCKET_ERROR;
  };
  std::string out = Download(server.Url("/s"));
  server.Stop();
  Turn turn = FirstTurn(server, "/s", "");
  std::string expected = Printed(turn);
  // Printed ends with the "[Response]" heading even for an empty response. The driver fails before
  // it prints that heading, so it is cut off the expected text.
  expected.resize(expected.size() - std::strlen("[Response]\r\n"));
  EXPECT_EQ(out, expected + "Error(10054): Connection reset by peer.\r\n");
  // The server may have recorded the connection with no bytes or not at all; the loop accepts
  // both, but no request text.
  for (const std::string& received : server.Received()) EXPECT_EQ(received, "");
  EXPECT_FALSE(looptest::ReadFile(saveAs).has_value());
}

// Blocks above the limit cannot be had.
std::size_t g_blockLimit = 0;
// A request of exactly the limit is still granted. On refusal the old block is untouched, as with
// realloc itself, so what was already read remains usable.
void* LimitedRealloc(void* block, std::size_t size) { return size > g_blockLimit ? nullptr : std::realloc(block, size); }

// An error line may carry a server's bytes (a reason that names what the server showed): on a
// terminal in the visible notation, elsewhere and in the record as they came.
TEST(ErrorLine, IsShownVisiblyOnATerminalOnly) {
  const std::string line = "Error: TLS: CN=a\xe2\x80\xae" "b\x1b[2J\xc2\x9b";
  for (bool terminal : {true, false}) {
    SCOPED_TRACE(terminal);
    ::Run run;
    run.showControls = terminal;
    run.record.turns.emplace_back();
    std::string out = looptest::CaptureStdout([&] { FailWith(run, kExitTls, line); });
    EXPECT_EQ(out, terminal ? "Error: TLS: CN=a\\u202Eb^[[2J\\u009B\r\n" : line + "\r\n");
    EXPECT_EQ(run.record.error, line);
    EXPECT_EQ(run.turn().errors, std::vector<std::string>{line});
    EXPECT_EQ(run.record.exitStatus, kExitTls);
  }
}

// A send that takes a few bytes at a time: the request goes out whole, in order.
TEST_F(DownloadRun, ShortSendsGoOnUntilTheRequestIsOut) {
  ScriptedServer server({Answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")});
  ASSERT_TRUE(server.ok());
  ws::Sockets().send = [](ws::SOCKET s, const char* bytes, int n, int flags) {
    return ws::PosixSockets().send(s, bytes, std::min(n, 7), flags);
  };
  std::string out = Download(server.Url("/s"));
  server.Stop();
  Turn turn = FirstTurn(server, "/s", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n");
  EXPECT_EQ(out, Printed(turn) + Saving(saveAs));
  EXPECT_EQ(server.Received(), std::vector<std::string>{turn.request});
  EXPECT_EQ(looptest::ReadFile(saveAs).value_or("<none>"), "ok");
}

// A send that takes nothing more after a first part is a failure, not a request sent.
TEST_F(DownloadRun, SendThatStopsHalfwayEndsTheRun) {
  ScriptedServer server({Answer("HTTP/1.1 200 OK\r\n\r\nnever")});
  ASSERT_TRUE(server.ok());
  static int calls = 0;
  calls = 0;
  ws::Sockets().send = [](ws::SOCKET s, const char* bytes, int n, int flags) {
    if (++calls == 1) return ws::PosixSockets().send(s, bytes, std::min(n, 10), flags);
    ws::WSASetLastError(ws::WSAETIMEDOUT);
    return ws::SOCKET_ERROR;
  };
  std::string out = Download(server.Url("/s"));
  server.Stop();
  std::string expected = Printed(FirstTurn(server, "/s", ""));
  expected.resize(expected.size() - std::strlen("[Response]\r\n"));
  EXPECT_EQ(out, expected + IdleTimedOut("60"));
  EXPECT_FALSE(looptest::ReadFile(saveAs).has_value());
}

// A request that memory cannot hold whole is not sent at all.
TEST_F(DownloadRun, RequestThatCannotBeComposedIsNotSent) {
  std::string line = "X-Long: " + std::string(4000, 'v');
  settings.headers = {line.c_str()};
  ScriptedServer server({Answer("HTTP/1.1 200 OK\r\n\r\nnever")});
  ASSERT_TRUE(server.ok());
  g_blockLimit = 2048;
  StreamAllocator() = LimitedRealloc;
  std::string out = Download(server.Url("/s"));
  server.Stop();
  std::string port = std::to_string(server.port());
  EXPECT_EQ(out, "Resolving hostname 127.0.0.1\r\nConnecting to 127.0.0.1 (127.0.0.1:" + port +
                     ")\r\n\r\nError: Not enough memory for the request.\r\n");
  for (const std::string& received : server.Received()) EXPECT_EQ(received, "");
  EXPECT_FALSE(looptest::ReadFile(saveAs).has_value());
}

TEST_F(DownloadRun, FailuresBeforeTheRequest) {
  // Whatever the resolver's reason, its line tells it.
  for (int reason : {ws::WSAHOST_NOT_FOUND, ws::WSATRY_AGAIN, ws::WSANO_DATA}) {
    // The hook is a plain function pointer, so its lambda cannot capture. A static local can be
    // used without a capture and hands the current reason to it.
    static int s_reason;
    s_reason = reason;
    ws::Sockets().getaddrinfo = [](const char*, const char*, const ws::AddrInfo*, ws::AddrInfo** list) {
      *list = nullptr;
      ws::WSASetLastError(s_reason);
      return s_reason;
    };
    // The output goes straight from the Resolving line to the error: no Connecting line appears
    // when there is no address.
    EXPECT_EQ(Download("http://nowhere.example/x"), "Resolving hostname nowhere.example\r\nError(" +
                                                         std::to_string(reason) + "): " +
                                                         SocketErrorText(reason) + "\r\n");
  }

  // Drops the failing resolver by reloading the whole table, so that the next part fails at socket
  // and nowhere earlier.
  ws::Sockets() = ws::PosixSockets();
  ws::Sockets().socket = [](int, int, int) {
    ws::WSASetLastError(ws::WSAEMFILE);
    return ws::INVALID_SOCKET;
  };
  // A given address bypasses the resolver, so "somewhere" needs no lookup. The expected text also
  // shows that the Connecting line is printed before the socket is created.
  settings.address = kLoopback;
  settings.addressGiven = true;
  EXPECT_EQ(Download("http://somewhere:1234/x"), "Connecting to somewhere (127.0.0.1:1234)\r\n\r\nError(10024): " +
                                                     std::string(SocketErrorText(ws::WSAEMFILE)) + "\r\n");
}

// Ports that the platform was asked to connect to; every connect goes to the test server.
std::vector<std::uint16_t> g_connectPorts;
// The connect hook has no context argument, so the port of the running server reaches it through
// this global. It must be set before Download is called.
std::uint16_t g_serverPort = 0;

// Notes the port that the driver asked for, then connects to the test server's port instead. Ports
// such as 80 or 65535 can thus be tested without listening on them. A refused IPv6 attempt returns
// before the port is noted, so g_connectPorts holds IPv4 attempts only.
int RedirectedConnect(ws::SOCKET s, const void* address, int length) {
  // The test server is on 127.0.0.1 only: a dual-stack name's [::1] is refused, as there.
  if (length != static_cast<int>(sizeof(ws::SockAddrIn))) {
    ws::WSASetLastError(ws::WSAECONNREFUSED);
    return ws::SOCKET_ERROR;
  }
  ws::SockAddrIn to;
  // Works on a copy, because the caller's address is const and only the port of the real connect
  // may differ.
  std::memcpy(&to, address, sizeof to);
  g_connectPorts.push_back(ws::Ntohs(to.sin_port));
  to.sin_port = ws::Htons(g_serverPort);
  // Calls the POSIX table directly; going through ws::Sockets() would enter this hook again.
  return ws::PosixSockets().connect(s, &to, length);
}

// The Host line names the port exactly when it is not 80; a Location that names a host uses
// its own port from 1 to 65535, or 80; one that names none keeps the port.
TEST_F(DownloadRun, PortsOfRedirections) {
  ScriptedServer server;
  ASSERT_TRUE(server.ok());
  g_serverPort = server.port();
  g_connectPorts.clear();
  ws::Sockets().connect = RedirectedConnect;
  std::vector<Turn> turns = {
      {"127.0.0.1", 8080, Request("/first", "127.0.0.1:8080"), Redirect(302, "http://localhost:40000/second")},
      {"localhost", 40000, Request("/second", "localhost:40000"), Redirect(302, "third")},
      {"localhost", 40000, Request("/third", "localhost:40000"), Redirect(302, "http://localhost/fourth"), false},
      {"localhost", 80, Request("/fourth", "localhost"), Redirect(302, "//127.0.0.1:65535/x"), false},
      {"127.0.0.1", 65535, Request("/x", "127.0.0.1:65535"), Redirect(302, "http://127.0.0.1/y"), true},
      {"127.0.0.1", 80, Request("/y", "127.0.0.1"), "HTTP/1.1 200 OK\r\n\r\n", false},
  };
  std::vector<Reply> replies;
  for (const Turn& turn : turns) replies.push_back(Answer(turn.response));
  replies.back().fragments[0].bytes += "body";
  server.Start(replies);
  settings.port = 8080;  // as -n gives it

  std::string out = Download("http://127.0.0.1/first");
  server.Stop();
  std::string expected;
  std::vector<std::string> requests;
  for (const Turn& turn : turns) {
    expected += Printed(turn);
    requests.push_back(turn.request);
  }
  EXPECT_EQ(out, expected + Saving(saveAs));
  EXPECT_EQ(g_connectPorts, (std::vector<std::uint16_t>{8080, 40000, 40000, 80, 65535, 80}));
  EXPECT_EQ(server.Received(), requests);
  EXPECT_EQ(looptest::ReadFile(saveAs).value_or("<none>"), "body");
}

// A URL's port is used as given up to 65535, beside the -n port of 8080.
TEST_F(DownloadRun, UrlPortsUpTo65535) {
  const std::uint16_t ports[] = {32768, 40000, 65535};
  for (std::uint16_t port : ports) {
    SCOPED_TRACE(port);
    ScriptedServer server({Answer("HTTP/1.1 200 OK\r\n\r\nbody")});
    ASSERT_TRUE(server.ok());
    g_serverPort = server.port();
    g_connectPorts.clear();
    ws::Sockets().connect = RedirectedConnect;
    settings.port = 8080;
    settings.address = 0xFFFFFFFFu;  // as the command line leaves it
    std::string hostLine = HostLine(port);
    std::string out = Download("http://" + hostLine + "/x");
    server.Stop();
    Turn turn{"127.0.0.1", port, Request("/x", hostLine), "HTTP/1.1 200 OK\r\n\r\n"};
    EXPECT_EQ(out, Printed(turn) + Saving(saveAs));
    EXPECT_EQ(g_connectPorts, std::vector<std::uint16_t>{port});
    EXPECT_EQ(server.Received(), std::vector<std::string>{turn.request});
  }
}


// The driver streams the body into its file: no block of the body's size is ever asked for.
TEST_F(DownloadRun, BodyLargerThanAnyBlockIsSavedWhole) {
  // The 3 MiB body is twelve times the largest block that can be had, so it cannot be held in one
  // piece.
  g_blockLimit = 256 * 1024;
  StreamAllocator() = LimitedRealloc;
  // Without a length the body ends when the connection closes; with one it ends after 3145728
  // bytes, which is 3 * 1024 * 1024.
  for (const std::string& header : {std::string("HTTP/1.1 200 OK\r\n\r\n"),
                                    std::string("HTTP/1.1 200 OK\r\nContent-Length: 3145728\r\n\r\n")}) {
    SCOPED_TRACE(header);
    settings.address = 0xFFFFFFFFu;  // resolved again, as on the first run
    std::string body(3 * 1024 * 1024, 'b');
    // Puts a changing mark at every 4093rd byte. The step is just under 4096, so the marks drift
    // against 4 KiB boundaries and a block that is lost, repeated or moved changes the content.
    for (std::size_t i = 0; i < body.size(); i += 4093) body[i] = static_cast<char>(i / 4093);
    ScriptedServer server({Answer(header + body)});
    ASSERT_TRUE(server.ok());
    std::string out = Download(server.Url("/big"));
    server.Stop();
    EXPECT_EQ(out, Printed(FirstTurn(server, "/big", header)) + Saving(saveAs));
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text.
    EXPECT_TRUE(looptest::ReadFile(saveAs) == body);
  }
}

// The announced length is far above the 256 KiB limit, yet the download must go on with what
// arrives. The server closes after the 5 bytes of "small", so the result is an incomplete body
// kept as a part, not a memory error.
TEST_F(DownloadRun, LengthTooLargeToReserveStillReadsTheBody) {
  g_blockLimit = 256 * 1024;
  StreamAllocator() = LimitedRealloc;
  std::string header = "HTTP/1.1 200 OK\r\nContent-Length: 4000000000\r\n\r\n";
  ScriptedServer server({Answer(header + "small")});
  ASSERT_TRUE(server.ok());
  std::string out = Download(server.Url("/big"));
  server.Stop();
  EXPECT_EQ(out, Printed(FirstTurn(server, "/big", header)) +
                     "Error: Incomplete body: 5 of 4000000000 bytes arrived.\r\n" + Saving(saveAs + ".part"));
  EXPECT_EQ(looptest::ReadFile(saveAs + ".part").value_or("<none>"), "small");
}

// A header has to be held in memory, unlike a body. Its 200 KiB line cannot fit under the 64 KiB
// limit, so the run ends with an error and saves nothing.
TEST_F(DownloadRun, HeaderThatOutgrowsMemoryEndsWithItsError) {
  g_blockLimit = 64 * 1024;
  StreamAllocator() = LimitedRealloc;
  std::string header = "HTTP/1.1 200 OK\r\nX-Long: " + std::string(200 * 1024, 'h') + "\r\n\r\n";
  ScriptedServer server({Answer(header + "body")});
  ASSERT_TRUE(server.ok());
  std::string out = Download(server.Url("/h"));
  server.Stop();
  std::string start = Printed(FirstTurn(server, "/h", ""));
  // The error line starts a line of its own after the header cut in its line.
  std::string end = "\r\nError(10055): Internal buffers are full.\r\n";
  // Guards the subtractions below, which are unsigned and would wrap on a shorter output. Being
  // strict, it also demands that some of the header was printed.
  ASSERT_GT(out.size(), start.size() + end.size());
  EXPECT_EQ(out.substr(0, start.size()), start);
  EXPECT_EQ(out.substr(out.size() - end.size()), end);
  // Between them, the header as far as it was held.
  std::string held = out.substr(start.size(), out.size() - start.size() - end.size());
  // How much was held depends on how the buffer grows, so any prefix of the header is accepted.
  EXPECT_EQ(held, header.substr(0, held.size()));
  EXPECT_FALSE(looptest::ReadFile(saveAs).has_value());
}

// A name of both families through the resolver's seam, with connects steered on loopback.
std::vector<SocketAddress> g_resolved;  // what every name resolves to, in this order
// One call to the scripted resolver, kept so that tests can check what the driver asked for and
// how often.
struct Asked {
  std::string name;
  int family;
  int flags;
};
std::vector<Asked> g_asked;
std::vector<int> g_connectFamilies;
std::uint16_t g_v6Target = 0;  // when set, IPv6 connects go to [::1] at this port
std::uint16_t g_v4Target = 0;  // when set, IPv4 connects go to 127.0.0.1 at this port

// Answers every name with g_resolved, in order, and notes the question. Each entry points to its
// own heap copy of the address, so the list must be released by ScriptedFreeAddrInfo; the two
// hooks are installed together. If g_resolved is empty, the call succeeds with a null list.
int ScriptedGetAddrInfo(const char* node, const char*, const ws::AddrInfo* hints, ws::AddrInfo** list) {
  g_asked.push_back({node, hints->ai_family, hints->ai_flags});
  *list = nullptr;
  ws::AddrInfo** tail = list;
  for (const SocketAddress& address : g_resolved) {
    // The braces zero the entry, so the last one added ends the list with a null ai_next.
    auto* entry = new ws::AddrInfo{};
    auto* copy = new SocketAddress(address);
    entry->ai_family = AddressFamily(address);
    entry->ai_socktype = ws::kSockStream;
    entry->ai_addrlen = static_cast<std::size_t>(address.length);
    entry->ai_addr = copy->bytes;
    *tail = entry;
    // tail is the place where the next entry's pointer belongs: first the caller's list, then the
    // ai_next of the entry just added.
    tail = &entry->ai_next;
  }
  return 0;
}

void ScriptedFreeAddrInfo(ws::AddrInfo* list) {
  while (list != nullptr) {
    // Read before the entry is deleted, since the link lives inside it.
    ws::AddrInfo* next = list->ai_next;
    delete reinterpret_cast<SocketAddress*>(list->ai_addr);  // bytes is its first member
    delete list;
    list = next;
  }
}

const unsigned char kIpv6Loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// Notes the family of every attempt, including those that fail, then sends it to the loopback port
// set for that family. With a target of 0 the address goes through unchanged. The change happens
// below the driver, so the console still names the address and port it meant to reach.
int SteeredConnect(ws::SOCKET s, const void* address, int length) {
  SocketAddress to = SocketAddressFrom(address, static_cast<std::size_t>(length));
  g_connectFamilies.push_back(AddressFamily(to));
  if (AddressFamily(to) == ws::kAfInet6 && g_v6Target != 0) {
    ws::SockAddrIn6 loopback = ws::MakeSockAddrIn6(kIpv6Loopback, g_v6Target);
    return ws::PosixSockets().connect(s, &loopback, sizeof loopback);
  }
  if (AddressFamily(to) == ws::kAfInet && g_v4Target != 0) {
    ws::SockAddrIn loopback = ws::MakeSockAddrIn(kLoopback, g_v4Target);
    return ws::PosixSockets().connect(s, &loopback, sizeof loopback);
  }
  return ws::PosixSockets().connect(s, address, length);
}

// Holds [::1] at a port without listening, so that a connect there is refused.
class RefusingIpv6 {
 public:
  explicit RefusingIpv6(std::uint16_t port) {
    fd_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 at{};
    at.sin6_family = AF_INET6;
    at.sin6_port = htons(port);
    at.sin6_addr = in6addr_loopback;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
      ::close(fd_);
      // Keeps the destructor from closing the descriptor a second time.
      fd_ = -1;
    }
  }
  ~RefusingIpv6() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Gives every name an IPv6 and an IPv4 address without asking a real resolver, so names such as
// "dual.test" need not exist.
class DualStack : public DownloadRun {
 protected:
  // The base runs first because it saves the tables that are changed here. GTEST_SKIP returns from
  // this function, so on a machine without [::1] no hook is installed and the test body does not
  // run.
  void SetUp() override {
    DownloadRun::SetUp();
    if (!looptest::HasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback ([::1])";
    // IPv6 comes first, so it is the address tried first. The ports are 0 because the driver takes
    // the port from the URL.
    g_resolved = {Ipv6SocketAddress(ws::MakeSockAddrIn6(kIpv6Loopback, 0)), Ipv4SocketAddress(kLoopback, 0)};
    g_asked.clear();
    g_connectFamilies.clear();
    g_v6Target = 0;
    g_v4Target = 0;
    ws::Sockets().getaddrinfo = ScriptedGetAddrInfo;
    ws::Sockets().freeaddrinfo = ScriptedFreeAddrInfo;
    ws::Sockets().connect = SteeredConnect;
  }

  // Takes the address as printed, brackets included, so that a test can spell out each attempt
  // itself.
  static std::string Connecting(const std::string& host, const std::string& address, std::uint16_t port) {
    return "Connecting to " + host + " (" + address + ":" + std::to_string(port) + ")\r\n\r\n";
  }
};

// The console names the address that the conversation went over, after the one it began with.
TEST_F(DualStack, TheSecondAddressTakesOverFromTheFirst) {
  struct Case {
    const char* label;
    bool firstSilent;  // the first never answers, else it refuses
  } cases[] = {{"first refuses", false}, {"first never answers: 250 ms on, the second", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    g_asked.clear();
    g_connectFamilies.clear();
    ScriptedServer server({Answer(Ok() + "dual")});
    ASSERT_TRUE(server.ok());
    RefusingIpv6 refusing(server.port());
    FullBacklog silent(looptest::Loopback::V6);
    ASSERT_TRUE(c.firstSilent ? silent.full() : refusing.ok());
    // A silent first address needs steering to the full backlog. With 0 the attempt goes to the
    // real [::1] at the server's port, which refusing holds.
    g_v6Target = c.firstSilent ? silent.port() : 0;
    std::string port = std::to_string(server.port());
    std::string out = Download("http://dual.test:" + port + "/d");
    server.Stop();
    std::string request = Request("/d", "dual.test:" + port);
    EXPECT_EQ(out, "Resolving hostname dual.test\r\n" + Connecting("dual.test", "[::1]", server.port()) +
                       Connecting("dual.test", "127.0.0.1", server.port()) + "[Request]\r\n" + request +
                       "[Response]\r\n" + Ok() + Saving(saveAs));
    EXPECT_EQ(server.Received(), std::vector<std::string>{request});
    EXPECT_EQ(looptest::ReadFile(saveAs).value_or("<none>"), "dual");
    EXPECT_EQ(g_connectFamilies, (std::vector<int>{ws::kAfInet6, ws::kAfInet}));
    // Both addresses come from a single lookup: the move to the second one does not resolve the
    // name again.
    ASSERT_EQ(g_asked.size(), 1u);
    EXPECT_EQ(g_asked[0].name, "dual.test");
    EXPECT_EQ(g_asked[0].family, ws::kAfUnspec);
    EXPECT_EQ(g_asked[0].flags, 0);
  }
}

TEST_F(DualStack, WhenEveryAddressFailsTheLastFailureIsTold) {
  // Refused in both families.
  std::uint16_t port = 0;
  int held = looptest::HoldExplicitPort(&port);
  ASSERT_GE(held, 0);
  RefusingIpv6 refusing(port);
  ASSERT_TRUE(refusing.ok());
  std::string p = std::to_string(port);
  EXPECT_EQ(Download("http://dual.test:" + p + "/x"), "Resolving hostname dual.test\r\n" +
                                                          Connecting("dual.test", "[::1]", port) +
                                                          "Error(10061): Connection refused by host.\r\n");
  EXPECT_EQ(g_connectFamilies, (std::vector<int>{ws::kAfInet6, ws::kAfInet}));

  // Neither answers: the connect limit bounds both attempts together.
  FullBacklog silent6(looptest::Loopback::V6);
  FullBacklog silent4;
  ASSERT_TRUE(silent6.full() && silent4.full());
  g_v6Target = silent6.port();
  g_v4Target = silent4.port();
  g_connectFamilies.clear();
  settings.connectTimeoutMs = 1000;
  EXPECT_EQ(Download("http://slow.test:" + p + "/x"),
            "Resolving hostname slow.test\r\n" + Connecting("slow.test", "[::1]", port) + ConnectTimedOut("1"));
  EXPECT_EQ(g_connectFamilies, (std::vector<int>{ws::kAfInet6, ws::kAfInet}));
  EXPECT_FALSE(looptest::ReadFile(saveAs).has_value());
  ::close(held);
}

// A zone ("%25" in a URL) goes to the resolver as "%"; the server sees the address alone.
TEST_F(DualStack, AZoneIsForTheResolverOnly) {
  // The host takes a different form at each step. "[fe80::1%25eth0]" in the URL is "fe80::1%eth0"
  // for the resolver, "[fe80::1%7]" as the address on the console, and "[fe80::1]" in the Host
  // line.
  ScriptedServer server({Answer(Ok() + "zone")}, looptest::Loopback::V6);
  ASSERT_TRUE(server.ok());
  const unsigned char linkLocal[16] = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  // The 7 is the scope number that the scripted resolver returns for the zone, so no interface
  // called eth0 has to exist.
  g_resolved = {Ipv6SocketAddress(ws::MakeSockAddrIn6(linkLocal, 0, 7))};
  // Steers the link-local connect to the test server on [::1].
  g_v6Target = server.port();
  std::string port = std::to_string(server.port());
  std::string out = Download("http://[fe80::1%25eth0]:" + port + "/z");
  server.Stop();
  std::string request = Request("/z", "[fe80::1]:" + port);
  EXPECT_EQ(out, "Resolving hostname [fe80::1%25eth0]\r\n" +
                     Connecting("[fe80::1%25eth0]", "[fe80::1%7]", server.port()) + "[Request]\r\n" + request +
                     "[Response]\r\n" + Ok() + Saving(saveAs));
  EXPECT_EQ(server.Received(), std::vector<std::string>{request});
  ASSERT_EQ(g_asked.size(), 1u);
  EXPECT_EQ(g_asked[0].name, "fe80::1%eth0");
  EXPECT_EQ(g_asked[0].family, ws::kAfInet6);
  // A literal address is asked for as numeric and in its own family, unlike "dual.test", which is
  // looked up with no flags and any family.
  EXPECT_EQ(g_asked[0].flags, ws::kAiNumericHost);
}

}  // namespace

namespace {

// As the system's splice fails: errno tells why.
int FullDisk(const ws::PipeEnds&, std::intptr_t, int) {
  errno = ENOSPC;
  ws::WSASetLastError(ws::WSAENOBUFS);
  return ws::SOCKET_ERROR;
}

}  // namespace

// A file system that takes no splice, refusing it after a first one: the body is saved
// whole through plain writes, the bytes that the pipe held included.
int g_splices = 0;
int RefusedAfterOne(const ws::PipeEnds& ends, std::intptr_t file, int size) {
  if (g_splices++ == 0) return ws::PosixSockets().spliceOut(ends, file, std::min(size, 1000));
  ws::WSASetLastError(ws::WSAEOPNOTSUPP);
  return ws::SOCKET_ERROR;
}

TEST_F(DownloadRun, RefusedSpliceSavesTheBodyThroughWrites) {
  g_splices = 0;
  ws::Sockets().spliceOut = RefusedAfterOne;
  std::string body(3 << 20, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 7 + i / 997) & 0xFF);
  std::string header = "HTTP/1.1 200 OK\r\nContent-Length: 3145728\r\n\r\n";
  ScriptedServer server({Answer(header + body)});
  ASSERT_TRUE(server.ok());
  std::string out = Download(server.Url("/s"));
  server.Stop();
  EXPECT_EQ(out, Printed(FirstTurn(server, "/s", header)) + Saving(saveAs));
  EXPECT_EQ(g_splices, 2);
  EXPECT_TRUE(looptest::ReadFile(saveAs) == body);
}

// A disk that fills up in the middle of the body: the download ends there with the saving
// line, the cannot-save line and the reason, and the old file stays as it was, alone in its
// directory.
TEST_F(DownloadRun, FullDiskKeepsTheOldFile) {
  std::FILE* old = std::fopen(saveAs.c_str(), "wb");
  ASSERT_NE(old, nullptr);
  std::fputs("old", old);
  std::fclose(old);
  ws::Sockets().spliceOut = FullDisk;
  std::string header = "HTTP/1.1 200 OK\r\nContent-Length: 2097152\r\n\r\n";
  ScriptedServer server({Answer(header + std::string(2 << 20, 'n'))});
  ASSERT_TRUE(server.ok());
  std::string out = Download(server.Url("/full"));
  server.Stop();
  EXPECT_EQ(out, Printed(FirstTurn(server, "/full", header)) + Saving(saveAs) + "Error: Cannot save the file.\r\n" +
                     "Error: " + saveAs + ": No space left on device.\r\n");
  EXPECT_EQ(looptest::ReadFile(saveAs).value_or("<none>"), "old");
  EXPECT_EQ(looptest::ListDir(dir.path()), std::vector<std::string>{"saved"});
}

// The rest of a part that fills the disk tells the reason as a whole body does, though it
// goes to the file through the bound of its range; the part keeps what it held.
TEST_F(DownloadRun, FullDiskDuringTheRestOfAPartSaysWhy) {
  ASSERT_TRUE(looptest::WriteFile(saveAs + ".part", "01234"));
  settings.resume = true;
  ws::Sockets().spliceOut = FullDisk;
  std::string header =
      "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 5-2097156/2097157\r\nContent-Length: 2097152\r\n\r\n";
  ScriptedServer server({Answer(header + std::string(2 << 20, 'n'))});
  ASSERT_TRUE(server.ok());
  std::string out = Download(server.Url("/full"));
  server.Stop();
  const std::string told = Saving(saveAs) + "Error: Cannot save the file.\r\n" + "Error: " + saveAs +
                           ": No space left on device.\r\n";
  ASSERT_GE(out.size(), told.size());
  EXPECT_EQ(out.substr(out.size() - told.size()), told) << out;
  EXPECT_EQ(looptest::ReadFile(saveAs + ".part").value_or("<none>").substr(0, 5), "01234");
}

// The record that the console prints from and the report reads: each turn's facts, as they
// went over the wire and onto the console.
TEST_F(DownloadRun, RecordHoldsEachTurnAsItWent) {
  ScriptedServer server({Answer("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 302 Found\r\nLocation: /b\r\n\r\n"),
                         Answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"),
                         Answer("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc")});
  ASSERT_TRUE(server.ok());
  std::string url = server.Url("/a");
  settings.url = url.c_str();
  RunRecord record;
  std::string out = looptest::CaptureStdout([&] { RunDownload(settings, &record); });
  std::string authority = "127.0.0.1:" + std::to_string(server.port());
  ASSERT_EQ(record.turns.size(), 2u);
  EXPECT_EQ(record.url, url);
  EXPECT_EQ(record.exitStatus, kExitSuccess);
  EXPECT_EQ(record.error, "");
  EXPECT_EQ(record.saved, saveAs);
  const TurnRecord& first = record.turns[0];
  EXPECT_EQ(first.url, "http://" + authority + "/a");
  EXPECT_EQ(first.address, authority);
  EXPECT_EQ(first.addressesTried, std::vector<std::string>{authority});
  EXPECT_EQ(first.request, Request("/a", authority));
  EXPECT_EQ(first.interim, std::vector<std::string>{"HTTP/1.1 100 Continue\r\n\r\n"});
  EXPECT_EQ(first.header, "HTTP/1.1 302 Found\r\nLocation: /b\r\n\r\n");
  EXPECT_TRUE(first.headerComplete);
  EXPECT_EQ(first.status, 302);
  EXPECT_FALSE(first.body.has_value());
  EXPECT_FALSE(first.tls.has_value());
  EXPECT_TRUE(first.phaseNs[static_cast<int>(Phase::Connect)].has_value());
  EXPECT_TRUE(first.phaseNs[static_cast<int>(Phase::Header)].has_value());
  EXPECT_FALSE(first.phaseNs[static_cast<int>(Phase::Tls)].has_value());
  EXPECT_FALSE(first.phaseNs[static_cast<int>(Phase::Body)].has_value());
  EXPECT_TRUE(first.totalNs.has_value());
  const TurnRecord& second = record.turns[1];
  EXPECT_EQ(second.url, "http://" + authority + "/b");
  EXPECT_EQ(second.request, Request("/b", authority));
  EXPECT_EQ(second.status, 200);
  ASSERT_TRUE(second.body.has_value());
  EXPECT_EQ(second.body->framing, BodyFramingKind::Chunked);
  EXPECT_EQ(second.body->bytes, 3u);
  EXPECT_TRUE(second.body->complete);
  EXPECT_EQ(second.body->savedAs, saveAs);
  EXPECT_TRUE(second.errors.empty());
  // The console is the record's first reader.
  EXPECT_NE(out.find("[Request]\r\n" + second.request + "[Response]\r\n" + second.header), std::string::npos);
  EXPECT_TRUE(record.totalNs.has_value());
  server.Stop();
}

TEST_F(DownloadRun, RecordHoldsTheErrorLinesOfTheTurn) {
  ScriptedServer server({Answer("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc")});
  ASSERT_TRUE(server.ok());
  std::string url = server.Url("/c");
  settings.url = url.c_str();
  RunRecord record;
  std::string out = looptest::CaptureStdout([&] { RunDownload(settings, &record); });
  server.Stop();
  ASSERT_EQ(record.turns.size(), 1u);
  const TurnRecord& turn = record.turns[0];
  ASSERT_TRUE(turn.body.has_value());
  EXPECT_EQ(turn.body->framing, BodyFramingKind::Length);
  EXPECT_EQ(turn.body->length, 9u);
  EXPECT_EQ(turn.body->bytes, 3u);
  EXPECT_FALSE(turn.body->complete);
  EXPECT_EQ(turn.body->savedAs, saveAs + ".part");
  EXPECT_EQ(turn.errors, std::vector<std::string>{"Error: Incomplete body: 3 of 9 bytes arrived."});
  EXPECT_EQ(record.error, turn.errors[0]);
  EXPECT_EQ(record.exitStatus, kExitBody);
  EXPECT_NE(out.find(turn.errors[0] + "\r\n[Saving file as " + saveAs + ".part]\r\n"), std::string::npos);
}
