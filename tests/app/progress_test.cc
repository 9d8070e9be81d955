// progress_test.cc - the progress line's texts, and its drawing against a fake clock and sink.
#include "app/progress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Pins the exact texts of a download's progress line, then the writes that Progress makes when it
// draws and clears that line. The first tests run tables through the pure functions for size,
// rate, elapsed time, percent and time left, whose results FormatProgressLine puts together and
// shortens to a width. The later ones give Progress a device built by FakeTerminal, set the fake
// clock by hand before each step and compare the recorded writes byte by byte. Start opens a
// drawing, Update may redraw it, and Finish or destruction clears it. The clock, width and resize
// notice are static and so shared between tests.
TEST(FormatSize, BinaryUnitsWithOneDecimal) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  // The unit is chosen after rounding: 1048575 bytes are 1023.999 KiB, which one decimal would
  // show as 1024.0, so the next unit is taken. Plain bytes carry no decimal. The rows above 32
  // bits and UINT64_MAX catch a count narrowed on the way.
  const Case cases[] = {
      {0, "0 B"},
      {1, "1 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {1048575, "1.0 MiB"},  // not "1024.0 KiB"
      {12897485, "12.3 MiB"},
      {1073741824, "1.0 GiB"},
      {4294967295u, "4.0 GiB"},
      {1099511627776u * 5 / 2, "2.5 TiB"},
      {UINT64_MAX, "16.0 EiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(FormatSize(c.bytes), c.text);
  }
}

TEST(FormatRate, AverageOverTheElapsedTime) {
  struct Case {
    std::uint64_t bytes;
    std::uint32_t ms;
    const char* text;
  };
  // The rate is bytes * 1000 / ms in the units of FormatSize. 1000 bytes in 3000 ms are 333.3 a
  // second, shown as 333. For UINT64_MAX in 1 ms that product does not fit 64 bits, and the
  // expected text is the top of the range rather than a wrapped small rate.
  const Case cases[] = {
      {0, 1000, "0 B/s"},
      {4718592, 1000, "4.5 MiB/s"},
      {1024, 500, "2.0 KiB/s"},
      {1000, 3000, "333 B/s"},
      {12345, 0, "--- B/s"},  // no time has passed: no rate yet
      {UINT64_MAX, 1, "16.0 EiB/s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes) + " in " + std::to_string(c.ms));
    EXPECT_EQ(FormatRate(c.bytes, c.ms), c.text);
  }
}

TEST(FormatElapsed, MinutesAndSecondsThenHours) {
  struct Case {
    std::uint32_t ms;
    const char* text;
  };
  // Seconds are cut, not rounded, so 999 ms still reads 0:00. Hours appear from 3600000 ms on and
  // are not split into days: UINT32_MAX ms is 4294967 s, which is 1193 hours, 2 minutes and 47
  // seconds.
  const Case cases[] = {
      {0, "0:00"},         {999, "0:00"},          {5000, "0:05"},
      {62000, "1:02"},     {3599999, "59:59"},     {3600000, "1:00:00"},
      {3723000, "1:02:03"}, {UINT32_MAX, "1193:02:47"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(FormatElapsed(c.ms), c.text);
  }
}

TEST(PercentOf, RoundsDownAndGoesPastAHundred) {
  struct Case {
    std::uint64_t bytes;
    std::uint64_t total;
    int percent;
  };
  // A result of -1 means that no percent can be given, for a total of 0 as well as for an unknown
  // one. In the last row bytes * 100 would overflow 64 bits, yet the answer must still be 50.
  const Case cases[] = {
      {0, 1000, 0},
      {999, 1000, 99},
      {4294967294u, 4294967295u, 99},  // 100 only when everything has come
      {1000, 1000, 100},
      {1500, 1000, 150},
      {5, 0, -1},
      {0, 0, -1},
      {5, kUnknownTotal, -1},
      {UINT64_MAX - 1, 1, INT32_MAX},  // saturates, never wraps
      {UINT64_MAX / 2, UINT64_MAX - 1, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes) + " of " + std::to_string(c.total));
    EXPECT_EQ(PercentOf(c.bytes, c.total), c.percent);
  }
}

TEST(FormatTimeLeft, FromTheAverageRate) {
  struct Case {
    std::uint64_t bytes;
    std::uint64_t total;
    std::uint32_t ms;
    const char* text;
  };
  // Time left is the missing bytes at the average rate so far: 1000 bytes in 2000 ms leave 3000
  // bytes, hence 6 s. At 1 byte a second, 1048575 missing bytes give 1048575 s, or 291:16:15. An
  // empty text, unlike "0:00", says that no estimate exists.
  const Case cases[] = {
      {1000, 4000, 2000, "0:06"},
      {143235482, 209715200, 4970, "0:02"},
      {1, 1u << 20, 1000, "291:16:15"},  // the slowest start: hours, not a wrapped count
      {1, UINT64_MAX - 1, 1000, "1193:02:47"},  // held at the clock's range
      {2048, 2048, 5000, "0:00"},
      {3072, 2048, 5000, "0:00"},  // more than announced has come
      {0, 2048, 5000, ""},         // nothing yet: no rate to go by
      {10, 2048, 0, ""},
      {10, 0, 5000, ""},
      {10, kUnknownTotal, 5000, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes) + " of " + std::to_string(c.total));
    EXPECT_EQ(FormatTimeLeft(c.bytes, c.total, c.ms), c.text);
  }
}

TEST(FormatProgressLine, KnownUnknownAndOddLengths) {
  struct Case {
    const char* label;
    std::uint64_t bytes;
    std::uint64_t total;
    std::uint32_t ms;
    const char* line;
  };
  // Each part drops out on its own when it has no value: no percent for a length of 0, no time
  // left before the first byte or the first millisecond. In the first row 91960115 bytes are
  // missing at 12897485 per 2.8 s, which is 19.96 s and is cut to 0:19. The 200 columns passed
  // below keep shortening out of these cases.
  const Case cases[] = {
      {"known", 12897485, 104857600, 2800, "Received 12.3 MiB of 100.0 MiB (12%), 4.4 MiB/s, 0:02, 0:19 left"},
      {"unknown", 12897485, kUnknownTotal, 5000, "Received 12.3 MiB, 2.5 MiB/s, 0:05"},
      {"no bytes yet", 0, 2048, 100, "Received 0 B of 2.0 KiB (0%), 0 B/s, 0:00"},
      {"no bytes, unknown", 0, kUnknownTotal, 100, "Received 0 B, 0 B/s, 0:00"},
      {"length 0", 700, 0, 1000, "Received 700 B of 0 B, 700 B/s, 0:01"},
      {"more than the length", 3072, 2048, 1000, "Received 3.0 KiB of 2.0 KiB (150%), 3.0 KiB/s, 0:01, 0:00 left"},
      {"complete", 2048, 2048, 65000, "Received 2.0 KiB of 2.0 KiB (100%), 31 B/s, 1:05, 0:00 left"},
      {"no time yet", 10, 20, 0, "Received 10 B of 20 B (50%), --- B/s, 0:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(FormatProgressLine(c.bytes, c.total, c.ms, 200), c.line);
  }
}

// A resumed part: the line counts from the part's end, the rate and the time left only
// what arrived since.
TEST(FormatProgressLine, ResumedPartCountsFromItsEnd) {
  // 25 MiB came in 5 s, so the rate is 5.0 MiB/s and the other 25 MiB need 5 s more. Counting the
  // 50 MiB already on disk would give 15.0 MiB/s and too short a time left.
  EXPECT_EQ(FormatProgressLine(75 << 20, 100 << 20, 5000, 200, 50 << 20),
            "Received 75.0 MiB of 100.0 MiB (75%), 5.0 MiB/s, 0:05, 0:05 left");
  EXPECT_EQ(FormatProgressLine(50 << 20, 100 << 20, 0, 200, 50 << 20),
            "Received 50.0 MiB of 100.0 MiB (50%), --- B/s, 0:00");
}

TEST(FormatProgressLine, ShortenedInStepsToFitTheWidth) {
  struct Case {
    int columns;
    const char* known;    // 136.6 MiB of 200.0 MiB after 4.97 s
    const char* unknown;  // 7.8 MiB of an unknown length after 15.4 s
  };
  // A line may fill at most columns - 1. The full known line has 66 characters, so it fits 67
  // columns but not 66. Parts then go in a fixed order: the rate, the elapsed time, the total, the
  // time left, the percent. The unknown line has 35 characters and loses its rate at 35 columns.
  // At 2 columns there is no blank to cut at, so a single letter stays.
  const Case cases[] = {
      {200, "Received 136.6 MiB of 200.0 MiB (68%), 27.5 MiB/s, 0:04, 0:02 left",
       "Received 7.8 MiB, 518.6 KiB/s, 0:15"},
      {80, "Received 136.6 MiB of 200.0 MiB (68%), 27.5 MiB/s, 0:04, 0:02 left",
       "Received 7.8 MiB, 518.6 KiB/s, 0:15"},
      {67, "Received 136.6 MiB of 200.0 MiB (68%), 27.5 MiB/s, 0:04, 0:02 left",
       "Received 7.8 MiB, 518.6 KiB/s, 0:15"},
      {66, "Received 136.6 MiB of 200.0 MiB (68%), 0:04, 0:02 left", "Received 7.8 MiB, 518.6 KiB/s, 0:15"},
      {50, "Received 136.6 MiB of 200.0 MiB (68%), 0:02 left", "Received 7.8 MiB, 518.6 KiB/s, 0:15"},
      {40, "Received 136.6 MiB (68%), 0:02 left", "Received 7.8 MiB, 518.6 KiB/s, 0:15"},
      {36, "Received 136.6 MiB (68%), 0:02 left", "Received 7.8 MiB, 518.6 KiB/s, 0:15"},
      {35, "Received 136.6 MiB (68%)", "Received 7.8 MiB, 0:15"},
      {30, "Received 136.6 MiB (68%)", "Received 7.8 MiB, 0:15"},
      {20, "Received 136.6 MiB", "Received 7.8 MiB"},
      {12, "Received", "Received"},  // cut before a word that does not fit whole
      {2, "R", "R"},
      {1, "", ""},
      {0, "Received 136.6 MiB of 200.0 MiB (68%), 27.5 MiB/s, 0:04, 0:02 left",  // not known: 80
       "Received 7.8 MiB, 518.6 KiB/s, 0:15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    EXPECT_EQ(FormatProgressLine(143235482, 209715200, 4970, c.columns), c.known);
    EXPECT_EQ(FormatProgressLine(8178892, kUnknownTotal, 15400, c.columns), c.unknown);
  }
}

TEST(FormatProgressLine, NeverReachesTheLastColumn) {
  // Huge values make the line about as long as it gets, with a percent far past INT32_MAX for the
  // 1 MiB total. Widths start at 1 because 0 stands for an unknown width, and columns - 1 would
  // then turn into a huge unsigned bound.
  const std::uint64_t totals[] = {kUnknownTotal, 0, 1u << 20, UINT64_MAX};
  for (int columns = 1; columns <= 120; ++columns) {
    for (std::uint64_t total : totals) {
      SCOPED_TRACE(std::to_string(columns) + " columns, total " + std::to_string(total));
      // The last column stays free because a byte written after it would move to the next line,
      // where "\r" can no longer reach the start of the drawing.
      std::string line = FormatProgressLine(UINT64_MAX / 3, total, UINT32_MAX, columns);
      EXPECT_LE(line.size(), static_cast<std::size_t>(columns - 1));
      EXPECT_TRUE(line.empty() || line.back() != ' ');
    }
  }
}

// A device whose clock the test sets and which records every write.
struct FakeTerminal {
  // These are static because the device's clock, width, resize and watch functions take no context
  // argument; only write receives one. Their values outlive a test.
  static inline std::uint32_t clock = 0;
  static inline int clockReads = 0;
  static inline int columns = 80;
  static inline bool resized = false;
  static inline std::vector<bool> watching;  // every call of watch
  std::vector<std::string> writes;

  static int Columns() { return columns; }
  // Reading the notice takes it back, so one resize is reported once.
  static bool TakeResize() {
    bool was = resized;
    resized = false;
    return was;
  }
  static void Watch(bool on) { watching.push_back(on); }

  static std::uint32_t Now() {
    ++clockReads;
    return clock;
  }
  // Each call becomes one entry, so the number of entries is the number of draws and clears.
  static void Write(void* context, const char* bytes, std::size_t count) {
    static_cast<FakeTerminal*>(context)->writes.emplace_back(bytes, count);
  }
  // Resets the shared state except the clock, which each test sets itself. A test that changes the
  // width or the resize notice must do so after this call. The device keeps a pointer to this
  // object, so the fake must be declared before the Progress that writes to it, also on
  // destruction.
  ProgressDevice Device(bool terminal = true, int width = 80) {
    clockReads = 0;
    columns = width;
    resized = false;
    watching.clear();
    ProgressDevice device;
    device.terminal = terminal;
    device.columns = Columns;
    device.resized = TakeResize;
    device.watch = Watch;
    device.now = Now;
    device.write = Write;
    device.context = this;
    return device;
  }
  std::string All() const {
    std::string all;
    for (const std::string& w : writes) all += w;
    return all;
  }
};

// What clears a line of n columns: back to its start, n blanks, back again.
std::string Cleared(std::size_t n) {
  // Cleared(3) is "\r", three blanks, "\r": the string starts as n + 2 blanks and its two ends are
  // replaced.
  std::string bytes(n + 2, ' ');
  bytes.front() = '\r';
  bytes.back() = '\r';
  return bytes;
}

TEST(Progress, NotATerminalWritesNothingAndReadsNoClock) {
  FakeTerminal fake;
  {
    // The inner block ends the Progress before the checks, so its destructor is covered too.
    Progress progress(fake.Device(false));
    EXPECT_FALSE(progress.active());
    FakeTerminal::clock = 0;
    progress.Start(1000);
    for (std::uint32_t t = 0; t <= 2000; t += 50) {
      FakeTerminal::clock = t;
      progress.Update(t);
    }
    progress.Finish();
  }
  EXPECT_TRUE(fake.writes.empty());
  EXPECT_EQ(FakeTerminal::clockReads, 0);
  EXPECT_TRUE(FakeTerminal::watching.empty());
}

TEST(Progress, QuickBodyShowsNothing) {
  FakeTerminal fake;
  {
    Progress progress(fake.Device());
    FakeTerminal::clock = 5000;
    progress.Start(1000);
    // One millisecond short of the interval. As no line was drawn, neither Finish nor the
    // destructor has anything to clear.
    FakeTerminal::clock = 5000 + kProgressIntervalMs - 1;
    progress.Update(1000);
    progress.Finish();
  }
  EXPECT_TRUE(fake.writes.empty());
}

TEST(Progress, DrawsAtMostOncePerIntervalAndClearsAtTheEnd) {
  FakeTerminal fake;
  Progress progress(fake.Device());
  FakeTerminal::clock = 1000;
  progress.Start(4096);
  // Updates every 10 ms for 450 ms: draws at 100, 200, 300 and 400 ms only.
  for (std::uint32_t t = 0; t <= 450; t += 10) {
    FakeTerminal::clock = 1000 + t;
    // 8 bytes per ms give a steady 8000 B/s, or 7.8 KiB/s. At 100 ms that is 800 of 4096 bytes,
    // 19.5 percent cut to 19.
    progress.Update(t * 8);
  }
  ASSERT_EQ(fake.writes.size(), 4u);
  EXPECT_EQ(fake.writes[0], "\rReceived 800 B of 4.0 KiB (19%), 7.8 KiB/s, 0:00, 0:00 left");
  EXPECT_EQ(fake.writes[3], "\rReceived 3.1 KiB of 4.0 KiB (78%), 7.8 KiB/s, 0:00, 0:00 left");

  progress.Finish();
  ASSERT_EQ(fake.writes.size(), 5u);
  // The leading "\r" takes no column, hence the - 1.
  EXPECT_EQ(fake.writes[4], Cleared(fake.writes[3].size() - 1));
  progress.Finish();  // nothing more: the line is gone already
  EXPECT_EQ(fake.writes.size(), 5u);
}

TEST(Progress, ResumedBodyStartsAtThePartsEnd) {
  FakeTerminal fake;
  Progress progress(fake.Device());
  FakeTerminal::clock = 0;
  progress.Start(4096, 2048);
  FakeTerminal::clock = 1000;
  // Update gets only what arrived since the start: 2048 + 1024 bytes show as 3.0 KiB, while the
  // rate counts the 1024 alone.
  progress.Update(1024);
  ASSERT_EQ(fake.writes.size(), 1u);
  EXPECT_EQ(fake.writes[0], "\rReceived 3.0 KiB of 4.0 KiB (75%), 1.0 KiB/s, 0:01, 0:01 left");
}

TEST(Progress, IntervalCountsFromTheLastDrawNotTheLastUpdate) {
  FakeTerminal fake;
  Progress progress(fake.Device());
  FakeTerminal::clock = 0;
  progress.Start(kUnknownTotal);
  // 200 comes 1 ms after the update at 199 but 100 ms after the draw at 100, so it draws. 449 is
  // 99 ms after the draw at 350 and does not, which also rules out a fixed grid of 100, 200, 300,
  // 400.
  const std::uint32_t times[] = {99, 100, 150, 199, 200, 350, 449, 450};
  std::vector<std::uint32_t> drawnAt;
  for (std::uint32_t t : times) {
    FakeTerminal::clock = t;
    std::size_t before = fake.writes.size();
    progress.Update(t);
    if (fake.writes.size() > before) drawnAt.push_back(t);
  }
  EXPECT_EQ(drawnAt, (std::vector<std::uint32_t>{100, 200, 350, 450}));
}

TEST(Progress, ShorterLineBlanksTheRestOfTheLongerOne) {
  FakeTerminal fake;
  Progress progress(fake.Device());
  FakeTerminal::clock = 0;
  progress.Start(kUnknownTotal);
  FakeTerminal::clock = 100;
  progress.Update(1536);  // "Received 1.5 KiB, 15.0 KiB/s, 0:00"
  FakeTerminal::clock = 1000;
  progress.Update(1536);  // "Received 1.5 KiB, 1.5 KiB/s, 0:01": one column shorter
  ASSERT_EQ(fake.writes.size(), 2u);
  EXPECT_EQ(fake.writes[0], "\rReceived 1.5 KiB, 15.0 KiB/s, 0:00");
  EXPECT_EQ(fake.writes[1], "\rReceived 1.5 KiB, 1.5 KiB/s, 0:01 ");
  progress.Finish();
  // The clear has 34 blanks, the first line's width. The second line has only 33 characters, but
  // its padding blank reached the same column.
  EXPECT_EQ(fake.writes.back(), Cleared(fake.writes[0].size() - 1));
}

TEST(Progress, LineStopsShortOfTheLastColumn) {
  FakeTerminal fake;
  Progress progress(fake.Device(true, 20));
  FakeTerminal::clock = 0;
  progress.Start(1 << 20);
  FakeTerminal::clock = 100;
  progress.Update(1 << 19);
  ASSERT_EQ(fake.writes.size(), 1u);
  // With " (50%)" the line would have 24 characters, over the limit of 19; without it, 18 are
  // left, and the clear covers just those.
  EXPECT_EQ(fake.writes[0], "\rReceived 512.0 KiB");
  progress.Finish();
  EXPECT_EQ(fake.writes.back(), Cleared(18));
}

// The width is read at the start and again after each resize; the blanks never reach past
// the width in force, and the clear covers what the drawings covered.
TEST(Progress, FollowsTheTerminalsWidth) {
  FakeTerminal fake;
  {
    Progress progress(fake.Device(true, 30));
    FakeTerminal::columns = 200;  // widened before the start: the start reads it
    FakeTerminal::resized = true;
    FakeTerminal::clock = 0;
    progress.Start(100 << 20);
    EXPECT_EQ(FakeTerminal::watching, std::vector<bool>{true});
    FakeTerminal::clock = 1000;
    progress.Update(10 << 20);
    FakeTerminal::columns = 30;
    FakeTerminal::clock = 1100;
    progress.Update(11 << 20);  // no notice yet: still drawn for 200 columns
    // The 30-column line has 23 characters and gets 6 blanks, stopping at column 29 although the
    // line before had 65. Blanks for the full 65 would wrap.
    FakeTerminal::resized = true;
    FakeTerminal::clock = 1200;
    progress.Update(12 << 20);
    FakeTerminal::columns = 60;
    FakeTerminal::resized = true;
    FakeTerminal::clock = 1300;
    progress.Update(13 << 20);
  }
  const std::vector<std::string> expected = {
      "\rReceived 10.0 MiB of 100.0 MiB (10%), 10.0 MiB/s, 0:01, 0:09 left",
      "\rReceived 11.0 MiB of 100.0 MiB (11%), 10.0 MiB/s, 0:01, 0:08 left",
      "\rReceived 12.0 MiB (12%)      ",
      "\rReceived 13.0 MiB of 100.0 MiB (13%), 0:01, 0:08 left",
      Cleared(53),
  };
  // The clear has 53 blanks, the length of the last line, not the 65 of the first two: the narrow
  // drawing had already brought the covered width down to 29.
  EXPECT_EQ(fake.writes, expected);
  // Watching ends with the Progress, here in its destructor, as the test never calls Finish.
  EXPECT_EQ(FakeTerminal::watching, (std::vector<bool>{true, false}));
}

TEST(Progress, ClockWrapKeepsTheInterval) {
  FakeTerminal fake;
  Progress progress(fake.Device());
  // The clock passes UINT32_MAX between start and update. Unsigned subtraction still gives the
  // elapsed time: 49 - (UINT32_MAX - 49) is 99 modulo 2^32, and one tick later it is 100.
  FakeTerminal::clock = UINT32_MAX - 49;
  progress.Start(kUnknownTotal);
  FakeTerminal::clock = 49;  // 99 ms later
  progress.Update(10);
  EXPECT_TRUE(fake.writes.empty());
  FakeTerminal::clock = 50;
  progress.Update(10);
  ASSERT_EQ(fake.writes.size(), 1u);
  EXPECT_EQ(fake.writes[0], "\rReceived 10 B, 100 B/s, 0:00");
}

TEST(Progress, HookUpdatesAndDestructionClears) {
  FakeTerminal fake;
  {
    Progress progress(fake.Device());
    FakeTerminal::clock = 0;
    progress.Start(100);
    FakeTerminal::clock = 2000;
    // The hook is given the address of the Progress and has the same effect as an Update with 50
    // bytes.
    ReportBodyLength(&progress, 50);
    ASSERT_EQ(fake.writes.size(), 1u);
    EXPECT_EQ(fake.writes[0], "\rReceived 50 B of 100 B (50%), 25 B/s, 0:02, 0:02 left");
  }
  ASSERT_EQ(fake.writes.size(), 2u);
  EXPECT_EQ(fake.writes[1], Cleared(fake.writes[0].size() - 1));
}

TEST(Progress, UpdateBeforeStartOrAfterFinishDrawsNothing) {
  FakeTerminal fake;
  Progress progress(fake.Device());
  FakeTerminal::clock = 1000;
  // The clock is already past a whole interval, so only the missing Start keeps this call from
  // drawing. The last Update, 4000 ms after Finish, checks the same for the other end.
  progress.Update(10);
  progress.Start(kUnknownTotal);
  progress.Finish();
  FakeTerminal::clock = 5000;
  progress.Update(10);
  EXPECT_TRUE(fake.writes.empty());
}

}  // namespace
