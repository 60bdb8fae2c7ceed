// Noise identification, edf and χ² intervals, each against figures made without the code
// under test: χ² quantiles by bisection on a plain incomplete gamma and from printed tables,
// edf against NIST SP 1065's approximations and against the scatter of the estimators over
// many simulated records, the noise of seeded power-law series.
#include "readings/stability_bounds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace {

using readings::AverageRuns;
using readings::NoiseMethod;

// --- χ² ---

// The regularized lower incomplete gamma P(a, x): its series below a + 1, else the
// continued fraction of Q.
double LowerGamma(double a, double x) {
  if (x <= 0) return 0;
  const double front = std::exp(-x + a * std::log(x) - std::lgamma(a));
  if (x < a + 1) {
    double term = 1 / a, sum = term;
    for (int n = 1; n < 10000 && term > sum * 1e-17; ++n) {
      term *= x / (a + n);
      sum += term;
    }
    return front * sum;
  }
  // Lentz's method for Q(a, x) = front / (x + 1 − a − 1(1 − a)/(x + 3 − a − …)).
  const double tiny = 1e-300;
  double b = x + 1 - a, c = 1 / tiny, d = 1 / b, h = d;
  for (int i = 1; i < 10000; ++i) {
    const double an = -i * (i - a);
    b += 2;
    d = an * d + b;
    if (std::fabs(d) < tiny) d = tiny;
    c = b + an / c;
    if (std::fabs(c) < tiny) c = tiny;
    d = 1 / d;
    const double step = d * c;
    h *= step;
    if (std::fabs(step - 1) < 1e-16) break;
  }
  return 1 - front * h;
}

double ChiSquaredQuantile(double nu, double p) {
  double lo = 0, hi = nu + 100 * std::sqrt(nu) + 100;
  for (int i = 0; i < 200; ++i) {
    const double mid = (lo + hi) / 2;
    (LowerGamma(nu / 2, mid / 2) < p ? lo : hi) = mid;
  }
  return (lo + hi) / 2;
}

TEST(ChiSquaredInterval, MatchesQuantilesFoundByBisection) {
  for (double edf : {1.0, 2.5, 7.3, 30.0, 412.0, 5000.0})
    for (double p : {0.683, 0.9, 0.95, 0.99}) {
      SCOPED_TRACE("edf " + std::to_string(edf) + " P " + std::to_string(p));
      const double sigma = 3e-11;
      const readings::Interval in = readings::ChiSquaredInterval(sigma, edf, p);
      ASSERT_TRUE(in.known);
      const double tail = (1 - p) / 2;
      EXPECT_NEAR(in.lo, sigma * std::sqrt(edf / ChiSquaredQuantile(edf, 1 - tail)), 1e-7 * sigma);
      EXPECT_NEAR(in.hi, sigma * std::sqrt(edf / ChiSquaredQuantile(edf, tail)), 1e-7 * sigma);
      EXPECT_LT(in.lo, sigma);
      EXPECT_GT(in.hi, sigma);
    }
}

TEST(ChiSquaredInterval, MatchesPrintedTable) {
  // χ² for 10 degrees of freedom: 3.247 at 2.5 %, 20.483 at 97.5 %; for 1: 0.000982, 5.024.
  const readings::Interval ten = readings::ChiSquaredInterval(1, 10, 0.95);
  EXPECT_NEAR(ten.lo, std::sqrt(10 / 20.483), 1e-4);
  EXPECT_NEAR(ten.hi, std::sqrt(10 / 3.247), 1e-3);
  const readings::Interval one = readings::ChiSquaredInterval(1, 1, 0.95);
  EXPECT_NEAR(one.lo, std::sqrt(1 / 5.024), 1e-4);
  EXPECT_NEAR(one.hi, std::sqrt(1 / 0.000982), 0.05);
}

TEST(ChiSquaredInterval, UnknownWithoutEdfOrAProperConfidence) {
  EXPECT_FALSE(readings::ChiSquaredInterval(1, 0, 0.683).known);
  EXPECT_FALSE(readings::ChiSquaredInterval(1, NAN, 0.683).known);
  EXPECT_FALSE(readings::ChiSquaredInterval(1, 10, 0).known);
  EXPECT_FALSE(readings::ChiSquaredInterval(1, 10, 1).known);
  EXPECT_FALSE(readings::ChiSquaredInterval(1, 10, -0.5).known);
}

// --- edf ---

