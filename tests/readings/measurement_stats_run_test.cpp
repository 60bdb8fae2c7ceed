// The figures of a log with gaps, jumps back, midnight and ISO stamps, each against a value
// worked out here from the readings on their grid with plain sums in long double.
#include "readings/measurement_stats_run.h"

#include "readings/measurement_line_parts.h"

#include "readings/trend_summary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace {

using Grid = std::vector<std::optional<long double>>;  // a slot, its reading or a gap

struct Reference {
  long double mean = 0, deviation = 0, driftPerDay = 0;
  struct Point {
    int64_t m;
    long double adev;
    int64_t adevTerms;
    long double mdev;
    int64_t mdevTerms;
    long double tdev;
  };
  std::vector<Point> points;
};

// From the definitions: y = v / mean − 1; Allan terms of the means of m values a term, with
// all 2m values present; modified terms from the phase x_i = τ0 Σ_{k<i} y_k, with all 3m − 1
// values present; TDEV = τ MDEV / √3; drift the least-squares slope per day over the mean.
Reference Compute(const Grid& grid, long double tau0) {
  Reference r;
  long double sum = 0;
  int64_t n = 0;
  for (const auto& v : grid)
    if (v) sum += *v, ++n;
  r.mean = sum / n;
  long double squares = 0;
  for (const auto& v : grid)
    if (v) squares += (*v - r.mean) * (*v - r.mean);
  r.deviation = std::sqrt(squares / (n - 1));
  long double sx = 0;
  for (size_t i = 0; i < grid.size(); ++i)
    if (grid[i]) sx += i * tau0;
  const long double meanX = sx / n;
  long double sxx = 0, sxy = 0;
  for (size_t i = 0; i < grid.size(); ++i)
    if (grid[i]) {
      const long double dx = i * tau0 - meanX;
      sxx += dx * dx;
      sxy += dx * (*grid[i] - r.mean);
    }
  r.driftPerDay = sxy / sxx / r.mean * 86400;
  const size_t slots = grid.size();
  auto present = [&](size_t from, size_t count) {
    if (from + count > slots) return false;
    for (size_t k = from; k < from + count; ++k)
      if (!grid[k]) return false;
    return true;
  };
  auto y = [&](size_t k) { return *grid[k] / r.mean - 1; };
  for (int64_t m = 1; 3 * m <= n; m *= 2) {
    Reference::Point p{m, 0, 0, 0, 0, 0};
    long double a = 0;
    for (size_t j = 0; j < slots; ++j) {
      if (!present(j, 2 * m)) continue;
      long double first = 0, second = 0;
      for (int64_t k = 0; k < m; ++k) first += y(j + k), second += y(j + m + k);
      const long double d = second / m - first / m;
      a += d * d;
      ++p.adevTerms;
    }
    if (p.adevTerms == 0) continue;
    p.adev = std::sqrt(a / (2 * p.adevTerms));
    long double b = 0;
    const long double tau = m * tau0;
    for (size_t j = 0; j < slots; ++j) {
      if (!present(j, 3 * m - 1)) continue;
      long double term = 0;
      for (size_t i = j; i < j + m; ++i) {
        // x_{i+2m} − 2 x_{i+m} + x_i = τ0 (Σ y over [i+m, i+2m) − Σ y over [i, i+m)).
        long double later = 0, earlier = 0;
        for (int64_t k = 0; k < m; ++k) later += y(i + m + k), earlier += y(i + k);
        term += tau0 * (later - earlier);
      }
      b += term * term;
      ++p.mdevTerms;
    }
    if (p.mdevTerms) {
      p.mdev = std::sqrt(b / (2 * m * m * tau * tau * p.mdevTerms));
      p.tdev = tau * p.mdev / std::sqrt(3.0L);
    }
    r.points.push_back(p);
  }
  return r;
}

void ExpectNear(long double got, long double want, const char* what, int64_t m) {
  EXPECT_NEAR(static_cast<double>(got), static_cast<double>(want),
              std::fabs(static_cast<double>(want)) * 1e-9 + 1e-30)
      << what << " at m = " << m;
}

struct Case {
  const char* name;
  std::string text;
  double tau0Option;  // 0: from the stamps
  Grid grid;          // of the stretch the figures are of
  long double tau0;   // of that grid
  int64_t gaps, missing;
  std::vector<readings::Gap> firstGaps;
  size_t stretches;
  readings::StretchInfo chosen;
  int64_t minLine, maxLine;
};

// Readings 10000000 + k/100 for the listed k, stamped from `start` seconds of the day a
// second apart, one line each, but for the seconds listed in `missing` (no line) and `errors`
// (a line with the stamp and no number).
std::string Stamped(int start, const std::vector<int>& ks, const std::vector<int>& missing = {},
                    const std::vector<int>& errors = {}) {
  std::string text;
  int t = start;
  for (size_t i = 0; i < ks.size(); ++t) {
    const int s = t % 86400;
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "%d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
    const int offset = t - start;
    if (std::find(missing.begin(), missing.end(), offset) != missing.end()) continue;
    if (std::find(errors.begin(), errors.end(), offset) != errors.end()) {
      text += std::string(stamp) + "    ERR\r\n";
      continue;
    }
    char value[32];
    std::snprintf(value, sizeof value, "%d.%02d", 10000000 + ks[i] / 100, ks[i] % 100);
    text += std::string(stamp) + "    " + value + "\r\n";
    ++i;
  }
  return text;
}

long double V(int k) {
  return 10000000 + k / 100.0L;
}

Grid GridOf(const std::vector<int>& ks, const std::vector<int>& holes) {
  Grid g;
  size_t i = 0;
  for (int slot = 0; i < ks.size(); ++slot)
    if (std::find(holes.begin(), holes.end(), slot) != holes.end())
      g.push_back(std::nullopt);
    else
      g.push_back(V(ks[i++]));
  return g;
}

