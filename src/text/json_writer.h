// json_writer.h - JSON text (RFC 8259) written as it goes: objects and arrays opened and
// closed by calls, every string escaped here and nowhere else, so that the text is valid
// JSON in UTF-8 whatever bytes it is given.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Whether bytes are UTF-8 as RFC 3629 has it: no overlong form, no surrogate, nothing
// past U+10FFFF. The empty text is.
bool IsUtf8(std::string_view bytes);

// RFC 4648 section 4 base64, with padding.
std::string Base64(std::string_view bytes);

// Writes one JSON value, two spaces of indent a level, each member and element on a line of
// its own, and a LF at the end. The caller pairs the calls; a key is given before each value
// in an object and nowhere else.
class JsonWriter {
 public:
  // depth: the levels that the text will stand in, for a value rendered on its own and put
  // into a larger document later; such a value ends without the LF.
  explicit JsonWriter(int depth = 0) : depth_(depth) {}

  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }
  // The name of the object's next member: a name of the program's own (ASCII).
  void Key(std::string_view name);

  // A string of any bytes. Valid UTF-8 goes out as it is, but for `"` and `\`, the C0
  // controls, DEL and the C1 controls, which are escaped; each byte that does not begin a
  // valid UTF-8 sequence goes out as U+FFFD. See Text for keeping such bytes.
  void String(std::string_view bytes);
  void Number(std::uint64_t value);
  void Number(std::int64_t value);
  // A number already in JSON's form, written as it is.
  void RawNumber(std::string_view text);
  void Bool(bool value);
  void Null();

  // Member name with the bytes as String writes them, and when they are not valid UTF-8
  // a second member, name + "_base64", holding the exact bytes.
  void Text(std::string_view name, std::string_view bytes);
  // Member name with an array of such strings, and when any is not valid UTF-8 a second
  // array, name + "_base64", of as many elements: the exact bytes of each that is not,
  // null for each that is.
  void TextArray(std::string_view name, const std::vector<std::string>& items);

  // The text so far: a whole document once the outermost value is closed.
  const std::string& text() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void Open(char bracket);
  void Close(char bracket);
  void BeforeValue();
  void Quote(std::string_view bytes);
  void NewLine();

  std::string out_;
  // Per open level: whether it holds a value yet.
  std::vector<bool> filled_;
  bool afterKey_ = false;
  int depth_;
};
