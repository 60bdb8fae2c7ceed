// The trend plot's summary against the readings themselves: a reference made here from each
// line as the parser takes it (every reading held, its time by the stamps' rule, its slot by the
// grid's), span by span at the summary's level, the run's figures, the lines read again for a
// range of slots, the bound on what it holds, lines appended, and the progress and stop.
#include "readings/trend_summary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "readings/measurement_line.h"
#include "readings/stamp_grid.h"

namespace {

using readings::TrendSummary;

// The readings of a file in file order, and what was seen on the way to them.
struct Readings {
  static constexpr int64_t kNoSeconds = INT64_MIN;
  int64_t lines = 0, blanks = 0, skipped = 0;
  std::vector<long double> values;
  std::vector<int64_t> lineOf;     // 1-based
  std::vector<int64_t> secondsOf;  // from the first stamp; kNoSeconds without one
  std::string minText, maxText;    // the first of the least and of the greatest, as written
  int decimals = 0, digits = 0;
  bool exponent = false;
  size_t Count() const { return values.size(); }
  long double Value(size_t i) const { return values[i]; }
};

struct Figures {
  long double mean = 0;
  long double deviation = 0;  // sample standard deviation (n − 1); 0 below two readings
};

struct Reference {
  Readings series;
  Figures figures;
  bool stamped = false;
  std::vector<int64_t> slots;  // each reading's
};

// A reading as written: a plain decimal's digits and scale, else its value.
struct Written {
  bool decimal;
  int64_t mantissa;
  int decimals;
  long double value;
};

// Every line through the parser. A stamped line's seconds count from the first stamp: a clock
// of the day that steps back by more than half a day has passed midnight, ISO stamps after an
// ISO first one go by their date, and after a leap second every time reads a second late.
Readings ReadingsOf(const std::vector<std::string>& lines, std::vector<Written>& written) {
  Readings s;
  bool started = false, firstIso = false;
  int firstStamp = 0, lastStamp = 0;
  int64_t firstEpoch = 0, days = 0, leaps = 0;
  long double least = 0, greatest = 0;
  for (const std::string& text : lines) {
    ++s.lines;
    const readings::MeasurementLine line = readings::ParseMeasurementLine(text);
    int64_t seconds = Readings::kNoSeconds;
    if (line.stamped) {
      if (!started) {
        started = true;
        firstStamp = line.stampSeconds, firstIso = line.iso, firstEpoch = line.epoch;
      } else if (line.stampSeconds < lastStamp - readings::kSecondsPerDay / 2) {
        ++days;
      }
      seconds = line.iso && firstIso
                    ? line.epoch - firstEpoch
                    : days * readings::kSecondsPerDay + line.stampSeconds + line.leap - firstStamp;
      seconds += leaps;
      leaps += line.leap;
      lastStamp = line.stampSeconds;
    }
    if (line.kind == readings::MeasurementLine::Kind::kBlank) ++s.blanks;
    if (line.kind == readings::MeasurementLine::Kind::kOther) ++s.skipped;
    if (line.kind != readings::MeasurementLine::Kind::kReading) continue;
    const long double v = line.Value();
    if (s.values.empty() || v < least) least = v, s.minText = line.text;
    if (s.values.empty() || v > greatest) greatest = v, s.maxText = line.text;
    s.values.push_back(v);
    written.push_back({line.decimal, line.mantissa, line.decimals, v});
    s.lineOf.push_back(s.lines);
    s.secondsOf.push_back(seconds);
    s.decimals = std::max(s.decimals, line.decimals);
    s.digits = std::max(s.digits, line.digits);
    s.exponent = s.exponent || line.exponent;
  }
  return s;
}

// Two passes in long double over each reading's difference from the first, so that the sums
// hold only what readings that agree in their leading digits differ by: between plain decimals
// the difference of their digits, exact, else of their values scaled by a power of two, so that
// their squares neither overflow nor vanish.
Figures FiguresOf(const std::vector<Written>& w) {
  Figures f;
  const size_t n = w.size();
  if (n == 0) return f;
  bool decimal = true;
  long double largest = 0;
  for (const Written& x : w) {
    decimal = decimal && x.decimal;
    largest = std::max(largest, std::fabs(x.value));
  }
  const int e = decimal || !(largest > 0) ? 0 : std::ilogb(largest);
  std::vector<long double> d(n);
  for (size_t i = 0; i < n; ++i) {
    if (decimal) {
      const int scale = std::max(w[i].decimals, w[0].decimals);
      __int128 a = w[i].mantissa, b = w[0].mantissa;
      for (int k = w[i].decimals; k < scale; ++k) a *= 10;
      for (int k = w[0].decimals; k < scale; ++k) b *= 10;
      d[i] = static_cast<long double>(a - b) / std::pow(10.0L, scale);
    } else {
      d[i] = std::ldexp(w[i].value, -e) - std::ldexp(w[0].value, -e);
    }
  }
  long double sum = 0;
  for (long double x : d) sum += x;
  const long double offset = sum / static_cast<long double>(n);
  long double squares = 0;
  for (long double x : d) squares += (x - offset) * (x - offset);
  f.mean = w[0].value + std::ldexp(offset, e);
  if (n > 1) f.deviation = std::ldexp(std::sqrt(squares / static_cast<long double>(n - 1)), e);
  return f;
}

// The grid as the plot always made it: the stamps' most common step when every reading is
// stamped and no sampler off its step, else a slot a line.
Reference ReferenceOf(const std::vector<std::string>& lines) {
  Reference r;
  std::vector<Written> written;
  r.series = ReadingsOf(lines, written);
  r.figures = FiguresOf(written);
  const size_t n = r.series.Count();
  const auto& sec = r.series.secondsOf;
  bool all = n > 0;
  for (size_t i = 0; i < n; ++i) all = all && sec[i] != Readings::kNoSeconds;
  int64_t step = 1;
  if (all) {
    std::map<int64_t, int64_t> steps;
    for (size_t i = 1; i < n; ++i)
      if (sec[i] - sec[i - 1] > 0) ++steps[sec[i] - sec[i - 1]];
    int64_t most = 0;
    for (auto [d, c] : steps)
      if (c > most) most = c, step = d;
    readings::NearStepSampler sampler(step);
    for (size_t i = 1, j; i < n; i = j) {
      const int64_t d = sec[i] - sec[i - 1];
      for (j = i + 1; j < n && sec[j] - sec[j - 1] == d;) ++j;
      sampler.Add(d, static_cast<int64_t>(j - i), static_cast<int64_t>(i));
    }
    if (sampler.Recognised(static_cast<int64_t>(n), sec[n - 1] - sec[0])) all = false;
  }
  r.stamped = all;
  int64_t slot = 0;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0)
      slot += all ? readings::SlotsOfStep(sec[i] - sec[i - 1], step)
                  : r.series.lineOf[i] - r.series.lineOf[i - 1];
    r.slots.push_back(slot);
  }
  return r;
}

