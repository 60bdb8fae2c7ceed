#pragma once
// The one writer of JSON text, for citac stats --json and the broker's messages: strings pass
// UTF-8 through, make each byte that is not UTF-8 U+FFFD and escape control characters;
// numbers are written as their callers formatted them, so that a reading keeps its digits.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// `text` as a JSON string, quotes included.
std::string JsonString(std::string_view text);

// Appends one JSON value to `out` piece by piece, the commas and colons put in between.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}
  JsonWriter& BeginObject() { return Open('{'); }
  JsonWriter& EndObject() { return Close('}'); }
  JsonWriter& BeginArray() { return Open('['); }
  JsonWriter& EndArray() { return Close(']'); }
  // Inside an object: the name of the next value.
  JsonWriter& Key(std::string_view name);
  JsonWriter& String(std::string_view text);
  // `text` is already a JSON number ("-1.5e-09").
  JsonWriter& Number(std::string_view text);
  JsonWriter& Integer(int64_t n);
  JsonWriter& Bool(bool b);
  JsonWriter& Null();

 private:
  JsonWriter& Open(char bracket);
  JsonWriter& Close(char bracket);
  void BeforeValue();
  std::string& out_;
  std::vector<bool> empty_;  // for each open object or array: nothing in it yet
  bool afterKey_ = false;
};

}  // namespace platform
