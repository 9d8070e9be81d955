// console_test.cc - the driver's console lines, written to a stream of the test's own.
#include "app/console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// What the console wrote while fn ran.
template <typename Fn>
std::string Written(Fn fn) {
  std::FILE* file = std::tmpfile();
  SetConsoleStream(file);
  fn();
  ConsoleFlush();
  SetConsoleStream(nullptr);
  std::string text;
  std::rewind(file);
  for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
  std::fclose(file);
  return text;
}

TEST(Console, NetworkTextInCaretNotationOnATerminalOnly) {
  const char* text = "a\x1b[2Jb\tc\x7f\r\nd\re\n";
  EXPECT_EQ(Written([&] { ShowNetwork(true, text); }), "a^[[2Jb\tc^?\r\nd^Me\n");
  EXPECT_EQ(Written([&] { ShowNetwork(false, text); }), text);
  EXPECT_EQ(Written([] { ShowNetwork(true, nullptr); }), "");
}

TEST(Console, AHeaderCutInALineEndsItBeforeTheErrorLine) {
  ::Run run;
  struct Case {
    std::string header;
    bool cut;
    std::string written;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\n\r\n", false, "[Response]\r\nHTTP/1.1 200 OK\r\n\r\n"},
      {"HTTP/1.1 200 OK\r\nServ", true, "[Response]\r\nHTTP/1.1 200 OK\r\nServ\r\n"},
      {"HTTP/1.1 200 OK\r\n", true, "[Response]\r\nHTTP/1.1 200 OK\r\n"},
      {"", true, "[Response]\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(Written([&] { ShowResponse(run, c.header, c.cut); }), c.written);
  }
}

TEST(Console, HostLinesBracketAnIpv6Literal) {
  ::Run run;
  run.host = CopyText("::1");
  run.hostLiteral = true;
  EXPECT_EQ(Written([&] { ShowResolving(run); }), "Resolving hostname [::1]\r\n");
  EXPECT_EQ(Written([&] { ShowConnecting(run, "[::1]:8080"); }), "Connecting to [::1] ([::1]:8080)\r\n\r\n");
  run.host = CopyText("h\x1bx");
  run.hostLiteral = false;
  run.showControls = true;
  EXPECT_EQ(Written([&] { ShowResolving(run); }), "Resolving hostname h^[x\r\n");
}

TEST(Console, ErrorLinesKeepTheirFormats) {
  EXPECT_EQ(Formatted("Error(%d): %s", 10061, "Connection refused by host."),
            "Error(10061): Connection refused by host.");
  EXPECT_EQ(Formatted("%s", ""), "");
  std::string longer(5000, 'x');
  EXPECT_EQ(Formatted("Error: TLS: %s", longer.c_str()), "Error: TLS: " + longer);
  EXPECT_EQ(Written([] { ShowLine("Error: No valid hostname."); }), "Error: No valid hostname.\r\n");
}

}  // namespace
