#pragma once
// The time-error figures of a phase series x (the time error of each reading, in the engine's
// units): at an averaging factor m, τ = m·τ0,
//   MTIE(τ)    the largest max − min over every window of m + 1 consecutive points of a run,
//   TIE rms(τ) sqrt of the mean of (x[i+m] − x[i])² over the same windows,
// each over its number of windows. A window never spans a gap: the series comes as gap-free
// runs, a run of L readings holding the L + 1 points x[first] .. x[first + L].
//
// The elements are of any type the engine holds the phase in (64 bits taken modulo 2^64,
// 128 bits, double); a difference functor gives a − b of two of them as a double, so that only
// differences of nearby points are ever rounded.
//
// Cost, with n the points of the runs:
//   TimeErrorsAt     any list of factors: each O(n), two to three reads of x a point (the
//                    running extremes of van Herk and Gil-Werman: blocks of m + 1 points, the
//                    suffix extremes of one block met with the prefix extremes of the next),
//                    and little memory: a piece of 4096 extremes a job, and for windows longer
//                    than that 32 bytes for each 4096 points. The 24 octave factors of 10^7
//                    points take some 0.8 s of one core, a few times the plain pass over the
//                    differences that TIE alone needs (bench/time_error_bench).
//   TimeErrorsEvery  every factor 1..M at once: n·M differences x[i+m] − x[i], each giving
//                    both figures (MTIE(m) = max(MTIE(m − 1), max |x[i+m] − x[i]|) within a
//                    run), exact to the one rounding of each difference. 10^6 points and
//                    M = 1000 is 10^9 differences, about a second of one core; it grows with
//                    M, so keep M to what a table shows.
// Both run on the shared threads of ParallelFor, give the same figures however many run, tell
// a Progress how far they got and stop when it is told to.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "readings/parallel.h"
#include "readings/progress.h"

namespace readings {

struct PhaseRun {
  int64_t first = 0;     // index of the run's first point
  int64_t readings = 0;  // L: the run holds L + 1 points
};

struct TimeErrorPoint {
  int64_t factor = 0;   // m
  double tau = 0;       // m·τ0, seconds
  double mtie = 0;      // seconds; 0 with no windows
  double tieRms = 0;    // seconds; 0 with no windows
  int64_t windows = 0;  // of m + 1 points within a run: the terms of both figures
};

enum class TimeErrorStatus {
  kOk,
  kBadFactor,      // a factor below 1
  kBadRun,         // a run reaching outside the series
  kShortOfMemory,  // nothing computed
  kStopped,        // the progress was told to stop; nothing computed
};
const char* TimeErrorText(TimeErrorStatus status);

struct TimeErrorResult {
  TimeErrorStatus status = TimeErrorStatus::kOk;
  std::vector<TimeErrorPoint> points;  // one a factor, in the order asked; empty on a failure
};

struct TimeErrorOptions {
  double scale = 1;    // seconds a unit of x
  double tau0 = 1;     // seconds a reading
  size_t threads = 0;  // 0: as the machine has cores, up to 16
  // Told the differences taken of all there are to take, and looked at between jobs.
  Progress* progress = nullptr;
  // Units of x a point added to x[i] as i·lean: a frequency offset that the series was held
  // without, taken in the differences alone.
  double lean = 0;
  // TimeErrorsTiled: the caller's own jobs beside(0 .. besides), each run once on the same
  // threads as the first pass, so that neither's end waits for the other's last job; the
  // first exception one throws is thrown from the call once every one has run.
  size_t besides = 0;
  const std::function<void(size_t)>* beside = nullptr;
};

// a − b of phase held in 64 bits modulo 2^64: right wherever the true difference is within
// ±2^63, however the values themselves wrapped.
struct WrappedDifference {
  double operator()(int64_t a, int64_t b) const {
    return static_cast<double>(
        static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)));
  }
};
struct WideDifference {
  double operator()(__int128 a, __int128 b) const {
    const __int128 d = a - b;
    const int64_t low = static_cast<int64_t>(d);
    // Converting 128 bits is a library call; most differences fit 64.
    return low == d ? static_cast<double>(low) : static_cast<double>(d);
  }
};
namespace time_error_detail {
// Elements of 64 bits whose differences are WrappedDifference's: the vector kernels take them.
template <class T, class Diff>
constexpr bool kWraps64 = std::is_base_of_v<WrappedDifference, Diff> && sizeof(T) == 8 &&
                          !std::is_floating_point_v<T>;
}  // namespace time_error_detail
struct PlainDifference {
  double operator()(double a, double b) const { return a - b; }
};

