// Measurement lines taken apart, and the statistics of their readings.
#include "readings/measurement_stats_run.h"

#include "readings/data_lines.h"
#include "readings/difference_sums.h"
#include "readings/measurement_line.h"
#include "readings/text_file.h"
#include "readings/trend_summary.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using readings::MeasurementLine;
using Kind = MeasurementLine::Kind;

long double Exact(std::string_view text) {
  long double v = 0;
  const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
  std::from_chars(begin, text.data() + text.size(), v);
  return v;
}

TEST(MeasurementLine, TakesStampAndValueApart) {
  struct Case {
    std::string line;
    Kind kind;
    int stamp;  // −1: no stamp
    std::string text;
    int decimals = 0;
    bool exponent = false;
  };
  const std::vector<Case> cases = {
      {"9:05:07    10.5", Kind::kReading, 32707, "10.5", 1},
      {"23:59:59    10000000.12", Kind::kReading, 86399, "10000000.12", 2},
      {"0:00:05    7", Kind::kReading, 5, "7"},
      {"12:00:01\t-0.25 ", Kind::kReading, 43201, "-0.25", 2},
      {"10000000.12", Kind::kReading, -1, "10000000.12", 2},
      {"  -1.5E+07 ", Kind::kReading, -1, "-1.5E+07", 1, true},
      {"+.5", Kind::kReading, -1, "+.5", 1},
      {"5.", Kind::kReading, -1, "5."},
      {"0.000000000000000000000000000001", Kind::kReading, -1, "0.000000000000000000000000000001",
       30},
      {"1234567890123456789012345", Kind::kReading, -1, "1234567890123456789012345"},
      {"", Kind::kBlank, -1, ""},
      {" \t ", Kind::kBlank, -1, ""},
      {"12:00:01    ", Kind::kOther, 43201, ""},
      {"1:00:00 ", Kind::kOther, 3600, ""},
      {"1:00:00\t5", Kind::kReading, 3600, "5"},
      {"19:59:58 5", Kind::kReading, 71998, "5"},
      {"12:00:00", Kind::kOther, -1, "12:00:00"},
      {"1:00:00x5", Kind::kOther, -1, "1:00:00x5"},
      {"12:0a:00    5", Kind::kOther, -1, "12:0a:00    5"},
      {"12:00;00    5", Kind::kOther, -1, "12:00;00    5"},
      {"a2:00:00    5", Kind::kOther, -1, "a2:00:00    5"},
      {"9:59:59\t", Kind::kOther, 35999, ""},
      {"12:00:01", Kind::kOther, -1, "12:00:01"},
      {"24:00:00    5", Kind::kOther, -1, "24:00:00    5"},
      {"1:60:00    5", Kind::kOther, -1, "1:60:00    5"},
      {"123:00:00    5", Kind::kOther, -1, "123:00:00    5"},
      {"12:00:01    ERR", Kind::kOther, 43201, "ERR"},
      {"10 MHz", Kind::kOther, -1, "10 MHz"},
      {"1.2.3", Kind::kOther, -1, "1.2.3"},
      {".", Kind::kOther, -1, "."},
      {"-", Kind::kOther, -1, "-"},
      {"1e", Kind::kOther, -1, "1e"},
      {"0x10", Kind::kOther, -1, "0x10"},
      {"1e99999", Kind::kOther, -1, "1e99999"},
  };
  for (const Case& c : cases) {
    MeasurementLine got = readings::ParseMeasurementLine(c.line);
    EXPECT_EQ(got.kind, c.kind) << c.line;
    EXPECT_EQ(got.stamped, c.stamp >= 0) << c.line;
    if (c.stamp >= 0) {
      EXPECT_EQ(got.stampSeconds, c.stamp) << c.line;
    }
    EXPECT_EQ(got.text, c.text) << c.line;
    if (c.kind != Kind::kReading) continue;
    const long double exact = Exact(c.text);
    EXPECT_LE(std::fabs(got.Value() - exact), std::fabs(std::nextafter(exact, 2 * exact) - exact))
        << c.line << ": within a unit of the last place";
    EXPECT_EQ(got.decimals, c.decimals) << c.line;
    EXPECT_EQ(got.exponent, c.exponent) << c.line;
  }
}

