// proxy_test.cc - proxy URLs, the choice between the command line and the environment,
// no_proxy, and the credentials that only the proxy sees.
#include "app/proxy.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "net/socket_library.h"

namespace {

class Proxy : public ::testing::Test {
 protected:
  // An IPv6 proxy or no_proxy entry is read by the socket library.
  void SetUp() override { ASSERT_EQ(SocketStartup(), 0); }
  void TearDown() override { SocketCleanup(); }
};
using NoProxy = Proxy;

TEST_F(Proxy, ParsesUrls) {
  struct Case {
    const char* text;
    const char* host;
    bool literal;
    std::uint16_t port;
    const char* authorization;
  } cases[] = {
      {"http://proxy.test:3128", "proxy.test", false, 3128, ""},
      {"HTTP://proxy.test:3128/", "proxy.test", false, 3128, ""},
      {"proxy.test:8080", "proxy.test", false, 8080, ""},
      {"http://proxy.test", "proxy.test", false, 80, ""},
      {"http://[::1]:3128", "::1", true, 3128, ""},
      {"http://127.0.0.1:1", "127.0.0.1", false, 1, ""},
      // RFC 7617's own example.
      {"http://Aladdin:open%20sesame@proxy.test:3128", "proxy.test", false, 3128, "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
      {"http://u@proxy.test:1", "proxy.test", false, 1, "Basic dTo="},
      {"http://u:@proxy.test:1", "proxy.test", false, 1, "Basic dTo="},
      // The last "@" ends the user information, and a decoded "@" or ":" stays in it.
      {"http://a@b:c%3Ad%40@proxy.test:1", "proxy.test", false, 1, "Basic YUBiOmM6ZEA="},
      {"http://u:p%zz@proxy.test:1", "proxy.test", false, 1, "Basic dTpwJXp6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ProxyServer proxy;
    ASSERT_TRUE(ParseProxyUrl(c.text, &proxy));
    EXPECT_EQ(proxy.host, c.host);
    EXPECT_EQ(proxy.hostLiteral, c.literal);
    EXPECT_EQ(proxy.port, c.port);
    EXPECT_EQ(proxy.authorization, c.authorization);
  }
}

TEST_F(Proxy, RefusesWhatNamesNoHttpProxy) {
  for (const char* text : {"", "http://", "https://proxy.test:443", "socks5://proxy.test:1080", "http://proxy.test:0",
                           "http://proxy.test:65536", "http://proxy.test:x", "http://proxy.test:3128/path",
                           "http://proxy.test:3128?q", "http://pro xy.test:1", "http://proxy.test:1\r\nX: y",
                           "http://u:p@:3128", "http://[::1", "http://[]:1", "http://[nowhere]:1", "http://[::1]x",
                           "http://:3128"}) {
    SCOPED_TRACE(text);
    ProxyServer proxy;
    proxy.host = "untouched";
    EXPECT_FALSE(ParseProxyUrl(text, &proxy));
    EXPECT_EQ(proxy.host, "untouched");
  }
}

TEST(BasicAuthorization, EncodesEveryLengthAndByte) {
  EXPECT_EQ(BasicAuthorization("", ""), "Basic Og==");
  EXPECT_EQ(BasicAuthorization("a", ""), "Basic YTo=");
  EXPECT_EQ(BasicAuthorization("ab", ""), "Basic YWI6");
  EXPECT_EQ(BasicAuthorization("ab", "c"), "Basic YWI6Yw==");
  EXPECT_EQ(BasicAuthorization("\xff\xfe", "\x80"), "Basic //46gA==");
}

TEST_F(Proxy, RoutesFromTheCommandLineOrTheEnvironment) {
  ProxyServer given;
  ASSERT_TRUE(ParseProxyUrl("given.test:1", &given));
  struct Case {
    const char* label;
    ProxyMode mode;
    ProxyEnvironment environment;
    const char* http;
    const char* https;
    const char* noProxy;
  };
  ProxyEnvironment all{"h.test:1", "s.test:2", "S-UPPER.test:3", "lower.test", "upper.test"};
  ProxyEnvironment upper{nullptr, nullptr, "S-UPPER.test:3", nullptr, "upper.test"};
  const Case cases[] = {
      {"environment, lower case first", ProxyMode::Environment, all, "h.test", "s.test", "lower.test"},
      {"environment, upper case", ProxyMode::Environment, upper, nullptr, "S-UPPER.test", "upper.test"},
      {"environment, none", ProxyMode::Environment, {}, nullptr, nullptr, ""},
      {"given, no_proxy still holds", ProxyMode::Given, all, "given.test", "given.test", "lower.test"},
      {"none", ProxyMode::None, all, nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ProxyRoutes routes;
    const char* bad = nullptr;
    ASSERT_TRUE(ChooseProxyRoutes(c.mode, given, c.environment, &routes, &bad));
    EXPECT_EQ(routes.http ? routes.http->host : "(none)", c.http ? c.http : "(none)");
    EXPECT_EQ(routes.https ? routes.https->host : "(none)", c.https ? c.https : "(none)");
    EXPECT_EQ(routes.noProxy, c.noProxy);
  }
  // A variable that would be used and names no proxy is told by its name.
  struct Bad {
    ProxyEnvironment environment;
    const char* name;
  } bads[] = {
      {{"ftp://h.test:1", nullptr, nullptr, nullptr, nullptr}, "http_proxy"},
      {{nullptr, "h.test:0", "fine.test:1", nullptr, nullptr}, "https_proxy"},
      {{nullptr, nullptr, "h.test:x", nullptr, nullptr}, "HTTPS_PROXY"},
  };
  for (const Bad& b : bads) {
    SCOPED_TRACE(b.name);
    ProxyRoutes routes;
    const char* bad = nullptr;
    EXPECT_FALSE(ChooseProxyRoutes(ProxyMode::Environment, given, b.environment, &routes, &bad));
    EXPECT_STREQ(bad, b.name);
  }
}

// The process's own variables by their exact names, HTTP_PROXY never, and an empty one as
// unset. Windows matches names in any case; the names are told apart there all the same.
void SetVariable(const char* name, const char* value) {
#ifdef _WIN32
  std::string entry = std::string(name) + "=" + (value != nullptr ? value : "");
  _putenv(entry.c_str());  // "NAME=" removes it
#else
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
#endif
}

TEST(ProxyEnvironment, ReadsTheLowerCaseAndTheSafeUpperCaseNames) {
  const char* names[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY", "HTTP_PROXY"};
  std::string saved[6];
  bool had[6];
  for (int i = 0; i < 6; ++i) {
    const char* value = getenv(names[i]);
    had[i] = value != nullptr;
    if (had[i]) saved[i] = value;
    SetVariable(names[i], nullptr);
  }
  SetVariable("HTTP_PROXY", "from-a-request-header");
  SetVariable("https_proxy", "");
  SetVariable("HTTPS_PROXY", "c");
  SetVariable("no_proxy", "d");
  ProxyEnvironment environment = ReadProxyEnvironment();
  EXPECT_EQ(environment.httpProxy, nullptr);  // HTTP_PROXY does not stand in
  EXPECT_EQ(environment.httpsProxy, nullptr);
  EXPECT_STREQ(environment.httpsProxyUpper, "c");
  EXPECT_STREQ(environment.noProxy, "d");
  EXPECT_EQ(environment.noProxyUpper, nullptr);
#ifndef _WIN32
  // Two variables only where names are told apart by case.
  SetVariable("http_proxy", "a");
  EXPECT_STREQ(ReadProxyEnvironment().httpProxy, "a");
#endif
  for (int i = 0; i < 6; ++i) SetVariable(names[i], had[i] ? saved[i].c_str() : nullptr);
}

TEST_F(NoProxy, EveryFormOfEntry) {
  struct Case {
    const char* list;
    const char* host;
    bool literal;
    std::uint16_t port;
    bool covers;
  } cases[] = {
      {"*", "any.test", false, 80, true},
      {"*", "::1", true, 80, true},
      {"a.test,*", "b.test", false, 80, true},
      {"*.test", "b.test", false, 80, false},  // "*" only alone
      {"example.com", "example.com", false, 80, true},
      {"example.com", "WWW.Example.COM", false, 80, true},
      {"example.com", "a.b.example.com", false, 80, true},
      {"example.com", "badexample.com", false, 80, false},
      {"example.com", "example.com.evil.test", false, 80, false},
      {".example.com", "example.com", false, 80, true},
      {".example.com", "www.example.com", false, 80, true},
      {".example.com", "wwwexample.com", false, 80, false},
      {"example.com.", "www.example.com", false, 80, true},
      {"example.com", "www.example.com.", false, 80, true},
      {"a.test:8080", "a.test", false, 8080, true},
      {"a.test:8080", "a.test", false, 80, false},
      {"a.test:8080", "x.a.test", false, 8080, true},
      {"127.0.0.1", "127.0.0.1", false, 80, true},
      {"127.0.0.1", "127.0.0.2", false, 80, false},
      {"127.0.0.1:81", "127.0.0.1", false, 80, false},
      {"::1", "::1", true, 80, true},
      {"0:0::1", "::1", true, 80, true},
      {"[::1]", "::1", true, 80, true},
      {"[::1]:8080", "::1", true, 8080, true},
      {"[::1]:8080", "::1", true, 80, false},
      {"::1", "fe80::1%25eth0", true, 80, false},
      {"fe80::1", "fe80::1%25eth0", true, 80, true},
      {"::1", "localhost", false, 80, false},
      {"localhost", "::1", true, 80, false},
      {" a.test ,\tb.test\t", "b.test", false, 80, true},
      {",,a.test,", "a.test", false, 80, true},
      {"", "a.test", false, 80, false},
      {",  ,", "a.test", false, 80, false},
      {".", "a.test", false, 80, false},
      {"a.test:x", "a.test", false, 80, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " / " + c.host + ":" + std::to_string(c.port));
    EXPECT_EQ(NoProxyCovers(c.list, c.host, c.literal, c.port), c.covers);
  }
  EXPECT_FALSE(NoProxyCovers(nullptr, "a.test", false, 80));
}

// Each turn asks by its own scheme and host.
TEST_F(Proxy, ForEachTurnByItsUrl) {
  ProxyRoutes routes;
  ASSERT_TRUE(ParseProxyUrl("h.test:1", &routes.http.emplace()));
  routes.noProxy = "direct.test";
  EXPECT_EQ(ProxyFor(routes, false, "a.test", false, 80), &*routes.http);
  EXPECT_EQ(ProxyFor(routes, true, "a.test", false, 443), nullptr);
  EXPECT_EQ(ProxyFor(routes, false, "www.direct.test", false, 80), nullptr);
  ASSERT_TRUE(ParseProxyUrl("s.test:2", &routes.https.emplace()));
  EXPECT_EQ(ProxyFor(routes, true, "a.test", false, 443), &*routes.https);
}

TEST_F(Proxy, MasksOnlyTheProxysOwnCredentials) {
  ProxyServer proxy;
  ASSERT_TRUE(ParseProxyUrl("http://u:p@h.test:1", &proxy));
  EXPECT_EQ(ProxyLine(proxy), "Proxy-Authorization: Basic dTpw");
  const std::string head = "CONNECT a.test:443 HTTP/1.1\r\nHost: a.test:443\r\n";
  EXPECT_EQ(MaskedRequest((head + "Proxy-Authorization: Basic dTpw\r\n\r\n").c_str(), &proxy),
            head + "Proxy-Authorization: Basic ****\r\n\r\n");
  // A line that -H set in its place is the user's own, shown as given.
  EXPECT_EQ(MaskedRequest((head + "Proxy-Authorization: Basic bWluZQ==\r\n\r\n").c_str(), &proxy),
            head + "Proxy-Authorization: Basic bWluZQ==\r\n\r\n");
  EXPECT_EQ(MaskedRequest((head + "\r\n").c_str(), nullptr), head + "\r\n");
  ProxyServer bare;
  EXPECT_EQ(ProxyLine(bare), "");
  EXPECT_EQ(MaskedRequest(head.c_str(), &bare), head);
}

}  // namespace
