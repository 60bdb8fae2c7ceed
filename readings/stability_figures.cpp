// The stability figures of a stretch from its phase (PhaseData), each from the terms whose
// samples are all there: a run of L readings on consecutive slots gives L − 2m + 1 Allan terms,
// L − 3m + 1 Hadamard ones and L − 3m + 2 modified ones; then the noise at each τ, and each
// figure's interval from its edf.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

#include "readings/parallel.h"
#include "readings/stability_bounds.h"
#include "readings/stats_phases.h"
#include "readings/time_error.h"

namespace readings {

namespace {

// The terms in blocks, every factor's terms of a block in one job: the block's phase is then
// read from memory once for all the factors whose terms reach little beyond it, and every
// thread has work to the end. The blocks are the same on any number of threads, and so are
// the sums.
struct Block {
  size_t factor;
  int64_t first, terms;  // in the phase
  double total = 0;
  int64_t terms3 = 0;  // of an Allan block: the Hadamard terms from the same place
  double total3 = 0;
};
struct Blocks {
  std::vector<Block> list;   // by block, then by factor
  std::vector<size_t> jobs;  // where each job's blocks begin, then the end
};

// The blocks of terms where a run of L readings gives L − span·m + extra terms.
Blocks BlocksOf(const PhaseData& d, int64_t span, int64_t extra) {
  Blocks b;
  constexpr int64_t kTerms = 1 << 14;
  for (auto [first, length] : d.runs)
    for (int64_t from = 0;; from += kTerms) {
      const size_t begin = b.list.size();
      for (size_t f = 0; f < d.factors.size(); ++f) {
        const int64_t t = length - span * d.factors[f] + extra;
        if (from < t)
          b.list.push_back({f, first + from, std::min(kTerms, t - from), 0,
                            std::clamp(length - 3 * d.factors[f] + 1 - from, int64_t{0}, kTerms)});
      }
      if (b.list.size() == begin) break;
      b.jobs.push_back(begin);
    }
  b.jobs.push_back(b.list.size());
  return b;
}

// The blocks of one job: each block's Σ d² over the differences of `Order` of the held values.
template <int Order, class T>
void SumJob(const T* p, const PhaseData& d, Blocks& blocks, size_t job) {
  if (job + 1 >= blocks.jobs.size()) return;
  if constexpr (std::is_same_v<std::remove_cv_t<T>, Wrapped>) {
    // A job's blocks that start at the same place have their factors summed side by side.
    std::vector<int64_t> m, terms;
    std::vector<double> totals;
    for (size_t i = blocks.jobs[job]; i < blocks.jobs[job + 1];) {
      size_t end = i;
      m.clear(), terms.clear();
      for (; end < blocks.jobs[job + 1] && blocks.list[end].first == blocks.list[i].first; ++end) {
        m.push_back(d.factors[blocks.list[end].factor]);
        terms.push_back(blocks.list[end].terms);
      }
      totals.resize(m.size());
      WrappedDifferenceSquares(Order, p + blocks.list[i].first, m.data(), terms.data(), m.size(),
                               totals.data());
      for (size_t k = i; k < end; ++k) blocks.list[k].total = totals[k - i];
      i = end;
    }
  } else {
    for (size_t i = blocks.jobs[job]; i < blocks.jobs[job + 1]; ++i) {
      Block& block = blocks.list[i];
      block.total = DifferenceSquares<Order>(p + block.first, d.factors[block.factor], block.terms);
    }
  }
}

// Each factor's sum of its blocks' totals, with its count of terms.
void TotalsOf(const PhaseData& d, const Blocks& blocks, std::vector<long double>& totals,
              std::vector<int64_t>& terms) {
  totals.assign(d.factors.size(), 0);
  terms.assign(d.factors.size(), 0);
  for (const Block& block : blocks.list) {
    totals[block.factor] += block.total;
    terms[block.factor] += block.terms;
  }
}

template <int Order>
void SumBlocks(PhaseData& d, Blocks& blocks, int threads, std::vector<long double>& totals,
               std::vector<int64_t>& terms) {
  VisitPhase(d, [&](const auto* p) {
    ParallelFor(blocks.jobs.size() - 1, threads,
                [&](size_t job) { SumJob<Order>(p, d, blocks, job); });
  });
  TotalsOf(d, blocks, totals, terms);
}

// A deviation at each factor from its Σ d² over `terms` differences of order 2 or 3 of the
// phase, a difference's variance being `scale`·m²·σ² (2 for the Allan, 6 for the Hadamard).
void Deviations(const PhaseData& d, const std::vector<long double>& totals,
                const std::vector<int64_t>& terms, long double scale,
                std::vector<StabilityPoint>& points, int64_t StabilityPoint::*count,
                long double StabilityPoint::*figure) {
  for (size_t f = 0; f < d.factors.size(); ++f) {
    StabilityPoint& point = points[f];
    point.*count = terms[f];
    const long double mm = static_cast<long double>(d.factors[f]);
    if (terms[f] > 0)
      point.*figure =
          std::sqrt(totals[f] / (scale * mm * mm * static_cast<long double>(terms[f]))) *
          d.fraction;
  }
}

// The phase modulo 2^64 takes both in one kernel: each Allan block with its Hadamard terms
// from the same place (`terms3`, none for the longest factors), the phase read once for both.
void PairedJob(const Wrapped* p, const PhaseData& d, Blocks& allan, size_t job) {
  std::vector<int64_t> m, terms2, terms3;
  std::vector<double> totals2, totals3;
  for (size_t i = allan.jobs[job]; i < allan.jobs[job + 1];) {
    const int64_t first = allan.list[i].first;
    m.clear(), terms2.clear(), terms3.clear();
    size_t end = i;
    for (; end < allan.jobs[job + 1] && allan.list[end].first == first; ++end) {
      m.push_back(d.factors[allan.list[end].factor]);
      terms2.push_back(allan.list[end].terms);
      terms3.push_back(allan.list[end].terms3);
    }
    totals2.resize(m.size());
    totals3.resize(m.size());
    WrappedSecondThirdSquares(p + first, m.data(), terms2.data(), terms3.data(), m.size(),
                              totals2.data(), totals3.data());
    for (size_t k = i; k < end; ++k) {
      allan.list[k].total = totals2[k - i];
      allan.list[k].total3 = totals3[k - i];
    }
    i = end;
  }
}

// The overlapping Allan deviation, second differences of the phase (its sums also the inner
// part of the total deviation's), and where asked the overlapping Hadamard deviation, third
// differences: in the same jobs, a Hadamard block reading mostly the phase the Allan block
// before it has just brought into the cache (the phase modulo 2^64 in one pass, PairedJob).
struct AllanPoints {
  explicit AllanPoints(const PhaseData& d) : d(d), allan(BlocksOf(d, 2, 1)) {
    paired = d.hadamard && d.form == PhaseForm::kWrapped;
    if (!paired) hadamard = d.hadamard ? BlocksOf(d, 3, 1) : Blocks{{}, {0}};
  }
  size_t Jobs() const {
    return paired ? allan.jobs.size() - 1 : std::max(allan.jobs.size(), hadamard.jobs.size()) - 1;
  }
  void Job(PhaseData& d, size_t job) {
    if (paired) return PairedJob(d.wrapped.data(), d, allan, job);
    VisitPhase(d, [&](const auto* p) {
      SumJob<2>(p, d, allan, job);
      SumJob<3>(p, d, hadamard, job);
    });
  }
  void Finish(std::vector<StabilityPoint>& points, std::vector<long double>& allanTotals) {
    if (paired)
      // The Hadamard blocks in the order their own list has them.
      for (const Block& block : allan.list)
        if (block.terms3 > 0)
          hadamard.list.push_back({block.factor, block.first, block.terms3, block.total3});
    std::vector<int64_t> terms;
    TotalsOf(d, allan, allanTotals, terms);
    Deviations(d, allanTotals, terms, 2, points, &StabilityPoint::adevTerms, &StabilityPoint::adev);
    if (!d.hadamard) return;
    std::vector<long double> totals;
    TotalsOf(d, hadamard, totals, terms);
    Deviations(d, totals, terms, 6, points, &StabilityPoint::hdevTerms, &StabilityPoint::hdev);
  }