std::string Stamp(int64_t t) {
  t %= 86400;
  char s[16];
  std::snprintf(s, sizeof s, "%d:%02d:%02d", static_cast<int>(t / 3600),
                static_cast<int>(t / 60 % 60), static_cast<int>(t % 60));
  return s;
}

struct File {
  const char* what;
  std::vector<std::string> lines;
};

std::vector<File> Files() {
  std::vector<File> files;
  {
    File f{"plain, a text line and a blank one", {}};
    for (int i = 0; i < 5000; ++i) f.lines.push_back(std::to_string(1000 + i * 7 % 13));
    f.lines[700] = "citac: chyba";
    f.lines[900] = "";
    files.push_back(f);
  }
  {
    File f{"H:MM:SS across midnight with missing seconds and an hour's gap", {}};
    int64_t t = 86400 - 2000;
    for (int i = 0; i < 6000; ++i) {
      t += i % 97 == 0 ? 3 : 1;
      if (i == 4000) t += 3600;
      f.lines.push_back(Stamp(t) + "    10000000." + std::to_string(100 + i * 31 % 50));
    }
    files.push_back(f);
  }
  {
    File f{"ISO stamps ten seconds apart, a day missing", {}};
    for (int i = 0; i < 3000; ++i) {
      const int64_t t = i * 10 + (i >= 2000 ? 86400 : 0);
      char s[64];
      std::snprintf(s, sizeof s, "2026-12-%02dT%02d:%02d:%02d+01:00    %d.%03d",
                    static_cast<int>(30 + t / 86400), static_cast<int>(t / 3600 % 24),
                    static_cast<int>(t / 60 % 60), static_cast<int>(t % 60), 5 + i % 3, i % 1000);
      f.lines.push_back(s);
    }
    files.push_back(f);
  }
  {
    File f{"beyond a double", {}};
    for (int i = 0; i < 4000; ++i)
      f.lines.push_back(std::to_string(1 + i % 9) + "." + std::to_string(i % 7) + "e999");
    files.push_back(f);
  }
  {
    File f{"below a double, and zeros", {}};
    const char* v[] = {"0", "1e-4900", "5e-4901", "0", "2.5e-4900"};
    for (int i = 0; i < 4000; ++i) f.lines.push_back(v[i % 5]);
    files.push_back(f);
  }
  {
    File f{"repeated stamps share a slot", {}};
    for (int i = 0; i < 4000; ++i)
      f.lines.push_back(Stamp(36000 + i - i / 5) + "    " + std::to_string(i % 11));
    files.push_back(f);
  }
  {
    File f{"a sampler a little slower than its stamps: a slot a line", {}};
    for (int i = 0; i < 4000; ++i)
      f.lines.push_back(Stamp(static_cast<int64_t>(std::floor(36000.3 + i * 1.002))) + "    " +
                        std::to_string(i % 3));
    files.push_back(f);
  }
  {
    File f{"a reading without a stamp far on: a slot a line", {}};
    for (int i = 0; i < 6000; ++i)
      f.lines.push_back((i == 5500 ? std::string() : Stamp(3600 + 2 * i) + "    ") +
                        std::to_string(i % 17));
    files.push_back(f);
  }
  return files;
}