TEST(MeasurementLine, PlainDecimalsExactWhateverTheirLengthAndPlace) {
  // Around sixteen characters, the most that are read at once, and with the point anywhere.
  struct Case {
    std::string text;
    int64_t mantissa;
    int decimals;
    int digits;
  };
  const std::vector<Case> cases = {
      {"10000000.01", 1000000001, 2, 10},
      {"9999999.98", 999999998, 2, 9},
      {"7", 7, 0, 1},
      {".5", 5, 1, 1},
      {"5.", 5, 0, 1},
      {"007", 7, 0, 1},
      {"0.00012", 12, 5, 2},
      {"000.000", 0, 3, 0},
      {"1234567890123456", 1234567890123456, 0, 16},
      {"9999999999999999", 9999999999999999, 0, 16},  // every pair, four and eight at its most
      {"9999999.99999999", 999999999999999, 8, 15},
      {"12345678.9012345", 123456789012345, 7, 15},
      {".123456789012345", 123456789012345, 15, 15},
      {"123456789012345.", 123456789012345, 0, 15},
      {"0.00000000000001", 1, 14, 1},
      {"12345678901234567", 12345678901234567, 0, 17},
      {"1234567890123456.7", 12345678901234567, 1, 17},
      {"0.000000000000001", 1, 15, 1},
  };
  for (const Case& c : cases) {
    // Alone, after a stamp, and at the end of a longer text that the line is a part of.
    const std::string stamped = "23:59:59    " + c.text;
    const std::string within = "99999999999999999.9 " + c.text + " ";
    for (std::string_view line : {std::string_view(c.text), std::string_view(stamped),
                                  std::string_view(within).substr(20, c.text.size())}) {
      MeasurementLine got = readings::ParseMeasurementLine(line);
      ASSERT_EQ(got.kind, Kind::kReading) << line;
      EXPECT_TRUE(got.decimal) << line;
      EXPECT_EQ(got.mantissa, c.mantissa) << line;
      EXPECT_EQ(got.decimals, c.decimals) << line;
      EXPECT_EQ(got.digits, c.digits) << line;
    }
  }
  for (std::string text : {"1..2", "1.2.", "..", "12a4", "1 2", "+-1", "1-", "1234567890.2345a"})
    for (std::string line : {text, "9:00:00    " + text})
      EXPECT_EQ(readings::ParseMeasurementLine(line).kind, Kind::kOther) << line;
}

TEST(MeasurementLine, DecimalValueAtAnyScale) {
  // Within the exact powers of ten and beyond them, as far as a long double reaches.
  for (int decimals : {0, 1, 18, 27, 28, 29, 40, 300, 4900}) {
    for (int64_t mantissa : {int64_t{1}, int64_t{-123456789}, INT64_MAX}) {
      const std::string text = std::to_string(mantissa) + "e-" + std::to_string(decimals);
      const long double exact = std::strtold(text.c_str(), nullptr);
      EXPECT_NEAR(readings::DecimalValue(mantissa, decimals), exact,
                  std::fabs(exact) * 4 * LDBL_EPSILON)
          << text;
    }
  }
}

TEST(MeasurementLine, StampsWrittenBothWays) {
  struct Case {
    int seconds;
    const char* stamp;
    const char* iso;
  };
  for (const Case& c : {Case{5, "0:00:05", "00:00:05"}, Case{32707, "9:05:07", "09:05:07"},
                        Case{86399, "23:59:59", "23:59:59"}}) {
    char text[9];
    readings::FormatStamp(c.seconds, text, false);
    EXPECT_STREQ(text, c.stamp);
    readings::FormatStamp(c.seconds, text, true);
    EXPECT_STREQ(text, c.iso);
  }
}

// The report of the engine `citac stats` runs, over the lines given.
readings::StatsReport Engine(const std::vector<std::string>& lines, double tau0 = 0) {
  readings::StatsCollector collector;
  for (const std::string& line : lines) collector.Add(line);
  readings::StatsOptions options;
  options.tau0 = tau0;
  return collector.Finish(options);
}

