// windows_e2e_test.cc - the Windows step's own end-to-end cases: scripts/windows.sh runs them
// with quorp.exe under Wine as the child, and the ones that hold on both platforms also with
// the Linux binary, whose words are the reference. File names from the URL, temporaries
// after the process is ended, the TLS close, the trusted authorities, refusals, long paths.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/download_expect.h"
#include "app/terminal_child.h"
#include "support/child_run.h"
#include "support/loopback_server.h"
#include "support/test_authority.h"

namespace {

using childtest::HostLine;
using downloadtest::Printed;
using downloadtest::Request;
using downloadtest::Saving;
using downloadtest::Turn;
using looptest::Answer;
using looptest::End;
using looptest::Reply;
using looptest::ScriptedServer;

namespace fs = std::filesystem;

// The child is quorp.exe under Wine (the Windows step's runner is its prefix).
bool ChildIsWindows() {
  const char* prefix = std::getenv("QUORP_CHILD_PREFIX");
  return prefix != nullptr && std::string(prefix).find("wine_child.sh") != std::string::npos;
}

// Sets an environment variable (or unsets it, for nullopt) for the scope's children.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* before = std::getenv(name)) saved_ = before;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~ScopedEnvironment() {
    if (saved_) ::setenv(name_, saved_->c_str(), 1);
    else ::unsetenv(name_);
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

class WindowsEndToEnd : public childtest::ChildRun {
 protected:
  looptest::ChildResult RunWith(const std::vector<std::string>& args, const looptest::ChildOptions& options) {
    return looptest::RunChildWith(QUORP_BINARY, args, dir.path(), options);
  }
};

// Every path under root, for the check that a run wrote nothing there.
std::set<std::string> Tree(const std::string& root) {
  std::set<std::string> paths;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
       !error && it != end; it.increment(error)) {
    paths.insert(it->path().string());
  }
  return paths;
}

// A name from the URL is saved as a plain file of the current directory; the table holds
// what Windows would otherwise open as a device, a drive, a stream or a shorter name.
TEST_F(WindowsEndToEnd, UrlNamesBecomePlainFileNames) {
  if (!ChildIsWindows()) GTEST_SKIP() << "Windows names only";
  struct Case {
    std::string segment;  // the URL's last segment as given
    std::string saved;    // the name the file takes
  } cases[] = {
      {"CON", "_CON"}, {"con.txt", "_con.txt"}, {"PrN", "_PrN"}, {"prn.log", "_prn.log"},
      {"AUX", "_AUX"}, {"aux.txt", "_aux.txt"}, {"NUL", "_NUL"}, {"Nul.txt", "_Nul.txt"},
      {"COM1", "_COM1"}, {"com9.bin", "_com9.bin"}, {"LPT1", "_LPT1"}, {"lPt9.txt", "_lPt9.txt"},
      {"CONIN$", "_CONIN$"}, {"conout$.txt", "_conout$.txt"},
      {"c:evil.txt", "c_evil.txt"}, {"x:y", "x_y"}, {"file.txt:stream", "file.txt_stream"},
      {"name.", "name_"}, {"name ", "name_"}, {"a<b>c\"d|e*f", "a_b_c_d_e_f"},
      {"tab\there", "tab_here"},
  };
  const char* prefix = std::getenv("WINEPREFIX");
  std::set<std::string> before = prefix != nullptr ? Tree(prefix) : std::set<std::string>{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.segment);
    ScriptedServer server({Answer("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody")});
    ASSERT_TRUE(server.ok());
    std::string out = Run({server.Url("/dir/" + c.segment)});
    server.Stop();
    EXPECT_NE(out.find(Saving(c.saved)), std::string::npos) << out;
    EXPECT_EQ(out.find("Error"), std::string::npos) << out;
    EXPECT_EQ(Files(), std::vector<std::string>{c.saved});
    EXPECT_EQ(Saved(c.saved), "body");
    std::remove((dir / c.saved).c_str());
  }
  // An existing file of the sanitized name is replaced as any other.
  ASSERT_TRUE(looptest::WriteFile(dir / "_con.txt", "old"));
  ScriptedServer server({Answer("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nnew")});
  ASSERT_TRUE(server.ok());
  std::string out = Run({server.Url("/con.txt")});
  server.Stop();
  EXPECT_NE(out.find(Saving("_con.txt")), std::string::npos) << out;
  EXPECT_EQ(Files(), std::vector<std::string>{"_con.txt"});
  EXPECT_EQ(Saved("_con.txt"), "new");
  // Nothing was written anywhere in the Windows prefix (its C: drive among it).
  if (prefix != nullptr) {
    std::set<std::string> after = Tree(prefix);
    std::vector<std::string> added;
    for (const std::string& path : after) {
      // The registry files are the Wine server's own, written when it saves its state.
      if (before.count(path) == 0 && path.find(".reg") == std::string::npos) added.push_back(path);
    }
    EXPECT_EQ(added, std::vector<std::string>{});
  }
}

