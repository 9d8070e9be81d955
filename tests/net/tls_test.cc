// tls_test.cc - TLS under CSocket's Write and Read against an in-process loopback TLS server
// whose certificates come from a test authority made at test time.
#include "net/tls.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/http_content.h"
#include "net/clock.h"
#include "net/deadline.h"
#include "net/socket.h"
#include "net/socket_handles.h"
#include "net_test_support.h"
#include "support/test_authority.h"
#include "support/wire_bytes.h"

namespace {

using wiretest::SameBytes;

// Start connects to this address whatever host name a test gives, so the name only matters to TLS
// (certificate check and SNI) and is not resolved here.
constexpr std::uint32_t kLoopback = 0x7F000001u;
constexpr int kServerWaitMs = 10000;  // the longest the server waits for the client

// What the server does with one connection, as data.
struct Script {
  // Handshake is the one choice that reaches ServeTls; with the others the client gets no TLS
  // answer, and expect, parts, raw and after play no part.
  enum class Before { Handshake, Reset, Close, Silent, SendPlain };
  enum class After { CloseNotify, BareClose, Reset, Silent };
  // Must be set when before is Handshake, because ServeTls dereferences it without a check.
  const tlstest::KeyPair* pair = nullptr;
  int maxVersion = 0;  // 0: the library's highest
  Before before = Before::Handshake;
  std::size_t expect = 0;  // application bytes to read from the client before sending
  // Each part goes out with its own SSL_write, so parts do not share a record; a long part is
  // split into several by the library.
  std::vector<std::string> parts;
  bool keyUpdate = false;  // a TLS 1.3 key update, the client's asked for, between parts
  // These bytes bypass the session, so the client reads them where it expects the next TLS record.
  std::string raw;         // written straight onto the TCP connection after the parts
  After after = After::CloseNotify;
};

// One connection on 127.0.0.1 (at a port the system picks: no URL names it), served on
// its own thread. Every wait is bounded; Stop ends a silent server.
class TlsServer {
 public:
  // The socket is bound and listening before the constructor returns, so a client may connect at
  // once, even before the thread reaches accept. If any step fails, port_ stays 0 and no thread
  // starts; Stop copes with both.
  explicit TlsServer(Script script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::listen(listener_, 4) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &length) != 0)
      return;
    port_ = ntohs(at.sin_port);
    // Started last, because Serve reads listener_ and the script without a lock.
    thread_ = std::thread([this] { Serve(); });
  }
  // A failed ASSERT leaves a test before its own Stop; destroying a thread that is still joinable
  // would end the whole process.
  ~TlsServer() { Stop(); }

  std::uint16_t port() const { return port_; }
  // May be called more than once: after the first call the thread is no longer joinable and
  // listener_ is -1. The listener is closed after the join because Serve may still be polling it.
  // The join also makes the plain result fields below readable without a lock.
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
  }
  // After Stop: what the client sent, and whether it ended with close_notify.
  std::string received;
  bool handshakeDone = false;
  // Stays empty when the client sent no name, as the test for an address expects.
  std::string serverName;  // the SNI the client sent
  bool peerCloseNotify = false;

 private:
  // Waits in slices of 20 ms, at most 10000 / 20 = 500 of them, so that stop_ is noticed quickly.
  // A hang-up or error on the descriptor also makes poll return more than 0; the call that follows
  // then reports it.
  bool Wait(int fd) {
    for (int waited = 0; waited < kServerWaitMs && !stop_; waited += 20) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }

  void Serve() {
    if (!Wait(listener_)) return;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    // The OpenSSL calls block on the descriptor itself and do not go through Wait, so stop_ cannot
    // interrupt them; these limits of 10000 / 1000 = 10 seconds bound them instead.
    timeval limit{kServerWaitMs / 1000, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    switch (script_.before) {
      case Script::Before::Handshake: ServeTls(fd); break;
      // Returns instead of breaking because ResetAndClose has already closed fd. A second close of
      // the same number could hit a descriptor that another thread has opened since.
      case Script::Before::Reset: ResetAndClose(fd); return;
      case Script::Before::Close: CloseAfterPeer(fd); break;
      case Script::Before::Silent: while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10)); break;
      // The client takes the start of this reply as a TLS record header, and the letters "TT" of
      // "HTTP" fall where the protocol version belongs. That is how "wrong version number" comes
      // about.
      case Script::Before::SendPlain: {
        Wait(fd);
        const char reply[] = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n";
        // The size less one leaves out the literal's terminating zero. MSG_NOSIGNAL turns a write
        // to a closed peer into an error instead of a SIGPIPE that would kill the test process.
        [[maybe_unused]] auto ignored = ::send(fd, reply, sizeof reply - 1, MSG_NOSIGNAL);
        CloseAfterPeer(fd);
        break;
      }
    }
    ::close(fd);
  }

  // Ends sending with a FIN and takes what the client sends until it closes, so that the
  // close never turns into a reset that could overtake the FIN.
  void CloseAfterPeer(int fd) {
    ::shutdown(fd, SHUT_WR);
    char sink[4096];
    while (Wait(fd) && ::recv(fd, sink, sizeof sink, 0) > 0) {
    }
  }

  static void ResetAndClose(int fd) {
    // Lingering switched on with a time of 0 makes close drop unsent data and send a reset instead
    // of a FIN.
    linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
  }

  // Each failure falls through to the same clean-up, since SSL_free and SSL_CTX_free accept null.
  // The descriptor stays open for Serve to close: SSL_set_fd does not hand over its ownership.
  void ServeTls(int fd) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    SSL* ssl = nullptr;
    if (context != nullptr && SSL_CTX_use_certificate_chain_file(context, script_.pair->cert.c_str()) == 1 &&
        SSL_CTX_use_PrivateKey_file(context, script_.pair->key.c_str(), SSL_FILETYPE_PEM) == 1) {
      if (script_.maxVersion != 0) {
        // An old protocol needs the lowest security level to be offered at all.
        SSL_CTX_set_security_level(context, 0);
        // A minimum of 0 means the lowest version the library supports. Without it a configured
        // minimum above maxVersion would leave no version to offer.
        SSL_CTX_set_min_proto_version(context, 0);
        SSL_CTX_set_max_proto_version(context, script_.maxVersion);
      }
      // The session takes its settings from the context when it is created, so the certificate and
      // version limits have to be in place by now.
      ssl = SSL_new(context);
    }
    if (ssl != nullptr && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1) {
      // SSL_accept succeeds after the client's Finished message has arrived, so a client that
      // refuses the certificate leaves this false.
      handshakeDone = true;
      if (const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name)) serverName = name;
      Talk(ssl, fd);
    }
    SSL_free(ssl);
    SSL_CTX_free(context);
    ERR_clear_error();
  }

  // Runs the script in a fixed order: read, parts, raw, ending. A failed read or write returns at
  // once and skips the ending, and Serve then simply closes the connection.
  void Talk(SSL* ssl, int fd) {
    char buffer[4096];
    // One read may deliver less or more than what is missing, so received can end up longer than
    // expect. With expect at 0 nothing is read here, and client data is picked up by the
    // CloseNotify drain below.
    while (received.size() < script_.expect) {
      int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) return;
      received.append(buffer, static_cast<std::size_t>(n));
    }
    for (std::size_t i = 0; i < script_.parts.size(); ++i) {
      // SSL_key_update only schedules the update; it travels with the SSL_write that follows.
      // Three parts therefore give two updates, before the second and the third.
      if (i > 0 && script_.keyUpdate) SSL_key_update(ssl, SSL_KEY_UPDATE_REQUESTED);
      const std::string& part = script_.parts[i];
      if (SSL_write(ssl, part.data(), static_cast<int>(part.size())) != static_cast<int>(part.size())) return;
    }
    if (!script_.raw.empty()) {
      [[maybe_unused]] auto ignored = ::send(fd, script_.raw.data(), script_.raw.size(), MSG_NOSIGNAL);
    }
    switch (script_.after) {
      case Script::After::CloseNotify:
        // The first call sends the server's close_notify and returns 0 while the client's is still
        // outstanding; a negative result means it failed, and then there is nothing to wait for.
        if (SSL_shutdown(ssl) >= 0) {
          // The second call waits for the client's own close_notify.
          peerCloseNotify = SSL_shutdown(ssl) == 1;
          // Application data that is still queued makes the second SSL_shutdown fail, so this loop
          // reads that data into received until the close_notify or an error turns up.
          while (!peerCloseNotify) {
            int n = SSL_read(ssl, buffer, sizeof buffer);
            if (n > 0) {
              received.append(buffer, static_cast<std::size_t>(n));
              continue;
            }
            // SSL_ERROR_ZERO_RETURN stands for a close_notify; a bare TCP close or a time-out
            // gives another code and leaves the flag false.
            peerCloseNotify = SSL_get_error(ssl, n) == SSL_ERROR_ZERO_RETURN;
            break;
          }
        }
        break;
      // The FIN goes out without a close_notify. The wait keeps the descriptor open until the
      // client closes or sends something, so that an early close does not turn into a reset.
      case Script::After::BareClose: ::shutdown(fd, SHUT_WR); Wait(fd); break;
      // Only arms the reset; it is sent when Serve closes the descriptor after the session has
      // been freed.
      case Script::After::Reset: {
        linger hard{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        break;
      }
      case Script::After::Silent: while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10)); break;
    }
  }

  Script script_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  // Written by the test's thread in Stop while the server's thread polls it, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Trusts the test authority through SSL_CERT_FILE for the test's length.
