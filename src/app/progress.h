// progress.h - the progress line shown on a terminal's standard error while a body arrives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A total that is not known (no Content-Length, or a chunked body).
inline constexpr std::uint64_t kUnknownTotal = UINT64_MAX;

// A byte count in binary units: "0 B", "1023 B", "1.5 KiB", "12.3 MiB", up to EiB.
std::string FormatSize(std::uint64_t bytes);
// The average rate of bytes over elapsedMs: "4.5 MiB/s"; "--- B/s" when no time has passed.
std::string FormatRate(std::uint64_t bytes, std::uint32_t elapsedMs);
// Elapsed time as "m:ss", or "h:mm:ss" from one hour on.
std::string FormatElapsed(std::uint32_t elapsedMs);
// Whole percent of total, rounded down, above 100 when more arrived; -1 when total is 0 or
// kUnknownTotal.
int PercentOf(std::uint64_t bytes, std::uint64_t total);
// Time left at the average rate so far, as "m:ss"; "" when it cannot be told yet (nothing
// has arrived, no time has passed, or the total is 0 or kUnknownTotal).
std::string FormatTimeLeft(std::uint64_t bytes, std::uint64_t total, std::uint32_t elapsedMs);
// The line itself, without any control bytes, fitted to a terminal of `columns` columns
// (80 when 0, not known): at most columns - 1 characters, so that it never wraps.
// "Received 12.3 MiB of 100.0 MiB (12%), 4.4 MiB/s, 0:02, 0:19 left" in full; without the
// total's parts when it is kUnknownTotal, and without the percentage when it is 0. Where
// it does not fit it drops the rate, then the elapsed time, then " of <total>", then the
// time left, and cuts what remains at the last resort.
std::string FormatProgressLine(std::uint64_t bytes, std::uint64_t total, std::uint32_t elapsedMs,
                               int columns = 0);

// Where the line goes, how wide it may be and what time it is; tests put in their own.
struct ProgressDevice {
  bool terminal = false;               // false: nothing at all is written
  int (*columns)() = nullptr;          // the width now, 0 when not known; read at Start
  bool (*resized)() = nullptr;         // true once after each change of size; may be null
  void (*watch)(bool on) = nullptr;    // resize notices on between Start and Finish; may be null
  std::uint32_t (*now)() = nullptr;    // milliseconds from a monotonic clock, wrapping
  void (*write)(void* context, const char* bytes, std::size_t count) = nullptr;
  void* context = nullptr;
};

// Standard error: a terminal only when it is one, with its width and resize notices from
// terminal.h, and the platform layer's tick count (net/clock.h) as the clock.
ProgressDevice StandardErrorDevice();

// One line redrawn in place between reads, at most every kProgressIntervalMs, the first time
// that long after Start so that a quick body shows nothing at all. No thread: it moves only
// when Update is called.
inline constexpr std::uint32_t kProgressIntervalMs = 100;

class Progress {
 public:
  explicit Progress(const ProgressDevice& device) : device_(device) {}
  ~Progress() { Finish(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  bool active() const { return device_.terminal; }
  void Start(std::uint64_t total);
  void Update(std::uint64_t bytes);
  // Blanks the line when one was drawn and puts the cursor back at its start, so that the
  // terminal shows what it would without it. Safe to call twice.
  void Finish();

 private:
  void Draw(std::uint64_t bytes, std::uint32_t elapsedMs);
  void Put(const std::string& bytes);

  ProgressDevice device_;
  int columns_ = 0;
  std::uint64_t total_ = kUnknownTotal;
  std::uint32_t start_ = 0;
  std::uint32_t lastDraw_ = 0;
  bool started_ = false;
  bool watching_ = false;
  std::size_t shown_ = 0;  // columns the line covers on screen; 0 when none is drawn
};

// The hook that HttpContent calls after each block: context is a Progress.
void ReportBodyLength(void* context, std::size_t length);
