// download.cc - the download driver: one run from the URL to the saved file, in turns.
#include "app/download.h"

#include <cstring>

#include "app/console.h"
#include "app/terminal.h"
#include "net/sockets_platform.h"
#include "net/tls.h"
#include "text/ascii_case.h"
#include "text/header_fields.h"
#include "text/url.h"
#include "text/visible_text.h"

void Fail(Run& run, int status) {
  if (run.record.exitStatus == kExitSuccess) run.record.exitStatus = status;
}

void Moment(const Run& run) {
  if (run.watch != nullptr && run.watch->moment != nullptr) run.watch->moment(run.watch->context, run.record);
}

void Say(Run& run, const std::string& line) {
  if (!run.record.turns.empty()) run.turn().errors.push_back(line);
  if (run.record.error.empty()) run.record.error = line;
  // A line may carry a server's bytes (a TLS library's reason names what it was shown).
  ShowLine(run.showControls ? VisibleText(line) : line);
}

void FailWith(Run& run, int status, const std::string& line) {
  Say(run, line);
  Fail(run, status);
}

void FailCode(Run& run, int status, int code) {
  FailWith(run, status, Formatted("Error(%d): %s", code, SocketErrorText(code)));
}

bool EndsForMaxTime(Run& run) {
  if (!run.limit->Expired()) return false;
  FailWith(run, kExitConversation, "Error: The run took longer than --max-time.");
  return true;
}

void FailWait(Run& run, int code, int status, WaitLimit limit) {
  if (code == ws::WSAETIMEDOUT && EndsForMaxTime(run)) return;
  FailCode(run, status, code);
  if (code != ws::WSAETIMEDOUT) return;
  if (limit == WaitLimit::Idle) {
    Say(run, Formatted("Error: No byte for %s s (--idle-timeout).", run.idleSeconds.c_str()));
  } else if (run.connectLimitReached) {
    Say(run, Formatted("Error: No connection within %s s (--connect-timeout).", run.connectSeconds.c_str()));
  }
}

const char* TextOf(const CStream& stream) { return stream.data != nullptr ? stream.data : ""; }

bool SameHost(const char* a, const char* b) {
  return a != nullptr && b != nullptr && EqualIgnoringCase(a, std::strlen(a), b, std::strlen(b));
}

bool IsEmpty(const char* text) { return text == nullptr || text[0] == '\0'; }

bool IsHttps(const char* scheme) { return SameHost(scheme, "https"); }

std::uint16_t DefaultPort(const Run& run) { return run.secure ? kSecurePort : kDefaultPort; }

namespace {

// A limit's seconds as its option gave them; else (the default, or a test's own) the
// milliseconds as seconds: "30", "0.25".
std::string LimitSeconds(const char* given, std::uint32_t ms) {
  if (given != nullptr) return given;
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    text += Formatted(".%03u", static_cast<unsigned>(ms % 1000));
    while (text.back() == '0') text.pop_back();
  }
  return text;
}

// The turn's target as a URL would name it, for the record.
std::string TurnUrl(const Run& run, std::uint16_t port) {
  std::string url = run.secure ? "https://" : "http://";
  if (run.hostLiteral) url += '[';
  url += run.host.get();
  if (run.hostLiteral) url += ']';
  if (port != DefaultPort(run)) url.append(":").append(std::to_string(port));
  url += run.path.get();
  return url;
}

// What follows a final response's header: the redirection, the body saved, or the end.
Next Dispatch(Run& run, DownloadSettings& settings, std::int32_t status) {
  bool redirection = IsRedirection(status);
  bool head = settings.method == Method::Head;
  // The answer to a resumed request: the rest of the part, or that the part is whole.
  bool resumed = (status == 206 || status == 416) && run.asksForRest() && !head;
  if (!redirection && !IsSuccess(status) && !resumed) Fail(run, kExitStatusCode);
  // A HEAD response ends at its header, whatever it announces: no byte after it is read,
  // and no length of a body matters.
  if (head) return redirection ? FollowRedirection(run, settings) : Next::End;
  bool body = status == 200 || status == 203 || status == 300 || (settings.saveAny && HasBody(status));
  if (!body && !redirection && !resumed) return Next::End;
  // A message whose length cannot be known is not acted on, nor is its body saved.
  ResponseBody framing = BodyOf(status, head, TextOf(run.header), settings.transferMode);
  if (framing.end == BodyEnd::InvalidLength) {
    FailWith(run, kExitConversation, "Error: Invalid Content-Length.");
    return Next::End;
  }
  if (redirection) return FollowRedirection(run, settings);
  if (resumed) return ResumeBody(run, settings, status, framing);
  if (status == 300 && !BodyToStandardOutput(settings)) settings.fileName = "index300.htm";
  SaveBody(run, settings, IsSuccess(status), framing);
  return Next::End;
}

