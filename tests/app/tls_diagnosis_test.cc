// tls_diagnosis_test.cc - what the [TLS] block tells beyond the server's own certificate, end
// to end against the Node.js HTTPS server: the chain as sent and where it failed, the trust
// anchors of --cacert, going on past a refusal with --insecure:on, client certificates, the
// ALPN protocol and the key exchange's group.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/download_expect.h"
#include "app/https_support.h"
#include "support/loopback_server.h"
#include "support/test_authority.h"

namespace {

using namespace httpstest;
using downloadtest::Fill;
using downloadtest::Printed;
using downloadtest::Reaching;
using downloadtest::Request;
using downloadtest::Saving;
using downloadtest::Turn;

constexpr char kExitTls[] = "4";

// The lines of a certificate the server sent after its own.
std::string ChainLines(std::size_t number, const std::string& subject, const std::string& issuer,
                       const std::string& valid) {
  return "  " + std::to_string(number) + " Subject: " + subject + "\r\n  Issuer: " + issuer + "\r\n  Valid: " + valid +
         "\r\n  Key: RSA 2048\r\n  Signature: sha256WithRSAEncryption\r\n";
}

// The test authority's validity, which starts when it is made.
std::string AuthorityValid() { return tlstest::CertificateFacts(tlstest::Authority().caFile).valid; }

std::string IntermediateAndRoot() {
  return ChainLines(1, "CN=quorp test intermediate", kAuthority,
                    tlstest::CertificateFacts(tlstest::Authority().intermediateFile).valid) +
         ChainLines(2, kAuthority, kAuthority, AuthorityValid());
}

std::string Warning(const std::string& reason) {
  return "WARNING: The certificate is not trusted (" + reason + "); going on as --insecure:on asks.\r\n";
}

// A turn to the test server for /plain/body.bin, at localhost.
Turn BodyTurn(std::uint16_t port, const std::string& tls) {
  Turn turn{"localhost", port, Request("/plain/body.bin", "localhost:" + std::to_string(port)),
            PlainHeader(kBody.size())};
  turn.tls = tls;
  return turn;
}

std::string BodyUrl(std::uint16_t port) { return Fill("https://localhost:{port}/plain/body.bin", port); }

// The chain as the server sent it: whole, it is verified against the root alone; without
// its intermediate it is refused at the server's own certificate.
TEST_F(Https, TellsTheChainAsSent) {
  struct Case {
    const char* label;
    const tlstest::KeyPair* pair;
    std::string verify;
    std::size_t sent;
    std::string chain;
  } cases[] = {
      {"sent whole", &Ca().chainedWhole, "ok", 3, IntermediateAndRoot()},
      {"the intermediate missing", &Ca().chained, "unable to get local issuer certificate", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto server = Serve(*c.pair);
    ASSERT_TRUE(server->ok());
    std::uint16_t port = server->port();
    std::string out = Run({BodyUrl(port)});
    std::string block = TlsBlock(kChained, {.verify = c.verify, .chain = c.chain, .sent = c.sent});
    if (c.verify == "ok") {
      EXPECT_EQ(out, Printed(BodyTurn(port, block)) + Saving("body.bin"));
      EXPECT_TRUE(SameBytes(Saved("body.bin"), kBody));
    } else {
      EXPECT_EQ(out, Reaching("localhost", "127.0.0.1", port, true) + block + "Error: TLS: " + c.verify + "\r\n");
      EXPECT_TRUE(Files().empty());
    }
    std::remove((dir / "body.bin").c_str());
  }
}

// --cacert trusts its certificates alone, over SSL_CERT_FILE (which holds the test authority).
TEST_F(Https, TrustsOnlyTheCaFileGiven) {
  struct Case {
    const char* label;
    const tlstest::KeyPair* pair;
    const Shown* shown;
    std::string caFile;
    std::string verify;
    std::size_t sent;
    std::string chain;
  } cases[] = {
      {"the root alone, the server sending the rest", &Ca().chainedWhole, &kChained, Ca().caFile, "ok", 3,
       IntermediateAndRoot()},
      // As with SSL_CERT_FILE, a certificate that is not self-signed ends no chain.
      {"the intermediate alone", &Ca().chainedWhole, &kChained, Ca().intermediateFile,
       "unable to get issuer certificate", 3, IntermediateAndRoot()},
      {"not the authority that issued it", &Ca().good, &kGood, Ca().intermediateFile,
       "unable to get local issuer certificate", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto server = Serve(*c.pair);
    ASSERT_TRUE(server->ok());
    std::uint16_t port = server->port();
    std::string out = Run({"--cacert:" + c.caFile, BodyUrl(port)});
    std::string block = TlsBlock(*c.shown, {.verify = c.verify, .chain = c.chain, .sent = c.sent});
    if (c.verify == "unable to get issuer certificate") {
      block.replace(block.find(" (certificate 0)"), 16, " (certificate 1)");
    }
    if (c.verify == "ok") {
      EXPECT_EQ(out, Printed(BodyTurn(port, block)) + Saving("body.bin"));
      EXPECT_TRUE(SameBytes(Saved("body.bin"), kBody));
      std::remove((dir / "body.bin").c_str());
    } else {
      EXPECT_EQ(out, Reaching("localhost", "127.0.0.1", port, true) + block + "Error: TLS: " + c.verify + "\r\n");
    }
  }
}

// A file that the run cannot use is told before anything goes over the connection.
TEST_F(Https, RefusesFilesItCannotUseBeforeSending) {
  looptest::TempDir files;
  ASSERT_TRUE(looptest::WriteFile(files / "empty.pem", ""));
  struct Case {
    const char* label;
    std::vector<std::string> options;
    std::string reason;
    std::string windows = "";  // Schannel's, where it differs: --cert is a PFX file there, with its key
  } cases[] = {
      {"a missing CA file", {"--cacert:" + (files / "missing.pem")}, "cannot read " + (files / "missing.pem")},
      {"a CA file without certificates", {"--cacert:" + (files / "empty.pem")}, "cannot read " + (files / "empty.pem")},
      {"a missing certificate", {"--cert:" + (files / "missing.pem")}, "cannot read " + (files / "missing.pem")},
      {"a missing key", {"--cert:" + Ca().client.cert, "--key:" + (files / "missing.pem")},
       "cannot read " + (files / "missing.pem"), "cannot read " + Ca().client.cert},
      {"a certificate without its key", {"--cert:" + Ca().client.cert}, "cannot read " + Ca().client.cert},
      {"a key of another certificate", {"--cert:" + Ca().client.cert, "--key:" + Ca().otherKey},
       "the key does not match the certificate", "cannot read " + Ca().client.cert},
      {"a key of another type", {"--cert:" + Ca().rsa.cert, "--key:" + Ca().client.key},
       "the key does not match the certificate", "cannot read " + Ca().rsa.cert},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // It keeps what arrives until the client closes.
    looptest::ScriptedServer server({looptest::Answer("")});
    ASSERT_TRUE(server.ok());
    std::vector<std::string> args = c.options;
    args.insert(args.begin(), "--exit-status:on");
    args.push_back("https://127.0.0.1:" + std::to_string(server.port()) + "/x");
    looptest::ChildResult result = RunFor(args);
    server.Stop();
    std::string reason = ChildIsSchannel() && !c.windows.empty() ? c.windows : c.reason;
    EXPECT_EQ(result.out, Reaching("127.0.0.1", "127.0.0.1", server.port(), true) + "Error: TLS: " + reason + "\r\n");
    EXPECT_EQ(std::to_string(result.exitStatus), kExitTls);
    ASSERT_EQ(server.Received().size(), 1u);
    EXPECT_EQ(server.Received()[0], "") << "nothing is sent";
  }
}

// --insecure:on: the refused certificate's block says what failed, a warning follows, and the
// conversation goes on to the saved body with the exit status of a trusted one.
TEST_F(Https, GoesOnPastARefusalWhenAskedTo) {
  struct Case {
    const char* label;
    const tlstest::KeyPair* pair;
    const Shown* shown;
    std::string reason;
  } cases[] = {
      {"expired", &Ca().expired, &kExpired, "certificate has expired"},
      {"not yet valid", &Ca().future, &kFuture, "certificate is not yet valid"},
      {"for another name", &Ca().wrongName, &kWrongName, "hostname mismatch"},
      {"of an unknown authority", &Ca().unknown, &kUnknown, "unable to get local issuer certificate"},
      {"without its intermediate", &Ca().chained, &kChained, "unable to get local issuer certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto server = Serve(*c.pair);
    ASSERT_TRUE(server->ok());
    std::uint16_t port = server->port();
    looptest::ChildResult result = RunFor({"--insecure:on", "--exit-status:on", BodyUrl(port)});
    std::string tls = TlsBlock(*c.shown, {.verify = c.reason}) + Warning(c.reason);
    EXPECT_EQ(result.out, Printed(BodyTurn(port, tls)) + Saving("body.bin"));
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_TRUE(SameBytes(Saved("body.bin"), kBody));
    std::remove((dir / "body.bin").c_str());
  }
}

TEST_F(Https, InsecureHoldsForEveryTurn) {
  auto server = Serve(Ca().expired);
  ASSERT_TRUE(server->ok());
  std::uint16_t port = server->port();
  std::string target = "/redirect?to=" + BodyUrl(port);
  std::string out = Run({"--insecure:on", Fill("https://localhost:{port}", port) + target});
  std::string tls = TlsBlock(kExpired, {.verify = "certificate has expired"}) + Warning("certificate has expired");
  std::string found =
      "HTTP/1.1 302 Found\r\nLocation: " + BodyUrl(port) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  Turn first{"localhost", port, Request(target, "localhost:" + std::to_string(port)), found};
  first.tls = tls;
  Turn second = BodyTurn(port, tls);
  second.resolves = false;  // the same host: its addresses are known
  EXPECT_EQ(out, Printed(first) + Printed(second) + Saving("redirect"));
  EXPECT_TRUE(SameBytes(Saved("redirect"), kBody));
}

// A server that asks for a client certificate gets the one of --cert, or none; /client answers
// with what the server received. The Windows build takes a PFX file; under Wine a handshake
// with a client certificate fails inside Schannel (0x80090304), so there only the cases that
// send none run.
TEST_F(Https, SendsAClientCertificateWhenAsked) {
  bool schannel = ChildIsSchannel();
  const std::string mine = schannel ? Ca().clientPfx : Ca().clientBundle;
  const std::string asks = R"({"requestCert":true,"rejectUnauthorized":false,"caFile":")" + Ca().caFile + R"("})";
  struct Case {
    const char* label;
    std::string options;  // the server's
    std::vector<std::string> args;
    std::string line;    // the Client certificate line's value; empty: none
    std::string answer;  // what the server saw
  } cases[] = {
      {"with one", asks, {"--cert:" + Ca().client.cert, "--key:" + Ca().client.key}, "CN=quorp client",
       "quorp client trusted"},
      {"with one and its key in one file", asks, {"--cert:" + Ca().clientBundle}, "CN=quorp client",
       "quorp client trusted"},
      {"without one", asks, {}, "asked, none sent", "none untrusted"},
      {"with one the server does not ask for", "{}", {"--cert:" + mine}, "", "none untrusted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (schannel && c.line.find("CN=") == 0) continue;
    auto server = Serve(Ca().good, "127.0.0.1", "TLSv1.3", c.options);
    ASSERT_TRUE(server->ok());
    std::uint16_t port = server->port();
    std::vector<std::string> args = c.args;
    args.push_back(Fill("https://localhost:{port}/client", port));
    std::string out = Run(args);
    Turn turn{"localhost", port, Request("/client", "localhost:" + std::to_string(port)),
              "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(c.answer.size()) +
                  "\r\nConnection: close\r\n\r\n"};
    // With the authority to check clients against, the server sends it after its own.
    bool withAuthority = c.options != "{}";
    turn.tls = TlsBlock(kGood, {.chain = withAuthority ? ChainLines(1, kAuthority, kAuthority, AuthorityValid()) : "",
                                .sent = withAuthority ? 2u : 1u,
                                .client = c.line});
    EXPECT_EQ(out, Printed(turn) + Saving("client"));
    EXPECT_EQ(Saved("client"), c.answer);
    std::remove((dir / "client").c_str());
  }
}

// A TLS 1.2 server that requires a client certificate ends the handshake with an alert: the
// block says it was asked for, the error line gives the server's alert.
TEST_F(Https, AClientCertificateMissingIsToldBeforeTheServersAlert) {
  if (ChildIsSchannel()) GTEST_SKIP() << "Schannel ends such a handshake before it tells of the certificate";
  const std::string demands = R"({"requestCert":true,"rejectUnauthorized":true,"caFile":")" + Ca().caFile + R"("})";
  auto server = Serve(Ca().good, "127.0.0.1", "TLSv1.2", demands);
  ASSERT_TRUE(server->ok());
  std::uint16_t port = server->port();
  std::string out = Run({BodyUrl(port)});
  std::string block = TlsBlock(kGood, {.tls12 = true,
                                       .chain = ChainLines(1, kAuthority, kAuthority, AuthorityValid()),
                                       .sent = 2,
                                       .client = "asked, none sent"});
  EXPECT_EQ(out, Reaching("localhost", "127.0.0.1", port, true) + block + "Error: TLS: sslv3 alert handshake failure\r\n");
  EXPECT_TRUE(Files().empty());
}

// What the server agreed to: ALPN or none, and the group of each protocol's key exchange.
TEST_F(Https, TellsTheAlpnAndTheGroupAgreed) {
  struct Case {
    const char* label;
    const tlstest::KeyPair* pair;
    const Shown* shown;
    bool tls12;
    std::string options;
    std::string alpn;
    std::string group;
  } cases[] = {
      {"X25519 over TLS 1.3", &Ca().good, &kGood, false, R"({"ecdhCurve":"X25519"})", "http/1.1", "X25519"},
      {"X25519 over TLS 1.2", &Ca().good, &kGood, true, R"({"ecdhCurve":"X25519"})", "http/1.1", "X25519"},
      {"P-256 over TLS 1.3", &Ca().good, &kGood, false, R"({"ecdhCurve":"prime256v1"})", "http/1.1", "secp256r1"},
      {"P-384 over TLS 1.2, an RSA key", &Ca().rsa, &kRsa, true, R"({"ecdhCurve":"secp384r1"})", "http/1.1",
       "secp384r1"},
      {"no ALPN", &Ca().good, &kGood, false, R"({"ALPNProtocols":[]})", "none", "secp384r1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto server = Serve(*c.pair, "127.0.0.1", c.tls12 ? "TLSv1.2" : "TLSv1.3", c.options);
    ASSERT_TRUE(server->ok());
    std::uint16_t port = server->port();
    std::string out = Run({BodyUrl(port)});
    std::string tls = TlsBlock(*c.shown, {.tls12 = c.tls12, .alpn = c.alpn, .group = c.group});
    EXPECT_EQ(out, Printed(BodyTurn(port, tls)) + Saving("body.bin"));
    std::remove((dir / "body.bin").c_str());
  }
}

}  // namespace
