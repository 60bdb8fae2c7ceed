// Splitting text into lines: every line end, the end-of-text byte, long lines, chunk edges.
#include "readings/line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

struct Split {
  Lines lines;
  bool ended = false;
};

// Feeds `text` in chunks of `size` bytes, an empty chunk after each.
Split Read(const std::string& text, size_t size) {
  readings::LineReader reader;
  Split out;
  auto take = [&](std::string_view line) { out.lines.emplace_back(line); };
  for (size_t at = 0; at < text.size(); at += size) {
    reader.Feed(std::string_view(text).substr(at, size), take);
    reader.Feed({}, take);
  }
  reader.Finish(take);
  out.ended = reader.Ended();
  return out;
}

const std::string k255(255, 'a');
const std::string k300 = std::string(255, 'b') + std::string(45, 'c');

struct Case {
  const char* name;
  std::string text;
  Lines lines;
  bool ended = false;
};

const std::vector<Case> kCases = {
    {"empty", "", {}},
    {"no line end", "abc", {"abc"}},
    {"CR LF", "12:00:01    10.5\r\n12:00:02    10.6\r\n", {"12:00:01    10.5", "12:00:02    10.6"}},
    {"CR only", "a\rb\r", {"a", "b"}},
    {"LF only", "a\nb\n", {"a", "b"}},
    {"mixed", "a\r\nb\nc\rd", {"a", "b", "c", "d"}},
    {"blank lines", "a\r\n\r\n\nb\r\n", {"a", "", "", "b"}},
    {"only line ends", "\r\n\r\n", {"", ""}},
    {"LF then CR", "a\n\rb", {"a", "", "b"}},
    {"CR CR LF", "a\r\r\nb", {"a", "", "b"}},
    {"end of text", "a\r\nb\x1a\r\nc\r\n", {"a", "b"}, true},
    {"end of text first",
     "\x1a"
     "abc\r\n",
     {},
     true},
    {"end of text after a line end", "a\r\n\x1a", {"a"}, true},
    {"end of text after CR", "a\r\x1a\n", {"a"}, true},
    {"other control bytes kept",
     "a\tb\x01\x19"
     "c\xb0\xdb\r\n",
     {"a\tb\x01\x19"
      "c\xb0\xdb"}},
    {"255 characters", k255 + "\r\nx", {k255, "x"}},
    {"300 characters", k300 + "\r\nnext\r\n", {std::string(255, 'b'), "next"}},
    {"300 characters, CR only", "x\r" + k300 + "\rnext", {"x", std::string(255, 'b'), "next"}},
    {"end of text in a skipped part",
     std::string(270, 'd') + "\x1a" + "more\r\n",
     {std::string(255, 'd')},
     true},
};

TEST(LineReader, SplitsAlikeWhateverTheChunks) {
  for (const Case& c : kCases)
    for (size_t size = 1; size <= c.text.size() + 1; ++size) {
      Split got = Read(c.text, size);
      ASSERT_EQ(got.lines, c.lines) << c.name << ", chunks of " << size;
      ASSERT_EQ(got.ended, c.ended) << c.name << ", chunks of " << size;
    }
}

TEST(LineReader, IgnoresWhatFollowsTheEndOfText) {
  readings::LineReader reader;
  Lines lines;
  auto take = [&](std::string_view line) { lines.emplace_back(line); };
  EXPECT_TRUE(reader.Feed("one\r\ntw", take));
  EXPECT_FALSE(reader.Feed("o\x1athree\r\n", take));
  EXPECT_FALSE(reader.Feed("four\r\n", take));
  reader.Finish(take);
  EXPECT_EQ(lines, (Lines{"one", "two"}));
}

TEST(LineReader, FindsLineBreaksAtEveryPlaceOfALongRun) {
  // Long enough for the sixteen-byte steps and their tail.
  for (size_t at = 0; at < 40; ++at)
    for (char brk : {'\r', '\n', readings::kEndOfText}) {
      std::string text(40, '\x05');
      text[at] = brk;
      EXPECT_EQ(readings::FindLineBreak(text.data(), text.data() + text.size()) - text.data(),
                static_cast<ptrdiff_t>(at));
    }
  std::string none(40, '\x7f');
  EXPECT_EQ(readings::FindLineBreak(none.data(), none.data() + none.size()),
            none.data() + none.size());
}

}  // namespace

namespace {

// A line is told cut when it went beyond 255 characters, wherever the chunks split it, the
// last line of the text included.
TEST(LineReader, TellsTheLinesCutAt255Characters) {
  const std::string text = std::string(255, 'a') + "\r\n" + std::string(256, 'b') + "\n" +
                           std::string(254, 'c') + "\r" + std::string(1000, 'd') + "\n" +
                           std::string(300, 'e');
  const std::vector<bool> want = {false, true, false, true, true};
  for (size_t size : {size_t{1}, size_t{7}, size_t{255}, size_t{256}, size_t{4096}}) {
    readings::LineReader reader;
    std::vector<bool> cut;
    auto take = [&](std::string_view line) {
      EXPECT_LE(line.size(), 255u);
      cut.push_back(reader.LastCut());
    };
    for (size_t at = 0; at < text.size(); at += size)
      reader.Feed(std::string_view(text).substr(at, size), take);
    reader.Finish(take);
    EXPECT_EQ(cut, want) << "chunks of " << size;
  }
}

}  // namespace