std::shared_ptr<TDataLines> Held(const std::vector<std::string>& lines, size_t n = SIZE_MAX) {
  auto held = std::make_shared<TDataLines>();
  for (size_t i = 0; i < std::min(n, lines.size()); ++i) EXPECT_TRUE(held->Append(lines[i]));
  return held;
}

// The spans of the reference at the summary's level, against the summary's.
void ExpectSpans(const Reference& r, const TrendSummary& s, const std::string& what) {
  const int64_t span = s.SpanSlots();
  const int64_t slots = r.slots.empty() ? 0 : r.slots.back() + 1;
  ASSERT_EQ(s.Slots(), slots) << what;
  ASSERT_EQ(static_cast<int64_t>(s.Spans().size()), (slots + span - 1) / span) << what;
  std::vector<int64_t> held(s.Spans().size(), 0);  // slots that hold a reading
  int64_t previous = -1;
  for (size_t i = 0; i < r.slots.size(); ++i) {
    const int64_t slot = r.slots[i];
    if (slot != previous) ++held[static_cast<size_t>(slot / span)];
    previous = slot;
  }
  struct Want {
    int64_t count = 0;
    long double least = 0, greatest = 0, first = 0, last = 0;
  };
  std::vector<Want> want(s.Spans().size());
  for (size_t i = 0; i < r.slots.size(); ++i) {
    Want& w = want[static_cast<size_t>(r.slots[i] / span)];
    const long double v = r.series.Value(i);
    if (w.count++ == 0) w.least = w.greatest = w.first = v;
    w.least = std::min(w.least, v), w.greatest = std::max(w.greatest, v), w.last = v;
  }
  for (size_t j = 0; j < s.Spans().size(); ++j) {
    const Want& w = want[j];
    const readings::TrendSpan& t = s.Spans()[j];
    const int64_t inSpan = std::min<int64_t>(span, slots - static_cast<int64_t>(j) * span);
    SCOPED_TRACE(what + ", span " + std::to_string(j));
    ASSERT_EQ(t.count, w.count);
    EXPECT_EQ(t.gap != 0, held[j] < inSpan);
    if (w.count == 0) continue;
    EXPECT_EQ(t.least, w.least);
    EXPECT_EQ(t.greatest, w.greatest);
    EXPECT_EQ(t.first, w.first);
    EXPECT_EQ(t.last, w.last);
  }
}

