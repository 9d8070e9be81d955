// saving.cc - a body into its file, and the rest of a part that --continue took over.
#include "app/console.h"
#include "app/local_name.h"
#include "app/progress.h"
#include "app/resume.h"
#include "text/url.h"

namespace {

// The name the body is saved under; it may point into run.urlPath.
const char* ChooseFileName(Run& run, const DownloadSettings& settings) {
  run.urlPath.reset();
  if (settings.fileName != nullptr) {
    // As the file is stored (Windows drops dots and spaces at the end): the saving line names it.
    char* stored = nullptr;
    const char* given = GivenFileName(settings.fileName, &stored);
    run.urlPath.reset(stored);
    return given;
  }
  char* urlPath = nullptr;
  ParseUrl(settings.url, nullptr, nullptr, nullptr, &urlPath, nullptr, nullptr);
  const char* name = FileNameOf(urlPath);
  // LocalFileName may put a new text in place of the path that name points into.
  const char* local = LocalFileName(IsEmpty(name) ? "index.htm" : name, &urlPath);
  run.urlPath.reset(urlPath);
  return local;
}

// Says why a body whose reads succeeded is not whole; nothing when it is.
void TellIncomplete(Run& run, const BodyOutcome& outcome, const HttpContent& body) {
  if (outcome.noTlsNotice) {
    Say(run, "Error: Incomplete body: the TLS connection closed without notice.");
    return;
  }
  switch (outcome.incomplete) {
    case Incomplete::No:
      return;
    case Incomplete::BeforeLength:
      Say(run, Formatted("Error: Incomplete body: %llu of %llu bytes arrived.",
                         static_cast<unsigned long long>(outcome.bytes),
                         static_cast<unsigned long long>(body.expectedLength)));
      return;
    case Incomplete::BeforeLastChunk:
      Say(run, "Error: Incomplete body: the connection closed before the last chunk.");
      return;
    case Incomplete::BadSizeLine:
      Say(run, "Error: Incomplete body: invalid chunk size line.");
      return;
  }
}

// The file takes that name (keep gives whether it did), then the saving line names it as it
// was stored: a whole body whose name is held (Windows) is kept as the part instead, which
// still fails the run. The error line when neither was kept, and the system's reason.
template <typename Keep>
void SaveAs(Run& run, BodyRecord& body, const char* name, const char* suffix, Keep keep) {
  bool kept = keep();
  bool asPart = !kept && run.file.keptPart();
  body.savedAs = std::string(name) + (asPart ? kPartSuffix : suffix);
  ShowSaving(body);
  if (kept || asPart) run.record.saved = body.savedAs;
  if (kept) return;
  if (asPart) {
    Fail(run, kExitSave);
    return;
  }
  FailWith(run, kExitSave, "Error: Cannot save the file.");
  std::string reason = run.file.failure();
  if (!reason.empty()) Say(run, Formatted("Error: %s: %s.", body.savedAs.c_str(), reason.c_str()));
}

// The file for a body: the taken part at its end for the rest of it (resumed), the taken part
// emptied for the whole resource again, or a new temporary.
bool OpenBodyFile(Run& run, const char* name, const ContentRange* resumed) {
  if (resumed != nullptr) return true;
  if (run.file.resuming() && run.partOf == name) return run.file.StartOver();
  return run.file.Open(name);
}

// Whether the file now holds the whole resource: the body ended as its framing says and,
// after a part, it was the rest of the resource.
bool IsWhole(const BodyOutcome& outcome, const ContentRange* resumed) {
  if (outcome.failed() || outcome.cut()) return false;
  if (resumed == nullptr) return true;
  if (resumed->first + outcome.bytes != resumed->last + 1) return false;
  return resumed->length == kUnknownRangeLength || resumed->last + 1 == resumed->length;
}

BodyFramingKind KindOf(BodyEnd end) {
  switch (end) {
    case BodyEnd::Length:
      return BodyFramingKind::Length;
    case BodyEnd::Chunked:
      return BodyFramingKind::Chunked;
    case BodyEnd::Close:
      return BodyFramingKind::Close;
    default:
      return BodyFramingKind::None;
  }
}

void SaveBodyAt(Run& run, const DownloadSettings& settings, const ResponseBody& framing, const ContentRange* resumed) {
  BodyRecord& body = run.turn().body.emplace();
  body.framing = KindOf(framing.end);
  body.length = framing.length;
  std::uint64_t total = kUnknownTotal;
  if (framing.end == BodyEnd::Chunked) {
    run.content.chunked = true;
  } else if (framing.length) {
    run.content.expectedLength = *framing.length;
    total = *framing.length;
  }
  std::uint64_t already = 0;
  if (resumed != nullptr) {
    already = resumed->first;
    total = resumed->length != kUnknownRangeLength ? resumed->length : kUnknownTotal;
  }
  // The body goes into the file as it arrives. When nothing can be written there, it is
  // not read at all.
  const char* name = ChooseFileName(run, settings);
  SavedFile& file = run.file;
  bool opened = OpenBodyFile(run, name, resumed);
  BodyOutcome outcome;
  if (opened) {
    // Kept with a part, so that a later run can tell whether the rest still belongs to it.
    std::string validator = ResponseValidator(TextOf(run.header));
    if (resumed == nullptr || !validator.empty()) file.SetValidator(validator.c_str());
    run.content.sink = &file;
    ConsoleFlush();
    Progress progress(StandardErrorDevice());
    if (progress.active()) {
      run.content.progress = ReportBodyLength;
      run.content.progressContext = &progress;
      progress.Start(total, already);
    }
    run.content.lastOnConnection = true;  // nothing more is read from it, whatever -H said of Connection
    outcome = run.content.ReceiveBody(run.socket);
    run.timing.BodyEnded(outcome.bytes);
    progress.Finish();  // gone before anything more is printed
    run.content.progress = nullptr;
    run.content.sink = nullptr;
    body.bytes = outcome.bytes;
    if (outcome.outOfMemory) {
      FailWith(run, kExitSave, "Error: Not enough memory for the body.");
      return;
    }
    // A failed read has its own line, and it is the only one.
    if (outcome.error != 0) {
      FailWait(run, outcome.error, kExitConversation);
    } else {
      if (outcome.cut()) Fail(run, kExitBody);
      TellIncomplete(run, outcome, run.content);
      ConsoleFlush();
    }
  }

  body.complete = opened && IsWhole(outcome, resumed);
  // A body that broke off is kept beside the file, as far as it came; one the file refused
  // is not kept at all.
  bool part = opened && !outcome.sinkFailed && !IsWhole(outcome, resumed) && file.keepsPart();
  if (part) Fail(run, kExitBody);  // also the rest of a part that does not end the resource
  SaveAs(run, body, name, part ? kPartSuffix : "",
         [&] { return opened && !outcome.sinkFailed && (part ? file.KeepPart() : file.Keep()); });
}

}  // namespace

void SaveBody(Run& run, const DownloadSettings& settings, const ResponseBody& framing) {
  SaveBodyAt(run, settings, framing, nullptr);
}

// The answer to a request for the rest of a part: 206 with the rest, or 416 when the part
// was whole already.
void ResumeBody(Run& run, const DownloadSettings& settings, std::int32_t status, const ResponseBody& framing) {
  ContentRange range = ParseContentRange(TextOf(run.header));
  std::uint64_t size = run.file.partSize();
  if (status == 416 && range.valid && range.unsatisfied && range.length == size) {
    BodyRecord& body = run.turn().body.emplace();
    body.complete = true;
    SaveAs(run, body, run.partOf.c_str(), "", [&] { return run.file.Keep(); });
    return;
  }
  if (status == 416 || !range.valid || range.unsatisfied || range.first != size) {
    // The part goes back as it was when the run ends.
    FailWith(run, kExitConversation, "Error: The server resumed at another offset.");
    return;
  }
  SaveBodyAt(run, settings, framing, &range);
}

// --continue: the part an earlier run left of this name is the run's own until it ends.
void TakePart(Run& run, const DownloadSettings& settings) {
  const char* name = ChooseFileName(run, settings);
  if (run.file.TakePart(name)) run.partOf = name;
}
