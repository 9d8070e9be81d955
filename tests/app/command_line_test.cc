// command_line_test.cc - the usage text, the argument table and the frame of a run.
#include "app/command_line.h"

#include <gtest/gtest.h>
#include <openssl/opensslv.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "net/socket_address.h"
#include "net/socket_library.h"
#include "net/sockets_platform.h"
#include "support/loopback_server.h"

namespace {

// The usage text, each line to be followed by CR LF, then one CR and the LF of puts: the 42
// lines of the original options, byte for byte, then the extensions.
const char* const kUsageLines[] = {
    "NAME",
    "\tquorp - Version 1.1 by Tallowbee.",
    "",
    "SYNOPSIS",
    "\tquorp [-a addr] [-f filename] [-n port] [-r referrer] [-u useragent] url",
    "",
    "DESCRIPTION",
    "\t-a addr",
    "\t\tAddress in standard numbers-and-dots notation.",
    "\t-n port",
    "\t\tPort number.",
    "\t\tWill not override the port number in the url if present.",
    "\t-r referrer",
    "\t\tThe Referrer to report.",
    "\t-f filename",
    "\t\tSave file with this filename.",
    "\t-u useragent",
    "\t\tThe User-Agent to report. A quoted string may be used.",
    "\t\tThe default User-Agent string is IE 5.x.",
    "\t url",
    "\t\tA URL to a resource on the Internet.",
    "\t--help",
    "\t\tPrints this help screen.",
    "\t--pause:on",
    "\t--pause:off (default)",
    "\t\tThis program will wait for a keystroke before exiting if on.",
    "\t\tWhen no parameters are passed --pause:on is assumed.",
    "",
    "300 MULTIPLE CHOICES",
    "\tIf the server replies with a 300 Multiple Choices response this program",
    "\twill save the choices as a file named index300.htm.",
    "",
    "HACKS",
    "\tFrom RFC 2616 4.4 Message Length",
    "\t\"If a message is received with both a Transfer-Encoding header field",
    "\tand a Content-Length header field, the latter MUST be ignored.\"",
    "\tIf this behavior for dealing with a non-compliant server does not work",
    "\tyou can override this behavior.",
    "",
    "\t--transfer-encoding:chunked  Forces chunked transfer encoding.",
    "\t--transfer-encoding:identity Forces non-chunked transfer encoding.",
    "\t--transfer-encoding:header   Transfer encoding follows RFC 2616 rules.",
    "",
    "EXTENSIONS",
    "\t--version",
    "\t\tPrints the version of quorp and of the TLS library it uses.",
    "\t-h",
    "\t\tThe same as --help.",
    "\t-H \"Name: value\"",
    "\t\tAdds this line to every request; it replaces a fixed line of that name.",
    "\t\t\"Name:\" with no value removes the fixed line.",
    "\t--method:GET (default)",
    "\t--method:HEAD",
    "\t\tThe request method. A HEAD response has no body.",
    "\t--save:ok (default)",
    "\t--save:any",
    "\t\tSave the body of a 200, 203 or 300 only, or of any final response.",
    "\t--max-redirects:N",
    "\t\tFollow at most N redirections, 0 to 20 (default 20).",
    "\t--connect-timeout:S",
    "\t\tSeconds to connect, all addresses together (default 30).",
    "\t--idle-timeout:S",
    "\t\tSeconds without a byte before the run fails (default 60).",
    "\t--max-time:S",
    "\t\tSeconds for the whole run, every turn (default none).",
    "\t--continue:on",
    "\t--continue:off (default)",
    "\t\tResume from the part file (NAME.part) that a broken download left.",
    "\t--timing:on",
    "\t--timing:off (default)",
    "\t\tShows after each turn where its time went.",
    "\t--exit-status:on",
    "\t--exit-status:off (default)",
    "\t\tThe exit status tells the first failure of the run; off, it is 0.",
    "\t--cacert:FILE",
    "\t\tTrusts only the certificates of this PEM file, for every https turn.",
    "\t--insecure:on",
    "\t--insecure:off (default)",
    "\t\tGoes on past a certificate that is not trusted, with a warning.",
    "\t--cert:FILE",
    "\t--key:FILE",
    "\t\tA client certificate (PEM) for servers that ask for one, and its key",
    "\t\t(PEM; without --key, in the certificate's file).",
};
// Used as an index, it is the blank line that parts the two halves of the table. A line added to
// or taken from the first half must change this number too, or PrintUsage's test fails.
constexpr std::size_t kOriginalUsageLines = 42;

// The tests below expect this text wherever a run prints the usage, so they all follow a change of
// the table. The text ends in an empty line, and whatever is printed next starts at the left
// margin.
std::string Usage() {
  std::string text;
  for (const char* line : kUsageLines) text += std::string(line) + "\r\n";
  return text + "\r\n";
}

// The whole output expected when a port is refused. It ends the line with CR LF, as the program's
// other messages do, and PortValues compares it in full, so a second warning would fail as well.
const char kPortWarning[] = "WARNING: Invalid Port number. Defaulting to port 80.\r\n";

// What is left of a finished child: everything it printed, and its exit status. RunProgram fills
// both; -1 stands only until then.
struct ProgramRun {
  std::string out;
  int status = -1;
};

// Runs the built program as a child with a temporary directory of its own, input being what it
// reads from standard input. A run that exceeds the time limit fails the test here, but EXPECT
// lets the function go on and hand back what there is.
ProgramRun RunProgram(const std::vector<std::string>& args, const std::string& input) {
  looptest::TempDir dir;
  looptest::ChildResult result = looptest::RunChild(QUORP_BINARY, args, dir.path(), 20000, input);
  EXPECT_FALSE(result.timedOut);
  return {result.out, result.exitStatus};
}

// Calls ReadArguments inside the test process and gives back the settings. The vector is taken by
// value, so putting the program name in front does not alter the caller's row. The callers pass
// string literals, so pointers to them stay good after the vector is gone. The result of
// ReadArguments is dropped here; RefusedArguments calls it directly to check it.
DownloadSettings Read(std::vector<const char*> args, std::string* out = nullptr) {
  args.insert(args.begin(), "quorp");
  DownloadSettings settings;
  // The array has no null after its last element, so ReadArguments has to stop by the count. An
  // option that stands last and lacks its value, such as a lone "-f", would otherwise read past
  // the end.
  std::string printed = looptest::CaptureStdout([&] { ReadArguments(static_cast<int>(args.size()), const_cast<char**>(args.data()), settings); });
  if (out) *out = printed;
  return settings;
}

TEST(PrintUsage, WritesTheFortyTwoLinesThenTheExtensionsByteForByte) {
  std::string printed = looptest::CaptureStdout(PrintUsage);
  // A plain comparison inside EXPECT_TRUE, so that a failure shows the printed text once and as it
  // is, instead of two long escaped strings.
  EXPECT_TRUE(printed == Usage()) << printed;
  // Pins the constant to the table: the last of the first 42 lines must be the "header" choice of
  // --transfer-encoding, and the next two must be the blank line and the EXTENSIONS heading. It is
  // an ASSERT because the lines after it rely on the same index.
  ASSERT_EQ(std::string(kUsageLines[kOriginalUsageLines - 1]).rfind("\t--transfer-encoding:header", 0), 0u);
  EXPECT_STREQ(kUsageLines[kOriginalUsageLines], "");
  EXPECT_STREQ(kUsageLines[kOriginalUsageLines + 1], "EXTENSIONS");
}

// The argument list holds the program name alone. Pause stays off even so: the pause of a run
// without arguments, which NoArgumentsShowsUsageAndPausesUntilOneCharacter expects, is not a
// default of these settings.
TEST(ReadArguments, DefaultsWithoutOptions) {
  DownloadSettings s = Read({});
  EXPECT_EQ(s.address, 0xFFFFFFFFu);
  EXPECT_FALSE(s.addressGiven);
  EXPECT_EQ(s.port, 80);
  EXPECT_EQ(s.fileName, nullptr);
  EXPECT_EQ(s.referrer, nullptr);
  EXPECT_STREQ(s.userAgent, "Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)");
  EXPECT_EQ(s.url, nullptr);
  EXPECT_FALSE(s.pause);
  EXPECT_EQ(s.transferMode, TransferMode::Unspecified);
}

// Each row gives the whole outcome, not just the setting its option is about, so an option that
// disturbs another setting is caught. Where an option is repeated, or its opposite follows, the
// last one decides.
TEST(ReadArguments, OptionTable) {
  // One row: the arguments after the program name and the settings they should leave. A null text
  // means that the setting stays null.
  struct Case {
    const char* label;
    std::vector<const char*> args;
    const char* url;
    const char* fileName;
    const char* referrer;
    const char* userAgent;
    bool pause;
    TransferMode mode;
  };
  // Expected in each row without a complete -u. The row with an empty -u expects "" instead: an
  // empty value replaces the default and does not bring it back.
  const char* agent = "Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)";
  const Case cases[] = {
      {"url alone", {"http://h/"}, "http://h/", nullptr, nullptr, agent, false, TransferMode::Unspecified},
      {"second url wins", {"one", "two"}, "two", nullptr, nullptr, agent, false, TransferMode::Unspecified},
      {"chunked", {"--transfer-encoding:chunked", "u"}, "u", nullptr, nullptr, agent, false, TransferMode::Chunked},
      {"identity", {"--transfer-encoding:identity", "u"}, "u", nullptr, nullptr, agent, false, TransferMode::Identity},
      {"header after chunked", {"--transfer-encoding:chunked", "--transfer-encoding:header"}, nullptr, nullptr, nullptr, agent, false, TransferMode::Unspecified},
      {"pause on", {"--pause:on"}, nullptr, nullptr, nullptr, agent, true, TransferMode::Unspecified},
      {"pause on then off", {"--pause:on", "--pause:off"}, nullptr, nullptr, nullptr, agent, false, TransferMode::Unspecified},
      {"-f", {"-f", "out.bin", "u"}, "u", "out.bin", nullptr, agent, false, TransferMode::Unspecified},
      {"last -f wins", {"-f", "a", "-f", "b"}, nullptr, "b", nullptr, agent, false, TransferMode::Unspecified},
      {"-f last has no effect", {"u", "-f"}, "u", nullptr, nullptr, agent, false, TransferMode::Unspecified},
      {"value looks like an option", {"-f", "--pause:on"}, nullptr, "--pause:on", nullptr, agent, false, TransferMode::Unspecified},
      {"-r", {"-r", "http://ref/"}, nullptr, nullptr, "http://ref/", agent, false, TransferMode::Unspecified},
      {"-u", {"-u", "agent 1.0"}, nullptr, nullptr, nullptr, "agent 1.0", false, TransferMode::Unspecified},
      {"-u empty", {"-u", ""}, nullptr, nullptr, nullptr, "", false, TransferMode::Unspecified},
      {"url that looks like text", {"%s%n"}, "%s%n", nullptr, nullptr, agent, false, TransferMode::Unspecified},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DownloadSettings s = Read(c.args);
    // A null on either side is turned into "(none)", so an unset text equals only an unset one and
    // never an empty string. The user agent needs no such step, since no row expects it to be
    // null.
    EXPECT_STREQ(s.url ? s.url : "(none)", c.url ? c.url : "(none)");
    EXPECT_STREQ(s.fileName ? s.fileName : "(none)", c.fileName ? c.fileName : "(none)");
    EXPECT_STREQ(s.referrer ? s.referrer : "(none)", c.referrer ? c.referrer : "(none)");
    EXPECT_STREQ(s.userAgent, c.userAgent);
    EXPECT_EQ(s.pause, c.pause);
    // Unspecified is both the default and what "header" sets, so the row that gives "header" alone
    // would prove nothing; it comes after "chunked" to show that it takes the earlier choice back.
    EXPECT_EQ(s.transferMode, c.mode);
  }
}

// The usage is printed while the arguments are being read, and reading does not stop there: the
// URL after --help still reaches the settings.
TEST(ReadArguments, HelpPrintsUsageAndGoesOn) {
  std::string out;
  DownloadSettings s = Read({"--help", "u"}, &out);
  EXPECT_EQ(out, Usage());
  EXPECT_STREQ(s.url, "u");
}

// The expected ports follow from a number read with its base taken from the prefix (0x1F90 is
// 8080, 010 is 8), cut to its low 16 bits and refused when these, taken as signed, are below 1. So
// 70000 gives 70000 - 65536 = 4464, 65616 gives 80 without a warning, 40000 becomes -25536 and is
// refused, and 99999999999 saturates at 2147483647, whose low bits are -1.
TEST(ReadArguments, PortValues) {
  // The flag is needed beside the port, because 80 alone does not tell a refused value from 65616,
  // or from "-n" without a value, which is passed over in silence.
  struct Case {
    std::vector<const char*> args;
    std::uint16_t port;
    bool warned;
  };
  const Case cases[] = {
      {{"-n", "8080"}, 8080, false},      {{"-n", "0x1F90"}, 8080, false},   {{"-n", "010"}, 8, false},
      {{"-n", "8080abc"}, 8080, false},   {{"-n", "abc"}, 80, true},         {{"-n", "0"}, 80, true},
      {{"-n", "32767"}, 32767, false},    {{"-n", "32768"}, 80, true},       {{"-n", "40000"}, 80, true},
      {{"-n", "65535"}, 80, true},        {{"-n", "65616"}, 80, false},       {{"-n", "70000"}, 4464, false},
      {{"-n", "-1"}, 80, true},           {{"-n", "99999999999"}, 80, true}, {{"-n", " +81"}, 81, false},
      {{"-n", "8080", "-n", "0"}, 80, true}, {{"-n"}, 80, false},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const char* a : c.args) label += std::string(a) + " ";
    SCOPED_TRACE(label);
    std::string out;
    DownloadSettings s = Read(c.args, &out);
    // A refused value sets the port back to 80 and does not keep an earlier one: "-n 8080 -n 0"
    // ends at 80.
    EXPECT_EQ(s.port, c.port);
    EXPECT_EQ(out, c.warned ? kPortWarning : "");
  }
}

