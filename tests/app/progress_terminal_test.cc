// progress_terminal_test.cc - the built binary with standard error on a pseudo-terminal, on a
// file, and sharing the terminal with standard output, against a slow scripted server.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "app/terminal_child.h"
#include "support/loopback_server.h"

namespace {

using looptest::Fragment;
using looptest::Reply;
using looptest::ScriptedServer;

using terminaltest::kColumns;
using terminaltest::RunQuorp;
using terminaltest::TerminalRun;
using terminaltest::Where;
using terminaltest::Width;

// What a terminal of `columns` shows after the bytes: "\r" to the line's start, "\n" down a
// line, any other byte written over the cell under the cursor. A byte after the last column
// goes to the next line first, where "\r" cannot take it back. Blanks at a line's end do not
// show.
std::vector<std::string> Screen(const std::string& bytes, std::size_t columns = kColumns) {
  std::vector<std::string> lines(1);
  std::size_t row = 0;
  std::size_t column = 0;
  for (char c : bytes) {
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      if (++row == lines.size()) lines.emplace_back();
    } else {
      if (column == columns) {
        column = 0;
        if (++row == lines.size()) lines.emplace_back();
      }
      std::string& line = lines[row];
      if (line.size() <= column) line.resize(column + 1, ' ');
      line[column++] = c;
    }
  }
  for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
  return lines;
}

// The body comes in six pieces 150 ms apart, so a line is due after each. The reference
// run draws no line, so its pieces come without a pause.
Reply SlowBody(const std::string& header, const std::vector<std::string>& pieces, int pauseMs = 150) {
  Reply reply;
  reply.fragments.push_back({header, 0});
  for (const std::string& piece : pieces) reply.fragments.push_back({piece, pauseMs});
  return reply;
}

struct SlowCase {
  const char* label;
  std::string header;
  std::vector<std::string> pieces;  // as sent
  std::string body;                 // as saved
  bool lengthKnown;                 // the line shows " of 5.9 KiB (n%)"
};

void PrintTo(const SlowCase& c, std::ostream* os) { *os << c.label; }

std::vector<SlowCase> SlowCases() {
  std::vector<std::string> plain;
  for (char c = 'a'; c < 'g'; ++c) plain.emplace_back(1000, c);
  std::string body;
  for (const std::string& piece : plain) body += piece;
  std::vector<std::string> chunked;
  for (const std::string& piece : plain) chunked.push_back("3e8\r\n" + piece + "\r\n");
  chunked.back() += "0\r\n\r\n";
  return {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 6000\r\n\r\n", plain, body, true},
      {"no length", "HTTP/1.1 200 OK\r\n\r\n", plain, body, false},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", chunked, body, false},
  };
}

class ProgressOnTerminal : public ::testing::TestWithParam<SlowCase> {
 protected:
  // Runs once with standard error on a file (the reference) and once as `where` says,
  // against one server so that both print the same port.
  void RunBoth(Where where, Width width = {}) {
    const SlowCase& c = GetParam();
    ScriptedServer server({SlowBody(c.header, c.pieces, 0), SlowBody(c.header, c.pieces)});
    ASSERT_TRUE(server.ok());
    const std::vector<std::string> args{"-f", "body.bin", server.Url("/slow")};
    reference = RunQuorp(Where::StderrToFile, args, plainDir.path(), errDir / "stderr");
    watched = RunQuorp(where, args, watchedDir.path(), errDir / "unused", width);
    server.Stop();
    for (const TerminalRun* run : {&reference, &watched}) {
      EXPECT_FALSE(run->timedOut);
      EXPECT_EQ(run->exitStatus, 0);
    }
    EXPECT_TRUE(looptest::ReadFile(plainDir / "body.bin") == c.body);
    EXPECT_TRUE(looptest::ReadFile(watchedDir / "body.bin") == c.body);
    EXPECT_NE(reference.out.find("[Saving file as body.bin]\r\n"), std::string::npos) << reference.out;
  }

  // What each "\r" of a drawing starts.
  static std::vector<std::string> Parts(const std::string& drawing) {
    std::vector<std::string> parts;
    for (std::size_t at = 0; at + 1 < drawing.size();) {
      std::size_t next = drawing.find('\r', at + 1);
      parts.push_back(drawing.substr(at + 1, next - at - 1));
      at = next;
    }
    return parts;
  }

