// stream_test.cc - CStream: the growth rule, appends, Clear, and a block that cannot grow.
#include "http/stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "http/http_content.h"
#include "scripted_peer.h"

namespace {

using httptest::AllocatorProbe;

// Takes the byte count from length, not from the NUL, so a NUL inside the text is compared like
// other bytes, and a missing terminator goes unnoticed here.
std::string Text(const CStream& stream) { return std::string(stream.data, stream.length); }

TEST(CStream, NewObjectHasNoBlock) {
  HttpContent stream;
  EXPECT_EQ(stream.capacity, 0u);
  EXPECT_EQ(stream.length, 0u);
  EXPECT_EQ(stream.growStep, 512u);
  EXPECT_EQ(stream.data, nullptr);
  // Nothing free and nothing asked for is enough room, so no block is requested.
  stream.Reserve(0);
  EXPECT_EQ(stream.data, nullptr);
  // Clear has no block to put its NUL in here and must leave the null pointer alone.
  stream.Clear();
  EXPECT_EQ(stream.data, nullptr);
  EXPECT_EQ(stream.capacity, 0u);
}

// When fewer than n bytes are free, the capacity grows by the larger of n and growStep; it does
// not double. From 0, a request for 1001 gives 1001, while one for 4 gives 512.
TEST(CStream, GrowthFollowsTheAdditiveRule) {
  const std::string k511(511, 'a');
  const std::string k600(600, 'b');
  struct Case {
    const char* label;
    std::function<void(CStream&)> run;
    std::size_t capacity;
    std::size_t length;
    std::string text;
    int blocks;  // allocations the run makes
  };
  const Case cases[] = {
      {"short text", [](CStream& s) { s.Append("abc"); }, 512, 3, "abc", 1},
      {"empty text", [](CStream& s) { s.Append(""); }, 512, 0, "", 1},
      {"Reserve(1001)", [](CStream& s) { s.Reserve(1001); }, 1001, 0, "", 1},
      {"600 bytes", [&](CStream& s) { s.Append(k600.c_str()); }, 601, 600, k600, 1},
      {"511 bytes fill 512", [&](CStream& s) { s.Append(k511.c_str()); }, 512, 511, k511, 1},
      {"then one byte grows to 1024",
       [&](CStream& s) {
         s.Append(k511.c_str());
         // A byte needs room for itself and the NUL. At length 511 only one of 512 is free, so the
         // block grows by 512 to 1024.
         s.AppendByte('z');
       },
       1024, 512, k511 + "z", 2},
      {"two bytes free: no growth",
       [](CStream& s) {
         s.Append(std::string(510, 'c').c_str());
         s.AppendByte('d');
       },
       512, 511, std::string(510, 'c') + "d", 1},
      {"Reserve with exactly n free",
       [](CStream& s) {
         s.Append("abc");
         // The NUL after the text does not count as used: 512 - 3 leaves 509 free, though one of
         // them holds it.
         s.Reserve(509);
       },
       512, 3, "abc", 1},
      {"Reserve one more than free",
       [](CStream& s) {
         s.Append("abc");
         s.Reserve(510);
       },
       1024, 3, "abc", 2},
      {"Reserve(k + 1), k = 1000, then k bytes",
       [](CStream& s) {
         // The extra byte is for the NUL: before the last append the length is 999, and 1001 - 999
         // leaves just the two bytes it needs.
         s.Reserve(1001);
         for (int i = 0; i < 1000; ++i) s.AppendByte('x');
       },
       1001, 1000, std::string(1000, 'x'), 1},
      {"Reserve(k + 1), k = 10, then k bytes",
       [](CStream& s) {
         s.Reserve(11);
         for (int i = 0; i < 10; ++i) s.AppendByte('y');
       },
       512, 10, std::string(10, 'y'), 1},
      {"NUL and high bytes", [](CStream& s) {
         s.AppendByte('\0');
         s.AppendByte('\xff');
       },
       512, 2, std::string("\0\xff", 2), 1},
      {"Clear keeps the block",
       [](CStream& s) {
         s.Append("abc");
         s.Clear();
       },
       512, 0, "", 1},
      {"a cleared block fills again without growing",
       [&](CStream& s) {
         s.Append(k600.c_str());
         s.Clear();
         s.Append(std::string(600, 'e').c_str());
       },
       601, 600, std::string(600, 'e'), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Declared before the stream, so it is destroyed after it and is still there when the stream
    // goes. One per case keeps the counts apart.
    AllocatorProbe probe;
    HttpContent stream;
    c.run(stream);
    EXPECT_EQ(stream.capacity, c.capacity);
    EXPECT_EQ(stream.length, c.length);
    // The checks below read through data, so a null block has to end the test here.
    ASSERT_NE(stream.data, nullptr);
    EXPECT_EQ(Text(stream), c.text);
    // Reserve alone writes nothing after the text; every append and Clear end it with a NUL.
    if (std::string(c.label).rfind("Reserve(1001)", 0) != 0) {
      EXPECT_EQ(stream.data[stream.length], '\0');
    }
    EXPECT_EQ(probe.calls, c.blocks);
  }
}

TEST(CStream, FailedGrowthLeavesEverythingAsItWas) {
  AllocatorProbe probe;
  HttpContent stream;
  stream.Append(std::string(500, 'q').c_str());
  // Kept to show that a failed growth neither moves nor replaces the block.
  char* block = stream.data;
  probe.limit = 0;  // every further block fails

  stream.Reserve(100);
  // With 12 bytes free, the 101 needed do not fit. The text is dropped whole, so no 'r' may appear
  // in the result.
  stream.Append(std::string(100, 'r').c_str());
  for (int i = 0; i < 20; ++i) stream.AppendByte('s');  // 11 fit, then the block is full

  EXPECT_EQ(stream.data, block);
  EXPECT_EQ(stream.capacity, 512u);
  EXPECT_EQ(Text(stream), std::string(500, 'q') + std::string(11, 's'));
  EXPECT_EQ(stream.data[stream.length], '\0');
  EXPECT_GT(probe.failures, 0);
}

TEST(CStream, FailedFirstBlockLeavesNoBlock) {
  AllocatorProbe probe;
  probe.limit = 0;
  HttpContent stream;
  stream.Append("abc");
  stream.AppendByte('d');
  stream.Reserve(10);
  EXPECT_EQ(stream.data, nullptr);
  EXPECT_EQ(stream.capacity, 0u);
  EXPECT_EQ(stream.length, 0u);
  // One failure for each call: an earlier refusal does not stop the next call from asking again.
  EXPECT_EQ(probe.failures, 3);
}

TEST(CStream, SizesThatWouldWrapAreRefused) {
  AllocatorProbe probe;
  HttpContent stream;
  stream.Append("abc");
  stream.Reserve(SIZE_MAX);      // capacity + SIZE_MAX wraps: no request is made
  // 512 + (SIZE_MAX - 3) wraps to 508, which would pass for a valid capacity smaller than the
  // present one.
  stream.Reserve(SIZE_MAX - 3);  // the same, by a hair
  EXPECT_EQ(probe.calls, 1);
  EXPECT_EQ(stream.capacity, 512u);
  EXPECT_EQ(Text(stream), "abc");
}

TEST(CStream, GrowsPastFourGigabytesOfCount) {
  // 64-bit counts: the growth amount is not cut to 32 bits (the request fails here).
  AllocatorProbe probe;
  // Makes the probe refuse the huge request, so the test never takes 4 GB of memory.
  probe.limit = 1u << 20;
  HttpContent stream;
  // Cut to 32 bits this count would be 0, and the recorded size would give it away.
  stream.Reserve(std::size_t{1} << 32);
  ASSERT_EQ(probe.sizes.size(), 1u);
  EXPECT_EQ(probe.sizes[0], std::size_t{1} << 32);
  EXPECT_EQ(stream.capacity, 0u);
}

}  // namespace