// IPv4 and IPv6 share one option, and the last -a decides: a valid address of one kind clears the
// other, and an invalid one clears both. So "::1" followed by "bogus" leaves no address of either
// kind, while addressGiven remains true.
TEST(ReadArguments, AddressValues) {
  struct Case {
    std::vector<const char*> args;
    std::uint32_t address;
    bool given;
    const char* address6 = "";  // FormatSocketAddress of the IPv6 address, "" for none
  };
  const Case cases[] = {
      {{"-a", "127.0.0.1"}, 0x7F000001u, true},
      {{"-a", "10.1.2.3", "-a", "192.168.0.9"}, 0xC0A80009u, true},
      {{"-a", "not-an-address"}, 0xFFFFFFFFu, false},
      {{"-a", "255.255.255.255"}, 0xFFFFFFFFu, false},
      {{"-a", "127.0.0.1", "-a", "bogus"}, 0xFFFFFFFFu, true},  // addressGiven is never cleared
      {{"-a"}, 0xFFFFFFFFu, false},
      {{"-a", "::1"}, 0xFFFFFFFFu, true, "[::1]:0"},
      {{"-a", "2001:DB8::7"}, 0xFFFFFFFFu, true, "[2001:db8::7]:0"},
      {{"-a", "fe80::1%1"}, 0xFFFFFFFFu, true, "[fe80::1%1]:0"},
      {{"-a", "::1", "-a", "127.0.0.1"}, 0x7F000001u, true},
      {{"-a", "127.0.0.1", "-a", "::1"}, 0xFFFFFFFFu, true, "[::1]:0"},
      {{"-a", "::1", "-a", "bogus"}, 0xFFFFFFFFu, true},
      {{"-a", "[::1]"}, 0xFFFFFFFFu, false},
      {{"-a", "localhost"}, 0xFFFFFFFFu, false},  // a name is never looked up
      {{"-a", "127.0.0.256"}, 0xFFFFFFFFu, false},
      {{"-a", "10.0.0.1x"}, 0xFFFFFFFFu, false},
      {{"-a", ""}, 0xFFFFFFFFu, false},
      {{"-a", "bad", "-a", "127.0.0.1"}, 0x7F000001u, true},
  };
  ASSERT_EQ(SocketStartup(), 0);  // as main has done before it reads the arguments
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    // Set to 0 for each row, so that an error found at the end of the row was left by its own
    // calls and not by an earlier one.
    ws::WSASetLastError(0);
    DownloadSettings s = Read(c.args);
    EXPECT_EQ(s.address, c.address);
    EXPECT_EQ(s.addressGiven, c.given);
    char text[kSocketAddressTextSize];
    // Formatting makes the IPv6 address comparable as text. It comes out in lower case, whatever
    // the argument used, and with port 0, since -a sets no port: "2001:DB8::7" is expected as
    // "[2001:db8::7]:0". Without an IPv6 address the text is empty.
    FormatSocketAddress(s.address6, text, sizeof text);
    EXPECT_STREQ(text, c.address6);
    // What an invalid -a leaves to be printed is untouched.
    EXPECT_EQ(ws::WSAGetLastError(), 0);
  }
  // Pairs with the SocketStartup before the loop. The checks in the loop are EXPECTs, so a failed
  // row does not leave the test before this call.
  SocketCleanup();
}

