// exchange.cc - a turn's request sent and its response header received: the interim ones
// (100 Continue, 103 Early Hints) and then the final one.
#include <algorithm>
#include <cstring>

#include "app/console.h"
#include "text/header_fields.h"

namespace {

// Receives and prints one response header: false when the run ends with it (a failed read,
// a header cut short or too large), which nothing is then dispatched on.
bool ReceiveResponseHeader(Run& run, std::string* text, std::size_t limit) {
  HeaderOutcome outcome = run.header.ReceiveHeader(run.socket, limit);
  run.timing.HeaderEnded();
  *text = TextOf(run.header);
  bool whole = outcome.error == 0 && outcome.end == HeaderEnd::Complete;
  ShowResponse(run, *text, !whole);
  if (whole) return true;
  if (outcome.error != 0) {
    FailWait(run, outcome.error, kExitConversation);
  } else if (outcome.end == HeaderEnd::TooLarge) {
    FailWith(run, kExitConversation, "Error: Response header too large.");
  } else {
    FailWith(run, kExitConversation, "Error: Incomplete response header.");
  }
  return false;
}

}  // namespace

bool Exchange(Run& run, std::int32_t* status) {
  TurnRecord& turn = run.turn();
  // A request cut short by a lack of memory would ask for something else, or for nothing.
  if (run.header.fellShort) {
    FailWith(run, kExitConversation, "Error: Not enough memory for the request.");
    return false;
  }
  ShowRequest(run, turn);
  // Wait starts with the one send of the request: the server may have the request before
  // the send returns (seen under Wine), and its think time must never show shorter.
  run.timing.Begin(Phase::Wait);
  run.socket << run.header;
  if (run.header.error != 0) {
    FailWait(run, run.header.error, kExitConversation);
    return false;
  }
  // The interim responses and the final header share one bound, so that a server cannot
  // stream interim responses for as long as it likes.
  std::size_t left = kHeaderLimit;
  for (;;) {
    std::string text;
    bool whole = ReceiveResponseHeader(run, &text, left);
    std::int32_t code = whole ? ParseStatusCode(text.c_str()) : -1;
    // An interim response is followed by the final one.
    if (whole && code >= 100 && code <= 199 && code != 101) {
      left -= std::min(left, text.size());
      turn.interim.push_back(std::move(text));
      continue;
    }
    turn.header = std::move(text);
    turn.headerComplete = whole;
    if (whole && code != -1) turn.status = code;
    *status = code;
    return whole;
  }
}