  const PhaseData& d;
  Blocks allan, hadamard;
  bool paired = false;
};

// p[a] − p[b], exact: in 64 bits for the wrapped phase (every difference taken of it stays
// within ±2^62), in 128 for the wide one.
inline int64_t Minus(const Wrapped* p, int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(p[a].v) - static_cast<uint64_t>(p[b].v));
}
inline __int128 Minus(const __int128* p, int64_t a, int64_t b) {
  return p[a] - p[b];
}
inline double Minus(const double* p, int64_t a, int64_t b) {
  return p[a] - p[b];
}
inline double AsDouble(double v) {
  return v;
}
inline double AsDouble(int64_t v) {
  return static_cast<double>(v);
}
inline double AsDouble(__int128 v) {
  return ToDouble(v);
}

// The total deviation's terms beyond the Allan ones: those whose ends fall outside the stretch,
// taken from the phase reflected about the stretch's first and last samples. The reflection is
// of the stretch, not of a run: a term that reaches past a gap is left out as every other
// figure's is, so only the first run reflects at its start and only the last at its end.
struct TotalPoints {
  // The centres 1 … L − 1 of a run whose ends are not both inside: below m and above L − m,
  // in jobs of a bounded number of centres, so that the longest τ is shared out too.
  struct Job {
    size_t factor;
    size_t run;
    int64_t from, to;  // centres
    double total = 0;
    int64_t terms = 0;
  };

