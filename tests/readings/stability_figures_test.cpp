// The figures of the engine against NIST SP 1065's 1000-point test set and its published
// values, against sums written plainly here over a grid with a gap, and the inputs a reading
// can be (frequency over its mean or a nominal, fractional frequency, phase).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "readings/measurement_stats_run.h"
#include "readings/stability_bounds.h"
#include "readings/stats_phases.h"

namespace {

using readings::InputKind;
using readings::StabilityPoint;
using readings::StatsOptions;
using readings::StatsReport;
using readings::TauChoice;

// The set's recipe: n_{i+1} = 16807 n_i mod 2^31 − 1 from n_0 = 1234567890, x_i = n_i ÷ (2^31 − 1),
// the 1000 values from n_0 on.
std::vector<int64_t> NistNumerators() {
  std::vector<int64_t> n;
  int64_t v = 1234567890;
  for (int i = 0; i < 1000; ++i) {
    n.push_back(v);
    v = 16807 * v % 2147483647;
  }
  return n;
}

std::string Decimal(long double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*Lf", decimals, v);
  return buf;
}

StatsReport Analyze(const std::vector<std::string>& lines, StatsOptions options) {
  readings::StatsCollector c;
  for (const std::string& line : lines) c.Add(line);
  return c.Finish(options);
}

// The set as fractional frequency readings, one a line, τ0 = 1 s.
std::vector<std::string> NistFrequency() {
  std::vector<std::string> lines;
  for (int64_t n : NistNumerators()) lines.push_back(Decimal(n / 2147483647.0L, 17));
  return lines;
}

// Its phase: x_0 = 0, x_{i+1} = x_i + y_i τ0.
std::vector<std::string> NistPhase() {
  std::vector<std::string> lines = {"0"};
  int64_t sum = 0;
  for (int64_t n : NistNumerators()) {
    sum += n;
    lines.push_back(Decimal(sum / 2147483647.0L, 15));
  }
  return lines;
}

// Equal to a published figure of 7 significant digits, to its last digit.
void ExpectPublished(long double got, double published) {
  const double halfDigit = 0.5 * std::pow(10.0, std::floor(std::log10(published)) - 6);
  EXPECT_NEAR(static_cast<double>(got), published, halfDigit);
}

// The overlapping Hadamard deviation of the set, straight from its definition.
double StraightHadamard(int64_t m) {
  std::vector<long double> x = {0};
  for (int64_t n : NistNumerators()) x.push_back(x.back() + n / 2147483647.0L);
  const int64_t count = static_cast<int64_t>(x.size());
  long double sum = 0;
  for (int64_t i = 0; i + 3 * m < count; ++i) {
    const long double d = x[i + 3 * m] - 3 * x[i + 2 * m] + 3 * x[i + m] - x[i];
    sum += d * d;
  }
  return static_cast<double>(std::sqrt(sum / (6.0L * m * m * (count - 3 * m))));
}

struct Published {
  double tau, adev, mdev, tdev, totdev, hdev;
};
// NIST SP 1065's table for the set: overlapping ADEV, MDEV, TDEV, total deviation and
// overlapping HDEV.
constexpr Published kNist[] = {
    {1, 2.922319e-01, 2.922319e-01, 1.687202e-01, 2.922319e-01, 2.943883e-01},
    {10, 9.159953e-02, 6.172376e-02, 3.563623e-01, 9.134743e-02, 9.581083e-02},
    {100, 3.241343e-02, 2.170921e-02, 1.253382e+00, 3.406530e-02, 3.237638e-02},
};

void ExpectNistFigures(const StatsReport& r) {
  ASSERT_EQ(r.points.size(), 3u) << r.noTable;
  for (size_t k = 0; k < 3; ++k) {
    const StabilityPoint& p = r.points[k];
    SCOPED_TRACE("tau " + std::to_string(p.tau));
    EXPECT_EQ(p.tau, kNist[k].tau);
    ExpectPublished(p.adev, kNist[k].adev);
    ExpectPublished(p.mdev, kNist[k].mdev);
    ExpectPublished(p.tdev, kNist[k].tdev);
    ExpectPublished(p.totdev, kNist[k].totdev);
    ExpectPublished(p.hdev, kNist[k].hdev);
    EXPECT_NEAR(static_cast<double>(p.hdev), StraightHadamard(p.factor), 1e-12);
    // 1000 readings: N − 2m Allan terms, N − 3m + 1 modified, N − 3m Hadamard, N − 2 total.
    const int64_t m = p.factor;
    EXPECT_EQ(p.adevTerms, 1001 - 2 * m);
    EXPECT_EQ(p.mdevTerms, 1001 - 3 * m + 1);
    EXPECT_EQ(p.hdevTerms, 1001 - 3 * m);
    EXPECT_EQ(p.totdevTerms, 999);
  }
}

TEST(NistFigures, FractionalReadingsAtTheTausOfAList) {
  StatsOptions options;
  options.tau0 = 1;
  options.input = InputKind::kFractional;
  options.taus = TauChoice::kList;
  options.tauList = {100, 1, 10, 10.2};  // in any order, each once, rounded to whole slots
  ExpectNistFigures(Analyze(NistFrequency(), options));
}

TEST(NistFigures, DecadeTaus) {
  StatsOptions options;
  options.tau0 = 1;
  options.input = InputKind::kFractional;
  options.taus = TauChoice::kDecade;
  ExpectNistFigures(Analyze(NistFrequency(), options));
}

TEST(NistFigures, PhaseReadingsGiveTheSameFigures) {
  StatsOptions options;
  options.tau0 = 1;
  options.input = InputKind::kPhase;
  options.taus = TauChoice::kDecade;
  const StatsReport r = Analyze(NistPhase(), options);
  EXPECT_EQ(r.input, InputKind::kPhase);
  ExpectNistFigures(r);
}

TEST(NistFigures, NominalScalesTheFractionalFrequency) {
  // Readings of 10 MHz + y·1 Hz over a nominal of 10 MHz: y ÷ 10^7.
  std::vector<std::string> lines;
  for (int64_t n : NistNumerators())
    lines.push_back("10000000." + Decimal(n / 2147483647.0L, 9).substr(2));
  StatsOptions options;
  options.tau0 = 1;
  options.input = InputKind::kNominal;
  options.nominal = 1e7;
  options.taus = TauChoice::kDecade;
  const StatsReport r = Analyze(lines, options);
  ASSERT_EQ(r.points.size(), 3u);
  for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(r.points[k].adev * 1e7, kNist[k].adev, 1e-6);
}

TEST(NistFigures, WhiteFrequencyNoiseAndItsIntervals) {
  StatsOptions options;
  options.tau0 = 1;
  options.input = InputKind::kFractional;
  options.taus = TauChoice::kDecade;
  const StatsReport r68 = Analyze(NistFrequency(), options);
  options.confidence = 0.95;
  const StatsReport r95 = Analyze(NistFrequency(), options);
  ASSERT_EQ(r68.points.size(), 3u);
  // Uncorrelated values: white frequency noise, told by the lag-1 autocorrelation where there
  // are averages enough (1000 and 100), by B1 with the 10 of τ = 100.
  EXPECT_EQ(r68.points[0].alpha, 0);
  EXPECT_EQ(r68.points[0].noise, readings::NoiseMethod::kLag1);
  EXPECT_EQ(r68.points[1].alpha, 0);
  EXPECT_EQ(r68.points[2].noise, readings::NoiseMethod::kB1);
  // At τ = 10 the Allan edf is near NIST SP 1065's white-noise approximation.
  const double n = 1001, m = 10;
  const double published = (3 * (n - 1) / (2 * m) - 2 * (n - 2) / n) * 4 * m * m / (4 * m * m + 5);
  EXPECT_NEAR(r68.points[1].adevBounds.edf / published, 1, 0.1);
  for (size_t k = 0; k < 3; ++k) {
    const StabilityPoint& a = r68.points[k];
    const StabilityPoint& b = r95.points[k];
    for (const auto& [bounds, wider, value] :
         {std::tuple{a.adevBounds, b.adevBounds, a.adev},
          std::tuple{a.mdevBounds, b.mdevBounds, a.mdev},
          std::tuple{a.tdevBounds, b.tdevBounds, a.tdev},
          std::tuple{a.hdevBounds, b.hdevBounds, a.hdev},
          std::tuple{a.totdevBounds, b.totdevBounds, a.totdev}}) {
      ASSERT_TRUE(bounds.known);
      EXPECT_LT(bounds.lo, value);
      EXPECT_GT(bounds.hi, value);
      EXPECT_LT(wider.lo, bounds.lo);
      EXPECT_GT(wider.hi, bounds.hi);
    }
    // σ·√(edf ÷ χ²): at edf ν the interval's ends are fixed by ν alone.
    const readings::Interval unit = readings::ChiSquaredInterval(1, a.adevBounds.edf, 0.683);
    EXPECT_NEAR(static_cast<double>(a.adevBounds.lo / a.adev), unit.lo, 1e-12);
  }
  // The total deviation takes more terms than the Allan one: more degrees of freedom.
  EXPECT_NEAR(r68.points[1].totdevBounds.edf, 1.5 * 1000 / 10, 1e-9);
  EXPECT_GT(r68.points[1].totdevBounds.edf, r68.points[1].adevBounds.edf);
}

// --- Gaps ---

using Slots = std::vector<std::optional<long double>>;  // fractional frequency a slot, or a gap

struct Straight {
  long double hdev = 0, totdev = 0;
  int64_t hdevTerms = 0, totdevTerms = 0;
};

// From sums of the frequency itself: a Hadamard term at slot i takes slots [i, i + 3m); a
// total term at the phase sample i the slots [i − m, i + m), those before the first slot being
// the first ones in reverse (y*_k = y_{−1−k}), those after the last likewise; each only where
// every slot it takes holds a reading.
Straight StraightFigures(const Slots& y, int64_t m) {
  const int64_t s = static_cast<int64_t>(y.size());
  auto at = [&](int64_t k) -> std::optional<long double> {
    if (k < 0) k = -1 - k;
    if (k >= s) k = 2 * s - 1 - k;
    if (k < 0 || k >= s) return std::nullopt;
    return y[k];
  };
  auto sum = [&](int64_t from, int64_t to, bool& ok) {
    long double t = 0;
    for (int64_t k = from; k < to; ++k) {
      const auto v = at(k);
      if (!v) ok = false;
      t += v.value_or(0);
    }
    return t;
  };
  Straight out;
  long double h = 0, t = 0;
  for (int64_t i = 0; i + 3 * m <= s; ++i) {
    bool ok = true;
    const long double d =
        sum(i + 2 * m, i + 3 * m, ok) - 2 * sum(i + m, i + 2 * m, ok) + sum(i, i + m, ok);
    if (ok) h += d * d, ++out.hdevTerms;
  }
  for (int64_t i = 1; i < s; ++i) {
    bool ok = true;
    const long double d = sum(i, i + m, ok) - sum(i - m, i, ok);
    if (ok) t += d * d, ++out.totdevTerms;
  }
  const long double mm = static_cast<long double>(m);
  out.hdev = std::sqrt(h / (6 * out.hdevTerms)) / mm;
  out.totdev = std::sqrt(t / (2 * out.totdevTerms)) / mm;
  return out;
}

TEST(GapFigures, HadamardAndTotalLeaveOutTheTermsThatTouchAGap) {
  // 30 readings, a line without one (a missing slot), 30 readings: fractional frequency.
  Slots y;
  std::vector<std::string> lines;
  uint64_t state = 7;
  for (int i = 0; i < 61; ++i) {
    if (i == 30) {
      y.push_back(std::nullopt);
      lines.push_back("");
      continue;
    }
    state = state * 6364136223846793005u + 1442695040888963407u;
    const int64_t v = static_cast<int64_t>(state >> 44) - 500000;  // about ±5e5 units of 1e-6
    y.push_back(v * 1e-6L);
    lines.push_back(Decimal(v * 1e-6L, 6));
  }
  StatsOptions options;
  options.tau0 = 1;
  options.input = InputKind::kFractional;
  options.taus = TauChoice::kAll;
  const StatsReport r = Analyze(lines, options);
  ASSERT_EQ(r.gaps, 1);
  ASSERT_FALSE(r.points.empty());
  for (const StabilityPoint& p : r.points) {
    SCOPED_TRACE("m " + std::to_string(p.factor));
    const Straight s = StraightFigures(y, p.factor);
    EXPECT_EQ(p.hdevTerms, s.hdevTerms);
    EXPECT_EQ(p.totdevTerms, s.totdevTerms);
    if (s.hdevTerms > 0) {
      EXPECT_NEAR(static_cast<double>(p.hdev / s.hdev), 1, 1e-12);
    }
    if (s.totdevTerms > 0) {
      EXPECT_NEAR(static_cast<double>(p.totdev / s.totdev), 1, 1e-12);
    }
  }
  // Each run of 30 gives 19 Hadamard terms at m = 4; the total deviation reflects at the
  // stretch's two ends only: 2 × 23 Allan terms and 3 at each end.
  EXPECT_EQ(r.points[3].factor, 4);
  EXPECT_EQ(r.points[3].hdevTerms, 38);
  EXPECT_EQ(r.points[3].totdevTerms, 52);

  // Bridged: the missing slot at the mean, every term there.
  options.bridgeGaps = true;
  const StatsReport b = Analyze(lines, options);
  EXPECT_TRUE(b.bridged);
  long double mean = 0;
  for (const auto& v : y) mean += v.value_or(0);
  mean /= 60;
  Slots filled = y;
  filled[30] = std::round(mean * 1e6L) / 1e6L;  // the mean to the readings' digits
  for (const StabilityPoint& p : b.points) {
    SCOPED_TRACE("bridged m " + std::to_string(p.factor));
    const Straight s = StraightFigures(filled, p.factor);
    EXPECT_EQ(p.hdevTerms, s.hdevTerms);
    EXPECT_EQ(p.totdevTerms, 60);
    if (s.hdevTerms > 0) {
      EXPECT_NEAR(static_cast<double>(p.hdev / s.hdev), 1, 1e-12);
    }
    EXPECT_NEAR(static_cast<double>(p.totdev / s.totdev), 1, 1e-12);
  }
}

// MTIE and TIE rms from their definition over the time error x = Σ y τ0 of each run of
// slots that hold a reading: every window of m + 1 samples within a run.
struct StraightTimeError {
  long double mtie = 0, tieRms = 0;
  int64_t windows = 0;
};
StraightTimeError StraightTimeErrors(const Slots& y, int64_t m, long double tau0) {
  StraightTimeError out;
  long double squares = 0;
  for (size_t k = 0; k < y.size();) {
    std::vector<long double> x = {0};
    for (; k < y.size() && y[k]; ++k) x.push_back(x.back() + *y[k] * tau0);
    for (size_t i = 0; i + static_cast<size_t>(m) < x.size(); ++i) {
      long double hi = x[i], lo = x[i];
      for (size_t j = i; j <= i + static_cast<size_t>(m); ++j)
        hi = std::max(hi, x[j]), lo = std::min(lo, x[j]);
      out.mtie = std::max(out.mtie, hi - lo);
      const long double d = x[i + static_cast<size_t>(m)] - x[i];
      squares += d * d;
      ++out.windows;
    }
    while (k < y.size() && !y[k]) ++k;
  }
  if (out.windows > 0) out.tieRms = std::sqrt(squares / out.windows);
  return out;
}

TEST(GapFigures, TimeErrorOfFractionalReadingsWithAGapAndBridged) {
  // A walk of fractional frequency far from 0, so that its offset counts: 40 readings, a gap
  // of two slots, 40 readings, τ0 3 s.
  Slots y;
  std::vector<std::string> lines;
  uint64_t state = 11;
  for (int i = 0; i < 82; ++i) {
    if (i == 40 || i == 41) {
      y.push_back(std::nullopt);
      lines.push_back("");
      continue;
    }
    state = state * 6364136223846793005u + 1442695040888963407u;
    const int64_t v = static_cast<int64_t>(state >> 44) - 300000;
    y.push_back(v * 1e-6L);
    lines.push_back(Decimal(v * 1e-6L, 6));
  }
  StatsOptions options;
  options.tau0 = 3;
  options.input = InputKind::kFractional;
  options.taus = TauChoice::kAll;
  const StatsReport r = Analyze(lines, options);
  ASSERT_EQ(r.gaps, 1);
  ASSERT_TRUE(r.noTimeError.empty()) << r.noTimeError;
  ASSERT_FALSE(r.points.empty());
  for (const StabilityPoint& p : r.points) {
    SCOPED_TRACE("m " + std::to_string(p.factor));
    const StraightTimeError s = StraightTimeErrors(y, p.factor, 3);
    EXPECT_EQ(p.timeErrorTerms, s.windows);
    EXPECT_NEAR(static_cast<double>(p.mtie / s.mtie), 1, 1e-12);
    EXPECT_NEAR(static_cast<double>(p.tieRms / s.tieRms), 1, 1e-12);
  }
  // Bridged: the missing slots at the mean, one run of 82.
  options.bridgeGaps = true;
  const StatsReport b = Analyze(lines, options);
  long double mean = 0;
  for (const auto& v : y) mean += v.value_or(0);
  Slots filled = y;
  filled[40] = filled[41] = std::round(mean / 80 * 1e6L) / 1e6L;
  for (const StabilityPoint& p : b.points) {
    SCOPED_TRACE("bridged m " + std::to_string(p.factor));
    const StraightTimeError s = StraightTimeErrors(filled, p.factor, 3);
    EXPECT_EQ(p.timeErrorTerms, 83 - p.factor);
    EXPECT_NEAR(static_cast<double>(p.mtie / s.mtie), 1, 1e-9);
  }
  // Not asked for, not worked out; without τ0, left out with the reason.
  options.timeError = false;
  EXPECT_EQ(Analyze(lines, options).points[0].timeErrorTerms, 0);
  options.timeError = true;
  options.tau0 = 0;
  const StatsReport unknown = Analyze(lines, options);
  EXPECT_EQ(unknown.noTimeError, "no tau0 (give --tau0 SEC)");
  EXPECT_EQ(unknown.points[0].timeErrorTerms, 0);
}

TEST(NistFigures, TimeErrorOfTheSetAsFrequencyAndAsPhase) {
  // The set is fractional frequency of mean about 0.5: x grows by about τ0 / 2 a slot.
  Slots y;
  for (int64_t n : NistNumerators()) y.push_back(n / 2147483647.0L);
  StatsOptions options;
  options.tau0 = 1;
  options.taus = TauChoice::kDecade;
  for (InputKind input : {InputKind::kFractional, InputKind::kPhase}) {
    options.input = input;
    const StatsReport r =
        Analyze(input == InputKind::kPhase ? NistPhase() : NistFrequency(), options);
    ASSERT_EQ(r.points.size(), 3u);
    for (const StabilityPoint& p : r.points) {
      SCOPED_TRACE("m " + std::to_string(p.factor));
      const StraightTimeError s = StraightTimeErrors(y, p.factor, 1);
      EXPECT_EQ(p.timeErrorTerms, 1001 - p.factor);
      EXPECT_NEAR(static_cast<double>(p.mtie / s.mtie), 1, 1e-9);
      EXPECT_NEAR(static_cast<double>(p.tieRms / s.tieRms), 1, 1e-9);
    }
  }
}

TEST(GapFigures, AZeroMeanLosesNoTableOfFractionalOrPhaseReadings) {
  std::vector<std::string> lines;
  for (int i = 0; i < 40; ++i) lines.push_back(i % 2 ? "1e-9" : "-1e-9");
  StatsOptions options;
  options.tau0 = 1;
  EXPECT_EQ(Analyze(lines, options).noTable, "the mean is 0");
  for (InputKind input : {InputKind::kFractional, InputKind::kPhase}) {
    options.input = input;
    const StatsReport r = Analyze(lines, options);
    EXPECT_TRUE(r.noTable.empty()) << r.noTable;
    EXPECT_FALSE(r.points.empty());
  }
  // Phase readings need τ0 to be a frequency.
  options.tau0 = 0;
  EXPECT_EQ(Analyze(lines, options).noTable, "phase readings need tau0 (give --tau0 SEC)");
}

TEST(GapFigures, ListTausBelowTau0OrBeyondTheRecordAreCounted) {
  StatsOptions options;
  options.tau0 = 2;
  options.input = InputKind::kFractional;
  options.taus = TauChoice::kList;
  options.tauList = {0.5, 4, 2000};
  const StatsReport r = Analyze(NistFrequency(), options);
  ASSERT_EQ(r.points.size(), 1u);
  EXPECT_EQ(r.points[0].factor, 2);
  EXPECT_EQ(r.tausBelowTau0, 1);
  EXPECT_EQ(r.tausBeyond, 1);
}

}  // namespace