// Each -a value that gives no address is told as it is read, before any other line; the
// settings stay as they were without the warning (see AddressValues).
TEST(ReadArguments, InvalidAddressesAreToldInTheirOrder) {
  // printed is the complete output of the row, so an empty one demands silence for a valid
  // address.
  struct Case {
    std::vector<const char*> args;
    std::string printed;
  };
  // The value is echoed in the caret notation of AppendVisible: ESC is 0x1B, and 0x1B + 0x40 is
  // "[", so the terminal gets "^[" and not the escape itself. A later valid address does not take
  // back a warning, and each invalid one gets its own line.
  const Case cases[] = {
      {{"-a", "127.0.0.1"}, ""},
      {{"-a", "::1"}, ""},
      {{"-a", "127.0.0.256"}, "WARNING: Invalid address: 127.0.0.256\r\n"},
      {{"-a", "10.0.0.1x"}, "WARNING: Invalid address: 10.0.0.1x\r\n"},
      {{"-a", "255.255.255.255"}, "WARNING: Invalid address: 255.255.255.255\r\n"},
      {{"-a", "[::1]"}, "WARNING: Invalid address: [::1]\r\n"},
      {{"-a", ""}, "WARNING: Invalid address: \r\n"},
      {{"-a", "1.2.3.4\x1b[2J"}, "WARNING: Invalid address: 1.2.3.4^[[2J\r\n"},
      {{"-a", "x", "-a", "127.0.0.1", "-a", "y"},
       "WARNING: Invalid address: x\r\nWARNING: Invalid address: y\r\n"},
      // Before the usage text of a later refusal.
      {{"-a", "x", "-o"}, "WARNING: Invalid address: x\r\nError: Unknown option: -o\r\n" + Usage()},
  };
  ASSERT_EQ(SocketStartup(), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::string out;
    Read(c.args, &out);
    EXPECT_TRUE(out == c.printed) << out;
  }
  SocketCleanup();
}