TEST(MeasurementStats, MeanAndDeviationNearTenMegahertzKeepEveryDigit) {
  readings::StatsReport r = Engine({"10000000.123", "10000000.125", "10000000.130"});
  EXPECT_NEAR(r.mean - 10000000, 0.126L, 1e-10L);
  // A double would err by 1e-9 near 1e7.
  EXPECT_NEAR(r.deviation, std::sqrt(13e-6L), 1e-12L);

  // A hundred thousand readings a millihertz either side: a one-pass sum of squares in double
  // loses the deviation entirely here.
  std::vector<std::string> texts;
  for (int i = 0; i < 100000; ++i) texts.push_back(i % 2 ? "10000000.001" : "9999999.999");
  r = Engine(texts);
  EXPECT_NEAR(r.mean - 10000000, 0.0L, 1e-10L);
  EXPECT_NEAR(r.deviation, 0.001L * std::sqrt(100000.0L / 99999.0L), 1e-12L);
  // The same in long double (written with an exponent).
  for (std::string& t : texts) t = t[0] == '1' ? "1.0000000001e7" : "9.999999999e6";
  r = Engine(texts);
  EXPECT_NEAR(r.mean - 10000000, 0.0L, 1e-10L);
  EXPECT_NEAR(r.deviation, 0.001L * std::sqrt(100000.0L / 99999.0L), 1e-12L);

  r = Engine({"10000000.12"});
  EXPECT_EQ(r.mean, readings::ParseMeasurementLine("10000000.12").Value());
  EXPECT_EQ(r.deviation, 0);
}

TEST(MeasurementStats, AllanDeviationOfAShortSeriesByHand) {
  // Readings 1 2 4 7 11 16 ten seconds apart, mean 41/6. τ = 10 s: first differences 1 2 3 4
  // 5, σ² = (1+4+9+16+25) / (2·5) = 5.5. τ = 20 s: the means of two, 1.5 3 5.5 9 13.5,
  // overlapping differences 4 6 8, σ² = (16+36+64) / (2·3). Fractional: each over the mean.
  const std::vector<std::string> readings = {"1", "2", "4", "7", "11", "16"};
  for (bool stamped : {true, false}) {
    SCOPED_TRACE(stamped ? "stamped" : "a line a slot, --tau0 10");
    std::vector<std::string> lines;
    for (size_t i = 0; i < readings.size(); ++i) {
      char stamp[9];
      readings::FormatStamp(3600 + 10 * static_cast<int>(i), stamp, false);
      lines.push_back(stamped ? std::string(stamp) + "    " + readings[i] : readings[i]);
    }
    const readings::StatsReport r = Engine(lines, stamped ? 0 : 10);
    ASSERT_EQ(r.points.size(), 2u) << "τ = 40 s is beyond a third of the run";
    const long double mean = 41.0L / 6;
    EXPECT_EQ(r.points[0].factor, 1);
    EXPECT_EQ(r.points[0].tau, 10);
    EXPECT_EQ(r.points[0].adevTerms, 5);
    EXPECT_NEAR(r.points[0].adev, std::sqrt(5.5L) / mean, 1e-15L);
    EXPECT_EQ(r.points[1].tau, 20);
    EXPECT_EQ(r.points[1].adevTerms, 3);
    EXPECT_NEAR(r.points[1].adev, std::sqrt(116.0L / 6) / mean, 1e-15L);
  }
  // τ factors 1, 2, 4, … up to a third of the run.
  struct Case {
    int readings;
    std::vector<int64_t> factors;
  };
  for (const Case& c : {Case{2, {}}, Case{5, {1}}, Case{12, {1, 2, 4}}}) {
    std::vector<std::string> lines;
    for (int i = 0; i < c.readings; ++i) lines.push_back(std::to_string(10 + i % 3));
    std::vector<int64_t> factors;
    for (const readings::StabilityPoint& p : Engine(lines).points) factors.push_back(p.factor);
    EXPECT_EQ(factors, c.factors) << c.readings << " readings";
  }
}

// The overlapping Allan deviation of the fractional values from its definition, in long
// double: the means of m values a term.
std::vector<long double> DefinitionAdev(const std::vector<long double>& values,
                                        const std::vector<int64_t>& factors) {
  long double mean = 0;
  for (long double v : values) mean += v;
  mean /= static_cast<long double>(values.size());
  std::vector<long double> y;
  for (long double v : values) y.push_back(v / mean - 1);
  std::vector<long double> out;
  for (int64_t m : factors) {
    const int64_t terms = static_cast<int64_t>(y.size()) - 2 * m + 1;
    long double sum = 0;
    for (int64_t i = 0; i < terms; ++i) {
      long double a = 0, b = 0;
      for (int64_t k = 0; k < m; ++k) a += y[i + k], b += y[i + m + k];
      const long double d = (b - a) / static_cast<long double>(m);
      sum += d * d;
    }
    out.push_back(std::sqrt(sum / (2 * static_cast<long double>(terms))));
  }
  return out;
}