class Tls : public nettest::LoopbackTest {
 protected:
  void SetUp() override {
    nettest::LoopbackTest::SetUp();
    const tlstest::TestAuthority& authority = tlstest::Authority();
    // A fatal failure in SetUp keeps the test body from running, so no test starts without its
    // certificates.
    ASSERT_TRUE(authority.ok) << authority.error;
    const char* before = std::getenv("SSL_CERT_FILE");
    // Copied into a string right away, because the setenv in Trust may invalidate the pointer that
    // getenv returned.
    if (before != nullptr) saved_ = before;
    Trust(authority.caFile);
  }
  void TearDown() override {
    // The optional keeps a variable that was set to an empty value apart from one that was not set
    // at all.
    if (saved_) ::setenv("SSL_CERT_FILE", saved_->c_str(), 1);
    else ::unsetenv("SSL_CERT_FILE");
    nettest::LoopbackTest::TearDown();
  }
  // Changes the environment of the whole process. A test that needs another store calls this
  // before Start, and TearDown puts the old value back.
  static void Trust(const std::string& file) { ::setenv("SSL_CERT_FILE", file.c_str(), 1); }
  static const tlstest::TestAuthority& Ca() { return tlstest::Authority(); }

  // Connects the socket to the server and starts TLS for hostName.
  int Start(CSocket& socket, const TlsServer& server, const char* hostName, std::string* reason = nullptr,
            TlsPeer* peer = nullptr, const TlsOptions* options = nullptr) {
    EXPECT_EQ(socket.Create(ws::kAfInet, ws::kSockStream, 0), 0);
    // Set before StartTls so that the limit also covers the handshake's reads. A test that wants a
    // shorter one changes receiveTimeoutMs before calling Start.
    EXPECT_EQ(SetReceiveTimeout(socket.handle, receiveTimeoutMs), 0);
    EXPECT_EQ(SetSendTimeout(socket.handle, 10000), 0);
    EXPECT_EQ(socket.Connect(kLoopback, server.port()), 0);
    char text[kTlsReasonSize];
    int result = socket.StartTls(hostName, text, sizeof text, peer, options);
    // Copied on success as well, so StartTls has to leave a terminated text in either case.
    if (reason != nullptr) *reason = text;
    return result;
  }

