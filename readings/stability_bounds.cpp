#include "readings/stability_bounds.h"

#include <algorithm>
#include <boost/math/distributions/chi_squared.hpp>
#include <cmath>
#include <limits>
#include <map>
#include <tuple>
#include <vector>

#include "readings/parallel.h"

namespace readings {

namespace {

// --- Noise ---

// r1 of the values, pairs only within a run; false when the values do not vary.
bool Lag1(const AverageRuns& z, double& r1) {
  const size_t n = z.values.size();
  if (n < 2) return false;
  long double mean = 0;
  for (double v : z.values) mean += v;
  mean /= static_cast<long double>(n);
  long double num = 0, den = 0;
  for (size_t r = 0; r < z.starts.size(); ++r) {
    const size_t end = r + 1 < z.starts.size() ? z.starts[r + 1] : n;
    for (size_t i = z.starts[r]; i < end; ++i) {
      const long double a = z.values[i] - mean;
      den += a * a;
      if (i + 1 < end) num += a * (z.values[i + 1] - mean);
    }
  }
  if (!(den > 0)) return false;
  r1 = static_cast<double>(num / den);
  return true;
}

// The first differences within each run; a run of one value goes.
AverageRuns Differenced(const AverageRuns& z) {
  AverageRuns d;
  const size_t n = z.values.size();
  for (size_t r = 0; r < z.starts.size(); ++r) {
    const size_t end = r + 1 < z.starts.size() ? z.starts[r + 1] : n;
    if (end - z.starts[r] < 2) continue;
    d.starts.push_back(d.values.size());
    for (size_t i = z.starts[r] + 1; i < end; ++i)
      d.values.push_back(z.values[i] - z.values[i - 1]);
  }
  return d;
}

NoiseEstimate ByLag1(const AverageRuns& averages) {
  // Frequency averages: α = −2(δ + d), differencing until δ = r1 / (1 + r1) falls below 1/4.
  // The averages themselves first, copied only once differenced.
  constexpr int kMostDifferences = 2;
  AverageRuns differenced;
  const AverageRuns* z = &averages;
  for (int d = 0;; ++d) {
    double r1 = 0;
    if (!Lag1(*z, r1)) return {};
    const double delta = r1 / (1 + r1);
    if (delta < 0.25 || d >= kMostDifferences) {
      const int alpha = static_cast<int>(std::lround(-2 * (delta + d)));
      return {std::clamp(alpha, -2, 2), NoiseMethod::kLag1};
    }
    differenced = Differenced(*z);
    z = &differenced;
  }
}

// The B1 ratio expected of N averages under σ²(τ) ∝ τ^μ.
double ExpectedB1(double n, int mu) {
  if (mu == 0) return n * std::log(n) / (2 * (n - 1) * std::log(2.0));
  return n * (1 - std::pow(n, mu)) / (2 * (n - 1) * (1 - std::pow(2.0, mu)));
}

NoiseEstimate ByB1(const AverageRuns& z, int64_t m, double modifiedRatio) {
  const size_t n = z.values.size();
  long double mean = 0;
  for (double v : z.values) mean += v;
  mean /= static_cast<long double>(n);
  long double squares = 0, allan = 0;
  size_t pairs = 0;
  for (size_t r = 0; r < z.starts.size(); ++r) {
    const size_t end = r + 1 < z.starts.size() ? z.starts[r + 1] : n;
    for (size_t i = z.starts[r]; i < end; ++i) {
      squares += (z.values[i] - mean) * (z.values[i] - mean);
      if (i + 1 < end) {
        const long double d = z.values[i + 1] - z.values[i];
        allan += d * d;
        ++pairs;
      }
    }
  }
  if (n < 3 || pairs == 0 || !(allan > 0)) return {};
  const double nn = static_cast<double>(n);
  const double b1 = static_cast<double>((squares / (nn - 1)) / (allan / (2 * pairs)));
  // The μ whose expected ratio is nearest on a log scale: B1 grows with μ.
  int mu = -2;
  for (int next = -1; next <= 1; ++next)
    if (b1 > std::sqrt(ExpectedB1(nn, next - 1) * ExpectedB1(nn, next))) mu = next;
  if (mu > -2) return {-mu - 1, NoiseMethod::kB1};
  // Phase noise: Mod σ² ÷ σ² is 1/m for white, 3.37 / (1.04 + 3 ln(π m)) for flicker.
  int alpha = 2;
  if (modifiedRatio > 0 && m > 1) {
    const double white = 1.0 / static_cast<double>(m);
    const double flicker = 3.37 / (1.04 + 3 * std::log(M_PI * static_cast<double>(m)));
    if (modifiedRatio > std::sqrt(white * flicker)) alpha = 1;
  }
  return {alpha, NoiseMethod::kB1};
}

// --- Greenhall's edf ---

// The generalized autocovariance of the phase's integral under noise α, t in units of τ.
long double Sw(long double t, int alpha) {
  t = std::fabs(t);
  // The logarithm only where the noise takes it: the edf of a modified figure takes it some
  // ten thousand times.
  auto lg = [t] { return t > 0 ? std::log(t) : 0.0L; };
  switch (alpha) {
    case 2:
      return -t;
    case 1:
      return t * t * lg();
    case 0:
      return t * t * t;
    case -1:
      return -t * t * t * t * lg();
    case -2:
      return -t * t * t * t * t;
    case -3:
      return t * t * t * t * t * t * lg();
    default:
      return t * t * t * t * t * t * t;
  }
}

// That of the phase averaged over τ ÷ F; F = 0 for the phase itself, point-sampled; F = −q
// for the mean of q samples a slot apart (τ = q slots).
long double Sx(long double t, int64_t f, int alpha) {
  if (f == 0) return Sw(t, alpha + 2);
  if (f < 0) {
    const int64_t q = -f;
    const long double qq = static_cast<long double>(q);
    long double sum = 0;
    for (int64_t k = 1 - q; k < q; ++k)
      sum += static_cast<long double>(q - (k < 0 ? -k : k)) * Sw(t + k / qq, alpha + 2);
    return sum / (qq * qq);
  }
  const long double ff = static_cast<long double>(f);
  if (alpha == 2) {
    // White phase: a triangle of half-width 1/F, computed as such (no cancellation).
    const long double a = 1 - ff * std::fabs(t);
    return a > 0 ? 2 * ff * a : 0;
  }
  const long double h = 1 / ff;
  return ff * ff * (2 * Sw(t, alpha) - Sw(t - h, alpha) - Sw(t + h, alpha));
}

// That of its difference of order d at lag τ.
long double Sz(long double t, int64_t f, int alpha, int d) {
  static constexpr long double kBinomial[4][4] = {{}, {2, -1}, {6, -4, 1}, {20, -15, 6, -1}};
  long double s = kBinomial[d][0] * Sx(t, f, alpha);
  for (int k = 1; k <= d; ++k) s += kBinomial[d][k] * (Sx(t - k, f, alpha) + Sx(t + k, f, alpha));
  return s;
}

// The largest m for which the modified variances' mean of samples is taken sample by sample.
constexpr int64_t kSampledMeanMost = 32;

// The work of a table's covariances, in evaluations of Sw (one with a logarithm some six),
// from which they are worked out ahead on several threads: a flicker noise's two thousand
// lags, or a modified figure's mean of 32 samples, are up to a millisecond or two of one core,
// longer than every other figure's edf together.
constexpr int64_t kSharedWork = 16384;
constexpr int64_t kLogWork = 6;

// The covariance at lag i / S, as a table holds it.
long double LagCovariance(int64_t i, int64_t s, int64_t f, int alpha, int d) {
  return Sz(static_cast<long double>(i) / static_cast<long double>(s), f, alpha, d);
}

// Σ over the lags j/S of the squared covariances, weighted 1 − j/M; `z` the covariances of
// lags 0 .. j worked out ahead, or null.
long double BasicSum(int64_t j, long double m, int64_t s, int64_t f, int alpha, int d,
                     const std::vector<long double>* z = nullptr) {
  auto at = [&](int64_t i) {
    return z ? (*z)[static_cast<size_t>(i)] : LagCovariance(i, s, f, alpha, d);
  };
  const long double z0 = at(0);
  long double sum = z0 * z0;
  for (int64_t i = 1; i < j; ++i) {
    const long double zi = at(i);
    sum += 2 * (1 - static_cast<long double>(i) / m) * zi * zi;
  }
  const long double zj = at(j);
  return sum + (1 - static_cast<long double>(j) / m) * zj * zj;
}

// The part of BasicSum at whole lags of τ, where the unmodified phase noises concentrate.
long double WholeLags(int64_t j, long double m, int64_t s, int64_t f, int alpha, int d) {
  const long double z0 = Sz(0, f, alpha, d);
  long double sum = z0 * z0;
  for (int k = 1; k <= d + 1; ++k) {
    const int64_t i = k * s;
    if (i > j) break;
    const long double z = Sz(k, f, alpha, d);
    sum += (i < j ? 2 : 1) * (1 - static_cast<long double>(i) / m) * z * z;
  }
  return sum;
}

}  // namespace

NoiseEstimate IdentifyNoise(const AverageRuns& averages, int64_t m, double modifiedRatio) {
  if (averages.values.size() >= kLag1Least) return ByLag1(averages);
  return ByB1(averages, m, modifiedRatio);
}

namespace {

// Greenhall's edf with `sum(j, M, S, F)` for BasicSum(j, M, S, F, alpha, d): the way it is
// taken is the caller's, the edf the same.
template <bool plan = false, class Sum>
double EdfWith(int alpha, int d, int64_t m, bool modified, bool overlapping, int64_t n, Sum&& sum) {
  if (m < 1 || d < 1 || d > 3 || alpha > 2 || alpha < -4 || alpha + 2 * d <= 1) return 0;
  // A plan takes only the sums it is asked for: the rest stands in as 1.
  auto z0of = [&](int64_t ff) { return plan ? 1.0L : Sz(0, ff, alpha, d); };
  auto whole = [&](int64_t jj, long double mm, int64_t ss, int64_t ff) {
    return plan ? 1.0L : WholeLags(jj, mm, ss, ff, alpha, d);
  };
  // F: the phase averaged over τ ÷ F, 1 for the modified variances, a slot (F = m) for the
  // unmodified ones under phase noise, whose samples would have no variance else. Under
  // frequency noise the phase is a counter's, sampled at the slots' edges: the unmodified
  // variances take the samples (F infinite, 0 here), the modified ones their mean while m is
  // small (at m = 1 they are the unmodified ones), beyond it the mean over τ, as good.
  // S: a term every τ ÷ S.
  const bool sampled = alpha <= 0 && (!modified || m <= kSampledMeanMost);
  const int64_t f = !sampled ? (modified ? 1 : m) : modified ? -m : 0;
  const int64_t s = overlapping ? m : 1;
  // The samples a term spans: its terms are then 1 + S(n − l)/m.
  const int64_t l = (f > 0 ? m / f : f < 0 ? m : 1) + m * d;
  if (n < l) return 0;
  const int64_t big_m = 1 + (s * (n - l)) / m;
  const int64_t j = std::min<int64_t>(big_m, (d + 1) * s);
  // Flicker phase noise in the unmodified figures is held at whole lags and spread between:
  // the sum is taken further before it is scaled.
  const int64_t most = !modified && alpha == 1 ? 2048 : 100;
  const long double bm = static_cast<long double>(big_m);
  long double nu = 0;
  if (j <= most) {
    const long double z0 = z0of(f);
    nu = bm * z0 * z0 / sum(j, bm, s, f);
  } else {
    // The sum is a trapezoid rule over the lags: on a coarser grid of s2 a τ, with the same
    // ratio r of terms to grid steps, it gives the same edf.
    const long double r = bm / static_cast<long double>(s);
    const int64_t s2 =
        std::max<int64_t>(1, static_cast<int64_t>(std::floor(static_cast<long double>(most) /
                                                             std::min<long double>(r, d + 1))));
    const int64_t f2 = modified ? 1 : sampled ? 0 : s2;
    const long double m2 = r * static_cast<long double>(s2);
    const int64_t j2 = std::min<int64_t>(static_cast<int64_t>(std::floor(m2)), (d + 1) * s2);
    if (!modified && alpha >= 1) {
      // The whole lags at full resolution, only what lies between scaled.
      const long double between = sum(j2, m2, s2, f2) - whole(j2, m2, s2, f2);
      const long double z0 = z0of(f);
      nu = bm * z0 * z0 /
           (whole(j, bm, s, f) +
            between * static_cast<long double>(s) / static_cast<long double>(s2));
    } else {
      const long double z0 = z0of(f2);
      nu = m2 * z0 * z0 / sum(j2, m2, s2, f2);
    }
  }
  return std::isfinite(static_cast<double>(nu)) && nu > 0 ? static_cast<double>(nu) : 0;
}

// The key of a covariance table: S, F, alpha, d.
using TableKey = std::tuple<int64_t, int64_t, int, int>;

}  // namespace

double GreenhallEdf(int alpha, int d, int64_t m, bool modified, bool overlapping, int64_t n) {
  return GreenhallEdf(alpha, d, m, modified, overlapping, n, nullptr);
}

double GreenhallEdf(int alpha, int d, int64_t m, bool modified, bool overlapping, int64_t n,
                    const EdfTables* tables) {
  return EdfWith(
      alpha, d, m, modified, overlapping, n, [&](int64_t j, long double bm, int64_t s, int64_t f) {
        return BasicSum(j, bm, s, f, alpha, d, tables ? tables->Find(s, f, alpha, d, j) : nullptr);
      });
}

void EdfTables::Prepare(std::span<const EdfRequest> requests, int threads) {
  Plan(requests);
  ParallelFor(parts_.size(), static_cast<size_t>(std::max(threads, 1)), [&](size_t k) { Part(k); });
}

void EdfTables::Plan(std::span<const EdfRequest> requests) {
  // The tables each request's sums take, the longest of each kept.
  std::map<TableKey, int64_t> wanted;
  for (const EdfRequest& q : requests)
    EdfWith<true>(q.alpha, q.d, q.m, q.modified, true, q.n,
                  [&](int64_t j, long double, int64_t s, int64_t f) {
                    int64_t& most = wanted[{s, f, q.alpha, q.d}];
                    most = std::max(most, j);
                    return 1.0L;
                  });
  // Those whose covariances take many logarithms, in parts of lags on the threads.
  for (const auto& [key, j] : wanted) {
    const auto [s, f, alpha, d] = key;
    const int taken = f > 0 ? alpha : alpha + 2;  // the noise Sw is taken at
    const bool logs = taken == 1 || taken == -1 || taken == -3;
    const int64_t perLag = (2 * d + 1) *
                           (f < 0   ? -2 * f - 1
                            : f > 0 ? 3
                                    : 1) *
                           (logs ? kLogWork : 1);
    if ((j + 1) * perLag < kSharedWork) continue;
    std::vector<long double>& z = tables_[key];
    z.resize(static_cast<size_t>(j) + 1);
    const int64_t step = std::max<int64_t>(1, kSharedWork / 4 / perLag);
    for (int64_t from = 0; from <= j; from += step)
      parts_.push_back({&z, key, from, std::min(j + 1, from + step)});
  }
}

void EdfTables::Part(size_t k) {
  const TablePart& part = parts_[k];
  const auto [s, f, alpha, d] = part.key;
  for (int64_t i = part.from; i < part.to; ++i)
    (*part.z)[static_cast<size_t>(i)] = LagCovariance(i, s, f, alpha, d);
}

const std::vector<long double>* EdfTables::Find(int64_t s, int64_t f, int alpha, int d,
                                                int64_t j) const {
  const auto at = tables_.find({s, f, alpha, d});
  return at != tables_.end() && static_cast<int64_t>(at->second.size()) > j ? &at->second : nullptr;
}

double AllanEdf(int alpha, int64_t m, int64_t n, const EdfTables* tables) {
  return GreenhallEdf(alpha, 2, m, false, true, n, tables);
}

double ModifiedEdf(int alpha, int64_t m, int64_t n, const EdfTables* tables) {
  return GreenhallEdf(alpha, 2, m, true, true, n, tables);
}

double HadamardEdf(int alpha, int64_t m, int64_t n, const EdfTables* tables) {
  return GreenhallEdf(alpha, 3, m, false, true, n, tables);
}

double TotalEdf(int alpha, int64_t m, int64_t n, const EdfTables* tables) {
  if (m < 1 || n < 3) return 0;
  double b = 0, c = 0;
  switch (alpha) {
    case 0:
      b = 1.500, c = 0;
      break;
    case -1:
      b = 1.168, c = 0.222;
      break;
    case -2:
      b = 0.927, c = 0.358;
      break;
    default:
      return AllanEdf(alpha, m, n, tables);
  }
  // T ÷ τ: the record's readings over the factor.
  const double edf = b * static_cast<double>(n - 1) / static_cast<double>(m) - c;
  return edf > 0 ? edf : 0;
}

Interval ChiSquaredInterval(double sigma, double edf, double confidence) {
  Interval out;
  if (!(edf > 0) || !std::isfinite(edf) || !(confidence > 0 && confidence < 1) ||
      !std::isfinite(sigma))
    return out;
  using Policy = boost::math::policies::policy<
      boost::math::policies::domain_error<boost::math::policies::errno_on_error>,
      boost::math::policies::overflow_error<boost::math::policies::errno_on_error>,
      boost::math::policies::evaluation_error<boost::math::policies::errno_on_error>>;
  const boost::math::chi_squared_distribution<double, Policy> chi(edf);
  const double tail = (1 - confidence) / 2;
  const double upper = boost::math::quantile(chi, 1 - tail);
  const double lower = boost::math::quantile(chi, tail);
  if (!(upper > 0) || !(lower > 0) || !std::isfinite(upper) || !std::isfinite(lower)) return out;
  out.lo = sigma * std::sqrt(edf / upper);
  out.hi = sigma * std::sqrt(edf / lower);
  out.known = std::isfinite(out.lo) && std::isfinite(out.hi);
  return out;
}

}  // namespace readings