TEST(TrendSummary, SpansAndFiguresAreThoseOfTheReadings) {
  for (const File& f : Files()) {
    const Reference r = ReferenceOf(f.lines);
    auto lines = Held(f.lines);
    // All the spans a slot each, and a bound that makes them coarse.
    for (size_t bound : {size_t{0}, size_t{300} << 10}) {
      const std::string what = std::string(f.what) + (bound ? ", coarse" : ", fine");
      auto s = TrendSummary::Build(*lines, readings::Unwatched(), bound);
      ASSERT_NE(s, nullptr);
      ASSERT_FALSE(s->memoryShort) << what;
      EXPECT_EQ(s->stamped, r.stamped) << what;
      if (bound) {
        EXPECT_GT(s->level, 3) << what;
      }
      ExpectSpans(r, *s, what);
      EXPECT_EQ(s->count, static_cast<int64_t>(r.series.Count())) << what;
      EXPECT_EQ(s->skipped, r.series.skipped) << what;
      EXPECT_EQ(s->blanks, r.series.blanks) << what;
      EXPECT_EQ(s->minText, r.series.minText) << what;
      EXPECT_EQ(s->maxText, r.series.maxText) << what;
      EXPECT_EQ(s->decimals, r.series.decimals) << what;
      EXPECT_EQ(s->exponent, r.series.exponent) << what;
      const long double mean = r.figures.mean, deviation = r.figures.deviation;
      EXPECT_LE(std::fabs(s->mean - mean), std::fabs(mean) * 1e-17L) << what;
      EXPECT_LE(std::fabs(s->deviation - deviation), deviation * 1e-12L) << what;
      EXPECT_LE(s->BytesHeld(), s->boundBytes) << what;
      EXPECT_LE(s->peakBytes, s->boundBytes) << what;
    }
  }
}

// Ten-digit readings at 10 MHz, the first far from the rest: the figures lose no digit.
TEST(TrendSummary, TenDigitReadingsKeepTheirMeanAndDeviation) {
  std::vector<std::string> lines;
  for (int i = 0; i < 20000; ++i) {
    const int units = i == 0 ? 900000 : 2 + i % 5;  // in thousandths above 9999999
    lines.push_back("9999999." + std::string(units < 100 ? "00" : "") + std::to_string(units));
    if (i == 0) lines.back() = "10000900.000";
  }
  const Reference r = ReferenceOf(lines);
  auto s = TrendSummary::Build(*Held(lines));
  EXPECT_EQ(s->mean, r.figures.mean);
  EXPECT_LE(std::fabs(s->deviation - r.figures.deviation), r.figures.deviation * 1e-15L);
  EXPECT_GT(s->deviation, 6);  // the one far reading
}

// The lines read again for a range of slots give each reading in it with its slot and each
// missing slot, at any level, from any start.
TEST(TrendSummary, SlotsReadAgainAreTheReadingsOfTheRange) {
  for (const File& f : Files()) {
    const Reference r = ReferenceOf(f.lines);
    auto lines = Held(f.lines);
    auto s = TrendSummary::Build(*lines, readings::Unwatched(), size_t{300} << 10);
    const int64_t slots = s->Slots();
    for (int64_t from : {int64_t{0}, slots / 3 + 1, slots - 50})
      for (int64_t length : {int64_t{1}, int64_t{77}, int64_t{5000}}) {
        const int64_t to = std::min(slots, from + length);
        std::vector<std::pair<int64_t, long double>> got, want;
        std::vector<int64_t> missing, wantMissing;
        s->ForSlots(
            *lines, from, to,
            [&](int64_t slot, long double v) {
              got.push_back({slot, v});
            },
            [&](int64_t slot) { missing.push_back(slot); });
        std::vector<bool> held(static_cast<size_t>(slots), false);
        for (size_t i = 0; i < r.slots.size(); ++i) {
          held[static_cast<size_t>(r.slots[i])] = true;
          if (r.slots[i] >= from && r.slots[i] < to)
            want.push_back({r.slots[i], r.series.Value(i)});
        }
        for (int64_t k = from; k < to; ++k)
          if (!held[static_cast<size_t>(k)]) wantMissing.push_back(k);
        EXPECT_EQ(got, want) << f.what << " from " << from << " to " << to;
        EXPECT_EQ(missing, wantMissing) << f.what << " from " << from << " to " << to;
      }
  }
}

