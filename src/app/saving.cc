// saving.cc - a body into its file, and the rest of a part that --continue took over.
#include "app/console.h"

#include <cstdio>

#include "app/local_name.h"
#include "app/progress.h"
#include "app/resume.h"
#include "net/tls.h"
#include "text/url.h"

namespace {

// -f -: the body as it arrives, to standard output, which the console does not share then.
class StandardOutputSink : public BodySink {
 public:
  bool Write(const char* bytes, std::size_t n) override { return std::fwrite(bytes, 1, n, stdout) == n; }
  bool Flush() { return std::fflush(stdout) == 0; }
};

// What hears of each block of the body: the progress line, and the run's watch.
struct BodyListeners {
  Progress* progress = nullptr;
  const RunWatch* watch = nullptr;
};

void HearBodyLength(void* context, std::size_t length) {
  auto* listeners = static_cast<BodyListeners*>(context);
  if (listeners->progress != nullptr) ReportBodyLength(listeners->progress, length);
  if (listeners->watch != nullptr) listeners->watch->bodyBytes(listeners->watch->context, length);
}

// The name the body is saved under; it may point into run.urlPath.
const char* ChooseFileName(Run& run, const DownloadSettings& settings) {
  run.urlPath.reset();
  if (settings.fileName != nullptr) {
    // As the file is stored (Windows drops dots and spaces at the end): the saving line names it.
    return GivenFileName(settings.fileName, &run.urlPath);
  }
  ParseUrl(settings.url, nullptr, nullptr, nullptr, TextOut(run.urlPath), nullptr, nullptr);
  const char* name = FileNameOf(run.urlPath.get());
  // LocalFileName may put a new text in place of the path that name points into.
  return LocalFileName(IsEmpty(name) ? "index.htm" : name, &run.urlPath);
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

// Whether a new body goes beside the taken part of its own name, which stays as it is until
// the body proves the better part.
bool BesideThePart(const Run& run, const char* name) { return run.file.resuming() && run.partOf == name; }

// The file for a body: the taken part at its end for the rest of it (resumed), else a new
// temporary (beside a taken part, one of its own).
SavedFile& BodyFile(Run& run, const ContentRange* resumed) {
  return resumed == nullptr && run.file.resuming() ? run.fresh : run.file;
}

bool OpenBodyFile(Run& run, const char* name, bool success, const ContentRange* resumed) {
  if (resumed != nullptr) return true;
  SavedFile& file = BodyFile(run, resumed);
  // A signal makes the body the part only when it is the resource's and holds more than the
  // part it would replace.
  if (!success) {
    file.SetPartFloor(~std::uint64_t{0});
  } else if (BesideThePart(run, name)) {
    file.SetPartFloor(run.file.partSize());
  } else {
    file.SetPartFloor(std::nullopt);
  }
  return file.Open(name);
}

// Whether the file now holds the whole resource: the body ended as its framing says and,
// after a part, it was the rest of the resource.
bool IsWhole(const BodyOutcome& outcome, const ContentRange* resumed) {
  if (outcome.failed() || outcome.cut()) return false;
  if (resumed == nullptr) return true;
  if (resumed->first + outcome.bytes != resumed->last + 1) return false;
  return !resumed->length || resumed->last + 1 == *resumed->length;
}

// The rest of a part takes at most the bytes its Content-Range names: what runs past them
// would be bytes of no offset the resource has.
class RangeSink : public BodySink {
 public:
  RangeSink(BodySink& file, std::uint64_t room) : file_(file), room_(room) {}
  bool Write(const char* bytes, std::size_t n) override {
    if (n > room_) {
      longer_ = true;
      file_.Write(bytes, static_cast<std::size_t>(room_));
      room_ = 0;
      return false;
    }
    room_ -= n;
    return file_.Write(bytes, n);
  }
  // A plain body is read no further than the range, so the fast path cannot run past it.
  std::intptr_t DirectFile() const override { return file_.DirectFile(); }
  void DirectWriteFailed() override { file_.DirectWriteFailed(); }
  bool longer() const { return longer_; }

 private:
  BodySink& file_;
  std::uint64_t room_;
  bool longer_ = false;
};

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

void SaveBodyAt(Run& run, const DownloadSettings& settings, bool success, const ResponseBody& framing,
                const ContentRange* resumed) {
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
    total = resumed->length.value_or(kUnknownTotal);
  }
  // The body goes into the file as it arrives. When nothing can be written there, it is
  // not read at all. On standard output there is no part, nor a name to take at the end.
  const char* name = ChooseFileName(run, settings);
  SavedFile& file = BodyFile(run, resumed);
  bool toOutput = BodyToStandardOutput(settings);
  StandardOutputSink output;
  bool opened = toOutput || OpenBodyFile(run, name, success, resumed);
  BodyOutcome outcome;
  std::uint64_t room = resumed != nullptr ? resumed->last - resumed->first + 1 : 0;
  RangeSink bounded(file, room);
  // A plain rest without a length that ends at the range is read to the range, then looked
  // past once; a chunked one is bounded where it is written.
  bool capped = resumed != nullptr && !run.content.chunked && (!framing.length || *framing.length > room);
  if (capped) run.content.expectedLength = room;
  bool longer = false;
  if (opened) {
    // Kept with a part, so that a later run can tell whether the rest still belongs to it.
    std::string validator = ResponseValidator(TextOf(run.header));
    if (!toOutput && (resumed == nullptr || !validator.empty())) file.SetValidator(validator.c_str());
    run.content.sink = toOutput           ? static_cast<BodySink*>(&output)
                       : resumed != nullptr ? static_cast<BodySink*>(&bounded)
                                            : &file;
    ConsoleFlush();
    // No progress line beside a quiet console or a body on standard output.
    Progress progress(settings.quiet || toOutput ? ProgressDevice{} : StandardErrorDevice());
    BodyListeners listeners;
    if (progress.active()) {
      listeners.progress = &progress;
      progress.Start(total, already);
    }
    if (run.watch != nullptr && run.watch->bodyBytes != nullptr) listeners.watch = run.watch;
    if (listeners.progress != nullptr || listeners.watch != nullptr) {
      run.content.progress = HearBodyLength;
      run.content.progressContext = &listeners;
    }
    Moment(run);
    run.content.lastOnConnection = true;  // nothing more is read from it, whatever -H said of Connection
    outcome = run.content.ReceiveBody(run.socket);
    run.timing.BodyEnded(outcome.bytes);
    progress.Finish();  // gone before anything more is printed
    run.content.progress = nullptr;
    run.content.sink = nullptr;
    longer = bounded.longer();
    if (longer) {
      outcome.sinkFailed = false;  // the file took every byte it was given
    } else if (capped && !outcome.failed()) {
      if (outcome.incomplete == Incomplete::No) {
        char past = 0;
        longer = run.socket.Read(&past, 1, 0) > 0;
      } else if (!framing.length) {
        // Without a length of its own the rest was only to run to the close.
        outcome.incomplete = Incomplete::No;
        outcome.noTlsNotice = run.socket.tls != nullptr && !TlsCloseNotified(run.socket.tls.get());
      }
    }
    body.bytes = outcome.bytes;
    if (outcome.outOfMemory) {
      FailWith(run, kExitSave, "Error: Not enough memory for the body.");
      return;
    }
    // A failed read has its own line, and it is the only one.
    if (outcome.error != 0) {
      FailWait(run, outcome.error, kExitConversation);
    } else if (longer) {
      FailWith(run, kExitConversation, "Error: The body is longer than its range.");
    } else {
      if (outcome.cut()) Fail(run, kExitBody);
      TellIncomplete(run, outcome, run.content);
      ConsoleFlush();
    }
  }

  bool whole = opened && !longer && IsWhole(outcome, resumed);
  body.complete = whole;
  if (toOutput) {
    SaveAs(run, body, name, "", [&] { return output.Flush() && !outcome.sinkFailed; });
    return;
  }
  // A body that broke off is kept beside the file, as far as it came; one the file refused
  // is not kept at all.
  bool part = opened && !outcome.sinkFailed && !whole && file.keepsPart();
  // Only the resource's own body touches a part, and a new one only when it holds more than
  // the part it would replace: anything else is dropped after its error line.
  bool worse = resumed == nullptr && BesideThePart(run, name) && outcome.bytes <= run.file.partSize();
  if (part && (!success || worse)) {
    file.Discard();
    return;
  }
  if (!success) file.SparePart();
  // The taken part is let go as it is, so that the new body may take its name (Windows
  // renames nothing over a file that is open).
  if (resumed == nullptr && BesideThePart(run, name)) run.file.Discard();
  if (part) Fail(run, kExitBody);  // also the rest of a part that does not end the resource
  SaveAs(run, body, name, part ? kPartSuffix : "",
         [&] { return opened && !outcome.sinkFailed && (part ? file.KeepPart() : file.Keep()); });
}

}  // namespace