TEST(MeasurementStats, WhiteFrequencyNoiseFallsAsTheRootOfTau) {
  // 10,000 stamped readings a second apart from 23:00:00, over midnight, with white noise of
  // 0.01 Hz on 10 MHz: σ(τ) = 1e-9 / √τ.
  std::mt19937_64 random(20240611);
  std::normal_distribution<double> noise(0, 0.01);
  std::vector<std::string> lines;
  std::vector<long double> values;
  for (int i = 0; i < 10000; ++i) {
    char stamp[9], line[64], value[32];
    readings::FormatStamp((23 * 3600 + i) % 86400, stamp, false);
    std::snprintf(value, sizeof value, "%.5f", 10000000 + noise(random));
    std::snprintf(line, sizeof line, "%s    %s", stamp, value);
    lines.push_back(line);
    values.push_back(readings::ParseMeasurementLine(value).Value());
  }
  const readings::StatsReport r = Engine(lines);
  EXPECT_EQ(r.stepSeconds, 1);
  EXPECT_EQ(r.stretches.size(), 1u) << "midnight passed";
  ASSERT_EQ(r.points.size(), 12u) << "τ = 1 s to 2048 s, a third of the run at most";
  EXPECT_NEAR(r.points[0].adev, 1e-9L, 0.03e-9L);
  // The least-squares slope of log σ over log τ.
  double sx = 0, sy = 0, sxx = 0, sxy = 0, n = r.points.size();
  for (const readings::StabilityPoint& p : r.points) {
    double x = std::log(p.tau), yv = std::log(static_cast<double>(p.adev));
    sx += x, sy += yv, sxx += x * x, sxy += x * yv;
  }
  EXPECT_NEAR((n * sxy - sx * sy) / (n * sxx - sx * sx), -0.5, 0.08);

  // The exact integer route agrees with the fractional values taken by the definition.
  std::vector<int64_t> factors;
  for (const readings::StabilityPoint& p : r.points) factors.push_back(p.factor);
  const std::vector<long double> direct = DefinitionAdev(values, factors);
  for (size_t i = 0; i < direct.size(); ++i)
    EXPECT_NEAR(direct[i] / r.points[i].adev, 1, 1e-9) << r.points[i].tau;
}

TEST(MeasurementStats, DifferenceSumsAgreeWithTheirDefinitionWhateverTheFactors) {
  // The sums go through the phase in lanes and blocks: factors and terms that end inside a
  // block, at its edge and just past it.
  std::mt19937_64 random(7);
  std::normal_distribution<double> noise(0, 1);
  for (size_t n : {5u, 1030u, 5000u}) {
    std::vector<double> phase(n);
    double walk = 0;
    for (double& p : phase) p = walk += noise(random);
    for (int64_t m : {1, 2, 3, 4, 5, 7, 1025, 1024, 1023, 1666}) {
      for (int order : {2, 3}) {
        const int64_t terms = static_cast<int64_t>(n) - order * m;
        if (terms < 1) continue;
        long double sum = 0;
        for (int64_t i = 0; i < terms; ++i) {
          const long double a = phase[i], b = phase[i + m], c = phase[i + 2 * m];
          const long double d =
              order == 2 ? c - 2 * b + a
                         : static_cast<long double>(phase[i + 3 * m]) - 3 * c + 3 * b - a;
          sum += d * d;
        }
        const double got = order == 2
                               ? readings::SumOfSquaredSecondDifferences(phase.data(), m, terms)
                               : readings::ThirdDifferenceSquares(phase.data(), m, terms);
        EXPECT_NEAR(got / static_cast<double>(sum), 1, 1e-12)
            << n << " values, factor " << m << ", order " << order;
      }
    }
  }
}

