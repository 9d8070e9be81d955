// download.cc - the download driver: one run from the URL to the saved file.
#include "app/download.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/local_name.h"
#include "app/progress.h"
#include "app/request.h"
#include "app/resume.h"
#include "app/run_limit.h"
#include "app/saved_file.h"
#include "app/terminal.h"
#include "app/timing.h"
#include "app/tls_block.h"
#include "http/http_content.h"
#include "http/http_header.h"
#include "net/connector.h"
#include "net/socket.h"
#include "net/socket_address.h"
#include "net/socket_handles.h"
#include "net/socket_library.h"
#include "net/sockets_platform.h"
#include "net/tls.h"
#include "text/header_fields.h"
#include "text/url.h"

namespace {

constexpr std::uint32_t kNoAddress = 0xFFFFFFFFu;
constexpr std::uint16_t kDefaultPort = 80;
constexpr std::uint16_t kSecurePort = 443;

// Everything the run owns, released when the run ends, from wherever it ends.
struct Run {
  Run() = default;
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  ~Run() {
    socket.Close();  // the socket's owner closes it
    FreeString(&host);
    FreeString(&path);
    FreeString(&location);
    FreeString(&urlPath);
    FreeString(&urlHost);
  }

  CSocket socket;
  HttpHeader header;
  HttpContent content;
  char* host = nullptr;
  char* path = nullptr;
  char* location = nullptr;
  char* urlPath = nullptr;
  char* urlHost = nullptr;  // the command-line URL's host, the one that -a stands for
  bool hostLiteral = false;  // host stood in square brackets in its URL: an IPv6 address
  SocketAddress given;      // what -a gave; no address when it gave none or an invalid one
  SocketAddress addresses[kMaxHostAddresses];  // the current host's, in the order to try them
  int addressCount = 0;                        // 0: the turn resolves the host
  int redirections = 0;
  bool secure = false;  // the current URL's scheme is https: TLS after the connect
  bool showControls = StandardOutputIsTerminal();  // network text gets caret notation
  // The command-line URL's origin, with urlHost: -H credentials go there only.
  bool urlSecure = false;
  bool urlHostLiteral = false;
  std::uint16_t urlPort = 0;
  const RunLimit* limit = nullptr;  // --max-time
  int exitStatus = kExitSuccess;    // the first failure's, for --exit-status:on
  RunTiming timing;
  SavedFile file;       // the body's; from the start of the run when it resumes a part
  std::string partOf;   // the name whose part the run resumes
};

// The first failure of the run decides its exit status.
void Fail(Run& run, int status) {
  if (run.exitStatus == kExitSuccess) run.exitStatus = status;
}

enum class Next { End, Turn };

// Each block goes out whole when it is printed: a reader on a pipe sees an interim response,
// or the line that tells why the run ended, while the run waits on the network.
void PrintLine(const char* line) {
  std::puts(line);
  std::fflush(stdout);
}

void PrintError(int code) {
  std::printf("Error(%d): %s\r\n", code, SocketErrorText(code));
  std::fflush(stdout);
}

// The run's time is up: its own line, and the conversation counts as broken.
bool EndsForMaxTime(Run& run) {
  if (!run.limit->Expired()) return false;
  PrintLine("Error: The run took longer than --max-time.\r");
  Fail(run, kExitConversation);
  return true;
}

// A wait that failed with code: a time-out that --max-time caused says so instead.
void FailWait(Run& run, int code, int status) {
  if (code == ws::WSAETIMEDOUT && EndsForMaxTime(run)) return;
  PrintError(code);
  Fail(run, status);
}

// Network text and the request are data, never a format.
void PrintVerbatim(const char* text) {
  if (text != nullptr) std::fwrite(text, 1, std::strlen(text), stdout);
}

// Text from the network. On a terminal its control bytes are shown as cat -v shows them
// (ESC as "^[", DEL as "^?"), so that a server can neither drive the terminal nor draw over
// a line; TAB and a line's own CR LF stay. Elsewhere every byte goes out as it came.
void PrintNetwork(const Run& run, const char* text) {
  if (!run.showControls || text == nullptr) {
    PrintVerbatim(text);
    return;
  }
  const char* plain = text;
  for (const char* p = text; *p != '\0'; ++p) {
    auto byte = static_cast<unsigned char>(*p);
    bool control = (byte < 0x20 && byte != '\t' && byte != '\n' && !(byte == '\r' && p[1] == '\n')) || byte == 0x7F;
    if (!control) continue;
    std::fwrite(plain, 1, static_cast<std::size_t>(p - plain), stdout);
    char caret[2] = {'^', static_cast<char>(byte == 0x7F ? '?' : byte + 0x40)};
    std::fwrite(caret, 1, sizeof caret, stdout);
    plain = p + 1;
  }
  PrintVerbatim(plain);
}

const char* TextOf(const CStream& stream) { return stream.data != nullptr ? stream.data : ""; }

bool SameHost(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(*a) != fold(*b)) return false;
  }
  return *a == *b;
}