  explicit TotalPoints(const PhaseData& d) {
    if (!d.total) return;
    constexpr int64_t kCentres = 1 << 16;
    for (size_t f = 0; f < d.factors.size(); ++f) {
      const int64_t m = d.factors[f];
      for (size_t k = 0; k < d.runs.size(); ++k) {
        const int64_t l = d.runs[k].second;
        const bool left = k == 0, right = k + 1 == d.runs.size();
        const int64_t low = std::min(m - 1, l - 1);
        auto add = [&](int64_t from, int64_t to) {
          for (int64_t c = from; c <= to; c += kCentres)
            jobs.push_back({f, k, c, std::min(to, c + kCentres - 1)});
        };
        if (left) add(1, low);
        if (right) add(std::max(low + 1, l - m + 1), l - 1);
      }
    }
  }

  void Run(PhaseData& d, size_t j) {
    VisitPhase(d, [&](const auto* p) {
      Job& job = jobs[j];
      const int64_t m = d.factors[job.factor];
      const auto [first, l] = d.runs[job.run];
      const bool left = job.run == 0, right = job.run + 1 == d.runs.size();
      const auto* q = p + first;
      double total = 0;
      int64_t terms = 0;
      for (int64_t i = job.from; i <= job.to; ++i) {
        const int64_t a = i - m, b = i + m;
        if ((a < 0 && (!left || -a > l)) || (b > l && (!right || 2 * l - b < 0))) continue;
        // x*(a) − 2x(i) + x*(b) as differences: x*(a) = 2x(0) − x(−a) for a < 0,
        // x*(b) = 2x(L) − x(2L − b) for b > L.
        const auto lower = a >= 0 ? Minus(q, a, i) : Minus(q, 0, i) + Minus(q, 0, -a);
        const auto upper = b <= l ? Minus(q, b, i) : Minus(q, l, i) + Minus(q, l, 2 * l - b);
        const double v = AsDouble(lower + upper);
        total += v * v;
        ++terms;
      }
      job.total = total;
      job.terms = terms;
    });
  }

  void Finish(const PhaseData& d, std::vector<StabilityPoint>& points,
              const std::vector<long double>& allanTotals) const {
    if (!d.total) return;
    std::vector<long double> edge(d.factors.size(), 0);
    std::vector<int64_t> edgeTerms(d.factors.size(), 0);
    for (const Job& job : jobs) {
      edge[job.factor] += job.total;
      edgeTerms[job.factor] += job.terms;
    }
    for (size_t f = 0; f < d.factors.size(); ++f) {
      StabilityPoint& point = points[f];
      point.totdevTerms = point.adevTerms + edgeTerms[f];
      const long double mm = static_cast<long double>(d.factors[f]);
      if (point.totdevTerms > 0)
        point.totdev = std::sqrt((allanTotals[f] + edge[f]) /
                                 (2 * mm * mm * static_cast<long double>(point.totdevTerms))) *
                       d.fraction;
    }
  }

