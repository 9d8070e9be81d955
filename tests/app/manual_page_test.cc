// manual_page_test.cc - the manual page's DIAGNOSTICS against the lines the sources can print.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "net/socket_library.h"
#include "support/loopback_server.h"

namespace {

namespace fs = std::filesystem;

// The string literals of C++ source, comments skipped, adjacent literals joined, the
// common escapes decoded.
std::vector<std::string> StringLiterals(const std::string& code) {
  std::vector<std::string> literals;
  bool joinNext = false;  // only blanks since the last literal ended
  for (std::size_t i = 0; i < code.size();) {
    char c = code[i];
    if (c == '/' && i + 1 < code.size() && code[i + 1] == '/') {
      i = code.find('\n', i);
      if (i == std::string::npos) break;
      continue;
    }
    if (c == '/' && i + 1 < code.size() && code[i + 1] == '*') {
      i = code.find("*/", i + 2);
      if (i == std::string::npos) break;
      i += 2;
      continue;
    }
    if (c == '\'') {  // a character literal, which may be '"'
      for (++i; i < code.size() && code[i] != '\''; ++i) {
        if (code[i] == '\\') ++i;
      }
      ++i;
      joinNext = false;
      continue;
    }
    if (c != '"') {
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') joinNext = false;
      ++i;
      continue;
    }
    std::string text;
    for (++i; i < code.size() && code[i] != '"'; ++i) {
      if (code[i] != '\\' || i + 1 == code.size()) {
        text += code[i];
        continue;
      }
      switch (char e = code[++i]) {
        case 'r': text += '\r'; break;
        case 'n': text += '\n'; break;
        case 't': text += '\t'; break;
        default: text += e; break;
      }
    }
    ++i;
    if (joinNext && !literals.empty()) {
      literals.back() += text;
    } else {
      literals.push_back(text);
    }
    joinNext = true;
  }
  return literals;
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Every console line of the sources that tells a failure or a warning, its line end taken
// off: "Error: No URL specified.", "Error(%d): %s", ...
std::set<std::string> SourceErrorLines() {
  std::set<std::string> lines;
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(QUORP_SOURCE_DIR) / "src")) {
    const std::string extension = entry.path().extension().string();
    if (extension != ".cc" && extension != ".h") continue;
    std::string code = looptest::ReadFile(entry.path().string()).value_or("");
    for (std::string text : StringLiterals(code)) {
      if (!StartsWith(text, "Error: ") && !StartsWith(text, "Error(") && !StartsWith(text, "Fatal Error(") &&
          !StartsWith(text, "WARNING: ")) {
        continue;
      }
      while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
      lines.insert(text);
    }
  }
  return lines;
}

// The fixed pieces of a printf format, split where a conversion stands: "Error(%d): %s"
// gives "Error(", "): " and "".
std::vector<std::string> FormatPieces(const std::string& format) {
  std::vector<std::string> pieces(1);
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 == format.size()) {
      pieces.back() += format[i];
      continue;
    }
    if (format[i + 1] == '%') {
      pieces.back() += '%';
      ++i;
      continue;
    }
    std::size_t end = format.find_first_of("diuxsc", i + 1);
    if (end == std::string::npos) end = format.size() - 1;
    i = end;
    pieces.emplace_back();
  }
  return pieces;
}

// Whether text reads as the format, each conversion standing for at least one character.
bool MatchesFormat(const std::string& text, const std::vector<std::string>& pieces, std::size_t piece = 0,
                   std::size_t at = 0) {
  if (text.compare(at, pieces[piece].size(), pieces[piece]) != 0) return false;
  at += pieces[piece].size();
  if (piece + 1 == pieces.size()) return at == text.size();
  for (std::size_t next = at + 1; next <= text.size(); ++next) {
    if (MatchesFormat(text, pieces, piece + 1, next)) return true;
  }
  return false;
}

// man(7) text without its markup: escapes decoded, font changes dropped.
std::string Unescape(const std::string& text) {
  const std::pair<const char*, const char*> escapes[] = {
      {R"(\fB)", ""}, {R"(\fI)", ""}, {R"(\fR)", ""}, {R"(\fP)", ""}, {R"(\-)", "-"},
      {R"(\(dq)", "\""}, {R"(\(em)", "-"}, {R"(\&)", ""}, {R"(\%)", ""}, {R"(\e)", "\\"}};
  std::string plain;
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& [from, to] : escapes) {
      if (text.compare(i, std::strlen(from), from) == 0) {
        plain += to;
        i += std::strlen(from);
        replaced = true;
        break;
      }
    }
    if (!replaced) plain += text[i++];
  }
  return plain;
}

std::vector<std::string> RequestArguments(const std::string& rest) {
  std::vector<std::string> arguments;
  for (std::size_t i = 0; i < rest.size();) {
    if (rest[i] == ' ') {
      ++i;
      continue;
    }
    std::string argument;
    if (rest[i] == '"') {
      for (++i; i < rest.size(); ++i) {
        if (rest[i] == '"' && i + 1 < rest.size() && rest[i + 1] == '"') {
          argument += '"';
          ++i;
        } else if (rest[i] == '"') {
          ++i;
          break;
        } else {
          argument += rest[i];
        }
      }
    } else {
      for (; i < rest.size() && rest[i] != ' '; ++i) argument += rest[i];
    }
    arguments.push_back(argument);
  }
  return arguments;
}