void SaveBody(Run& run, const DownloadSettings& settings, bool success, const ResponseBody& framing) {
  SaveBodyAt(run, settings, success, framing, nullptr);
}

// The answer to a request for the rest of a part: 206 with the rest, or 416 when the part
// was whole already.
Next ResumeBody(Run& run, const DownloadSettings& settings, std::int32_t status, const ResponseBody& framing) {
  // Bytes of another resource are never joined to the part, nor is the part taken for it.
  if (!SameResource(TextOf(run.header), run.file.validator())) {
    run.wholeAsked = true;
    run.header.Clear();
    run.socket.Close();
    return Next::Turn;
  }
  ContentRange range = ParseContentRange(TextOf(run.header));
  std::uint64_t size = run.file.partSize();
  if (status == 416 && range.valid && range.unsatisfied && range.length == size) {
    BodyRecord& body = run.turn().body.emplace();
    body.complete = true;
    SaveAs(run, body, run.partOf.c_str(), "", [&] { return run.file.Keep(); });
    return Next::End;
  }
  if (status == 416 || !range.valid || range.unsatisfied || range.first != size) {
    // The part goes back as it was when the run ends.
    FailWith(run, kExitConversation, "Error: The server resumed at another offset.");
    return Next::End;
  }
  SaveBodyAt(run, settings, true, framing, &range);
  return Next::End;
}

// --continue: the part an earlier run left of this name is the run's own until it ends.
void TakePart(Run& run, const DownloadSettings& settings) {
  const char* name = ChooseFileName(run, settings);
  if (run.file.TakePart(name)) run.partOf = name;
}
