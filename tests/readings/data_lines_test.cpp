// The viewer's lines read from the file through the index of line starts: every shape of line,
// failures, and a file that changes while it is open.
#include "readings/data_lines.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "tests/temp_current_dir.h"

namespace {

using readings::FileChange;
using readings::LoadStatus;

std::vector<std::string> Texts(const TDataLines& lines) {
  std::vector<std::string> out;
  for (int i = 0; i < lines.count; ++i) out.emplace_back(lines.Line(i));
  return out;
}

// The lines in one scan, to compare with those found one by one.
std::vector<std::string> Scanned(const TDataLines& lines) {
  std::vector<std::string> out;
  lines.ForLines(0, lines.count, [&](int64_t i, std::string_view text) {
    EXPECT_EQ(i, static_cast<int64_t>(out.size()));
    out.emplace_back(text);
  });
  return out;
}

// The lines in one scan through a buffer of `room` bytes.
std::vector<std::string> Streamed(const TDataLines& lines, size_t room) {
  std::vector<std::string> out;
  std::vector<char> buffer(room);
  lines.ScanLinesInto(0, lines.count, buffer.data(), room, [&](int64_t i, std::string_view text) {
    EXPECT_EQ(i, static_cast<int64_t>(out.size()));
    out.emplace_back(text);
    return true;
  });
  return out;
}

// What the line reader makes of the same bytes: the lines as the program has always split them.
std::vector<std::string> Reference(const std::string& bytes) {
  std::vector<std::string> out;
  readings::ReadLines(
      [&](const readings::ChunkSink& chunk) {
        chunk(bytes);
        return readings::ReadResult{};
      },
      [&](std::string_view line) { out.emplace_back(line); });
  return out;
}

TEST(DataLines, ReadEveryShapeOfLineFromTheFile) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
    int longest;
  };
  const std::string l255(255, '7'), l256(256, '8');
  std::string many;  // past the first 64 bytes, in every kind of line end, then byte 26
  std::vector<std::string> manyLines;
  for (int i = 0; i < 40; ++i) {
    manyLines.push_back(std::string(static_cast<size_t>(i % 9), 'a' + i % 26));
    many += manyLines.back() + (i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\r");
  }
  many +=
      "end\x1a"
      "after\r\n";
  manyLines.push_back("end");
  std::string binary;
  for (int b = 0; b < 256; ++b) binary += static_cast<char>(b);
  const std::vector<Case> cases = {
      {"empty", "", {}, 0},
      {"stamped",
       "9:05:07    10.5\r\n23:59:59    10.6\r\n",
       {"9:05:07    10.5", "23:59:59    10.6"},
       16},
      {"255 and 256 characters",
       l255 + "\r\n" + l256 + "\r\nend",
       {l255, std::string(255, '8'), "end"},
       255},
      {"blank lines", "\r\n\r\na\r\n\r\n", {"", "", "a", ""}, 1},
      {"CR only", "a\rbb\r", {"a", "bb"}, 2},
      {"LF only", "a\nbb\n", {"a", "bb"}, 2},
      {"mixed", "a\r\nbb\nccc\rd", {"a", "bb", "ccc", "d"}, 3},
      {"CR CR LF", "a\r\r\nb", {"a", "", "b"}, 1},
      {"LF CR", "a\n\rb", {"a", "", "b"}, 1},
      {"no line end at the end", "only", {"only"}, 4},
      {"byte 26 ends the text",
       "a\r\nbb\x1a"
       "cccc\r\n",
       {"a", "bb"},
       2},
      {"byte 26 first",
       "\x1a"
       "a\r\n",
       {},
       0},
      {"byte 26 after a line end", "a\r\n\x1a\r\n", {"a"}, 1},
      {"binary", binary, {std::string(binary, 0, 10), "\x0B\x0C", std::string(binary, 14, 12)}, 12},
      {"byte 26 after many lines", many, manyLines, 8},
      {"a line longer than a read, then a short one",
       std::string(9000, '5') + "\r\n" + std::string(70, '6') + "\r\r\n\x1a",
       {std::string(255, '5'), std::string(70, '6'), ""},
       255},
  };
  TempDir dir;
  for (const Case& c : cases) {
    TDataLines lines;
    readings::LoadResult result = lines.Open(dir.Write("f.mer", c.bytes));
    EXPECT_EQ(result.status, LoadStatus::kLoaded) << c.name;
    EXPECT_EQ(Texts(lines), c.lines) << c.name;
    EXPECT_EQ(Scanned(lines), c.lines) << c.name;
    EXPECT_EQ(Streamed(lines, 4096), c.lines) << c.name;
    EXPECT_EQ(Reference(c.bytes), c.lines) << c.name;
    EXPECT_EQ(lines.longest, c.longest) << c.name;
    EXPECT_EQ(lines.Line(lines.count), "") << c.name;
    EXPECT_EQ(lines.Line(-1), "") << c.name;
  }
}