// NIST SP 1065's approximations of the overlapping Allan variance's edf, N phase samples.
double PublishedAllanEdf(int alpha, double n, double m) {
  switch (alpha) {
    case 2:
      return (n + 1) * (n - 2 * m) / (2 * (n - m));
    case 0:
      return (3 * (n - 1) / (2 * m) - 2 * (n - 2) / n) * 4 * m * m / (4 * m * m + 5);
    case -1:
      return 5 * n * n / (4 * m * (n + 3 * m));
    default:
      return (n - 2) / m * ((n - 1) * (n - 1) - 3 * m * (n - 1) + 4 * m * m) / ((n - 3) * (n - 3));
  }
}

TEST(GreenhallEdf, OverlappingAllanNearThePublishedApproximations) {
  for (int alpha : {2, 0, -1, -2})
    for (int64_t m : {4, 10, 32, 100}) {
      SCOPED_TRACE("alpha " + std::to_string(alpha) + " m " + std::to_string(m));
      const double published = PublishedAllanEdf(alpha, 1001, static_cast<double>(m));
      EXPECT_NEAR(readings::AllanEdf(alpha, m, 1001) / published, 1, 0.12);
    }
  // Large records: the sum is scaled from a coarser grid of lags.
  for (int alpha : {2, 0, -1, -2}) {
    SCOPED_TRACE("alpha " + std::to_string(alpha));
    const double published = PublishedAllanEdf(alpha, 1e6 + 1, 4096);
    EXPECT_NEAR(readings::AllanEdf(alpha, 4096, 1000001) / published, 1, 0.12);
  }
}

TEST(GreenhallEdf, WhiteFrequencyNoiseAsTheDiscreteRecordHasIt) {
  // With y white the Allan terms' correlations are those of the record itself, and NIST
  // SP 1065's formula is then all but exact, from m = 1 on.
  for (int64_t m : {1, 2, 3, 4, 10}) {
    SCOPED_TRACE("m " + std::to_string(m));
    EXPECT_NEAR(readings::AllanEdf(0, m, 1001) / PublishedAllanEdf(0, 1001, m), 1, 0.01);
  }
}

TEST(GreenhallEdf, ModifiedAtTau0IsTheAllanVariance) {
  // At m = 1 the two estimators are one: so are their edf.
  for (int alpha : {0, -1, -2})
    EXPECT_DOUBLE_EQ(readings::ModifiedEdf(alpha, 1, 500), readings::AllanEdf(alpha, 1, 500));
}

TEST(GreenhallEdf, NoneWithoutATerm) {
  EXPECT_EQ(readings::AllanEdf(0, 10, 20), 0);     // two τ need 21 samples
  EXPECT_GT(readings::AllanEdf(0, 10, 21), 0);     // one term
  EXPECT_EQ(readings::HadamardEdf(0, 10, 30), 0);  // three τ need 31
  EXPECT_EQ(readings::ModifiedEdf(0, 10, 29), 0);  // three τ of averages over τ: 30
  EXPECT_GT(readings::ModifiedEdf(0, 10, 30), 0);
}

// A record's fractional frequency: `alpha` 2 white phase, 0 white frequency, −2 random walk.
std::vector<double> Simulate(int alpha, size_t n, std::mt19937_64& rng) {
  std::normal_distribution<double> g;
  std::vector<double> y(n);
  double walk = 0, before = g(rng);
  for (double& v : y) {
    const double w = g(rng);
    v = alpha == 0 ? w : alpha == 2 ? w - before : (walk += w);
    before = w;
  }
  return y;
}

// Overlapping variances of a record, straight from their definitions over its phase.
struct Variances {
  double allan, modified, hadamard;
};
Variances Straight(const std::vector<double>& y, int64_t m) {
  std::vector<double> x(y.size() + 1, 0);
  for (size_t i = 0; i < y.size(); ++i) x[i + 1] = x[i] + y[i];
  const int64_t n = static_cast<int64_t>(x.size());
  double a = 0, h = 0, mod = 0;
  for (int64_t i = 0; i + 2 * m < n; ++i) {
    const double d = x[i + 2 * m] - 2 * x[i + m] + x[i];
    a += d * d;
  }
  for (int64_t i = 0; i + 3 * m < n; ++i) {
    const double d = x[i + 3 * m] - 3 * x[i + 2 * m] + 3 * x[i + m] - x[i];
    h += d * d;
  }
  for (int64_t j = 0; j + 3 * m <= n; ++j) {
    double s = 0;
    for (int64_t i = j; i < j + m; ++i) s += x[i + 2 * m] - 2 * x[i + m] + x[i];
    mod += s * s;
  }
  const double mm = static_cast<double>(m);
  return {a / (2 * mm * mm * static_cast<double>(n - 2 * m)),
          mod / (2 * mm * mm * mm * mm * static_cast<double>(n - 3 * m + 1)),
          h / (6 * mm * mm * static_cast<double>(n - 3 * m))};
}