// One line of the page as it reads; "" for a request that shows no text.
std::string PlainLine(const std::string& line) {
  if (line.empty() || line[0] != '.') return Unescape(line);
  std::size_t space = line.find(' ');
  const std::string request = line.substr(1, space == std::string::npos ? std::string::npos : space - 1);
  const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
  static const std::set<std::string> kJoined = {"BI", "BR", "IB", "IR", "RB", "RI"};
  if (request != "B" && request != "I" && kJoined.count(request) == 0) return "";
  std::string text;
  for (const std::string& argument : RequestArguments(rest)) {
    if (!text.empty() && kJoined.count(request) == 0) text += ' ';
    text += argument;
  }
  return Unescape(text);
}

struct Diagnostics {
  std::vector<std::string> tags;  // the entries' headings (the lines after .TP or .TQ)
  std::string text;               // the whole section as it reads, blanks collapsed
};

Diagnostics ReadDiagnostics() {
  std::string page = looptest::ReadFile(std::string(QUORP_SOURCE_DIR) + "/man/quorp.1").value_or("");
  Diagnostics section;
  bool inside = false;
  bool tagNext = false;
  std::size_t start = 0;
  for (std::size_t end; start < page.size(); start = end + 1) {
    end = page.find('\n', start);
    if (end == std::string::npos) end = page.size();
    const std::string line = page.substr(start, end - start);
    if (line.rfind(".SH", 0) == 0) {
      inside = line == ".SH DIAGNOSTICS";
      continue;
    }
    if (!inside) continue;
    if (line.rfind(".TP", 0) == 0 || line == ".TQ") {
      tagNext = true;
      continue;
    }
    std::string plain = PlainLine(line);
    if (tagNext) section.tags.push_back(plain);
    tagNext = false;
    for (char c : plain) {
      if (c != ' ' || (!section.text.empty() && section.text.back() != ' ')) section.text += c;
    }
    if (!section.text.empty() && section.text.back() != ' ') section.text += ' ';
  }
  return section;
}

bool HasTag(const Diagnostics& section, const std::string& tag) {
  for (const std::string& t : section.tags) {
    if (t == tag) return true;
  }
  return false;
}

TEST(ManualPage, SourceLiteralsAreFoundWholeAndJoined) {
  const std::string code = R"src(
    // puts("Error: in a comment.\r");
    /* printf("Error: in a block comment.\r\n"); */
    char quote = '"';
    puts("Error: one " "line\r");
    printf("Error(%d): %s\r\n", code, text);
    puts("WARNING: \"quoted\"\r");
  )src";
  EXPECT_EQ(StringLiterals(code),
            (std::vector<std::string>{"Error: one line\r", "Error(%d): %s\r\n", "WARNING: \"quoted\"\r"}));
  const std::vector<std::string> pieces = FormatPieces("Error(%d): %s");
  EXPECT_EQ(pieces, (std::vector<std::string>{"Error(", "): ", ""}));
  EXPECT_TRUE(MatchesFormat("Error(code): text", pieces));
  EXPECT_TRUE(MatchesFormat("Error(a): b): c", pieces));
  EXPECT_FALSE(MatchesFormat("Error(): text", pieces));
  EXPECT_FALSE(MatchesFormat("Error code: text", pieces));
  EXPECT_FALSE(MatchesFormat("Error(code): ", pieces));
  EXPECT_EQ(PlainLine(R"(.BI "Fatal Error(" code "): " text)"), "Fatal Error(code): text");
  EXPECT_EQ(PlainLine(R"(.B "Error: TLS: \fIreason\fP")"), "Error: TLS: reason");
}

// Each line that the sources can print has an entry of its own.
TEST(ManualPage, DiagnosticsNameEveryErrorLineOfTheSources) {
  const std::set<std::string> lines = SourceErrorLines();
  // The collector itself works: these two are printed in any build.
  ASSERT_EQ(lines.count("Error: No URL specified."), 1u);
  ASSERT_EQ(lines.count("Error(%d): %s"), 1u);
  const Diagnostics section = ReadDiagnostics();
  ASSERT_FALSE(section.tags.empty());
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    const std::vector<std::string> pieces = FormatPieces(line);
    bool found = false;
    for (const std::string& tag : section.tags) found = found || MatchesFormat(tag, pieces);
    EXPECT_TRUE(found) << "no DIAGNOSTICS entry for this line";
  }
}

// The texts of "Error(%d): %s": every code with a text of its own is listed with it, and
// the code 0 that a run without an address prints.
TEST(ManualPage, DiagnosticsListEverySocketErrorText) {
  const Diagnostics section = ReadDiagnostics();
  std::map<int, std::string> texts;
  for (int code = 0; code < 65536; ++code) {
    std::string text = SocketErrorText(code);
    if (text != "Unknown error.") texts[code] = text;
  }
  ASSERT_FALSE(texts.empty());
  for (const auto& [code, text] : texts) {
    SCOPED_TRACE(std::to_string(code) + " " + text);
    EXPECT_TRUE(HasTag(section, std::to_string(code)));
    EXPECT_NE(section.text.find(text), std::string::npos);
  }
  EXPECT_TRUE(HasTag(section, "Error(0): Unknown error."));
}

}  // namespace