  std::vector<Job> jobs;
};

// The averages of the frequency over m slots end to end within each run, for the noise; the
// first kNoiseAverages of them tell it as well as all would (r1 to about ±0.01), in little
// memory beside the phase.
constexpr size_t kNoiseAverages = size_t{1} << 14;

// Into `out`, whose room the next τ takes again.
void AveragesOf(PhaseData& d, int64_t m, AverageRuns& out) {
  out.values.clear();
  out.starts.clear();
  out.values.reserve(std::min<size_t>(kNoiseAverages, static_cast<size_t>(d.count / m) + 1));
  VisitPhase(d, [&](const auto* p) {
    for (auto [first, length] : d.runs) {
      const int64_t blocks = length / m;
      if (blocks == 0) continue;
      out.starts.push_back(out.values.size());
      for (int64_t k = 0; k < blocks && out.values.size() < kNoiseAverages; ++k)
        out.values.push_back(static_cast<double>(Minus(p + first, (k + 1) * m, k * m)) /
                             static_cast<double>(m));
      if (out.values.size() >= kNoiseAverages) break;
    }
  });
}

// The modified Allan deviation and the time deviation: third differences of the running sum.
// Its terms are known from the plan, before the sum is there.
struct ModifiedPoints {
  ModifiedPoints(const PhaseData& d, std::vector<StabilityPoint>& points)
      : blocks(BlocksOf(d, 3, 2)) {
    std::vector<int64_t> terms(d.factors.size(), 0);
    for (const Block& block : blocks.list) terms[block.factor] += block.terms;
    for (size_t f = 0; f < d.factors.size(); ++f) points[f].mdevTerms = terms[f];
  }
  size_t Jobs() const { return blocks.jobs.size() - 1; }
  void Job(PhaseData& d, size_t job) {
    VisitPhase(d, [&](const auto* p) { SumJob<3>(p, d, blocks, job); });
  }
  void Finish(const PhaseData& d, std::vector<StabilityPoint>& points) const {
    std::vector<long double> totals;
    std::vector<int64_t> terms;
    TotalsOf(d, blocks, totals, terms);
    for (size_t f = 0; f < d.factors.size(); ++f) {
      StabilityPoint& point = points[f];
      const long double mm = static_cast<long double>(d.factors[f]);
      if (point.mdevTerms > 0) {
        point.mdev = std::sqrt(totals[f] / (2 * mm * mm * mm * mm *
                                            static_cast<long double>(point.mdevTerms))) *
                     d.fraction;
        point.tdev = static_cast<long double>(point.tau) * point.mdev / std::sqrt(3.0L);
      }
    }
  }

  Blocks blocks;
};

// Each figure's edf and its interval about a deviation of 1, for the factors asked: the
// deviation itself is not needed for them, only the noise and the terms, so the work runs
// beside the sums. One τ's may take far longer than the others'. The terms are taken as if of
// one run: the samples they take, N in Greenhall's terms. The covariances that would take a
// figure long are worked out ahead (`Tables`), shared out over the threads, before any
// figure's edf (`Figure`).
class EdfWork {
 public:
  EdfWork(const std::vector<StabilityPoint>& points, std::vector<size_t> factors, double confidence)
      : points_(points), factors_(std::move(factors)), confidence_(confidence) {
    std::vector<EdfRequest> requests;
    for (size_t f : factors_) {
      const StabilityPoint& p = points[f];
      const int64_t m = p.factor;
      if (p.adevTerms > 0) requests.push_back({p.alpha, 2, m, false, p.adevTerms + 2 * m});
      if (p.mdevTerms > 0) requests.push_back({p.alpha, 2, m, true, p.mdevTerms + 3 * m - 1});
      if (p.hdevTerms > 0) requests.push_back({p.alpha, 3, m, false, p.hdevTerms + 3 * m});
      // Those the total deviation's edf takes the Allan one for.
      if (p.totdevTerms > 0 && (p.alpha > 0 || p.alpha < -2))
        requests.push_back({p.alpha, 2, m, false, p.totdevTerms + 2});
    }
    tables_.Plan(requests);
    found_.resize(factors_.size() * 4);
  }
  size_t Tables() const { return tables_.Parts(); }
  void Table(size_t k) { tables_.Part(k); }
  size_t Figures() const { return found_.size(); }
  void Figure(size_t job) {
    const StabilityPoint& p = points_[factors_[job / 4]];
    const int64_t m = p.factor;
    Found& found = found_[job];
    switch (job % 4) {
      case 0:
        if (p.adevTerms > 0) found.edf = AllanEdf(p.alpha, m, p.adevTerms + 2 * m, &tables_);
        break;
      case 1:
        if (p.mdevTerms > 0) found.edf = ModifiedEdf(p.alpha, m, p.mdevTerms + 3 * m - 1, &tables_);
        break;
      case 2:
        if (p.hdevTerms > 0) found.edf = HadamardEdf(p.alpha, m, p.hdevTerms + 3 * m, &tables_);
        break;
      default:
        if (p.totdevTerms > 0) found.edf = TotalEdf(p.alpha, m, p.totdevTerms + 2, &tables_);
        break;
    }
    found.in = ChiSquaredInterval(1, found.edf, confidence_);
  }
  // Every figure's interval about its deviation, once the deviations are there.
  void Finish(std::vector<StabilityPoint>& points) const {
    for (size_t k = 0; k < factors_.size(); ++k) {
      StabilityPoint& p = points[factors_[k]];
      const Found* found = &found_[4 * k];
      p.adevBounds = Bounds(p.adev, p.adevTerms, found[0]);
      p.mdevBounds = Bounds(p.mdev, p.mdevTerms, found[1]);
      p.tdevBounds = Bounds(p.tdev, p.mdevTerms, found[1]);
      if (p.hdevTerms > 0) p.hdevBounds = Bounds(p.hdev, p.hdevTerms, found[2]);
      if (p.totdevTerms > 0) p.totdevBounds = Bounds(p.totdev, p.totdevTerms, found[3]);
    }
  }