Next RunTurn(Run& run, DownloadSettings& settings) {
  // Only the command-line URL can lack a host: a Location without one ends its own turn.
  if (IsEmpty(run.host.get())) {
    FailWith(run, kExitCommandLine, "Error: No valid hostname.");
    return Next::End;
  }
  if (EndsForMaxTime(run)) return Next::End;
  if (IsEmpty(run.path.get())) run.path = CopyText("/");
  // Before the turn's first phase: loading the library and reading its trust store are no
  // part of the handshake that TLS times.
  if (run.secure) TlsPrepare();
  TurnRecord& turn = run.turn();
  turn.host = run.host.get();
  turn.hostLiteral = run.hostLiteral;
  if (run.path != nullptr) turn.url = TurnUrl(run, settings.port);
  Moment(run);
  if (!FindAddresses(run, settings)) return Next::End;
  if (int code = OpenConnection(run, settings)) {
    FailWait(run, code, kExitConnect, WaitLimit::Connect);
    return Next::End;
  }
  if (run.secure && run.proxy != nullptr && !OpenTunnel(run, settings)) return Next::End;
  Moment(run);
  if (run.secure && !StartTurnTls(run, settings)) return Next::End;
  Moment(run);
  std::int32_t status = -1;
  if (!Exchange(run, &status)) return Next::End;
  Moment(run);
  return Dispatch(run, settings, status);
}

}  // namespace

int RunDownload(DownloadSettings& settings, RunRecord* record, const RunWatch* watch) {
  // Before the run's objects, so that it bounds the last close too.
  Deadline limit(settings.maxTimeMs, settings.ioTimeoutMs);
  Run run;
  run.limit = &limit;
  run.connectSeconds = LimitSeconds(settings.connectTimeoutText, settings.connectTimeoutMs);
  run.idleSeconds = LimitSeconds(settings.ioTimeoutText, settings.ioTimeoutMs);
  run.socket.deadline = &limit;  // every turn's, TLS included
  run.watch = watch;
  // Control bytes are shown in caret notation where the console is a terminal.
  run.showControls = ConsoleStream() == stderr ? StandardErrorIsTerminal() : StandardOutputIsTerminal();
  run.record.url = settings.url != nullptr ? settings.url : "";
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
  HeapText scheme;
  std::uint16_t port = 0;
  UrlFlags flags;
  SplitUrl(settings.url, TextOut(scheme), TextOut(run.host), &port, TextOut(run.path), &flags);
  run.secure = IsHttps(scheme.get());
  run.hostLiteral = flags.hostLiteral;
  // -n, or the default, stands for the port of a URL that names none; https has its own.
  if (port != 0) {
    settings.port = port;
  } else if (run.secure && settings.port == kDefaultPort) {
    settings.port = kSecurePort;
  }
  run.urlHost = CopyText(run.host.get());
  run.urlSecure = run.secure;
  run.urlHostLiteral = run.hostLiteral;
  run.urlPort = settings.port;
  // A body on standard output keeps no part to resume from.
  if (settings.resume && !BodyToStandardOutput(settings)) TakePart(run, settings);
  // Told before anything is resolved or sent: port 80 in place of 40000 would be another server.
  if (flags.badPort) {
    FailWith(run, kExitCommandLine, "Error: Invalid port in the URL.");
  } else {
    for (Next next = Next::Turn; next == Next::Turn;) {
      run.record.turns.emplace_back();
      run.timing.StartTurn();
      next = RunTurn(run, settings);
      run.timing.EndTurn(&run.turn());
      Moment(run);
    }
    run.timing.EndRun(&run.record);
    ConsoleFlush();
  }
  int status = run.record.exitStatus;
  if (record != nullptr) *record = std::move(run.record);
  return status;
}
