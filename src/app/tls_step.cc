// tls_step.cc - the TLS handshake of an https turn, its [TLS] block, and what follows a
// certificate that is not trusted.
#include <cstring>

#include "app/console.h"
#include "net/sockets_platform.h"
#include "net/tls.h"

namespace {

// The host that a certificate must name: an IPv6 literal without its zone. Null when
// memory is short.
HeapText CertificateName(const Run& run) {
  HeapText name = CopyText(run.host.get());
  if (name != nullptr && run.hostLiteral) {
    if (char* zone = std::strchr(name.get(), '%')) *zone = '\0';
  }
  return name;
}

}  // namespace

bool StartTurnTls(Run& run, const DownloadSettings& settings) {
  // The name checked is the URL's, also when -a gave the address.
  char reason[kTlsReasonSize];
  HeapText name = CertificateName(run);
  TurnRecord& turn = run.turn();
  turn.tls.emplace();
  TlsPeer& peer = turn.tls->peer;
  run.timing.Begin(Phase::Tls);
  int code = name != nullptr ? run.socket.StartTls(name.get(), reason, sizeof reason, &peer, &settings.tls)
                             : ws::WSA_NOT_ENOUGH_MEMORY;
  run.timing.End(Phase::Tls);
  ShowTls(run, turn);
  if (code == 0) {
    // Only --insecure:on lets an untrusted certificate through; what failed stays on record.
    if (!peer.verifyError.empty()) {
      turn.tls->refusal = peer.verifyError;
      Say(run, Formatted("WARNING: The certificate is not trusted (%s); going on as --insecure:on asks.",
                         peer.verifyError.c_str()));
    }
    return true;
  }
  if (code == kTlsFailed) {
    turn.tls->refusal = reason;
    FailWith(run, kExitTls, Formatted("Error: TLS: %s", reason));
  } else {
    // A handshake that the server lets go silent is a conversation that broke.
    FailWait(run, code, code == ws::WSAETIMEDOUT ? kExitConversation : kExitTls);
  }
  return false;
}
