// route_e2e_test.cc - where connections go, end to end: --resolve pins across redirections,
// -4 and -6, and plain http through proxies, scripted and real (tinyproxy), chosen by the
// command line or the environment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/download_expect.h"
#include "app/timing_expect.h"
#include "support/loopback_server.h"
#include "support/tinyproxy.h"

namespace {

using downloadtest::FillAll;
using downloadtest::kAgent;
using downloadtest::Request;
using downloadtest::Saving;
using looptest::Answer;
using looptest::Loopback;
using looptest::ScriptedServer;

const std::string kFamilyError = "Error: No address of the family that -4 or -6 asks for.\r\n";

std::string OkHeader(std::size_t length) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

std::string Ok(const std::string& body) { return OkHeader(body.size()) + body; }

std::string Found(const std::string& location) {
  return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n";
}

std::string Connecting(const std::string& host, const std::string& address) {
  return "Connecting to " + host + " (" + address + ")\r\n\r\n";
}

std::string Turn(const std::string& reaching, const std::string& request, const std::string& response) {
  return reaching + "[Request]\r\n" + request + "[Response]\r\n" + response;
}

// A request as it goes to a proxy: the whole URL as its target, then the lines of the turn.
std::string ProxyRequest(const std::string& url, const std::string& hostLine, const std::string& proxyLine = "") {
  std::string text = Request("/", hostLine);
  text.replace(4, 1, url);
  if (!proxyLine.empty()) text.insert(text.size() - 2, proxyLine + "\r\n");
  return text;
}

struct Outcome {
  std::string out;
  int status = -1;
};

class Routing : public ::testing::Test {
 protected:
  // Runs the binary with the exit status on, in the test's own directory, with environment
  // ("NAME=value") as its only proxy variables.
  Outcome Run(std::vector<std::string> args, std::vector<std::string> environment = {}) {
    args.insert(args.begin(), "--exit-status:on");
    looptest::ChildOptions options;
    options.environment = std::move(environment);
    looptest::ChildResult result = looptest::RunChildWith(QUORP_BINARY, args, dir.path(), options);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.signal, 0);
    return {result.out, result.exitStatus};
  }
  std::string Saved(const std::string& name) const { return looptest::ReadFile(dir / name).value_or("<missing>"); }

  looptest::TempDir dir;
};