const std::vector<int> kA = {12, 14, 10, 13, 11, 12, 15, 9, 13, 12, 16, 10, 11, 14};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  // Two seconds missing in the middle: no lines for 9:00:07 and 9:00:08.
  cases.push_back({"gap in the middle",
                   Stamped(32400, kA, {7, 8}),
                   0,
                   GridOf(kA, {7, 8}),
                   1,
                   1,
                   2,
                   {{8, 2}},
                   1,
                   {1, 14, 14},
                   8,
                   11});
  // A line of the run holds "ERR" in place of the reading: its slot is a gap.
  cases.push_back({"skipped line",
                   Stamped(32400, kA, {}, {5}),
                   0,
                   GridOf(kA, {5}),
                   1,
                   1,
                   1,
                   {{7, 1}},
                   1,
                   {1, 15, 14},
                   9,
                   12});
  // Midnight passed: one stretch, no gap.
  cases.push_back(
      {"midnight", Stamped(86400 - 6, kA), 0, GridOf(kA, {}), 1, 0, 0, {}, 1, {1, 14, 14}, 8, 11});
  {
    // Ten readings, then the stamps go back an hour for five: two stretches, the first taken.
    const std::vector<int> first(kA.begin(), kA.begin() + 10), second = {1, 2, 3, 4, 5};
    cases.push_back({"jump back",
                     Stamped(32400, first) + Stamped(28800, second),
                     0,
                     GridOf(first, {}),
                     1,
                     0,
                     0,
                     {},
                     2,
                     {1, 10, 10},
                     8,
                     7});
    // The second stretch longer: its figures, its lines.
    cases.push_back({"jump back to a longer stretch",
                     Stamped(32400, second) + Stamped(28800, kA),
                     0,
                     GridOf(kA, {}),
                     1,
                     0,
                     0,
                     {},
                     2,
                     {6, 19, 14},
                     13,
                     16});
  }
  {
    // ISO stamps across a day, 10 s apart, one missing; the offset is the writer's own.
    std::string text;
    const char* stamps[] = {"2026-12-24T23:59:30+01:00", "2026-12-24T23:59:40+01:00",
                            "2026-12-24T23:59:50+01:00", "2026-12-25T00:00:10+01:00",
                            "2026-12-25T00:00:20+01:00", "2026-12-25T00:00:30+01:00",
                            "2026-12-25T00:00:40+01:00", "2026-12-25T00:00:50+01:00"};
    const std::vector<int> ks = {12, 14, 10, 13, 11, 12, 15, 9};
    for (size_t i = 0; i < ks.size(); ++i) {
      char value[32];
      std::snprintf(value, sizeof value, "%d.%02d", 10000000 + ks[i] / 100, ks[i] % 100);
      text += std::string(stamps[i]) + "    " + value + "\n";
    }
    cases.push_back(
        {"ISO across days", text, 0, GridOf(ks, {3}), 10, 1, 1, {{4, 1}}, 1, {1, 8, 8}, 8, 7});
  }
  {
    // No stamps, τ0 given: a blank line and a line of text are gaps of the line grid.
    std::string text;
    const std::vector<int> ks = {12, 14, 10, 13, 11, 12, 15, 9, 13};
    for (size_t i = 0; i < ks.size(); ++i) {
      if (i == 3) text += "\r\n";
      if (i == 6) text += "overload\r\n";
      char value[32];
      std::snprintf(value, sizeof value, "%d.%02d", 10000000 + ks[i] / 100, ks[i] % 100);
      text += std::string(value) + "\r\n";
    }
    cases.push_back({"unstamped with --tau0",
                     text,
                     2.5,
                     GridOf(ks, {3, 7}),
                     2.5,
                     2,
                     2,
                     {{5, 1}, {9, 1}},
                     1,
                     {1, 11, 9},
                     10,
                     9});
  }
  return cases;
}

void Check(const Case& c, const readings::StatsReport& r) {
  SCOPED_TRACE(c.name);
  const Reference ref = Compute(c.grid, c.tau0);
  EXPECT_EQ(r.gaps, c.gaps);
  EXPECT_EQ(r.missing, c.missing);
  ASSERT_EQ(r.firstGaps.size(), c.firstGaps.size());
  for (size_t i = 0; i < c.firstGaps.size(); ++i) {
    EXPECT_EQ(r.firstGaps[i].line, c.firstGaps[i].line);
    EXPECT_EQ(r.firstGaps[i].missing, c.firstGaps[i].missing);
  }
  ASSERT_EQ(r.stretches.size(), c.stretches);
  const readings::StretchInfo& s = r.stretches[r.chosen];
  EXPECT_EQ(s.firstLine, c.chosen.firstLine);
  EXPECT_EQ(s.lastLine, c.chosen.lastLine);
  EXPECT_EQ(s.readings, c.chosen.readings);
  EXPECT_EQ(r.minLine, c.minLine);
  EXPECT_EQ(r.maxLine, c.maxLine);
  EXPECT_DOUBLE_EQ(r.tau0, static_cast<double>(c.tau0));
  ExpectNear(r.mean, ref.mean, "mean", 0);
  ExpectNear(r.deviation, ref.deviation, "deviation", 0);
  ASSERT_TRUE(r.driftKnown);
  ExpectNear(r.driftPerDay, ref.driftPerDay, "drift", 0);
  ASSERT_EQ(r.points.size(), ref.points.size());
  for (size_t i = 0; i < ref.points.size(); ++i) {
    const auto& want = ref.points[i];
    const readings::StabilityPoint& got = r.points[i];
    EXPECT_EQ(got.factor, want.m);
    EXPECT_DOUBLE_EQ(got.tau, static_cast<double>(want.m * c.tau0));
    EXPECT_EQ(got.adevTerms, want.adevTerms) << "m = " << want.m;
    EXPECT_EQ(got.mdevTerms, want.mdevTerms) << "m = " << want.m;
    ExpectNear(got.adev, want.adev, "ADEV", want.m);
    ExpectNear(got.mdev, want.mdev, "MDEV", want.m);
    ExpectNear(got.tdev, want.tdev, "TDEV", want.m);
  }
}

TEST(StatsRun, FiguresOfSmallLogsAgreeWithTheirDefinitions) {
  TempDir dir;
  for (const Case& c : Cases()) {
    const std::string file = dir.Write("run.mer", c.text);
    readings::StatsOptions options;
    options.tau0 = c.tau0Option;
    readings::StatsReport report;
    ASSERT_EQ(readings::AnalyzeFile(file, options, report).status, readings::ReadStatus::kOk);
    Check(c, report);
  }
}

// A gap-free stamped run gives ADEV terms n + 1 − 2m, as the plain overlapping estimator.
TEST(StatsRun, AGapFreeRunHasEveryTerm) {
  TempDir dir;
  readings::StatsReport r;
  ASSERT_EQ(readings::AnalyzeFile(dir.Write("a.mer", Stamped(0, kA)), {}, r).status,
            readings::ReadStatus::kOk);
  ASSERT_EQ(r.points.size(), 3u);
  for (const readings::StabilityPoint& p : r.points) {
    EXPECT_EQ(p.adevTerms, 14 + 1 - 2 * p.factor);
    EXPECT_EQ(p.mdevTerms, 14 + 2 - 3 * p.factor);
  }
  EXPECT_EQ(r.gaps, 0);
  EXPECT_EQ(r.stepSeconds, 1);
}