  // The drawing: one or more lines, each "\r" and the text (blanks after it cover a longer
  // line before), then "\r", as many blanks as the widest line, "\r". The parts, the clear
  // last, go to *drawn.
  void ExpectDrawnAndCleared(const std::string& drawing, std::size_t columns = kColumns) {
    ASSERT_GE(drawing.size(), 2u) << "nothing was drawn";
    ASSERT_EQ(drawing.front(), '\r') << drawing;
    ASSERT_EQ(drawing.back(), '\r') << drawing;
    std::vector<std::string> parts = Parts(drawing);
    ASSERT_GE(parts.size(), 2u) << drawing;
    const std::string clear = parts.back();
    parts.pop_back();
    std::size_t widest = 0;
    for (const std::string& part : parts) {
      SCOPED_TRACE(part);
      widest = std::max(widest, part.size());
      std::string text = part.substr(0, part.find_last_not_of(' ') + 1);
      EXPECT_EQ(text.rfind("Received ", 0), 0u);
      if (columns == kColumns) {
        EXPECT_NE(text.find("/s, 0:0"), std::string::npos);
        if (GetParam().lengthKnown) {
          EXPECT_NE(text.find(" of 5.9 KiB ("), std::string::npos);
          EXPECT_NE(text.find(" left"), std::string::npos);
        } else {
          EXPECT_EQ(text.find(" of "), std::string::npos);
        }
      }
      EXPECT_EQ(text.find_first_of("\n\x1b"), std::string::npos);
    }
    EXPECT_EQ(clear, std::string(widest, ' ')) << "the clearing blanks cover the widest line";
    EXPECT_LT(widest, columns);
    EXPECT_EQ(Screen(drawing, columns), std::vector<std::string>{""});
  }

  looptest::TempDir plainDir;
  looptest::TempDir watchedDir;
  looptest::TempDir errDir;
  TerminalRun reference;
  TerminalRun watched;
};

TEST_P(ProgressOnTerminal, RedirectedStandardErrorGetsNothing) {
  RunBoth(Where::StdoutToTerminalStderrToFile);
  EXPECT_EQ(reference.errFile, "");
  EXPECT_EQ(watched.errFile, "");
  EXPECT_EQ(watched.terminal, reference.out);
  EXPECT_EQ(watched.out, "");
}

TEST_P(ProgressOnTerminal, LineIsDrawnOnStandardErrorAndCleared) {
  RunBoth(Where::StderrToTerminal);
  EXPECT_EQ(watched.out, reference.out) << "standard output carries no progress";
  ExpectDrawnAndCleared(watched.terminal);
}

TEST_P(ProgressOnTerminal, SharedTerminalEndsAsWithoutProgress) {
  RunBoth(Where::BothToTerminal);
  EXPECT_EQ(watched.out, "");
  // Standard output's bytes with the drawing between the response and the saving line.
  std::size_t saving = reference.out.find("[Saving file as");
  ASSERT_NE(saving, std::string::npos);
  const std::string before = reference.out.substr(0, saving);
  const std::string after = reference.out.substr(saving);
  ASSERT_GT(watched.terminal.size(), before.size() + after.size());
  EXPECT_EQ(watched.terminal.substr(0, before.size()), before);
  EXPECT_EQ(watched.terminal.substr(watched.terminal.size() - after.size()), after);
  ExpectDrawnAndCleared(watched.terminal.substr(before.size(), watched.terminal.size() - before.size() - after.size()));
  EXPECT_EQ(Screen(watched.terminal), Screen(reference.out));
}

// 30 columns, as in a narrow pane: the line is shortened rather than wrapped, and the
// screen ends as it would without it.
TEST_P(ProgressOnTerminal, NarrowTerminalEndsAsWithoutProgress) {
  RunBoth(Where::BothToTerminal, {30, 0});
  std::size_t saving = reference.out.find("[Saving file as");
  ASSERT_NE(saving, std::string::npos);
  const std::string before = reference.out.substr(0, saving);
  const std::string after = reference.out.substr(saving);
  ASSERT_GT(watched.terminal.size(), before.size() + after.size());
  ExpectDrawnAndCleared(watched.terminal.substr(before.size(), watched.terminal.size() - before.size() - after.size()),
                        30);
  EXPECT_EQ(Screen(watched.terminal, 30), Screen(reference.out, 30));
}