bool IsEmpty(const char* text) { return text == nullptr || text[0] == '\0'; }

bool IsHttps(const char* scheme) { return SameHost(scheme, "https"); }

bool IsHttp(const char* scheme) { return SameHost(scheme, "http") || IsHttps(scheme); }

std::uint16_t DefaultPort(const Run& run) { return run.secure ? kSecurePort : kDefaultPort; }

// A console line that names the host as its URL writes it: an IPv6 address in brackets.
// The host may come from a Location.
void PrintHostLine(const char* before, const Run& run, const char* after) {
  std::fputs(before, stdout);
  if (run.hostLiteral) std::fputs("[", stdout);
  PrintNetwork(run, run.host);
  if (run.hostLiteral) std::fputs("]", stdout);
  std::fputs(after, stdout);
}

void PrintConnecting(const Run& run, const SocketAddress& address) {
  char text[kSocketAddressTextSize];
  FormatSocketAddress(address, text, sizeof text);
  PrintHostLine("Connecting to ", run, " (");
  std::printf("%s)\r\n\r\n", text);
}

// The host as the resolver wants it: an IPv6 literal's zone is "%25" in a URL, "%" here.
// Null when memory is short.
char* ResolverName(const Run& run) {
  char* name = DupString(run.host);
  if (name == nullptr || !run.hostLiteral) return name;
  char* zone = std::strchr(name, '%');
  if (zone != nullptr && zone[1] == '2' && zone[2] == '5') std::memmove(zone + 1, zone + 3, std::strlen(zone + 3) + 1);
  return name;
}

// The host that a certificate must name: an IPv6 literal without its zone. Null when
// memory is short.
char* CertificateName(const Run& run) {
  char* name = DupString(run.host);
  if (name != nullptr && run.hostLiteral) {
    if (char* zone = std::strchr(name, '%')) *zone = '\0';
  }
  return name;
}

// The -a address as the host's only one; none (the host is resolved) when -a gave none.
void UseGivenAddress(Run& run) {
  run.addresses[0] = run.given;
  run.addressCount = run.given.length != 0 ? 1 : 0;
}

// The turn's request; -H credentials only while the turn is at the command-line URL's origin.
void ComposeTurnRequest(Run& run, const DownloadSettings& settings) {
  RequestParts parts;
  parts.path = run.path;
  parts.host = run.host;
  parts.hostLiteral = run.hostLiteral;
  parts.port = settings.port;
  parts.defaultPort = DefaultPort(run);
  parts.credentials = SameOrigin({run.secure, run.host, run.hostLiteral, settings.port},
                                 {run.urlSecure, run.urlHost, run.urlHostLiteral, run.urlPort});
  // --continue with a part: every turn asks for the rest of it, unless the resource changed.
  std::vector<std::string> resume;
  if (run.file.resuming()) resume = ResumeLines(run.file.partSize(), run.file.validator());
  for (const std::string& line : resume) parts.extraLines.push_back(line.c_str());
  ComposeRequest(run.header, settings, parts);
}

// Connects the turn's socket to the first of the host's addresses that answers, within the
// connect limit, and sets the limits of the conversation: 0 or the error code. The console
// names the address that the conversation goes over.
int OpenConnection(Run& run, const DownloadSettings& settings) {
  for (int i = 0; i < run.addressCount; ++i) SetAddressPort(run.addresses[i], settings.port);
  PrintConnecting(run, run.addresses[0]);
  ComposeTurnRequest(run, settings);
  std::fflush(stdout);
  int winner = 0;
  std::uint32_t limitMs = run.limit->Bound(settings.connectTimeoutMs);
  run.timing.Begin(Phase::Connect);
  int connected = ConnectFirst(run.addresses, run.addressCount, limitMs, run.socket, &winner);
  run.timing.End(Phase::Connect);
  if (connected != 0) return connected;
  if (winner != 0) PrintConnecting(run, run.addresses[winner]);
  if (int code = SetReceiveTimeout(run.socket.handle, settings.ioTimeoutMs)) return code;
  return SetSendTimeout(run.socket.handle, settings.ioTimeoutMs);
}