// The figures a report of several readers shares with one reader's.
void ExpectSameReport(const readings::StatsReport& one, const readings::StatsReport& many) {
  EXPECT_EQ(many.lines, one.lines);
  EXPECT_EQ(many.blanks, one.blanks);
  EXPECT_EQ(many.skipped, one.skipped);
  EXPECT_EQ(many.firstSkippedLine, one.firstSkippedLine);
  EXPECT_EQ(many.readings, one.readings);
  EXPECT_EQ(many.badStamps, one.badStamps);
  EXPECT_EQ(many.stampedLines, one.stampedLines);
  EXPECT_EQ(many.firstStamp, one.firstStamp);
  EXPECT_EQ(many.firstStampLine, one.firstStampLine);
  EXPECT_EQ(many.lastStamp, one.lastStamp);
  EXPECT_EQ(many.lastStampLine, one.lastStampLine);
  EXPECT_EQ(many.memoryShort, one.memoryShort);
  ASSERT_EQ(many.stretches.size(), one.stretches.size());
  for (size_t i = 0; i < one.stretches.size(); ++i) {
    EXPECT_EQ(many.stretches[i].firstLine, one.stretches[i].firstLine) << "stretch " << i;
    EXPECT_EQ(many.stretches[i].lastLine, one.stretches[i].lastLine) << "stretch " << i;
    EXPECT_EQ(many.stretches[i].readings, one.stretches[i].readings) << "stretch " << i;
  }
  EXPECT_EQ(many.chosen, one.chosen);
  EXPECT_EQ(many.count, one.count);
  EXPECT_EQ(many.timeGrid, one.timeGrid);
  EXPECT_EQ(many.stepSeconds, one.stepSeconds);
  EXPECT_EQ(many.sampler, one.sampler);
  EXPECT_EQ(many.tau0, one.tau0);
  EXPECT_EQ(many.gaps, one.gaps);
  EXPECT_EQ(many.missing, one.missing);
  EXPECT_EQ(many.repeats, one.repeats);
  EXPECT_EQ(many.firstRepeatLine, one.firstRepeatLine);
  EXPECT_EQ(many.longestGap.line, one.longestGap.line);
  EXPECT_EQ(many.longestGap.missing, one.longestGap.missing);
  EXPECT_EQ(many.minLine, one.minLine);
  EXPECT_EQ(many.maxLine, one.maxLine);
  EXPECT_EQ(many.minText, one.minText);
  EXPECT_EQ(many.maxText, one.maxText);
  EXPECT_EQ(many.decimals, one.decimals);
  EXPECT_EQ(many.digits, one.digits);
  EXPECT_EQ(many.exponent, one.exponent);
  EXPECT_EQ(static_cast<double>(many.mean), static_cast<double>(one.mean));
  EXPECT_EQ(static_cast<double>(many.deviation), static_cast<double>(one.deviation));
  ASSERT_EQ(many.points.size(), one.points.size());
  for (size_t i = 0; i < one.points.size(); ++i) {
    EXPECT_EQ(many.points[i].adevTerms, one.points[i].adevTerms);
    EXPECT_NEAR(static_cast<double>(many.points[i].adev), static_cast<double>(one.points[i].adev),
                1e-12 * one.points[i].adev);
  }
}

// Several readers over one file give the report of one reader: lines cut at any byte,
// CR LF split between two readers, jumps and gaps near the seams.
TEST(StatsRun, SeveralReadersAgreeWithOne) {
  // The longest stretch first, and the longest after a jump back in the middle of a reader's
  // part.
  for (int jump : {1700, 900}) {
    SCOPED_TRACE(jump);
    TempDir dir;
    std::string text;
    unsigned seed = 7;
    int t = 80000;
    for (int i = 0; i < 3000; ++i) {
      seed = seed * 1103515245u + 12345u;
      t += (seed >> 16) % 97 == 0 ? 3 : 1;  // now and then a gap
      if (i == jump) t -= 4000;             // a jump back
      const int s = t % 86400;
      char line[64];
      std::snprintf(line, sizeof line, "%d:%02d:%02d    %u.%03u%s", s / 3600, s / 60 % 60, s % 60,
                    9999990u + (seed >> 8) % 20, (seed >> 4) % 1000, i % 5 == 0 ? "\n" : "\r\n");
      text += line;
      if (i % 401 == 0) text += "ERR\r\n";
    }
    const std::string file = dir.Write("big.mer", text);
    readings::StatsReport one, many;
    readings::StatsOptions single;
    single.threads = 1;
    ASSERT_EQ(readings::AnalyzeFile(file, single, one).status, readings::ReadStatus::kOk);
    for (int threads : {2, 3, 7}) {
      SCOPED_TRACE(threads);
      readings::StatsOptions options;
      options.threads = threads;
      options.readerBytes = 1000;
      options.readerLines = 100;
      ASSERT_EQ(readings::AnalyzeFile(file, options, many).status, readings::ReadStatus::kOk);
      ExpectSameReport(one, many);
      // A window's lines, read in stretches of lines in place of bytes.
      TDataLines lines;
      ASSERT_EQ(lines.Open(file).status, readings::LoadStatus::kLoaded);
      ExpectSameReport(one, readings::AnalyzeLines(lines, options));
    }
    EXPECT_EQ(one.stretches.size(), 2u);
    EXPECT_EQ(one.chosen, jump > 1500 ? 0u : 1u);
    EXPECT_GT(one.gaps, 5);
  }
}

// Many readers of a file far longer than a block of their phase's move, each reader's phase
// moved down over the room left before it, a block at a time, the blocks across the seams of
// several readers: the report of one reader. With the second half's lines long (blanks after
// the reading), its readers have few readings and are done first, while those of the first
// half still hold theirs where the later runs go.
TEST(StatsRun, ManyReadersMoveTheirPhaseDownAsOne) {
  for (bool longSecondHalf : {false, true}) {
    SCOPED_TRACE(longSecondHalf ? "long lines in the second half" : "lines alike");
    TempDir dir;
    std::string text;
    unsigned seed = 5;
    const int lines = 120000;
    for (int i = 0; i < lines; ++i) {
      seed = seed * 1103515245u + 12345u;
      const int t = i % 86400;
      char line[64];
      std::snprintf(line, sizeof line, "%d:%02d:%02d    %u.%02u", t / 3600, t / 60 % 60, t % 60,
                    9999990u + (seed >> 16) % 20, (seed >> 8) % 100);
      text += line;
      if (longSecondHalf && i >= lines / 2) text += std::string(200, ' ');
      text += "\r\n";
    }
    const std::string file = dir.Write("long.mer", text);
    readings::StatsReport one, many;
    readings::StatsOptions single;
    single.threads = 1;
    ASSERT_EQ(readings::AnalyzeFile(file, single, one).status, readings::ReadStatus::kOk);
    ASSERT_EQ(one.count, lines);
    for (int threads : {3, 7}) {
      SCOPED_TRACE(threads);
      readings::StatsOptions options;
      options.threads = threads;
      options.readerBytes = 20000;
      ASSERT_EQ(readings::AnalyzeFile(file, options, many).status, readings::ReadStatus::kOk);
      ExpectSameReport(one, many);
    }
  }
}

