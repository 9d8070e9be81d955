// driver.h - what the units of the download driver share: the run's state, its record, and
// the steps of a turn (address and connection, TLS, exchange, redirection, saving).
#pragma once

#include <cstdint>
#include <string>

#include "app/download.h"
#include "app/saved_file.h"
#include "app/settings.h"
#include "app/timing.h"
#include "app/turn_record.h"
#include "http/body_framing.h"
#include "http/http_content.h"
#include "http/http_header.h"
#include "net/deadline.h"
#include "net/socket.h"
#include "net/socket_address.h"
#include "net/socket_library.h"
#include "text/heap_text.h"

inline constexpr std::uint32_t kNoAddress = 0xFFFFFFFFu;
inline constexpr std::uint16_t kDefaultPort = 80;
inline constexpr std::uint16_t kSecurePort = 443;

// Everything the run owns, released when the run ends, from wherever it ends.
struct Run {
  Run() = default;
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  ~Run() { socket.Close(); }  // the socket's owner closes it

  TurnRecord& turn() { return record.turns.back(); }
  const TurnRecord& turn() const { return record.turns.back(); }

  CSocket socket;
  HttpHeader header;
  HttpContent content;
  HeapText host;
  HeapText path;
  HeapText location;
  HeapText urlPath;
  HeapText urlHost;          // the command-line URL's host, the one that -a stands for
  bool hostLiteral = false;  // host stood in square brackets in its URL: an IPv6 address
  SocketAddress given;       // what -a gave; no address when it gave none or an invalid one
  SocketAddress addresses[kMaxHostAddresses];  // the current host's, in the order to try them
  int addressCount = 0;                        // 0: the turn resolves the host
  std::string addressesOf;  // the proxy or host whose resolution addresses holds; "": none to reuse
  const ProxyServer* proxy = nullptr;  // the current turn's (settings.proxies); null: direct
  int redirections = 0;
  bool secure = false;  // the current URL's scheme is https: TLS after the connect
  bool showControls = false;  // network text gets caret notation (standard output is a terminal)
  // The command-line URL's origin, with urlHost: -H credentials go there only.
  bool urlSecure = false;
  bool urlHostLiteral = false;
  std::uint16_t urlPort = 0;
  Deadline* limit = nullptr;  // --max-time; also the socket's deadline
  // The connect and idle limits in seconds, as their lines name them.
  std::string connectSeconds;
  std::string idleSeconds;
  bool connectLimitReached = false;  // the last connect ran out of its limit, not the system's
  RunTiming timing;
  SavedFile file;      // the body's; from the start of the run when it resumes a part
  SavedFile fresh;     // a new body's beside a taken part, which it replaces only when better
  std::string partOf;  // the name whose part the run resumes
  // A 206 or 416 came from another resource than the part's: the turns that follow ask for
  // the whole resource.
  bool wholeAsked = false;
  bool asksForRest() const { return file.resuming() && !wholeAsked; }
  RunRecord record;    // what the run learnt, turn by turn; record.exitStatus is the run's
  const RunWatch* watch = nullptr;
};

// A moment of the record: the watch, when there is one, is told.
void Moment(const Run& run);

enum class Next { End, Turn };

// The first failure of the run decides its exit status.
void Fail(Run& run, int status);

// An error line of the run (without its CR LF): recorded, printed and flushed.
void Say(Run& run, const std::string& line);
// The same, and the run fails with status.
void FailWith(Run& run, int status, const std::string& line);
// "Error(CODE): TEXT" for a socket error code, and the run fails with status.
void FailCode(Run& run, int status, int code);
// Which limit a wait was under: a time-out of its own names it in a second line.
enum class WaitLimit { Idle, Connect };
// A wait that failed with code: a time-out that --max-time caused says so instead.
void FailWait(Run& run, int code, int status, WaitLimit limit = WaitLimit::Idle);
// The run's time is up: its own line, and the conversation counts as broken.
bool EndsForMaxTime(Run& run);

const char* TextOf(const CStream& stream);
bool SameHost(const char* a, const char* b);
bool IsEmpty(const char* text);
bool IsHttps(const char* scheme);
std::uint16_t DefaultPort(const Run& run);

// Address and connection (connection.cc).
void UseGivenAddress(Run& run);
// Resolves the turn's host unless an address is known: false when the run ends.
bool FindAddresses(Run& run, const DownloadSettings& settings);
// Connects to the first address that answers and composes the request: 0 or the error code.
int OpenConnection(Run& run, const DownloadSettings& settings);
// The TLS handshake of an https turn (tls_step.cc), and its [TLS] block: false when the
// run ends. With --insecure:on an untrusted certificate gives a warning and the turn goes on.
bool StartTurnTls(Run& run, const DownloadSettings& settings);

// The tunnel through the turn's proxy to an https origin (tunnel.cc): the CONNECT request
// and the proxy's answer, each in its block: false when the run ends.
bool OpenTunnel(Run& run, const DownloadSettings& settings);

// The exchange (exchange.cc): the request sent, interim headers passed over, the final one
// received: false when the run ends; *status is the final one's.
bool Exchange(Run& run, std::int32_t* status);

// Redirection (redirection.cc).
Next FollowRedirection(Run& run, DownloadSettings& settings);

// Saving and resuming (saving.cc).
void TakePart(Run& run, const DownloadSettings& settings);
// success: the body is the resource (IsSuccess); any other touches no part.
void SaveBody(Run& run, const DownloadSettings& settings, bool success, const ResponseBody& framing);
// The answer to a request for the rest of a part; Next::Turn when it came from another
// resource, and the whole one is asked for on a new turn.
Next ResumeBody(Run& run, const DownloadSettings& settings, std::int32_t status, const ResponseBody& framing);
