// tunnel.cc - an https turn through a proxy: CONNECT, and the proxy's answer, before TLS
// with the origin goes through the tunnel.
#include "app/console.h"
#include "app/proxy.h"
#include "app/request.h"
#include "text/header_fields.h"

bool OpenTunnel(Run& run, const DownloadSettings& settings) {
  TurnRecord& turn = run.turn();
  HttpHeader request;
  std::string proxyLine = ProxyLine(*run.proxy);
  ComposeConnect(request, run.host.get(), run.hostLiteral, settings.port, settings.userAgent, proxyLine.c_str());
  turn.proxyRequest = MaskedRequest(TextOf(request), run.proxy);
  ShowProxyRequest(run, turn);
  run.timing.Begin(Phase::Tunnel);
  run.socket << request;
  if (request.error != 0) {
    run.timing.End(Phase::Tunnel);
    FailWait(run, request.error, kExitConversation);
    return false;
  }
  // Read up to the header's empty line and no further: what follows is the origin's TLS.
  HttpHeader answer;
  std::int32_t status = -1;
  HeaderOutcome outcome;
  do {
    outcome = answer.ReceiveHeader(run.socket);
    turn.proxyResponse = TextOf(answer);
    bool whole = outcome.error == 0 && outcome.end == HeaderEnd::Complete;
    ShowProxyResponse(run, turn.proxyResponse, !whole);
    if (!whole) break;
    status = ParseStatusCode(turn.proxyResponse.c_str());
  } while (status >= 100 && status <= 199);
  run.timing.End(Phase::Tunnel);
  if (outcome.error != 0) {
    FailWait(run, outcome.error, kExitConversation);
  } else if (outcome.end == HeaderEnd::TooLarge) {
    FailWith(run, kExitConversation, "Error: Response header too large.");
  } else if (outcome.end != HeaderEnd::Complete) {
    FailWith(run, kExitConversation, "Error: Incomplete response header.");
  } else if (status < 200 || status > 299) {
    // A 407 too: the proxy asks for credentials that this run does not have.
    FailWith(run, kExitConnect, "Error: The proxy refused the tunnel.");
  } else {
    return true;
  }
  return false;
}