// Texts cut into stretches anywhere, each read by a reader of its own, against one reader: the
// engine's report, and the trend plot's summary made of the first lines with the others
// appended against one made of them all.
TEST(StatsRun, ReadInStretchesAsReadWhole) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
  };
  const std::vector<std::string> more = {"0:00:09    10.000003", "0:00:10    10.000004"};
  const Case cases[] = {
      {"stamps over midnight, one step",
       {"23:59:57    10.000001", "23:59:58    10.000002", "23:59:59    9.999999",
        "0:00:00    10.000000", "0:00:01    10.000005", "0:00:02    10.000001",
        "0:00:03    10.000002", "0:00:04    9.999998"}},
      {"two midnights, a step back and a repeat",
       {"23:00:00    1.5", "1:00:00    1.25", "0:59:00    1.75", "23:59:00    2.5",
        "23:59:00    2.0", "0:30:00    3.125", "12:00:00    0.5", "11:00:00    0.5"}},
      {"one step that differs",
       {"1:00:00    5.5", "1:00:10    5.5", "1:00:20    5.75", "1:00:40    5.5", "1:00:50    5.25",
        "1:01:00    5.5"}},
      {"ISO stamps across a change of offset",
       {"2026-12-24T23:59:58+01:00    100.001", "2026-12-24T23:59:59+01:00    100.002",
        "2026-12-24T23:00:00Z    100.000", "2026-12-25T00:00:01+01:00    99.999",
        "2026-12-25T00:00:02+01:00    100.004", "2026-12-25T00:00:03+01:00    100.003"}},
      {"decimals of several scales, blanks, text, unstamped readings",
       {"", "header text", "12:00:00    10.5", "12:00:01    10.25", "9", "  ", "12:00:03    11.125",
        "12:00:04    ERR", "12:00:05    -3.0625", "12:00:06    10"}},
      {"no stamps and one reading", {"", "", "text", "42.0", "", ""}},
      {"long double readings, decimals of one scale",
       {"1:00:00    1.5E+03", "1:00:01    10.0", "1:00:02    -2.5e-1", "1:00:03    11.0",
        "1:00:04    1.1E+01", "1:00:05    12.5"}},
      {"decimals too wide to widen beside others",
       {"1:00:00    922337203685477580.7", "1:00:01    1.25", "1:00:02    3.5", "1:00:03    2.75",
        "1:00:04    1.0"}},
      {"ISO stamps after H:MM:SS ones",
       {"23:59:58    1.0", "23:59:59    2.0", "2026-12-25T00:00:00+00:00    3.0",
        "2026-12-25T00:00:01+00:00    4.0", "0:00:02    5.0"}},
  };
  readings::StatsOptions single;
  single.threads = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t n = c.lines.size();
    // Readers cut a window's lines into equal stretches: blank lines before or after the text
    // move the cuts over every place in it. One reader a line, two, three and more.
    for (size_t before = 0; before <= n; ++before)
      for (size_t after = 0; after <= (before == 0 ? n : 0); ++after) {
        TDataLines lines;
        std::vector<std::string> text(before, "");
        text.insert(text.end(), c.lines.begin(), c.lines.end());
        text.resize(text.size() + after);
        for (const std::string& line : text) ASSERT_TRUE(lines.Append(line));
        const readings::StatsReport one = readings::AnalyzeLines(lines, single);
        for (int64_t stretch = 1; stretch <= lines.count / 2; ++stretch) {
          SCOPED_TRACE(std::to_string(before) + " blank lines before, " + std::to_string(after) +
                       " after, stretches of " + std::to_string(stretch));
          readings::StatsOptions options;
          options.threads = 3;
          options.readerLines = stretch;
          ExpectSameReport(one, readings::AnalyzeLines(lines, options));
        }
      }
    // Made of the first lines, then two lines more and the rest appended.
    std::vector<std::string> all = c.lines;
    all.insert(all.end(), more.begin(), more.end());
    TDataLines whole;
    for (const std::string& line : all) ASSERT_TRUE(whole.Append(line));
    const auto want = readings::TrendSummary::Build(whole);
    for (size_t cut = 0; cut <= n; ++cut) {
      SCOPED_TRACE("appended from line " + std::to_string(cut));
      TDataLines lines;
      for (size_t i = 0; i < cut; ++i) ASSERT_TRUE(lines.Append(all[i]));
      const auto s = readings::TrendSummary::Build(lines);
      for (size_t i = cut; i < all.size(); ++i) ASSERT_TRUE(lines.Append(all[i]));
      if (!s->Append(lines, static_cast<int64_t>(cut), lines.count - static_cast<int64_t>(cut))) {
        // Only a change of grid makes it again.
        EXPECT_TRUE(s->stamped != want->stamped || s->step != want->step);
        continue;
      }
      EXPECT_EQ(s->lines, want->lines);
      EXPECT_EQ(s->blanks, want->blanks);
      EXPECT_EQ(s->skipped, want->skipped);
      EXPECT_EQ(s->count, want->count);
      EXPECT_EQ(s->stamped, want->stamped);
      EXPECT_EQ(s->step, want->step);
      EXPECT_EQ(s->Slots(), want->Slots());
      EXPECT_EQ(s->mean, want->mean);
      EXPECT_EQ(s->deviation, want->deviation);
      EXPECT_EQ(s->least, want->least);
      EXPECT_EQ(s->greatest, want->greatest);
      EXPECT_EQ(s->minText, want->minText);
      EXPECT_EQ(s->maxText, want->maxText);
      EXPECT_EQ(s->decimals, want->decimals);
      EXPECT_EQ(s->digits, want->digits);
      EXPECT_EQ(s->exponent, want->exponent);
      EXPECT_EQ(s->firstLine, want->firstLine);
      EXPECT_EQ(s->lastLine, want->lastLine);
      ASSERT_EQ(s->level, want->level);
      ASSERT_EQ(s->Spans().size(), want->Spans().size());
      for (size_t j = 0; j < s->Spans().size(); ++j) {
        const readings::TrendSpan &a = s->Spans()[j], &b = want->Spans()[j];
        EXPECT_EQ(a.count, b.count) << "span " << j;
        EXPECT_EQ(a.gap, b.gap) << "span " << j;
        if (b.count == 0) continue;
        EXPECT_EQ(a.least, b.least) << "span " << j;
        EXPECT_EQ(a.greatest, b.greatest) << "span " << j;
        EXPECT_EQ(a.first, b.first) << "span " << j;
        EXPECT_EQ(a.last, b.last) << "span " << j;
        EXPECT_EQ(a.firstLine, b.firstLine) << "span " << j;
        EXPECT_EQ(a.firstSeconds, b.firstSeconds) << "span " << j;
      }
    }
  }
}

