// The JSON writer: what strings become, and commas and colons in nested values.
#include "platform/json_writer.h"

#include <gtest/gtest.h>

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

}  // namespace