TEST(DataLines, FindAnyLineOfALargeFileAsTheReaderSplitsIt) {
  // Lines of every length, many empty, a CR and its LF on either side of a read piece or a
  // block now and then: over several passes' pieces and many kept starts.
  std::string bytes;
  for (int i = 0; i < 90000; ++i) {
    std::string line = i % 7 == 0 ? "" : std::to_string(i) + std::string(i % 300, '.');
    bytes += line + (i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\r");
  }
  const std::vector<std::string> expected = Reference(bytes);
  ASSERT_EQ(expected.size(), 90000u);
  TempDir dir;
  TDataLines lines;
  ASSERT_EQ(lines.Open(dir.Write("big.mer", bytes)).status, LoadStatus::kLoaded);
  ASSERT_EQ(lines.count, 90000);
  EXPECT_EQ(lines.longest, 255);
  EXPECT_EQ(Scanned(lines), expected);
  EXPECT_EQ(Texts(lines), expected) << "one after another, each from where the last ended";
  // Out of order, as scrolling and jumping ask for them.
  unsigned seed = 3;
  for (int k = 0; k < 3000; ++k) {
    seed = seed * 1103515245u + 12345u;
    const int i = static_cast<int>(seed >> 8) % lines.count;
    ASSERT_EQ(lines.Line(i), expected[static_cast<size_t>(i)]) << i;
  }
  std::vector<std::string> window;
  lines.ForLines(89990, 50, [&](int64_t, std::string_view t) { window.emplace_back(t); });
  EXPECT_EQ(window, std::vector<std::string>(expected.end() - 10, expected.end()));
  // Stretches through a caller's buffer, as small as a few lines: a line or a CR and its LF
  // split between reads, the last stretch running past the end; and one told to stop.
  std::vector<char> buffer(64 * 1024);
  struct Stretch {
    int64_t first, n;
    size_t room;
  };
  for (const Stretch& stretch : {Stretch{0, 90000, 4096}, Stretch{31, 1, 4096},
                                 Stretch{12345, 20000, 5000}, Stretch{89000, 5000, 65536}}) {
    const int64_t first = stretch.first, n = stretch.n;
    const size_t room = stretch.room;
    std::vector<std::string> got;
    lines.ScanLinesInto(first, n, buffer.data(), room, [&](int64_t i, std::string_view t) {
      EXPECT_EQ(i, first + static_cast<int64_t>(got.size()));
      got.emplace_back(t);
      return true;
    });
    const int64_t end = std::min<int64_t>(first + n, lines.count);
    EXPECT_EQ(got, std::vector<std::string>(expected.begin() + first, expected.begin() + end))
        << first << " " << n << " " << room;
  }
  int64_t handed = 0;
  lines.ScanLinesInto(100, 5000, buffer.data(), 4096, [&](int64_t i, std::string_view) {
    ++handed;
    return i < 150;
  });
  EXPECT_EQ(handed, 51);
}

TEST(DataLines, FilesThatCannotBeOpenedOrReadGiveTheirFailure) {
  TempDir dir;
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    LoadStatus status;
  };
  const std::vector<Case> cases = {
      {dir.path() + "/missing.mer", LoadStatus::kOpenFailed},
      {dir.path(), LoadStatus::kOpenFailed},
      {"*.mer", LoadStatus::kOpenFailed},
      {"/dev/zero", LoadStatus::kOpenFailed},
      {fifo, LoadStatus::kOpenFailed},              // never waits for a writer
      {"/proc/self/mem", LoadStatus::kReadFailed},  // opens, then its first read fails
  };
  for (const Case& c : cases) {
    TDataLines lines;
    readings::LoadResult result = lines.Open(c.path);
    EXPECT_EQ(result.status, c.status) << c.path;
    EXPECT_NE(result.error, 0) << c.path;
    EXPECT_EQ(lines.count, 0) << c.path;
    EXPECT_EQ(lines.longest, 0) << c.path;
    EXPECT_EQ(lines.Sync(true), FileChange::kNone) << c.path;
  }
}