class RoutingIpv6 : public Routing {
 protected:
  void SetUp() override {
    if (!looptest::HasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback ([::1])";
  }
};

// Names that no resolver knows, each pinned to its own backend: no turn resolves, every
// Host line keeps its name.
TEST_F(RoutingIpv6, PinsFollowARedirectionChainAcrossTwoNames) {
  ScriptedServer first(Loopback::V4Second);
  ScriptedServer second(Loopback::V6);
  ASSERT_TRUE(first.ok() && second.ok());
  std::string p1 = std::to_string(first.port());
  std::string p2 = std::to_string(second.port());
  std::string toSecond = Found("http://two.quorp.test:" + p2 + "/next");
  std::string back = Found("http://ONE.quorp.test:" + p1 + "/last.txt");
  first.Start({Answer(toSecond), Answer(Ok("done"))});
  second.Start({Answer(back)});

  Outcome run = Run({"--resolve:one.quorp.test:" + p1 + ":127.0.0.2", "--resolve:two.quorp.test:*:[::1]",
                     "http://one.quorp.test:" + p1 + "/start.txt"});
  first.Stop();
  second.Stop();
  std::string r1 = Request("/start.txt", "one.quorp.test:" + p1);
  std::string r2 = Request("/next", "two.quorp.test:" + p2);
  std::string r3 = Request("/last.txt", "ONE.quorp.test:" + p1);
  EXPECT_EQ(run.out, Turn(Connecting("one.quorp.test", "127.0.0.2:" + p1), r1, toSecond) +
                         Turn(Connecting("two.quorp.test", "[::1]:" + p2), r2, back) +
                         Turn(Connecting("ONE.quorp.test", "127.0.0.2:" + p1), r3, OkHeader(4)) + Saving("start.txt"));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(first.Received(), (std::vector<std::string>{r1, r3}));
  EXPECT_EQ(second.Received(), std::vector<std::string>{r2});
  EXPECT_EQ(Saved("start.txt"), "done");
}

// A proxy at an IPv6 address: the lines name it in brackets, as a URL's IPv6 host.
TEST_F(RoutingIpv6, AProxyAtAnIpv6Address) {
  ScriptedServer proxy({Answer(Ok("six"))}, Loopback::V6);
  ASSERT_TRUE(proxy.ok());
  std::string pp = std::to_string(proxy.port());
  Outcome run = Run({"--proxy:http://[::1]:" + pp, "http://origin.quorp.test:8080/six.txt"});
  proxy.Stop();
  std::string request = ProxyRequest("http://origin.quorp.test:8080/six.txt", "origin.quorp.test:8080");
  EXPECT_EQ(run.out, Turn("Resolving hostname [::1]\r\n" + Connecting("[::1]", "[::1]:" + pp), request, OkHeader(3)) +
                         Saving("six.txt"));
  EXPECT_EQ(proxy.Received(), std::vector<std::string>{request});
}

// Which pin a turn takes: its port before "*", the later of two, and any pin before -a.
TEST_F(Routing, PinPrecedence) {
  struct Case {
    const char* label;
    std::vector<std::string> args;  // "{port}" is the server's
  } cases[] = {
      {"the later of two", {"--resolve:pin.quorp.test:{port}:127.0.0.9", "--resolve:pin.quorp.test:{port}:127.0.0.1"}},
      {"the port before any", {"--resolve:pin.quorp.test:{port}:127.0.0.1", "--resolve:PIN.quorp.test:*:127.0.0.9"}},
      {"any port", {"--resolve:pin.quorp.test:1:127.0.0.9", "--resolve:PIN.quorp.test:*:127.0.0.1"}},
      {"before -a", {"-a", "127.0.0.9", "--resolve:pin.quorp.test:{port}:127.0.0.1"}},
      {"before -a, given after it", {"--resolve:pin.quorp.test:{port}:127.0.0.1", "-a", "127.0.0.9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedServer server({Answer(Ok("x"))});
    ASSERT_TRUE(server.ok());
    std::string port = std::to_string(server.port());
    std::vector<std::string> args = FillAll(c.args, server.port());
    args.push_back("http://pin.quorp.test:" + port + "/p.txt");
    Outcome run = Run(args);
    server.Stop();
    std::string request = Request("/p.txt", "pin.quorp.test:" + port);
    EXPECT_EQ(run.out,
              Turn(Connecting("pin.quorp.test", "127.0.0.1:" + port), request, OkHeader(1)) + Saving("p.txt"));
    EXPECT_EQ(server.Received(), std::vector<std::string>{request});
  }
}

// -4 and -6 against names and fixed addresses. "localhost" has 127.0.0.1 and, on a
// dual-stack machine, ::1 as well: -4 then never tries [::1].
TEST_F(Routing, OneFamily) {
  struct Case {
    const char* label;
    std::vector<std::string> args;  // "{port}" is the server's
    const char* host;               // of a turn that is served; null: none is
    std::string printed;            // up to the request, "{port}" filled
    int status;
  } cases[] = {
      {"-4 with localhost", {"-4", "http://localhost:{port}/f"}, "localhost",
       "Resolving hostname localhost\r\n" + Connecting("localhost", "127.0.0.1:{port}"), 0},
      {"the last wins", {"-6", "-4", "http://localhost:{port}/f"}, "localhost",
       "Resolving hostname localhost\r\n" + Connecting("localhost", "127.0.0.1:{port}"), 0},
      {"-4 with an IPv4 pin", {"-4", "--resolve:v4.quorp.test:*:127.0.0.1", "http://v4.quorp.test:{port}/f"},
       "v4.quorp.test", Connecting("v4.quorp.test", "127.0.0.1:{port}"), 0},
      {"-6 with an IPv4 pin", {"-6", "--resolve:v4.quorp.test:*:127.0.0.1", "http://v4.quorp.test:{port}/f"},
       nullptr, kFamilyError, 2},
      {"-4 with an IPv6 pin", {"-4", "--resolve:v6.quorp.test:*:::1", "http://v6.quorp.test:{port}/f"}, nullptr,
       kFamilyError, 2},
      {"-6 with -a", {"-6", "-a", "127.0.0.1", "http://v4.quorp.test:{port}/f"}, nullptr, kFamilyError, 2},
      {"-4 with an IPv6 literal", {"-4", "http://[::1]:{port}/f"}, nullptr,
       "Resolving hostname [::1]\r\n" + kFamilyError, 2},
      {"-6 with an IPv4 literal", {"-6", "http://127.0.0.1:{port}/f"}, nullptr,
       "Resolving hostname 127.0.0.1\r\n" + kFamilyError, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedServer server({Answer(Ok("x"))});
    ASSERT_TRUE(server.ok());
    Outcome run = Run(FillAll(c.args, server.port()));
    server.Stop();
    std::string printed = downloadtest::Fill(c.printed, server.port());
    if (c.host != nullptr) {
      printed += "[Request]\r\n" + Request("/f", downloadtest::HostLine(c.host, server.port())) + "[Response]\r\n" +
                 OkHeader(1) + Saving("f");
    }
    EXPECT_EQ(run.out, printed);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(server.Received().size(), c.host != nullptr ? 1u : 0u);
  }
  // A name without an address of the family: the resolver's own line. Where localhost has
  // only 127.0.0.1 (not in the dual-stack rerun).
  if (looptest::FirstAddressOf("localhost") != "127.0.0.1") return;
  Outcome run = Run({"-6", "http://localhost:1/f"});
  EXPECT_EQ(run.out.substr(0, run.out.find("\r\n") + 2), "Resolving hostname localhost\r\n");
  std::string error = run.out.substr(run.out.find("\r\n") + 2);
  EXPECT_EQ(error.rfind("Error(1100", 0), 0u) << error;
  EXPECT_EQ(error.find("\r\n"), error.size() - 2) << error;
  EXPECT_EQ(run.status, 2);
}

// The proxy that answers for the origin: the name of the origin is never resolved, and
// the proxy reads the whole URL and the origin's own Host line.
TEST_F(Routing, HttpThroughAProxy) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::vector<std::string> environment;
    const char* pinned = nullptr;  // the proxy's name when a pin gives its address
  } cases[] = {
      {"--proxy", {"--proxy:http://127.0.0.1:{port}"}, {}},
      {"--proxy without a scheme", {"--proxy:127.0.0.1:{port}/"}, {}},
      {"http_proxy", {}, {"http_proxy=http://127.0.0.1:{port}"}},
      {"--proxy before http_proxy", {"--proxy:http://127.0.0.1:{port}"}, {"http_proxy=http://127.0.0.1:1"}},
      {"no_proxy for another host", {}, {"http_proxy=127.0.0.1:{port}", "no_proxy=quorp.test:81,other.quorp.test"}},
      {"NO_PROXY for another host", {}, {"http_proxy=127.0.0.1:{port}", "NO_PROXY=localhost"}},
      // A pin names the proxy's address as any host's; -a is the origin's, which the proxy reaches.
      {"a pinned proxy", {"--proxy:proxy.quorp.test:{port}", "--resolve:proxy.quorp.test:{port}:127.0.0.1"}, {},
       "proxy.quorp.test"},
      {"-a is not the proxy's", {"-a", "127.0.0.9", "--proxy:127.0.0.1:{port}"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedServer proxy({Answer(Ok("from the proxy"))});
    ASSERT_TRUE(proxy.ok());
    std::string pp = std::to_string(proxy.port());
    std::vector<std::string> args = FillAll(c.args, proxy.port());
    args.push_back("http://origin.quorp.test/dir/file.txt");
    Outcome run = Run(args, FillAll(c.environment, proxy.port()));
    proxy.Stop();
    std::string request = ProxyRequest("http://origin.quorp.test/dir/file.txt", "origin.quorp.test");
    std::string reaching = c.pinned != nullptr ? Connecting(c.pinned, "127.0.0.1:" + pp)
                                               : "Resolving hostname 127.0.0.1\r\n" + Connecting("127.0.0.1", "127.0.0.1:" + pp);
    EXPECT_EQ(run.out, Turn(reaching, request, OkHeader(14)) + Saving("file.txt"));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(proxy.Received(), std::vector<std::string>{request});
    EXPECT_EQ(Saved("file.txt"), "from the proxy");
  }
}

// What keeps a turn off the proxy: no_proxy in each form, --proxy:none, a variable of
// another scheme, and HTTP_PROXY, which is never read.
TEST_F(Routing, DirectDespiteAProxy) {
  const std::string nowhere = "http_proxy=http://127.0.0.1:1";  // a proxy that would refuse
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::vector<std::string> environment;
  } cases[] = {
      {"no_proxy: the address", {}, {nowhere, "no_proxy=127.0.0.1"}},
      {"no_proxy: the address and port", {}, {nowhere, "no_proxy=example.com, 127.0.0.1:{port}"}},
      {"no_proxy: *", {}, {nowhere, "no_proxy=*"}},
      {"NO_PROXY", {}, {nowhere, "NO_PROXY=127.0.0.1"}},
      {"no_proxy before NO_PROXY", {}, {nowhere, "no_proxy=127.0.0.1", "NO_PROXY=example.com"}},
      {"no_proxy holds for --proxy", {"--proxy:http://127.0.0.1:1"}, {"no_proxy=127.0.0.1"}},
      {"--proxy:none", {"--proxy:none"}, {nowhere}},
      {"--proxy:none after --proxy", {"--proxy:127.0.0.1:1", "--proxy:none"}, {}},
      {"https_proxy is for https", {}, {"https_proxy=http://127.0.0.1:1", "HTTPS_PROXY=http://127.0.0.1:1"}},
      {"HTTP_PROXY is never read", {}, {"HTTP_PROXY=http://127.0.0.1:1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedServer origin({Answer(Ok("direct"))});
    ASSERT_TRUE(origin.ok());
    std::string po = std::to_string(origin.port());
    std::vector<std::string> args = c.args;
    args.push_back("http://127.0.0.1:" + po + "/d.txt");
    Outcome run = Run(args, FillAll(c.environment, origin.port()));
    origin.Stop();
    std::string request = Request("/d.txt", "127.0.0.1:" + po);
    EXPECT_EQ(run.out, Turn("Resolving hostname 127.0.0.1\r\n" + Connecting("127.0.0.1", "127.0.0.1:" + po), request,
                            OkHeader(6)) +
                           Saving("d.txt"));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(origin.Received(), std::vector<std::string>{request});
  }
}

// Each turn chooses by its own URL: through the proxy to a redirection, then straight to a
// host that no_proxy names. The proxy's credentials stay with the proxy, shown masked; the
// -H credentials stay with the command-line URL's origin.
TEST_F(Routing, EachTurnChoosesAnewAndCredentialsStayWithTheProxy) {
  ScriptedServer proxy;
  ScriptedServer origin;
  ASSERT_TRUE(proxy.ok() && origin.ok());
  std::string pp = std::to_string(proxy.port());
  std::string po = std::to_string(origin.port());
  std::string away = Found("http://localhost:" + po + "/there.txt");
  proxy.Start({Answer(away)});
  origin.Start({Answer(Ok("there"))});
  Outcome run = Run({"--proxy:http://quorp:pass%3Aword@127.0.0.1:" + pp, "-H", "Authorization: Basic b3JpZ2lu",
                     "http://start.quorp.test/here.txt"},
                    {"no_proxy=localhost"});
  proxy.Stop();
  origin.Stop();
  std::string sent = ProxyRequest("http://start.quorp.test/here.txt", "start.quorp.test",
                                  "Proxy-Authorization: Basic cXVvcnA6cGFzczp3b3Jk");
  sent.insert(sent.size() - 2, "Authorization: Basic b3JpZ2lu\r\n");
  std::string shown = sent;
  shown.replace(shown.find("cXVvcnA6cGFzczp3b3Jk"), 20, "****");
  std::string direct = Request("/there.txt", "localhost:" + po);
  EXPECT_EQ(run.out, Turn("Resolving hostname 127.0.0.1\r\n" + Connecting("127.0.0.1", "127.0.0.1:" + pp), shown, away) +
                         Turn(downloadtest::Reaching("localhost", "127.0.0.1", origin.port(), true), direct, OkHeader(5)) +
                         Saving("here.txt"));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(proxy.Received(), std::vector<std::string>{sent});
  EXPECT_EQ(origin.Received(), std::vector<std::string>{direct});
  EXPECT_EQ(run.out.find("cXVvcnA6"), std::string::npos);
}

// A proxy variable that names no proxy is told by its name, never by its value.
TEST_F(Routing, AnInvalidVariableIsToldByItsName) {
  Outcome run = Run({"http://origin.quorp.test/"}, {"http_proxy=ftp://quorp:secret@127.0.0.1:21"});
  EXPECT_EQ(run.out, "Error: Invalid value: http_proxy\r\n");
  EXPECT_EQ(run.status, 1);
}

// A scripted proxy's answers to the CONNECT of an https URL: each is shown in its block, the
// credentials masked there and sent as they are, and the Tunnel phase times the exchange.
TEST_F(Routing, TunnelsThatFail) {
  const std::string connect =
      "CONNECT origin.quorp.test:8443 HTTP/1.1\r\nHost: origin.quorp.test:8443\r\nUser-Agent: " + kAgent + "\r\n";
  const std::string credentials = "Proxy-Authorization: Basic cXVvcnA6c2VjcmV0\r\n";
  const std::string masked = "Proxy-Authorization: Basic ****\r\n";
  const std::string refused = "Error: The proxy refused the tunnel.\r\n";
  struct Case {
    const char* label;
    looptest::Reply reply;
    bool withCredentials;
    std::string response;  // the [Proxy response] block's text
    std::string error;
    int status;
    std::vector<std::string> phases;
  } cases[] = {
      {"407", Answer("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"q\"\r\n\r\n"),
       false, "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"q\"\r\n\r\n",
       refused, 3, {"Resolve", "Connect", "Tunnel", "Total"}},
      {"407 to credentials", Answer("HTTP/1.1 407 No\r\nContent-Length: 3\r\n\r\nno!"), true,
       "HTTP/1.1 407 No\r\nContent-Length: 3\r\n\r\n", refused, 3, {"Resolve", "Connect", "Tunnel", "Total"}},
      {"403 with a body to the close", Answer("HTTP/1.0 403 Forbidden\r\n\r\n<html>not that port</html>"), true,
       "HTTP/1.0 403 Forbidden\r\n\r\n", refused, 3, {"Resolve", "Connect", "Tunnel", "Total"}},
      {"an interim answer, then a refusal", Answer("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 502 Bad Gateway\r\n\r\n"),
       false, "HTTP/1.1 502 Bad Gateway\r\n\r\n", refused, 3, {"Resolve", "Connect", "Tunnel", "Total"}},
      {"closed before an answer", Answer("HTTP/1.1 200 Conn"), false, "HTTP/1.1 200 Conn\r\n",
       "Error: Incomplete response header.\r\n", 5, {"Resolve", "Connect", "Tunnel", "Total"}},
      // Reset once the TLS hello has come through: a reset that came with the answer could
      // take the answer with it (Windows drops what was not read). Under a checker the hello
      // comes later, after the TLS library's slow loading.
      {"closed in the tunnel",
       looptest::Script({{"HTTP/1.1 200 Connection established\r\n\r\n"},
                         {"", std::getenv("QUORP_CHILD_PREFIX") != nullptr ? 3000 : 300}},
                        looptest::End::Reset),
       true,
       "HTTP/1.1 200 Connection established\r\n\r\n", "Error(10054): Connection reset by peer.\r\n", 4,
       {"Resolve", "Connect", "Tunnel", "TLS", "Total"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedServer proxy({c.reply});
    ASSERT_TRUE(proxy.ok());
    std::string pp = std::to_string(proxy.port());
    std::string url = c.withCredentials ? "http://quorp:secret@127.0.0.1:" + pp : "http://127.0.0.1:" + pp;
    Outcome run = Run({"--timing:on", "--proxy:" + url, "https://origin.quorp.test:8443/x"});
    proxy.Stop();
    timingtest::Timings timings = timingtest::Split(run.out);
    ASSERT_TRUE(timings.ok) << timings.error;
    std::string interim = c.label == std::string("an interim answer, then a refusal")
                              ? "[Proxy response]\r\nHTTP/1.1 100 Continue\r\n\r\n"
                              : "";
    EXPECT_EQ(timings.rest, "Resolving hostname 127.0.0.1\r\n" + Connecting("127.0.0.1", "127.0.0.1:" + pp) +
                                "[Proxy request]\r\n" + connect + (c.withCredentials ? masked : "") + "\r\n" +
                                interim + "[Proxy response]\r\n" + c.response + c.error);
    EXPECT_EQ(run.status, c.status);
    std::vector<std::string> received = proxy.Received();
    ASSERT_EQ(received.size(), 1u);
    std::string sent = connect + (c.withCredentials ? credentials : "") + "\r\n";
    EXPECT_EQ(received[0].substr(0, sent.size()), sent);
    // Through an open tunnel, the origin's TLS hello, naming the origin.
    std::string after = received[0].substr(std::min(sent.size(), received[0].size()));
    if (c.phases.size() == 5) {
      EXPECT_EQ(after.rfind("\x16\x03", 0), 0u);
      EXPECT_NE(after.find("origin.quorp.test"), std::string::npos);
    } else {
      EXPECT_EQ(after, "");
    }
    ASSERT_EQ(timings.turns.size(), 1u);
    EXPECT_EQ(timings.turns[0].names, c.phases);
  }
}

// tinyproxy, a proxy of its own, between the binary and a scripted origin: it takes the
// whole URL and sends the origin an origin-form request.
class RealProxy : public Routing {
 protected:
  void SetUp() override {
    if (!looptest::Tinyproxy::Installed()) GTEST_SKIP() << "tinyproxy is not installed";
  }
};

TEST_F(RealProxy, PlainGetsWithAndWithoutCredentials) {
  looptest::Tinyproxy open;
  looptest::Tinyproxy guarded("quorp secret");
  ASSERT_TRUE(open.ok() && guarded.ok());
  struct Case {
    const char* label;
    std::string proxy;
    int status;
    const char* statusLine;
  } cases[] = {
      {"open", open.Url(), 0, "HTTP/1.1 200 OK\r\n"},
      {"credentials", "http://quorp:secret@127.0.0.1:" + std::to_string(guarded.port()), 0, "HTTP/1.1 200 OK\r\n"},
      {"no credentials", guarded.Url(), 9, "HTTP/1.0 407 Proxy Authentication Required\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedServer origin({Answer(Ok("through a real proxy"))});
    ASSERT_TRUE(origin.ok());
    std::string po = std::to_string(origin.port());
    std::string url = "http://127.0.0.1:" + po + "/real.txt";
    Outcome run = Run({"--proxy:" + c.proxy, url});
    origin.Stop();
    EXPECT_EQ(run.status, c.status) << run.out;
    std::string request = run.out.substr(run.out.find("[Request]\r\n"));
    EXPECT_EQ(request.rfind("[Request]\r\nGET " + url + " HTTP/1.1\r\nHost: 127.0.0.1:" + po + "\r\n", 0), 0u)
        << request;
    EXPECT_NE(run.out.find("[Response]\r\n" + std::string(c.statusLine)), std::string::npos) << run.out;
    std::vector<std::string> received = origin.Received();
    if (c.status != 0) {
      EXPECT_TRUE(received.empty());
      continue;
    }
    EXPECT_EQ(Saved("real.txt"), "through a real proxy");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].rfind("GET /real.txt HTTP/1.1\r\n", 0), 0u) << received[0];
    // The proxy takes its credentials off the request.
    EXPECT_EQ(received[0].find("Proxy-Authorization"), std::string::npos) << received[0];
  }
}

}  // namespace