// A body of 10 MB of which sent bytes come, then nothing: the run stays in the middle of it.
Reply UnendingBody(std::size_t sent) {
  Reply reply;
  reply.fragments = {{"HTTP/1.1 200 OK\r\nContent-Length: 10000000\r\n\r\n" + std::string(sent, 'x'), 0}};
  reply.end = End::Silent;
  return reply;
}

// The child gets signal once a temporary in folder holds some of the body.
looptest::ChildOptions SignalWhileSaving(const std::string& folder, int signal) {
  looptest::ChildOptions options;
  options.timeoutMs = 30000;
  options.readyForSignal = [folder](int) {
    for (const std::string& name : looptest::ListDir(folder)) {
      struct stat s {};
      if (name.rfind(".quorp-", 0) == 0 && ::stat((folder + "/" + name).c_str(), &s) == 0 && s.st_size > 0) return true;
    }
    return false;
  };
  options.sendSignal = signal;
  return options;
}

// A process ended in the middle of a body leaves no temporary and the old file as it was:
// SIGKILL and SIGTERM end a Wine process as TerminateProcess does, which loses what arrived;
// SIGINT is its Ctrl+C, which leaves what arrived as the part.
TEST_F(WindowsEndToEnd, NoTemporaryOutlivesTheProcess) {
  if (!ChildIsWindows()) GTEST_SKIP() << "how Windows ends a process";
  for (int signal : {SIGKILL, SIGTERM, SIGINT}) {
    SCOPED_TRACE(sigabbrev_np(signal));
    ASSERT_TRUE(looptest::WriteFile(dir / "keep.bin", "the old file"));
    ScriptedServer server({UnendingBody(3 << 20)});
    ASSERT_TRUE(server.ok());
    looptest::ChildResult result = RunWith({server.Url("/keep.bin")}, SignalWhileSaving(dir.path(), signal));
    server.Stop();
    EXPECT_FALSE(result.timedOut);
    // The Wine server closes the ended process's handles a moment after it is gone.
    std::vector<std::string> left;
    for (int waited = 0; waited < 5000; waited += 50) {
      left.clear();
      for (const std::string& name : Files()) {
        if (name.rfind(".quorp-", 0) == 0) left.push_back(name);
      }
      if (left.empty()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(left, std::vector<std::string>{});
    EXPECT_EQ(Saved("keep.bin"), "the old file");
    if (signal == SIGINT) {
      EXPECT_EQ(Files(), (std::vector<std::string>{"keep.bin", "keep.bin.part"}));
      std::string part = Saved("keep.bin.part");
      EXPECT_FALSE(part.empty());
      EXPECT_EQ(part.find_first_not_of('x'), std::string::npos) << "not what arrived";
      const std::string told = "Interrupted: kept " + std::to_string(part.size()) + " bytes as keep.bin.part.\r\n";
      EXPECT_TRUE(result.out.size() >= told.size() && result.out.substr(result.out.size() - told.size()) == told)
          << result.out;
      ::unlink((dir / "keep.bin.part").c_str());
    } else {
      EXPECT_EQ(Files(), std::vector<std::string>{"keep.bin"});
    }
  }
}

// One TLS connection on an explicit loopback port, served by OpenSSL on its own thread:
// a handshake with the pair (up to maxVersion), the request read, the response written,
// then the close notification, after which the server closes or waits for the client.
class TlsPeer {
 public:
  enum class After { NotifyThenWait, NotifyThenClose };
  TlsPeer(const tlstest::KeyPair& pair, std::string response, After after = After::NotifyThenClose,
          int maxVersion = 0)
      : pair_(pair), response_(std::move(response)), after_(after), maxVersion_(maxVersion) {
    listener_ = looptest::ListenOnExplicitPort(4, &port_);
    if (listener_ >= 0) thread_ = std::thread([this] { Serve(); });
  }
  ~TlsPeer() { Stop(); }
  TlsPeer(const TlsPeer&) = delete;
  TlsPeer& operator=(const TlsPeer&) = delete;

  bool ok() const { return listener_ >= 0; }
  std::uint16_t port() const { return port_; }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
  }

 private:
  bool Wait(int fd) {
    for (int waited = 0; waited < 20000 && !stop_; waited += 20) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }

  void Serve() {
    if (!Wait(listener_)) return;
    int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    SSL_CTX* context = ::SSL_CTX_new(TLS_server_method());
    if (maxVersion_ != 0) {
      // An old protocol needs the old ciphers that OpenSSL's defaults no longer allow.
      ::SSL_CTX_set_security_level(context, 0);
      ::SSL_CTX_set_min_proto_version(context, TLS1_VERSION);
      ::SSL_CTX_set_max_proto_version(context, maxVersion_);
    }
    SSL* ssl = nullptr;
    if (::SSL_CTX_use_certificate_chain_file(context, pair_.cert.c_str()) == 1 &&
        ::SSL_CTX_use_PrivateKey_file(context, pair_.key.c_str(), SSL_FILETYPE_PEM) == 1) {
      ssl = ::SSL_new(context);
      ::SSL_set_fd(ssl, fd);
    }
    if (ssl != nullptr && ::SSL_accept(ssl) == 1) {
      std::string request;
      char block[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        int got = ::SSL_read(ssl, block, sizeof block);
        if (got <= 0) break;
        request.append(block, static_cast<std::size_t>(got));
      }
      if (::SSL_write(ssl, response_.data(), static_cast<int>(response_.size())) > 0) {
        ::SSL_shutdown(ssl);  // the close notification
        // Waits for the client to close first, without a FIN of its own meanwhile.
        if (after_ == After::NotifyThenWait) Wait(fd);
      }
    }
    if (ssl != nullptr) ::SSL_free(ssl);
    ::SSL_CTX_free(context);
    ::shutdown(fd, SHUT_WR);
    Wait(fd);
    ::close(fd);
  }

  tlstest::KeyPair pair_;
  std::string response_;
  After after_;
  int maxVersion_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 13 + i / 251) & 0xFF);
  return bytes;
}