  // Reads until the close or a failure, in reads of at most step bytes; the failure's code
  // goes to *error (0 when the read ended with the close).
  static std::string ReadAll(CSocket& socket, int step, int* error) {
    // Bytes read before a failure are still returned, which lets a test check both the data and
    // the error.
    std::string all;
    std::vector<char> buffer(static_cast<std::size_t>(step));
    *error = 0;
    for (;;) {
      int n = socket.Read(buffer.data(), step, 0);
      if (n == 0) return all;
      if (n < 0) {
        *error = ws::WSAGetLastError();
        return all;
      }
      all.append(buffer.data(), static_cast<std::size_t>(n));
    }
  }

  // In milliseconds.
  std::uint32_t receiveTimeoutMs = 10000;

 private:
  std::optional<std::string> saved_;
};

// The i / 253 term keeps the bytes from repeating every 256 positions, so a lost or doubled block
// shows. Byte 1 is 31; byte 253 is 7843 + 1 = 7844, which leaves 164. A shorter pattern is a
// prefix of a longer one.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + i / 253) & 0xFF);
  return bytes;
}

TEST_F(Tls, CarriesBytesBothWaysAndClosesWithCloseNotify) {
  struct Case {
    const char* hostName;
    const tlstest::KeyPair* pair;
    int step;                // the size of each Read
    const char* serverName;  // no SNI for an address
    std::size_t upload;      // bytes sent with one Write
  } cases[] = {
      {"localhost", &Ca().good, 65536, "localhost", 5},
      {"LocalHost", &Ca().good, 1, "LocalHost", 1},
      {"127.0.0.1", &Ca().good, 4096, "", 700001},  // many records
      {"other.invalid", &Ca().wrongName, 7, "other.invalid", 5},  // the name checked is the one given
  };
  const std::string body = Pattern(300000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hostName);
    Script script;
    script.pair = c.pair;
    const std::string upload = Pattern(c.upload);
    // The server holds back the body until the whole upload has arrived, so the Write is tested
    // before any Read.
    script.expect = upload.size();
    // Parts of 1, 99999 and 200000 bytes. A record holds at most 16384 bytes, so the body spans
    // many records whose ends do not line up with the sizes of the reads.
    script.parts = {body.substr(0, 1), body.substr(1, 99999), body.substr(100000)};
    TlsServer server(script);
    CSocket socket;
    std::string reason;
    ASSERT_EQ(Start(socket, server, c.hostName, &reason), 0) << reason;
    EXPECT_NE(socket.tls, nullptr);
    EXPECT_EQ(socket.Write(upload.data(), static_cast<int>(upload.size()), 0), static_cast<int>(upload.size()));
    // Starts at a value that ReadAll does not leave behind on a clean end, so the 0 checked below
    // must have come from it.
    int error = -1;
    EXPECT_TRUE(SameBytes(ReadAll(socket, c.step, &error), body));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(socket.Read(&reason[0], 1, 0), 0) << "the close is told again";
    EXPECT_EQ(socket.Close(), 0);
    EXPECT_EQ(socket.tls, nullptr);
    EXPECT_EQ(socket.handle, ws::INVALID_SOCKET);
    server.Stop();
    EXPECT_TRUE(server.handshakeDone);
    EXPECT_TRUE(SameBytes(server.received, upload));
    EXPECT_EQ(server.serverName, c.serverName);
    // Shows that Close sent the client's own close_notify before the connection went down.
    EXPECT_TRUE(server.peerCloseNotify);
  }
}

