// turn_record.h - what the driver learns of a run, kept once as it happens: the console
// prints from it at the moments it is filled, and the report reads it at the end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/timing.h"
#include "net/tls.h"

// How a body's end was to be told.
enum class BodyFramingKind { None, Length, Chunked, Close };

struct BodyRecord {
  BodyFramingKind framing = BodyFramingKind::None;
  std::optional<std::uint64_t> length;  // the announced length, with framing Length
  std::uint64_t bytes = 0;              // the body's bytes that arrived (a resumed one: this turn's)
  bool complete = false;                // it ended as its framing says (and, resumed, ends the resource)
  std::string savedAs;                  // the name on the saving line, ".part" included; empty: not saved
};

struct TlsRecord {
  TlsPeer peer;        // what the handshake showed, as far as it came
  std::string refusal; // why the handshake or the certificate was refused; empty when it was not
};

struct TurnRecord {
  std::string url;                          // the turn's target, as scheme://host[:port]path
  std::string host;                         // as its URL writes it, without brackets
  bool hostLiteral = false;                 // an IPv6 address
  std::string address;                      // "ADDR:PORT" the conversation went over; empty: none
  std::vector<std::string> addressesTried;  // in the order tried, as "ADDR:PORT"
  std::string proxy;                        // "HOST:PORT" of the proxy the turn goes through; empty: none
  // Of an https turn through a proxy: the CONNECT request, its credentials masked as in
  // request below, and the proxy's last answer as it arrived, cut or whole.
  std::string proxyRequest;
  std::string proxyResponse;
  // The bytes sent (or to be sent), exactly, but the proxy's credentials as "Basic ****".
  std::string request;
  std::vector<std::string> interim;         // each 1xx header block, exactly as it arrived
  std::string header;                       // the final header block as it arrived, cut or whole
  bool headerComplete = false;
  std::optional<int> status;                // the final response's status code
  std::optional<TlsRecord> tls;             // an https turn's
  std::optional<std::uint64_t> phaseNs[kPhaseCount];  // each phase that happened
  std::optional<std::uint64_t> totalNs;     // the turn's whole time, once it ended
  std::optional<BodyRecord> body;           // a body that was read
  std::vector<std::string> errors;          // the turn's error and warning lines, without CR LF
};

struct RunRecord {
  std::string url;                 // the command-line URL as given
  std::vector<TurnRecord> turns;   // in order; the last one may be unfinished
  int exitStatus = 0;              // what --exit-status:on gives
  std::string error;               // the run's first error line, without CR LF; empty: none
  std::string saved;               // the name the body was finally saved under; empty: none
  std::optional<std::uint64_t> totalNs;  // the run's whole time, once it ended
};