namespace {

TEST(GapFigures, AFigureOutOfRangeHasNoInterval) {
  StatsOptions options;
  options.input = InputKind::kNominal;
  options.nominal = 1e7;
  options.taus = TauChoice::kAll;
  const StatsReport r = Analyze({"0.0", "1.5E+924", "1"}, options);
  ASSERT_FALSE(r.points.empty());
  for (const StabilityPoint& p : r.points) {
    EXPECT_TRUE(std::isfinite(p.adev) || !p.adevBounds.known);
    EXPECT_TRUE(std::isfinite(p.hdev) || !p.hdevBounds.known);
  }
}

}  // namespace

namespace {

TEST(GapFigures, AllTausAreEveryFactorToAHundredThenAHundredADecade) {
  StatsOptions options;
  options.taus = TauChoice::kAll;
  StatsReport r;
  const std::vector<int64_t> f = readings::ChooseFactors(options, {{0, 1000000}}, 1000000, 1, r);
  ASSERT_GE(f.size(), 100u);
  for (int64_t m = 1; m <= 100; ++m) EXPECT_EQ(f[m - 1], m);
  for (size_t i = 100; i < f.size(); ++i) {
    const double step = static_cast<double>(f[i]) / static_cast<double>(f[i - 1]);
    EXPECT_GT(step, 1.0);
    EXPECT_LT(step, 1.03);
  }
  // Up to the last factor with an Allan term, 2m ≤ the longest run: some 470 factors, not
  // half a million.
  EXPECT_LE(f.back(), 500000);
  EXPECT_GT(f.back() * 1.03, 500000);
  EXPECT_NEAR(static_cast<double>(f.size()), 100 + 100 * std::log10(5000.0), 10);
}

}  // namespace