// Each value here must be accepted without a word. RefusedArguments holds the values just outside
// the same limits, so a change of a limit touches both tables.
TEST(ReadArguments, ExtensionValues) {
  struct Case {
    std::vector<const char*> args;
    // A plain function pointer, which a lambda without captures converts to. Each row can thus
    // check the one setting it is about, whatever its type.
    void (*check)(const DownloadSettings&);
  };
  // Seconds become milliseconds: 2.5 is 2500 and .25 is 250, while 0.0001 would be a tenth of a
  // millisecond and is raised to 1. The largest whole number taken is 2147483, as 2147483000 still
  // fits a signed 32-bit integer and 2147484000 does not.
  const Case cases[] = {
      {{"--method:HEAD"}, [](const DownloadSettings& s) { EXPECT_EQ(s.method, Method::Head); }},
      {{"--method:HEAD", "--method:GET"}, [](const DownloadSettings& s) { EXPECT_EQ(s.method, Method::Get); }},
      {{"--save:any"}, [](const DownloadSettings& s) { EXPECT_TRUE(s.saveAny); }},
      {{"--save:any", "--save:ok"}, [](const DownloadSettings& s) { EXPECT_FALSE(s.saveAny); }},
      {{"--max-redirects:0"}, [](const DownloadSettings& s) { EXPECT_EQ(s.maxRedirects, 0); }},
      {{"--max-redirects:7"}, [](const DownloadSettings& s) { EXPECT_EQ(s.maxRedirects, 7); }},
      {{"--max-redirects:20"}, [](const DownloadSettings& s) { EXPECT_EQ(s.maxRedirects, 20); }},
      {{"--connect-timeout:2.5"}, [](const DownloadSettings& s) { EXPECT_EQ(s.connectTimeoutMs, 2500u); }},
      {{"--idle-timeout:90"}, [](const DownloadSettings& s) { EXPECT_EQ(s.ioTimeoutMs, 90000u); }},
      {{"--idle-timeout:.25"}, [](const DownloadSettings& s) { EXPECT_EQ(s.ioTimeoutMs, 250u); }},
      // A limit shorter than a millisecond is one, never none.
      {{"--max-time:0.0001"}, [](const DownloadSettings& s) { EXPECT_EQ(s.maxTimeMs, 1u); }},
      {{"--max-time:2147483"}, [](const DownloadSettings& s) { EXPECT_EQ(s.maxTimeMs, 2147483000u); }},
      {{"--continue:on"}, [](const DownloadSettings& s) { EXPECT_TRUE(s.resume); }},
      {{"--timing:on", "--timing:off"}, [](const DownloadSettings& s) { EXPECT_FALSE(s.timing); }},
      {{"--exit-status:on"}, [](const DownloadSettings& s) { EXPECT_TRUE(s.exitStatus); }},
      {{"--version"}, [](const DownloadSettings& s) { EXPECT_TRUE(s.version); }},
      {{"--insecure:on"}, [](const DownloadSettings& s) { EXPECT_TRUE(s.tls.insecure); }},
      {{"--insecure:on", "--insecure:off"}, [](const DownloadSettings& s) { EXPECT_FALSE(s.tls.insecure); }},
      // A file name is taken whole, colons and all.
      {{"--cacert:ca.pem", "--cert:C:\\me.pem", "--key:k:ey.pem"},
       [](const DownloadSettings& s) {
         // Only the first colon ends the option's name, so the drive letter's colon and the one
         // inside "k:ey.pem" stay in the values.
         EXPECT_STREQ(s.tls.caFile, "ca.pem");
         EXPECT_STREQ(s.tls.certFile, "C:\\me.pem");
         EXPECT_STREQ(s.tls.keyFile, "k:ey.pem");
       }},
      {{"--cert:me.pem"}, [](const DownloadSettings& s) { EXPECT_EQ(s.tls.keyFile, nullptr); }},
      {{"-H", "X-A: 1", "-H", "Accept:", "-H", "x-b:two words"},
       [](const DownloadSettings& s) {
         // Guards the indexing below. An ASSERT leaves only the lambda, so the remaining rows
         // still run. The lines are kept in the order given and as they were written, "Accept:"
         // with its empty value included.
         ASSERT_EQ(s.headers.size(), 3u);
         EXPECT_STREQ(s.headers[0], "X-A: 1");
         EXPECT_STREQ(s.headers[1], "Accept:");
         EXPECT_STREQ(s.headers[2], "x-b:two words");
       }},
      // Its value is taken whatever it looks like, as for the other options with a value.
      {{"-H", "-H: x"}, [](const DownloadSettings& s) { ASSERT_EQ(s.headers.size(), 1u); }},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const char* a : c.args) label += std::string(a) + " ";
    SCOPED_TRACE(label);
    std::string out;
    // Read fills out before check runs, and the settings are a temporary that lives until check
    // returns, so check may use the reference but must not keep it.
    c.check(Read(c.args, &out));
    EXPECT_EQ(out, "");
  }
}