TEST(MeasurementStats, WrappedDifferencesInVectorsAsInThePlainLoop) {
  // Phases whose differences stay below 2^51, and ones that reach beyond it (where the plain
  // conversion rounds), wrapping past 2^63 on the way: the sums alike to the last bit.
  std::mt19937_64 random(5);
  for (int64_t spread : {int64_t{100}, int64_t{1} << 40, int64_t{1} << 50, int64_t{1} << 58}) {
    std::vector<readings::Wrapped> phase(30001);
    uint64_t x = uint64_t{1} << 63;
    for (readings::Wrapped& w : phase) {
      w.v = static_cast<int64_t>(x);
      x += static_cast<uint64_t>(static_cast<int64_t>(random() % (2 * spread)) - spread);
    }
    for (int64_t m : {1, 3, 64, 999}) {
      for (int64_t terms : {int64_t{1}, std::min<int64_t>(6, 30001 - 3 * m), 30001 - 3 * m}) {
        EXPECT_EQ(readings::WrappedDifferenceSquares(2, phase.data(), m, terms),
                  readings::ExactDifferenceSquares<2>(phase.data(), m, terms))
            << spread << " " << m << " " << terms;
        EXPECT_EQ(readings::WrappedDifferenceSquares(3, phase.data(), m, terms),
                  readings::ExactDifferenceSquares<3>(phase.data(), m, terms))
            << spread << " " << m << " " << terms;
      }
    }
    // Several factors side by side, of unlike lengths (a group of four, then the rest), some
    // beyond 2^51 where others are not: each sum as that factor's alone.
    const std::vector<int64_t> factors = {1, 3, 999, 64, 7, 500};
    for (int order : {2, 3}) {
      std::vector<int64_t> terms;
      for (int64_t m : factors) terms.push_back(30001 - 3 * m - (m % 4));
      std::vector<double> totals(factors.size());
      readings::WrappedDifferenceSquares(order, phase.data(), factors.data(), terms.data(),
                                         factors.size(), totals.data());
      for (size_t k = 0; k < factors.size(); ++k)
        EXPECT_EQ(totals[k],
                  order == 2
                      ? readings::ExactDifferenceSquares<2>(phase.data(), factors[k], terms[k])
                      : readings::ExactDifferenceSquares<3>(phase.data(), factors[k], terms[k]))
            << spread << " " << factors[k] << " " << order;
    }
    // Both orders at once, as each alone: some factors with no third differences, others with
    // fewer or more of them than a group's shortest.
    const std::vector<int64_t> both = {1, 999, 3, 64, 7, 500, 2};
    std::vector<int64_t> terms2, terms3;
    for (int64_t m : both) {
      terms2.push_back(30001 - 2 * m - (m % 5));
      terms3.push_back(m == 999 || m == 7 ? 0 : 30001 - 3 * m - (m % 3));
    }
    std::vector<double> totals2(both.size()), totals3(both.size(), -1);
    readings::WrappedSecondThirdSquares(phase.data(), both.data(), terms2.data(), terms3.data(),
                                        both.size(), totals2.data(), totals3.data());
    for (size_t k = 0; k < both.size(); ++k) {
      EXPECT_EQ(totals2[k], readings::ExactDifferenceSquares<2>(phase.data(), both[k], terms2[k]))
          << spread << " " << both[k];
      EXPECT_EQ(totals3[k], readings::ExactDifferenceSquares<3>(phase.data(), both[k], terms3[k]))
          << spread << " " << both[k];
    }
  }
}

TEST(MeasurementStats, ExactDifferencesRoundToDoubleAsTheirWholeValue) {
  // Every length of 128-bit value, with the cases that rounding to nearest, even, tells apart:
  // halfway between two doubles, just above and below it.
  std::mt19937_64 random(11);
  std::vector<__int128> values = {0,
                                  1,
                                  -1,
                                  INT64_MAX,
                                  INT64_MIN,
                                  static_cast<__int128>(INT64_MAX) + 1,
                                  static_cast<__int128>(INT64_MIN) - 1,
                                  ~static_cast<__int128>(0) ^ (static_cast<__int128>(1) << 127),
                                  static_cast<__int128>(1) << 127};
  for (int bits = 1; bits < 127; ++bits) {
    const __int128 one = 1;
    for (__int128 tail : {__int128{0}, __int128{1}, __int128{-1}}) {
      if (bits > 54) {
        const __int128 half = ((one << 53) + 1) << (bits - 54);  // halfway above 2^(bits-1)
        values.push_back(half + tail);
        values.push_back(-(half + tail));
        values.push_back(((((one << 53) + 3)) << (bits - 54)) + tail);
      }
    }
    for (int k = 0; k < 20; ++k) {
      const __int128 v = ((static_cast<__int128>(random()) << 64) | random()) >> (128 - bits);
      values.push_back(v);
      values.push_back(-v);
    }
  }
  for (__int128 v : values)
    EXPECT_EQ(readings::ToDouble(v), static_cast<double>(v))
        << static_cast<double>(v) << " " << static_cast<int64_t>(v);
}