// The certificate's lines of the [TLS] block, the same on both platforms.
const std::string kGoodCertificate =
    "Subject: CN=localhost\r\nIssuer: CN=quorp test authority\r\n"
    "Valid: 2025-01-01 00:00:00 GMT to 2045-01-01 00:00:00 GMT\r\nNames: DNS:localhost, IP:127.0.0.1, IP:::1\r\n";

// The [TLS] block with a certificate's lines. The protocol and cipher suite that this test
// server agrees on are each side's defaults, and Schannel names no group, so these lines are
// taken from out, where they must have their form. The rest is the same on both: the test
// server offers no ALPN.
std::string TlsBlock(const std::string& out, const std::string& certificate = kGoodCertificate,
                     const tlstest::KeyPair& pair = tlstest::Authority().good, const std::string& verify = "ok") {
  auto taken = [&out](const char* name) {
    std::size_t at = out.find(std::string("\r\n") + name);
    return at == std::string::npos ? std::string() : out.substr(at + 2, out.find("\r\n", at + 2) + 2 - (at + 2));
  };
  tlstest::Facts facts = tlstest::CertificateFacts(pair.cert);
  bool rsa = pair.cert == tlstest::Authority().selfSigned.cert;
  return "[TLS]\r\n" + taken("Protocol: TLSv1.") + taken("Cipher: TLS_") + certificate + "Key: " +
         (rsa ? "RSA 2048" : "EC P-256") + "\r\nSignature: sha256WithRSAEncryption\r\nSerial: " + facts.serial +
         "\r\nSHA-256: " + facts.sha256 + "\r\nSNI: localhost\r\nALPN: none\r\n" + taken("Group: ") +
         "Verify: " + (verify == "ok" ? verify : verify + " (certificate 0)") + "\r\nChain: 1 sent\r\n\r\n";
}

// Trusts the test authority through SSL_CERT_FILE and nothing else.
class WindowsTls : public WindowsEndToEnd {
 protected:
  void SetUp() override { ASSERT_TRUE(Ca().ok) << Ca().error; }
  static const tlstest::TestAuthority& Ca() { return tlstest::Authority(); }
  ScopedEnvironment file_{"SSL_CERT_FILE", tlstest::Authority().caFile};
  ScopedEnvironment directory_{"SSL_CERT_DIR", std::nullopt};
};

// A body that ends at the close is whole at the close notification, at once: also when the
// server then waits for the client to close first.
TEST_F(WindowsTls, ABodyToTheCloseEndsAtTheCloseNotification) {
  const std::string header = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n";
  for (std::size_t size : {std::size_t{0}, std::size_t{100}, std::size_t{(1u << 20) + 5}}) {
    for (TlsPeer::After after : {TlsPeer::After::NotifyThenWait, TlsPeer::After::NotifyThenClose}) {
      SCOPED_TRACE(std::to_string(size) + (after == TlsPeer::After::NotifyThenWait ? " bytes, then waits" : " bytes, then closes"));
      std::string body = Pattern(size);
      TlsPeer server(Ca().good, header + body, after);
      ASSERT_TRUE(server.ok());
      std::string target = "/close.bin";
      std::string hostLine = "localhost:" + std::to_string(server.port());
      looptest::ChildOptions options;
      options.timeoutMs = 20000;  // far short of the 60 s idle limit that a missed notification meets
      looptest::ChildResult result = RunWith({"https://" + hostLine + target}, options);
      server.Stop();
      EXPECT_FALSE(result.timedOut);
      Turn turn{"localhost", server.port(), Request(target, hostLine), header};
      turn.tls = TlsBlock(result.out);
      EXPECT_EQ(result.out, Printed(turn) + Saving("close.bin"));
      EXPECT_TRUE(Saved("close.bin") == body) << Saved("close.bin").size() << " bytes saved";
      std::remove((dir / "close.bin").c_str());
    }
  }
}