TEST(DataLines, TheIndexKeepsWhatWasReadBeforeAFailureAndGoesOnPastByte26) {
  // A read that fails after "first\r\nsec": the lines before it and the one cut short.
  readings::LineIndexer index;
  EXPECT_TRUE(index.Feed("first\r\nsec", 10));
  EXPECT_EQ(index.Lines(), 2);
  EXPECT_EQ(index.Longest(), 5u);
  EXPECT_EQ(index.EndedLines(), 1);
  // The mark at the end of a text is written over when the file is continued.
  readings::LineIndexer ended;
  EXPECT_FALSE(ended.Feed("a\r\nb\x1a", 5));
  EXPECT_EQ(ended.Lines(), 2);
  EXPECT_EQ(ended.End(), 4);
  ended.Resume();
  EXPECT_TRUE(ended.Feed("c\r\nd\r\n", 6));
  EXPECT_EQ(ended.Lines(), 3) << "b and c were one line";
  EXPECT_EQ(ended.Starts()[0], 0);
  // A CR before the mark, its LF after it.
  readings::LineIndexer afterCr;
  EXPECT_FALSE(afterCr.Feed("a\r\x1a", 3));
  afterCr.Resume();
  EXPECT_TRUE(afterCr.Feed("\nb\r\n", 4));
  EXPECT_EQ(afterCr.Lines(), 2);
}

// Counted in parts on threads of their own, after a first part counted at once, the lines are
// those of one pass whatever falls where a part begins: a CR LF split, a lone CR, empty and long
// lines, byte 26; and lines appended afterwards are found as well.
TEST(DataLines, ACountInPartsFindsTheLinesOfOnePass) {
  std::mt19937 random(11);
  const std::vector<std::string> pieces = {
      "12.5\r\n", "\r", "\n", "\r\n", "x", std::string(300, 'y'), "0:00:01    7\r\n", "\n\r"};
  std::string text;
  while (text.size() < 200000) text += pieces[random() % pieces.size()];
  struct Case {
    const char* what;
    std::string text;
  };
  std::string ended = text;
  ended[150000] = '\x1a';
  const std::vector<Case> cases = {
      {"plain", text},
      {"byte 26 in a later part", ended},
      {"a line longer than several parts",
       text.substr(0, 3000) + std::string(150000, 'z') + "\r\n" + text.substr(0, 50000)},
      {"no line end after the first part", text.substr(0, 3000) + std::string(150000, '\0')},
  };
  for (const Case& c : cases) {
    for (int64_t partBytes : {4096, 4099, 65536}) {
      SCOPED_TRACE(std::string(c.what) + ", parts of " + std::to_string(partBytes));
      TempDir dir;
      const std::string path = dir.Write("f.mer", c.text);
      TDataLines one;
      ASSERT_EQ(one.Open(path).status, LoadStatus::kLoaded);
      TDataLines parts;
      ASSERT_EQ(parts.OpenFirst(path, 1000).status, LoadStatus::kLoaded);
      ASSERT_TRUE(parts.Counting());
      readings::Progress progress;
      const readings::LoadResult result = parts.CountRest(progress, partBytes);
      EXPECT_EQ(result.status, LoadStatus::kLoaded);
      parts.FinishCount(result);
      auto same = [&] {
        ASSERT_EQ(parts.count, one.count);
        EXPECT_EQ(parts.longest, one.longest);
        EXPECT_EQ(parts.Complete(), one.Complete());
        std::vector<std::string> scanned;
        parts.ForLines(0, parts.count,
                       [&](int64_t, std::string_view line) { scanned.emplace_back(line); });
        ASSERT_EQ(static_cast<int>(scanned.size()), one.count);
        std::vector<std::string> expected;
        for (int i = 0; i < one.count; ++i) expected.emplace_back(one.Line(i));
        ASSERT_EQ(scanned, expected);
        // Backwards, each line found from its kept start; and screens from any line.
        for (int i = one.count - 1; i >= 0; --i)
          ASSERT_EQ(std::string(parts.Line(i)), expected[static_cast<size_t>(i)]) << "line " << i;
        for (int first = 0; first < one.count; first += 997) {
          int at = first;
          parts.ForLines(first, 40, [&](int64_t i, std::string_view line) {
            ASSERT_EQ(i, at++);
            ASSERT_EQ(std::string(line), expected[static_cast<size_t>(i)]) << "line " << i;
          });
        }
      };
      same();
      if (c.text.find('\x1a') == std::string::npos) {
        EXPECT_EQ(progress.Percent(), 100);
        std::ofstream(path, std::ios::binary | std::ios::app)
            << "tail\r\n" + c.text.substr(0, 5000);
        EXPECT_EQ(parts.Sync(true), readings::FileChange::kAppended);
        ASSERT_EQ(one.Sync(true), readings::FileChange::kAppended);
        same();
      }
    }
  }
}

