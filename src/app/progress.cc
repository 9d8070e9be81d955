// progress.cc - the progress line shown on a terminal's standard error while a body arrives.
#include "app/progress.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "app/terminal.h"
#include "net/clock.h"

namespace {

constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
constexpr int kLastUnit = static_cast<int>(sizeof kUnits / sizeof kUnits[0]) - 1;

void WriteToStandardError(void*, const char* bytes, std::size_t count) { WriteStandardError(bytes, count); }

// A terminal that does not tell its width is taken as the common 80 columns.
constexpr int kAssumedColumns = 80;

std::size_t RoomFor(int columns) {
  if (columns <= 0) columns = kAssumedColumns;
  return static_cast<std::size_t>(columns - 1);
}

}  // namespace

std::string FormatSize(std::uint64_t bytes) {
  char text[32];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    return text;
  }
  double value = static_cast<double>(bytes);
  int unit = 0;
  while (value >= 1024.0 && unit < kLastUnit) {
    value /= 1024.0;
    ++unit;
  }
  // 1023.96 KiB would print as "1024.0 KiB": that is 1.0 MiB.
  if (value >= 1023.95 && unit < kLastUnit) {
    value /= 1024.0;
    ++unit;
  }
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string FormatRate(std::uint64_t bytes, std::uint32_t elapsedMs) {
  if (elapsedMs == 0) return "--- B/s";
  double perSecond = static_cast<double>(bytes) * 1000.0 / elapsedMs;
  // 2^64 as a double: anything from there on does not fit the count.
  constexpr double kBeyond = 18446744073709551616.0;
  std::uint64_t rate = perSecond >= kBeyond ? UINT64_MAX : static_cast<std::uint64_t>(perSecond);
  std::string text = FormatSize(rate);
  text += "/s";
  return text;
}

std::string FormatElapsed(std::uint32_t elapsedMs) {
  std::uint32_t seconds = elapsedMs / 1000;
  std::uint32_t hours = seconds / 3600;
  std::uint32_t minutes = seconds / 60 % 60;
  char text[32];
  if (hours > 0) {
    std::snprintf(text, sizeof text, "%u:%02u:%02u", hours, minutes, seconds % 60);
  } else {
    std::snprintf(text, sizeof text, "%u:%02u", minutes, seconds % 60);
  }
  return text;
}

int PercentOf(std::uint64_t bytes, std::uint64_t total) {
  if (total == 0 || total == kUnknownTotal) return -1;
  std::uint64_t percent;
  if (total <= UINT64_MAX / 100) {
    std::uint64_t whole = bytes / total;
    if (whole > INT_MAX / 100) return INT_MAX;
    percent = whole * 100 + bytes % total * 100 / total;
  } else {
    percent = bytes / (total / 100);
  }
  return percent > INT_MAX ? INT_MAX : static_cast<int>(percent);
}

std::string FormatTimeLeft(std::uint64_t bytes, std::uint64_t total, std::uint32_t elapsedMs) {
  if (bytes == 0 || elapsedMs == 0 || total == 0 || total == kUnknownTotal) return "";
  if (bytes >= total) return FormatElapsed(0);
  double ms = static_cast<double>(total - bytes) * elapsedMs / static_cast<double>(bytes);
  return FormatElapsed(ms >= UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(ms));
}

std::string FormatProgressLine(std::uint64_t bytes, std::uint64_t total, std::uint32_t elapsedMs,
                               int columns) {
  // Appended piece by piece: "text" + std::string&& trips a false -Wrestrict in GCC 12 at -O3.
  std::string head = "Received ";
  head += FormatSize(bytes);
  std::string of;
  std::string percent;
  std::string left;
  if (total != kUnknownTotal) {
    of = " of ";
    of += FormatSize(total);
    if (int whole = PercentOf(bytes, total); whole >= 0) {
      percent = " (";
      percent += std::to_string(whole);
      percent += "%)";
    }
    if (std::string time = FormatTimeLeft(bytes, total, elapsedMs); !time.empty()) {
      left = ", ";
      left += time;
      left += " left";
    }
  }
  std::string rate = ", ";
  rate += FormatRate(bytes, elapsedMs);
  std::string elapsed = ", ";
  elapsed += FormatElapsed(elapsedMs);

  // The pieces in the order they give way when the line is too wide.
  std::string* const dropped[] = {&rate, &elapsed, &of, &left};
  const std::size_t room = RoomFor(columns);
  std::string line;
  for (std::size_t step = 0;; ++step) {
    line = head;
    line += of;
    line += percent;
    line += rate;
    line += elapsed;
    line += left;
    if (line.size() <= room || step == std::size(dropped)) break;
    dropped[step]->clear();
  }
  if (line.size() > room) {
    // Whole words only: a number cut short would tell another amount.
    std::size_t blank = line.rfind(' ', room);
    line.resize(blank != std::string::npos && blank > 0 ? blank : room);
    line.erase(line.find_last_not_of(' ') + 1);
  }
  return line;
}

ProgressDevice StandardErrorDevice() {
  ProgressDevice device;
  device.terminal = StandardErrorIsTerminal();
  device.columns = StandardErrorColumns;
  device.resized = TakeTerminalResize;
  device.watch = WatchTerminalResize;
  device.now = ws::TickCount;
  device.write = WriteToStandardError;
  return device;
}

void Progress::Start(std::uint64_t total) {
  if (!device_.terminal) return;
  Finish();
  if (device_.watch != nullptr) {
    device_.watch(true);
    watching_ = true;
  }
  if (device_.resized != nullptr) device_.resized();  // a change before now is no news
  columns_ = device_.columns != nullptr ? device_.columns() : 0;
  total_ = total;
  start_ = device_.now();
  lastDraw_ = start_;
  started_ = true;
}

void Progress::Update(std::uint64_t bytes) {
  if (!started_) return;
  std::uint32_t now = device_.now();
  // Unsigned differences stay right across the counter's wrap.
  if (now - lastDraw_ < kProgressIntervalMs) return;
  lastDraw_ = now;
  Draw(bytes, now - start_);
}

void Progress::Finish() {
  started_ = false;
  if (watching_) {
    device_.watch(false);
    watching_ = false;
  }
  if (shown_ == 0) return;
  std::string blank(shown_ + 2, ' ');
  blank.front() = '\r';
  blank.back() = '\r';
  Put(blank);
  shown_ = 0;
}

void Progress::Draw(std::uint64_t bytes, std::uint32_t elapsedMs) {
  if (device_.resized != nullptr && device_.resized()) {
    columns_ = device_.columns != nullptr ? device_.columns() : 0;
    // Cells past a narrower width are out of reach: blanks there would wrap.
    shown_ = std::min(shown_, RoomFor(columns_));
  }
  std::string line = "\r";
  line += FormatProgressLine(bytes, total_, elapsedMs, columns_);
  std::size_t width = line.size() - 1;
  // Blanks over what is left of a longer line drawn before.
  if (shown_ > width) line.append(shown_ - width, ' ');
  if (line.size() == 1) return;
  Put(line);
  shown_ = std::max(shown_, width);
}

void Progress::Put(const std::string& bytes) { device_.write(device_.context, bytes.data(), bytes.size()); }

void ReportBodyLength(void* context, std::size_t length) {
  static_cast<Progress*>(context)->Update(length);
}
