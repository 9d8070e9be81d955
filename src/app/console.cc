// console.cc - what the driver prints. Each block goes out whole when it is printed: a reader
// on a pipe sees an interim response, or the line that tells why the run ended, while the
// run waits on the network.
#include "app/console.h"

#include <cstdarg>
#include <cstring>

#include "app/terminal.h"
#include "app/tls_block.h"
#include "text/visible_text.h"

namespace {

std::FILE* stream = nullptr;  // standard output until chosen
bool quiet = false;

void Write(const char* text) { ConsoleWrite(text, std::strlen(text)); }

// A console line that names the host as its URL writes it: an IPv6 address in brackets.
// The host may come from a Location. Through a proxy, the line names the proxy.
void WriteHost(const Run& run) {
  bool literal = run.proxy != nullptr ? run.proxy->hostLiteral : run.hostLiteral;
  if (literal) Write("[");
  ShowNetwork(run.showControls, run.proxy != nullptr ? run.proxy->host.c_str() : run.host.get());
  if (literal) Write("]");
}

void WriteHeader(const Run& run, const char* title, const std::string& header, bool cut) {
  if (quiet) return;
  Write(title);
  ShowNetwork(run.showControls, header.c_str());
  ConsoleFlush();
  // A header cut in a line: the error line starts a line of its own.
  if (cut && !header.empty() && header.back() != '\n') Write("\r\n");
}

}  // namespace

std::string Formatted(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::va_list again;
  va_copy(again, arguments);
  int size = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  std::string text;
  if (size > 0) {
    text.resize(static_cast<std::size_t>(size) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.pop_back();
  }
  va_end(again);
  return text;
}

void SetConsoleStream(std::FILE* chosen) {
  stream = chosen;
  SavedFile::TellInterruptsOn(chosen);  // its line is the console's too
}

void SetConsoleQuiet(bool on) { quiet = on; }

std::FILE* ConsoleStream() { return stream != nullptr ? stream : stdout; }

// Standard output's writer gives a Windows console its own text.
void ConsoleWrite(const char* bytes, std::size_t count) {
  if (stream == nullptr) {
    WriteStandardOutput(bytes, count);
  } else {
    std::fwrite(bytes, 1, count, stream);
  }
}

void ConsoleFlush() {
  if (stream == nullptr) {
    FlushStandardOutput();
  } else {
    std::fflush(stream);
  }
}

// On a terminal every control a server could hide in its bytes is shown (VisibleText), so
// that it can neither drive the terminal nor draw over a line. Elsewhere every byte goes out
// as it came: network text is data, never a format.
void ShowNetwork(bool showControls, std::string_view text) {
  if (!showControls) {
    ConsoleWrite(text.data(), text.size());
    return;
  }
  std::string shown = VisibleText(text);
  ConsoleWrite(shown.data(), shown.size());
}

void ShowNetwork(bool showControls, const char* text) {
  if (text != nullptr) ShowNetwork(showControls, std::string_view(text));
}

void ShowLine(const std::string& line) {
  ConsoleWrite(line.data(), line.size());
  Write("\r\n");
  ConsoleFlush();
}

void ShowResolving(const Run& run) {
  if (quiet) return;
  Write("Resolving hostname ");
  WriteHost(run);
  Write("\r\n");
  ConsoleFlush();
}

void ShowConnecting(const Run& run, const std::string& address) {
  if (quiet) return;
  Write("Connecting to ");
  WriteHost(run);
  Write(" (");
  ConsoleWrite(address.data(), address.size());
  Write(")\r\n\r\n");
}

void ShowTls(const Run& run, const TurnRecord& turn) {
  if (quiet) return;
  if (!turn.tls) return;
  ShowNetwork(run.showControls, TlsBlock(turn.tls->peer));
  ConsoleFlush();
}

void ShowRequest(const Run& run, const TurnRecord& turn) {
  if (quiet) return;
  Write("[Request]\r\n");
  // It may carry a server's bytes: an If-Range from the ETag that an earlier run kept.
  ShowNetwork(run.showControls, turn.request);
  ConsoleFlush();
}

void ShowProxyRequest(const Run& run, const TurnRecord& turn) {
  if (quiet) return;
  Write("[Proxy request]\r\n");
  ShowNetwork(run.showControls, turn.proxyRequest);
  ConsoleFlush();
}

void ShowResponse(const Run& run, const std::string& header, bool cut) {
  WriteHeader(run, "[Response]\r\n", header, cut);
}

void ShowProxyResponse(const Run& run, const std::string& header, bool cut) {
  WriteHeader(run, "[Proxy response]\r\n", header, cut);
}

void ShowSaving(const BodyRecord& body) {
  if (quiet) return;
  Write("[Saving file as ");
  ConsoleWrite(body.savedAs.data(), body.savedAs.size());
  Write("]\r\n");
  ConsoleFlush();
}

void ShowBlock(const std::string& text) {
  ConsoleWrite(text.data(), text.size());
  ConsoleFlush();
}
