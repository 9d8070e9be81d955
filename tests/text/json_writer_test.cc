// json_writer_test.cc - JSON text valid for any bytes: strings escaped and made UTF-8 by
// one rule, the exact bytes beside them when they were not, and the document's layout.
#include "text/json_writer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/json_reader.h"

namespace {

std::string Written(std::string_view bytes) {
  JsonWriter json;
  json.String(bytes);
  return json.text();
}

jsontest::Value Parsed(const std::string& text) {
  jsontest::Value value;
  jsontest::Reader reader(text);
  EXPECT_TRUE(reader.Read(&value)) << reader.error() << "\n" << text;
  return value;
}

// Each string as written, and whether it was UTF-8 already (then it reads back as it was).
TEST(JsonWriter, WritesEachStringAsValidUtf8) {
  struct Case {
    const char* label;
    std::string bytes;
    std::string json;
    bool utf8;
  } cases[] = {
      {"empty", "", "\"\"", true},
      {"plain", "HTTP/1.1 200 OK", "\"HTTP/1.1 200 OK\"", true},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\"", true},
      {"short escapes", "\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\"", true},
      {"other controls, VT and NUL", std::string("\x01\x0b\x1b\0", 4), "\"\\u0001\\u000b\\u001b\\u0000\"", true},
      {"DEL", "\x7f", "\"\\u007f\"", true},
      // A terminal could take U+009B for CSI: every C1 control goes out escaped.
      {"C1 controls", "\xc2\x80\xc2\x9b\xc2\x9f\xc2\xa0", "\"\\u0080\\u009b\\u009f\xc2\xa0\"", true},
      {"two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"", true},
      {"the last code point", "\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\"", true},
      {"a lone continuation byte", "a\x80z", "\"a\xef\xbf\xbdz\"", false},
      {"Latin-1", "caf\xe9", "\"caf\xef\xbf\xbd\"", false},
      {"overlong", "\xc0\xaf\xe0\x80\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"", false},
      {"a surrogate", "\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"", false},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"", false},
      // A sequence cut short: each of its bytes alone, and the byte after it as itself.
      {"cut before a quote", "\xe2\x82\"", "\"\xef\xbf\xbd\xef\xbf\xbd\\\"\"", false},
      {"cut at the end", "ok\xf0\x9f\x98", "\"ok\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"", false},
      {"bytes no sequence begins with", "\xf5\xff\xfe", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(IsUtf8(c.bytes), c.utf8);
    std::string json = Written(c.bytes);
    EXPECT_EQ(json, c.json);
    jsontest::Value value = Parsed(json);
    if (c.utf8) {
      EXPECT_EQ(value.text, c.bytes);
    }
  }
}

// RFC 4648 section 10.
TEST(Base64, EncodesTheRfcVectors) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [bytes, text] : vectors) EXPECT_EQ(Base64(bytes), text) << bytes;
  EXPECT_EQ(Base64(std::string("\xff\xfe\x00", 3)), "//4A");
}

// The companion member appears exactly when the bytes are not UTF-8, and gives them back.
TEST(JsonWriter, KeepsTheExactBytesBesideText) {
  std::string every;
  for (int byte = 0; byte < 256; ++byte) every += static_cast<char>(byte);
  std::mt19937 random(32);
  std::vector<std::string> samples = {"", "plain", "caf\xc3\xa9", "caf\xe9", every, every + every.substr(128)};
  for (int i = 0; i < 200; ++i) {
    std::string bytes(random() % 24, '\0');
    // Mostly high bytes, so that valid and invalid sequences both come up.
    for (char& c : bytes) c = static_cast<char>(random() % 3 == 0 ? random() % 128 : 0x80 + random() % 128);
    samples.push_back(bytes);
  }
  // Names built by append: "t" + std::string&& trips a false -Wrestrict in GCC 12 at -O3.
  auto nameOf = [](std::size_t i) { return std::string("t").append(std::to_string(i)); };
  JsonWriter json;
  json.BeginObject();
  for (std::size_t i = 0; i < samples.size(); ++i) json.Text(nameOf(i), samples[i]);
  json.TextArray("list", samples);
  json.TextArray("exact", {"a", "b"});
  json.EndObject();
  jsontest::Value document = Parsed(json.text());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(i);
    std::string name = nameOf(i);
    EXPECT_EQ(document.Find(name + "_base64") != nullptr, !IsUtf8(samples[i]));
    std::string bytes;
    ASSERT_TRUE(jsontest::ExactText(document, name, &bytes));
    EXPECT_EQ(bytes, samples[i]);
    const jsontest::Value& exact = document["list_base64"][i];
    if (IsUtf8(samples[i])) {
      EXPECT_TRUE(exact.isNull());
      EXPECT_EQ(document["list"][i].text, samples[i]);
    } else {
      ASSERT_TRUE(jsontest::DecodeBase64(exact.text, &bytes));
      EXPECT_EQ(bytes, samples[i]);
    }
  }
  EXPECT_EQ(document["list"].size(), samples.size());
  EXPECT_EQ(document.Find("exact_base64"), nullptr) << "no companion when every item is UTF-8";
}

TEST(JsonWriter, LaysOutEachMemberOnItsLine) {
  JsonWriter json;
  json.BeginObject();
  json.Key("a");
  json.Number(std::uint64_t{18446744073709551615u});
  json.Key("b");
  json.BeginArray();
  json.Number(std::int64_t{-1});
  json.Null();
  json.BeginObject();
  json.EndObject();
  json.BeginArray();
  json.EndArray();
  json.EndArray();
  json.Key("c");
  json.Bool(true);
  json.Key("d");
  json.RawNumber("0.125");
  json.EndObject();
  EXPECT_EQ(json.text(),
            "{\n"
            "  \"a\": 18446744073709551615,\n"
            "  \"b\": [\n"
            "    -1,\n"
            "    null,\n"
            "    {},\n"
            "    []\n"
            "  ],\n"
            "  \"c\": true,\n"
            "  \"d\": 0.125\n"
            "}\n");
  Parsed(json.text());
}

}  // namespace
