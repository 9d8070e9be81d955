// report_output.cc - the snapshot a signal writes. Each publication changes it while the
// signals are held back (Windows: while the handler's thread is kept out), so a handler
// always finds it whole: it never sees a run both finished and under way, nor neither.
#include "app/report_output.h"

#include <atomic>
#include <memory>
#include <vector>

#include "app/report.h"
#include "app/report_output_platform.h"
#include "app/settings.h"

namespace {

struct Snapshot {
  std::atomic<const std::string*> head{nullptr};
  std::atomic<const std::string*> tail{nullptr};
  std::atomic<const std::string*> underWay{nullptr};
  // Reserved once for every run there can be: a new entry never moves the old ones.
  std::vector<std::string> finished;
  std::atomic<std::size_t> finishedCount{0};
  std::atomic<std::uint64_t> bodyBytes{0};
};

Snapshot g_snapshot;

class ReportLock {
 public:
  ReportLock() { HoldReportSignals(); }
  ~ReportLock() { ReleaseReportSignals(); }
  ReportLock(const ReportLock&) = delete;
  ReportLock& operator=(const ReportLock&) = delete;
};

// The piece takes text; the one it replaces is freed.
void Replace(std::atomic<const std::string*>& piece, const std::string* text) { delete piece.exchange(text); }

const std::string* Copy(const std::string& text) { return text.empty() ? nullptr : new std::string(text); }

// Writes text with its slots filled.
void WriteFilled(void (*write)(const char*, std::size_t), const std::string* text, const char* signalName) {
  if (text == nullptr) return;
  const char* from = text->data();
  const char* end = from + text->size();
  for (const char* p = from; p != end; ++p) {
    if (*p != kBodyBytesSlot && *p != kSignalSlot) continue;
    write(from, static_cast<std::size_t>(p - from));
    if (*p == kSignalSlot) {
      write("\"", 1);
      write(signalName, std::char_traits<char>::length(signalName));
      write("\"", 1);
    } else {
      char digits[24];
      char* at = digits + sizeof digits;
      std::uint64_t bytes = g_snapshot.bodyBytes.load();
      do {
        *--at = static_cast<char>('0' + bytes % 10);
        bytes /= 10;
      } while (bytes != 0);
      write(at, static_cast<std::size_t>(digits + sizeof digits - at));
    }
    from = p + 1;
  }
  write(from, static_cast<std::size_t>(end - from));
}

}  // namespace

bool OpenReport(const char* path) {
  g_snapshot.finished.reserve(kMaxRepeat);
  return OpenReportDestination(path);
}

void PublishHead(const std::string& head, const std::string& tail) {
  const std::string* newHead = Copy(head);
  const std::string* newTail = Copy(tail);
  ReportLock lock;
  Replace(g_snapshot.head, newHead);
  Replace(g_snapshot.tail, newTail);
}

void PublishFinished(const std::string& entry) {
  ReportLock lock;
  Replace(g_snapshot.underWay, nullptr);
  if (g_snapshot.finished.size() == g_snapshot.finished.capacity()) return;  // never past the reserve
  g_snapshot.finished.push_back(entry);
  g_snapshot.finishedCount.store(g_snapshot.finished.size());
}

void PublishUnderWay(const std::string& text) {
  const std::string* copy = Copy(text);
  ReportLock lock;
  Replace(g_snapshot.underWay, copy);
}

void PublishBodyBytes(std::uint64_t bytes) { g_snapshot.bodyBytes.store(bytes, std::memory_order_relaxed); }

void WriteSnapshot(void (*write)(const char*, std::size_t), const char* signalName) {
  WriteFilled(write, g_snapshot.head.load(), signalName);
  std::size_t count = g_snapshot.finishedCount.load();
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) write(",", 1);
    WriteFilled(write, &g_snapshot.finished[i], signalName);
  }
  const std::string* underWay = g_snapshot.underWay.load();
  if (underWay != nullptr) {
    if (count != 0) write(",", 1);
    WriteFilled(write, underWay, signalName);
  }
  WriteFilled(write, g_snapshot.tail.load(), signalName);
}

bool WriteReport(const std::string& document) {
  ReportLock lock;
  return WriteReportDestination(document.data(), document.size());
}

void CloseReport() {
  CloseReportDestination();
  g_snapshot.finished.clear();
  g_snapshot.finishedCount.store(0);
  delete g_snapshot.head.exchange(nullptr);
  delete g_snapshot.tail.exchange(nullptr);
  delete g_snapshot.underWay.exchange(nullptr);
}
