// report.cc - the JSON report of a run, read from the run's record.
#include "app/report.h"

#include <cstdint>

#include "app/settings.h"
#include "net/certificate_algorithms.h"
#include "net/certificate_text.h"
#include "text/header_fields.h"
#include "text/json_writer.h"

#ifndef QUORP_VERSION
#error "QUORP_VERSION names the program's version"
#endif

namespace {

// Indexed like turn.phaseNs: WriteTiming pairs the two by position, so a reordered phase needs its
// key moved here too, or its time is reported under another phase's name.
const char* const kPhaseKeys[kPhaseCount] = {"resolve", "connect", "tls", "wait", "header", "body", "tunnel"};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Takes spaces and tabs off both ends. The second loop stops at begin, so a text of blanks alone
// gives an empty string rather than a range that runs backwards.
std::string Trimmed(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// Nanoseconds as milliseconds to the microsecond, as the [Timing] block has them.
void WriteMilliseconds(JsonWriter& json, const std::optional<std::uint64_t>& ns) {
  // Null tells a time that was not measured from one that was measured as zero.
  if (!ns) {
    json.Null();
    return;
  }
  // A JSON number has no room for a unit, so the text is cut at its first space; a text without a
  // space is kept whole.
  std::string text = Milliseconds(*ns);
  json.RawNumber(text.substr(0, text.find(' ')));
}

// An empty text is none.
void OptionalText(JsonWriter& json, const char* name, const std::string& text) {
  if (text.empty()) {
    json.Key(name);
    json.Null();
  } else {
    json.Text(name, text);
  }
}

// "2026-12-20 10:00:00 GMT" as ISO 8601 UTC, "2026-12-20T10:00:00Z"; null when invalid.
void WriteTime(JsonWriter& json, const char* name, const std::string& gmt) {
  json.Key(name);
  // Ten characters of date, a separator, eight of time and " GMT" make 23, with the suffix at 19.
  // Only the length and the suffix are tested, which also keeps the substr offsets below in range;
  // the digits are copied as they are.
  if (gmt.size() != 23 || gmt.compare(19, 4, " GMT") != 0) {
    json.Null();
    return;
  }
  json.String(gmt.substr(0, 10) + "T" + gmt.substr(11, 8) + "Z");
}

void WriteTls(JsonWriter& json, const TurnRecord& turn) {
  json.Key("tls");
  if (!turn.tls) {
    json.Null();
    return;
  }
  const TlsRecord& tls = *turn.tls;
  json.BeginObject();
  OptionalText(json, "protocol", tls.peer.protocol);
  OptionalText(json, "cipher", tls.peer.cipher);
  CertificateText certificate;
  // Parsing is tried only when the peer's certificate has bytes; readable later decides between a
  // list of names and null.
  bool readable = !tls.peer.certificate.empty() &&
                  DescribeCertificate(tls.peer.certificate.data(), tls.peer.certificate.size(), &certificate);
  OptionalText(json, "subject", certificate.subject);
  OptionalText(json, "issuer", certificate.issuer);
  // The validity is one text of two times. In "2026-09-21 10:00:00 GMT to 2026-12-20 10:00:00 GMT"
  // the separator is at 23, so the second time starts at 27. Without a separator both halves are
  // passed as empty, which WriteTime turns into null.
  std::size_t to = certificate.valid.find(" to ");
  WriteTime(json, "not_before", to == std::string::npos ? "" : certificate.valid.substr(0, to));
  WriteTime(json, "not_after", to == std::string::npos ? "" : certificate.valid.substr(to + 4));
  // A certificate that was read but lists no names gives an empty array, while one that could not
  // be read gives null.
  if (readable) {
    json.TextArray("names", certificate.nameList);
  } else {
    json.Key("names");
    json.Null();
  }
  OptionalText(json, "refusal", tls.refusal);
  // The rest of the [TLS] block's facts, each null when it was not known.
  OptionalText(json, "key", certificate.key);
  OptionalText(json, "signature", certificate.signature);
  OptionalText(json, "serial", certificate.serial);
  OptionalText(json, "sha256", tls.peer.sha256.empty() ? std::string() : ColonHex(tls.peer.sha256.data(), tls.peer.sha256.size()));
  OptionalText(json, "sni", tls.peer.sni);
  // These two are tested for presence, not emptiness: a value that is present but empty is written
  // as an empty string, where OptionalText would have made it null.
  for (const auto& [name, value] : {std::pair{"alpn", &tls.peer.alpn}, std::pair{"group", &tls.peer.group}}) {
    if (*value) {
      json.Text(name, **value);
    } else {
      json.Key(name);
      json.Null();
    }
  }
  OptionalText(json, "verify_error", tls.peer.verifyError);
  json.Key("chain_sent");
  // The peer's own certificate is counted on top of chain, so a chain of two gives 3. Without that
  // certificate the count is 0, whatever chain holds.
  json.Number(static_cast<std::uint64_t>(tls.peer.certificate.empty() ? 0 : tls.peer.chain.size() + 1));
  json.EndObject();
}

void WriteTiming(JsonWriter& json, const TurnRecord& turn) {
  json.Key("timing");
  json.BeginObject();
  for (int i = 0; i < kPhaseCount; ++i) {
    json.Key(kPhaseKeys[i]);
    WriteMilliseconds(json, turn.phaseNs[i]);
  }
  // Taken from the turn's own total, not summed from the phases; it is null until the turn has
  // ended.
  json.Key("total");
  WriteMilliseconds(json, turn.totalNs);
  json.EndObject();
}

// None and a value outside the enumeration both leave the switch and give "none".
const char* FramingName(BodyFramingKind framing) {
  switch (framing) {
    case BodyFramingKind::Length: return "length";
    case BodyFramingKind::Chunked: return "chunked";
    case BodyFramingKind::Close: return "close";
    case BodyFramingKind::None: break;
  }
  return "none";
}

void WriteBody(JsonWriter& json, const TurnRecord& turn, bool live) {
  json.Key("body");
  if (!turn.body) {
    json.Null();
    return;
  }
  const BodyRecord& body = *turn.body;
  json.BeginObject();
  json.Key("framing");
  json.String(FramingName(body.framing));
  json.Key("length");
  if (body.length) {
    json.Number(*body.length);
  } else {
    json.Null();
  }
  json.Key("bytes");
  if (live) {
    // Written raw because a JSON string would escape the control byte. WriteSnapshot finds that
    // byte and puts decimal digits in its place, so the slot must stand where a bare number can.
    json.RawNumber(std::string(1, kBodyBytesSlot));
  } else {
    json.Number(body.bytes);
  }
  json.Key("complete");
  json.Bool(body.complete);
  OptionalText(json, "saved_as", body.savedAs);
  json.EndObject();
}

// An array of name and value pairs rather than an object keyed by name: a field that comes twice,
// such as Set-Cookie, keeps both entries and their order.
void WriteFields(JsonWriter& json, const std::string& header) {
  json.Key("fields");
  json.BeginArray();
  for (const Field& field : HeaderFields(header)) {
    json.BeginObject();
    json.Text("name", field.name);
    json.Text("value", field.value);
    json.EndObject();
  }
  json.EndArray();
}

void WriteTurn(JsonWriter& json, const TurnRecord& turn, bool live) {
  json.BeginObject();
  json.Text("url", turn.url);
  OptionalText(json, "address", turn.address);
  json.TextArray("addresses_tried", turn.addressesTried);
  // Through a proxy: where the turn connected, and for https its CONNECT exchange.
  OptionalText(json, "proxy", turn.proxy);
  OptionalText(json, "proxy_request", turn.proxyRequest);
  OptionalText(json, "proxy_response", turn.proxyResponse);
  json.Text("request", turn.request);
  json.TextArray("interim", turn.interim);
  StatusLine line;
  // Version and reason are read from the header text, but the status comes from the turn's record,
  // so each side can be null without the other.
  bool hasLine = ReadStatusLine(turn.header, &line);
  json.Key("http_version");
  if (hasLine) {
    json.String(line.version);
  } else {
    json.Null();
  }
  json.Key("status");
  if (turn.status) {
    json.Number(static_cast<std::int64_t>(*turn.status));
  } else {
    json.Null();
  }
  if (hasLine) {
    json.Text("reason", line.reason);
  } else {
    json.Key("reason");
    json.Null();
  }
  json.Text("header", turn.header);
  json.Key("header_complete");
  json.Bool(turn.headerComplete);
  WriteFields(json, turn.header);
  WriteTls(json, turn);
  WriteTiming(json, turn);
  WriteBody(json, turn, live);
  // The first message doubles as "error"; "messages" repeats it with those that followed.
  OptionalText(json, "error", turn.errors.empty() ? std::string() : turn.errors.front());
  json.TextArray("messages", turn.errors);
  json.EndObject();
}

void WriteHead(JsonWriter& json, const std::string& url, int exitStatus) {
  json.Key("report");
  json.Number(static_cast<std::int64_t>(kReportVersion));
  json.Key("quorp");
  json.String(QUORP_VERSION);
  json.Text("url", url);
  json.Key("exit_status");
  json.Number(static_cast<std::int64_t>(exitStatus));
}

// A turn whose body is under way: the last one, with a body, not ended.
bool BodyUnderWay(const RunRecord& run, std::size_t turn) {
  // The missing total is what marks a turn as not ended, so totalNs must stay unset while its body
  // arrives.
  return turn + 1 == run.turns.size() && run.turns[turn].body && !run.turns[turn].totalNs;
}

void WriteSignal(JsonWriter& json, bool snapshot) {
  json.Key("signal");
  if (snapshot) {
    // The slot has no quotes of its own: WriteSnapshot adds them around the signal's name.
    json.RawNumber(std::string(1, kSignalSlot));
  } else {
    json.Null();
  }
}

// A run's document; a document of its own (not an entry of repeated runs) tells the signal
// that ended it.
void WriteRun(JsonWriter& json, const RunRecord& run, bool snapshot, bool whole) {
  json.BeginObject();
  WriteHead(json, run.url, run.exitStatus);
  OptionalText(json, "error", run.error);
  OptionalText(json, "saved", run.saved);
  json.Key("total");
  WriteMilliseconds(json, run.totalNs);
  json.Key("turns");
  json.BeginArray();
  // At most the last turn gets the byte-count slot; earlier turns in a snapshot carry their
  // recorded counts.
  for (std::size_t i = 0; i < run.turns.size(); ++i) WriteTurn(json, run.turns[i], snapshot && BodyUnderWay(run, i));
  json.EndArray();
  if (whole) WriteSignal(json, snapshot);
  json.EndObject();
}

}  // namespace

// On false, line is left untouched. On true, the first twelve characters have been matched, which
// the fixed offsets below rely on.
bool ReadStatusLine(const std::string& header, StatusLine* line) {
  std::int32_t status = ParseStatusCode(header.c_str());
  if (status < 0) return false;
  // "HTTP/" DIGIT "." DIGIT SP 3DIGIT, as the status code's own reading has it.
  line->version = header.substr(5, 3);
  line->status = status;
  std::size_t end = header.find('\n');
  // In "HTTP/1.1 200 OK" the code ends at 11, so the rest is " OK", plus a CR if there was one.
  // One leading space is dropped and further ones stay in the reason. A header that ends right
  // after the code gives an empty reason.
  std::string rest = header.substr(12, end == std::string::npos ? std::string::npos : end - 12);
  if (!rest.empty() && rest.back() == '\r') rest.pop_back();
  if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
  line->reason = rest;
  return true;
}

std::vector<Field> HeaderFields(const std::string& header) {
  std::vector<Field> fields;
  std::size_t start = header.find('\n');
  // At the top of each pass start is the LF before the next line, so the first line is skipped
  // unread. A last line without an LF is still taken, and then sets start to npos, which ends the
  // loop.
  while (start != std::string::npos && start + 1 < header.size()) {
    ++start;
    std::size_t lf = header.find('\n', start);
    std::string line = header.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
    start = lf;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;  // the header's end
    if (IsBlank(line[0])) {
      // RFC 9112 section 5.2: an obsolete fold stands for one space.
      if (!fields.empty()) {
        std::string more = Trimmed(line);
        // "X: a" continued by "  b" becomes "a b"; if the value was still empty it becomes "b",
        // with no leading space.
        if (!more.empty()) fields.back().value += (fields.back().value.empty() ? "" : " ") + more;
      }
      continue;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    fields.push_back({line.substr(0, colon), Trimmed(line.substr(colon + 1))});
  }
  return fields;
}

std::string RunReport(const RunRecord& run) {
  JsonWriter json;
  WriteRun(json, run, false, true);
  return json.Take();
}

std::string RunSnapshot(const RunRecord& run) {
  JsonWriter json;
  WriteRun(json, run, true, true);
  return json.Take();
}

std::string RepeatedHead(const std::string& url, int exitStatus) {
  JsonWriter json;
  json.BeginObject();
  WriteHead(json, url, exitStatus);
  json.Key("runs");
  // The object is left open on purpose and the array is opened by hand, since the entries are
  // rendered by writers of their own. RepeatedTail must follow to close both.
  return json.Take() + "[";
}

std::string RunEntry(const RunRecord& run, bool snapshot) {
  JsonWriter json(2);  // an element of "runs", in the document's object
  WriteRun(json, run, snapshot, false);
  // Four spaces match the depth of 2 given to the writer. The comma between entries is the
  // caller's to add, before this line break.
  return "\n    " + json.Take();
}

std::string RepeatedTail(bool entries, bool snapshot) {
  std::string signal = snapshot ? std::string(1, kSignalSlot) : "null";
  // After entries the bracket goes on a line of its own; with none it follows the head's "["
  // directly, giving "[]".
  return (entries ? "\n  ],\n  \"signal\": " : "],\n  \"signal\": ") + signal + "\n}\n";
}

std::string RepeatedReport(const std::vector<RunRecord>& runs) {
  int exitStatus = kExitSuccess;
  for (const RunRecord& run : runs) {
    // Once a failure is held, later runs no longer change it: success, 6, 28 gives 6.
    if (exitStatus == kExitSuccess) exitStatus = run.exitStatus;
  }
  // Without runs there is no front() to read, so the URL is empty, the status is success and
  // "runs" is an empty array.
  std::string text = RepeatedHead(runs.empty() ? std::string() : runs.front().url, exitStatus);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (i != 0) text += ",";
    text += RunEntry(runs[i], false);
  }
  return text + RepeatedTail(!runs.empty(), false);
}
