// https_test.cc - https:// URLs end to end against a Node.js HTTPS server on loopback whose
// certificates come from a test authority made at test time: console output, the printed
// request and the saved file byte for byte, refusals, redirections between http and https.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/download.h"
#include "app/download_expect.h"
#include "app/https_support.h"
#include "app/timing_expect.h"
#include "net/socket_library.h"
#include "net/sockets_platform.h"
#include "support/child_run.h"
#include "support/loopback_server.h"
#include "support/test_authority.h"
#include "support/wire_bytes.h"

namespace {

using downloadtest::Fill;
using downloadtest::FillAll;
using downloadtest::Printed;
using downloadtest::Request;
using downloadtest::Saving;
using downloadtest::Turn;
using looptest::Answer;
using looptest::Reply;
using looptest::ScriptedServer;
using wiretest::SameBytes;

using namespace httpstest;

// Each case gets its own server and one run of the binary. The whole console output is compared,
// then the list of files, then the saved bytes, so a stray line or a leftover file fails as surely
// as a wrong body.
TEST_F(Https, DownloadsByteForByte) {
  struct Case {
    const char* label;
    const tlstest::KeyPair* pair;
    const Shown* shown;
    std::vector<std::string> args;  // "{port}" is the server's
    std::string host;               // as printed and sent
    // False only in the case with -a, where the address is given and no name has to be looked up.
    bool resolves;
    std::string target;
    std::string header;
  } cases[] = {
      {"plain", &Ca().good, &kGood, {"https://localhost:{port}/plain/body.bin"}, "localhost", true,
       "/plain/body.bin", PlainHeader(kBody.size())},
      {"chunked", &Ca().good, &kGood, {"https://127.0.0.1:{port}/chunked/body.bin"}, "127.0.0.1", true,
       "/chunked/body.bin", kChunkedHeader},
      {"scheme in capitals", &Ca().good, &kGood, {"HTTPS://localhost:{port}/plain/body.bin"}, "localhost", true,
       "/plain/body.bin", PlainHeader(kBody.size())},
      // -a gives the address; the certificate is still checked against the URL's host.
      {"address given", &Ca().wrongName, &kWrongName,
       {"-a", "127.0.0.1", "https://other.invalid:{port}/chunked/body.bin"}, "other.invalid", false,
       "/chunked/body.bin", kChunkedHeader},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto server = Serve(*c.pair);
    // Serve records a failed start but still returns the server, so this stops the test before
    // port 0 gets into a URL.
    ASSERT_TRUE(server->ok());
    std::uint16_t port = server->port();
    std::vector<std::string> args = FillAll(c.args, port);
    std::string out = Run(args);
    // The Host value carries the port in each case, because NodeServer accepts only ports from
    // 1024 to 32767 and so never https's default.
    Turn turn{c.host, port, Request(c.target, c.host + ":" + std::to_string(port)), c.header, c.resolves};
    turn.tls = TlsBlock(*c.shown, {.sni = c.host == "127.0.0.1" ? "none" : c.host});
    EXPECT_EQ(out, Printed(turn) + Saving("body.bin"));
    EXPECT_EQ(Files(), std::vector<std::string>{"body.bin"});
    EXPECT_TRUE(SameBytes(Saved("body.bin"), kBody));
    // The cases all save under the same name. Left in place, this file could satisfy the next
    // case's checks with the bytes of this one.
    std::remove((dir / "body.bin").c_str());
  }
}

// A body without a length ends at the close; over TLS it is whole only when the server
// sent its close notification first.
TEST_F(Https, ABodyToTheCloseNeedsTheCloseNotification) {
  struct Case {
    const char* route;
    std::string tail;  // before the saving line
  } cases[] = {
      {"close", ""},
      {"cut", "Error: Incomplete body: the TLS connection closed without notice.\r\n"},
  };
  // Neither Content-Length nor chunked coding is announced, so only the end of the connection can
  // mark the end of the body.
  const std::string header = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    auto server = Serve(Ca().good);
    ASSERT_TRUE(server->ok());
    std::uint16_t port = server->port();
    std::string target = std::string("/") + c.route + "/body.bin";
    // The old file is there before both runs: the complete body has to replace it, the cut one has
    // to leave it alone.
    ASSERT_TRUE(looptest::WriteFile(dir / "body.bin", "old"));
    std::string out = Run({"https://localhost:" + std::to_string(port) + target});
    Turn turn{"localhost", port, Request(target, "localhost:" + std::to_string(port)), header, true};
    turn.tls = TlsBlock(kGood);
    // Cut, it is kept as the part, beside the old file, which stays as it was.
    std::string name = c.tail.empty() ? "body.bin" : "body.bin.part";
    // An empty tail stands for the complete transfer. With "close" the saving line names body.bin;
    // with "cut" the error comes first and the line names body.bin.part.
    EXPECT_EQ(out, Printed(turn) + c.tail + Saving(name));
    // Both routes deliver all of kBody. What differs is only how the connection ends, so even the
    // part file must hold every byte.
    EXPECT_TRUE(SameBytes(Saved(name), kBody));
    if (!c.tail.empty()) {
      EXPECT_EQ(Saved("body.bin"), "old");
    }
    // Both names are removed whichever route ran; removing a file that does not exist merely
    // returns an error, which is ignored here.
    std::remove((dir / "body.bin").c_str());
    std::remove((dir / "body.bin.part").c_str());
  }
}