namespace time_error_detail {

// A factor's point from its windows' largest span and sum of squares, in seconds.
inline void SetPoint(TimeErrorPoint& point, int64_t m, int64_t windows, double mtie,
                     long double squares, const TimeErrorOptions& options) {
  point.factor = m;
  point.tau = static_cast<double>(m) * options.tau0;
  point.windows = windows;
  if (windows > 0) {
    point.mtie = mtie * std::fabs(options.scale);
    point.tieRms = static_cast<double>(std::sqrt(squares / static_cast<long double>(windows))) *
                   std::fabs(options.scale);
  }
}

// Runs `work`, which fills `result`; a shortage of memory (or a list of factors beyond what a
// vector holds) leaves it empty and saying so.
template <class Work>
void Guarded(TimeErrorResult& result, Work&& work) {
  try {
    work();
  } catch (const std::bad_alloc&) {
    result.points.clear();
    result.status = TimeErrorStatus::kShortOfMemory;
  } catch (const std::length_error&) {
    result.points.clear();
    result.status = TimeErrorStatus::kShortOfMemory;
  }
}

}  // namespace time_error_detail

namespace time_error_detail {

// The caller's jobs beside a call's own: each once, whatever the call does.
class Besides {
 public:
  explicit Besides(const TimeErrorOptions& options)
      : n_(options.beside ? options.besides : 0), work_(options.beside), ran_(n_, 0) {}
  size_t Count() const { return n_; }
  void Run(size_t k) {
    ran_[k] = 1;
    try {
      (*work_)(k);
    } catch (...) {
      std::lock_guard<std::mutex> lock(m_);
      if (!error_) error_ = std::current_exception();
    }
  }
  // Those not run yet; then the first exception any of them threw.
  void Finish(size_t threads) {
    std::vector<size_t> left;
    for (size_t k = 0; k < n_; ++k)
      if (!ran_[k]) left.push_back(k);
    ParallelFor(left.size(), threads, [&](size_t i) { Run(left[i]); });
    if (error_) std::rethrow_exception(error_);
  }