// A file of 400,000 readings: the summary holds its bound, far less than the readings take.
TEST(TrendSummary, HoldsItsBoundWhileMadeAndAfter) {
  std::vector<std::string> lines;
  for (int i = 0; i < 400000; ++i)
    lines.push_back(Stamp(i + (i > 300000 ? 7200 : 0)) + "    10000000." +
                    std::to_string(100 + i % 900));
  lines[1000] = "1:00:00    chyba";
  lines[2000] = "";
  auto held = Held(lines);
  auto s = TrendSummary::Build(*held);
  const size_t bound = TrendSummary::BoundBytes(held->Bytes());
  EXPECT_EQ(s->boundBytes, bound);
  EXPECT_LE(s->BytesHeld(), bound);
  EXPECT_LE(s->peakBytes, bound);
  EXPECT_GE(s->peakBytes, s->BytesHeld());
  EXPECT_LT(bound, lines.size() * 24) << "less than the readings themselves";
  EXPECT_GT(s->level, 0);
  // Read by several readers at once, taken in order: the same as one reader's.
  const Reference r = ReferenceOf(lines);
  ExpectSpans(r, *s, "400,000 readings");
  EXPECT_EQ(s->count, static_cast<int64_t>(r.series.Count()));
  EXPECT_EQ(s->skipped, 1);
  EXPECT_EQ(s->blanks, 1);
  EXPECT_EQ(s->lines, 400000);
  EXPECT_EQ(s->minText, r.series.minText);
  EXPECT_EQ(s->maxText, r.series.maxText);
  EXPECT_EQ(s->mean, r.figures.mean);
  EXPECT_LE(std::fabs(s->deviation - r.figures.deviation), r.figures.deviation * 1e-15L);
}

// Lines appended are added to the summary as a build of the whole would have them; a reading
// that changes the grid says the summary is to be made again.
TEST(TrendSummary, AppendedLinesMatchABuildOfTheWhole) {
  for (const File& f : Files()) {
    auto lines = Held(f.lines, f.lines.size() / 2);
    auto s = TrendSummary::Build(*lines);
    const int64_t first = lines->count;
    for (size_t i = static_cast<size_t>(first); i < f.lines.size(); ++i) lines->Append(f.lines[i]);
    const bool kept = s->Append(*lines, first, lines->count - first);
    const Reference r = ReferenceOf(f.lines);
    if (!kept) {
      EXPECT_NE(s->stamped, r.stamped) << f.what << ": only a change of grid makes it again";
      continue;
    }
    auto whole = TrendSummary::Build(*lines);
    EXPECT_EQ(s->level, whole->level) << f.what;
    ExpectSpans(r, *s, std::string(f.what) + ", appended");
    EXPECT_EQ(s->mean, whole->mean) << f.what;
    EXPECT_EQ(s->deviation, whole->deviation) << f.what;
    EXPECT_EQ(s->maxText, whole->maxText) << f.what;
  }
}

TEST(TrendSummary, TellsItsProgressAndStops) {
  std::vector<std::string> text;
  for (int i = 0; i < 200000; ++i) text.push_back(std::to_string(i % 100));
  auto lines = Held(text);
  readings::Progress progress;
  ASSERT_NE(TrendSummary::Build(*lines, progress), nullptr);
  EXPECT_EQ(progress.Fraction(), 1.0);
  readings::Progress stopped;
  stopped.Stop();
  EXPECT_EQ(TrendSummary::Build(*lines, stopped), nullptr);
}