// A refused argument is told once reading is done: the first of them, and for an unknown
// option the usage text after it. Reading goes on, so a later option still counts.
TEST(ReadArguments, RefusedArguments) {
  // printed is the entire output. The rows of unknown options have the usage after the error line;
  // those of invalid values and header lines have the error line alone.
  struct Case {
    std::vector<const char*> args;
    std::string printed;
  };
  // Option names and their words are matched with case, so --Help is unknown and "head" is no
  // method. A count takes no sign and no leading zero, and seconds take no exponent and must be
  // above 0. In a header line the name may not be empty or hold a space, and a control character
  // is refused in name and value alike. CR and LF are shown as ^M and ^J, since 0x0D + 0x40 is "M"
  // and 0x0A + 0x40 is "J"; the error thus stays on one line.
  const Case cases[] = {
      {{"-o", "out.bin", "http://h/"}, "Error: Unknown option: -o\r\n" + Usage()},
      {{"http://h/", "-o"}, "Error: Unknown option: -o\r\n" + Usage()},
      {{"-v"}, "Error: Unknown option: -v\r\n" + Usage()},
      {{"--Help"}, "Error: Unknown option: --Help\r\n" + Usage()},
      {{"--PAUSE:ON"}, "Error: Unknown option: --PAUSE:ON\r\n" + Usage()},
      {{"-a1"}, "Error: Unknown option: -a1\r\n" + Usage()},
      {{"-"}, "Error: Unknown option: -\r\n" + Usage()},
      {{"--timing"}, "Error: Unknown option: --timing\r\n" + Usage()},
      {{"-x", "-y"}, "Error: Unknown option: -x\r\n" + Usage()},
      {{"--max-redirects:21"}, "Error: Invalid value: --max-redirects:21\r\n"},
      {{"--max-redirects:-1"}, "Error: Invalid value: --max-redirects:-1\r\n"},
      {{"--max-redirects:05"}, "Error: Invalid value: --max-redirects:05\r\n"},
      {{"--max-redirects:"}, "Error: Invalid value: --max-redirects:\r\n"},
      {{"--method:POST"}, "Error: Invalid value: --method:POST\r\n"},
      {{"--method:head"}, "Error: Invalid value: --method:head\r\n"},
      {{"--save:x"}, "Error: Invalid value: --save:x\r\n"},
      {{"--cacert:"}, "Error: Invalid value: --cacert:\r\n"},
      {{"--insecure:yes"}, "Error: Invalid value: --insecure:yes\r\n"},
      {{"--idle-timeout:-1"}, "Error: Invalid value: --idle-timeout:-1\r\n"},
      {{"--idle-timeout:0"}, "Error: Invalid value: --idle-timeout:0\r\n"},
      {{"--connect-timeout:1e3"}, "Error: Invalid value: --connect-timeout:1e3\r\n"},
      {{"--max-time:."}, "Error: Invalid value: --max-time:.\r\n"},
      {{"--max-time:2147484"}, "Error: Invalid value: --max-time:2147484\r\n"},
      {{"--continue:yes"}, "Error: Invalid value: --continue:yes\r\n"},
      {{"-H", "NoColon"}, "Error: Invalid header line: NoColon\r\n"},
      {{"-H", ": value"}, "Error: Invalid header line: : value\r\n"},
      {{"-H", "Two Words: x"}, "Error: Invalid header line: Two Words: x\r\n"},
      {{"-H", "X: a\r\nInjected: 1"}, "Error: Invalid header line: X: a^M^JInjected: 1\r\n"},
      {{"-H", "X\x1b: y"}, "Error: Invalid header line: X^[: y\r\n"},
      // -u and -r go into lines of their own, under the same rule as -H.
      {{"-u", "probe\r\nAuthorization: Bearer SECRET"},
       "Error: Invalid header line: User-Agent: probe^M^JAuthorization: Bearer SECRET\r\n"},
      {{"-u", "a\nb"}, "Error: Invalid header line: User-Agent: a^Jb\r\n"},
      {{"-r", "http://x/\r"}, "Error: Invalid header line: Referer: http://x/^M\r\n"},
      {{"-r", "\nX: y", "-u", "\rZ"}, "Error: Invalid header line: Referer: ^JX: y\r\n"},
      {{"-u", "ok", "-u", "bad\n"}, "Error: Invalid header line: User-Agent: bad^J\r\n"},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const char* a : c.args) label += std::string(a) + " ";
    SCOPED_TRACE(label);
    // A copy, since the row is const and the program name has to go in front. Read is not used
    // here because it drops the result, which is the point of this test.
    std::vector<const char*> args = c.args;
    args.insert(args.begin(), "quorp");
    DownloadSettings settings;
    // Starts as true, so the check below passes only when ReadArguments itself returned false.
    bool accepted = true;
    std::string out = looptest::CaptureStdout(
        [&] { accepted = ReadArguments(static_cast<int>(args.size()), const_cast<char**>(args.data()), settings); });
    EXPECT_FALSE(accepted);
    EXPECT_TRUE(out == c.printed) << out;
  }
}