// The text handed on in one piece.
readings::ChunkSource TextSource(const std::string& text) {
  return [text](const readings::ChunkSink& chunk) {
    chunk(text);
    return readings::ReadResult{};
  };
}

std::unique_ptr<TDataLines> Window(const std::vector<std::string>& texts) {
  auto lines = std::make_unique<TDataLines>();
  for (const std::string& t : texts) EXPECT_TRUE(lines->Append(t));
  return lines;
}

// Every reading the trend plot reads again from the lines, in order, with its slot.
std::vector<std::pair<int64_t, long double>> SlotsOf(const readings::TrendSummary& s,
                                                     const TDataLines& lines,
                                                     std::vector<int64_t>* missing = nullptr) {
  std::vector<std::pair<int64_t, long double>> out;
  s.ForSlots(
      lines, 0, s.Slots(),
      [&](int64_t slot, long double v) {
        out.push_back({slot, v});
      },
      [&](int64_t slot) {
        if (missing) missing->push_back(slot);
      });
  return out;
}

// Readings far beyond a double's range or below it: their differences and squares would
// overflow or vanish in long double unscaled.
TEST(MeasurementStats, MeanAndDeviationOfReadingsOfAnySize) {
  struct Case {
    std::vector<std::string> readings;
    long double mean, deviation;
  };
  const std::vector<Case> cases = {
      {{"0", "0", "1e-4900"}, 1e-4900L / 3, 1e-4900L / std::sqrt(3.0L)},
      {{"-1e4932", "1e4932", "0"}, 0, 1e4932L},
      {{"1e3000", "3e3000"}, 2e3000L, std::sqrt(2.0L) * 1e3000L},
      {{"1e309", "2e309"}, 1.5e309L, 1e309L / std::sqrt(2.0L)},
  };
  for (const Case& c : cases) {
    // The engine `citac stats` runs, and the trend plot's summary.
    const readings::StatsReport r = Engine(c.readings);
    EXPECT_NEAR(static_cast<double>((r.mean - c.mean) / c.deviation), 0, 1e-15) << c.readings[0];
    EXPECT_NEAR(static_cast<double>(r.deviation / c.deviation), 1, 1e-15) << c.readings[0];
    const auto s = readings::TrendSummary::Build(*Window(c.readings));
    EXPECT_EQ(s->count, static_cast<int64_t>(c.readings.size())) << c.readings[0];
    EXPECT_NEAR(static_cast<double>((s->mean - c.mean) / c.deviation), 0, 1e-15) << c.readings[0];
    EXPECT_NEAR(static_cast<double>(s->deviation / c.deviation), 1, 1e-15) << c.readings[0];
  }
}

TEST(MeasurementStats, FileOfMixedLines) {
  const std::string text =
      "12:00:00    10.5\r\n"
      "\r\n"
      "12:00:01    ERR\n"
      "10.75\r"
      "12:00:03    9.25\r\n"
      "   \r\n"
      "text\r\n"
      "12:00:04    12.00\r\n"
      "\x1a"
      "12:00:05    99.0\r\n";
  readings::StatsReport r;
  ASSERT_EQ(readings::AnalyzeSource(TextSource(text), {}, r).status, readings::ReadStatus::kOk);
  EXPECT_EQ(r.lines, 8);
  EXPECT_EQ(r.blanks, 2);
  EXPECT_EQ(r.skipped, 2);
  EXPECT_EQ(r.firstSkippedLine, 3);
  EXPECT_EQ(r.readings, 4);
  EXPECT_EQ(r.stampedLines, 4);
  EXPECT_EQ(r.firstStamp, "12:00:00");
  EXPECT_EQ(r.firstStampLine, 1);
  EXPECT_EQ(r.lastStamp, "12:00:04");
  EXPECT_EQ(r.lastStampLine, 8);
  EXPECT_EQ(r.minText, "9.25");
  EXPECT_EQ(r.minLine, 5);
  EXPECT_EQ(r.maxText, "12.00");
  EXPECT_EQ(r.maxLine, 8);
  EXPECT_EQ(r.decimals, 2);
  EXPECT_FALSE(r.timeGrid) << "an unstamped reading: a slot a line";
  EXPECT_EQ(r.mean, 10.625L);

  // The same text in a window, as the trend plot takes it: the readings on their lines, the
  // lines between them missing slots, and the stamped ones at their seconds.
  TDataLines lines;
  int longest = 0;
  ASSERT_EQ(readings::LoadDataLinesFrom(TextSource(text), lines, longest).status,
            readings::LoadStatus::kLoaded);
  const auto s = readings::TrendSummary::Build(lines);
  EXPECT_EQ(s->lines, 8);
  EXPECT_EQ(s->blanks, 2);
  EXPECT_EQ(s->skipped, 2);
  EXPECT_EQ(s->count, 4);
  EXPECT_FALSE(s->stamped);
  std::vector<int64_t> missing;
  EXPECT_EQ(SlotsOf(*s, lines, &missing), (std::vector<std::pair<int64_t, long double>>{
                                              {0, 10.5L}, {3, 10.75L}, {4, 9.25L}, {7, 12.0L}}));
  EXPECT_EQ(missing, (std::vector<int64_t>{1, 2, 5, 6}));
  EXPECT_EQ(s->firstLine, 0);
  EXPECT_EQ(s->lastLine, 7);
  ASSERT_EQ(s->level, 0);
  for (auto [slot, seconds] : {std::pair{0, 0}, {4, 3}, {7, 4}})
    EXPECT_EQ(s->Spans()[slot].firstSeconds, seconds) << "slot " << slot;
  EXPECT_EQ(s->minText, "9.25");
  EXPECT_EQ(s->maxText, "12.00");
  EXPECT_EQ(s->decimals, 2);
  EXPECT_EQ(s->mean, 10.625L);
}