 private:
  struct Found {
    double edf = 0;
    Interval in;
  };
  static FigureBounds Bounds(long double sigma, int64_t terms, const Found& found) {
    FigureBounds b;
    if (terms <= 0) return b;
    b.edf = found.edf;
    b.lo = sigma * found.in.lo;
    b.hi = sigma * found.in.hi;
    // A figure out of range has no interval.
    b.known = found.in.known && std::isfinite(b.lo) && std::isfinite(b.hi);
    return b;
  }

  const std::vector<StabilityPoint>& points_;
  const std::vector<size_t> factors_;
  const double confidence_;
  EdfTables tables_;
  std::vector<Found> found_;
};

// WrappedDifference's own, so that the time error's vector kernels take the phase.
struct WrappedPhaseDifference : WrappedDifference {
  double operator()(Wrapped a, Wrapped b) const { return WrappedDifference{}(a.v, b.v); }
};

// MTIE and TIE rms from the phase itself, the time error of each slot with the offset it is
// held without put back: a held unit is `fraction` × τ0 seconds, of frequency readings
// (x = Σ y τ0) as of phase ones.
// The jobs `beside` run beside its first pass where it takes one: whether they have run.
bool TimeErrorPoints(PhaseData& d, int threads, StatsReport& r, size_t besides,
                     const std::function<void(size_t)>& beside) {
  if (d.tau0 <= 0) {
    r.noTimeError = "no tau0 (give --tau0 SEC)";
    return false;
  }
  if (!std::isfinite(d.lean)) {
    r.noTimeError = "the frequency offset is out of range";
    return false;
  }
  std::vector<PhaseRun> runs;
  runs.reserve(d.runs.size());
  for (auto [first, length] : d.runs) runs.push_back({first, length});
  TimeErrorOptions options;
  options.scale = static_cast<double>(d.fraction * static_cast<long double>(d.tau0));
  options.lean = static_cast<double>(d.lean);
  options.tau0 = d.tau0;
  options.threads = static_cast<size_t>(std::max(threads, 1));
  options.besides = besides;
  options.beside = &beside;
  const size_t points = static_cast<size_t>(d.count) + 1;
  TimeErrorResult result;
  switch (d.form) {
    case PhaseForm::kWrapped:
      result = TimeErrorsTiled(std::span<const Wrapped>(d.wrapped.data(), points),
                               WrappedPhaseDifference{}, runs, d.factors, options);
      break;
    case PhaseForm::kWide:
      result = TimeErrorsTiled(std::span<const __int128>(d.wide.data(), points), WideDifference{},
                               runs, d.factors, options);
      break;
    case PhaseForm::kDouble:
      result = TimeErrorsTiled(std::span<const double>(d.real.data(), points), PlainDifference{},
                               runs, d.factors, options);
      break;
  }
  if (result.status != TimeErrorStatus::kOk) {
    r.noTimeError = TimeErrorText(result.status);
    return true;
  }
  for (size_t f = 0; f < result.points.size(); ++f) {
    StabilityPoint& point = r.points[f];
    point.mtie = result.points[f].mtie;
    point.tieRms = result.points[f].tieRms;
    point.timeErrorTerms = result.points[f].windows;
  }
  return true;
}

}  // namespace