// The name the body is saved under; it may point into run.urlPath.
const char* ChooseFileName(Run& run, const DownloadSettings& settings) {
  if (settings.fileName != nullptr) return settings.fileName;
  FreeString(&run.urlPath);
  ParseUrl(settings.url, nullptr, nullptr, nullptr, &run.urlPath, nullptr, nullptr);
  const char* name = FileNameOf(run.urlPath);
  return LocalFileName(IsEmpty(name) ? "index.htm" : name, &run.urlPath);
}

// Says why a body whose reads succeeded is not whole; nothing when it is.
void PrintIncomplete(const BodyOutcome& outcome, const HttpContent& body) {
  switch (outcome.incomplete) {
    case Incomplete::No:
      break;
    case Incomplete::BeforeLength:
      std::printf("Error: Incomplete body: %llu of %llu bytes arrived.\r\n",
                  static_cast<unsigned long long>(outcome.bytes), static_cast<unsigned long long>(body.expectedLength));
      break;
    case Incomplete::BeforeLastChunk:
      std::puts("Error: Incomplete body: the connection closed before the last chunk.\r");
      break;
    case Incomplete::BadSizeLine:
      std::puts("Error: Incomplete body: invalid chunk size line.\r");
      break;
    case Incomplete::NoTlsNotice:
      std::puts("Error: Incomplete body: the TLS connection closed without notice.\r");
      break;
  }
  std::fflush(stdout);
}

// Where a response's body ends, as RFC 9112 section 6.3 has it: a Transfer-Encoding
// overrides any Content-Length, and an invalid Content-Length leaves no framing at all.
// The --transfer-encoding options stand in for the response's Transfer-Encoding.
struct BodyFraming {
  bool chunked = false;
  bool invalidLength = false;
  std::uint64_t length = kNoContentLength;  // not chunked: where the body ends; none: at the close
};

BodyFraming FramingOf(const char* header, TransferMode option) {
  BodyFraming framing;
  if (option == TransferMode::Chunked) {
    framing.chunked = true;
  } else if (option == TransferMode::Unspecified && HasTransferEncoding(header)) {
    // Any coding but chunked last: the body runs to the close.
    framing.chunked = GetTransferEncoding(header) == TransferMode::Chunked;
  } else {
    framing.invalidLength = ReadContentLength(header, &framing.length) == LengthField::Invalid;
  }
  return framing;
}

// The saving line, then the file takes that name (keep gives whether it did): the error
// line when it did not.
template <typename Keep>
void SaveAs(Run& run, const char* name, const char* suffix, Keep keep) {
  std::printf("[Saving file as %s%s]\r\n", name, suffix);
  std::fflush(stdout);
  if (keep()) return;
  PrintLine("Error: Cannot save the file.\r");
  Fail(run, kExitSave);
}

// The file for a body: the taken part at its end for the rest of it (resumed), the taken part
// emptied for the whole resource again, or a new temporary.
bool OpenBodyFile(Run& run, const char* name, const ContentRange* resumed) {
  if (resumed != nullptr) return true;
  if (run.file.resuming() && run.partOf == name) return run.file.StartOver();
  return run.file.Open(name);
}

// Whether the file now holds the whole resource: the body ended as its framing says and,
// after a part, it was the rest of the resource.
bool IsWhole(const BodyOutcome& outcome, const ContentRange* resumed) {
  if (outcome.failed() || outcome.incomplete != Incomplete::No) return false;
  if (resumed == nullptr) return true;
  if (resumed->first + outcome.bytes != resumed->last + 1) return false;
  return resumed->length == kUnknownRangeLength || resumed->last + 1 == resumed->length;
}