// SSL_CERT_FILE and SSL_CERT_DIR name the only authorities trusted; without them the
// system's store decides (on Windows the test authority is put there first).
TEST_F(WindowsTls, TrustsTheConfiguredAuthoritiesOnly) {
  looptest::TempDir hashed;
  std::string hash;
  if (FILE* pipe = ::popen(("openssl x509 -hash -noout -in '" + Ca().caFile + "'").c_str(), "r")) {
    char line[64] = {};
    if (std::fgets(line, sizeof line, pipe) != nullptr) hash = std::string(line).substr(0, 8);
    ::pclose(pipe);
  }
  ASSERT_EQ(hash.size(), 8u);
  ASSERT_TRUE(looptest::WriteFile(hashed / (hash + ".0"), looptest::ReadFile(Ca().caFile).value_or("")));
  looptest::TempDir unhashed;  // OpenSSL reads a folder's files by their hashed names only
  ASSERT_TRUE(looptest::WriteFile(unhashed / "authority.pem", looptest::ReadFile(Ca().caFile).value_or("")));
  if (ChildIsWindows()) {
    const char* wine = std::getenv("QUORP_WINE");
    const char* trust = std::getenv("QUORP_TRUST");
    ASSERT_TRUE(wine != nullptr && trust != nullptr);
    ScopedEnvironment direct("QUORP_CHILD_PREFIX", std::nullopt);  // the tool itself, not quorp.exe
    looptest::ChildResult added = looptest::RunChild(wine, {trust, Ca().caFile}, dir.path(), 30000);
    ASSERT_EQ(added.exitStatus, 0) << "trust_authority.exe";
  }
  struct Case {
    const char* label;
    std::optional<std::string> file, directory;
    std::string reason;  // empty: saved
    bool windowsOnly = false;
  } cases[] = {
      {"the authority's file", Ca().caFile, std::nullopt, ""},
      {"a folder with its hashed name", std::nullopt, hashed.path(), ""},
      {"a folder with it under another name", std::nullopt, unhashed.path(), "unable to get local issuer certificate"},
      {"a file without it, though the store has it", Ca().good.cert, std::nullopt,
       "unable to get local issuer certificate"},
      {"a missing file", dir / "missing.pem", std::nullopt, "unable to get local issuer certificate"},
      {"neither: the system store", std::nullopt, std::nullopt, "", true},
  };
  const std::string header = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n";
  for (const Case& c : cases) {
    if (c.windowsOnly && !ChildIsWindows()) continue;
    SCOPED_TRACE(c.label);
    ScopedEnvironment file("SSL_CERT_FILE", c.file);
    ScopedEnvironment directory("SSL_CERT_DIR", c.directory);
    TlsPeer server(Ca().good, header + "ok");
    ASSERT_TRUE(server.ok());
    std::string hostLine = "localhost:" + std::to_string(server.port());
    std::string out = Run({"https://" + hostLine + "/trusted.txt"});
    server.Stop();
    if (c.reason.empty()) {
      Turn turn{"localhost", server.port(), Request("/trusted.txt", hostLine), header};
      turn.tls = TlsBlock(out);
      EXPECT_EQ(out, Printed(turn) + Saving("trusted.txt"));
      EXPECT_EQ(Saved("trusted.txt"), "ok");
    } else {
      EXPECT_EQ(out, downloadtest::Reaching("localhost", "127.0.0.1", server.port(), true) +
                         TlsBlock(out, kGoodCertificate, Ca().good, c.reason) + "Error: TLS: " + c.reason + "\r\n");
      EXPECT_EQ(Files(), std::vector<std::string>{});
    }
    std::remove((dir / "trusted.txt").c_str());
  }
}