namespace {

// The running sum in place, of integers exact in their own type (modulo 2^64 for `Wrapped`),
// in blocks: each block's total (reading the phase alone, beside other jobs that read it),
// then each block written from the totals before it. The phase in double, in one pass.
class RunningSum {
 public:
  RunningSum(PhaseData& d, int threads) : d_(d), n_(static_cast<size_t>(d.count)) {
    if (d.form == PhaseForm::kDouble) return;
    blocks_ = static_cast<size_t>(std::max(1, threads)) * 4;
    per_ = (n_ + 1 + blocks_ - 1) / blocks_;
    if (d.form == PhaseForm::kWide)
      wide_.assign(blocks_, 0);
    else
      wrapped_.assign(blocks_, 0);
  }
  // The blocks whose totals are taken before the sum is written.
  size_t Jobs() const { return blocks_; }
  void Total(size_t b) {
    if (d_.form == PhaseForm::kWide)
      wide_[b] = TotalOf(d_.wide.data(), b, __int128{0});
    else
      wrapped_[b] = TotalOf(d_.wrapped.data(), b, uint64_t{0});
  }
  // Once every block's total is taken and nothing reads the phase any more; with the jobs
  // `beside` (of which there are `besides`) on the same threads.
  void Write(int threads, size_t besides, const std::function<void(size_t)>& beside) {
    switch (d_.form) {
      case PhaseForm::kWide:
        WriteAs(d_.wide.data(), wide_, threads, besides, beside);
        break;
      case PhaseForm::kWrapped:
        WriteAs(d_.wrapped.data(), wrapped_, threads, besides, beside);
        break;
      case PhaseForm::kDouble: {
        double* q = d_.real.data();
        long double sum = 0;
        for (size_t i = 0; i <= n_; ++i) {
          const double p = q[i];
          q[i] = static_cast<double>(sum);
          sum += p;
        }
        d_.real.push_back(static_cast<double>(sum));
        ParallelFor(besides, threads, beside);
        break;
      }
    }
    d_.summed = true;
  }

 private:
  template <class Sum, class T>
  static Sum Value(const T& v) {
    if constexpr (std::is_same_v<T, Wrapped>)
      return static_cast<uint64_t>(v.v);
    else
      return v;
  }
  template <class T, class Sum>
  Sum TotalOf(const T* q, size_t b, Sum zero) const {
    Sum t = zero;
    for (size_t i = b * per_; i < std::min(n_ + 1, (b + 1) * per_); ++i) t += Value<Sum>(q[i]);
    return t;
  }
  template <class T, class Sum>
  void WriteAs(T* q, const std::vector<Sum>& totals, int threads, size_t besides,
               const std::function<void(size_t)>& beside) {
    std::vector<Sum> before(blocks_ + 1, 0);
    for (size_t b = 0; b < blocks_; ++b) before[b + 1] = before[b] + totals[b];
    ParallelFor(besides + blocks_, threads, [&](size_t b) {
      if (b < besides) return beside(b);
      b -= besides;
      Sum sum = before[b];
      for (size_t i = b * per_; i < std::min(n_ + 1, (b + 1) * per_); ++i) {
        const Sum p = Value<Sum>(q[i]);
        Wrap(q[i], static_cast<__int128>(sum));
        sum += p;
      }
    });
    Wrap(q[n_ + 1], static_cast<__int128>(before[blocks_]));
  }

  PhaseData& d_;
  const size_t n_;
  size_t blocks_ = 0, per_ = 0;
  std::vector<__int128> wide_;
  std::vector<uint64_t> wrapped_;
};

}  // namespace