// What the table does not hold, for the summaries made in parts: a leap second and stamped lines
// without a reading about midnight, ISO and H:MM:SS stamps line by line, decimals that widen
// the scale and a reading too far from the rest for the exact sums.
std::vector<File> MoreFiles() {
  std::vector<File> files;
  {
    File f{"a leap second, stamped lines without a reading about midnight", {}};
    for (int i = 0; i < 3000; ++i) {
      const int64_t t = 86400 - 1500 + i;
      f.lines.push_back(Stamp(t) + "    " + std::to_string(500 + i % 23));
      if (i == 1499) f.lines.push_back("23:59:60    " + std::to_string(7));
      if (i % 250 == 3) f.lines.push_back(Stamp(t) + "    chyba");
    }
    files.push_back(f);
  }
  {
    File f{"ISO and H:MM:SS stamps line by line", {}};
    for (int i = 0; i < 3000; ++i) {
      const int64_t t = 80000 + i * 3;
      char s[64];
      const int day = static_cast<int>(t % 86400);
      if (i % 3 == 0)
        std::snprintf(s, sizeof s, "2026-12-%02dT%02d:%02d:%02d+00:00    %d",
                      static_cast<int>(30 + t / 86400), day / 3600, day / 60 % 60, day % 60, i % 9);
      else
        std::snprintf(s, sizeof s, "%s    %d", Stamp(t).c_str(), i % 9);
      f.lines.push_back(s);
    }
    files.push_back(f);
  }
  {
    File f{"decimals that widen the scale, then a reading far from the rest", {}};
    const char* v[] = {"5", "5.5", "4.25", "5.125", "6.0625", "-3.5"};
    for (int i = 0; i < 4000; ++i)
      f.lines.push_back(Stamp(1000 + i) + "    " + v[i % 6 * (i > 100)]);
    f.lines[3000] = Stamp(4000) + "    200000000000.5";
    files.push_back(f);
  }
  {
    // A reading held converted after plain decimals in the same stretch: its held bytes are no
    // mantissa to take a difference of.
    File f{"plain decimals, then readings with an exponent among them", {}};
    for (int i = 0; i < 4000; ++i)
      f.lines.push_back(i % 500 == 499 ? "1e0" : std::to_string(500000000000000000 + i % 7));
    files.push_back(f);
  }
  {
    // The common line (a stamp a step on, a plain decimal of the file's scale) with, here and
    // there, each line that the common way does not take as such.
    File f{"common lines among lines of every other kind", {}};
    int64_t t = 86400 - 3000;
    size_t midnight = 0;
    for (int i = 0; i < 8000; ++i) {
      t += i % 1500 == 0 ? 7 : 1;
      if (t == 86400) midnight = f.lines.size();
      f.lines.push_back(Stamp(t) + "    10000000." + std::to_string(10 + i * 37 % 90));
    }
    // The line's own stamp, and what follows it.
    auto set = [&](size_t i, const std::string& rest) {
      f.lines[i] = f.lines[i].substr(0, f.lines[i].find(' ')) + rest;
    };
    f.lines[300] = "";
    f.lines[301] = "   ";
    f.lines[700] = "citac: chyba";
    set(1100, "    chyba");
    set(midnight, "    ");  // the midnight a stamp without a reading passes
    for (size_t i = 2000; i < 2200; ++i) set(i, "    -0.0" + std::to_string(i % 10));
    set(7800, "    1.5E+07");
    set(3500, "    10000000.5");
    set(3900, "    10000000.55" + std::string(300, ' '));
    set(4700, "    +10000000.50");
    f.lines[5100] = "23:59:60    10000000.50";
    f.lines[5500] = "2026-12-31T10:00:00Z    10000000.50";
    set(7700, "    12345678901234567.5");
    set(7900, "    1" + std::string(300, '0'));
    files.push_back(f);
  }
  return files;
}

void ExpectSameValue(long double a, long double b, const std::string& what) {
  EXPECT_TRUE(a == b && std::signbit(a) == std::signbit(b)) << what << ": " << a << " " << b;
}

