// report_fuzzer.cc - the report of random runs: turns of arbitrary header bytes, field names
// and values, requests, URLs and error lines. The document must be JSON that a strict reader
// takes, and every text must give back its exact bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/report.h"
#include "fuzz_support.h"
#include "support/json_reader.h"

namespace {

using jsontest::Value;

// Bytes that are mostly a header's: lines of "name: value" with CR LF, and anything else.
std::string Text(FuzzedDataProvider& input) {
  // Picks 3 and 4 both land in the default case, so two picks in five add raw bytes. The loop also
  // stops once the input is spent: the provider then returns the low end of a range, 0, and each
  // further turn would only add another CR LF.
  std::string text;
  int pieces = input.ConsumeIntegralInRange(0, 12);
  for (int i = 0; i < pieces && input.remaining_bytes() > 0; ++i) {
    switch (input.ConsumeIntegralInRange(0, 4)) {
      case 0: text += "\r\n"; break;
      case 1: text += ": "; break;
      case 2: text += "HTTP/1.1 200 OK\r\n"; break;
      default: text += input.ConsumeRandomLengthString(24); break;
    }
  }
  return text;
}

Value Parsed(const std::string& text) {
  Value value;
  jsontest::Reader reader(text);
  // The reader's error and the whole text are printed before the check fails, since the check
  // alone would not show which document was refused.
  if (!reader.Read(&value)) {
    std::fprintf(stderr, "%s\n%s\n", reader.error().c_str(), text.c_str());
    FUZZ_CHECK(false);
  }
  return value;
}

void CheckExact(const Value& object, const char* name, const std::string& bytes) {
  std::string back;
  FUZZ_CHECK(jsontest::ExactText(object, name, &back));
  FUZZ_CHECK(back == bytes);
}

// A list may have a sibling array named with "_base64". A null entry there, or no sibling, means
// the plain text is already exact. With [null, "/w=="] item 0 is compared as text and item 1 is
// decoded to the byte 0xFF.
void CheckList(const Value& object, const char* name, const std::vector<std::string>& items) {
  const Value& list = object[name];
  // The sizes are compared first because the loop indexes the list by the items' count.
  FUZZ_CHECK(list.kind == Value::Kind::Array && list.size() == items.size());
  const Value* exact = object.Find(std::string(name) + "_base64");
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::string back = list[i].text;
    if (exact != nullptr && !(*exact)[i].isNull()) FUZZ_CHECK(jsontest::DecodeBase64((*exact)[i].text, &back));
    FUZZ_CHECK(back == items[i]);
  }
}

// Every byte but a slot's goes out printable or as the layout's LF.
void CheckNoControls(const std::string& text, bool slots) {
  // Unsigned, because as a signed char a byte from 0x80 up would be negative and fail the 0x20
  // test.
  for (unsigned char c : text) {
    if (slots && (c == static_cast<unsigned char>(kBodyBytesSlot) || c == static_cast<unsigned char>(kSignalSlot))) continue;
    FUZZ_CHECK(c >= 0x20 || c == '\n');
    FUZZ_CHECK(c != 0x7F);
  }
}

// Makes a snapshot parseable. Body slots are replaced one for one, so three in a row read as the
// number 777. A signal slot grows into a quoted string, which is why the second pass builds a new
// text.
std::string Filled(std::string text) {
  for (char& c : text) {
    if (c == kBodyBytesSlot) c = '7';
  }
  std::string out;
  for (char c : text) out += c == kSignalSlot ? std::string("\"SIGINT\"") : std::string(1, c);
  return out;
}

}  // namespace

// The timing unit prints its blocks through the console, which this target leaves out.
void ShowBlock(const std::string&) {}