// Where both platforms refuse a server for the same reason they say it in the same words.
TEST_F(WindowsTls, RefusalsReadTheSameOnBothPlatforms) {
  struct Case {
    const char* label;
    const tlstest::KeyPair* pair;
    std::string host;
    std::string reason;
    int maxVersion = 0;
    std::string certificate = "";  // its lines in the [TLS] block; empty: no block
  } cases[] = {
      {"wrong name", &Ca().wrongName, "localhost", "hostname mismatch", 0,
       "Subject: CN=other.invalid\r\nIssuer: CN=quorp test authority\r\n"
       "Valid: 2025-01-01 00:00:00 GMT to 2045-01-01 00:00:00 GMT\r\nNames: DNS:other.invalid\r\n"},
      {"expired", &Ca().expired, "localhost", "certificate has expired", 0,
       "Subject: CN=localhost\r\nIssuer: CN=quorp test authority\r\n"
       "Valid: 2020-01-01 00:00:00 GMT to 2020-02-01 00:00:00 GMT\r\nNames: DNS:localhost, IP:127.0.0.1, IP:::1\r\n"},
      {"self-signed", &Ca().selfSigned, "localhost", "self-signed certificate", 0,
       "Subject: CN=localhost\r\nIssuer: CN=localhost\r\n"
       "Valid: 2025-01-01 00:00:00 GMT to 2045-01-01 00:00:00 GMT\r\nNames: DNS:localhost, IP:127.0.0.1, IP:::1\r\n"},
      {"unknown authority", &Ca().unknown, "localhost", "unable to get local issuer certificate", 0,
       "Subject: CN=localhost\r\nIssuer: CN=stranger authority\r\n"
       "Valid: 2025-01-01 00:00:00 GMT to 2045-01-01 00:00:00 GMT\r\nNames: DNS:localhost, IP:127.0.0.1, IP:::1\r\n"},
      // Refused before any certificate: no block.
      {"protocol too old", &Ca().good, "localhost", "tlsv1 alert protocol version", TLS1_1_VERSION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TlsPeer server(*c.pair, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nno", TlsPeer::After::NotifyThenClose,
                   c.maxVersion);
    ASSERT_TRUE(server.ok());
    std::string out = Run({"https://" + c.host + ":" + std::to_string(server.port()) + "/refused.txt"});
    server.Stop();
    std::string block = c.certificate.empty() ? "" : TlsBlock(out, c.certificate, *c.pair, c.reason);
    EXPECT_EQ(out, downloadtest::Reaching(c.host, "127.0.0.1", server.port(), true) + block + "Error: TLS: " +
                       c.reason + "\r\n");
    EXPECT_EQ(Files(), std::vector<std::string>{});
  }
  // Not TLS at all: a plain HTTP server answers the hello.
  Reply reply = Answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nno");
  reply.readRequest = false;  // a TLS hello never ends in an empty line
  ScriptedServer plain({reply});
  ASSERT_TRUE(plain.ok());
  std::string out = Run({"https://127.0.0.1:" + std::to_string(plain.port()) + "/x"});
  plain.Stop();
  EXPECT_EQ(out, downloadtest::Reaching("127.0.0.1", "127.0.0.1", plain.port(), true) +
                     "Error: TLS: wrong version number\r\n");
  EXPECT_EQ(Files(), std::vector<std::string>{});
}

// A path longer than MAX_PATH (260) is saved to as any other, and no temporary is left.
TEST_F(WindowsEndToEnd, SavesUnderAPathPastMaxPath) {
  std::string relative = std::string(100, 'a') + "/" + std::string(100, 'b') + "/" + std::string(90, 'c');
  ASSERT_TRUE(fs::create_directories(fs::path(dir.path()) / relative));
  relative += "/long-name.bin";
  ASSERT_EQ(relative.size(), 306u);
  std::string absolute = dir / relative;
  for (const std::string& name : {relative, absolute}) {
    SCOPED_TRACE(name.size());
    ScriptedServer server({Answer("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nlong")});
    ASSERT_TRUE(server.ok());
    std::string out = Run({"-f", name, server.Url("/x")});
    server.Stop();
    EXPECT_EQ(out, Printed(Turn{"127.0.0.1", server.port(), Request("/x", HostLine(server)),
                                "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n"}) +
                       Saving(name));
    EXPECT_EQ(Saved(relative), "long");
    EXPECT_EQ(looptest::ListDir(fs::path(dir / relative).parent_path().string()), std::vector<std::string>{"long-name.bin"});
    std::remove((dir / relative).c_str());
  }
}

std::string HostOf(const ScriptedServer& server) { return "127.0.0.1:" + std::to_string(server.port()); }

// The console of a run that saved (or failed to save) a 4-byte body from target.
std::string Fetched(const ScriptedServer& server, const std::string& target, const std::string& header) {
  return Printed(Turn{"127.0.0.1", server.port(), Request(target, HostOf(server)), header});
}

const std::string kFour = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n";

// A short (8.3) name of an existing long-named file, from the URL or -f, never writes that
// file: Windows refuses to save, since no file of the printed name can stand beside the
// alias; Linux has no aliases and makes the new file. A new name with "~" is saved. The
// aliases are the ones Wine derives from the long names (as Windows would give QUAR~1.XLS).
TEST_F(WindowsEndToEnd, NoWriteThroughAShortName) {
  struct Case {
    const char* label;
    std::string existing;             // a long-named file already there; empty: none
    std::vector<std::string> before;  // the arguments before the URL
    std::string target;
    std::string name;  // the name on the saving line
  } cases[] = {
      {"the alias in the URL", "Quarterly Report.xlsx", {}, "/QUAR~BMG.XLS", "QUAR~BMG.XLS"},
      {"another alias in the URL", "longfilename.txt", {}, "/LONG~LMQ.TXT", "LONG~LMQ.TXT"},
      {"the alias with -f", "Quarterly Report.xlsx", {"-f", "QUAR~BMG.XLS"}, "/x", "QUAR~BMG.XLS"},
      {"the alias in lower case with -f", "Quarterly Report.xlsx", {"-f", "quar~bmg.xls"}, "/x", "quar~bmg.xls"},
      {"a new name with ~", "", {}, "/NEW~1.TXT", "NEW~1.TXT"},
      {"a new name with ~ beside a long one", "longfilename.txt", {"-f", "LONG~1.TXT"}, "/x", "LONG~1.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (!c.existing.empty()) {
      ASSERT_TRUE(looptest::WriteFile(dir / c.existing, "the long-named file"));
    }
    ScriptedServer server({Answer(kFour + "body")});
    ASSERT_TRUE(server.ok());
    std::vector<std::string> args = c.before;
    args.push_back(server.Url(c.target));
    looptest::ChildOptions options;
    looptest::ChildResult result = RunWith(args, options);
    server.Stop();
    bool aliased = !c.existing.empty() && ChildIsWindows() && c.name.find("~1") == std::string::npos;
    std::vector<std::string> files;
    if (!c.existing.empty()) files.push_back(c.existing);
    if (aliased) {
      // The name is taken by another file: that is the reason.
      EXPECT_EQ(result.out, Fetched(server, c.target, kFour) + Saving(c.name) + "Error: Cannot save the file.\r\n" +
                                "Error: " + c.name + ": File exists.\r\n");
    } else {
      EXPECT_EQ(result.out, Fetched(server, c.target, kFour) + Saving(c.name));
      files.push_back(c.name);
      EXPECT_EQ(Saved(c.name), "body");
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(Files(), files);
    if (!c.existing.empty()) {
      EXPECT_EQ(Saved(c.existing), "the long-named file");
    }
    for (const std::string& name : Files()) std::remove((dir / name).c_str());
  }
}

// What a tree holds: each path with its link target or its bytes.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> state;
  for (const std::string& path : Tree(root)) {
    std::error_code error;
    if (fs::is_symlink(path, error)) state[path] = "-> " + fs::read_symlink(path, error).string();
    else if (fs::is_directory(path, error)) state[path] = "folder";
    else state[path] = looptest::ReadFile(path).value_or("<unreadable>");
  }
  return state;
}

// --continue:on finds a link, a junction (a link to a folder, as Wine shows one) or a second
// name of a file outside at NAME.part: it is no part of ours, whatever attributes the system
// reports. The whole resource is asked for and saved; nothing outside the folder changes.
TEST_F(WindowsEndToEnd, ALinkAtThePartIsNotFollowed) {
  looptest::TempDir outside;
  ASSERT_TRUE(looptest::WriteFile(outside / "target.bin", "outside bytes"));
  ASSERT_TRUE(looptest::WriteFile(outside / "linked.bin", "outside bytes too"));
  ASSERT_TRUE(fs::create_directory(outside / "folder"));
  ASSERT_TRUE(looptest::WriteFile(outside / "folder/inner.bin", "inner bytes"));
  struct Case {
    const char* label;
    std::function<bool(const std::string& part)> plant;
    bool windowsOnly;
    bool folder = false;
  } cases[] = {
      {"a link to a file", [&](const std::string& part) { return ::symlink((outside / "target.bin").c_str(), part.c_str()) == 0; }, false},
      {"a relative link", [&](const std::string& part) {
         std::string relative = fs::relative(outside / "target.bin", dir.path()).string();
         return ::symlink(relative.c_str(), part.c_str()) == 0;
       }, false},
      {"a junction", [&](const std::string& part) { return ::symlink((outside / "folder").c_str(), part.c_str()) == 0; }, false,
       true},
      // Linux takes a second name as a part of its own (another helper's rule there).
      {"a second name", [&](const std::string& part) { return ::link((outside / "linked.bin").c_str(), part.c_str()) == 0; }, true},
  };
  const std::string header = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";
  for (const Case& c : cases) {
    if (c.windowsOnly && !ChildIsWindows()) continue;
    SCOPED_TRACE(c.label);
    std::map<std::string, std::string> before = Snapshot(outside.path());
    ASSERT_TRUE(c.plant(dir / "r.bin.part"));
    ScriptedServer server({Answer(header + "whole body")});
    ASSERT_TRUE(server.ok());
    std::string out = Run({"--continue:on", "-f", "r.bin", server.Url("/r.bin")});
    server.Stop();
    EXPECT_EQ(server.Received(), std::vector<std::string>{Request("/r.bin", HostOf(server))}) << "no Range asked";
    EXPECT_EQ(out, Fetched(server, "/r.bin", header) + Saving("r.bin"));
    EXPECT_EQ(Saved("r.bin"), "whole body");
    EXPECT_EQ(Snapshot(outside.path()), before);
    for (const std::string& name : Files()) ::unlink((dir / name).c_str());
    // A cut body becomes a part of its own in the link's place.
    ASSERT_TRUE(c.plant(dir / "r.bin.part"));
    Reply cut = Answer(header + "cut!");
    cut.end = End::Close;
    ScriptedServer cutting({cut});
    ASSERT_TRUE(cutting.ok());
    out = Run({"--continue:on", "-f", "r.bin", cutting.Url("/r.bin")});
    cutting.Stop();
    std::string cutOut = Fetched(cutting, "/r.bin", header) + "Error: Incomplete body: 4 of 10 bytes arrived.\r\n" +
                         Saving("r.bin.part");
    if (ChildIsWindows() && c.folder) {
      // Windows replaces no folder by a file, a junction to one as little as the folder.
      // Then the system's reason for the part, in its own words.
      const std::string refused = cutOut + "Error: Cannot save the file.\r\nError: r.bin.part: ";
      EXPECT_EQ(out.substr(0, refused.size()), refused);
      EXPECT_EQ(out.substr(out.size() - 3), ".\r\n");
      EXPECT_TRUE(fs::is_symlink(dir / "r.bin.part"));
    } else {
      EXPECT_EQ(out, cutOut);
      EXPECT_EQ(Saved("r.bin.part"), "cut!");
      EXPECT_FALSE(fs::is_symlink(dir / "r.bin.part"));
    }
    EXPECT_EQ(Snapshot(outside.path()), before);
    for (const std::string& name : Files()) ::unlink((dir / name).c_str());
  }
}

// Ctrl+C in the middle of a body ends the run with STATUS_CONTROL_C_EXIT (0xC000013A, whose
// low byte Wine gives its Linux parent), not 0, with or without --exit-status:on; the part
// is kept as before.
TEST_F(WindowsEndToEnd, CtrlCEndsWithTheStatusOfCtrlC) {
  if (!ChildIsWindows()) GTEST_SKIP() << "how a Windows console program ends on Ctrl+C";
  for (bool exitStatus : {false, true}) {
    SCOPED_TRACE(exitStatus ? "--exit-status:on" : "without --exit-status:on");
    ScriptedServer server({UnendingBody(1 << 20)});
    ASSERT_TRUE(server.ok());
    std::vector<std::string> args = {server.Url("/c.bin")};
    if (exitStatus) args.insert(args.begin(), "--exit-status:on");
    looptest::ChildResult result = RunWith(args, SignalWhileSaving(dir.path(), SIGINT));
    server.Stop();
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, 0x3A);
    EXPECT_NE(Saved("c.bin.part"), "<missing>");
    for (const std::string& name : Files()) ::unlink((dir / name).c_str());
  }
}

