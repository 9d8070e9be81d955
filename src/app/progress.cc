// progress.cc - the progress line shown on a terminal's standard error while a body arrives.
#include "app/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "net/sockets_platform.h"

namespace {

constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
constexpr int kLastUnit = static_cast<int>(sizeof kUnits / sizeof kUnits[0]) - 1;

std::uint32_t TickCount() { return ws::Sockets().tickCount(); }

void WriteStandardError(void*, const char* bytes, std::size_t count) {
  while (count > 0) {
    ssize_t n = ::write(STDERR_FILENO, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a terminal that went away: the download goes on without the line
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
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

std::string FormatProgressLine(std::uint64_t bytes, std::uint64_t total, std::uint32_t elapsedMs) {
  // Appended piece by piece: "text" + std::string&& trips a false -Wrestrict in GCC 12 at -O3.
  std::string line = "Received ";
  line += FormatSize(bytes);
  if (total != kUnknownTotal) {
    line += " of ";
    line += FormatSize(total);
    if (int percent = PercentOf(bytes, total); percent >= 0) {
      line += " (";
      line += std::to_string(percent);
      line += "%)";
    }
  }
  line += ", ";
  line += FormatRate(bytes, elapsedMs);
  line += ", ";
  line += FormatElapsed(elapsedMs);
  return line;
}

ProgressDevice StandardErrorDevice() {
  ProgressDevice device;
  device.terminal = ::isatty(STDERR_FILENO) == 1;
  winsize size{};
  if (device.terminal && ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0) device.columns = size.ws_col;
  device.now = TickCount;
  device.write = WriteStandardError;
  return device;
}

void Progress::Start(std::uint64_t total) {
  if (!device_.terminal) return;
  Finish();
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
  if (shown_ == 0) return;
  std::string blank(shown_ + 2, ' ');
  blank.front() = '\r';
  blank.back() = '\r';
  Put(blank);
  shown_ = 0;
}

void Progress::Draw(std::uint64_t bytes, std::uint32_t elapsedMs) {
  std::string line = "\r";
  line += FormatProgressLine(bytes, total_, elapsedMs);
  // A line that reached the last column would wrap, and "\r" could not take it back.
  if (device_.columns > 1 && line.size() > static_cast<std::size_t>(device_.columns)) {
    line.resize(static_cast<std::size_t>(device_.columns));
  }
  std::size_t width = line.size() - 1;
  // Blanks over what is left of a longer line drawn before.
  if (shown_ > width) line.append(shown_ - width, ' ');
  Put(line);
  if (width > shown_) shown_ = width;
}

void Progress::Put(const std::string& bytes) { device_.write(device_.context, bytes.data(), bytes.size()); }

void ReportBodyLength(void* context, std::size_t length) {
  static_cast<Progress*>(context)->Update(length);
}