 private:
  const size_t n_;
  const std::function<void(size_t)>* const work_;
  std::vector<char> ran_;
  std::mutex m_;
  std::exception_ptr error_;
};

// Window starts are handed out in units: a piece of one block's starts, at most kPiece of them.
// A job takes units worth about kJob starts.
constexpr int64_t kPiece = 4096;
constexpr int64_t kJob = 1 << 16;

struct Extremes {
  double max = -std::numeric_limits<double>::infinity();
  double min = std::numeric_limits<double>::infinity();
  void Add(double v) {
    max = std::max(max, v);
    min = std::min(min, v);
  }
  void Add(const Extremes& e, double shift) {
    max = std::max(max, e.max + shift);
    min = std::min(min, e.min + shift);
  }
};

// One factor over one run: blocks of w = m + 1 points from the run's first, pieces of p points.
struct RunPlan {
  int64_t first = 0, points = 0, windows = 0;
  int64_t w = 1, piece = 1, piecesPerBlock = 1, blocks = 0;  // blocks holding window starts
  int64_t units = 0;
};
RunPlan PlanRun(const PhaseRun& run, int64_t m);

// A job takes the units from (run0, unit0) up to, not with, (run1, unit1), across runs, so
// that many short runs make few jobs.
struct Job {
  size_t run0;
  int64_t unit0;
  size_t run1;
  int64_t unit1;
};
std::vector<Job> PlanJobs(std::span<const PhaseRun> runs, int64_t m);

// With more than one piece a block: each block's extremes of the pieces before and after each
// piece, relative to the block's first point, blocks 0..blocks (the last for prefixes); kept
// for those runs alone, found by the run's index.
struct PieceTable {
  std::vector<std::pair<size_t, size_t>> at;  // run, its first entry; by run
  std::vector<Extremes> before, after;
  size_t Of(size_t run) const {
    return std::lower_bound(at.begin(), at.end(), std::pair<size_t, size_t>(run, 0))->second;
  }
};

TimeErrorStatus Check(std::span<const PhaseRun> runs, int64_t size,
                      std::span<const int64_t> factors);
size_t Threads(size_t asked);

template <class T, class Diff>
void PieceExtremes(const T* x, const Diff& diff, double lean, size_t r, const RunPlan& plan,
                   PieceTable& table, size_t threads) {
  const int64_t blocks = plan.blocks + 1, per = plan.piecesPerBlock;
  const size_t items = static_cast<size_t>(blocks * per), base = table.before.size();
  table.at.emplace_back(r, base);
  table.before.resize(base + items);
  table.after.resize(base + items);
  std::vector<Extremes> own(items);
  const int64_t end = plan.first + plan.points;
  ParallelFor(items, threads, [&](size_t item) {
    const int64_t b = static_cast<int64_t>(item) / per, q = static_cast<int64_t>(item) % per;
    const int64_t origin = plan.first + b * plan.w;
    const int64_t from = origin + q * plan.piece;
    const int64_t to = std::min({from + plan.piece, origin + plan.w, end});
    Extremes e;
    for (int64_t i = from; i < to; ++i)
      e.Add(diff(x[i], x[origin]) + static_cast<double>(i - origin) * lean);
    own[item] = e;
  });
  for (int64_t b = 0; b < blocks; ++b) {
    const size_t at = static_cast<size_t>(b * per);
    Extremes run;
    for (size_t q = 0; q < static_cast<size_t>(per); ++q) {
      table.before[base + at + q] = run;
      run.Add(own[at + q], 0);
    }
    run = Extremes{};
    for (size_t q = static_cast<size_t>(per); q-- > 0;) {
      table.after[base + at + q] = run;
      run.Add(own[at + q], 0);
    }
  }
}

struct UnitFigures {
  double mtie = 0, squares = 0;
  int64_t windows = 0;
};

// The windows starting in piece p of block j: the suffix extremes of block j from each start
// met with the prefix extremes of block j + 1 up to the point before it. `before` and `after`
// are the run's entries of the piece table, when it has more than one piece a block.
template <class T, class Diff>
void Unit(const T* x, const Diff& diff, double lean, const RunPlan& plan, int64_t m, int64_t unit,
          const Extremes* before, const Extremes* after, Extremes* suffix, UnitFigures& out) {
  const int64_t per = plan.piecesPerBlock;
  const int64_t j = unit / per, p = unit % per;
  const int64_t origin = plan.first + j * plan.w, next = origin + plan.w;
  const int64_t s0 = p * plan.piece, pieceEnd = std::min(s0 + plan.piece, plan.w);
  const int64_t s1 = std::min(pieceEnd, plan.windows - j * plan.w);
  // Block j holds every point of the piece: a start in it means a whole window after it.
  Extremes run = per > 1 ? after[j * per + p] : Extremes{};
  for (int64_t s = pieceEnd - 1; s >= s0; --s) {
    run.Add(diff(x[origin + s], x[origin]) + static_cast<double>(s) * lean);
    suffix[s - s0] = run;
  }
  Extremes prefix;
  const double w = static_cast<double>(plan.w);
  if (per > 1 && p > 0) prefix.Add(before[(j + 1) * per + p], diff(x[next], x[origin]) + w * lean);
  double best = out.mtie, squares = 0;
  for (int64_t s = s0; s < s1; ++s) {
    const Extremes& later = suffix[s - s0];
    best = std::max(best, std::max(later.max, prefix.max) - std::min(later.min, prefix.min));
    const double d = diff(x[origin + s + m], x[origin + s]) + static_cast<double>(m) * lean;
    squares += d * d;
    if (s + 1 < s1) prefix.Add(diff(x[next + s], x[origin]) + (w + static_cast<double>(s)) * lean);
  }
  out.mtie = best;
  out.squares += squares;
  out.windows += s1 - s0;
}

}  // namespace time_error_detail

// MTIE and TIE rms at each of `factors` (each at least 1, in any order).
template <class T, class Diff>
TimeErrorResult TimeErrorsAt(std::span<const T> x, const Diff& diff, std::span<const PhaseRun> runs,
                             std::span<const int64_t> factors, const TimeErrorOptions& options) {
  namespace d = time_error_detail;
  TimeErrorResult result;
  result.status = d::Check(runs, static_cast<int64_t>(x.size()), factors);
  if (result.status != TimeErrorStatus::kOk) return result;
  const size_t threads = d::Threads(options.threads);
  Progress* const progress = options.progress;
  if (progress) {
    int64_t total = 0;
    for (int64_t m : factors)
      for (const PhaseRun& run : runs) total += m <= run.readings ? run.readings - m + 1 : 0;
    progress->Set(0, total);
  }
  time_error_detail::Guarded(result, [&] {
    for (int64_t m : factors) {
      if (progress && progress->Stopped()) break;
      d::PieceTable table;
      int64_t windows = 0;
      for (size_t r = 0; r < runs.size(); ++r) {
        const d::RunPlan plan = d::PlanRun(runs[r], m);
        if (plan.piecesPerBlock > 1)
          d::PieceExtremes(x.data(), diff, options.lean, r, plan, table, threads);
        windows += plan.windows;
      }
      const std::vector<d::Job> jobs = d::PlanJobs(runs, m);
      std::vector<d::UnitFigures> figures(jobs.size());
      ParallelFor(jobs.size(), threads, [&](size_t k) {
        if (progress && progress->Stopped()) return;
        const d::Job& job = jobs[k];
        std::vector<d::Extremes> suffix;
        for (size_t r = job.run0; r <= job.run1 && r < runs.size(); ++r) {
          const d::RunPlan plan = d::PlanRun(runs[r], m);
          const int64_t u0 = r == job.run0 ? job.unit0 : 0;
          const int64_t u1 = r == job.run1 ? job.unit1 : plan.units;
          if (u0 >= u1) continue;
          suffix.resize(std::max(suffix.size(), static_cast<size_t>(plan.piece)));
          const d::Extremes *before = nullptr, *after = nullptr;
          if (plan.piecesPerBlock > 1) {
            const size_t at = table.Of(r);
            before = table.before.data() + at;
            after = table.after.data() + at;
          }
          for (int64_t u = u0; u < u1; ++u)
            d::Unit(x.data(), diff, options.lean, plan, m, u, before, after, suffix.data(),
                    figures[k]);
        }
        if (progress) progress->Add(figures[k].windows);
      });
      double mtie = 0;
      long double squares = 0;
      for (const d::UnitFigures& f : figures) {
        mtie = std::max(mtie, f.mtie);
        squares += f.squares;
      }
      time_error_detail::SetPoint(result.points.emplace_back(), m, windows, mtie, squares, options);
    }
    if (progress && progress->Stopped()) {
      result.points.clear();
      result.status = TimeErrorStatus::kStopped;
    }
  });
  return result;
}