TEST(MeasurementStats, ReadingsOfEveryFormAgree) {
  // Held exactly as decimals while they can be, rescaled when more decimals come, and in long
  // double from the first that no decimal of 64 bits holds: the statistics come out alike.
  struct Case {
    const char* name;
    std::vector<std::string> readings;
    long double mean;
    long double deviation;
    std::string min, max;
  };
  const long double sd = 0.1L;  // of 1, 1.1, 1.2
  const std::vector<Case> cases = {
      {"one scale", {"1.0", "1.1", "1.2"}, 1.1L, sd, "1.0", "1.2"},
      {"more decimals later", {"1", "1.1", "1.20"}, 1.1L, sd, "1", "1.20"},
      {"fewer decimals later", {"1.00", "1.1", "1.2"}, 1.1L, sd, "1.00", "1.2"},
      {"an exponent", {"1.0", "1.1E0", "1.2"}, 1.1L, sd, "1.0", "1.2"},
      {"too many digits",
       {"1.00000000000000000000", "1.1", "1.2"},
       1.1L,
       sd,
       "1.00000000000000000000",
       "1.2"},
      {"a rescale that would overflow",
       {"1000000000000000", "1.0000"},
       500000000000000.5L,
       999999999999999.0L / std::sqrt(2.0L),
       "1.0000",
       "1000000000000000"},
      {"negative", {"-1.2", "-1.1", "-1.0"}, -1.1L, sd, "-1.2", "-1.0"},
      {"eighteen decimals more after readings far apart",
       {"9", "0", "0", "0", "0", "0", ".000000000000000001"},
       9.0L / 7,
       std::sqrt(567.0L) / 7,
       "0",
       "9"},
      {"spread wider than 31 bits",
       {"0.001", "5000000.000", "2500000.0005"},
       2500000.0005L,
       2499999.9995L,
       "0.001",
       "5000000.000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const readings::StatsReport r = Engine(c.readings);
    EXPECT_EQ(r.readings, static_cast<int64_t>(c.readings.size()));
    EXPECT_NEAR(r.mean, c.mean, std::fabs(c.mean) * 1e-17L);
    EXPECT_NEAR(r.deviation, c.deviation, c.deviation * 1e-12L);
    EXPECT_EQ(r.minText, c.min);
    EXPECT_EQ(r.maxText, c.max);
    const auto lines = Window(c.readings);
    const auto s = readings::TrendSummary::Build(*lines);
    EXPECT_EQ(s->count, static_cast<int64_t>(c.readings.size()));
    EXPECT_NEAR(s->mean, c.mean, std::fabs(c.mean) * 1e-17L);
    EXPECT_NEAR(s->deviation, c.deviation, c.deviation * 1e-12L);
    EXPECT_EQ(s->minText, c.min);
    EXPECT_EQ(s->maxText, c.max);
    const auto slots = SlotsOf(*s, *lines);
    ASSERT_EQ(slots.size(), c.readings.size());
    for (size_t i = 0; i < c.readings.size(); ++i)
      EXPECT_NEAR(slots[i].second, readings::ParseMeasurementLine(c.readings[i]).Value(),
                  std::fabs(c.mean) * 1e-18L)
          << i;
  }
}

// Readings far apart in units, then one of many more decimals that keeps them exact: the sums
// taken to the new scale must not wrap.
TEST(MeasurementStats, DeviationOfReadingsFarApartAtAFinerScale) {
  std::vector<std::string> texts;
  for (int i = 0; i < 1000; ++i) texts.push_back(i % 2 ? "0" : "9");
  texts.push_back("9.00000000000000001");
  const long double n = 1001, mean = 501 * 9 / n;
  const long double deviation =
      std::sqrt((501 * (9 - mean) * (9 - mean) + 500 * mean * mean) / (n - 1));
  const readings::StatsReport r = Engine(texts);
  EXPECT_NEAR(r.mean, mean, mean * 1e-17L);
  EXPECT_NEAR(r.deviation, deviation, deviation * 1e-12L);
  const auto s = readings::TrendSummary::Build(*Window(texts));
  EXPECT_NEAR(s->mean, mean, mean * 1e-17L);
  EXPECT_NEAR(s->deviation, deviation, deviation * 1e-12L);
}

// Slots are the stamps' step when every reading is stamped; a step that differs leaves missing
// slots, a repeat shares its slot, and a reading without a stamp makes a slot a line. The
// engine and the trend plot alike.
TEST(MeasurementStats, TheGridOfTheStamps) {
  struct Case {
    const char* text;
    bool timeGrid;
    int64_t step;   // of a time grid
    int64_t slots;  // of the readings, first to last
    int64_t missing;
  };
  for (const Case& c : {
           Case{"1:00:00    1\r\n1:00:10    2\r\n1:00:20    3\r\n", true, 10, 3, 0},
           Case{"23:59:50    1\r\n0:00:00    2\r\n0:00:10    3\r\n", true, 10, 3, 0},
           Case{"1:00:00    1\r\n1:00:10    2\r\n1:00:30    3\r\n", true, 10, 4, 1},
           Case{"1:00:00    1\r\n1:00:10    2\r\n1:00:20    x\r\n1:00:30    4\r\n", true, 10, 4, 1},
           Case{"1\r\n2\r\n3\r\n", false, 0, 3, 0},
           Case{"1:00:00    1\r\n1:00:10    2\r\n2\r\n1:00:20    3\r\n", false, 0, 4, 0},
       }) {
    SCOPED_TRACE(c.text);
    readings::StatsReport r;
    ASSERT_EQ(readings::AnalyzeSource(TextSource(c.text), {}, r).status, readings::ReadStatus::kOk);
    EXPECT_EQ(r.timeGrid, c.timeGrid);
    if (c.timeGrid) {
      EXPECT_EQ(r.stepSeconds, c.step);
    }
    EXPECT_EQ(r.stretches.size(), 1u);
    EXPECT_EQ(r.missing, c.missing);
    TDataLines lines;
    int longest = 0;
    ASSERT_EQ(readings::LoadDataLinesFrom(TextSource(c.text), lines, longest).status,
              readings::LoadStatus::kLoaded);
    const auto s = readings::TrendSummary::Build(lines);
    EXPECT_EQ(s->stamped, c.timeGrid);
    if (c.timeGrid) {
      EXPECT_EQ(s->step, c.step);
    }
    EXPECT_EQ(s->Slots(), c.slots);
  }
  // A repeat, and a lone reading: one slot.
  for (const char* text : {"1:00:00    1\r\n1:00:00    2\r\n", "1:00:00    1\r\n"}) {
    SCOPED_TRACE(text);
    readings::StatsReport r;
    ASSERT_EQ(readings::AnalyzeSource(TextSource(text), {}, r).status, readings::ReadStatus::kOk);
    EXPECT_EQ(r.repeats, r.readings - 1);
    EXPECT_EQ(r.missing, 0);
    TDataLines lines;
    int longest = 0;
    ASSERT_EQ(readings::LoadDataLinesFrom(TextSource(text), lines, longest).status,
              readings::LoadStatus::kLoaded);
    EXPECT_EQ(readings::TrendSummary::Build(lines)->Slots(), 1);
  }
}

}  // namespace