TEST_F(Tls, RefusesWhatCannotBeVerifiedOrIsTooOld) {
  struct Case {
    const char* label;
    const tlstest::KeyPair* pair;
    const char* hostName;
    // Compared as a whole string with the text from StartTls, so a change in the TLS library's
    // wording fails the test too.
    const char* reason;
    // Last and with a default, so that rows which do not limit the version can leave it out; 0
    // makes ServeTls skip its version settings.
    int maxVersion = 0;
  } cases[] = {
      {"wrong host name", &Ca().wrongName, "localhost", "hostname mismatch"},
      {"wrong address", &Ca().good, "127.0.0.2", "IP address mismatch"},
      {"address as a name", &Ca().wrongName, "127.0.0.1", "IP address mismatch"},
      {"unknown authority", &Ca().unknown, "localhost", "unable to get local issuer certificate"},
      {"expired", &Ca().expired, "localhost", "certificate has expired"},
      {"TLS 1.1 only", &Ca().good, "localhost", "tlsv1 alert protocol version", TLS1_1_VERSION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Script script;
    script.pair = c.pair;
    script.maxVersion = c.maxVersion;
    TlsServer server(script);
    CSocket socket;
    std::string reason;
    EXPECT_EQ(Start(socket, server, c.hostName, &reason), kTlsFailed);
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(socket.tls, nullptr);
    // Without a session the socket is plain again: nothing pretends to be secure.
    EXPECT_EQ(socket.Close(), 0);
    server.Stop();
    // The client has to give up before its Finished message; a check made after the handshake
    // would leave this true.
    EXPECT_FALSE(server.handshakeDone);
  }
}

// With insecure the session starts over a certificate that fails, and the peer tells why;
// without, the same peer comes with the refusal.
TEST_F(Tls, InsecureGoesOnAndTellsWhatFailed) {
  for (bool insecure : {true, false}) {
    SCOPED_TRACE(insecure ? "insecure" : "verified");
    Script script;
    script.pair = &Ca().expired;
    script.parts = {"HTTP/1.1 200 OK\r\n\r\nbody"};
    TlsServer server(script);
    CSocket socket;
    TlsOptions options;
    options.insecure = insecure;
    TlsPeer peer;
    std::string reason;
    int result = Start(socket, server, "localhost", &reason, &peer, &options);
    // The peer is checked before the result because it must be filled in on both passes, refused
    // or not.
    EXPECT_EQ(peer.verifyError, "certificate has expired");
    // Depth 0 is the server's own certificate, not its issuer.
    EXPECT_EQ(peer.verifyDepth, 0);
    EXPECT_EQ(peer.sni, "localhost");
    EXPECT_EQ(peer.chain.size(), 0u);
    // 32 raw bytes make 256 bits; written as hex digits the digest would be 64 long.
    EXPECT_EQ(peer.sha256.size(), 32u);
    if (insecure) {
      ASSERT_EQ(result, 0) << reason;
      int error = -1;
      EXPECT_EQ(ReadAll(socket, 4096, &error), "HTTP/1.1 200 OK\r\n\r\nbody");
      EXPECT_EQ(error, 0);
    } else {
      EXPECT_EQ(result, kTlsFailed);
      EXPECT_EQ(reason, "certificate has expired");
    }
    socket.Close();
    server.Stop();
  }
}

TEST_F(Tls, TrustsOnlyTheStoreInForce) {
  // Replaces the store that SetUp put in force. The server's certificate is the one other tests
  // accept, so the store alone accounts for the refusal.
  Trust(Ca().good.cert);  // a store without the issuing authority
  Script script;
  script.pair = &Ca().good;
  TlsServer server(script);
  CSocket socket;
  std::string reason;
  EXPECT_EQ(Start(socket, server, "localhost", &reason), kTlsFailed);
  EXPECT_EQ(reason, "unable to get local issuer certificate");
  socket.Close();
}

TEST_F(Tls, HandshakeFailuresOfTheConnection) {
  struct Case {
    const char* label;
    Script::Before before;
    int result;
    const char* reason;
  } cases[] = {
      {"reset", Script::Before::Reset, ws::WSAECONNRESET, "Connection reset by peer."},
      {"closed", Script::Before::Close, kTlsFailed, "connection closed during the handshake"},
      {"silent", Script::Before::Silent, ws::WSAETIMEDOUT, "Connection timed out."},
      {"plain HTTP", Script::Before::SendPlain, kTlsFailed, "wrong version number"},
  };
  // Keeps the silent case short, and far below the server's own limit of 10 seconds, so that the
  // client is the side that gives up.
  receiveTimeoutMs = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Script script;
    script.pair = &Ca().good;
    script.before = c.before;
    TlsServer server(script);
    CSocket socket;
    std::string reason;
    EXPECT_EQ(Start(socket, server, "localhost", &reason), c.result);
    EXPECT_EQ(reason, c.reason);
    // A failure of the connection comes back as its socket error and is also the last error;
    // kTlsFailed is no socket error, so the last error is not checked for it.
    if (c.result != kTlsFailed) {
      EXPECT_EQ(ws::WSAGetLastError(), c.result);
    }
    EXPECT_EQ(socket.tls, nullptr);
    socket.Close();
    server.Stop();
  }
}