namespace time_error_detail {

// The tiled path: factors below kSmallBelow from tiles of kTileStarts window starts held in
// the cache, a factor's extremes from two windows of a power of two (max x[i..i+m] =
// max(W_h[i], W_h[i+m−h]), h the largest power of two up to m, each W_2h from W_h in place);
// the others from the extremes of blocks of kBlock points, a block of starts looked at point
// by point only where the extremes of all the points its windows reach could beat the best.
constexpr int64_t kTileStarts = 1 << 14;
constexpr int64_t kBlock = 1 << 10;
constexpr int64_t kSmallBelow = 2 * kBlock;

// The extremes of any range of blocks: level k holds those of 2^k blocks from each.
struct BlockRanges {
  std::vector<std::vector<double>> max, min;
  void Build(std::vector<double> hi, std::vector<double> lo);
  // Blocks a..b, a <= b.
  Extremes Of(int64_t a, int64_t b) const;
};

// Four sums and maxima side by side: a chain of one would wait on each addition.
struct Lanes {
  double best[4] = {0, 0, 0, 0}, squares[4] = {0, 0, 0, 0};
  double Best() const { return std::max(std::max(best[0], best[1]), std::max(best[2], best[3])); }
  double Squares() const { return (squares[0] + squares[1]) + (squares[2] + squares[3]); }
};

// A tile's steps. TileDouble: hi[i] = max(hi[i], hi[i + s]), lo[i] = min(lo[i], lo[i + s]) for
// i < upto. TileTerms: the windows at i < starts, max(hi[i], hi[i + o]) − min(lo[i], lo[i + o]),
// and the squares of at[i + mm] − at[i], term i in lane i mod 4 and the last ones in lane 0.
// TileDoubleTerms: both, where the window is the doubled range itself (o = 0), in one pass.
// Each lane's operations are the plain loop's, so that any vector width gives the same figures.
void TileDouble(double* hi, double* lo, size_t upto, size_t s);
void TileTerms(const double* hi, const double* lo, const double* at, size_t o, size_t mm,
               size_t starts, Lanes& lanes);
void TileDoubleTerms(double* hi, double* lo, size_t upto, size_t s, const double* at, size_t mm,
                     size_t starts, Lanes& lanes);
// A tile's values (x[k] − x[0]) + k·lean of a phase modulo 2^64 into v, hi and lo, four at a
// time where the machine's vectors convert as the plain loop does; the values it wrote.
size_t TileValues(const int64_t* x, size_t points, double lean, double* v, double* hi, double* lo);
// Σ (x[i + m] − x[i] + shift)² of a phase modulo 2^64 from `from` on, four terms at once in
// lanes i − from mod 4 where the machine's vectors round each as the plain loop does; the
// start where the plain loop is to go on (`from` where no vector took any).
int64_t WrappedSquares(const int64_t* x, int64_t m, int64_t from, int64_t to, double shift,
                       Lanes& lanes);

}  // namespace time_error_detail

