// command_line.cc - the program's frame: usage text, arguments, start-up, pause.
#include "app/command_line.h"

#include <cstdio>
#include <cstring>

#include "app/download.h"
#include "net/socket_library.h"
#include "net/sockets_platform.h"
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
    "\r";

void SetPort(const char* value, DownloadSettings& settings) {
  // The low 16 bits as a signed number: 1 to 32767 only.
  auto candidate = static_cast<std::int16_t>(static_cast<std::uint16_t>(StrToLong32(value, nullptr, 0)));
  if (candidate >= 1) {
    settings.port = static_cast<std::uint16_t>(candidate);
  } else {
    puts("WARNING: Invalid Port number. Defaulting to port 80.\r");
    settings.port = 80;
  }
}

// An IPv4 value keeps its own rules, an invalid one included; what is no IPv4 address may
// be an IPv6 one, a zone after "%" allowed.
void SetAddress(const char* value, DownloadSettings& settings) {
  settings.address = ws::Ntohl(ws::Sockets().inet_addr(value));
  settings.address6 = SocketAddress{};
  if (settings.address != 0xFFFFFFFFu) {
    settings.addressGiven = true;
    return;
  }
  // The last error is what an invalid -a leaves to be printed: the attempt must not set it.
  int lastError = ws::WSAGetLastError();
  if (ResolveHostAddresses(value, true, &settings.address6, 1) == 1) settings.addressGiven = true;
  ws::WSASetLastError(lastError);
}

}  // namespace

void PrintUsage() { puts(kUsage); }

void ReadArguments(int argc, char** argv, DownloadSettings& settings) {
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
    } else if (std::strcmp(arg, "--help") == 0) {
      PrintUsage();
    } else if (std::strcmp(arg, "-a") == 0 || std::strcmp(arg, "-f") == 0 || std::strcmp(arg, "-n") == 0 ||
               std::strcmp(arg, "-r") == 0 || std::strcmp(arg, "-u") == 0) {
      if (i + 1 >= argc) return;  // an option without its value ends the list
      const char* value = argv[++i];
      switch (arg[1]) {
        case 'a': SetAddress(value, settings); break;
        case 'f': settings.fileName = value; break;
        case 'n': SetPort(value, settings); break;
        case 'r': settings.referrer = value; break;
        case 'u': settings.userAgent = value; break;
      }
    } else {
      settings.url = arg;
    }
  }
}

int RunMain(int argc, char** argv) {
  DownloadSettings settings;
  if (argc <= 1) {
    PrintUsage();
    settings.pause = true;
  } else if (int code = SocketStartup(); code != 0) {
    printf("Fatal Error(%d): %s\r\n", code, SocketErrorText(code));
  } else {
    ReadArguments(argc, argv, settings);
    if (settings.url == nullptr) {
      printf("Error: No URL specified.");
      printf("\r\n");
      PrintUsage();
    } else {
      RunDownload(settings);
    }
  }
  SocketCleanup();
  if (settings.pause) {
    printf("Press any key to continue . . . ");
    fflush(stdout);
    getc(stdin);
    puts("\r");
  }
  fflush(stdout);
  return 0;
}
