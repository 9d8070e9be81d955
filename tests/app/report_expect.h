// report_expect.h - a report file as the end-to-end tests read it: accepted by three parsers
// (the strict reader, Python's json module, and jq where it is installed), Python's reading
// the same values as the reader's, and then read through the reader.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "support/json_reader.h"
#include "support/loopback_server.h"

namespace reporttest {

using jsontest::Value;

// Python refuses what a strict peer would: invalid UTF-8, a duplicate member, NaN. It prints
// the document again in ASCII with its members sorted.
constexpr char kPythonCheck[] = R"(
import json, sys
def pairs(items):
    names = [name for name, _ in items]
    if len(names) != len(set(names)):
        raise ValueError('duplicate member')
    return dict(items)
def constant(name):
    raise ValueError(name)
text = open(sys.argv[1], 'rb').read().decode('utf-8')
document = json.loads(text, object_pairs_hook=pairs, parse_constant=constant)
sys.stdout.write(json.dumps(document, ensure_ascii=True, sort_keys=True))
)";

inline bool Installed(const char* name) {
  std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// The standard output of a shell command, bounded by timeout(1); "" with ok false when it
// failed.
inline std::string Shell(const std::string& command, bool* ok) {
  std::string out;
  std::FILE* pipe = ::popen(("timeout 60 " + command).c_str(), "r");
  if (pipe == nullptr) {
    *ok = false;
    return out;
  }
  char block[4096];
  for (std::size_t n; (n = std::fread(block, 1, sizeof block, pipe)) > 0;) out.append(block, n);
  *ok = ::pclose(pipe) == 0;
  return out;
}

inline std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The value with its members sorted and its numbers as doubles, for comparing two readings.
inline std::string Canonical(const Value& value) {
  switch (value.kind) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return value.boolean ? "true" : "false";
    case Value::Kind::Number: {
      char text[40];
      std::snprintf(text, sizeof text, "%.17g", std::strtod(value.text.c_str(), nullptr));
      return text;
    }
    case Value::Kind::String: {
      std::string hex = "s";
      for (unsigned char c : value.text) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", c);
        hex += two;
      }
      return hex;
    }
    case Value::Kind::Array: {
      std::string text = "[";
      for (const Value& item : value.items) text += Canonical(item) + ",";
      return text + "]";
    }
    case Value::Kind::Object: {
      std::vector<std::pair<std::string, std::string>> members;
      for (std::size_t i = 0; i < value.names.size(); ++i) {
        Value name;
        name.kind = Value::Kind::String;
        name.text = value.names[i];
        members.emplace_back(Canonical(name), Canonical(value.items[i]));
      }
      std::sort(members.begin(), members.end());
      std::string text = "{";
      for (const auto& [name, member] : members) text += name + ":" + member + ",";
      return text + "}";
    }
  }
  return "";
}

inline Value ParseText(const std::string& text, const std::string& what) {
  Value value;
  jsontest::Reader reader(text);
  EXPECT_TRUE(reader.Read(&value)) << what << ": " << reader.error();
  return value;
}

// The report at path, checked by every parser at hand.
inline Value ReadReport(const std::string& path) {
  std::optional<std::string> text = looptest::ReadFile(path);
  if (!text) {
    ADD_FAILURE() << "no report at " << path;
    return Value{};
  }
  Value report = ParseText(*text, "the strict reader");
  bool ok = false;
  std::string again = Shell("python3 -c " + Quoted(kPythonCheck) + " " + Quoted(path), &ok);
  EXPECT_TRUE(ok) << "Python's json module refused " << path;
  if (ok) {
    EXPECT_EQ(Canonical(ParseText(again, "Python's reading")), Canonical(report)) << "Python read other values";
  }
  if (Installed("jq")) {
    Shell("jq -e . " + Quoted(path) + " >/dev/null", &ok);
    EXPECT_TRUE(ok) << "jq refused " << path;
  }
  return report;
}

// A text member's exact bytes (through its _base64 companion when it has one).
inline std::string Exact(const Value& object, const char* name) {
  std::string bytes;
  EXPECT_TRUE(jsontest::ExactText(object, name, &bytes)) << name;
  return bytes;
}

inline double Number(const Value& value) {
  EXPECT_EQ(value.kind, Value::Kind::Number);
  return std::strtod(value.text.c_str(), nullptr);
}

}  // namespace reporttest
