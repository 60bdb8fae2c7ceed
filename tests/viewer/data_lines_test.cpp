// The viewer's lines: pooled strings, loading files, and what a failed read leaves.
#include "viewer/data_lines.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace {

using viewer::LoadStatus;

std::vector<std::string> Texts(const TDataLines& lines) {
  std::vector<std::string> out;
  for (int i = 0; i < lines.count; ++i) out.emplace_back(lines.Line(i));
  return out;
}

TEST(DataLines, HoldLinesAtTheirLengthAndEmptyOnesAsNothing) {
  TDataLines lines;
  EXPECT_EQ(lines.limit, 5);
  const std::string longLine(300, 'x');
  for (std::string_view text : {"one", "", "three"}) ASSERT_TRUE(lines.Append(text));
  ASSERT_TRUE(lines.Append(longLine));
  ASSERT_EQ(lines.count, 4);
  EXPECT_EQ(lines.At(1), nullptr);
  EXPECT_EQ(Texts(lines), (std::vector<std::string>{"one", "", "three", std::string(255, 'x')}));
  auto first = static_cast<const char*>(lines.At(0));
  EXPECT_EQ(first[0], 3) << "length-prefixed, as NewStr makes them";
}

TEST(DataLines, TakeNewStrStringsBesideThePooledOnes) {
  // The sanitizer build tells whether each string is released once and by its own allocator.
  TDataLines lines(1, 1);
  lines.Append("pooled");
  lines.Insert(NewStr("given"));
  lines.Insert(NewStr(""));
  lines.Append("pooled again");
  EXPECT_EQ(Texts(lines), (std::vector<std::string>{"pooled", "given", "", "pooled again"}));
  lines.FreeAll();
  EXPECT_EQ(lines.count, 0);
  lines.Insert(NewStr("after"));
  lines.Append("last");
  EXPECT_EQ(Texts(lines), (std::vector<std::string>{"after", "last"}));
}

TEST(DataLines, LoadFilesOfEveryShape) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
    int longest;
  };
  const std::string l255(255, '7'), l300(300, '8');
  const std::vector<Case> cases = {
      {"empty", "", {}, 0},
      {"stamped",
       "9:05:07    10.5\r\n23:59:59    10.6\r\n",
       {"9:05:07    10.5", "23:59:59    10.6"},
       16},
      {"long lines", l255 + "\r\n" + l300 + "\r\nend", {l255, std::string(255, '8'), "end"}, 255},
      {"blank lines", "\r\n\r\na\r\n\r\n", {"", "", "a", ""}, 1},
      {"CR only", "a\rbb\r", {"a", "bb"}, 2},
      {"LF only", "a\nbb\n", {"a", "bb"}, 2},
      {"mixed", "a\r\nbb\nccc\rd", {"a", "bb", "ccc", "d"}, 3},
      {"end of text",
       "a\r\nbb\x1a"
       "cccc\r\n",
       {"a", "bb"},
       2},
  };
  TempDir dir;
  for (const Case& c : cases) {
    TDataLines lines;
    int longest = -1;
    viewer::LoadResult result = viewer::LoadDataLines(dir.Write("f.mer", c.bytes), lines, longest);
    EXPECT_EQ(result.status, LoadStatus::kLoaded) << c.name;
    EXPECT_EQ(Texts(lines), c.lines) << c.name;
    EXPECT_EQ(longest, c.longest) << c.name;
  }
}

TEST(DataLines, LoadFarMoreLinesThanTheOldLimitAcrossChunksAndBlocks) {
  // Lines of varying length, many empty, over several read chunks and pool blocks.
  std::string bytes;
  std::vector<std::string> expected;
  size_t widest = 0;
  for (int i = 0; i < 60000; ++i) {
    std::string line = i % 7 == 0 ? "" : std::to_string(i) + std::string(i % 40, '.');
    bytes += line + (i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\r");
    expected.push_back(line);
    widest = std::max(widest, line.size());
  }
  TempDir dir;
  TDataLines lines;
  int longest = 0;
  EXPECT_EQ(viewer::LoadDataLines(dir.Write("big.mer", bytes), lines, longest).status,
            LoadStatus::kLoaded);
  EXPECT_EQ(Texts(lines), expected);
  EXPECT_EQ(longest, static_cast<int>(widest));
}

TEST(DataLines, FilesThatCannotBeOpenedLoadNothing) {
  TempDir dir;
  for (const std::string& path : {dir.path() + "/missing.mer", dir.path(), std::string("*.mer")}) {
    TDataLines lines;
    int longest = -1;
    viewer::LoadResult result = viewer::LoadDataLines(path, lines, longest);
    EXPECT_EQ(result.status, LoadStatus::kOpenFailed) << path;
    EXPECT_NE(result.error, 0) << path;
    EXPECT_EQ(lines.count, 0);
    EXPECT_EQ(longest, 0);
  }
}

TEST(DataLines, AReadErrorAfterOpeningKeepsWhatWasRead) {
  TDataLines lines;
  int longest = 0;
  auto failing = [](const viewer::ChunkSink& chunk) {
    chunk("first\r\nsec");
    chunk("ond\r\nthi");
    return viewer::ReadResult{viewer::ReadStatus::kReadFailed, EIO};
  };
  viewer::LoadResult result = viewer::LoadDataLinesFrom(failing, lines, longest);
  EXPECT_EQ(result.status, LoadStatus::kReadFailed);
  EXPECT_EQ(result.error, EIO);
  EXPECT_EQ(Texts(lines), (std::vector<std::string>{"first", "second", "thi"}));
  EXPECT_EQ(longest, 6);
}

}  // namespace
