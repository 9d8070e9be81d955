// report_output_test.cc - the snapshot a signal writes, from its published pieces: always one
// whole document, its slots filled, a finished run never twice nor lost; and the final
// document in place of what the file held.
#include "app/report_output.h"

#include <gtest/gtest.h>

#include <string>

#include "app/report.h"
#include "support/json_reader.h"
#include "support/loopback_server.h"

namespace {

// Checks the document that a signal would write by publishing its pieces and calling WriteSnapshot
// directly, with no signal raised. The published pieces live in the code under test and not in the
// fixture, which opens the report before each test and closes it after. Snapshot empties this
// buffer, lets Collect gather what is written and parses the result.
std::string g_written;

void Collect(const char* bytes, std::size_t count) { g_written.append(bytes, count); }

jsontest::Value Snapshot(const char* signal) {
  g_written.clear();
  WriteSnapshot(Collect, signal);
  jsontest::Value value;
  jsontest::Reader reader(g_written);
  EXPECT_TRUE(reader.Read(&value)) << reader.error() << "\n" << g_written;
  return value;
}

// A turn with a body but no total stands for one still under way.
RunRecord Receiving(const std::string& url) {
  RunRecord run;
  run.url = url;
  run.turns.emplace_back();
  run.turns.back().status = 200;
  run.turns.back().body.emplace();
  return run;
}

class ReportOutput : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(OpenReport(path.c_str())); }
  void TearDown() override { CloseReport(); }
  // Declared before path, which is initialised from it.
  looptest::TempDir dir;
  std::string path = dir / "r.json";
};

TEST_F(ReportOutput, FillsTheSlotsOfOneRun) {
  RunRecord run = Receiving("http://h/");
  PublishUnderWay(RunSnapshot(run));
  // Too large for 32 bits, so a narrower counter would show.
  PublishBodyBytes(12345678901234ull);
  jsontest::Value report = Snapshot("SIGTERM");
  EXPECT_EQ(report["signal"].text, "SIGTERM");
  EXPECT_EQ(report["turns"][0]["body"]["bytes"].text, "12345678901234");
  EXPECT_TRUE(report["turns"][0]["timing"]["total"].isNull());
  // A short number after a long one must leave none of the old digits in the slot.
  PublishBodyBytes(0);
  EXPECT_EQ(Snapshot("SIGINT")["turns"][0]["body"]["bytes"].text, "0");

  // Once the turn ended, its bytes are its own again.
  run.turns.back().totalNs = 5;
  run.turns.back().body->bytes = 77;
  PublishUnderWay(RunSnapshot(run));
  // The turn has a total now, so the published 99 must not replace its own 77.
  PublishBodyBytes(99);
  EXPECT_EQ(Snapshot("SIGHUP")["turns"][0]["body"]["bytes"].text, "77");
}

TEST_F(ReportOutput, HoldsEachRepeatedRunOnce) {
  PublishHead(RepeatedHead("http://h/", 0), RepeatedTail(true, true));
  RunRecord first = Receiving("http://h/");
  PublishUnderWay(RunEntry(first, true));
  jsontest::Value report = Snapshot("SIGINT");
  ASSERT_EQ(report["runs"].size(), 1u);
  EXPECT_EQ(report["signal"].text, "SIGINT");

  first.turns.back().totalNs = 1;
  // Moves the run from under way to finished, so it must be counted once.
  PublishFinished(RunEntry(first, false));
  EXPECT_EQ(Snapshot("SIGINT")["runs"].size(), 1u) << "the finished run is no longer under way";
  PublishHead(RepeatedHead("http://h/", 6), RepeatedTail(true, true));
  PublishUnderWay(RunEntry(Receiving("http://h/"), true));
  report = Snapshot("SIGINT");
  ASSERT_EQ(report["runs"].size(), 2u);
  EXPECT_EQ(report["exit_status"].text, "6");
  EXPECT_FALSE(report["runs"][0]["turns"][0]["timing"]["total"].isNull());
  EXPECT_TRUE(report["runs"][1]["turns"][0]["timing"]["total"].isNull());
}

TEST_F(ReportOutput, WritesTheDocumentInPlaceOfTheFile) {
  // The longer document goes first, so the second must also cut the file to 3 bytes.
  ASSERT_TRUE(WriteReport("{\"a\": \"a much longer first document\"}\n"));
  ASSERT_TRUE(WriteReport("{}\n"));
  EXPECT_EQ(looptest::ReadFile(path), "{}\n");
}

TEST(ReportOutputFile, CannotBeOpenedInAMissingDirectory) {
  looptest::TempDir dir;
  EXPECT_FALSE(OpenReport((dir / "no/r.json").c_str()));
}

}  // namespace