TEST_F(Tls, EndsOfTheStreamAsOverPlainSockets) {
  struct Case {
    const char* label;
    Script::After after;
    // The garbage row gives its length explicitly because its literal contains a zero byte, at
    // which a string built from the pointer alone would end.
    std::string raw;
    int error;  // 0: the read ends with the close
  } cases[] = {
      {"close_notify", Script::After::CloseNotify, "", 0},
      {"bare TCP close", Script::After::BareClose, "", 0},
      {"reset", Script::After::Reset, "", ws::WSAECONNRESET},
      {"time-out", Script::After::Silent, "", ws::WSAETIMEDOUT},
      {"garbage record", Script::After::Silent, std::string("\x17\x03\x03\x00\x05xxxxx", 10), ws::WSAENETRESET},
  };
  receiveTimeoutMs = 300;
  const std::string body = Pattern(20000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Script script;
    script.pair = &Ca().good;
    script.parts = {body};
    script.raw = c.raw;
    script.after = c.after;
    TlsServer server(script);
    CSocket socket;
    ASSERT_EQ(Start(socket, server, "localhost"), 0);
    int error = -1;
    // For the reset the comparison is with as much of the body as arrived. Surplus bytes still
    // fail, since substr stops at the body's end.
    std::string got = ReadAll(socket, 1000, &error);
    // A reset may throw away what had arrived but was not read yet.
    EXPECT_TRUE(SameBytes(got, c.after == Script::After::Reset ? body.substr(0, got.size()) : body));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(socket.Close(), 0);
    server.Stop();
  }
}