// The same figures as TimeErrorsAt, the same to the rounding of x relative to each run's (or
// tile's) first point, in a fraction of its time for long lists of factors: the octave factors
// of 10^7 points read each point about twice for all the factors below 2048 together, and for
// each factor above once for TIE rms and a few points more for MTIE where x wanders (a ramp's
// blocks are bounded with its climb taken out, so that it reads few more).
template <class T, class Diff>
TimeErrorResult TimeErrorsTiled(std::span<const T> x, const Diff& diff,
                                std::span<const PhaseRun> runs, std::span<const int64_t> factors,
                                const TimeErrorOptions& options) {
  namespace d = time_error_detail;
  TimeErrorResult result;
  const size_t threads = d::Threads(options.threads);
  d::Besides besides(options);
  result.status = d::Check(runs, static_cast<int64_t>(x.size()), factors);
  if (result.status != TimeErrorStatus::kOk) {
    besides.Finish(threads);
    return result;
  }
  const double lean = options.lean;
  Progress* const progress = options.progress;
  time_error_detail::Guarded(result, [&] {
    std::vector<int64_t> sorted(factors.begin(), factors.end());
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    const size_t small = static_cast<size_t>(
        std::lower_bound(sorted.begin(), sorted.end(), d::kSmallBelow) - sorted.begin());
    const size_t count = sorted.size();
    std::vector<double> mtie(count, 0);
    std::vector<long double> squares(count, 0);
    std::vector<int64_t> windows(count, 0);
    int64_t total = 0;
    for (size_t f = 0; f < count; ++f)
      for (const PhaseRun& run : runs)
        if (sorted[f] <= run.readings) windows[f] += run.readings - sorted[f] + 1;
    for (int64_t w : windows) total += w;
    if (progress) progress->Set(0, total);

    // Small factors, a tile a job.
    if (small > 0) {
      const int64_t top = sorted[small - 1];
      struct Tile {
        size_t run;
        int64_t first, starts;
      };
      std::vector<Tile> tiles;
      for (size_t r = 0; r < runs.size(); ++r)
        for (int64_t a = 0; a < runs[r].readings && sorted[0] <= runs[r].readings;
             a += d::kTileStarts)
          tiles.push_back({r, runs[r].first + a, std::min(d::kTileStarts, runs[r].readings - a)});
      std::vector<double> best(tiles.size() * small, 0), sums(tiles.size() * small, 0);
      // The workers' rooms for v, hi and lo in one allocation, its pages faulted in by the
      // workers side by side: allocations of each worker's own waited on one another, a
      // millisecond or more at every worker's first tile. A worker takes the tiles in turn.
      // Kept from call to call on the calling thread: pages faulted in once.
      const size_t room = static_cast<size_t>(d::kTileStarts + top);
      const size_t workers = std::min(threads, tiles.size());
      thread_local std::unique_ptr<double[]> rooms;
      thread_local size_t roomsSize = 0;
      if (roomsSize < workers * 3 * room) {
        rooms.reset();
        roomsSize = 0;
        rooms.reset(new double[workers * 3 * room]);
        roomsSize = workers * 3 * room;
      }
      double* const roomsAt = rooms.get();  // the workers' own `rooms` are other threads'
      std::atomic<size_t> nextTile{0};
      // The caller's jobs first: the tiles, taken as the workers come free, even out the end.
      ParallelFor(besides.Count() + workers, threads, [&](size_t item) {
        if (item < besides.Count()) return besides.Run(item);
        const size_t worker = item - besides.Count();
        double* const v = roomsAt + worker * 3 * room;
        double* const hi = v + room;
        double* const lo = hi + room;
        for (size_t t; (t = nextTile.fetch_add(1)) < tiles.size();) {
          if (progress && progress->Stopped()) return;
          const Tile& tile = tiles[t];
          const int64_t a = tile.first, end = runs[tile.run].first + runs[tile.run].readings;
          const size_t points =
              static_cast<size_t>(std::min(a + tile.starts - 1 + top, end) - a + 1);
          size_t k = 0;
          if constexpr (d::kWraps64<T, Diff>)
            k = d::TileValues(reinterpret_cast<const int64_t*>(x.data()) + a, points, lean, v, hi,
                              lo);
          for (; k < points; ++k)
            v[k] = hi[k] = lo[k] =
                diff(x[a + static_cast<int64_t>(k)], x[a]) + static_cast<double>(k) * lean;
          int64_t h = 0, taken = 0;  // hi[i] = max v[i..i+h] while i + h < points
          for (size_t f = 0; f < small; ++f) {
            const int64_t m = sorted[f];
            const int64_t n = std::min(tile.starts, end - m - a + 1);
            if (n <= 0) break;
            // Doubled up to the largest power of two within m; the last step taken with the
            // terms where it gives the windows themselves (m a power of two).
            int64_t last = 0;
            while (2 * h + (h == 0) <= m) {
              if (last > 0)
                d::TileDouble(hi, lo, points - static_cast<size_t>(h), static_cast<size_t>(last));
              last = std::max<int64_t>(h, 1);
              h += last;
            }
            d::Lanes lanes;
            const size_t o = static_cast<size_t>(m - h), mm = static_cast<size_t>(m);
            const size_t starts = static_cast<size_t>(n), upto = points - static_cast<size_t>(h);
            if (last > 0 && o == 0) {
              d::TileDoubleTerms(hi, lo, upto, static_cast<size_t>(last), v, mm, starts, lanes);
            } else {
              if (last > 0) d::TileDouble(hi, lo, upto, static_cast<size_t>(last));
              d::TileTerms(hi, lo, v, o, mm, starts, lanes);
            }
            best[t * small + f] = lanes.Best();
            sums[t * small + f] = lanes.Squares();
            taken += n;
          }
          if (progress) progress->Add(taken);
        }
      });
      for (size_t t = 0; t < tiles.size(); ++t)
        for (size_t f = 0; f < small; ++f) {
          mtie[f] = std::max(mtie[f], best[t * small + f]);
          squares[f] += sums[t * small + f];
        }
    }

    // Large factors: TIE rms a pass each, in jobs of starts.
    if (small < count) {
      struct Pass {
        size_t factor, run;
        int64_t from, to;  // starts, from the run's first
        double squares = 0;
      };
      // By run and starts, then factor: a job takes every factor's pass over the same starts,
      // x[i] read from memory once for all of them. Each factor's passes keep their order.
      std::vector<Pass> passes;
      std::vector<size_t> jobs;  // where each job's passes begin, then the end
      for (size_t r = 0; r < runs.size(); ++r)
        for (int64_t from = 0; from <= runs[r].readings - sorted[small]; from += d::kJob) {
          jobs.push_back(passes.size());
          for (size_t f = small; f < count && from <= runs[r].readings - sorted[f]; ++f)
            passes.push_back(
                {f, r, from, std::min(from + d::kJob, runs[r].readings - sorted[f] + 1)});
        }
      jobs.push_back(passes.size());
      ParallelFor(jobs.size() - 1, threads, [&](size_t k) {
        if (progress && progress->Stopped()) return;
        for (size_t at = jobs[k]; at < jobs[k + 1]; ++at) {
          Pass& pass = passes[at];
          const int64_t m = sorted[pass.factor], base = runs[pass.run].first;
          const double shift = static_cast<double>(m) * lean;
          d::Lanes lanes;
          auto term = [&](int64_t i, double& sum) {
            const double dv = diff(x[base + i + m], x[base + i]) + shift;
            sum += dv * dv;
          };
          int64_t i = pass.from;
          if constexpr (d::kWraps64<T, Diff>)
            i = d::WrappedSquares(reinterpret_cast<const int64_t*>(x.data()) + base, m, i, pass.to,
                                  shift, lanes);
          for (; i + 4 <= pass.to; i += 4)
            for (int64_t lane = 0; lane < 4; ++lane) term(i + lane, lanes.squares[lane]);
          for (; i < pass.to; ++i) term(i, lanes.squares[0]);
          pass.squares = lanes.Squares();
          if (progress) progress->Add(pass.to - pass.from);
        }
      });
      for (const Pass& pass : passes) squares[pass.factor] += pass.squares;

      // MTIE: each run's blocks, then a job a factor and run.
      for (size_t r = 0; r < runs.size(); ++r) {
        if (progress && progress->Stopped()) break;
        const PhaseRun run = runs[r];
        if (run.readings < sorted[small]) continue;
        const int64_t first = run.first, points = run.readings + 1;
        const int64_t blocks = (points + d::kBlock - 1) / d::kBlock;
        auto at = [&](int64_t i) {  // i from the run's first
          return diff(x[first + i], x[first]) + static_cast<double>(i) * lean;
        };
        const size_t nb = static_cast<size_t>(blocks);
        std::vector<double> bhi(nb), blo(nb);
        ParallelFor(nb, threads, [&](size_t b) {
          d::Extremes e;
          const int64_t from = static_cast<int64_t>(b) * d::kBlock;
          for (int64_t i = from; i < std::min(from + d::kBlock, points); ++i) e.Add(at(i));
          bhi[b] = e.max;
          blo[b] = e.min;
        });
        // Where x climbs across a block by more than a tenth of a block's mean span (a ramp,
        // a frequency offset), the extremes of x with the run's mean slope c taken out as
        // well: a window's span is at most theirs over its points plus |c|·m, near a ramp's
        // true span where x's own extremes of the blocks it reaches are a block's climb above.
        const double slope = at(points - 1) / static_cast<double>(points - 1);
        long double spans = 0;
        for (size_t b = 0; b < nb; ++b) spans += bhi[b] - blo[b];
        const bool ramp = 10 * std::fabs(slope) * static_cast<double>(d::kBlock) >
                          static_cast<double>(spans / static_cast<long double>(nb));
        d::BlockRanges ranges, flat;
        ranges.Build(std::move(bhi), std::move(blo));
        if (ramp) {
          std::vector<double> fhi(nb), flo(nb);
          ParallelFor(nb, threads, [&](size_t b) {
            d::Extremes f;
            const int64_t from = static_cast<int64_t>(b) * d::kBlock;
            for (int64_t i = from; i < std::min(from + d::kBlock, points); ++i)
              f.Add(at(i) - slope * static_cast<double>(i));
            fhi[b] = f.max;
            flo[b] = f.min;
          });
          flat.Build(std::move(fhi), std::move(flo));
        }
        std::vector<double> found(count - small, 0);
        ParallelFor(count - small, threads, [&](size_t k) {
          const int64_t m = sorted[small + k];
          if (m > run.readings || (progress && progress->Stopped())) return;
          const int64_t lastStart = run.readings - m;
          const int64_t startBlocks = lastStart / d::kBlock + 1;
          std::vector<std::pair<double, int64_t>> bounds(static_cast<size_t>(startBlocks));
          for (int64_t b = 0; b < startBlocks; ++b) {
            const int64_t reach = std::min(b * d::kBlock + d::kBlock - 1, lastStart) + m;
            const d::Extremes e = ranges.Of(b, reach / d::kBlock);
            double bound = e.max - e.min;
            if (ramp) {
              const d::Extremes g = flat.Of(b, reach / d::kBlock);
              // Widened by far more than the roundings in x − c·i and its sums could take away.
              const double level = std::max({std::fabs(e.max), std::fabs(e.min), std::fabs(g.max),
                                             std::fabs(g.min)}) +
                                   std::fabs(slope) * static_cast<double>(reach);
              bound = std::min(bound, (g.max - g.min) + std::fabs(slope) * static_cast<double>(m) +
                                          1e-9 * level);
            }
            bounds[static_cast<size_t>(b)] = {bound, b};
          }
          std::sort(bounds.begin(), bounds.end(), std::greater<>());
          double top = 0;
          std::vector<d::Extremes> suffix(static_cast<size_t>(d::kBlock));
          for (const auto& [bound, b] : bounds) {
            if (bound <= top) break;
            const int64_t base = b * d::kBlock;
            d::Extremes tail;
            for (int64_t s = d::kBlock - 1; s >= 0; --s) {
              tail.Add(at(base + s));
              suffix[static_cast<size_t>(s)] = tail;
            }
            const int64_t starts = std::min(d::kBlock, lastStart - base + 1);
            int64_t block = -1, next = 0;
            d::Extremes prefix, middle;
            for (int64_t s = 0; s < starts; ++s) {
              const int64_t j = base + s + m, e = j / d::kBlock;
              if (e != block) {
                block = e;
                next = e * d::kBlock;
                prefix = d::Extremes{};
                middle = ranges.Of(b + 1, e - 1);
              }
              for (; next <= j; ++next) prefix.Add(at(next));
              const d::Extremes& later = suffix[static_cast<size_t>(s)];
              top = std::max(top, std::max({later.max, middle.max, prefix.max}) -
                                      std::min({later.min, middle.min, prefix.min}));
            }
          }
          found[k] = top;
        });
        for (size_t k = 0; k < count - small; ++k)
          mtie[small + k] = std::max(mtie[small + k], found[k]);
      }
    }
    if (progress && progress->Stopped()) {
      result.status = TimeErrorStatus::kStopped;
      return;
    }
    for (int64_t m : factors) {
      const size_t f =
          static_cast<size_t>(std::lower_bound(sorted.begin(), sorted.end(), m) - sorted.begin());
      time_error_detail::SetPoint(result.points.emplace_back(), m, windows[f], mtie[f], squares[f],
                                  options);
    }
  });
  besides.Finish(threads);
  return result;
}

