// terminal_win32_test.cc - standard output on a Windows console, through a fake console:
// each line as UTF-16 from its UTF-8, whatever the writes' boundaries.
#include "app/terminal.h"
#include "app/terminal_win32.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What the console was given, one entry per write.
class FakeConsole : public ::testing::Test {
 protected:
  void SetUp() override { UseConsoleWriter(Record, &writes_); }
  void TearDown() override { UseConsoleWriter(nullptr, nullptr); }

  static void Write(const std::string& bytes) { WriteStandardOutput(bytes.data(), bytes.size()); }

  static bool Record(const wchar_t* text, std::size_t count, void* context) {
    static_cast<std::vector<std::wstring>*>(context)->emplace_back(text, count);
    return true;
  }

  std::vector<std::wstring> writes_;
};

TEST_F(FakeConsole, EachLineGoesOutAsItsUtf16) {
  Write("[Saving file as \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt]\r\n");
  EXPECT_EQ(writes_, std::vector<std::wstring>{L"[Saving file as \u041F\u0440\u0438\u0432\u0435\u0442.txt]\r\n"});
}

// A character cut between two writes reaches the console whole: a line waits for its LF.
TEST_F(FakeConsole, ALineWaitsForItsEnd) {
  Write("X-Name: caf\xC3");
  EXPECT_TRUE(writes_.empty());
  Write("\xA9 \xE9\r\nnext");
  EXPECT_EQ(writes_, std::vector<std::wstring>{L"X-Name: caf\u00E9 \u00E9\r\n"});
  FlushStandardOutput();
  EXPECT_EQ(writes_, (std::vector<std::wstring>{L"X-Name: caf\u00E9 \u00E9\r\n", L"next"}));
  FlushStandardOutput();
  EXPECT_EQ(writes_.size(), 2u);
}

TEST_F(FakeConsole, FormattedTextShortAndLong) {
  PrintStandardOutput("Error(%d): %s\r\n", 10061, "Connection refused.");
  std::string value(3000, 'v');
  PrintStandardOutput("Long: %s \x80\r\n", value.c_str());
  ASSERT_EQ(writes_.size(), 2u);
  EXPECT_EQ(writes_[0], L"Error(10061): Connection refused.\r\n");
  EXPECT_EQ(writes_[1], L"Long: " + std::wstring(3000, L'v') + L" \u20AC\r\n");
}

}  // namespace