// Over TLS only the close notification tells a body that ends at the close from a cut one;
// a body whose own framing is complete does not need it.
TEST_F(Tls, ABodyThatEndsAtTheCloseNeedsTheCloseNotification) {
  struct Case {
    const char* label;
    Script::After after;
    bool chunked;
    std::uint64_t length;  // kNoBodyLength: to the close
    bool notified;
    Incomplete incomplete;
    // Expected in one row only: no length, no chunks and no close_notify, so nothing shows whether
    // the body is whole.
    bool noTlsNotice = false;
  } cases[] = {
      {"to the close, notified", Script::After::CloseNotify, false, kNoBodyLength, true, Incomplete::No},
      {"to the close, bare close", Script::After::BareClose, false, kNoBodyLength, false, Incomplete::No, true},
      {"with its length, bare close", Script::After::BareClose, false, 20000, false, Incomplete::No},
      {"short of its length, notified", Script::After::CloseNotify, false, 20001, true, Incomplete::BeforeLength},
      {"chunked, bare close", Script::After::BareClose, true, kNoBodyLength, false, Incomplete::No},
  };
  const std::string body = Pattern(20000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Script script;
    script.pair = &Ca().good;
    char size[32];
    // The chunk size is written in hexadecimal: 20000 becomes "4e20". The chunked form below adds
    // the closing chunk of size 0, which marks the end without any close.
    std::snprintf(size, sizeof size, "%zx\r\n", body.size());
    script.parts = {c.chunked ? size + body + "\r\n0\r\n\r\n" : body};
    script.after = c.after;
    TlsServer server(script);
    CSocket socket;
    ASSERT_EQ(Start(socket, server, "localhost"), 0);
    HttpContent content;
    content.chunked = c.chunked;
    content.expectedLength = c.length;
    BodyOutcome outcome = content.ReceiveBody(socket);
    // A body cut short is reported through incomplete and noTlsNotice, not as a failure.
    EXPECT_FALSE(outcome.failed());
    EXPECT_TRUE(SameBytes(std::string(content.data, content.length), body));
    EXPECT_EQ(outcome.incomplete, c.incomplete);
    EXPECT_EQ(outcome.noTlsNotice, c.noTlsNotice);
    EXPECT_EQ(outcome.cut(), c.incomplete != Incomplete::No || c.noTlsNotice);
    // A body with its own framing can be complete before the close has been read, so the
    // notification is checked only for bodies that run to the close.
    if (!c.chunked && c.length == kNoBodyLength) {
      EXPECT_EQ(TlsCloseNotified(socket.tls.get()), c.notified);
    }
    EXPECT_EQ(socket.Close(), 0);
    server.Stop();
  }
}

TEST_F(Tls, ReadsThroughAKeyUpdateThatAsksForOneBack) {
  Script script;
  script.pair = &Ca().good;
  script.expect = 2;
  script.parts = {"first ", "second ", "third"};
  // Each update asks the client to renew its sending keys too. If it did not do so properly, the
  // server could not decrypt its close_notify, and peerCloseNotify would stay false.
  script.keyUpdate = true;
  TlsServer server(script);
  CSocket socket;
  ASSERT_EQ(Start(socket, server, "localhost"), 0);
  EXPECT_EQ(socket.Write("go", 2, 0), 2);
  int error = -1;
  EXPECT_EQ(ReadAll(socket, 3, &error), "first second third");
  EXPECT_EQ(error, 0);
  EXPECT_EQ(socket.Close(), 0);
  server.Stop();
  EXPECT_TRUE(server.peerCloseNotify) << "the client's key update and close reached the server";
}