// The frame of a run that is refused or asks for the version: nothing is resolved or sent
// (a host name that would resolve nowhere shows it), and the exit status.
TEST(RunMain, RefusedArgumentsAndVersion) {
  // The arguments are std::string here because they go to a child process through RunProgram. A
  // null firstLine selects the comparison of the whole output; otherwise printed is not looked at.
  struct Case {
    std::vector<std::string> args;
    std::string printed;  // "" when only the status and the first line are checked
    const char* firstLine;
    int status;
  };
  // The same refusal ends with status 0 by default and 1 under --exit-status:on, and that switch
  // counts even when it stands after the refused argument. "-h" shows the usage twice: once while
  // it is read, and again after the error for the missing URL. The scheme is matched without
  // regard to case in the error rows, so FTP is refused like ftp, and a warning about an address
  // still comes before that error.
  const Case cases[] = {
      {{"-o", "x", "http://nowhere.invalid/"}, "Error: Unknown option: -o\r\n" + Usage(), nullptr, 0},
      {{"--exit-status:on", "-o", "x", "http://nowhere.invalid/"}, "Error: Unknown option: -o\r\n" + Usage(), nullptr, 1},
      {{"http://nowhere.invalid/", "--max-redirects:21", "--exit-status:on"}, "Error: Invalid value: --max-redirects:21\r\n", nullptr, 1},
      {{"--exit-status:on", "-H", "bad", "http://nowhere.invalid/"}, "Error: Invalid header line: bad\r\n", nullptr, 1},
      {{"--exit-status:on"}, "Error: No URL specified.\r\n" + Usage(), nullptr, 1},
      {{"-h", "--exit-status:on"}, Usage() + "Error: No URL specified.\r\n" + Usage(), nullptr, 1},
      {{"--version", "--pause:on", "--exit-status:on"}, "", "quorp " QUORP_TEST_VERSION "\r\n", 0},
      {{"--exit-status:on", "-u", "a\r\nX: y", "http://nowhere.invalid/"},
       "Error: Invalid header line: User-Agent: a^M^JX: y\r\n", nullptr, 1},
      {{"-r", "a\nX: y", "http://nowhere.invalid/"}, "Error: Invalid header line: Referer: a^JX: y\r\n", nullptr, 0},
      // Another scheme is never sent as HTTP; "host:port/path" names none.
      {{"--exit-status:on", "ftp://nowhere.invalid/x"}, "Error: Only http and https URLs are supported.\r\n", nullptr, 1},
      {{"--exit-status:on", "gopher://nowhere.invalid:70/1"}, "Error: Only http and https URLs are supported.\r\n", nullptr, 1},
      {{"--exit-status:on", "file:///etc/passwd"}, "Error: Only http and https URLs are supported.\r\n", nullptr, 1},
      {{"--exit-status:on", "FTP://nowhere.invalid/"}, "Error: Only http and https URLs are supported.\r\n", nullptr, 1},
      {{"--exit-status:on", "svn+ssh://nowhere.invalid/"}, "Error: Only http and https URLs are supported.\r\n", nullptr, 1},
      {{"ws://nowhere.invalid/"}, "Error: Only http and https URLs are supported.\r\n", nullptr, 0},
      {{"--exit-status:on", "-a", "127.0.0.256", "ftp://nowhere.invalid/"},
       "WARNING: Invalid address: 127.0.0.256\r\nError: Only http and https URLs are supported.\r\n", nullptr, 1},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& a : c.args) label += a + " ";
    SCOPED_TRACE(label);
    // The input is empty, so a run that paused by mistake would meet the end of input and show its
    // prompt in the output, instead of waiting for a key.
    ProgramRun run = RunProgram(c.args, "");
    EXPECT_EQ(run.status, c.status);
    if (c.firstLine == nullptr) {
      EXPECT_TRUE(run.out == c.printed) << run.out;
    } else {
      // The + 1 keeps the LF in the first line. If the output has no LF, find gives npos, npos + 1
      // wraps to 0, and the empty string fails the comparison.
      EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1), c.firstLine);
      // The second line names the TLS library; no pause prompt, no download.
      std::string second = run.out.substr(run.out.find('\n') + 1);
      // Searching backwards from position 0 can match only at the start, so this asks whether the
      // line begins with "TLS: ". The rest depends on the library in use and is left to the
      // PrintVersion test.
      EXPECT_EQ(second.rfind("TLS: ", 0), 0u) << second;
      EXPECT_EQ(second.find("Press any key"), std::string::npos);
      // The first CR LF must also be the last two characters, which proves that exactly one line
      // follows the version. For "TLS: X" and its line end the size is 8 and the CR LF is found at
      // 6. An empty rest fails too, since size - 2 wraps to a value other than npos.
      EXPECT_EQ(second.size() - 2, second.find("\r\n"));
    }
  }
}