namespace {

// The intervals are worked out beside the sums, those of τ whose noise B1 tells only after the
// modified deviation: each figure's edf is still its own estimator's at the noise its τ shows,
// and a figure without terms has no interval.
TEST(NistFigures, EveryIntervalIsItsOwnFiguresAtItsNoise) {
  StatsOptions options;
  options.tau0 = 1;
  options.input = InputKind::kFractional;
  options.taus = TauChoice::kAll;
  const StatsReport r = Analyze(NistFrequency(), options);
  ASSERT_FALSE(r.points.empty());
  bool lag1 = false, b1 = false, noModified = false, noHadamard = false;
  for (const StabilityPoint& p : r.points) {
    SCOPED_TRACE("m = " + std::to_string(p.factor));
    const int64_t m = p.factor;
    lag1 |= p.noise == readings::NoiseMethod::kLag1;
    b1 |= p.noise == readings::NoiseMethod::kB1;
    const auto expect = [&](const readings::FigureBounds& b, long double sigma, int64_t terms,
                            double edf) {
      if (terms <= 0) {
        EXPECT_FALSE(b.known);
        EXPECT_EQ(b.edf, 0);
        return;
      }
      EXPECT_EQ(b.edf, edf);
      const readings::Interval unit = readings::ChiSquaredInterval(1, edf, options.confidence);
      EXPECT_EQ(b.known, unit.known);
      if (unit.known) {
        EXPECT_EQ(b.lo, sigma * unit.lo);
        EXPECT_EQ(b.hi, sigma * unit.hi);
      }
    };
    expect(p.adevBounds, p.adev, p.adevTerms, readings::AllanEdf(p.alpha, m, p.adevTerms + 2 * m));
    const double modified = readings::ModifiedEdf(p.alpha, m, p.mdevTerms + 3 * m - 1);
    expect(p.mdevBounds, p.mdev, p.mdevTerms, modified);
    expect(p.tdevBounds, p.tdev, p.mdevTerms, modified);
    expect(p.hdevBounds, p.hdev, p.hdevTerms,
           readings::HadamardEdf(p.alpha, m, p.hdevTerms + 3 * m));
    expect(p.totdevBounds, p.totdev, p.totdevTerms,
           readings::TotalEdf(p.alpha, m, p.totdevTerms + 2));
    noModified |= p.mdevTerms == 0;
    noHadamard |= p.hdevTerms == 0;
  }
  // Both ways of telling the noise, and factors with Allan terms alone, were met.
  EXPECT_TRUE(lag1);
  EXPECT_TRUE(b1);
  EXPECT_TRUE(noModified);
  EXPECT_TRUE(noHadamard);
}

}  // namespace