// Narrowed from 80 to 30 columns after the first line: the lines drawn after the notice fit
// the new width, and the download is not disturbed by it.
TEST_P(ProgressOnTerminal, ResizedTerminalIsFollowed) {
  RunBoth(Where::StderrToTerminal, {kColumns, 30});
  EXPECT_EQ(watched.out, reference.out);
  ASSERT_EQ(watched.terminal.back(), '\r');
  const std::vector<std::string> parts = Parts(watched.terminal);
  ASSERT_GE(parts.size(), 3u) << "a line after the resize: " << watched.terminal;
  EXPECT_GT(parts.front().size(), 29u) << "the first line is drawn for 80 columns";
  EXPECT_LE(parts[parts.size() - 2].size(), 29u) << "the last line is drawn for 30";
  EXPECT_EQ(parts.back(), std::string(parts.back().size(), ' '));
  EXPECT_LE(parts.back().size(), 29u) << "the clear stays within 30 columns";
}

// A signal in the middle of the body clears the line before the process ends with it, and
// what arrived is kept as the part.
TEST_P(ProgressOnTerminal, SignalClearsTheLine) {
  const SlowCase& c = GetParam();
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    ScriptedServer server({SlowBody(c.header, c.pieces)});
    ASSERT_TRUE(server.ok());
    watched = RunQuorp(Where::StderrToTerminal, {"-f", "body.bin", server.Url("/slow")}, watchedDir.path(),
                       errDir / "unused", {}, signal);
    server.Stop();
    EXPECT_FALSE(watched.timedOut);
    EXPECT_EQ(watched.signal, signal);
    ExpectDrawnAndCleared(watched.terminal);
    std::string part = looptest::ReadFile(watchedDir / "body.bin.part").value_or("<missing>");
    EXPECT_TRUE(c.body.rfind(part, 0) == 0) << part.size() << " bytes, not the start of the body";
  }
}

// After the clear comes the line that tells what was kept for --continue:on: where the line
// was drawn when standard output shares the terminal, else on standard output's pipe.
TEST_P(ProgressOnTerminal, SignalTellsWhatWasKept) {
  const SlowCase& c = GetParam();
  for (Where where : {Where::StderrToTerminal, Where::BothToTerminal}) {
    SCOPED_TRACE(terminaltest::OutToTerminal(where) ? "both on the terminal" : "standard output on a pipe");
    ScriptedServer server({SlowBody(c.header, c.pieces)});
    ASSERT_TRUE(server.ok());
    watched = RunQuorp(where, {"-f", "body.bin", server.Url("/slow")}, watchedDir.path(), errDir / "unused", {},
                       SIGINT);
    server.Stop();
    EXPECT_FALSE(watched.timedOut);
    EXPECT_EQ(watched.signal, SIGINT);
    std::string part = looptest::ReadFile(watchedDir / "body.bin.part").value_or("<missing>");
    EXPECT_TRUE(c.body.rfind(part, 0) == 0) << part.size() << " bytes, not the start of the body";
    const std::string told = "Interrupted: kept " + std::to_string(part.size()) + " bytes as body.bin.part.";
    if (terminaltest::OutToTerminal(where)) {
      std::vector<std::string> screen = Screen(watched.terminal);
      ASSERT_GE(screen.size(), 2u) << watched.terminal;
      EXPECT_EQ(screen[screen.size() - 2], told) << watched.terminal;
      EXPECT_EQ(screen.back(), "");
    } else {
      ExpectDrawnAndCleared(watched.terminal);
      ASSERT_GE(watched.out.size(), told.size() + 2);
      EXPECT_EQ(watched.out.substr(watched.out.size() - told.size() - 2), told + "\r\n");
    }
    ::unlink((watchedDir / "body.bin.part").c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(Bodies, ProgressOnTerminal, ::testing::ValuesIn(SlowCases()),
                         [](const ::testing::TestParamInfo<SlowCase>& info) {
                           std::string name = info.param.label;
                           for (char& c : name) {
                             if (c == ' ') c = '_';
                           }
                           return name;
                         });

}  // namespace
