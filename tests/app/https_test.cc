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

constexpr int kStartMs = 10000;  // the longest the server may take to say its port

// The absolute path of a program on PATH, or nothing.
std::optional<std::string> FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t begin = 0; begin <= dirs.size();) {
    std::size_t end = dirs.find(':', begin);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(begin, end - begin) + "/" + name;
    if (end > begin && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    begin = end + 1;
  }
  return std::nullopt;
}

// tests/app/https_server.js serving root with a key pair; it ends when its standard input
// closes, and is killed by its pid when it does not.
class NodeServer {
 public:
  NodeServer(const std::string& node, const tlstest::KeyPair& pair, const std::string& root,
             const std::string& address = "127.0.0.1", const std::string& maxVersion = "TLSv1.3") {
    std::vector<std::string> words = {node, std::string(QUORP_SOURCE_DIR) + "/tests/app/https_server.js", pair.cert,
                                      pair.key, root, address, maxVersion};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls between fork and exec: the parent has threads.
      if (::dup2(in[0], STDIN_FILENO) < 0 || ::dup2(out[1], STDOUT_FILENO) < 0) ::_exit(127);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    if (pid_ > 0) port_ = ReadPort(out[0]);
    ::close(out[0]);
  }
  ~NodeServer() {
    if (input_ >= 0) ::close(input_);
    if (pid_ <= 0) return;
    int status = 0;
    for (int waited = 0; waited < 3000; waited += 10) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  NodeServer(const NodeServer&) = delete;
  NodeServer& operator=(const NodeServer&) = delete;

  bool ok() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }

 private:
  static std::uint16_t ReadPort(int fd) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char block[64];
      ssize_t got = ::read(fd, block, sizeof block);
      if (got <= 0) return 0;
      line.append(block, static_cast<std::size_t>(got));
    }
    long port = std::strtol(line.c_str(), nullptr, 10);
    return port >= 1024 && port <= 32767 ? static_cast<std::uint16_t>(port) : 0;
  }

  pid_t pid_ = -1;
  int input_ = -1;
  std::uint16_t port_ = 0;
};

std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 13 + i / 251) & 0xFF);
  return bytes;
}

const std::string kBody = Pattern((1u << 20) + 5);  // every byte value, not a whole number of records

std::string PlainHeader(std::size_t length) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(length) +
         "\r\nConnection: close\r\n\r\n";
}
const std::string kChunkedHeader =
    "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n"
    "Transfer-Encoding: chunked\r\n\r\n";

// What the [TLS] block shows of each test certificate (tests/support/test_authority.cc).
struct Shown {
  std::string subject;
  std::string issuer;
  std::string valid;
  std::string names;
  bool rsa = false;  // an RSA key, where the others have ECDSA ones
};
const std::string kAuthority = "CN=quorp test authority";
const std::string kLoopbackNames = "DNS:localhost, IP:127.0.0.1, IP:::1";
const std::string kValid = "2025-01-01 00:00:00 GMT to 2045-01-01 00:00:00 GMT";
const Shown kGood{"CN=localhost", kAuthority, kValid, kLoopbackNames};
const Shown kWrongName{"CN=other.invalid", kAuthority, kValid, "DNS:other.invalid"};
const Shown kExpired{"CN=localhost", kAuthority, "2020-01-01 00:00:00 GMT to 2020-02-01 00:00:00 GMT", kLoopbackNames};
const Shown kUnknown{"CN=localhost", "CN=stranger authority", kValid, kLoopbackNames};
// RFC 4514 section 2.4's escapes: "+" and "," anywhere, "#" first, a space last.
const Shown kRich{"CN=localhost+UID=42,OU=\\#1 Team\\ ,OU=R\\+D,O=Example\\, Inc.,C=DE", kAuthority,
                  "2025-01-01 00:00:00 GMT to 2060-06-30 12:00:00 GMT",
                  "DNS:localhost, DNS:www.example.org, IP:127.0.0.1, IP:::1, IP:2001:db8::1:0:0:1, "
                  "email:ops@example.org"};
const Shown kBare{"CN=localhost", kAuthority, kValid, "none"};
const Shown kSelfSigned{"CN=localhost", "CN=localhost", kValid, kLoopbackNames, true};

// Whether the binary that runs as the child is the Windows build (tests/windows/wine_child.sh
// puts quorp.exe there), as its --version says: Wine's Schannel speaks TLS 1.2 at most.
bool ChildIsSchannel() {
  static const bool schannel = [] {
    looptest::TempDir where;
    looptest::ChildResult result = looptest::RunChild(QUORP_BINARY, {"--version"}, where.path(), 60000);
    return result.out.find("\r\nTLS: Schannel\r\n") != std::string::npos;
  }();
  return schannel;
}