// Compares both lines in full, where the run with --version above checks the second only by its
// beginning.
TEST(PrintVersion, NamesTheLoadedLibraryAsItNamesItself) {
  std::string out = looptest::CaptureStdout(PrintVersion);
  // This machine has the OpenSSL whose headers the build used.
  EXPECT_EQ(out, "quorp " QUORP_TEST_VERSION "\r\nTLS: OpenSSL " OPENSSL_VERSION_STR "\r\n");
}

// With no arguments the usage comes without the "No URL specified" line and the pause is on by
// itself. Compare the next test, where --pause:on is given and the missing URL is therefore an
// error.
TEST(RunMain, NoArgumentsShowsUsageAndPausesUntilOneCharacter) {
  ProgramRun run = RunProgram({}, "xy");
  EXPECT_EQ(run.out, Usage() + "Press any key to continue . . . \r\n");
  EXPECT_EQ(run.status, 0);
}

// Standard input is at its end from the start. A pause that kept waiting for a character would run
// into the time limit of RunProgram.
TEST(RunMain, EndOfInputEndsThePause) {
  ProgramRun run = RunProgram({"--pause:on"}, "");
  EXPECT_EQ(run.out, "Error: No URL specified.\r\n" + Usage() + "Press any key to continue . . . \r\n");
  EXPECT_EQ(run.status, 0);
}