// A refused certificate must end the run before any request is printed. The expected text is the
// connecting lines, the [TLS] block and the error, and nothing may follow them.
TEST_F(Https, RefusesWhatCannotBeVerified) {
  struct Case {
    const char* label;
    const tlstest::KeyPair* pair;
    const Shown* shown;  // the certificate is shown before the refusal
    std::vector<std::string> args;
    std::string host;
    bool resolves;
    // Used twice in the expected text. "hostname mismatch" gives "Verify: hostname mismatch
    // (certificate 0)" inside the block and "Error: TLS: hostname mismatch" after it.
    std::string reason;
  } cases[] = {
      {"wrong host name", &Ca().wrongName, &kWrongName, {"https://localhost:{port}/plain/body.bin"}, "localhost",
       true, "hostname mismatch"},
      {"wrong host name with -a", &Ca().wrongName, &kWrongName,
       {"-a", "127.0.0.1", "https://localhost:{port}/plain/body.bin"}, "localhost", false, "hostname mismatch"},
      {"unknown authority", &Ca().unknown, &kUnknown, {"https://localhost:{port}/plain/body.bin"}, "localhost", true,
       "unable to get local issuer certificate"},
      {"expired", &Ca().expired, &kExpired, {"https://127.0.0.1:{port}/chunked/body.bin"}, "127.0.0.1", true,
       "certificate has expired"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto server = Serve(*c.pair);
    ASSERT_TRUE(server->ok());
    std::uint16_t port = server->port();
    std::vector<std::string> args = FillAll(c.args, port);
    // The last two flags are opposites: a case either resolves its host or has its address from
    // -a.
    std::string expected = downloadtest::Reaching(c.host, "127.0.0.1", port, c.resolves, !c.resolves);
    expected += TlsBlock(*c.shown, {.sni = c.host == "127.0.0.1" ? "none" : c.host, .verify = c.reason}) +
                "Error: TLS: " + c.reason + "\r\n";
    EXPECT_EQ(Run(args), expected);
    // Not even a part file may be left, since the refusal comes before there is a body.
    EXPECT_TRUE(Files().empty());
  }
}

// An IPv6 literal is checked against the certificate's IP addresses, never as a name.
TEST_F(Https, AnIpv6LiteralIsVerifiedAsAnAddress) {
  if (!looptest::HasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback ([::1])";
  struct Case {
    const char* label;
    const tlstest::KeyPair* pair;
    std::string url;
    // The Host value keeps the URL's own spelling, so [0::0:1] is not shortened to [::1]. It is
    // empty for the refused case, which never gets as far as a request.
    std::string hostLine;
    std::string reason;  // empty: verified and saved
  } cases[] = {
      {"certificate names ::1", &Ca().good, "https://[::1]:{port}/plain/body.bin", "[::1]:{port}", ""},
      {"spelled out", &Ca().good, "https://[0::0:1]:{port}/plain/body.bin", "[0::0:1]:{port}", ""},
      {"certificate without ::1", &Ca().wrongName, "https://[::1]:{port}/plain/body.bin", "", "IP address mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The server takes the bare address; the brackets belong to the URL syntax only.
    auto server = Serve(*c.pair, "::1");
    ASSERT_TRUE(server->ok());
    std::uint16_t port = server->port();
    std::string url = Fill(c.url, port);
    std::string host = url.substr(8, url.find(']') - 7);
    std::string out = Run({url});
    if (!c.reason.empty()) {
      // The block is that of kWrongName by name, because the cases carry no Shown of their own. A
      // refused case with another certificate would need one.
      EXPECT_EQ(out, "Resolving hostname " + host + "\r\nConnecting to " + host + " ([::1]:" + std::to_string(port) +
                         ")\r\n\r\n" + TlsBlock(kWrongName, {.sni = "none", .verify = c.reason}) +
                         "Error: TLS: " + c.reason + "\r\n");
      EXPECT_TRUE(Files().empty());
      continue;
    }
    // The last value is the address connected to. It is [::1] for both spellings, while host stays
    // as the URL has it.
    Turn turn{host, port, Request("/plain/body.bin", Fill(c.hostLine, port)), PlainHeader(kBody.size()), true,
              "[::1]"};
    turn.tls = TlsBlock(kGood, {.sni = "none"});
    EXPECT_EQ(out, Printed(turn) + Saving("body.bin"));
    EXPECT_TRUE(SameBytes(Saved("body.bin"), kBody));
    std::remove((dir / "body.bin").c_str());
  }
}

TEST_F(Https, AnHttpsUrlToAPlainServerIsRefused) {
  // The answer starts with the letters "HTTP" where a TLS client expects a record's type and
  // version, so the handshake fails on the first bytes it reads.
  Reply reply = Answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nno");
  reply.readRequest = false;  // a TLS hello never ends in an empty line
  ScriptedServer plain({reply});
  ASSERT_TRUE(plain.ok());
  std::string out = Run({"https://127.0.0.1:" + std::to_string(plain.port()) + "/x"});
  plain.Stop();
  // No [TLS] block is expected: the peer never sent a certificate that could be shown.
  EXPECT_EQ(out, "Resolving hostname 127.0.0.1\r\nConnecting to 127.0.0.1 (127.0.0.1:" +
                     std::to_string(plain.port()) + ")\r\n\r\nError: TLS: wrong version number\r\n");
  EXPECT_TRUE(Files().empty());
}

// The [TLS] block of each certificate, after the connecting line: before the request when
// the certificate holds, before the refusal when it does not.
TEST_F(Https, TellsWhoAnswered) {
  struct Case {
    const char* label;
    const tlstest::KeyPair* pair;
    const Shown* shown;
    bool tls12;          // the server speaks TLS 1.2 at most
    std::string reason;  // empty: verified
  } cases[] = {
      {"good", &Ca().good, &kGood, false, ""},
      {"names of every kind, escapes, a GeneralizedTime", &Ca().rich, &kRich, false, ""},
      {"no subjectAltName", &Ca().bare, &kBare, false, ""},
      {"TLS 1.2 only", &Ca().good, &kGood, true, ""},
      {"expired", &Ca().expired, &kExpired, false, "certificate has expired"},
      {"wrong name", &Ca().wrongName, &kWrongName, false, "hostname mismatch"},
      {"unknown authority", &Ca().unknown, &kUnknown, false, "unable to get local issuer certificate"},
      {"self-signed", &Ca().selfSigned, &kSelfSigned, false, "self-signed certificate"},
      {"refused over TLS 1.2", &Ca().expired, &kExpired, true, "certificate has expired"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The limit is set on the server, so the client's own offer is the same in all cases and the
    // protocol line shows what was agreed.
    auto server = Serve(*c.pair, "127.0.0.1", c.tls12 ? "TLSv1.2" : "TLSv1.3");
    ASSERT_TRUE(server->ok());
    std::uint16_t port = server->port();
    // With -f the file is named shown.bin whatever the URL says.
    std::string out = Run({"-f", "shown.bin", Fill("https://localhost:{port}/plain/body.bin", port)});
    // An empty group makes TlsBlock leave out the Group line, except for a Schannel child, where
    // it is always "unknown". This concerns only the expired certificate over TLS 1.2; the good
    // one over TLS 1.2 gets far enough to name secp384r1.
    std::string expected =
        downloadtest::Reaching("localhost", "127.0.0.1", port, true) +
        TlsBlock(*c.shown, {.tls12 = c.tls12,
                            .verify = c.reason.empty() ? "ok" : c.reason,
                            // A TLS 1.2 server names its group after the certificate.
                            .group = c.tls12 && !c.reason.empty() ? "" : "secp384r1"});
    if (!c.reason.empty()) {
      EXPECT_EQ(out, expected + "Error: TLS: " + c.reason + "\r\n");
      EXPECT_TRUE(Files().empty());
      continue;
    }
    // "[Request]" and its line end are 9 + 2 = 11 characters. Comparing just that far proves that
    // the request follows the block directly; DownloadsByteForByte compares the rest of such an
    // output.
    EXPECT_EQ(out.substr(0, expected.size() + 11), expected + "[Request]\r\n");
    EXPECT_TRUE(SameBytes(Saved("shown.bin"), kBody));
    std::remove((dir / "shown.bin").c_str());
  }
}

// --timing:on over TLS: the handshake has its own line between Connect and Wait, and the
// [TLS] block stays where it is.
TEST_F(Https, TimesTheHandshake) {
  auto server = Serve(Ca().good);
  ASSERT_TRUE(server->ok());
  std::uint16_t port = server->port();
  std::string out = Run({"--timing:on", Fill("https://localhost:{port}/plain/body.bin", port)});
  // The durations differ from run to run, so they are split off first and what remains can be
  // compared exactly.
  timingtest::Timings timings = timingtest::Split(out);
  ASSERT_TRUE(timings.ok) << timings.error << "\n" << out;
  Turn turn{"localhost", port, Request("/plain/body.bin", Fill("localhost:{port}", port)), PlainHeader(kBody.size())};
  turn.tls = TlsBlock(kGood);
  EXPECT_EQ(timings.rest, Printed(turn) + Saving("body.bin"));
  // Fatal, because the next line takes the first element.
  ASSERT_EQ(timings.turns.size(), 1u);
  const timingtest::Phases& phases = timings.turns[0];
  EXPECT_EQ(phases.names,
            (std::vector<std::string>{"Resolve", "Connect", "TLS", "Wait", "Header", "Body", "Total"}));
  // A handshake needs at least one exchange with the server, so a zero would mean that the phase
  // was not measured.
  EXPECT_GT(phases.us.at("TLS"), 0u);
  EXPECT_EQ(phases.bodyBytes, kBody.size());
  // Less than the total is allowed, as some time may pass between two phases; more would mean that
  // phases overlap.
  EXPECT_LE(phases.Sum(), phases.us.at("Total"));
  EXPECT_TRUE(SameBytes(Saved("body.bin"), kBody));
}

// Two runs of the binary, one for each direction, against the same pair of servers. Each run
// crosses between the schemes once and must print both turns in full.
TEST_F(Https, FollowsRedirectionsBetweenHttpAndHttps) {
  auto tls = Serve(Ca().good);
  ASSERT_TRUE(tls->ok());
  std::uint16_t tlsPort = tls->port();
  ScriptedServer http;
  ASSERT_TRUE(http.ok());
  std::uint16_t httpPort = http.port();
  const std::string redirect = Fill(
      "HTTP/1.1 302 Found\r\nLocation: https://localhost:{port}/plain/body.bin\r\nContent-Length: 0\r\n\r\n",
      tlsPort);
  const std::string back = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n";
  // The answers are used in order, one for each connection: the redirection serves the first run,
  // "back" the second.
  http.Start({Answer(redirect), Answer(back + "back")});

  // Over to https: a new connection, the certificate checked for the Location's host.
  std::string out = Run({Fill("http://127.0.0.1:{port}/start.bin", httpPort)});
  std::string toHttps = Printed({"127.0.0.1", httpPort, Request("/start.bin", Fill("127.0.0.1:{port}", httpPort)),
                                 redirect});
  Turn secure{"localhost", tlsPort, Request("/plain/body.bin", Fill("localhost:{port}", tlsPort)),
              PlainHeader(kBody.size())};
  secure.tls = TlsBlock(kGood);
  toHttps += Printed(secure);
  // The name comes from the URL that was asked for, start.bin, and not from the body.bin of the
  // Location.
  EXPECT_EQ(out, toHttps + Saving("start.bin"));
  EXPECT_TRUE(SameBytes(Saved("start.bin"), kBody));

  // And back to plain http.
  std::string location = Fill("http://127.0.0.1:{port}/back.txt", httpPort);
  // The test server's redirect route sends back the value of "to" as its Location, so the test
  // chooses the target through the URL.
  std::string target = "/redirect?to=" + location;
  out = Run({Fill("https://localhost:{port}", tlsPort) + target});
  http.Stop();
  std::string found = "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  Turn leaving{"localhost", tlsPort, Request(target, Fill("localhost:{port}", tlsPort)), found};
  leaving.tls = TlsBlock(kGood);
  std::string toHttp = Printed(leaving);
  toHttp += Printed({"127.0.0.1", httpPort, Request("/back.txt", Fill("127.0.0.1:{port}", httpPort)), back});
  // The name is the last part of the path, without the query. The slashes inside the query's URL
  // must not count, or the file would be called back.txt.
  EXPECT_EQ(out, toHttp + Saving("redirect"));
  EXPECT_EQ(Saved("redirect"), "back");
  // Fatal, because the next line reads the second entry.
  ASSERT_EQ(http.Received().size(), 2u);
  // Checks what arrived at the server and not only what was printed: the Host value must name the
  // plain server's port, not the https one just left.
  EXPECT_EQ(http.Received()[1], Request("/back.txt", Fill("127.0.0.1:{port}", httpPort)));
}

// A Location without a scheme keeps https: a network path names the host and port, a
// relative path only the resource.
TEST_F(Https, ARelativeLocationStaysOnHttps) {
  auto tls = Serve(Ca().good);
  ASSERT_TRUE(tls->ok());
  std::uint16_t port = tls->port();
  const std::string hostLine = Fill("localhost:{port}", port);
  // The first form replaces host, port and path but takes the scheme from the current URL. The
  // second replaces the last part of the path: "plain/body.bin" against "/redirect" becomes
  // "/plain/body.bin".
  for (const std::string& location : {Fill("//localhost:{port}/plain/body.bin", port), std::string("plain/body.bin")}) {
    SCOPED_TRACE(location);
    std::string target = "/redirect?to=" + location;
    std::string found = "HTTP/1.1 302 Found\r\nLocation: " + location +
                        "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    std::string out = Run({"-f", "relative.bin", Fill("https://localhost:{port}", port) + target});
    Turn first{"localhost", port, Request(target, hostLine), found};
    // The last value is false because this turn goes to the host and port of the first one, so no
    // second lookup is expected.
    Turn second{"localhost", port, Request("/plain/body.bin", hostLine), PlainHeader(kBody.size()), false};
    // One block serves both turns: the server closes after the 302, and the second handshake meets
    // the same certificate under the same name.
    first.tls = second.tls = TlsBlock(kGood);
    EXPECT_EQ(out, Printed(first) + Printed(second) + Saving("relative.bin"));
    EXPECT_TRUE(SameBytes(Saved("relative.bin"), kBody));
  }
}

// In-process, with the platform's connect sent on to the test server, for the ports that a
// test may not listen on: 443 is https's default and the Host line then names no port.
class HttpsDefaultPort : public Https {
 protected:
  void SetUp() override {
    Https::SetUp();
    // A skip or a fatal failure in the base only returns from the base's function, so it has to be
    // asked for here before going on.
    if (IsSkipped() || HasFatalFailure()) return;
    // The copy is taken before any test calls Redirect, so it holds the connect that TearDown has
    // to put back.
    savedCalls_ = ws::Sockets();
    ASSERT_EQ(SocketStartup(), 0);
    // Set last. GoogleTest runs TearDown even after a skipped or failed SetUp, and this flag keeps
    // it from restoring a table that was never copied or cleaning up a library that was not
    // started.
    started_ = true;
  }
  void TearDown() override {
    if (started_) {
      // The table belongs to the whole process; without this, later tests would still be sent to a
      // server that has ended.
      ws::Sockets() = savedCalls_;
      SocketCleanup();
    }
    // Runs whether or not the sockets were started, because the base changes the environment on
    // its own.
    Https::TearDown();
  }

  // Connections to 443, 80 and 8443 go to port instead; the others as they are.
  static void Redirect(std::uint16_t port) {
    target_ = port;
    // Call this once in a test. A second call would store the replacement itself as the real
    // connect, and it would then call itself without end.
    real_ = ws::Sockets().connect;
    // A lambda without captures converts to the plain function pointer that the table holds, which
    // is why target_ and real_ are static.
    ws::Sockets().connect = [](ws::SOCKET s, const void* address, int length) {
      // The server is on 127.0.0.1 only: a dual-stack name's [::1] is refused, as there.
      if (length != static_cast<int>(sizeof(ws::SockAddrIn))) {
        ws::WSASetLastError(ws::WSAECONNREFUSED);
        return ws::SOCKET_ERROR;
      }
      // The port is changed in a copy. The caller's address stays as it was, so the output still
      // says 443 while the connection goes elsewhere.
      ws::SockAddrIn to;
      std::memcpy(&to, address, sizeof to);
      std::uint16_t asked = ws::Ntohs(to.sin_port);
      if (asked == 443 || asked == 80 || asked == 8443) to.sin_port = ws::Htons(target_);
      return real_(s, &to, length);
    };
  }

  std::string Download(const std::string& url) {
    // The settings hold bare pointers to characters, so the URL and the file name live in members
    // that outlast the call. Assigning to either string later can leave its pointer dangling until
    // Download sets it again.
    url_ = url;
    settings.url = url_.c_str();
    saveAs = dir / "saved";
    settings.fileName = saveAs.c_str();
    return looptest::CaptureStdout([this] { RunDownload(settings); });
  }

  DownloadSettings settings;
  std::string saveAs;

 private:
  static inline std::uint16_t target_ = 0;
  static inline int (*real_)(ws::SOCKET, const void*, int) = nullptr;
  ws::SocketCalls savedCalls_{};
  bool started_ = false;
  std::string url_;
};

TEST_F(HttpsDefaultPort, Is443AndTheHostLineThenNamesNoPort) {
  auto tls = Serve(Ca().good);
  ASSERT_TRUE(tls->ok());
  Redirect(tls->port());
  // A port in the URL wins over -n, and -n wins over the scheme's default, except that 80 cannot
  // be told from no option and gives 443. The Host value leaves out 443 only, so https on port 80
  // names it. A case with another port must be added to Redirect's list too.
  struct Case {
    const char* url;
    std::uint16_t optionPort;  // what -n gave; 80 is also the default
    std::uint16_t port;        // connected to and printed
    const char* hostLine;
  } cases[] = {
      {"https://localhost/plain/body.bin", 80, 443, "localhost"},
      {"https://localhost:443/plain/body.bin", 80, 443, "localhost"},
      {"https://localhost:80/plain/body.bin", 80, 80, "localhost:80"},
      {"https://localhost/plain/body.bin", 8443, 8443, "localhost:8443"},
      {"https://localhost:443/plain/body.bin", 8443, 443, "localhost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " -n " + std::to_string(c.optionPort));
    // Starts from the defaults, so nothing set for the case before carries over.
    settings = DownloadSettings{};
    settings.port = c.optionPort;
    std::string out = Download(c.url);
    Turn turn{"localhost", c.port, Request("/plain/body.bin", c.hostLine), PlainHeader(kBody.size())};
    // The download runs in this process, so the block must not depend on which build the child
    // binary is.
    turn.tls = TlsBlock(kGood, {.child = false});
    EXPECT_EQ(out, Printed(turn) + Saving(saveAs));
    // A missing file reads as empty, which differs from kBody and so fails.
    EXPECT_TRUE(SameBytes(looptest::ReadFile(saveAs).value_or(""), kBody));
  }
}

TEST_F(HttpsDefaultPort, AppliesToAnHttpsLocationWithoutAPort) {
  auto tls = Serve(Ca().good);
  ASSERT_TRUE(tls->ok());
  // Only the three listed ports are sent on, so the first connection, to the scripted server's own
  // port, still reaches that server.
  Redirect(tls->port());
  const std::string redirect =
      "HTTP/1.1 301 Moved Permanently\r\nLocation: https://localhost/plain/body.bin\r\n\r\n";
  ScriptedServer http({Answer(redirect)});
  ASSERT_TRUE(http.ok());
  std::string out = Download("http://127.0.0.1:" + std::to_string(http.port()) + "/");
  http.Stop();
  std::string expected =
      Printed({"127.0.0.1", http.port(), Request("/", "127.0.0.1:" + std::to_string(http.port())), redirect});
  // The port must come from the Location's scheme: 443, not the port of the http URL that led
  // here.
  Turn secure{"localhost", 443, Request("/plain/body.bin", "localhost"), PlainHeader(kBody.size())};
  secure.tls = TlsBlock(kGood, {.child = false});
  expected += Printed(secure);
  EXPECT_EQ(out, expected + Saving(saveAs));
  EXPECT_TRUE(SameBytes(looptest::ReadFile(saveAs).value_or(""), kBody));
}

}  // namespace