// The [TLS] block for a certificate. The test server picks one suite for each protocol.
std::string TlsBlock(const Shown& shown, bool tls12 = false, bool child = true) {
  bool old = tls12 || (child && ChildIsSchannel());
  std::string text = "[TLS]\r\n";
  if (old) {
    text += shown.rsa ? "Protocol: TLSv1.2\r\nCipher: TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256\r\n"
                      : "Protocol: TLSv1.2\r\nCipher: TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256\r\n";
  } else {
    text += "Protocol: TLSv1.3\r\nCipher: TLS_AES_256_GCM_SHA384\r\n";
  }
  text += "Subject: " + shown.subject + "\r\nIssuer: " + shown.issuer + "\r\nValid: " + shown.valid +
          "\r\nNames: " + shown.names + "\r\n\r\n";
  return text;
}

// Trusts the test authority through SSL_CERT_FILE (the child inherits it) and serves kBody.
class Https : public childtest::ChildRun {
 protected:
  Https() { childTimeoutMs = 60000; }
  void SetUp() override {
    const tlstest::TestAuthority& authority = tlstest::Authority();
    ASSERT_TRUE(authority.ok) << authority.error;
    node_ = FindProgram("node");
    if (!node_) GTEST_SKIP() << "node is not installed";
    if (const char* before = std::getenv("SSL_CERT_FILE")) saved_ = before;
    ::setenv("SSL_CERT_FILE", authority.caFile.c_str(), 1);
    std::ofstream(served / "body.bin", std::ios::binary) << kBody;
  }
  void TearDown() override {
    if (saved_) ::setenv("SSL_CERT_FILE", saved_->c_str(), 1);
    else ::unsetenv("SSL_CERT_FILE");
  }

  std::unique_ptr<NodeServer> Serve(const tlstest::KeyPair& pair, const std::string& address = "127.0.0.1",
                                    const std::string& maxVersion = "TLSv1.3") {
    auto server = std::make_unique<NodeServer>(*node_, pair, served.path(), address, maxVersion);
    EXPECT_TRUE(server->ok()) << "the HTTPS server did not start";
    return server;
  }

  static const tlstest::TestAuthority& Ca() { return tlstest::Authority(); }

  looptest::TempDir served;  // what the server serves

 private:
  std::optional<std::string> node_;
  std::optional<std::string> saved_;
};

TEST_F(Https, DownloadsByteForByte) {
  struct Case {
    const char* label;
    const tlstest::KeyPair* pair;
    const Shown* shown;
    std::vector<std::string> args;  // "{port}" is the server's
    std::string host;               // as printed and sent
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
    ASSERT_TRUE(server->ok());
    std::uint16_t port = server->port();
    std::vector<std::string> args = FillAll(c.args, port);
    std::string out = Run(args);
    Turn turn{c.host, port, Request(c.target, c.host + ":" + std::to_string(port)), c.header, c.resolves};
    turn.tls = TlsBlock(*c.shown);
    EXPECT_EQ(out, Printed(turn) + Saving("body.bin"));
    EXPECT_EQ(Files(), std::vector<std::string>{"body.bin"});
    EXPECT_TRUE(SameBytes(Saved("body.bin"), kBody));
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
  const std::string header = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    auto server = Serve(Ca().good);
    ASSERT_TRUE(server->ok());
    std::uint16_t port = server->port();
    std::string target = std::string("/") + c.route + "/body.bin";
    ASSERT_TRUE(looptest::WriteFile(dir / "body.bin", "old"));
    std::string out = Run({"https://localhost:" + std::to_string(port) + target});
    Turn turn{"localhost", port, Request(target, "localhost:" + std::to_string(port)), header, true};
    turn.tls = TlsBlock(kGood);
    // Cut, it is kept as the part, beside the old file, which stays as it was.
    std::string name = c.tail.empty() ? "body.bin" : "body.bin.part";
    EXPECT_EQ(out, Printed(turn) + c.tail + Saving(name));
    EXPECT_TRUE(SameBytes(Saved(name), kBody));
    if (!c.tail.empty()) {
      EXPECT_EQ(Saved("body.bin"), "old");
    }
    std::remove((dir / "body.bin").c_str());
    std::remove((dir / "body.bin.part").c_str());
  }
}

