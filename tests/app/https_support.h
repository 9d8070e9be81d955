// https_support.h - what the https end-to-end tests share: a Node.js HTTPS server on
// loopback, the [TLS] block each test certificate gives, and a fixture that trusts the test
// authority.
#pragma once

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

#include "support/child_run.h"
#include "support/loopback_server.h"
#include "support/test_authority.h"
#include "support/wire_bytes.h"

namespace httpstest {

inline constexpr int kStartMs = 10000;  // the longest the server may take to say its port

// The absolute path of a program on PATH, or nothing.
inline std::optional<std::string> FindProgram(const std::string& name) {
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
  // options: TLS options of the server as JSON (see https_server.js).
  NodeServer(const std::string& node, const tlstest::KeyPair& pair, const std::string& root,
             const std::string& address = "127.0.0.1", const std::string& maxVersion = "TLSv1.3",
             const std::string& options = "{}") {
    std::vector<std::string> words = {node, std::string(QUORP_SOURCE_DIR) + "/tests/app/https_server.js", pair.cert,
                                      pair.key, root, address, maxVersion, options};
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

inline std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 13 + i / 251) & 0xFF);
  return bytes;
}

inline const std::string kBody = Pattern((1u << 20) + 5);  // every byte value, not a whole number of records

inline std::string PlainHeader(std::size_t length) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(length) +
         "\r\nConnection: close\r\n\r\n";
}
inline const std::string kChunkedHeader =
    "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n"
    "Transfer-Encoding: chunked\r\n\r\n";

using wiretest::SameBytes;

// What the [TLS] block shows of each test certificate (tests/support/test_authority.cc).
struct Shown {
  std::string subject;
  std::string issuer;
  std::string valid;
  std::string names;
  tlstest::KeyPair tlstest::TestAuthority::*pair;  // its serial and fingerprint are read from there
  bool rsa = false;  // an RSA key, where the others have ECDSA ones
};
inline const std::string kAuthority = "CN=quorp test authority";
inline const std::string kLoopbackNames = "DNS:localhost, IP:127.0.0.1, IP:::1";
inline const std::string kValid = "2025-01-01 00:00:00 GMT to 2045-01-01 00:00:00 GMT";
using Pairs = tlstest::TestAuthority;
inline const Shown kGood{"CN=localhost", kAuthority, kValid, kLoopbackNames, &Pairs::good};
inline const Shown kWrongName{"CN=other.invalid", kAuthority, kValid, "DNS:other.invalid", &Pairs::wrongName};
inline const Shown kExpired{"CN=localhost", kAuthority, "2020-01-01 00:00:00 GMT to 2020-02-01 00:00:00 GMT",
                            kLoopbackNames, &Pairs::expired};
inline const Shown kFuture{"CN=localhost", kAuthority, "2090-01-01 00:00:00 GMT to 2091-01-01 00:00:00 GMT",
                           kLoopbackNames, &Pairs::future};
inline const Shown kUnknown{"CN=localhost", "CN=stranger authority", kValid, kLoopbackNames, &Pairs::unknown};
// RFC 4514 section 2.4's escapes: "+" and "," anywhere, "#" first, a space last.
inline const Shown kRich{"CN=localhost+UID=42,OU=\\#1 Team\\ ,OU=R\\+D,O=Example\\, Inc.,C=DE", kAuthority,
                  "2025-01-01 00:00:00 GMT to 2060-06-30 12:00:00 GMT",
                  "DNS:localhost, DNS:www.example.org, IP:127.0.0.1, IP:::1, IP:2001:db8::1:0:0:1, "
                  "email:ops@example.org",
                  &Pairs::rich};
inline const Shown kBare{"CN=localhost", kAuthority, kValid, "none", &Pairs::bare};
inline const Shown kSelfSigned{"CN=localhost", "CN=localhost", kValid, kLoopbackNames, &Pairs::selfSigned, true};
inline const Shown kRsa{"CN=localhost", kAuthority, kValid, kLoopbackNames, &Pairs::rsa, true};
inline const Shown kChained{"CN=localhost", "CN=quorp test intermediate", kValid, kLoopbackNames, &Pairs::chained};

// Whether the binary that runs as the child is the Windows build (tests/windows/wine_child.sh
// puts quorp.exe there), as its --version says: Wine's Schannel speaks TLS 1.2 at most.
inline bool ChildIsSchannel() {
  static const bool schannel = [] {
    looptest::TempDir where;
    looptest::ChildResult result = looptest::RunChild(QUORP_BINARY, {"--version"}, where.path(), 60000);
    return result.out.find("\r\nTLS: Schannel\r\n") != std::string::npos;
  }();
  return schannel;
}

// How a turn's handshake went, beside the certificate.
struct Seen {
  bool tls12 = false;                // the server speaks TLS 1.2 at most
  bool child = true;                 // the binary ran as the child, which may be the Windows one
  std::string sni = "localhost";     // "none" for an address
  std::string verify = "ok";         // the reason, for a refused certificate at 0
  std::string alpn = "http/1.1";
  std::string group = "secp384r1";   // the test server's preference; empty: not yet agreed
  std::string chain = "";            // the lines of what was sent after the server's own
  std::size_t sent = 1;
  std::string client = "";           // the Client certificate line's value; empty: none
};

// The [TLS] block for a certificate. The test server picks one suite for each protocol.
inline std::string TlsBlock(const Shown& shown, const Seen& seen = {}) {
  bool schannel = seen.child && ChildIsSchannel();
  std::string text = "[TLS]\r\n";
  if (seen.tls12 || schannel) {
    text += shown.rsa ? "Protocol: TLSv1.2\r\nCipher: TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256\r\n"
                      : "Protocol: TLSv1.2\r\nCipher: TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256\r\n";
  } else {
    text += "Protocol: TLSv1.3\r\nCipher: TLS_AES_256_GCM_SHA384\r\n";
  }
  tlstest::Facts facts = tlstest::CertificateFacts((tlstest::Authority().*shown.pair).cert);
  text += "Subject: " + shown.subject + "\r\nIssuer: " + shown.issuer + "\r\nValid: " + shown.valid +
          "\r\nNames: " + shown.names + "\r\n";
  text += std::string("Key: ") + (shown.rsa ? "RSA 2048" : "EC P-256") + "\r\nSignature: sha256WithRSAEncryption\r\n";
  text += "Serial: " + facts.serial + "\r\nSHA-256: " + facts.sha256 + "\r\nSNI: " + seen.sni + "\r\n";
  text += "ALPN: " + seen.alpn + "\r\n";
  // Schannel does not tell the group.
  if (schannel || !seen.group.empty()) text += "Group: " + (schannel ? std::string("unknown") : seen.group) + "\r\n";
  text += "Verify: " + (seen.verify == "ok" ? seen.verify : seen.verify + " (certificate 0)") + "\r\n";
  text += "Chain: " + std::to_string(seen.sent) + " sent\r\n" + seen.chain;
  if (!seen.client.empty()) text += "Client certificate: " + seen.client + "\r\n";
  return text + "\r\n";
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
                                    const std::string& maxVersion = "TLSv1.3", const std::string& options = "{}") {
    auto server = std::make_unique<NodeServer>(*node_, pair, served.path(), address, maxVersion, options);
    EXPECT_TRUE(server->ok()) << "the HTTPS server did not start";
    return server;
  }

  static const tlstest::TestAuthority& Ca() { return tlstest::Authority(); }

  looptest::TempDir served;  // what the server serves

 private:
  std::optional<std::string> node_;
  std::optional<std::string> saved_;
};

}  // namespace httpstest