// A summary made by several threads, a stretch of lines each a round, against one taking the
// lines one by one: the same spans, field by field, and the same figures. Stretches of a line
// or two put the edges between them everywhere: inside each gap, at each midnight, between
// repeated stamps, at the reading the exact sums cannot take.
TEST(TrendSummary, PartsSideBySideMakeTheSummaryOfOne) {
  std::vector<File> files = Files();
  for (File& f : MoreFiles()) files.push_back(std::move(f));
  const TrendSummary::Split splits[] = {{16, 1}, {5, 3}, {7, 5}, {4, 64}, {5, 700}};
  for (const File& f : files) {
    auto lines = Held(f.lines);
    for (size_t bound : {size_t{0}, size_t{300} << 10}) {
      auto one = TrendSummary::Build(*lines, readings::Unwatched(), bound, {1, 0});
      ASSERT_NE(one, nullptr);
      for (const TrendSummary::Split& split : splits) {
        const std::string what = std::string(f.what) + (bound ? ", coarse, " : ", fine, ") +
                                 std::to_string(split.readers) + " parts of " +
                                 std::to_string(split.partLines);
        auto s = TrendSummary::Build(*lines, readings::Unwatched(), bound, split);
        ASSERT_NE(s, nullptr);
        ASSERT_FALSE(s->memoryShort) << what;
        EXPECT_EQ(s->stamped, one->stamped) << what;
        EXPECT_EQ(s->step, one->step) << what;
        ASSERT_EQ(s->level, one->level) << what;
        ASSERT_EQ(s->Slots(), one->Slots()) << what;
        ASSERT_EQ(s->Spans().size(), one->Spans().size()) << what;
        for (size_t j = 0; j < s->Spans().size(); ++j) {
          const readings::TrendSpan &a = s->Spans()[j], &b = one->Spans()[j];
          const std::string at = what + ", span " + std::to_string(j);
          ASSERT_EQ(a.count, b.count) << at;
          EXPECT_EQ(a.gap, b.gap) << at;
          if (b.count == 0) continue;
          ExpectSameValue(a.least, b.least, at);
          ExpectSameValue(a.greatest, b.greatest, at);
          ExpectSameValue(a.first, b.first, at);
          ExpectSameValue(a.last, b.last, at);
          EXPECT_EQ(a.firstLine, b.firstLine) << at;
          EXPECT_EQ(a.firstSeconds, b.firstSeconds) << at;
          EXPECT_EQ(a.firstOffset, b.firstOffset) << at;
          EXPECT_EQ(a.days, b.days) << at;
          EXPECT_EQ(a.leaps, b.leaps) << at;
        }
        EXPECT_EQ(s->count, one->count) << what;
        EXPECT_EQ(s->lines, one->lines) << what;
        EXPECT_EQ(s->blanks, one->blanks) << what;
        EXPECT_EQ(s->skipped, one->skipped) << what;
        ExpectSameValue(s->mean, one->mean, what + ", mean");
        ExpectSameValue(s->deviation, one->deviation, what + ", deviation");
        ExpectSameValue(s->least, one->least, what + ", least");
        ExpectSameValue(s->greatest, one->greatest, what + ", greatest");
        EXPECT_EQ(s->minText, one->minText) << what;
        EXPECT_EQ(s->maxText, one->maxText) << what;
        EXPECT_EQ(s->decimals, one->decimals) << what;
        EXPECT_EQ(s->digits, one->digits) << what;
        EXPECT_EQ(s->exponent, one->exponent) << what;
        EXPECT_EQ(s->firstLine, one->firstLine) << what;
        EXPECT_EQ(s->firstStamp, one->firstStamp) << what;
        EXPECT_EQ(s->firstIso, one->firstIso) << what;
        EXPECT_EQ(s->firstEpoch, one->firstEpoch) << what;
        EXPECT_EQ(s->lastLine, one->lastLine) << what;
        EXPECT_LE(s->peakBytes, s->boundBytes) << what;
      }
    }
  }
}

// Lines appended to a summary made in parts are taken as by one made by a single thread: the
// parts leave the clock, the steps and the sums where that one leaves them.
TEST(TrendSummary, AppendedAfterPartsAsAfterOne) {
  std::vector<File> files = Files();
  for (File& f : MoreFiles()) files.push_back(std::move(f));
  for (const File& f : files) {
    std::shared_ptr<TDataLines> lines[2] = {Held(f.lines, f.lines.size() / 2),
                                            Held(f.lines, f.lines.size() / 2)};
    auto one = TrendSummary::Build(*lines[0], readings::Unwatched(), 0, {1, 0});
    auto parts = TrendSummary::Build(*lines[1], readings::Unwatched(), 0, {3, 7});
    const int64_t first = lines[0]->count;
    bool kept[2];
    int k = 0;
    for (auto* s : {one.get(), parts.get()}) {
      for (size_t i = static_cast<size_t>(first); i < f.lines.size(); ++i)
        lines[k]->Append(f.lines[i]);
      kept[k] = s->Append(*lines[k], first, lines[k]->count - first);
      ++k;
    }
    ASSERT_EQ(kept[0], kept[1]) << f.what;
    if (!kept[0]) continue;
    ASSERT_EQ(parts->Spans().size(), one->Spans().size()) << f.what;
    for (size_t j = 0; j < one->Spans().size(); ++j) {
      const readings::TrendSpan &a = parts->Spans()[j], &b = one->Spans()[j];
      const std::string at = std::string(f.what) + ", span " + std::to_string(j);
      ASSERT_EQ(a.count, b.count) << at;
      EXPECT_EQ(a.gap, b.gap) << at;
      if (b.count == 0) continue;
      ExpectSameValue(a.least, b.least, at);
      ExpectSameValue(a.last, b.last, at);
      EXPECT_EQ(a.firstSeconds, b.firstSeconds) << at;
    }
    ExpectSameValue(parts->mean, one->mean, std::string(f.what) + ", mean");
    ExpectSameValue(parts->deviation, one->deviation, std::string(f.what) + ", deviation");
    EXPECT_EQ(parts->maxText, one->maxText) << f.what;
  }
}

}  // namespace
