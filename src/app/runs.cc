// runs.cc - the runs of one command line, and the report of them.
#include "app/runs.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "app/console.h"
#include "app/download.h"
#include "app/report.h"
#include "app/report_output.h"
#include "app/terminal.h"

namespace {

constexpr char kCannotWriteReport[] = "Error: Cannot write the report.";

// What a signal would write is kept up to date at each moment of the record.
struct Reporter {
  bool repeated = false;
  std::string url;
  int status = kExitSuccess;  // the first failure of the runs so far
  std::vector<std::string> entries;  // the finished runs', for the document at the end
};

bool BodyUnderWay(const RunRecord& run) {
  return !run.turns.empty() && run.turns.back().body && !run.turns.back().totalNs;
}

void PublishRun(Reporter& reporter, const RunRecord& run) {
  if (BodyUnderWay(run)) PublishBodyBytes(run.turns.back().body->bytes);
  PublishUnderWay(reporter.repeated ? RunEntry(run, true) : RunSnapshot(run));
}

void OnMoment(void* context, const RunRecord& run) { PublishRun(*static_cast<Reporter*>(context), run); }

void OnBodyBytes(void*, std::uint64_t bytes) { PublishBodyBytes(bytes); }

std::string Document(const Reporter& reporter, const RunRecord& single) {
  if (!reporter.repeated) return RunReport(single);
  std::string text = RepeatedHead(reporter.url, reporter.status);
  for (std::size_t i = 0; i < reporter.entries.size(); ++i) {
    if (i != 0) text += ",";
    text += reporter.entries[i];
  }
  return text + RepeatedTail(!reporter.entries.empty(), false);
}

}  // namespace

RunTimes TimesOf(const RunRecord& run) {
  RunTimes times;
  for (const TurnRecord& turn : run.turns) {
    for (int i = 0; i < kPhaseCount; ++i) {
      if (turn.phaseNs[i]) times.phaseNs[i] = times.phaseNs[i].value_or(0) + *turn.phaseNs[i];
    }
  }
  times.totalNs = run.totalNs;
  return times;
}

int RunAll(const DownloadSettings& settings) {
  bool reportToOutput = settings.report != nullptr && std::strcmp(settings.report, "-") == 0;
  if (BodyToStandardOutput(settings) || reportToOutput) {
    FlushStandardOutput();  // what the command line printed stays before what follows
    UseBinaryStandardError();
    SetConsoleStream(stderr);
  }
  SetConsoleQuiet(settings.quiet);
  bool reporting = settings.report != nullptr;
  if (reporting && !OpenReport(settings.report)) {
    ShowLine(kCannotWriteReport);
    return kExitSave;
  }
  Reporter reporter;
  reporter.repeated = settings.repeat > 0;
  reporter.url = settings.url != nullptr ? settings.url : "";
  RunWatch watch;
  watch.context = &reporter;
  watch.moment = OnMoment;
  watch.bodyBytes = OnBodyBytes;

  int runs = settings.repeat > 0 ? settings.repeat : 1;
  std::vector<RunTimes> times;
  RunRecord last;
  for (int i = 0; i < runs; ++i) {
    if (reporting) {
      if (reporter.repeated) PublishHead(RepeatedHead(reporter.url, reporter.status), RepeatedTail(true, true));
      RunRecord none;
      none.url = reporter.url;
      PublishRun(reporter, none);
    }
    // Each run from the command line's settings: a run changes its port and file name.
    DownloadSettings one = settings;
    last = RunRecord{};
    int status = RunDownload(one, &last, reporting ? &watch : nullptr);
    if (reporter.status == kExitSuccess) reporter.status = status;
    if (reporter.repeated) {
      times.push_back(TimesOf(last));
      if (reporting) {
        reporter.entries.push_back(RunEntry(last, false));
        PublishFinished(reporter.entries.back());
      }
    }
  }
  if (reporter.repeated) ShowBlock(SummaryBlock(times));
  if (reporting) {
    FlushStandardOutput();
    if (!WriteReport(Document(reporter, last))) {
      ShowLine(kCannotWriteReport);
      if (reporter.status == kExitSuccess) reporter.status = kExitSave;
    }
    CloseReport();
  }
  return reporter.status;
}