TEST(DataLines, LinesFromNoFileAreHeldAsGiven) {
  TDataLines lines;
  for (std::string_view text : {"one", "", "three"}) ASSERT_TRUE(lines.Append(text));
  ASSERT_TRUE(lines.Append(std::string(300, 'x')));
  EXPECT_EQ(Texts(lines), (std::vector<std::string>{"one", "", "three", std::string(255, 'x')}));
  EXPECT_EQ(Scanned(lines), Texts(lines));
  EXPECT_EQ(lines.longest, 255);
  EXPECT_EQ(lines.Complete(), 4);
}

class ChangingFile : public ::testing::Test {
 protected:
  void Add(const std::string& bytes) {
    FILE* f = fopen(path.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  std::string ReadAll() {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string Numbered(int from, int to) {
    std::string s;
    for (int i = from; i < to; ++i) s += "line " + std::to_string(i) + "\r\n";
    return s;
  }

  TempDir dir;
  std::string path = dir.Write("run.mer", "");
  TDataLines lines;
};

TEST_F(ChangingFile, AppendedLinesAreTakenOnlyWhenAskedFor) {
  Add(Numbered(0, 100));
  ASSERT_EQ(lines.Open(path).status, LoadStatus::kLoaded);
  ASSERT_EQ(lines.count, 100);
  EXPECT_EQ(lines.Sync(true), FileChange::kNone);
  Add(Numbered(100, 150));
  EXPECT_EQ(lines.Sync(false), FileChange::kNone);
  EXPECT_EQ(lines.count, 100) << "not following: the lines as they were";
  EXPECT_EQ(lines.Line(99), "line 99");
  EXPECT_EQ(lines.Sync(true), FileChange::kAppended);
  EXPECT_EQ(lines.count, 150);
  EXPECT_EQ(lines.Line(149), "line 149");
  // A line written in two pieces: shown as it stands, then whole, never as two lines.
  Add("12:00:00    99");
  EXPECT_EQ(lines.Sync(true), FileChange::kAppended);
  EXPECT_EQ(lines.count, 151);
  EXPECT_EQ(lines.Complete(), 150);
  EXPECT_EQ(lines.Line(150), "12:00:00    99");
  Add("99.5\r\n");
  EXPECT_EQ(lines.Sync(true), FileChange::kAppended);
  EXPECT_EQ(lines.count, 151);
  EXPECT_EQ(lines.Complete(), 151);
  EXPECT_EQ(lines.Line(150), "12:00:00    9999.5");
  EXPECT_EQ(lines.longest, 18);
  EXPECT_EQ(lines.reloads, 0);
  // Continued at its end-of-text mark, as the program appends.
  Add("\x1a");
  EXPECT_EQ(lines.Sync(true), FileChange::kNone);
  ASSERT_EQ(truncate(path.c_str(), 0), 0);
  ASSERT_EQ(lines.Sync(true), FileChange::kReloaded);
  EXPECT_EQ(lines.count, 0);
}

// A run continued at the end-of-text mark, as the program appends: the lines go on from there,
// each step as the file reads when opened anew, without reading it again.
TEST_F(ChangingFile, FollowingGoesOnWhereByte26IsCutAwayOrWrittenOver) {
  auto cutAtMark = [&] {
    const std::string bytes = ReadAll();
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(bytes.rfind('\x1a'))), 0);
  };
  auto overMark = [&](const std::string& bytes) {
    FILE* f = fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    fseek(f, static_cast<long>(ReadAll().find('\x1a')), SEEK_SET);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  };
  struct Step {
    const char* what;
    std::function<void()> change;
    FileChange result;
    std::vector<std::string> lines;
  };
  const std::vector<Step> steps = {
      {"cut and continued",
       [&] { cutAtMark(), Add("3.0\r\n"); },
       FileChange::kAppended,
       {"1.0", "2.0", "3.0"}},
      {"marked again", [&] { Add("\x1a"); }, FileChange::kNone, {"1.0", "2.0", "3.0"}},
      {"cut, not yet continued", [&] { cutAtMark(); }, FileChange::kNone, {"1.0", "2.0", "3.0"}},
      {"continued later",
       [&] { Add("4.0\r\n\x1a"); },
       FileChange::kAppended,
       {"1.0", "2.0", "3.0", "4.0"}},
      {"written after the mark",
       [&] { Add("junk\r\n"); },
       FileChange::kNone,
       {"1.0", "2.0", "3.0", "4.0"}},
      {"the mark written over",
       [&] { overMark("5.0\r\n"); },
       FileChange::kAppended,
       {"1.0", "2.0", "3.0", "4.0", "5.0", ""}},
      {"marked after a CR",
       [&] { Add("6.0\r\x1a"); },
       FileChange::kAppended,
       {"1.0", "2.0", "3.0", "4.0", "5.0", "", "6.0"}},
      {"continued with the CR's LF",
       [&] { cutAtMark(), Add("\n7.0\r\n"); },
       FileChange::kAppended,
       {"1.0", "2.0", "3.0", "4.0", "5.0", "", "6.0", "7.0"}},
  };
  Add("1.0\r\n2.0\r\n\x1a");
  ASSERT_EQ(lines.Open(path).status, LoadStatus::kLoaded);
  ASSERT_EQ(Texts(lines), (std::vector<std::string>{"1.0", "2.0"}));
  for (const Step& step : steps) {
    step.change();
    EXPECT_EQ(lines.Sync(true), step.result) << step.what;
    EXPECT_EQ(Texts(lines), step.lines) << step.what;
    TDataLines fresh;
    ASSERT_EQ(fresh.Open(path).status, LoadStatus::kLoaded);
    EXPECT_EQ(Texts(fresh), step.lines) << step.what << ": as the file reads now";
  }
  EXPECT_EQ(lines.reloads, 0);
}

TEST_F(ChangingFile, AShrunkRewrittenOrReplacedFileIsReadAgainFromTheStart) {
  Add(Numbered(0, 100));
  ASSERT_EQ(lines.Open(path).status, LoadStatus::kLoaded);
  // Truncated, then written anew beyond the old size before anyone looked: no old line stays.
  ASSERT_EQ(truncate(path.c_str(), 0), 0);
  Add("new start\r\n" + Numbered(0, 200));
  EXPECT_EQ(lines.Sync(false), FileChange::kReloaded);
  EXPECT_EQ(lines.count, 201);
  EXPECT_EQ(lines.Line(0), "new start");
  EXPECT_EQ(lines.Line(200), "line 199");
  // Shrunk.
  ASSERT_EQ(truncate(path.c_str(), 11), 0);
  EXPECT_EQ(lines.Sync(false), FileChange::kReloaded);
  EXPECT_EQ(Texts(lines), std::vector<std::string>{"new start"});
  // Another file renamed into its place.
  const std::string other = dir.Write("other.mer", "other\r\n");
  ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
  EXPECT_EQ(lines.Sync(false), FileChange::kReloaded);
  EXPECT_EQ(Texts(lines), std::vector<std::string>{"other"});
  EXPECT_EQ(lines.reloads, 3);
  // Opened by a relative name, then the current directory changes to one with a file of that
  // name: still the file that was opened.
  {
    TempCurrentDir first("citac-lines");
    std::ofstream("here.mer") << "here\r\n";
    TDataLines relative;
    ASSERT_EQ(relative.Open("here.mer").status, LoadStatus::kLoaded);
    TempCurrentDir second("citac-lines");
    std::ofstream("here.mer") << "elsewhere\r\n";
    EXPECT_EQ(relative.Sync(true), FileChange::kNone);
    EXPECT_EQ(relative.Line(0), "here");
  }
  // Gone: what was read stays.
  ASSERT_EQ(unlink(path.c_str()), 0);
  EXPECT_EQ(lines.Sync(true), FileChange::kNone);
  EXPECT_EQ(Texts(lines), std::vector<std::string>{"other"});
}

}  // namespace