TEST(GreenhallEdf, MatchesTheScatterOfSimulatedEstimates) {
  // edf = 2 E[v]² ÷ Var[v] over many records; with 1500 records it is known to some 6 %.
  constexpr size_t kReadings = 160, kRecords = 1500;
  for (int alpha : {2, 0, -2})
    for (int64_t m : {4, 16}) {
      SCOPED_TRACE("alpha " + std::to_string(alpha) + " m " + std::to_string(m));
      std::mt19937_64 rng(1000 + alpha * 10 + m);
      double s[3] = {0, 0, 0}, s2[3] = {0, 0, 0};
      for (size_t r = 0; r < kRecords; ++r) {
        const Variances v = Straight(Simulate(alpha, kReadings, rng), m);
        const double e[3] = {v.allan, v.modified, v.hadamard};
        for (int k = 0; k < 3; ++k) s[k] += e[k], s2[k] += e[k] * e[k];
      }
      double edf[3];
      for (int k = 0; k < 3; ++k) {
        const double mean = s[k] / kRecords, var = s2[k] / kRecords - mean * mean;
        edf[k] = 2 * mean * mean / var;
      }
      const int64_t n = kReadings + 1;
      EXPECT_NEAR(readings::AllanEdf(alpha, m, n) / edf[0], 1, 0.15);
      EXPECT_NEAR(readings::ModifiedEdf(alpha, m, n) / edf[1], 1, 0.15);
      EXPECT_NEAR(readings::HadamardEdf(alpha, m, n) / edf[2], 1, 0.15);
    }
}

TEST(GreenhallEdf, TablesWorkedOutAheadGiveTheSameEdf) {
  // The edfs whose covariances take thousands of logarithms (flicker phase noise at long τ,
  // the modified figures' mean of up to 32 samples under flicker frequency noise), and some
  // that take none, with the tables worked out for all of them together on threads: each
  // edf to the last bit as without, a request asked twice or with a shorter record too.
  struct Case {
    int alpha, d;
    int64_t m;
    bool modified;
    int64_t n;
  };
  const std::vector<Case> cases = {{1, 2, 131072, false, 1000000}, {1, 3, 131072, false, 1000000},
                                   {1, 2, 1024, false, 1000000},   {1, 2, 1024, false, 5000},
                                   {-1, 2, 32, true, 1000000},     {-1, 2, 16, true, 400},
                                   {-1, 2, 32, true, 2000},        {0, 2, 32, true, 1000000},
                                   {2, 3, 64, false, 100000},      {-1, 2, 8, false, 100000}};
  std::vector<readings::EdfRequest> requests;
  for (const Case& c : cases) requests.push_back({c.alpha, c.d, c.m, c.modified, c.n});
  requests.push_back(requests.front());
  readings::EdfTables tables;
  tables.Prepare(requests, 7);
  for (const Case& c : cases) {
    const double alone = readings::GreenhallEdf(c.alpha, c.d, c.m, c.modified, true, c.n);
    EXPECT_GT(alone, 0) << c.alpha << " " << c.m;
    EXPECT_EQ(readings::GreenhallEdf(c.alpha, c.d, c.m, c.modified, true, c.n, &tables), alone)
        << c.alpha << " " << c.d << " " << c.m << " " << c.modified << " " << c.n;
  }
  // The flicker phase noise's Allan sum at the longest τ over lags of τ ÷ 682 (2046 of them)
  // was worked out ahead; a longer sum than a table holds does not take it.
  EXPECT_NE(tables.Find(682, 682, 1, 2, 2046), nullptr);
  EXPECT_EQ(tables.Find(682, 682, 1, 2, 1 << 20), nullptr);
}

TEST(TotalEdf, PublishedTableForFrequencyNoise) {
  // b·(T/τ) − c, T/τ = readings ÷ m.
  EXPECT_NEAR(readings::TotalEdf(0, 10, 1001), 1.5 * 100, 1e-9);
  EXPECT_NEAR(readings::TotalEdf(-1, 10, 1001), 1.168 * 100 - 0.222, 1e-9);
  EXPECT_NEAR(readings::TotalEdf(-2, 10, 1001), 0.927 * 100 - 0.358, 1e-9);
  // Phase noise: the overlapping Allan deviation's.
  EXPECT_EQ(readings::TotalEdf(2, 10, 1001), readings::AllanEdf(2, 10, 1001));
}

// --- Noise ---