void SaveBody(Run& run, const DownloadSettings& settings, const BodyFraming& framing,
              const ContentRange* resumed = nullptr) {
  std::uint64_t total = kUnknownTotal;
  if (framing.chunked) {
    run.content.chunked = true;
  } else if (framing.length != kNoContentLength) {
    run.content.expectedLength = framing.length;
    total = framing.length;
  }
  std::uint64_t already = 0;
  if (resumed != nullptr) {
    already = resumed->first;
    total = resumed->length != kUnknownRangeLength ? resumed->length : kUnknownTotal;
  }
  // The body goes into the file as it arrives. When nothing can be written there, it is
  // not read at all.
  const char* name = ChooseFileName(run, settings);
  SavedFile& file = run.file;
  bool opened = OpenBodyFile(run, name, resumed);
  BodyOutcome outcome;
  if (opened) {
    // Kept with a part, so that a later run can tell whether the rest still belongs to it.
    std::string validator = ResponseValidator(TextOf(run.header));
    if (resumed == nullptr || !validator.empty()) file.SetValidator(validator.c_str());
    run.content.sink = &file;
    std::fflush(stdout);
    Progress progress(StandardErrorDevice());
    if (progress.active()) {
      run.content.progress = ReportBodyLength;
      run.content.progressContext = &progress;
      progress.Start(total, already);
    }
    run.content.lastOnConnection = true;  // nothing more is read from it, whatever -H said of Connection
    outcome = run.content.ReceiveBody(run.socket);
    run.timing.BodyEnded(outcome.bytes);
    progress.Finish();  // gone before anything more is printed
    run.content.progress = nullptr;
    run.content.sink = nullptr;
    if (outcome.outOfMemory) {
      PrintLine("Error: Not enough memory for the body.\r");
      Fail(run, kExitSave);
      return;
    }
    // A failed read has its own line, and it is the only one.
    if (outcome.error != 0) {
      FailWait(run, outcome.error, kExitConversation);
    } else {
      if (outcome.incomplete != Incomplete::No) Fail(run, kExitBody);
      PrintIncomplete(outcome, run.content);
    }
  }

  // A body that broke off is kept beside the file, as far as it came; one the file refused
  // is not kept at all.
  bool part = opened && !outcome.sinkFailed && !IsWhole(outcome, resumed) && file.keepsPart();
  if (part) Fail(run, kExitBody);  // also the rest of a part that does not end the resource
  SaveAs(run, name, part ? kPartSuffix : "",
         [&] { return opened && !outcome.sinkFailed && (part ? file.KeepPart() : file.Keep()); });
}

// The answer to a request for the rest of a part: 206 with the rest, or 416 when the part
// was whole already.
void ResumeBody(Run& run, const DownloadSettings& settings, std::int32_t status, const BodyFraming& framing) {
  ContentRange range = ParseContentRange(TextOf(run.header));
  std::uint64_t size = run.file.partSize();
  if (status == 416 && range.valid && range.unsatisfied && range.length == size) {
    SaveAs(run, run.partOf.c_str(), "", [&] { return run.file.Keep(); });
    return;
  }
  if (status == 416 || !range.valid || range.unsatisfied || range.first != size) {
    // The part goes back as it was when the run ends.
    PrintLine("Error: The server resumed at another offset.\r");
    Fail(run, kExitConversation);
    return;
  }
  SaveBody(run, settings, framing, &range);
}

// --continue: the part an earlier run left of this name is the run's own until it ends.
void TakePart(Run& run, const DownloadSettings& settings) {
  const char* name = ChooseFileName(run, settings);
  if (run.file.TakePart(name)) run.partOf = name;
}

// Points the run at the Location of a redirection response, resolved against the URL
// that the response came from.
Next FollowRedirection(Run& run, DownloadSettings& settings) {
  if (++run.redirections > settings.maxRedirects) {
    PrintLine("Error: Too many redirections.\r");
    Fail(run, kExitRedirection);
    return Next::End;
  }
  FreeString(&run.location);
  run.location = FindHeaderField(TextOf(run.header), "Location:");
  char* scheme = nullptr;
  char* host = nullptr;
  char* target = nullptr;
  std::uint16_t port = 0;
  UrlFlags flags;
  if (IsEmpty(run.location) ||
      !ResolveReference(run.path, run.location, &scheme, &host, &port, &target, &flags)) {
    PrintLine("Error: No valid hostname.\r");
    Fail(run, kExitRedirection);
    return Next::End;
  }
  const char* failure = nullptr;
  if (scheme != nullptr && !IsHttp(scheme)) {
    failure = "Error: Cannot follow a redirection to another scheme.\r";
  } else if (flags.badPort) {
    failure = "Error: Invalid port in the URL.\r";
  } else if ((scheme != nullptr || host != nullptr) && IsEmpty(host)) {
    // "http:/x" names no host (no "//"), and "http://" or "///x" an empty one.
    failure = "Error: No valid hostname.\r";
  }
  if (failure != nullptr) {
    PrintLine(failure);
    Fail(run, kExitRedirection);
    FreeString(&scheme);
    FreeString(&host);
    FreeString(&target);
    return Next::End;
  }
  if (host != nullptr) {
    // A new authority: the scheme of the Location, or the current one for "//host".
    if (scheme != nullptr) run.secure = IsHttps(scheme);
    if (settings.addressGiven && SameHost(host, run.urlHost)) {
      UseGivenAddress(run);
    } else if (!SameHost(host, run.host) || flags.hostLiteral != run.hostLiteral) {
      run.addressCount = 0;
    }
    settings.port = port != 0 ? port : DefaultPort(run);
    FreeString(&run.host);
    run.host = host;
    run.hostLiteral = flags.hostLiteral;
  }
  FreeString(&scheme);
  FreeString(&run.path);
  run.path = target;
  run.header.Clear();
  run.socket.Close();
  return Next::Turn;
}