TEST_F(Https, RefusesWhatCannotBeVerified) {
  struct Case {
    const char* label;
    const tlstest::KeyPair* pair;
    const Shown* shown;  // the certificate is shown before the refusal
    std::vector<std::string> args;
    std::string host;
    bool resolves;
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
    std::string expected = downloadtest::Reaching(c.host, "127.0.0.1", port, c.resolves, !c.resolves);
    expected += TlsBlock(*c.shown) + "Error: TLS: " + c.reason + "\r\n";
    EXPECT_EQ(Run(args), expected);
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
    std::string hostLine;
    std::string reason;  // empty: verified and saved
  } cases[] = {
      {"certificate names ::1", &Ca().good, "https://[::1]:{port}/plain/body.bin", "[::1]:{port}", ""},
      {"spelled out", &Ca().good, "https://[0::0:1]:{port}/plain/body.bin", "[0::0:1]:{port}", ""},
      {"certificate without ::1", &Ca().wrongName, "https://[::1]:{port}/plain/body.bin", "", "IP address mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto server = Serve(*c.pair, "::1");
    ASSERT_TRUE(server->ok());
    std::uint16_t port = server->port();
    std::string url = Fill(c.url, port);
    std::string host = url.substr(8, url.find(']') - 7);
    std::string out = Run({url});
    if (!c.reason.empty()) {
      EXPECT_EQ(out, "Resolving hostname " + host + "\r\nConnecting to " + host + " ([::1]:" + std::to_string(port) +
                         ")\r\n\r\n" + TlsBlock(kWrongName) + "Error: TLS: " + c.reason + "\r\n");
      EXPECT_TRUE(Files().empty());
      continue;
    }
    Turn turn{host, port, Request("/plain/body.bin", Fill(c.hostLine, port)), PlainHeader(kBody.size()), true,
              "[::1]"};
    turn.tls = TlsBlock(kGood);
    EXPECT_EQ(out, Printed(turn) + Saving("body.bin"));
    EXPECT_TRUE(SameBytes(Saved("body.bin"), kBody));
    std::remove((dir / "body.bin").c_str());
  }
}

TEST_F(Https, AnHttpsUrlToAPlainServerIsRefused) {
  Reply reply = Answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nno");
  reply.readRequest = false;  // a TLS hello never ends in an empty line
  ScriptedServer plain({reply});
  ASSERT_TRUE(plain.ok());
  std::string out = Run({"https://127.0.0.1:" + std::to_string(plain.port()) + "/x"});
  plain.Stop();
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
    auto server = Serve(*c.pair, "127.0.0.1", c.tls12 ? "TLSv1.2" : "TLSv1.3");
    ASSERT_TRUE(server->ok());
    std::uint16_t port = server->port();
    std::string out = Run({"-f", "shown.bin", Fill("https://localhost:{port}/plain/body.bin", port)});
    std::string expected =
        downloadtest::Reaching("localhost", "127.0.0.1", port, true) + TlsBlock(*c.shown, c.tls12);
    if (!c.reason.empty()) {
      EXPECT_EQ(out, expected + "Error: TLS: " + c.reason + "\r\n");
      EXPECT_TRUE(Files().empty());
      continue;
    }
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
  timingtest::Timings timings = timingtest::Split(out);
  ASSERT_TRUE(timings.ok) << timings.error << "\n" << out;
  Turn turn{"localhost", port, Request("/plain/body.bin", Fill("localhost:{port}", port)), PlainHeader(kBody.size())};
  turn.tls = TlsBlock(kGood);
  EXPECT_EQ(timings.rest, Printed(turn) + Saving("body.bin"));
  ASSERT_EQ(timings.turns.size(), 1u);
  const timingtest::Phases& phases = timings.turns[0];
  EXPECT_EQ(phases.names,
            (std::vector<std::string>{"Resolve", "Connect", "TLS", "Wait", "Header", "Body", "Total"}));
  EXPECT_GT(phases.us.at("TLS"), 0u);
  EXPECT_EQ(phases.bodyBytes, kBody.size());
  EXPECT_LE(phases.Sum(), phases.us.at("Total"));
  EXPECT_TRUE(SameBytes(Saved("body.bin"), kBody));
}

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
  http.Start({Answer(redirect), Answer(back + "back")});

  // Over to https: a new connection, the certificate checked for the Location's host.
  std::string out = Run({Fill("http://127.0.0.1:{port}/start.bin", httpPort)});
  std::string toHttps = Printed({"127.0.0.1", httpPort, Request("/start.bin", Fill("127.0.0.1:{port}", httpPort)),
                                 redirect});
  Turn secure{"localhost", tlsPort, Request("/plain/body.bin", Fill("localhost:{port}", tlsPort)),
              PlainHeader(kBody.size())};
  secure.tls = TlsBlock(kGood);
  toHttps += Printed(secure);
  EXPECT_EQ(out, toHttps + Saving("start.bin"));
  EXPECT_TRUE(SameBytes(Saved("start.bin"), kBody));

  // And back to plain http.
  std::string location = Fill("http://127.0.0.1:{port}/back.txt", httpPort);
  std::string target = "/redirect?to=" + location;
  out = Run({Fill("https://localhost:{port}", tlsPort) + target});
  http.Stop();
  std::string found = "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  Turn leaving{"localhost", tlsPort, Request(target, Fill("localhost:{port}", tlsPort)), found};
  leaving.tls = TlsBlock(kGood);
  std::string toHttp = Printed(leaving);
  toHttp += Printed({"127.0.0.1", httpPort, Request("/back.txt", Fill("127.0.0.1:{port}", httpPort)), back});
  EXPECT_EQ(out, toHttp + Saving("redirect"));
  EXPECT_EQ(Saved("redirect"), "back");
  ASSERT_EQ(http.Received().size(), 2u);
  EXPECT_EQ(http.Received()[1], Request("/back.txt", Fill("127.0.0.1:{port}", httpPort)));
}