// A window's lines read in stretches on threads of their own, with lines that are no readings
// before and among them, against one reader.
TEST(StatsRun, ManyReadersOfAWindowAgreeWithOne) {
  TempDir dir;
  std::string text = "a header\r\n\r\n";
  for (int i = 0; i < 5000; ++i) {
    const int t = (86400 - 2000 + i) % 86400;
    if (i % 777 == 5) text += "ERR\r\n";
    if (i % 1000 == 999) text += "\r\n";
    char line[64];
    std::snprintf(line, sizeof line, "%d:%02d:%02d    %d.%s\r\n", t / 3600, t / 60 % 60, t % 60,
                  10000000 + (i * 7919) % 1000, i % 3 == 0 ? "5" : "25");
    text += line;
  }
  const std::string file = dir.Write("log.mer", text);
  TDataLines lines;
  ASSERT_EQ(lines.Open(file).status, readings::LoadStatus::kLoaded);
  readings::StatsOptions single;
  single.threads = 1;
  const readings::StatsReport one = readings::AnalyzeLines(lines, single);
  EXPECT_EQ(one.readings, 5000);
  EXPECT_TRUE(one.timeGrid);
  EXPECT_EQ(one.stepSeconds, 1);
  EXPECT_EQ(one.stretches.size(), 1u) << "midnight passed";
  EXPECT_EQ(one.gaps, 0);
  for (int threads : {2, 3, 7}) {
    SCOPED_TRACE(threads);
    readings::StatsOptions options;
    options.threads = threads;
    options.readerLines = 64;
    options.readerBytes = 1000;
    ExpectSameReport(one, readings::AnalyzeLines(lines, options));
    readings::StatsReport fromFile;
    ASSERT_EQ(readings::AnalyzeFile(file, options, fromFile).status, readings::ReadStatus::kOk);
    ExpectSameReport(one, fromFile);
  }
  // The trend plot: the same readings on a grid of a second, none missing.
  const auto s = readings::TrendSummary::Build(lines);
  EXPECT_EQ(s->count, 5000);
  EXPECT_TRUE(s->stamped);
  EXPECT_EQ(s->step, 1);
  EXPECT_EQ(s->Slots(), 5000);
  EXPECT_EQ(s->skipped, one.skipped);
  EXPECT_EQ(s->blanks, one.blanks);
  EXPECT_EQ(s->mean, one.mean);
  EXPECT_EQ(s->minText, one.minText);
  EXPECT_EQ(s->maxText, one.maxText);
}

// Byte 26 ends the text for every reader of a file read in parts: the parts after it count
// nothing, and are let go.
// Lines far longer than what is looked at for a part's first line, across the parts' edges.
TEST(StatsRun, ReadersFindTheirFirstLinePastLongLines) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 400; ++i) {
    text += std::to_string(1000 + i % 7) + ".25\r\n";
    if (i % 50 == 3) text += std::string(9000 + 37 * i, 'x') + "\r\n";
  }
  const std::string file = dir.Write("long.mer", text);
  readings::StatsReport one, many;
  readings::StatsOptions single;
  single.threads = 1;
  ASSERT_EQ(readings::AnalyzeFile(file, single, one).status, readings::ReadStatus::kOk);
  EXPECT_EQ(one.readings, 400);
  EXPECT_EQ(one.cutLines, 8);
  for (int threads : {2, 5}) {
    SCOPED_TRACE(threads);
    readings::StatsOptions options;
    options.threads = threads;
    options.readerBytes = 3000;
    ASSERT_EQ(readings::AnalyzeFile(file, options, many).status, readings::ReadStatus::kOk);
    ExpectSameReport(one, many);
  }
}

TEST(StatsRun, Byte26EndsTheFileReadInParts) {
  TempDir dir;
  std::string text = "1\r\n2\r\n\x1a";
  for (int i = 0; i < 50; ++i) text += "3\r\n";
  const std::string file = dir.Write("ended.mer", text);
  readings::StatsOptions options;
  options.threads = 3;
  options.readerBytes = 8;
  readings::StatsReport r;
  ASSERT_EQ(readings::AnalyzeFile(file, options, r).status, readings::ReadStatus::kOk);
  EXPECT_EQ(r.lines, 2);
  EXPECT_EQ(r.readings, 2);
  EXPECT_EQ(r.maxText, "2");
}

// Equal readings that readers hold at other scales (a reading of more decimals beside one of
// them): the first of them stays the extreme, as with one reader.
TEST(StatsRun, EqualExtremesHeldAtOtherScalesKeepTheFirst) {
  struct Case {
    std::vector<std::string> readings;
    int64_t minLine, maxLine;
  };
  const std::vector<Case> cases = {
      {{"28", ".428", "-28", "0.001", "1", "28", "-28", "3", "-28.0", "28.00"}, 3, 1},
      // Some readers hold long double from the first reading on.
      {{"1." + std::string(40, '1'), ".9", "3", ".9", "3.000", "0.90", "3.0", ".9e0", "30e-1"},
       2,
       3},
  };
  for (const Case& c : cases) {
    TDataLines lines;
    for (const std::string& r : c.readings) ASSERT_TRUE(lines.Append(r));
    for (int64_t stretch = 1; stretch <= 5; ++stretch) {
      readings::StatsOptions options;
      options.threads = 3;
      options.readerLines = stretch;
      const readings::StatsReport r = readings::AnalyzeLines(lines, options);
      EXPECT_EQ(r.minLine, c.minLine) << c.readings[1] << " " << stretch;
      EXPECT_EQ(r.maxLine, c.maxLine) << c.readings[1] << " " << stretch;
    }
  }
}

// A reading of more digits than a 64-bit mantissa holds, first or among others: it counts with
// its value (in long double from there on) in the file's figures, a window's and the plot's.
TEST(StatsRun, ReadingsOfAnyNumberOfDigitsCountWithTheirValue) {
  const std::string ones40 = "1." + std::string(40, '1'), ones28 = "1." + std::string(28, '1');
  const std::string long248 = "3." + std::string(248, '3');  // a line keeps 255 characters
  const std::string tiny = "0." + std::string(40, '0') + "1";
  struct Case {
    std::vector<std::string> readings;
    long double mean;
    std::string min, max;
    int decimals;
  };
  const std::vector<Case> cases = {
      {{ones40, "2"}, (1.0L + 1.0L / 9 + 2) / 2, ones40, "2", 40},
      {{"2", ones40}, (1.0L + 1.0L / 9 + 2) / 2, ones40, "2", 40},
      {{ones28, "2.5", "0.5"}, (1.0L + 1.0L / 9 + 3) / 3, "0.5", "2.5", 28},
      {{long248, "3"}, (3 + 1.0L / 3 + 3) / 2, "3", long248, 248},
      {{tiny, "1"}, (1e-41L + 1) / 2, tiny, "1", 41},
      {{"1." + std::string(19, '0'), "3"}, 2, "1." + std::string(19, '0'), "3", 19},
  };
  TempDir dir;
  for (const Case& c : cases) {
    std::string text;
    for (const std::string& r : c.readings) text += r + "\r\n";
    SCOPED_TRACE(text.substr(0, 60));
    const std::string file = dir.Write("long.mer", text);
    readings::StatsReport fromFile;
    ASSERT_EQ(readings::AnalyzeFile(file, {}, fromFile).status, readings::ReadStatus::kOk);
    TDataLines lines;
    for (const std::string& r : c.readings) ASSERT_TRUE(lines.Append(r));
    const readings::StatsReport fromWindow = readings::AnalyzeLines(lines, {});
    for (const readings::StatsReport& r : {fromFile, fromWindow}) {
      EXPECT_EQ(r.readings, static_cast<int64_t>(c.readings.size()));
      EXPECT_EQ(r.skipped, 0);
      EXPECT_NEAR(r.mean, c.mean, c.mean * 1e-18L);
      EXPECT_EQ(r.minText, c.min);
      EXPECT_EQ(r.maxText, c.max);
    }
    EXPECT_EQ(fromFile.decimals, c.decimals);
    // The trend plot's summary.
    const auto summary = readings::TrendSummary::Build(lines);
    ASSERT_EQ(summary->count, static_cast<int64_t>(c.readings.size()));
    EXPECT_NEAR(summary->mean, c.mean, c.mean * 1e-18L);
    EXPECT_EQ(summary->minText, c.min);
    EXPECT_EQ(summary->maxText, c.max);
    EXPECT_EQ(summary->decimals, c.decimals);
  }
}