// Receives and prints one response header: false when the run ends with it (a failed read,
// a header cut short or too large), which nothing is then dispatched on.
bool ReceiveResponseHeader(Run& run) {
  HeaderOutcome outcome = run.header.ReceiveHeader(run.socket);
  run.timing.HeaderEnded();
  std::puts("[Response]\r");
  const char* text = TextOf(run.header);
  PrintNetwork(run, text);
  std::fflush(stdout);
  if (outcome.error == 0 && outcome.end == HeaderEnd::Complete) return true;
  // A header cut in a line: the error line starts a line of its own.
  std::size_t size = std::strlen(text);
  if (size != 0 && text[size - 1] != '\n') std::fputs("\r\n", stdout);
  if (outcome.error != 0) {
    FailWait(run, outcome.error, kExitConversation);
  } else if (outcome.end == HeaderEnd::TooLarge) {
    PrintLine("Error: Response header too large.\r");
    Fail(run, kExitConversation);
  } else {
    PrintLine("Error: Incomplete response header.\r");
    Fail(run, kExitConversation);
  }
  return false;
}

bool IsSuccess(std::int32_t status) { return (status >= 200 && status <= 299) || status == 300; }

// RFC 9110: a 1xx, 204 or 304 response has no body, whatever its header announces.
bool HasBody(std::int32_t status) { return status >= 200 && status != 204 && status != 304; }

// What follows a final response's header: the redirection, the body saved, or the end.
Next Dispatch(Run& run, DownloadSettings& settings, std::int32_t status) {
  bool redirection = status == 301 || status == 302 || status == 303 || status == 305 || status == 307 || status == 308;
  // The answer to a resumed request: the rest of the part, or that the part is whole.
  bool resumed = (status == 206 || status == 416) && run.file.resuming() && settings.method != Method::Head;
  if (!redirection && !IsSuccess(status) && !resumed) Fail(run, kExitStatusCode);
  // A HEAD response ends at its header, whatever it announces: no byte after it is read,
  // and no length of a body matters.
  if (settings.method == Method::Head) return redirection ? FollowRedirection(run, settings) : Next::End;
  bool body = status == 200 || status == 203 || status == 300 || (settings.saveAny && HasBody(status));
  if (!body && !redirection && !resumed) return Next::End;
  // A message whose length cannot be known is not acted on, nor is its body saved.
  BodyFraming framing = FramingOf(TextOf(run.header), settings.transferMode);
  if (framing.invalidLength) {
    PrintLine("Error: Invalid Content-Length.\r");
    Fail(run, kExitConversation);
    return Next::End;
  }
  if (redirection) return FollowRedirection(run, settings);
  if (resumed) {
    ResumeBody(run, settings, status, framing);
    return Next::End;
  }
  if (status == 300) settings.fileName = "index300.htm";
  SaveBody(run, settings, framing);
  return Next::End;
}

