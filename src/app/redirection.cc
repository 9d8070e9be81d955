// redirection.cc - a redirection response points the run at its Location.
#include "app/console.h"
#include "text/header_fields.h"
#include "text/url.h"

namespace {

bool IsHttp(const char* scheme) { return SameHost(scheme, "http") || IsHttps(scheme); }

}  // namespace

// The Location is resolved against the URL that the response came from.
Next FollowRedirection(Run& run, DownloadSettings& settings) {
  if (++run.redirections > settings.maxRedirects) {
    FailWith(run, kExitRedirection, "Error: Too many redirections.");
    return Next::End;
  }
  run.location.reset(FindHeaderField(TextOf(run.header), "Location:"));
  HeapText scheme;
  HeapText host;
  HeapText target;
  std::uint16_t port = 0;
  UrlFlags flags;
  if (IsEmpty(run.location.get()) ||
      !ResolveReference(run.path.get(), run.location.get(), TextOut(scheme), TextOut(host), &port, TextOut(target),
                        &flags)) {
    FailWith(run, kExitRedirection, "Error: No valid hostname.");
    return Next::End;
  }
  const char* failure = nullptr;
  if (scheme != nullptr && !IsHttp(scheme.get())) {
    failure = "Error: Cannot follow a redirection to another scheme.";
  } else if (flags.badPort) {
    failure = "Error: Invalid port in the URL.";
  } else if ((scheme != nullptr || host != nullptr) && IsEmpty(host.get())) {
    // "http:/x" names no host (no "//"), and "http://" or "///x" an empty one.
    failure = "Error: No valid hostname.";
  }
  if (failure != nullptr) {
    FailWith(run, kExitRedirection, failure);
    return Next::End;
  }
  if (host != nullptr) {
    // A new authority: the scheme of the Location, or the current one for "//host".
    if (scheme != nullptr) run.secure = IsHttps(scheme.get());
    if (settings.addressGiven && SameHost(host.get(), run.urlHost.get())) {
      UseGivenAddress(run);
    } else if (!SameHost(host.get(), run.host.get()) || flags.hostLiteral != run.hostLiteral) {
      run.addressCount = 0;
    }
    settings.port = port != 0 ? port : DefaultPort(run);
    run.host = std::move(host);
    run.hostLiteral = flags.hostLiteral;
  }
  run.path = std::move(target);
  run.header.Clear();
  run.socket.Close();
  return Next::Turn;
}