// Power-law noise by Kasdin's fractional filter: S ∝ f^(−beta) from white noise.
std::vector<double> PowerLaw(double beta, size_t n, std::mt19937_64& rng) {
  std::normal_distribution<double> g;
  std::vector<double> w(n), h(n), out(n, 0);
  for (double& v : w) v = g(rng);
  h[0] = 1;
  for (size_t k = 1; k < n; ++k) h[k] = h[k - 1] * (beta / 2 + static_cast<double>(k) - 1) / k;
  for (size_t i = 0; i < n; ++i)
    for (size_t k = 0; k <= i; ++k) out[i] += h[k] * w[i - k];
  return out;
}

// Fractional frequency of noise α: S_y ∝ f^α, the phase noises through the phase.
std::vector<double> NoiseOfAlpha(int alpha, size_t n, std::mt19937_64& rng) {
  if (alpha <= 0) return PowerLaw(-alpha, n, rng);
  const std::vector<double> x = PowerLaw(2 - alpha, n + 1, rng);
  std::vector<double> y(n);
  for (size_t i = 0; i < n; ++i) y[i] = x[i + 1] - x[i];
  return y;
}

AverageRuns Averages(const std::vector<double>& y, size_t m, size_t runLength = 0) {
  AverageRuns a;
  for (size_t i = 0; i + m <= y.size(); i += m) {
    if (a.values.empty() || (runLength && (i / m) % runLength == 0))
      a.starts.push_back(a.values.size());
    double s = 0;
    for (size_t k = i; k < i + m; ++k) s += y[k];
    a.values.push_back(s / static_cast<double>(m));
  }
  return a;
}

TEST(IdentifyNoise, Lag1TellsEachPowerLaw) {
  for (int alpha = -2; alpha <= 2; ++alpha) {
    SCOPED_TRACE("alpha " + std::to_string(alpha));
    std::mt19937_64 rng(77 + alpha);
    const std::vector<double> y = NoiseOfAlpha(alpha, 2048, rng);
    for (size_t m : {1, 4}) {
      const readings::NoiseEstimate e = readings::IdentifyNoise(Averages(y, m), m);
      EXPECT_EQ(e.method, NoiseMethod::kLag1);
      EXPECT_EQ(e.alpha, alpha) << "m " << m;
    }
    // Runs cut by gaps: no pair across them.
    EXPECT_EQ(readings::IdentifyNoise(Averages(y, 1, 100), 1).alpha, alpha);
  }
}

// 25 averages repeating `pattern`: its B1 ratio is set by how often it steps.
AverageRuns Shaped(std::vector<double> pattern) {
  AverageRuns a;
  a.starts = {0};
  for (size_t i = 0; i < 25; ++i) a.values.push_back(pattern[i % pattern.size()]);
  return a;
}

TEST(IdentifyNoise, B1ForFewAverages) {
  // B1 = s² ÷ σ²: near 0.5 (alternating), 1, 2 and far beyond (a ramp): the phase noises,
  // white, flicker and random-walk frequency noise.
  struct Case {
    std::vector<double> pattern;
    int alpha;
  };
  std::vector<double> ramp;
  for (int i = 0; i < 25; ++i) ramp.push_back(i);
  for (const Case& c : {Case{{0, 1}, 2}, Case{{0, 0, 1, 1}, 0}, Case{{0, 0, 0, 0, 1, 1, 1, 1}, -1},
                        Case{ramp, -2}}) {
    const readings::NoiseEstimate e = readings::IdentifyNoise(Shaped(c.pattern), 1);
    EXPECT_EQ(e.method, NoiseMethod::kB1);
    EXPECT_EQ(e.alpha, c.alpha) << c.pattern.size();
  }
  // Phase noise: the ratio of the modified variance parts white from flicker.
  const AverageRuns pm = Shaped({0, 1});
  EXPECT_EQ(readings::IdentifyNoise(pm, 8, 1.0 / 8).alpha, 2);
  EXPECT_EQ(readings::IdentifyNoise(pm, 8, 3.37 / (1.04 + 3 * std::log(M_PI * 8))).alpha, 1);
}

TEST(IdentifyNoise, NoneWhenTheAveragesDoNotVary) {
  AverageRuns flat;
  flat.values.assign(50, 1.5);
  flat.starts = {0};
  EXPECT_EQ(readings::IdentifyNoise(flat, 1).method, NoiseMethod::kNone);
  AverageRuns two;
  two.values = {1, 2};
  two.starts = {0};
  EXPECT_EQ(readings::IdentifyNoise(two, 1).method, NoiseMethod::kNone);
}

}  // namespace