// A Location without a scheme keeps https: a network path names the host and port, a
// relative path only the resource.
TEST_F(Https, ARelativeLocationStaysOnHttps) {
  auto tls = Serve(Ca().good);
  ASSERT_TRUE(tls->ok());
  std::uint16_t port = tls->port();
  const std::string hostLine = Fill("localhost:{port}", port);
  for (const std::string& location : {Fill("//localhost:{port}/plain/body.bin", port), std::string("plain/body.bin")}) {
    SCOPED_TRACE(location);
    std::string target = "/redirect?to=" + location;
    std::string found = "HTTP/1.1 302 Found\r\nLocation: " + location +
                        "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    std::string out = Run({"-f", "relative.bin", Fill("https://localhost:{port}", port) + target});
    Turn first{"localhost", port, Request(target, hostLine), found};
    Turn second{"localhost", port, Request("/plain/body.bin", hostLine), PlainHeader(kBody.size()), false};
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
    if (IsSkipped() || HasFatalFailure()) return;
    savedCalls_ = ws::Sockets();
    ASSERT_EQ(SocketStartup(), 0);
    started_ = true;
  }
  void TearDown() override {
    if (started_) {
      ws::Sockets() = savedCalls_;
      SocketCleanup();
    }
    Https::TearDown();
  }

  // Connections to 443, 80 and 8443 go to port instead; the others as they are.
  static void Redirect(std::uint16_t port) {
    target_ = port;
    real_ = ws::Sockets().connect;
    ws::Sockets().connect = [](ws::SOCKET s, const void* address, int length) {
      // The server is on 127.0.0.1 only: a dual-stack name's [::1] is refused, as there.
      if (length != static_cast<int>(sizeof(ws::SockAddrIn))) {
        ws::WSASetLastError(ws::WSAECONNREFUSED);
        return ws::SOCKET_ERROR;
      }
      ws::SockAddrIn to;
      std::memcpy(&to, address, sizeof to);
      std::uint16_t asked = ws::Ntohs(to.sin_port);
      if (asked == 443 || asked == 80 || asked == 8443) to.sin_port = ws::Htons(target_);
      return real_(s, &to, length);
    };
  }

  std::string Download(const std::string& url) {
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
    settings = DownloadSettings{};
    settings.port = c.optionPort;
    std::string out = Download(c.url);
    Turn turn{"localhost", c.port, Request("/plain/body.bin", c.hostLine), PlainHeader(kBody.size())};
    turn.tls = TlsBlock(kGood, false, false);
    EXPECT_EQ(out, Printed(turn) + Saving(saveAs));
    EXPECT_TRUE(SameBytes(looptest::ReadFile(saveAs).value_or(""), kBody));
  }
}

TEST_F(HttpsDefaultPort, AppliesToAnHttpsLocationWithoutAPort) {
  auto tls = Serve(Ca().good);
  ASSERT_TRUE(tls->ok());
  Redirect(tls->port());
  const std::string redirect =
      "HTTP/1.1 301 Moved Permanently\r\nLocation: https://localhost/plain/body.bin\r\n\r\n";
  ScriptedServer http({Answer(redirect)});
  ASSERT_TRUE(http.ok());
  std::string out = Download("http://127.0.0.1:" + std::to_string(http.port()) + "/");
  http.Stop();
  std::string expected =
      Printed({"127.0.0.1", http.port(), Request("/", "127.0.0.1:" + std::to_string(http.port())), redirect});
  Turn secure{"localhost", 443, Request("/plain/body.bin", "localhost"), PlainHeader(kBody.size())};
  secure.tls = TlsBlock(kGood, false, false);
  expected += Printed(secure);
  EXPECT_EQ(out, expected + Saving(saveAs));
  EXPECT_TRUE(SameBytes(looptest::ReadFile(saveAs).value_or(""), kBody));
}

}  // namespace