// MTIE and TIE rms at every factor 1..maxFactor.
template <class T, class Diff>
TimeErrorResult TimeErrorsEvery(std::span<const T> x, const Diff& diff,
                                std::span<const PhaseRun> runs, int64_t maxFactor,
                                const TimeErrorOptions& options) {
  namespace d = time_error_detail;
  TimeErrorResult result;
  const int64_t one = 1;
  result.status = d::Check(
      runs, static_cast<int64_t>(x.size()),
      maxFactor >= 1 ? std::span<const int64_t>(&maxFactor, 1) : std::span<const int64_t>(&one, 0));
  if (maxFactor < 1) result.status = TimeErrorStatus::kBadFactor;
  if (result.status != TimeErrorStatus::kOk) return result;
  const size_t threads = d::Threads(options.threads);
  // Factors in chunks, a job each: one pass over every run for all of a chunk's factors, the
  // points x[i+m] of a chunk close together in the cache.
  constexpr int64_t kMostChunk = 64;
  const int64_t chunk =
      std::clamp<int64_t>(maxFactor / static_cast<int64_t>(threads * 4), 1, kMostChunk);
  const int64_t chunks = (maxFactor + chunk - 1) / chunk;
  Progress* const progress = options.progress;
  if (progress) {
    int64_t total = 0;
    for (const PhaseRun& run : runs) {
      const int64_t top = std::min(maxFactor, run.readings);  // Σ_{m ≤ top} (L − m + 1)
      total += top * (run.readings + 1) - top * (top + 1) / 2;
    }
    progress->Set(0, total);
  }
  time_error_detail::Guarded(result, [&] {
    // Each run's largest |x[i+m] − x[i]| for its own factors (those with a window in it):
    // its MTIE at m is the largest of them up to m, and the runs too short for m have no say.
    std::vector<int64_t> offsets(runs.size() + 1, 0);
    for (size_t r = 0; r < runs.size(); ++r)
      offsets[r + 1] = offsets[r] + std::min(maxFactor, runs[r].readings);
    std::vector<double> largest(static_cast<size_t>(offsets.back()), 0);
    std::vector<long double> squares(static_cast<size_t>(maxFactor) + 1, 0);
    std::vector<int64_t> windows(static_cast<size_t>(maxFactor) + 1, 0);
    ParallelFor(static_cast<size_t>(chunks), threads, [&](size_t c) {
      if (progress && progress->Stopped()) return;
      const int64_t m0 = 1 + static_cast<int64_t>(c) * chunk;
      const int64_t m1 = std::min(m0 + chunk, maxFactor + 1);
      const int64_t k = m1 - m0;
      double sum[kMostChunk] = {};
      const double lean = options.lean;
      for (size_t r = 0; r < runs.size(); ++r) {
        const T* p = x.data() + runs[r].first;
        const int64_t last = runs[r].readings;  // the run's points are p[0..last]
        double big[kMostChunk] = {};
        // Every factor of the chunk has a window at i while i + m1 − 1 <= last.
        int64_t i = 0;
        for (; i + m1 - 1 <= last; ++i)
          for (int64_t f = 0; f < k; ++f) {
            const double v = diff(p[i + m0 + f], p[i]) + static_cast<double>(m0 + f) * lean;
            big[f] = std::max(big[f], std::fabs(v));
            sum[f] += v * v;
          }
        for (; i + m0 <= last; ++i)
          for (int64_t f = 0; i + m0 + f <= last; ++f) {
            const double v = diff(p[i + m0 + f], p[i]) + static_cast<double>(m0 + f) * lean;
            big[f] = std::max(big[f], std::fabs(v));
            sum[f] += v * v;
          }
        int64_t taken = 0;
        for (int64_t f = 0; f < k && m0 + f <= last; ++f) {
          windows[static_cast<size_t>(m0 + f)] += last - (m0 + f) + 1;
          taken += last - (m0 + f) + 1;
          largest[static_cast<size_t>(offsets[r] + m0 + f - 1)] = big[f];
        }
        if (progress) progress->Add(taken);
      }
      for (int64_t f = 0; f < k; ++f) squares[static_cast<size_t>(m0 + f)] = sum[f];
    });
    if (progress && progress->Stopped()) {
      result.status = TimeErrorStatus::kStopped;
      return;
    }
    // A window of m + 1 points holds the pairs m apart and the windows of m points.
    std::vector<double> mtie(static_cast<size_t>(maxFactor) + 1, 0);
    for (size_t r = 0; r < runs.size(); ++r) {
      double run = 0;
      for (int64_t m = 1; offsets[r] + m - 1 < offsets[r + 1]; ++m) {
        run = std::max(run, largest[static_cast<size_t>(offsets[r] + m - 1)]);
        mtie[static_cast<size_t>(m)] = std::max(mtie[static_cast<size_t>(m)], run);
      }
    }
    result.points.resize(static_cast<size_t>(maxFactor));
    for (int64_t m = 1; m <= maxFactor; ++m) {
      const size_t at = static_cast<size_t>(m);
      time_error_detail::SetPoint(result.points[at - 1], m, windows[at], mtie[at], squares[at],
                                  options);
    }
  });
  return result;
}

}  // namespace readings