// Readings out of the reach of plain sums still give finite figures, or say they are out of
// range; the 130-digit reading keeps its leading digits.
TEST(StatsRun, HugeReadingsGiveFiguresOrSayOutOfRange) {
  TempDir dir;
  readings::StatsReport r;
  const std::string digits130 = "1" + std::string(129, '0');
  ASSERT_EQ(
      readings::AnalyzeFile(dir.Write("a.mer", digits130 + "\r\n" + digits130 + "\r\n"), {}, r)
          .status,
      readings::ReadStatus::kOk);
  EXPECT_TRUE(r.meanInRange);
  EXPECT_NEAR(static_cast<double>(r.mean / 1e129L), 1.0, 1e-15);
  ASSERT_EQ(readings::AnalyzeFile(dir.Write("b.mer",
                                            "1.18973149535723176502e+4932\r\n"
                                            "1.1e+4932\r\n1.15e+4932\r\n"),
                                  {}, r)
                .status,
            readings::ReadStatus::kOk);
  EXPECT_TRUE(r.meanInRange);
  EXPECT_TRUE(r.deviationInRange);
  EXPECT_NEAR(static_cast<double>(r.mean / 1e4932L), 1.14657716511907726, 1e-15);
  EXPECT_NEAR(static_cast<double>(r.deviation / 1e4930L), 4.49635648467487, 1e-10);
  ASSERT_FALSE(r.points.empty());
  EXPECT_TRUE(std::isfinite(r.points[0].adev));
  ASSERT_EQ(readings::AnalyzeFile(dir.Write("c.mer",
                                            "-1.18973149535723176502e+4932\r\n"
                                            "1.18973149535723176502e+4932\r\n"),
                                  {}, r)
                .status,
            readings::ReadStatus::kOk);
  EXPECT_TRUE(r.meanInRange);
  EXPECT_FALSE(r.deviationInRange) << "√2 × the largest long double";
  // Eighteen digits either side of zero: beyond the exact sums, in long double.
  ASSERT_EQ(readings::AnalyzeFile(dir.Write("d.mer",
                                            "999999999999999999\r\n-999999999999999999\r\n"
                                            "3\r\n4\r\n"),
                                  {}, r)
                .status,
            readings::ReadStatus::kOk);
  EXPECT_NEAR(static_cast<double>(r.mean), 1.75, 1e-3);
  EXPECT_NEAR(static_cast<double>(r.deviation / 1e18L), std::sqrt(2.0 / 3), 1e-12);
  // Fifteen digits either side of zero: exact sums still, their squares beyond 64 bits.
  std::string alternating;
  for (int i = 0; i < 3; ++i) alternating += "1000000000000000\r\n-1000000000000000\r\n";
  ASSERT_EQ(readings::AnalyzeFile(dir.Write("e.mer", alternating), {}, r).status,
            readings::ReadStatus::kOk);
  EXPECT_EQ(static_cast<double>(r.mean), 0);
  EXPECT_NEAR(static_cast<double>(r.deviation / 1e15L), std::sqrt(6.0 / 5), 1e-15);
}

}  // namespace

namespace {

// A run long enough that the readings already taken are given back while the phase is made:
// the figures still those of the plain sums.
TEST(StatsRun, ALongRunGivesItsFiguresWhileItsReadingsAreLetGo) {
  TempDir dir;
  std::string text;
  std::vector<long double> values;
  unsigned seed = 11;
  for (int i = 0; i < 150000; ++i) {
    seed = seed * 1103515245u + 12345u;
    const unsigned k = (seed >> 12) % 2000;
    const int t = i % 86400;
    char line[48];
    std::snprintf(line, sizeof line, "%d:%02d:%02d    %u.%02u\r\n", t / 3600, t / 60 % 60, t % 60,
                  9999990u + k / 100, k % 100);
    text += line;
    values.push_back(9999990 + k / 100.0L);
  }
  const std::string file = dir.Write("long.mer", text);
  long double sum = 0;
  for (long double v : values) sum += v;
  const long double mean = sum / values.size();
  long double squares = 0, allan = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    squares += (values[i] - mean) * (values[i] - mean);
    if (i > 0) {
      const long double d = values[i] / mean - values[i - 1] / mean;
      allan += d * d;
    }
  }
  for (int threads : {1, 3}) {
    readings::StatsOptions options;
    options.threads = threads;
    options.readerBytes = 1 << 20;
    readings::StatsReport r;
    ASSERT_EQ(readings::AnalyzeFile(file, options, r).status, readings::ReadStatus::kOk);
    EXPECT_EQ(r.count, 150000);
    EXPECT_NEAR(static_cast<double>(r.mean), static_cast<double>(mean), 1e-9);
    EXPECT_NEAR(static_cast<double>(r.deviation),
                static_cast<double>(std::sqrt(squares / (values.size() - 1))), 1e-9);
    ASSERT_FALSE(r.points.empty());
    EXPECT_NEAR(static_cast<double>(r.points[0].adev),
                static_cast<double>(std::sqrt(allan / (2 * (values.size() - 1)))), 1e-15);
  }
}

}  // namespace

// A run of lines in the common form (a stamp one step on, a plain decimal at the run's scale)
// meeting each thing that form leaves to the full reading of a line: what is counted is the
// same however the run is cut among readers.
// A run of `n` common lines from second `from` of the day on a clock ("H:MM:SS", or
// "HH:MM:SS" when `wide`), readings around 10 at two decimals.
std::vector<std::string> ClockRun(int from, int n, bool wide = false, int step = 1) {
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) {
    const int t = (from + i * step) % 86400;
    char line[64];
    std::snprintf(line, sizeof line, wide ? "%02d:%02d:%02d    %d.%02d" : "%d:%02d:%02d    %d.%02d",
                  t / 3600, t / 60 % 60, t % 60, 9 + i % 3 / 2, (37 * i) % 100);
    lines.push_back(line);
  }
  return lines;
}