Next RunTurn(Run& run, DownloadSettings& settings) {
  // Only the command-line URL can lack a host: a Location without one ends its own turn.
  if (IsEmpty(run.host)) {
    PrintLine("Error: No valid hostname.\r");
    Fail(run, kExitCommandLine);
    return Next::End;
  }
  if (EndsForMaxTime(run)) return Next::End;
  if (IsEmpty(run.path)) {
    FreeString(&run.path);
    run.path = DupString("/");
  }
  if (run.addressCount == 0) {
    // -a stands for the command-line URL's host only.
    if (!settings.addressGiven || !SameHost(run.host, run.urlHost)) {
      PrintHostLine("Resolving hostname ", run, "\r\n");
      std::fflush(stdout);
      char* name = ResolverName(run);
      if (name == nullptr) {
        PrintError(ws::WSA_NOT_ENOUGH_MEMORY);
        Fail(run, kExitResolve);
        return Next::End;
      }
      run.timing.Begin(Phase::Resolve);
      run.addressCount = ResolveHostAddresses(name, run.hostLiteral, run.addresses, kMaxHostAddresses);
      run.timing.End(Phase::Resolve);
      FreeString(&name);
    }
    if (run.addressCount == 0) {
      PrintError(NoAddressReason());
      Fail(run, kExitResolve);
      return Next::End;
    }
    // A resolver's wait cannot be cut short; the run ends once it is over.
    if (EndsForMaxTime(run)) return Next::End;
  }
  if (int code = OpenConnection(run, settings)) {
    FailWait(run, code, kExitConnect);
    return Next::End;
  }
  if (run.secure) {
    // The name checked is the URL's, also when -a gave the address.
    char reason[kTlsReasonSize];
    char* name = CertificateName(run);
    TlsPeer peer;
    run.timing.Begin(Phase::Tls);
    int code = name != nullptr ? run.socket.StartTls(name, reason, sizeof reason, &peer) : ws::WSA_NOT_ENOUGH_MEMORY;
    run.timing.End(Phase::Tls);
    FreeString(&name);
    PrintTlsBlock(peer);
    if (code != 0) {
      if (code == kTlsFailed) {
        std::printf("Error: TLS: %s\r\n", reason);
        std::fflush(stdout);
        Fail(run, kExitTls);
      } else {
        // A handshake that the server lets go silent is a conversation that broke.
        FailWait(run, code, code == ws::WSAETIMEDOUT ? kExitConversation : kExitTls);
      }
      return Next::End;
    }
  }

  std::puts("[Request]\r");
  PrintVerbatim(run.header.data);
  std::fflush(stdout);
  // Wait starts with the one send of the request: the server may have the request before
  // the send returns (seen under Wine), and its think time must never show shorter.
  run.timing.Begin(Phase::Wait);
  run.socket << run.header;
  if (run.header.error != 0) {
    FailWait(run, run.header.error, kExitConversation);
    return Next::End;
  }
  std::int32_t status = -1;
  do {
    // An interim response (100 Continue, 103 Early Hints) is followed by the final one.
    if (!ReceiveResponseHeader(run)) return Next::End;
    status = ParseStatusCode(TextOf(run.header));
  } while (status >= 100 && status <= 199 && status != 101);
  return Dispatch(run, settings, status);
}

}  // namespace

int RunDownload(DownloadSettings& settings) {
  // Before the run's objects, so that it bounds the last close too.
  RunLimit limit(settings.maxTimeMs, settings.ioTimeoutMs);
  Run run;
  run.limit = &limit;
  if (settings.address6.length != 0) {
    run.given = settings.address6;
  } else if (settings.address != kNoAddress) {
    run.given = Ipv4SocketAddress(settings.address, 0);
  }
  UseGivenAddress(run);
  run.timing = RunTiming(settings.timing);
  run.header.arrived = [](void* timing) { static_cast<RunTiming*>(timing)->FirstByte(); };
  run.header.arrivedContext = &run.timing;
  // One call: short of memory it writes nothing, so an https URL never goes out plain.
  char* scheme = nullptr;
  std::uint16_t port = 0;
  UrlFlags flags;
  SplitUrl(settings.url, &scheme, &run.host, &port, &run.path, &flags);
  run.secure = IsHttps(scheme);
  run.hostLiteral = flags.hostLiteral;
  FreeString(&scheme);
  // -n, or the default, stands for the port of a URL that names none; https has its own.
  if (port != 0) {
    settings.port = port;
  } else if (run.secure && settings.port == kDefaultPort) {
    settings.port = kSecurePort;
  }
  run.urlHost = DupString(run.host);
  run.urlSecure = run.secure;
  run.urlHostLiteral = run.hostLiteral;
  run.urlPort = settings.port;
  if (settings.resume) TakePart(run, settings);
  // Told before anything is resolved or sent: port 80 in place of 40000 would be another server.
  if (flags.badPort) {
    PrintLine("Error: Invalid port in the URL.\r");
    Fail(run, kExitCommandLine);
    return run.exitStatus;
  }
  for (Next next = Next::Turn; next == Next::Turn;) {
    run.timing.StartTurn();
    next = RunTurn(run, settings);
    run.timing.EndTurn();
  }
  run.timing.EndRun();
  std::fflush(stdout);
  return run.exitStatus;
}
