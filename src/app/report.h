// report.h - the JSON report of a run (--report): one document read from the run's
// record, whose every string holds the exact bytes or says where they are.
#pragma once

#include <string>
#include <vector>

#include "app/turn_record.h"

// The schema's number: fields may be added under it, none renamed or removed.
inline constexpr int kReportVersion = 1;

// The document of one run.
std::string RunReport(const RunRecord& run);

// The document of repeated runs: each one's document, in order, as "runs", and the first
// failure's exit status.
std::string RepeatedReport(const std::vector<RunRecord>& runs);

// Bytes of a snapshot that its writer fills in when a signal ends the run: the bytes of the
// body under way so far, and the signal's name as a JSON string. No document holds them
// otherwise, since every string escapes its control bytes.
inline constexpr char kBodyBytesSlot = '\x01';
inline constexpr char kSignalSlot = '\x02';

// The document of one run as a signal would end it: "signal" as its slot, and while the
// last turn's body arrives (it has a body and has not ended) that body's bytes as theirs.
std::string RunSnapshot(const RunRecord& run);

// Repeated runs in pieces, so that a run is rendered once however often the document is:
// the head, each run's entry with a "," between them, and the tail (entries: there was
// one). A snapshot's pieces have the slots as RunSnapshot has them.
std::string RepeatedHead(const std::string& url, int exitStatus);
std::string RunEntry(const RunRecord& run, bool snapshot);
std::string RepeatedTail(bool entries, bool snapshot);

// The "http_version", status code and "reason" of a header's status line: false when its
// first line is no "HTTP/x.y NNN" line.
struct StatusLine {
  std::string version;  // "1.1"
  int status = 0;
  std::string reason;   // the rest of the line, without its CR LF
};
bool ReadStatusLine(const std::string& header, StatusLine* line);

// The field lines of a header after its status line, in order, up to its empty line or
// its end: the name as it came, the value without the blanks around it; a folded line's
// continuation joined to its value by one space. A line without a colon is none.
struct Field {
  std::string name;
  std::string value;
};
std::vector<Field> HeaderFields(const std::string& header);