// hold_file.exe holding a file open, shared for reading only, while it lives.
class HeldFile {
 public:
  explicit HeldFile(const std::string& path) {
    const char* wine = std::getenv("QUORP_WINE");
    const char* hold = std::getenv("QUORP_HOLD");
    int in[2];
    int out[2];
    if (wine == nullptr || hold == nullptr || ::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    std::string program = wine;
    std::string tool = hold;
    std::string target = path;
    char* argv[] = {program.data(), tool.data(), target.data(), nullptr};
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::dup2(in[0], STDIN_FILENO) < 0 || ::dup2(out[1], STDOUT_FILENO) < 0) ::_exit(127);
      ::execv(argv[0], argv);
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    std::string said;
    for (int waited = 0; pid_ > 0 && waited < 30000 && said.find("held") == std::string::npos; waited += 50) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char block[64];
      ssize_t got = ::read(out[0], block, sizeof block);
      if (got <= 0) break;
      said.append(block, static_cast<std::size_t>(got));
    }
    ::close(out[0]);
    held_ = said.find("held") != std::string::npos;
  }
  ~HeldFile() {
    if (input_ >= 0) ::close(input_);  // the holder lets go
    if (pid_ <= 0) return;
    int status = 0;
    for (int waited = 0; waited < 10000; waited += 20) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  bool held_ = false;
};