// The order of the Consume calls is the input format: moving, adding or dropping one changes what
// saved inputs mean.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  RunRecord run;
  run.url = input.ConsumeRandomLengthString(40);
  run.exitStatus = input.ConsumeIntegralInRange(0, 9);
  run.error = input.ConsumeRandomLengthString(20);
  int turns = input.ConsumeIntegralInRange(0, 3);
  for (int t = 0; t < turns; ++t) {
    TurnRecord turn;
    turn.url = input.ConsumeRandomLengthString(30);
    turn.address = input.ConsumeRandomLengthString(10);
    turn.request = Text(input);
    int interim = input.ConsumeIntegralInRange(0, 2);
    for (int i = 0; i < interim; ++i) turn.interim.push_back(Text(input));
    turn.header = Text(input);
    turn.headerComplete = input.ConsumeBool();
    if (input.ConsumeBool()) turn.status = input.ConsumeIntegralInRange(-1, 1000);
    for (auto& phase : turn.phaseNs) {
      if (input.ConsumeBool()) phase = input.ConsumeIntegral<std::uint64_t>();
    }
    if (input.ConsumeBool()) {
      TlsRecord tls;
      // Arbitrary bytes, so the report has to cope with a certificate that is not valid DER.
      std::string der = input.ConsumeRandomLengthString(64);
      tls.peer.certificate.assign(der.begin(), der.end());
      tls.refusal = input.ConsumeRandomLengthString(16);
      turn.tls = tls;
    }
    if (input.ConsumeBool()) {
      BodyRecord body;
      // The cast relies on the kinds being numbered 0 to 3; one numbered higher is not reached
      // until the range grows.
      body.framing = static_cast<BodyFramingKind>(input.ConsumeIntegralInRange(0, 3));
      if (input.ConsumeBool()) body.length = input.ConsumeIntegral<std::uint64_t>();
      // Drawn apart from the length and the complete flag, so the three may contradict each other.
      body.bytes = input.ConsumeIntegral<std::uint64_t>();
      body.complete = input.ConsumeBool();
      body.savedAs = input.ConsumeRandomLengthString(12);
      turn.body = body;
    }
    if (input.ConsumeBool()) turn.totalNs = input.ConsumeIntegral<std::uint64_t>();
    int errors = input.ConsumeIntegralInRange(0, 2);
    for (int i = 0; i < errors; ++i) turn.errors.push_back(input.ConsumeRandomLengthString(20));
    run.turns.push_back(turn);
  }

  std::string text = RunReport(run);
  CheckNoControls(text, false);
  Value report = Parsed(text);
  CheckExact(report, "url", run.url);
  FUZZ_CHECK(report["exit_status"].text == std::to_string(run.exitStatus));
  // An empty error is not looked up at all, so nothing is asserted about how it appears.
  if (!run.error.empty()) CheckExact(report, "error", run.error);
  FUZZ_CHECK(report["turns"].size() == run.turns.size());
  for (std::size_t t = 0; t < run.turns.size(); ++t) {
    const TurnRecord& turn = run.turns[t];
    const Value& shown = report["turns"][t];
    CheckExact(shown, "url", turn.url);
    CheckExact(shown, "request", turn.request);
    CheckExact(shown, "header", turn.header);
    CheckList(shown, "interim", turn.interim);
    CheckList(shown, "messages", turn.errors);
    // The expected fields come from HeaderFields itself; no second splitter checks them.
    std::vector<Field> fields = HeaderFields(turn.header);
    FUZZ_CHECK(shown["fields"].size() == fields.size());
    for (std::size_t f = 0; f < fields.size(); ++f) {
      CheckExact(shown["fields"][f], "name", fields[f].name);
      CheckExact(shown["fields"][f], "value", fields[f].value);
    }
    // Compared as digits, so counts above 2^53 are not rounded through a double.
    if (turn.body) FUZZ_CHECK(shown["body"]["bytes"].text == std::to_string(turn.body->bytes));
  }

  // The snapshot with its slots filled, and repeated runs, are documents too.
  std::string snapshot = RunSnapshot(run);
  CheckNoControls(snapshot, true);
  Value filled = Parsed(Filled(snapshot));
  FUZZ_CHECK(filled["signal"].text == "SIGINT");
  Value twice = Parsed(RepeatedReport({run, run}));
  FUZZ_CHECK(twice["runs"].size() == 2);
  // Joined by hand as head, entry, comma, entry, tail, with the entry flag both ways. Only parsing
  // is checked, so the result is dropped.
  std::string pieces = RepeatedHead(run.url, run.exitStatus) + RunEntry(run, true) + "," + RunEntry(run, false) +
                       RepeatedTail(true, true);
  Parsed(Filled(pieces));
  return 0;
}