TEST_F(Tls, ArgumentsAndFlagsAsThePlatformWouldTreatThem) {
  Script script;
  script.pair = &Ca().good;
  // The 2 + 4 bytes of the two integers sent below. Until then the server sends nothing, so the
  // calls in the table run with no data waiting, and any byte a refused Write let out would show
  // up in received.
  script.expect = 6;
  script.parts = {"ab"};
  TlsServer server(script);
  CSocket socket;
  ASSERT_EQ(Start(socket, server, "localhost"), 0);
  char buffer[4] = {};
  struct Case {
    const char* label;
    std::function<int()> call;
    int result;
    int error;  // the last error right after a failed call
  } cases[] = {
      {"read of 0", [&] { return socket.Read(buffer, 0, 0); }, 0, 0},
      {"write of 0", [&] { return socket.Write("x", 0, 0); }, 0, 0},
      {"negative read", [&] { return socket.Read(buffer, -1, 0); }, -1, ws::WSAEINVAL},
      {"negative write", [&] { return socket.Write("x", -1, 0); }, -1, ws::WSAEINVAL},
      {"out-of-band read", [&] { return socket.Read(buffer, 1, 1); }, -1, ws::WSAEOPNOTSUPP},
      {"waiting read", [&] { return socket.Read(buffer, 1, 8); }, -1, ws::WSAEOPNOTSUPP},
      {"out-of-band write", [&] { return socket.Write("x", 1, 1); }, -1, ws::WSAEOPNOTSUPP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Cleared so that an error left by an earlier row cannot satisfy the check.
    ws::WSASetLastError(0);
    EXPECT_EQ(c.call(), c.result);
    if (c.result < 0) {
      EXPECT_EQ(ws::WSAGetLastError(), c.error);
    }
  }
  // The integers go inside the session, in network order.
  socket << static_cast<unsigned short>(0x1234) << static_cast<std::uint32_t>(0x01020304u);
  EXPECT_EQ(socket.Read(buffer, 1, 2), 1) << "a peek leaves the byte";
  char first = 0;
  socket >> first;
  EXPECT_EQ(first, 'a');
  // Asks for 4 bytes and gets the 1 that is left: a read returns what is there instead of waiting
  // to fill the buffer.
  EXPECT_EQ(socket.Read(buffer, 4, 0), 1);
  EXPECT_EQ(buffer[0], 'b');
  socket.Close();
  server.Stop();
  EXPECT_EQ(nettest::Hex(server.received), "12 34 01 02 03 04");
}

// Every transfer goes through the platform table, so tests can break it.
struct Seam {
  // The state is static because the lambdas put into the table capture nothing.
  static inline int sends = 0;
  static inline int recvs = 0;
  // The number of recv calls let through before the rest fail. Failed calls are not counted, so
  // setting it to the current recvs makes the very next one fail.
  static inline int failRecvsAfter = -1;  // -1: never
  static inline ws::SocketCalls real{};
  static void Install() {
    sends = recvs = 0;
    failRecvsAfter = -1;
    // Copied before the entries are replaced. Install must not run over its own wrappers: real
    // would then hold them, and they would call themselves without end.
    real = ws::Sockets();
    ws::Sockets().send = [](ws::SOCKET s, const char* data, int length, int flags) {
      ++sends;
      return real.send(s, data, length, flags);
    };
    ws::Sockets().recv = [](ws::SOCKET s, char* buffer, int size, int flags) {
      if (failRecvsAfter >= 0 && recvs >= failRecvsAfter) {
        ws::WSASetLastError(ws::WSAECONNRESET);
        return ws::SOCKET_ERROR;
      }
      ++recvs;
      return real.recv(s, buffer, size, flags);
    };
  }
};

// A server with the good certificate that sends size bytes and then stays silent.
Script SilentAfter(std::size_t size) {
  Script script;
  script.pair = &tlstest::Authority().good;
  script.parts = {Pattern(size)};
  // Keeps the connection open until Stop, so an error or end that the client meets earlier comes
  // from the test's own doing.
  script.after = Script::After::Silent;
  return script;
}

TEST_F(Tls, GoesThroughThePlatformTable) {
  // Installed before Start so that the handshake's transfers are counted too.
  Seam::Install();
  TlsServer server(SilentAfter(100000));
  CSocket socket;
  ASSERT_EQ(Start(socket, server, "localhost"), 0);
  EXPECT_GT(Seam::sends, 0);
  EXPECT_GT(Seam::recvs, 0);
  std::vector<char> buffer(200000);
  int result = socket.Read(buffer.data(), static_cast<int>(buffer.size()), 0);
  EXPECT_GT(result, 0);
  // Data the session already holds needs no recv and still comes out, so the loop below reads on
  // until the failure surfaces.
  Seam::failRecvsAfter = Seam::recvs;  // what has arrived can still be read, then a reset
  while (result > 0) result = socket.Read(buffer.data(), static_cast<int>(buffer.size()), 0);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSAECONNRESET);
  EXPECT_EQ(socket.Read(buffer.data(), 1, 0), -1) << "a broken session stays broken";
  socket.Close();
  server.Stop();
  EXPECT_FALSE(server.peerCloseNotify) << "no close_notify after a failure";
}