// One argument is enough to make the missing URL an error and to leave the pause off, so no prompt
// follows the second usage text.
TEST(RunMain, HelpAloneShowsUsageThenNoUrlLineAndUsageAgain) {
  ProgramRun run = RunProgram({"--help"}, "");
  EXPECT_EQ(run.out, Usage() + "Error: No URL specified.\r\n" + Usage());
  EXPECT_EQ(run.status, 0);
}

// For tests that call RunMain in this process with a replaced table of socket calls. The table is
// shared by the whole process, so it is saved before each test and put back after it; otherwise
// the stubs would reach the tests that follow.
class FakeStartup : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = ws::Sockets();
    // The counter is static and would carry over from the test before.
    cleanups = 0;
    // The table holds function pointers, so the lambda cannot capture anything; that is why the
    // counter is a static member. The comma counts the call and then returns 0, the value for
    // success.
    ws::Sockets().cleanup = [] { return ++cleanups, 0; };
  }
  void TearDown() override { ws::Sockets() = saved_; }
  static inline int cleanups = 0;
  ws::SocketCalls saved_;
};

TEST_F(FakeStartup, NoArgumentsNeverStartsTheLibrary) {
  // Being called is the failure. The stub records it and still reports success, so RunMain goes on
  // and the test reaches the lines that restore standard input.
  ws::Sockets().startup = [](std::uint16_t, ws::WsaData*) { return ADD_FAILURE() << "started", 0; };
  // RunMain pauses when it has no arguments, so standard input is replaced by a pipe with one byte
  // waiting. The write end is closed before the run: a second read would then find the end of
  // input and not block for ever.
  int in[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(write(in[1], "k", 1), 1);
  close(in[1]);
  // Keeps the real standard input for the restoration below. Once dup2 has made the pipe
  // descriptor 0, its first descriptor is no longer needed and is closed.
  int savedIn = dup(STDIN_FILENO);
  dup2(in[0], STDIN_FILENO);
  close(in[0]);
  // Ends in a null as main's argv does, and the count passed leaves that null out. The other tests
  // of this fixture build theirs in the same way.
  const char* argv[] = {"quorp", nullptr};
  std::string out = looptest::CaptureStdout([&] { EXPECT_EQ(RunMain(1, const_cast<char**>(argv)), 0); });
  dup2(savedIn, STDIN_FILENO);
  close(savedIn);
  // The pipe's end may have set the end-of-file mark on stdin. The mark belongs to the stream and
  // not to the descriptor, so dup2 does not remove it, and later reads in this process could fail
  // at once.
  clearerr(stdin);
  EXPECT_EQ(out, Usage() + "Press any key to continue . . . \r\n");
  EXPECT_EQ(cleanups, 1);  // released once all the same, its result ignored
}

// The run ends at the failed start: although a URL and --pause:on are given, the fatal line is the
// whole output. The result is 0 because --exit-status:on is not among the arguments.
TEST_F(FakeStartup, FailedStartPrintsFatalLineAndDoesNotPause) {
  ws::Sockets().startup = [](std::uint16_t, ws::WsaData*) { return static_cast<int>(ws::WSASYSNOTREADY); };
  const char* argv[] = {"quorp", "--pause:on", "http://h/", nullptr};
  std::string out = looptest::CaptureStdout([&] { EXPECT_EQ(RunMain(3, const_cast<char**>(argv)), 0); });
  // 10091 is the value of WSASYSNOTREADY, so the code printed is the one startup returned.
  EXPECT_EQ(out, "Fatal Error(10091): Unknown error.\r\n");
  // Only a lower bound: the test asks that cleanup happens, not how many times.
  EXPECT_GE(cleanups, 1);
}

TEST_F(FakeStartup, WrongVersionIsReportedWithItsCode) {
  // Startup succeeds here but reports version 1.1, the low byte being the major number and the
  // high byte the minor. The refusal therefore has to come from a check of wVersion and not from
  // the returned 0.
  ws::Sockets().startup = [](std::uint16_t, ws::WsaData* data) {
    data->wVersion = 0x0101;
    return 0;
  };
  const char* argv[] = {"quorp", "http://h/", nullptr};
  std::string out = looptest::CaptureStdout([&] { RunMain(2, const_cast<char**>(argv)); });
  // The code is printed as a signed 32-bit number; the same bits are 0x80004002 when read as
  // unsigned. The result of RunMain is not checked in this test.
  EXPECT_EQ(out, "Fatal Error(-2147467262): Unknown error.\r\n");
}

}  // namespace