// A whole body whose name another process holds open is kept as NAME.part, and the saving
// line says so; the old file stays as it was, and --exit-status:on tells the save failed.
TEST_F(WindowsEndToEnd, AHeldNameKeepsTheBodyAsThePart) {
  if (!ChildIsWindows()) GTEST_SKIP() << "a file held open in another Windows process";
  ASSERT_TRUE(looptest::WriteFile(dir / "held.bin", "the old file"));
  const std::string header = "HTTP/1.1 200 OK\r\nContent-Length: 14\r\n\r\n";
  for (bool resume : {false, true}) {
    SCOPED_TRACE(resume ? "the rest of a part" : "a whole body");
    std::string body = "the whole body";
    std::vector<std::string> args = {"--exit-status:on"};
    std::string received = header;
    if (resume) {
      ASSERT_TRUE(looptest::WriteFile(dir / "held.bin.part", "the whole"));
      args.push_back("--continue:on");
      received = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 9-13/14\r\nContent-Length: 5\r\n\r\n";
      body = " body";
    }
    HeldFile holder(dir / "held.bin");
    ASSERT_TRUE(holder.held());
    ScriptedServer server({Answer(received + body)});
    ASSERT_TRUE(server.ok());
    args.push_back(server.Url("/held.bin"));
    looptest::ChildOptions options;
    looptest::ChildResult result = RunWith(args, options);
    server.Stop();
    EXPECT_EQ(result.exitStatus, 7);
    ASSERT_EQ(server.Received().size(), 1u);
    Turn turn{"127.0.0.1", server.port(), server.Received()[0], received};
    EXPECT_EQ(result.out, Printed(turn) + Saving("held.bin.part"));
    EXPECT_EQ(Saved("held.bin"), "the old file");
    EXPECT_EQ(Saved("held.bin.part"), "the whole body");
    EXPECT_EQ(Files(), (std::vector<std::string>{"held.bin", "held.bin.part"}));
    ::unlink((dir / "held.bin.part").c_str());
  }
}