void RunningSumInPlace(PhaseData& d, int threads) {
  RunningSum sum(d, threads);
  ParallelFor(sum.Jobs(), threads, [&](size_t b) { sum.Total(b); });
  sum.Write(threads, 0, [](size_t) {});
}

void StabilityFigures(PhaseData& d, int threads, StatsReport& r) {
  if (d.factors.empty())
    r.noTable = r.tausBelowTau0 + r.tausBeyond > 0 ? "no tau of the list gives a term"
                : d.count < 3                      ? "fewer than 3 readings"
                                                   : "no run of 2 readings without a gap";
  r.points.resize(d.factors.size());
  for (size_t f = 0; f < d.factors.size(); ++f) {
    r.points[f].factor = d.factors[f];
    r.points[f].tau = static_cast<double>(d.factors[f]) * (d.tau0 > 0 ? d.tau0 : 1);
  }
  // Every job that reads the phase before it is summed, in one: the noise at each τ (the
  // longest jobs, first), the Allan and Hadamard blocks, the total deviation's edges and the
  // running sum's block totals; no job waits for another's end.
  // The noise from the phase while it is one: by the lag-1 autocorrelation now, where there
  // are averages enough; else kept for B1, which waits for the modified deviation. Each
  // thread's averages in a room of its own that its next τ takes again.
  std::vector<AverageRuns> few(d.factors.size());
  auto noise = [&](size_t f) {
    thread_local AverageRuns averages;
    AveragesOf(d, d.factors[f], averages);
    if (averages.values.size() >= kLag1Least) {
      const NoiseEstimate e = IdentifyNoise(averages, d.factors[f]);
      r.points[f].alpha = e.alpha;
      r.points[f].noise = e.method;
    } else {
      few[f] = averages;
    }
  };
  AllanPoints allan(d);
  TotalPoints total(d);
  RunningSum sum(d, threads);
  const size_t noises = d.factors.size(), allans = allan.Jobs(), totals = total.jobs.size();
  const std::function<void(size_t)> phaseJob = [&](size_t job) {
    if (job < noises) return noise(job);
    job -= noises;
    if (job < allans) return allan.Job(d, job);
    job -= allans;
    if (job < totals) return total.Run(d, job);
    sum.Total(job - totals);
  };
  const size_t phaseJobs = noises + allans + totals + sum.Jobs();
  // MTIE and TIE rms over the phase before it is summed, with those jobs beside their first pass.
  if (!d.timeError || !TimeErrorPoints(d, threads, r, phaseJobs, phaseJob))
    ParallelFor(phaseJobs, threads, phaseJob);
  std::vector<long double> allanTotals;
  allan.Finish(r.points, allanTotals);
  total.Finish(d, r.points, allanTotals);
  ModifiedPoints modified(d, r.points);
  // The intervals of the factors whose noise is known now: their covariance tables beside the
  // running sum's writing, their edfs beside the modified deviation's sums.
  std::vector<size_t> known, later;
  for (size_t f = 0; f < d.factors.size(); ++f)
    (few[f].values.empty() && r.points[f].noise != NoiseMethod::kNone ? known : later).push_back(f);
  EdfWork early(r.points, known, d.confidence);
  sum.Write(threads, early.Tables(), [&](size_t k) { early.Table(k); });
  const size_t modifieds = modified.Jobs();
  ParallelFor(modifieds + early.Figures(), threads, [&](size_t job) {
    if (job < modifieds) return modified.Job(d, job);
    early.Figure(job - modifieds);
  });
  modified.Finish(d, r.points);
  // The others' noise by B1, which takes the modified deviation, then their intervals.
  for (size_t f : later) {
    StabilityPoint& p = r.points[f];
    const double ratio = p.adev > 0 && p.mdevTerms > 0
                             ? static_cast<double>((p.mdev * p.mdev) / (p.adev * p.adev))
                             : -1;
    const NoiseEstimate e = IdentifyNoise(few[f], p.factor, ratio);
    p.alpha = e.alpha;
    p.noise = e.method;
  }
  EdfWork rest(r.points, later, d.confidence);
  ParallelFor(rest.Tables(), threads, [&](size_t k) { rest.Table(k); });
  ParallelFor(rest.Figures(), threads, [&](size_t job) { rest.Figure(job); });
  early.Finish(r.points);
  rest.Finish(r.points);
}

}  // namespace readings
