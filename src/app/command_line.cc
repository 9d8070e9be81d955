// command_line.cc - the program's frame: usage text, arguments, start-up, pause.
#include "app/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "app/runs.h"
#include "app/terminal.h"
#include "net/socket_library.h"
#include "net/sockets_platform.h"
#include "net/tls.h"
#include "text/header_fields.h"
#include "text/number32.h"

namespace {

constexpr char kUsage[] =
    "NAME\r\n"
    "\tquorp - Version 1.1 by Tallowbee.\r\n"
    "\r\n"
    "SYNOPSIS\r\n"
    "\tquorp [-a addr] [-f filename] [-n port] [-r referrer] [-u useragent] url\r\n"
    "\r\n"
    "DESCRIPTION\r\n"
    "\t-a addr\r\n"
    "\t\tAddress in standard numbers-and-dots notation.\r\n"
    "\t-n port\r\n"
    "\t\tPort number.\r\n"
    "\t\tWill not override the port number in the url if present.\r\n"
    "\t-r referrer\r\n"
    "\t\tThe Referrer to report.\r\n"
    "\t-f filename\r\n"
    "\t\tSave file with this filename.\r\n"
    "\t-u useragent\r\n"
    "\t\tThe User-Agent to report. A quoted string may be used.\r\n"
    "\t\tThe default User-Agent string is IE 5.x.\r\n"
    "\t url\r\n"
    "\t\tA URL to a resource on the Internet.\r\n"
    "\t--help\r\n"
    "\t\tPrints this help screen.\r\n"
    "\t--pause:on\r\n"
    "\t--pause:off (default)\r\n"
    "\t\tThis program will wait for a keystroke before exiting if on.\r\n"
    "\t\tWhen no parameters are passed --pause:on is assumed.\r\n"
    "\r\n"
    "300 MULTIPLE CHOICES\r\n"
    "\tIf the server replies with a 300 Multiple Choices response this program\r\n"
    "\twill save the choices as a file named index300.htm.\r\n"
    "\r\n"
    "HACKS\r\n"
    "\tFrom RFC 2616 4.4 Message Length\r\n"
    "\t\"If a message is received with both a Transfer-Encoding header field\r\n"
    "\tand a Content-Length header field, the latter MUST be ignored.\"\r\n"
    "\tIf this behavior for dealing with a non-compliant server does not work\r\n"
    "\tyou can override this behavior.\r\n"
    "\r\n"
    "\t--transfer-encoding:chunked  Forces chunked transfer encoding.\r\n"
    "\t--transfer-encoding:identity Forces non-chunked transfer encoding.\r\n"
    "\t--transfer-encoding:header   Transfer encoding follows RFC 2616 rules.\r\n"
    "\r\n"
    "EXTENSIONS\r\n"
    "\t--version\r\n"
    "\t\tPrints the version of quorp and of the TLS library it uses.\r\n"
    "\t-h\r\n"
    "\t\tThe same as --help.\r\n"
    "\t-H \"Name: value\"\r\n"
    "\t\tAdds this line to every request; it replaces a fixed line of that name.\r\n"
    "\t\t\"Name:\" with no value removes the fixed line.\r\n"
    "\t--method:GET (default)\r\n"
    "\t--method:HEAD\r\n"
    "\t\tThe request method. A HEAD response has no body.\r\n"
    "\t--save:ok (default)\r\n"
    "\t--save:any\r\n"
    "\t\tSave the body of a 200, 203 or 300 only, or of any final response.\r\n"
    "\t--max-redirects:N\r\n"
    "\t\tFollow at most N redirections, 0 to 20 (default 20).\r\n"
    "\t--connect-timeout:S\r\n"
    "\t\tSeconds to connect, all addresses together (default 30).\r\n"
    "\t--idle-timeout:S\r\n"
    "\t\tSeconds without a byte before the run fails (default 60).\r\n"
    "\t--max-time:S\r\n"
    "\t\tSeconds for the whole run, every turn (default none).\r\n"
    "\t--continue:on\r\n"
    "\t--continue:off (default)\r\n"
    "\t\tResume from the part file (NAME.part) that a broken download left.\r\n"
    "\t--timing:on\r\n"
    "\t--timing:off (default)\r\n"
    "\t\tShows after each turn where its time went.\r\n"
    "\t--exit-status:on\r\n"
    "\t--exit-status:off (default)\r\n"
    "\t\tThe exit status tells the first failure of the run; off, it is 0.\r\n"
    "\t-f -\r\n"
    "\t\tWrites the body to standard output, and the rest to standard error.\r\n"
    "\t--report:FILE\r\n"
    "\t\tWrites a JSON report of the run to FILE; --report:- to standard output.\r\n"
    "\t--quiet:on\r\n"
    "\t--quiet:off (default)\r\n"
    "\t\tShows no conversation and no progress, only warnings and errors.\r\n"
    "\t--repeat:N\r\n"
    "\t\tMakes the whole run N times, 1 to 1000, and sums up their timing.\r\n"
    "\t--cacert:FILE\r\n"
    "\t\tTrusts only the certificates of this PEM file, for every https turn.\r\n"
    "\t--insecure:on\r\n"
    "\t--insecure:off (default)\r\n"
    "\t\tGoes on past a certificate that is not trusted, with a warning.\r\n"
    "\t--cert:FILE\r\n"
    "\t--key:FILE\r\n"
    "\t\tA client certificate (PEM) for servers that ask for one, and its key\r\n"
    "\t\t(PEM; without --key, in the certificate's file).\r\n"
    "\t--resolve:HOST:PORT:ADDR\r\n"
    "\t\tConnects to ADDR for HOST on PORT (* for any port), without resolving.\r\n"
    "\t\tMay be given many times; it stands before -a.\r\n"
    "\t-4\r\n"
    "\t-6\r\n"
    "\t\tTries IPv4 or IPv6 addresses only; the last one given wins.\r\n"
    "\t--proxy:http://[user:password@]host:port\r\n"
    "\t--proxy:none\r\n"
    "\t\tGoes through this proxy, or through none; without either, http_proxy,\r\n"
    "\t\thttps_proxy or HTTPS_PROXY name it, and no_proxy or NO_PROXY the hosts\r\n"
    "\t\treached without it.\r\n"
    "\r";

// The argument as given, its control bytes in caret notation, so that a CR cannot draw
// over the line.
std::string Shown(const char* text) {
  std::string shown;
  for (const char* p = text; *p != '\0'; ++p) {
    // As unsigned, bytes from 0x80 up are not taken for control bytes and go out unchanged.
    auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F) {
      shown += '^';
      // Adding 0x40 gives the caret letter: CR, 0x0D, becomes "^M". DEL has no such sum and is
      // written "^?".
      shown += static_cast<char>(c == 0x7F ? '?' : c + 0x40);
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

void SetPort(const char* value, DownloadSettings& settings) {
  // The low 16 bits as a signed number: 1 to 32767 only.
  auto candidate = static_cast<std::int16_t>(static_cast<std::uint16_t>(StrToLong32(value, nullptr, 0)));
  if (candidate >= 1) {
    settings.port = static_cast<std::uint16_t>(candidate);
  } else {
    PrintStandardOutput("%s\n", "WARNING: Invalid Port number. Defaulting to port 80.\r");
    settings.port = 80;
  }
}

// An IPv4 value keeps its own rules, an invalid one included; what is no IPv4 address may
// be an IPv6 one, a zone after "%" allowed.
// An invalid value is told at once, so that a run which then resolves the name cannot pass
// for a test of the address that was meant. 255.255.255.255 reads as the conversion's error.
void SetAddress(const char* value, DownloadSettings& settings) {
  settings.address = ws::Ntohl(ws::Sockets().inet_addr(value));
  settings.address6 = SocketAddress{};
  if (settings.address != 0xFFFFFFFFu) {
    settings.addressGiven = true;
    return;
  }
  if (ParseIpv6Literal(value, &settings.address6)) {
    settings.addressGiven = true;
    return;
  }
  PrintStandardOutput("WARNING: Invalid address: %s\r\n", Shown(value).c_str());
}

// A byte of a header line that RFC 9110 allows in a field name.
bool IsTokenByte(unsigned char c) {
  // strchr also finds the terminating NUL of its list, so without the test for '\0' the loop in
  // IsHeaderLine would run past the end of the argument.
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

// "token:" and a value without CR or LF (a NUL cannot reach argv): anything else could
// add a line of its own to the request or end its header early.
bool IsHeaderLine(const char* line) {
  const char* p = line;
  while (IsTokenByte(static_cast<unsigned char>(*p))) ++p;
  // The name must have at least one byte and touch the colon: "X-A: 1" and "X-A:" pass, ": 1" and
  // "X A: 1" do not.
  if (p == line || *p != ':') return false;
  // Searching from the colon is enough, since CR and LF are no token bytes and cannot be in the
  // name.
  return std::strpbrk(p, "\r\n") == nullptr;
}

// Seconds with an optional fraction ("30", "0.5"), above 0 and at most 2^31 - 1 ms, in
// milliseconds rounded up so that a short limit never becomes none.
bool ParseSeconds(const char* text, std::uint32_t* ms) {
  std::uint64_t whole = 0;
  const char* p = text;
  for (; *p >= '0' && *p <= '9'; ++p) {
    whole = whole * 10 + static_cast<std::uint64_t>(*p - '0');
    // Tested after each digit, so a long run of digits cannot overflow. The bound is 2^31 - 1 ms
    // in whole seconds; the exact limit is tested on the total.
    if (whole > 2147483) return false;
  }
  bool digits = p != text;
  std::uint64_t micros = 0;  // the fraction, to the microsecond
  if (*p == '.') {
    // The first digit after the point is worth 100000 microseconds. After six digits the scale is
    // 0, so further digits are accepted but add nothing.
    std::uint64_t scale = 100000;
    for (++p; *p >= '0' && *p <= '9'; ++p) {
      digits = true;
      micros += static_cast<std::uint64_t>(*p - '0') * scale;
      scale /= 10;
    }
  }
  // At least one digit is needed on either side of the point: "5." and ".5" pass, "." and "" do
  // not, nor does anything after the number.
  if (!digits || *p != '\0') return false;
  // "0.5" gives 500000 microseconds and 500 ms; "0.0005" gives 500 microseconds, and (500 + 999) /
  // 1000 makes that 1 ms.
  std::uint64_t total = whole * 1000 + (micros + 999) / 1000;
  if (total == 0 || total > 0x7FFFFFFFu) return false;
  *ms = static_cast<std::uint32_t>(total);
  return true;
}

// Takes exactly "on" or "off", case included; with another value *on keeps its state.
bool ParseSwitch(const char* value, bool* on) {
  if (std::strcmp(value, "on") == 0) {
    *on = true;
  } else if (std::strcmp(value, "off") == 0) {
    *on = false;
  } else {
    return false;
  }
  return true;
}

// A --name:FILE option's value: a file must have a name.
bool SetFile(const char* value, const char** file) {
  *file = value;
  return value[0] != '\0';
}

// The extensions of the form --name:value. Not one of them: no name matched. Otherwise
// whether the value is one the option takes.
enum class Extension { None, Taken, BadValue };

Extension ReadExtension(const char* arg, DownloadSettings& settings) {
  auto valueOf = [arg](const char* name) -> const char* {
    std::size_t n = std::strlen(name);
    return std::strncmp(arg, name, n) == 0 ? arg + n : nullptr;
  };
  bool ok = false;
  if (const char* v = valueOf("--method:")) {
    ok = std::strcmp(v, "GET") == 0 || std::strcmp(v, "HEAD") == 0;
    if (ok) settings.method = v[0] == 'H' ? Method::Head : Method::Get;
  } else if (const char* v = valueOf("--save:")) {
    ok = std::strcmp(v, "ok") == 0 || std::strcmp(v, "any") == 0;
    if (ok) settings.saveAny = v[0] == 'a';
  } else if (const char* v = valueOf("--max-redirects:")) {
    ok = v[0] >= '0' && v[0] <= '9' && (v[1] == '\0' || (v[0] != '0' && v[1] >= '0' && v[1] <= '9' && v[2] == '\0'));
    int count = ok ? std::atoi(v) : 0;
    ok = ok && count <= kMaxRedirections;
    if (ok) settings.maxRedirects = count;
  } else if (const char* v = valueOf("--connect-timeout:")) {
    ok = ParseSeconds(v, &settings.connectTimeoutMs);
    if (ok) settings.connectTimeoutText = v;
  } else if (const char* v = valueOf("--idle-timeout:")) {
    ok = ParseSeconds(v, &settings.ioTimeoutMs);
    if (ok) settings.ioTimeoutText = v;
  } else if (const char* v = valueOf("--max-time:")) {
    ok = ParseSeconds(v, &settings.maxTimeMs);
  } else if (const char* v = valueOf("--continue:")) {
    ok = ParseSwitch(v, &settings.resume);
  } else if (const char* v = valueOf("--timing:")) {
    ok = ParseSwitch(v, &settings.timing);
  } else if (const char* v = valueOf("--exit-status:")) {
    ok = ParseSwitch(v, &settings.exitStatus);
  } else if (const char* v = valueOf("--report:")) {
    ok = v[0] != '\0';
    if (ok) settings.report = v;
  } else if (const char* v = valueOf("--quiet:")) {
    ok = ParseSwitch(v, &settings.quiet);
  } else if (const char* v = valueOf("--repeat:")) {
    // 1 to 1000, no sign and no leading zero.
    std::size_t n = std::strlen(v);
    ok = n >= 1 && n <= 4 && v[0] >= '1' && v[0] <= '9' && std::strspn(v, "0123456789") == n;
    int count = ok ? std::atoi(v) : 0;
    ok = ok && count <= kMaxRepeat;
    if (ok) settings.repeat = count;
  } else if (const char* v = valueOf("--insecure:")) {
    ok = ParseSwitch(v, &settings.tls.insecure);
  } else if (const char* v = valueOf("--cacert:")) {
    ok = SetFile(v, &settings.tls.caFile);
  } else if (const char* v = valueOf("--cert:")) {
    ok = SetFile(v, &settings.tls.certFile);
  } else if (const char* v = valueOf("--key:")) {
    ok = SetFile(v, &settings.tls.keyFile);
  } else if (const char* v = valueOf("--resolve:")) {
    ResolvePin pin;
    ok = ParseResolvePin(v, &pin);
    if (ok) settings.pins.push_back(pin);
  } else if (const char* v = valueOf("--proxy:")) {
    if (std::strcmp(v, "none") == 0) {
      ok = true;
      settings.proxyMode = ProxyMode::None;
    } else {
      ok = ParseProxyUrl(v, &settings.proxy);
      if (ok) settings.proxyMode = ProxyMode::Given;
    }
  } else {
    return Extension::None;
  }
  return ok ? Extension::Taken : Extension::BadValue;
}

// A scheme (RFC 3986 section 3.1) and "://" that are not http or https: such a URL would be
// sent as HTTP to a server that speaks something else. "host:port/path" names no scheme.
bool HasOtherScheme(const char* url) {
  auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!isAlpha(url[0])) return false;
  const char* p = url + 1;
  while (isAlpha(*p) || (*p >= '0' && *p <= '9') || *p == '+' || *p == '-' || *p == '.') ++p;
  if (std::strncmp(p, "://", 3) != 0) return false;
  auto length = static_cast<std::size_t>(p - url);
  auto is = [&](const char* scheme) { return length == std::strlen(scheme) && CompareNoCase(url, scheme, static_cast<std::int32_t>(length)) == 0; };
  return !is("http") && !is("https");
}

}  // namespace

void PrintUsage() { PrintStandardOutput("%s\n", kUsage); }

void PrintVersion() {
  PrintStandardOutput("quorp %s\r\n", QUORP_VERSION);
  char library[kTlsReasonSize];
  if (TlsLibraryName(library, sizeof library)) {
    PrintStandardOutput("TLS: %s\r\n", library);
  } else {
    PrintStandardOutput("TLS: not available (%s)\r\n", library);
  }
}

bool ReadArguments(int argc, char** argv, DownloadSettings& settings) {
  // The first refused argument is told once reading is done; reading goes on, so that
  // --exit-status:on anywhere on the line gives the status.
  std::string refused;
  const char* refusal = nullptr;
  bool usage = false;
  const char* reportArg = nullptr;
  auto refuse = [&](const char* line, std::string arg, bool withUsage) {
    if (refusal != nullptr) return;
    refused = std::move(arg);
    refusal = line;
    usage = withUsage;
  };
  // A value that goes into a fixed line is a line of its own too: a CR or LF in it would add
  // one (past the -H credential rule, to every host of a redirection).
  auto setLineValue = [&](const char* name, const char* value, const char** slot) {
    if (std::strpbrk(value, "\r\n") == nullptr) {
      *slot = value;
    } else {
      refuse("Error: Invalid header line: %s\r\n", std::string(name) + ": " + value, false);
    }
  };
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--transfer-encoding:chunked") == 0) {
      settings.transferMode = TransferMode::Chunked;
    } else if (std::strcmp(arg, "--transfer-encoding:identity") == 0) {
      settings.transferMode = TransferMode::Identity;
    } else if (std::strcmp(arg, "--transfer-encoding:header") == 0) {
      settings.transferMode = TransferMode::Unspecified;
    } else if (std::strcmp(arg, "--pause:on") == 0) {
      settings.pause = true;
    } else if (std::strcmp(arg, "--pause:off") == 0) {
      settings.pause = false;
    } else if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      PrintUsage();
    } else if (std::strcmp(arg, "--version") == 0) {
      settings.version = true;
    } else if (std::strcmp(arg, "-4") == 0 || std::strcmp(arg, "-6") == 0) {
      settings.family = arg[1] == '4' ? IpFamily::V4 : IpFamily::V6;
    } else if (std::strcmp(arg, "-a") == 0 || std::strcmp(arg, "-f") == 0 || std::strcmp(arg, "-n") == 0 ||
               std::strcmp(arg, "-r") == 0 || std::strcmp(arg, "-u") == 0 || std::strcmp(arg, "-H") == 0) {
      if (i + 1 >= argc) break;  // an option without its value ends the list
      const char* value = argv[++i];
      switch (arg[1]) {
        case 'a': SetAddress(value, settings); break;
        case 'f': settings.fileName = value; break;
        case 'n': SetPort(value, settings); break;
        case 'r': setLineValue("Referer", value, &settings.referrer); break;
        case 'u': setLineValue("User-Agent", value, &settings.userAgent); break;
        case 'H':
          if (IsHeaderLine(value)) {
            settings.headers.push_back(value);
          } else {
            refuse("Error: Invalid header line: %s\r\n", value, false);
          }
          break;
      }
    } else if (Extension found = ReadExtension(arg, settings); found != Extension::None) {
      if (found == Extension::BadValue) refuse("Error: Invalid value: %s\r\n", arg, false);
      if (std::strncmp(arg, "--report:", 9) == 0) reportArg = arg;
    } else if (arg[0] == '-') {
      // No URL begins with "-": a mistyped option must not be fetched as one.
      refuse("Error: Unknown option: %s\r\n", arg, true);
    } else {
      settings.url = arg;
    }
  }
  const char* badVariable = nullptr;
  if (refusal == nullptr &&
      !ChooseProxyRoutes(settings.proxyMode, settings.proxy, settings.environment, &settings.proxies, &badVariable)) {
    // Only the variable's name: its value may hold a password.
    refuse("Error: Invalid value: %s\r\n", badVariable, false);
  }
  // Both on standard output, the report and the body would be one stream.
  if (BodyToStandardOutput(settings) && settings.report != nullptr && std::strcmp(settings.report, "-") == 0) {
    refuse("Error: Invalid value: %s\r\n", reportArg, false);
  }
  if (refusal == nullptr) return true;
  PrintStandardOutput(refusal, Shown(refused.c_str()).c_str());
  if (usage) PrintUsage();
  return false;
}

int RunMain(int argc, char** argv) {
  DownloadSettings settings;
  settings.environment = ReadProxyEnvironment();
  int status = 0;
  if (argc <= 1) {
    PrintUsage();
    settings.pause = true;
  } else if (int code = SocketStartup(); code != 0) {
    PrintStandardOutput("Fatal Error(%d): %s\r\n", code, SocketErrorText(code));
  } else if (!ReadArguments(argc, argv, settings)) {
    status = kExitCommandLine;
  } else if (settings.version) {
    PrintVersion();
    settings.pause = false;
  } else if (settings.url == nullptr) {
    PrintStandardOutput("Error: No URL specified.");
    PrintStandardOutput("\r\n");
    PrintUsage();
    status = kExitCommandLine;
  } else if (HasOtherScheme(settings.url)) {
    PrintStandardOutput("%s\n", "Error: Only http and https URLs are supported.\r");
    status = kExitCommandLine;
  } else {
    status = RunAll(settings);
  }
  SocketCleanup();
  if (settings.pause) {
    PrintStandardOutput("Press any key to continue . . . ");
    FlushStandardOutput();
    getc(stdin);
    PrintStandardOutput("\r\n");
  }
  FlushStandardOutput();
  return settings.exitStatus ? status : 0;
}