// -f with dots and spaces at the end: Windows drops them, and the saving line names the
// file as it is stored; Linux keeps the name as given.
TEST_F(WindowsEndToEnd, TrailingDotsAndSpacesOfAGivenName) {
  ASSERT_TRUE(fs::create_directory(fs::path(dir.path()) / "sub"));
  struct Case {
    std::string given;
    std::string windows;  // as Windows stores it
  } cases[] = {
      {"trail.", "trail"},
      {"trail. . ", "trail"},
      {"a.b..", "a.b"},
      {"sub/name .", "sub/name"},
      {"plain.txt", "plain.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.given + "\"");
    std::string stored = ChildIsWindows() ? c.windows : c.given;
    ScriptedServer server({Answer(kFour + "body")});
    ASSERT_TRUE(server.ok());
    std::string out = Run({"-f", c.given, server.Url("/x")});
    server.Stop();
    EXPECT_EQ(out, Fetched(server, "/x", kFour) + Saving(stored));
    EXPECT_EQ(Saved(stored), "body");
    ::unlink((dir / stored).c_str());
  }
}

// The characters a terminal shows for what Wine's console drew on it: its cursor hidden and
// shown around each update, and a blank cell skipped by moving the cursor over it.
std::string Drawn(const std::string& terminal) {
  std::string shown;
  for (std::size_t at = 0; at < terminal.size();) {
    if (terminal.compare(at, 2, "\x1b[") != 0) {
      shown += terminal[at++];
      continue;
    }
    std::size_t end = terminal.find_first_of("ABCDHJKhlm", at + 2);
    if (end == std::string::npos) break;
    if (terminal[end] == 'C') shown.append(static_cast<std::size_t>(std::atoi(terminal.c_str() + at + 2)), ' ');
    at = end + 1;
  }
  return shown;
}

// On a console, the lines reach it as its own text: a UTF-8 name and header value as
// themselves, a byte that is no UTF-8 as code page 1252 shows it (Wine's console then
// writes them to the terminal in UTF-8). Linux passes the bytes on as they are.
TEST_F(WindowsEndToEnd, AConsoleShowsTheLinesAsTheirCharacters) {
  const std::string header = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Name: \xD0\x9F\xD1\x80\xD0\xB8 caf\xE9\r\n\r\n";
  ScriptedServer server({Answer(header + "ok")});
  ASSERT_TRUE(server.ok());
  const std::string name = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt";  // Привет.txt
  terminaltest::TerminalRun run =
      terminaltest::RunQuorp(terminaltest::Where::BothToTerminal, {server.Url("/" + name)}, dir.path(), dir / "err");
  server.Stop();
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitStatus, 0);
  std::string shown = Drawn(run.terminal);
  EXPECT_NE(shown.find("[Saving file as " + name + "]"), std::string::npos) << shown;
  std::string value = ChildIsWindows() ? "X-Name: \xD0\x9F\xD1\x80\xD0\xB8 caf\xC3\xA9" : "X-Name: \xD0\x9F\xD1\x80\xD0\xB8 caf\xE9";
  EXPECT_NE(shown.find(value), std::string::npos) << shown;
  EXPECT_EQ(Saved(name), "ok");
}

}  // namespace
