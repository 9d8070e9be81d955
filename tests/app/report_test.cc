// report_test.cc - the report's document from records made by hand: every field where a
// script looks for it, the exact bytes of whatever the server sent, and the nulls of what
// did not happen.
#include "app/report.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/json_reader.h"
#include "support/test_authority.h"

namespace {

using jsontest::Value;

// Fills run and turn records by hand, has them turned into JSON, and reads that text back with a
// strict parser, so neither a network nor a child process is involved. Parsed does the reading and
// Exact recovers the bytes of a text that JSON alone could not hold. Two further tables feed raw
// headers to the functions that split a status line and list the fields. The records keep
// nanoseconds while the report gives milliseconds with three decimals, and this constant is one
// millisecond in the records' unit.
constexpr std::uint64_t kMs = 1000000;

// A document that does not parse fails the test with the reader's error and the whole text, but
// the test goes on with whatever value was read.
Value Parsed(const std::string& text) {
  Value value;
  jsontest::Reader reader(text);
  EXPECT_TRUE(reader.Read(&value)) << reader.error() << "\n" << text;
  return value;
}

// Looks for the exact bytes by way of the member's base64 companion when it has one, so the same
// call suits texts with and without one.
std::string Exact(const Value& object, const char* name) {
  std::string bytes;
  EXPECT_TRUE(jsontest::ExactText(object, name, &bytes)) << name;
  return bytes;
}

// The DER of a PEM file's certificate; empty when it cannot be read.
std::vector<unsigned char> Der(const std::string& pemFile) {
  std::vector<unsigned char> der;
  std::FILE* file = std::fopen(pemFile.c_str(), "r");
  if (file == nullptr) return der;
  X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  if (certificate == nullptr) return der;
  // Starting from null makes i2d_X509 allocate the buffer itself, which is why it must be given
  // back with OPENSSL_free.
  unsigned char* bytes = nullptr;
  int size = i2d_X509(certificate, &bytes);
  // A failed encoding gives a negative size, and then the vector stays empty.
  if (size > 0) der.assign(bytes, bytes + size);
  OPENSSL_free(bytes);
  X509_free(certificate);
  return der;
}

// A redirection over plain HTTP, then the body over TLS.
RunRecord TwoTurns() {
  // Each call builds the same records anew, so a test can call it once for the report and again
  // for the values to compare with.
  RunRecord run;
  run.url = "http://localhost:8080/a";
  run.exitStatus = 0;
  run.saved = "a.bin";
  // 1500 ns over 20 ms is 20.0015 ms, which the report must cut to 20.001; the half microsecond at
  // the end is dropped.
  run.totalNs = 20 * kMs + 1500;

  TurnRecord first;
  first.url = "http://localhost:8080/a";
  first.host = "localhost";
  first.address = "127.0.0.1:8080";
  // Two addresses were tried and the second is the one in address, so the report has to keep the
  // attempt that failed too.
  first.addressesTried = {"[::1]:8080", "127.0.0.1:8080"};
  first.request = "GET /a HTTP/1.1\r\nHost: localhost:8080\r\n\r\n";
  first.interim = {"HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n"};
  first.header = "HTTP/1.1 301 Moved Permanently\r\nLocation: https://localhost:8443/b\r\nContent-Length: 0\r\n\r\n";
  first.headerComplete = true;
  first.status = 301;
  // The times are indexed by phase. Those left out here, such as Tls and Body, did not happen and
  // must come out as null and not as zero.
  first.phaseNs[static_cast<int>(Phase::Resolve)] = 1 * kMs;
  first.phaseNs[static_cast<int>(Phase::Connect)] = 2 * kMs;
  first.phaseNs[static_cast<int>(Phase::Wait)] = 3 * kMs;
  // 999 ns is just short of one microsecond, so the report must say 4.000; rounding to the nearest
  // would give 4.001.
  first.phaseNs[static_cast<int>(Phase::Header)] = 4 * kMs + 999;
  first.totalNs = 11 * kMs;
  run.turns.push_back(first);

  TurnRecord second;
  second.url = "https://localhost:8443/b";
  second.host = "localhost";
  second.address = "127.0.0.1:8443";
  second.addressesTried = {"127.0.0.1:8443"};
  second.request = "GET /b HTTP/1.1\r\nHost: localhost:8443\r\n\r\n";
  second.header = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  second.headerComplete = true;
  second.status = 200;
  TlsRecord tls;
  std::strcpy(tls.peer.protocol, "TLSv1.3");
  std::strcpy(tls.peer.cipher, "TLS_AES_256_GCM_SHA384");
  // A real certificate is needed, since the report reads the subject, the names, the dates and the
  // key out of its DER.
  tls.peer.certificate = Der(tlstest::Authority().rich.cert);
  // The chain is kept apart from the peer's own certificate, so the one entry here makes two
  // certificates sent in all. Using the same certificate again is enough for the count.
  tls.peer.chain.push_back(tls.peer.certificate);
  tls.peer.sni = "localhost";
  tls.peer.alpn = "http/1.1";
  second.tls = tls;
  second.phaseNs[static_cast<int>(Phase::Connect)] = 1 * kMs;
  second.phaseNs[static_cast<int>(Phase::Tls)] = 5 * kMs;
  // No length is set, because a chunked body does not announce one; the report must then give null
  // for it.
  BodyRecord body;
  body.framing = BodyFramingKind::Chunked;
  body.bytes = 12345;
  body.complete = true;
  body.savedAs = "a.bin";
  second.body = body;
  second.totalNs = 9 * kMs;
  run.turns.push_back(second);
  return run;
}

TEST(RunReport, HoldsEveryTurnOfTheRun) {
  // Without the test certificates the checks of the TLS part would fail one after another, so the
  // test stops here with the reason.
  ASSERT_TRUE(tlstest::Authority().ok) << tlstest::Authority().error;
  Value report = Parsed(RunReport(TwoTurns()));
  EXPECT_EQ(report["report"].text, "1");
  EXPECT_EQ(report["quorp"].text, QUORP_TEST_VERSION);
  EXPECT_EQ(report["url"].text, "http://localhost:8080/a");
  EXPECT_EQ(report["exit_status"].text, "0");
  EXPECT_TRUE(report["error"].isNull());
  EXPECT_EQ(report["saved"].text, "a.bin");
  EXPECT_EQ(report["total"].text, "20.001");
  ASSERT_EQ(report["turns"].size(), 2u);

  const Value& first = report["turns"][0];
  EXPECT_EQ(first["url"].text, "http://localhost:8080/a");
  EXPECT_EQ(first["address"].text, "127.0.0.1:8080");
  ASSERT_EQ(first["addresses_tried"].size(), 2u);
  EXPECT_EQ(first["addresses_tried"][0].text, "[::1]:8080");
  EXPECT_EQ(Exact(first, "request"), "GET /a HTTP/1.1\r\nHost: localhost:8080\r\n\r\n");
  ASSERT_EQ(first["interim"].size(), 2u);
  EXPECT_EQ(first["interim"][1].text, "HTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n");
  EXPECT_EQ(first["http_version"].text, "1.1");
  EXPECT_EQ(first["status"].text, "301");
  EXPECT_EQ(first["reason"].text, "Moved Permanently");
  EXPECT_EQ(Exact(first, "header"), TwoTurns().turns[0].header);
  EXPECT_EQ(first["header_complete"].kind, Value::Kind::Bool);
  EXPECT_TRUE(first["header_complete"].boolean);
  ASSERT_EQ(first["fields"].size(), 2u);
  EXPECT_EQ(first["fields"][0]["name"].text, "Location");
  EXPECT_EQ(first["fields"][0]["value"].text, "https://localhost:8443/b");
  EXPECT_EQ(first["fields"][1]["name"].text, "Content-Length");
  EXPECT_TRUE(first["tls"].isNull());
  const Value& timing = first["timing"];
  EXPECT_EQ(timing["resolve"].text, "1.000");
  EXPECT_EQ(timing["connect"].text, "2.000");
  EXPECT_TRUE(timing["tls"].isNull());
  // Looking the member up by name tells a null that is present from a member that is missing.
  EXPECT_TRUE(timing.Find("tls") != nullptr) << "a phase that did not happen is there, as null";
  EXPECT_EQ(timing["wait"].text, "3.000");
  EXPECT_EQ(timing["header"].text, "4.000");
  EXPECT_TRUE(timing["body"].isNull());
  EXPECT_EQ(timing["total"].text, "11.000");
  EXPECT_TRUE(first["body"].isNull());
  EXPECT_TRUE(first["error"].isNull());

  const Value& second = report["turns"][1];
  const Value& tls = second["tls"];
  EXPECT_EQ(tls["protocol"].text, "TLSv1.3");
  EXPECT_EQ(tls["cipher"].text, "TLS_AES_256_GCM_SHA384");
  // The first 21 characters reach just into the next part of the name: 12 for CN=localhost, 7 for
  // +UID=42 and 2 for the comma and the O. The rest of the subject is left open.
  EXPECT_EQ(tls["subject"].text.substr(0, 21), "CN=localhost+UID=42,O");
  EXPECT_EQ(tls["not_after"].text, "2060-06-30T12:00:00Z");
  // Only the shape of the start date is checked: 20 characters ending in Z, as in
  // 2060-06-30T12:00:00Z.
  EXPECT_EQ(tls["not_before"].text.size(), 20u);
  EXPECT_EQ(tls["not_before"].text.back(), 'Z');
  ASSERT_GE(tls["names"].size(), 5u);
  EXPECT_EQ(tls["names"][0].text, "DNS:localhost");
  EXPECT_TRUE(tls["refusal"].isNull());
  EXPECT_EQ(tls["key"].text, "EC P-256");
  EXPECT_EQ(tls["sni"].text, "localhost");
  EXPECT_EQ(tls["alpn"].text, "http/1.1");
  EXPECT_TRUE(tls["group"].isNull()) << "not known";
  EXPECT_TRUE(tls["sha256"].isNull()) << "not made";
  EXPECT_TRUE(tls["verify_error"].isNull());
  // The peer's own certificate and the single one in its chain make 2.
  EXPECT_EQ(tls["chain_sent"].text, "2");
  const Value& body = second["body"];
  EXPECT_EQ(body["framing"].text, "chunked");
  EXPECT_TRUE(body["length"].isNull());
  EXPECT_EQ(body["bytes"].text, "12345");
  EXPECT_TRUE(body["complete"].boolean);
  EXPECT_EQ(body["saved_as"].text, "a.bin");
}

// What broke a turn: its error line, a cut header without a status, a refused certificate
// that could not be read, a body cut short.
TEST(RunReport, TellsWhereATurnBroke) {
  RunRecord run;
  run.url = "https://x.invalid/";
  run.exitStatus = 4;
  run.error = "Error: TLS: certificate verify failed";
  TurnRecord turn;
  turn.url = run.url;
  // The cut falls inside the status code, so the text has neither a usable status nor a complete
  // line.
  turn.header = "HTTP/1.1 2";
  TlsRecord tls;
  // An empty DER sequence: bytes are present, but no certificate can be read from them, so
  // subject, dates and names must all be null while the refusal is still told.
  tls.peer.certificate = {0x30, 0x00};
  tls.refusal = "certificate verify failed";
  turn.tls = tls;
  turn.errors = {"Error: TLS: certificate verify failed"};
  BodyRecord body;
  // The record joins a cut header with a body that has 40 of 100 bytes, which no single exchange
  // would give. The report takes each part as it stands and does not check one against the other.
  body.framing = BodyFramingKind::Length;
  body.length = 100;
  body.bytes = 40;
  body.savedAs = "x.part";
  turn.body = body;
  run.turns.push_back(turn);
  Value report = Parsed(RunReport(run));
  EXPECT_EQ(report["exit_status"].text, "4");
  EXPECT_EQ(report["error"].text, "Error: TLS: certificate verify failed");
  EXPECT_TRUE(report["saved"].isNull());
  // No total was ever set in the record, and an unset time is null here just as it is for a phase.
  EXPECT_TRUE(report["total"].isNull());
  const Value& one = report["turns"][0];
  EXPECT_TRUE(one["address"].isNull());
  EXPECT_EQ(one["addresses_tried"].size(), 0u);
  EXPECT_EQ(one["request"].text, "");
  // Version, status and reason go together: a status line that cannot be read gives null for all
  // three, while the raw header is kept.
  EXPECT_TRUE(one["http_version"].isNull());
  EXPECT_TRUE(one["status"].isNull());
  EXPECT_TRUE(one["reason"].isNull());
  EXPECT_EQ(one["header"].text, "HTTP/1.1 2");
  EXPECT_FALSE(one["header_complete"].boolean);
  EXPECT_EQ(one["fields"].size(), 0u);
  const Value& refused = one["tls"];
  EXPECT_TRUE(refused["protocol"].isNull());
  EXPECT_TRUE(refused["subject"].isNull());
  EXPECT_TRUE(refused["not_after"].isNull());
  // Null and not an empty list, since an empty list would say that the certificate was read and
  // has no names.
  EXPECT_TRUE(refused["names"].isNull());
  EXPECT_EQ(refused["refusal"].text, "certificate verify failed");
  EXPECT_EQ(one["body"]["framing"].text, "length");
  EXPECT_EQ(one["body"]["length"].text, "100");
  EXPECT_EQ(one["body"]["bytes"].text, "40");
  EXPECT_FALSE(one["body"]["complete"].boolean);
  EXPECT_EQ(one["error"].text, "Error: TLS: certificate verify failed");

  // A run can fail before any turn begins. Its turns must still be an array, so that a script can
  // loop over it without a special case.
  RunRecord none;
  none.url = "http://x:99999/";
  none.exitStatus = 1;
  Value empty = Parsed(RunReport(none));
  EXPECT_EQ(empty["turns"].size(), 0u);
  EXPECT_EQ(empty["turns"].kind, Value::Kind::Array);
}

// An https turn through a proxy: where it connected, the CONNECT exchange with the credentials
// masked, and the tunnel's time among the phases; a direct turn has none of them.
TEST(RunReport, TellsTheProxyAndTheTunnel) {
  RunRecord run;
  run.url = "https://origin.example/";
  TurnRecord turn;
  turn.url = run.url;
  turn.proxy = "127.0.0.1:3128";
  // The connection goes to the proxy, so its address is the one recorded for the turn, and the
  // origin appears only in the URL and the CONNECT line.
  turn.address = "127.0.0.1:3128";
  // The credentials are masked in the record already; the report passes the text on unchanged, as
  // the comparison below shows.
  turn.proxyRequest = "CONNECT origin.example:443 HTTP/1.1\r\nProxy-Authorization: Basic ****\r\n\r\n";
  turn.proxyResponse = "HTTP/1.1 200 Connection established\r\n\r\n";
  turn.phaseNs[static_cast<int>(Phase::Tunnel)] = 2 * kMs;
  turn.phaseNs[static_cast<int>(Phase::Connect)] = kMs;
  run.turns.push_back(turn);
  // A turn with nothing set stands for a direct one, whose proxy members must be there as null.
  run.turns.emplace_back();
  Value report = Parsed(RunReport(run));
  const Value& proxied = report["turns"][0];
  EXPECT_EQ(proxied["proxy"].text, "127.0.0.1:3128");
  EXPECT_EQ(proxied["proxy_request"].text, turn.proxyRequest);
  EXPECT_EQ(proxied["proxy_response"].text, turn.proxyResponse);
  EXPECT_EQ(proxied["timing"]["tunnel"].text, "2.000");
  EXPECT_EQ(proxied["timing"]["connect"].text, "1.000");
  EXPECT_TRUE(proxied["timing"]["tls"].isNull());
  const Value& direct = report["turns"][1];
  EXPECT_TRUE(direct["proxy"].isNull());
  EXPECT_TRUE(direct["proxy_request"].isNull());
  EXPECT_TRUE(direct["proxy_response"].isNull());
  EXPECT_TRUE(direct["timing"]["tunnel"].isNull());
}

// A header holding every byte value, and a URL and fields that are not UTF-8: each text
// reads back exactly, through its companion where it has one.
TEST(RunReport, GivesBackTheExactBytes) {
  std::string every;
  // Here CR is left in and only LF is left out, so the value has 254 bytes.
  for (int byte = 1; byte < 256; ++byte) {
    if (byte != '\n') every += static_cast<char>(byte);
  }
  RunRecord run;
  run.url = "http://h/caf\xe9";
  TurnRecord turn;
  turn.url = run.url;
  turn.request = "GET /caf\xe9 HTTP/1.1\r\n\r\n";
  // One interim header is invalid UTF-8 and the other is plain, so that the report has to treat
  // the two entries of one list differently.
  turn.interim = {"HTTP/1.1 103 \xff\r\n\r\n", "HTTP/1.1 100 Continue\r\n\r\n"};
  turn.header = std::string("HTTP/1.1 200 \xc3\xa9t\xe9\r\nX-All: ") + every + "\r\n\xfe: v\r\n\r\n";
  // The length is given because a string made from the bare literal would end at its leading NUL;
  // 6 counts that NUL and the five letters. These bytes lie after the empty line, so they belong
  // to the header's text but to no field.
  turn.header += std::string("\0after", 6);
  turn.status = 200;
  // An escape character is valid UTF-8, so it needs no companion, but JSON demands that it be
  // written as an escape in the text.
  turn.errors = {"Error: \x1b[2J"};
  run.turns.push_back(turn);
  Value report = Parsed(RunReport(run));
  EXPECT_EQ(Exact(report, "url"), run.url);
  const Value& one = report["turns"][0];
  EXPECT_EQ(Exact(one, "url"), run.url);
  EXPECT_EQ(Exact(one, "request"), turn.request);
  EXPECT_EQ(Exact(one, "header"), turn.header);
  EXPECT_EQ(Exact(one, "reason"), "\xc3\xa9t\xe9");
  std::string interim;
  // The companions of a list form a list of their own with the same positions. Entry 0 has its
  // bytes in base64, and entry 1, which is plain text, has null there.
  ASSERT_TRUE(jsontest::DecodeBase64(one["interim_base64"][0].text, &interim));
  EXPECT_EQ(interim, turn.interim[0]);
  EXPECT_TRUE(one["interim_base64"][1].isNull());
  // X-All and the one-byte name are the two fields; what follows the empty line adds none.
  ASSERT_EQ(one["fields"].size(), 2u);
  EXPECT_EQ(Exact(one["fields"][0], "name"), "X-All");
  // A CR inside the line is the value's own; only the one before its LF ends it.
  EXPECT_EQ(Exact(one["fields"][0], "value"), every);
  EXPECT_EQ(Exact(one["fields"][1], "name"), "\xfe");
  EXPECT_EQ(one["error"].text, "Error: \x1b[2J");
}

TEST(ReadStatusLine, TakesTheVersionCodeAndReason) {
  // A status needs three digits, so HTTP/1.1 20 is refused while HTTP/1.1 200 is taken even
  // without a line end. The version needs its minor digit, which refuses HTTP/2. A missing reason
  // is an empty text and not a failure.
  struct Case {
    const char* header;
    bool read;
    const char* version;
    int status;
    const char* reason;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\n\r\n", true, "1.1", 200, "OK"},
      {"HTTP/1.0 404 Not Found\r\nA: b\r\n", true, "1.0", 404, "Not Found"},
      {"HTTP/1.1 204\r\n\r\n", true, "1.1", 204, ""},
      {"HTTP/1.1 204 \r\n\r\n", true, "1.1", 204, ""},
      {"HTTP/1.1 302 Found\n", true, "1.1", 302, "Found"},
      {"HTTP/1.1 200 two  spaces\r\n", true, "1.1", 200, "two  spaces"},
      {"HTTP/1.1 200", true, "1.1", 200, ""},
      {"HTTP/1.1 20", false, "", 0, ""},
      {"HTTP/2 200 OK\r\n", false, "", 0, ""},
      {"ICY 200 OK\r\n", false, "", 0, ""},
      {"", false, "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    StatusLine line;
    ASSERT_EQ(ReadStatusLine(c.header, &line), c.read);
    // After a refusal there is nothing more to compare, so the other columns of those rows are
    // only placeholders.
    if (!c.read) continue;
    EXPECT_EQ(line.version, c.version);
    EXPECT_EQ(line.status, c.status);
    // Blanks inside the reason are kept as they came, as the two spaces of one case show.
    EXPECT_EQ(line.reason, c.reason);
  }
}

TEST(HeaderFields, ListsTheFieldsInTheirOrder) {
  struct Case {
    const char* label;
    std::string header;
    // Fields of the same name stay separate and in their order: A, b, A gives three entries, not
    // two. A folded line is joined to the value before it with one space in place of its line end
    // and leading blanks, so one, two and three on three lines become one two three.
    std::vector<std::pair<std::string, std::string>> fields;
  } cases[] = {
      {"plain", "HTTP/1.1 200 OK\r\nA: 1\r\nb:2\r\nA:  3 \t\r\n\r\n", {{"A", "1"}, {"b", "2"}, {"A", "3"}}},
      {"bare LF lines", "HTTP/1.1 200 OK\nA: 1\nB: 2\n\n", {{"A", "1"}, {"B", "2"}}},
      {"an empty value, a colon in the value", "HTTP/1.1 200 OK\r\nE:\r\nL: http://x:1/\r\n\r\n",
       {{"E", ""}, {"L", "http://x:1/"}}},
      {"a folded line", "HTTP/1.1 200 OK\r\nA: one\r\n  two\r\n\tthree\r\nB: x\r\n\r\n", {{"A", "one two three"}, {"B", "x"}}},
      {"a line without a colon", "HTTP/1.1 200 OK\r\nnothing\r\nA: 1\r\n\r\n", {{"A", "1"}}},
      {"a name with a blank before the colon stays as it came", "HTTP/1.1 200 OK\r\nA : 1\r\n\r\n", {{"A ", "1"}}},
      {"cut in a line", "HTTP/1.1 200 OK\r\nA: 1\r\nB: tw", {{"A", "1"}, {"B", "tw"}}},
      {"nothing after the empty line counts", "HTTP/1.1 200 OK\r\n\r\nA: 1\r\n", {}},
      {"no status line", "", {}},
      {"only a status line", "HTTP/1.1 200 OK\r\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::pair<std::string, std::string>> fields;
    // Turned into pairs so that the whole list can be compared at once and gtest can print both
    // sides when they differ.
    for (const Field& field : HeaderFields(c.header)) fields.emplace_back(field.name, field.value);
    EXPECT_EQ(fields, c.fields);
  }
}

TEST(RepeatedReport, HoldsEachRunAndTheFirstFailure) {
  // The first run keeps its default exit status, which the report must show as 0.
  std::vector<RunRecord> runs(3);
  for (RunRecord& run : runs) run.url = "http://h/";
  // Two runs fail with different statuses, so the report must choose: the 6 of the second run
  // stands for the whole because it came first, and the later 5 is seen only in its own run.
  runs[1].exitStatus = 6;
  runs[2].exitStatus = 5;
  runs[2].error = "Error: Incomplete response header.";
  Value report = Parsed(RepeatedReport(runs));
  EXPECT_EQ(report["report"].text, "1");
  EXPECT_EQ(report["url"].text, "http://h/");
  EXPECT_EQ(report["exit_status"].text, "6");
  ASSERT_EQ(report["runs"].size(), 3u);
  EXPECT_EQ(report["runs"][0]["exit_status"].text, "0");
  EXPECT_EQ(report["runs"][2]["exit_status"].text, "5");
  EXPECT_EQ(report["runs"][2]["error"].text, "Error: Incomplete response header.");
  EXPECT_EQ(report["runs"][1]["report"].text, "1") << "each run is a document of its own shape";
}

}  // namespace
