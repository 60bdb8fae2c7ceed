// UTF-8 in the outputs: the JSON writer's strings and nesting, outside text in messages.
#include "platform/json_writer.h"

#include <gtest/gtest.h>

#include "platform/utf8.h"

namespace {

using platform::JsonString;
using platform::JsonWriter;

TEST(JsonWriter, StringsKeepUtf8AndEscapeTheRest) {
  struct Case {
    const char* text;
    const char* json;
  } cases[] = {
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"\x01\n\x1f\x7f", R"("\u0001\u000a\u001f\u007f")"},
      {"m\xc4\x9b\xc5\x99\x65n\xc3\xad.mer", "\"m\xc4\x9b\xc5\x99\x65n\xc3\xad.mer\""},
      {"\xf0\x9f\x93\x88", "\"\xf0\x9f\x93\x88\""},
      // A stray byte, a cut sequence, an encoded surrogate, an overlong form.
      {"x\xff\xc3(\xed\xa0\x80", R"("x\ufffd\ufffd(\ufffd\ufffd\ufffd")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},
      {"end\xe2\x82", R"("end\ufffd\ufffd")"},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonString(c.text), c.json) << c.text;
}

TEST(JsonWriter, PutsCommasAndColonsBetweenNestedValues) {
  std::string out;
  JsonWriter json(out);
  json.BeginObject().Key("a").Integer(-3).Key("b").BeginArray();
  json.BeginObject().Key("x").Null().EndObject().BeginObject().EndObject().Number("1.50");
  json.EndArray().Key("c").BeginArray().EndArray().Key("d").Bool(false).Key("e\n").String("");
  json.EndObject();
  EXPECT_EQ(out, R"({"a":-3,"b":[{"x":null},{},1.50],"c":[],"d":false,"e\u000a":""})");
}

TEST(ShownText, EscapesWhatATerminalWouldObeyAndCutsLongText) {
  struct Case {
    std::string text;
    size_t most;
    std::string shown;
  } cases[] = {
      {"plain m\xc4\x9b\xc5\x99\x65n\xc3\xad", 80, "plain m\xc4\x9b\xc5\x99\x65n\xc3\xad"},
      {"\x1b[2J\x07\x7f\r", 80, "\\x1b[2J\\x07\\x7f\\x0d"},
      {"c1 \xc2\x9b \xff a\\b", 80, "c1 \\xc2\\x9b \\xff a\\\\b"},
      {std::string(100, 'a'), 10, "aaaaaaaaaa... (100 bytes)"},
      // Never half a character.
      {"aaaaaaaaa\xc4\x9b", 10, "aaaaaaaaa... (11 bytes)"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::Shown(c.text, c.most), c.shown) << c.text;
}

}  // namespace