// The session's transport keeps to the socket's deadline: every wait of the handshake is
// bounded by it, and once it has passed neither a read nor the close_notify waits at all.
TEST_F(Tls, TheSessionKeepsToTheSocketsDeadline) {
  Seam::Install();
  TlsServer server(SilentAfter(1000));
  Deadline deadline(60000, 0);  // no idle limit: every wait is set to what is left
  CSocket socket;
  // Set before Start to cover the handshake. The socket keeps a pointer, so the deadline is
  // declared first and outlives it.
  socket.deadline = &deadline;
  ASSERT_EQ(Start(socket, server, "localhost"), 0);
  EXPECT_FALSE(deadline.Expired());
  std::vector<char> buffer(2000);
  EXPECT_GT(socket.Read(buffer.data(), static_cast<int>(buffer.size()), 0), 0);
  // Static, so that the clock lambda can use both without a capture.
  static std::uint32_t offset;
  static ws::ClockCalls real;
  // Saved before tickCount is replaced, or the new function would call itself.
  real = ws::Clock();
  // One second past the limit of 60000, so the deadline expires without any real waiting.
  offset = 61000;
  ws::Clock().tickCount = [] { return real.tickCount() + offset; };
  // Unchanged counts afterwards prove that neither the read nor the close touched the platform's
  // calls.
  int recvs = Seam::recvs;
  int sends = Seam::sends;
  EXPECT_EQ(socket.Read(buffer.data(), static_cast<int>(buffer.size()), 0), -1);
  EXPECT_EQ(ws::WSAGetLastError(), ws::WSAETIMEDOUT);
  EXPECT_TRUE(deadline.Expired());
  EXPECT_EQ(Seam::recvs, recvs);
  socket.Close();
  EXPECT_EQ(Seam::sends, sends) << "the close_notify waits for nothing once the time is up";
  server.Stop();
  EXPECT_FALSE(server.peerCloseNotify);
}

TEST_F(Tls, StartNeedsAHostAndAConnection) {
  CSocket socket;
  char reason[kTlsReasonSize];
  // No Create has run, so there is no handle to start a session on.
  EXPECT_EQ(socket.StartTls("localhost", reason, sizeof reason), ws::WSAENOTSOCK);
  EXPECT_EQ(socket.tls, nullptr);
  Script script;
  script.pair = &Ca().good;
  TlsServer server(script);
  // The connection itself is good here; the empty host name is what gets refused.
  EXPECT_EQ(Start(socket, server, ""), kTlsFailed);
  socket.Close();
  server.Stop();
  CSocket again;
  TlsServer second(script);
  ASSERT_EQ(Start(again, second, "localhost"), 0);
  // The refused second start must leave the running session in place, as the check on tls below
  // confirms.
  EXPECT_EQ(again.StartTls("localhost", reason, sizeof reason), kTlsFailed);
  EXPECT_STREQ(reason, "TLS already started");
  EXPECT_NE(again.tls, nullptr);
  again.Close();
  second.Stop();
}

}  // namespace