// The same with a date, from `date` at second `from` of its day, offset `zone` as written.
std::vector<std::string> IsoRun(const char* date, int from, int n, const char* zone = "Z") {
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) {
    const int t = from + i;
    char line[80];
    std::snprintf(line, sizeof line, "%sT%02d:%02d:%02d%s    %d.%02d", date, t / 3600, t / 60 % 60,
                  t % 60, zone, 9 + i % 3 / 2, (37 * i) % 100);
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> Joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The lines one reader takes with their stamps told ahead, against the same lines each read
// by a reader of its own (so each goes the general way): the same report, to the last digit.
TEST(StatsRun, CommonLinesToldAheadAgreeWithTheGeneralPath) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"a plain run", ClockRun(0, 30)},
      {"a skipped second", Joined({ClockRun(100, 8), ClockRun(109, 8)})},
      {"a stamp going back", Joined({ClockRun(100, 8), ClockRun(95, 8)})},
      {"a repeated stamp", Joined({ClockRun(100, 8), ClockRun(107, 8)})},
      {"midnight", ClockRun(86400 - 6, 12)},
      {"midnight in two-digit hours", Joined({ClockRun(86400 - 6, 6, true), ClockRun(0, 6)})},
      {"the hour's tens", ClockRun(10 * 3600 - 5, 10)},
      {"a zero that leads the hour", ClockRun(9 * 3600 - 5, 10, true)},
      {"a step of ten seconds across midnight", ClockRun(86400 - 45, 10, false, 10)},
      {"a step of half a day", ClockRun(0, 6, false, 43200)},
      {"a date across the day's, month's and year's end",
       Joined({IsoRun("2026-12-31", 86400 - 5, 5), IsoRun("2027-01-01", 0, 5)})},
      {"a date with an offset across the day", Joined({IsoRun("2027-02-28", 86400 - 5, 5, "+01:00"),
                                                       IsoRun("2027-03-01", 0, 5, "+01:00")})},
      {"the last of February in a leap year",
       Joined({IsoRun("2028-02-28", 86400 - 5, 5, "-0330"), IsoRun("2028-02-29", 0, 5, "-0330")})},
      {"a leap second", Joined({IsoRun("2026-12-31", 86400 - 6, 6),
                                {"2026-12-31T23:59:60Z    10.01"},
                                IsoRun("2027-01-01", 0, 6)})},
      {"a leap second on a clock",
       Joined({ClockRun(86400 - 6, 6), {"23:59:60    10.01"}, ClockRun(0, 6)})},
      {"a clock after a date", Joined({IsoRun("2027-01-01", 100, 6), ClockRun(106, 6)})},
      {"lines without a stamp, blank, other",
       Joined({ClockRun(0, 6), {"10.02", "", "0:00:06    ERR", "0:00:07"}, ClockRun(8, 6)})},
      {"an exponent and a sign",
       Joined({ClockRun(0, 6),
               {"0:00:06    1.005e1", "0:00:07    +10.05", "0:00:08    -10.05"},
               ClockRun(9, 6)})},
      {"nineteen digits and more",
       Joined({ClockRun(0, 6),
               {"0:00:06    10.05000000000000000001", "0:00:07    1234567890.1234567"},
               ClockRun(8, 6)})},
      {"more decimals, then fewer",
       Joined({ClockRun(0, 6),
               {"0:00:06    10.055", "0:00:07    10.5", "0:00:08    10"},
               ClockRun(9, 6)})},
      {"no point", Joined({{"0:00:00    10", "0:00:01    11", "0:00:02    12", "0:00:03    13",
                            "0:00:04    10.", "0:00:05    14", "0:00:06    15"}})},
      {"tabs and blanks", Joined({ClockRun(0, 6),
                                  {"0:00:06\t10.05", "0:00:07    10.05\t", "0:00:08 \t 10.06",
                                   "0:00:09        10.07", "0:00:10 10.08"},
                                  ClockRun(11, 6)})},
      {"a stamp glued to its reading",
       Joined({ClockRun(0, 6), {"0:00:0610.05", "10:00:0710.05"}, ClockRun(8, 6)})},
      {"zeros that lead",
       Joined({{"0:00:00    0.0012", "0:00:01    0.0013", "0:00:02    0.0000", "0:00:03    00.0011",
                "0:00:04    .0015", "0:00:05    0.0099"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LE(c.lines.size(), 64u);  // a reader a line below
    TDataLines lines;
    for (const std::string& line : c.lines) ASSERT_TRUE(lines.Append(line));
    readings::StatsOptions one;
    one.threads = 1;
    readings::StatsOptions each;
    each.threads = 16;
    each.readerLines = 1;
    const readings::StatsReport ahead = readings::AnalyzeLines(lines, one);
    const readings::StatsReport general = readings::AnalyzeLines(lines, each);
    ExpectSameReport(general, ahead);
  }
}

// The same from a file: CR LF and LF, a line cut at 255 characters, the last line without
// its end.
TEST(StatsRun, CommonLinesOfAFileToldAheadAgreeWithTheGeneralPath) {
  TempDir dir;
  std::string text;
  const std::vector<std::string> run = ClockRun(86400 - 20, 40);
  for (size_t i = 0; i < run.size(); ++i) {
    std::string line = run[i];
    if (i == 25) line += std::string(300, ' ');  // cut: read as far as the first 255
    if (i == 27) line = line.substr(0, 11) + std::string(250, ' ') + "10.05";
    text += line;
    if (i + 1 < run.size()) text += i % 3 == 0 ? "\n" : "\r\n";
  }
  const std::string file = dir.Write("ahead.mer", text);
  readings::StatsOptions one;
  one.threads = 1;
  readings::StatsOptions each;
  each.threads = 16;
  each.readerBytes = 1;
  readings::StatsReport general;
  ASSERT_EQ(readings::AnalyzeFile(file, each, general).status, readings::ReadStatus::kOk);
  EXPECT_EQ(general.readings, 39);  // the cut line's reading lies past what is kept
  // One reader of the whole, and two that take the lines where they lie in their buffers.
  for (int threads : {1, 2}) {
    SCOPED_TRACE(threads);
    readings::StatsOptions options;
    options.threads = threads;
    options.readerBytes = static_cast<int64_t>(text.size() / 2);
    readings::StatsReport ahead;
    ASSERT_EQ(readings::AnalyzeFile(file, options, ahead).status, readings::ReadStatus::kOk);
    ExpectSameReport(general, ahead);
  }
}

// Lines taken where they lie in a reader's buffer, across the ends of its buffers, against
// the one reader that hands every line on: CR LF split between buffers, lines that fall off
// the common run, a line cut at 255 characters, the text's end without a line end.
TEST(StatsRun, CommonLinesAcrossTheReadersBuffersAgreeWithOneReader) {
  TempDir dir;
  std::string text;
  uint32_t seed = 7;
  int t = 86400 - 5000;
  for (int i = 0; i < 30000; ++i) {
    seed = seed * 1103515245 + 12345;
    t += (seed >> 16) % 500 == 0 ? 2 : 1;
    const int s = t % 86400;
    char line[80];
    std::snprintf(line, sizeof line, "%d:%02d:%02d    %u.%02u", s / 3600, s / 60 % 60, s % 60,
                  9999990u + (seed >> 8) % 20, (seed >> 4) % 100);
    text += line;
    if ((seed >> 12) % 997 == 0) text += std::string(260, ' ');
    if ((seed >> 10) % 751 == 0) text += "\r\n0:00:00    ERR";
    if (i + 1 < 30000) text += (seed >> 20) % 7 == 0 ? "\n" : "\r\n";
  }
  const std::string file = dir.Write("buffers.mer", text);
  readings::StatsOptions single;
  single.threads = 1;
  readings::StatsReport one;
  ASSERT_EQ(readings::AnalyzeFile(file, single, one).status, readings::ReadStatus::kOk);
  EXPECT_GT(one.gaps, 0);
  for (int parts : {2, 3}) {
    SCOPED_TRACE(parts);
    readings::StatsOptions options;
    options.threads = parts;
    options.readerBytes = static_cast<int64_t>(text.size()) / parts;
    readings::StatsReport many;
    ASSERT_EQ(readings::AnalyzeFile(file, options, many).status, readings::ReadStatus::kOk);
    ExpectSameReport(one, many);
  }
}

// The common line's reading: blanks, then digits with the point where the scale puts it.
TEST(StatsRun, APlacedDecimalIsTheShortOneOrNone) {
  struct Case {
    const char* text;  // its last `length` bytes are given
    int length, scale;
    bool takes;
  };
  const std::vector<Case> cases = {
      {"0:00:00    9999994.72", 14, 2, true},  {"0:00:00    10000004.60", 15, 2, true},
      {"0:00:00    10000004.60", 11, 2, true}, {"0:00:00    10000004.60", 12, 2, true},
      {"0:00:00 \t  0000.0000", 13, 4, true},  {"1234567890123456", 16, 0, true},
      {"123456789012345.6", 16, 1, true},      {"0:00:00    10.05", 8, 2, true},
      {"0:00:00      .05", 6, 2, true},        {"0:00:00    10.05", 8, 3, false},
      {"0:00:00    10.05", 8, 1, false},       {"0:00:00    10.05", 8, 0, false},
      {"0:00:00      10.", 6, 0, false},       {"0:00:00    -10.05", 9, 2, false},
      {"0:00:00    10.05 ", 9, 2, false},      {"0:00:00    10.0.5", 8, 1, false},
      {"0:00:00    10 .05", 8, 2, false},      {"0:00:00    1e5.05", 8, 2, false},
      {"0:00:00    x10.05", 9, 2, false},      {"0:00:00         ", 4, 0, false},
      {"0:00:00        5", 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.length));
    const std::string_view line(c.text);
    const char* end = line.data() + line.size();
    ASSERT_GE(line.size(), 16u);
    int64_t m = 0;
    int digits = 0;
    const char* begin = nullptr;
    const bool took = readings::line_parts::PlacedDecimal(end, c.length, c.scale, m, digits, begin);
#if defined(CITAC_SIXTEEN_BYTES)
    EXPECT_EQ(took, c.takes);
#endif
    if (!took) continue;
    const char* from = end - c.length;
    while (*from == ' ' || *from == '\t') ++from;
    EXPECT_EQ(begin, from);
    readings::line_parts::Parts want{};
    ASSERT_TRUE(readings::line_parts::ShortDecimal(from, end, line.data(), want));
    EXPECT_EQ(m, want.mantissa);
    EXPECT_EQ(digits, want.digits);
    EXPECT_EQ(c.scale, want.decimals);
  }
}

TEST(StatsRun, ARunOfCommonLinesMeetsWhatItCannotTakeAsItIs) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string minText, maxText;
    int64_t minLine, maxLine, gaps, readings;
    int decimals, digits;
  };
  const std::vector<Case> cases = {
      {"extremes late in the run",
       {"0:00:00    10.05", "0:00:01    10.04", "0:00:02    10.06", "0:00:03    10.05",
        "0:00:04    10.01", "0:00:05    10.05", "0:00:06    10.09", "0:00:07    10.05"},
       "10.01",
       "10.09",
       5,
       7,
       0,
       8,
       2,
       4},
      {"a finer reading, then the run's own again",
       {"0:00:00    10.05", "0:00:01    10.06", "0:00:02    10.125", "0:00:03    10.07",
        "0:00:04    10.01"},
       "10.01",
       "10.125",
       5,
       3,
       0,
       5,
       3,
       5},
      {"zeros that lead, then fewer of them",
       {"0:00:00    0.0012", "0:00:01    0.0013", "0:00:02    0.0014", "0:00:03    0.0123",
        "0:00:04    0.0015"},
       "0.0012",
       "0.0123",
       1,
       4,
       0,
       5,
       4,
       3},
      // The second skipped and the stamp without a number are gaps of the grid.
      {"a longer step, a blank and a line that is no reading",
       {"0:00:00    10.05", "0:00:01    10.06", "0:00:03    10.07", "", "0:00:04    ERR",
        "0:00:05    10.08", "0:00:06    10.02"},
       "10.02",
       "10.08",
       7,
       6,
       2,
       5,
       2,
       4},
      {"midnight and blanks around the reading",
       {"23:59:58    10.05", "23:59:59 \t 10.06\t", "0:00:00    10.04", "0:00:01    10.07 "},
       "10.04",
       "10.07",
       3,
       4,
       0,
       4,
       2,
       4},
      {"a leap second and stamps of a date",
       {"2026-12-31T23:59:59Z    10.05", "2026-12-31T23:59:60Z    10.06",
        "2027-01-01T00:00:00Z    10.04", "2027-01-01T00:00:01Z    10.07"},
       "10.04",
       "10.07",
       3,
       4,
       0,
       4,
       2,
       4},
      {"a change of stamps' form",
       {"2026-12-31T23:59:58+01:00    10.05", "2026-12-31T23:59:59+01:00    10.06",
        "0:00:00    10.04", "0:00:01    10.07", "0:00:02    -10.07"},
       "-10.07",
       "10.07",
       5,
       4,
       0,
       5,
       2,
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDataLines lines;
    for (const std::string& line : c.lines) ASSERT_TRUE(lines.Append(line));
    for (int64_t stretch : {int64_t{1}, int64_t{2}, int64_t{3}, int64_t{1000}}) {
      SCOPED_TRACE("lines a reader: " + std::to_string(stretch));
      readings::StatsOptions options;
      options.threads = 3;
      options.readerLines = stretch;
      const readings::StatsReport r = readings::AnalyzeLines(lines, options);
      EXPECT_EQ(r.readings, c.readings);
      EXPECT_EQ(r.minText, c.minText);
      EXPECT_EQ(r.maxText, c.maxText);
      EXPECT_EQ(r.minLine, c.minLine);
      EXPECT_EQ(r.maxLine, c.maxLine);
      EXPECT_EQ(r.gaps, c.gaps);
      EXPECT_EQ(r.decimals, c.decimals);
      EXPECT_EQ(r.digits, c.digits);
    }
  }
}
