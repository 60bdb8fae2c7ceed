#include "readings/time_error.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace {

using readings::PhaseRun;
using readings::TimeErrorOptions;
using readings::TimeErrorPoint;
using readings::TimeErrorResult;
using readings::TimeErrorStatus;

struct Expected {
  int64_t factor;
  double mtie, tieRms;
  int64_t windows;
};

struct HandCase {
  const char* name;
  std::vector<double> x;
  std::vector<PhaseRun> runs;
  TimeErrorOptions options;
  std::vector<Expected> expected;
};

const std::vector<HandCase>& HandCases() {
  static const std::vector<HandCase> cases = {
      {"ramp",
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
       {{0, 10}},
       {},
       {{1, 1, 1, 10}, {2, 2, 2, 9}, {4, 4, 4, 7}, {10, 10, 10, 1}, {11, 0, 0, 0}}},
      {"step",
       {0, 0, 0, 0, 5, 5, 5, 5},
       {{0, 7}},
       {},
       {{1, 5, std::sqrt(25.0 / 7), 7},
        {2, 5, std::sqrt(50.0 / 6), 6},
        {4, 5, 5, 4},
        {7, 5, 5, 1}}},
      {"sawtooth",
       {0, 1, 2, 0, 1, 2, 0, 1, 2},
       {{0, 8}},
       {},
       {{1, 2, std::sqrt(14.0 / 8), 8}, {2, 2, std::sqrt(16.0 / 7), 7}, {3, 2, 0, 6}}},
      // The jump of 100 lies across the gap: no window holds it.
      {"runs broken by a gap",
       {0, 10, 0, 100, 100},
       {{0, 2}, {3, 1}},
       {},
       {{1, 10, std::sqrt(200.0 / 3), 3}, {2, 10, 0, 1}, {3, 0, 0, 0}}},
      // A run of one point has no window at all.
      {"runs of a single point",
       {3, 9, 1, 4},
       {{0, 0}, {1, 1}, {3, 0}},
       {},
       {{1, 8, 8, 1}, {2, 0, 0, 0}}},
      {"seconds from nanoseconds, tau from the step",
       {0, 1, 2, 3, 4, 5, 6, 7, 8},
       {{0, 8}},
       {1e-9, 2, 1},
       {{4, 4e-9, 4e-9, 5}}},
  };
  return cases;
}

void ExpectPoints(const TimeErrorResult& got, const std::vector<Expected>& want) {
  ASSERT_EQ(got.status, TimeErrorStatus::kOk);
  ASSERT_EQ(got.points.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) {
    SCOPED_TRACE("m = " + std::to_string(want[k].factor));
    const TimeErrorPoint& p = got.points[k];
    EXPECT_EQ(p.factor, want[k].factor);
    EXPECT_EQ(p.windows, want[k].windows);
    EXPECT_NEAR(p.mtie, want[k].mtie, 1e-12 * want[k].mtie);
    EXPECT_NEAR(p.tieRms, want[k].tieRms, 1e-12 * want[k].tieRms);
  }
}

TEST(TimeErrorTest, HandCheckedSeries) {
  for (const HandCase& c : HandCases()) {
    SCOPED_TRACE(c.name);
    std::vector<int64_t> factors;
    for (const Expected& e : c.expected) factors.push_back(e.factor);
    ExpectPoints(readings::TimeErrorsAt<double>(c.x, readings::PlainDifference{}, c.runs, factors,
                                                c.options),
                 c.expected);
    ExpectPoints(readings::TimeErrorsTiled<double>(c.x, readings::PlainDifference{}, c.runs,
                                                   factors, c.options),
                 c.expected);
    // Every factor up to the largest: the asked ones among them.
    const TimeErrorResult every = readings::TimeErrorsEvery<double>(
        c.x, readings::PlainDifference{}, c.runs, factors.back(), c.options);
    ASSERT_EQ(every.status, TimeErrorStatus::kOk);
    ASSERT_EQ(every.points.size(), static_cast<size_t>(factors.back()));
    TimeErrorResult picked;
    for (int64_t m : factors) picked.points.push_back(every.points[static_cast<size_t>(m - 1)]);
    ExpectPoints(picked, c.expected);
    EXPECT_DOUBLE_EQ(picked.points[0].tau, static_cast<double>(factors[0]) * c.options.tau0);
  }
}

TEST(TimeErrorTest, BadFactorsAndRunsAreFailures) {
  const std::vector<double> x = {0, 1, 2, 3};
  const readings::PlainDifference diff;
  const std::vector<PhaseRun> good = {{0, 3}};
  struct Case {
    std::vector<PhaseRun> runs;
    std::vector<int64_t> factors;
    TimeErrorStatus status;
  };
  for (const Case& c : std::vector<Case>{
           {good, {1, 0}, TimeErrorStatus::kBadFactor},
           {good, {-3}, TimeErrorStatus::kBadFactor},
           {{{0, 4}}, {1}, TimeErrorStatus::kBadRun},
           {{{4, 0}}, {1}, TimeErrorStatus::kBadRun},
           {{{-1, 1}}, {1}, TimeErrorStatus::kBadRun},
           {{{2, INT64_MAX}}, {1}, TimeErrorStatus::kBadRun},
       }) {
    const TimeErrorResult r = readings::TimeErrorsAt<double>(x, diff, c.runs, c.factors, {});
    EXPECT_EQ(r.status, c.status) << readings::TimeErrorText(r.status);
    EXPECT_TRUE(r.points.empty());
    EXPECT_NE(std::string(readings::TimeErrorText(r.status)), "ok");
  }
  EXPECT_EQ(readings::TimeErrorsEvery<double>(x, diff, good, 0, {}).status,
            TimeErrorStatus::kBadFactor);
  const std::vector<PhaseRun> outside = {{1, 3}};
  EXPECT_EQ(readings::TimeErrorsEvery<double>(x, diff, outside, 2, {}).status,
            TimeErrorStatus::kBadRun);
  // A factor far beyond every run has no windows, and is no failure.
  const std::vector<int64_t> farFactor = {INT64_MAX};
  const TimeErrorResult far = readings::TimeErrorsAt<double>(x, diff, good, farFactor, {});
  ASSERT_EQ(far.status, TimeErrorStatus::kOk);
  EXPECT_EQ(far.points[0].windows, 0);
}

TEST(TimeErrorTest, ProgressCountsEveryWindowAndStops) {
  std::vector<double> x(20000);
  for (size_t i = 0; i < x.size(); ++i) x[i] = std::sin(static_cast<double>(i) * 0.01) * 1e3;
  const std::vector<PhaseRun> runs = {{0, 12000}, {12001, 7998}};
  const std::vector<int64_t> factors = {1, 2, 4, 8192, 10000};
  const readings::PlainDifference diff;
  for (bool every : {false, true}) {
    SCOPED_TRACE(every ? "every factor" : "the factors asked");
    readings::Progress progress;
    TimeErrorOptions options;
    options.progress = &progress;
    options.threads = 4;
    auto run = [&] {
      return every ? readings::TimeErrorsEvery<double>(x, diff, runs, 300, options)
                   : readings::TimeErrorsAt<double>(x, diff, runs, factors, options);
    };
    TimeErrorResult r = run();
    ASSERT_EQ(r.status, TimeErrorStatus::kOk);
    EXPECT_EQ(progress.Fraction(), 1.0);
    progress.Stop();
    r = run();
    EXPECT_EQ(r.status, TimeErrorStatus::kStopped);
    EXPECT_TRUE(r.points.empty());
  }
}

// The figures from their definition: every window's max − min and every pair's square, from
// the exact values.
std::vector<Expected> Straightforward(const std::vector<long double>& x,
                                      const std::vector<PhaseRun>& runs,
                                      const std::vector<int64_t>& factors) {
  std::vector<Expected> out;
  for (int64_t m : factors) {
    long double mtie = 0, squares = 0;
    int64_t windows = 0;
    for (const PhaseRun& run : runs)
      for (int64_t i = run.first; i + m <= run.first + run.readings; ++i) {
        long double hi = x[i], lo = x[i];
        for (int64_t k = i; k <= i + m; ++k) hi = std::max(hi, x[k]), lo = std::min(lo, x[k]);
        mtie = std::max(mtie, hi - lo);
        const long double d = x[i + m] - x[i];
        squares += d * d;
        ++windows;
      }
    out.push_back({m, static_cast<double>(mtie),
                   windows ? static_cast<double>(std::sqrt(squares / windows)) : 0.0, windows});
  }
  return out;
}

// A random walk with a drift, in runs of every length from one point to several blocks of
// the largest factor, with gaps between them (points no run holds).
struct Walk {
  std::vector<long double> exact;
  std::vector<PhaseRun> runs;
};
Walk RandomWalk(uint32_t seed, bool integral, long double scale = 1) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> step(0, 700);
  Walk w;
  long double x = 0;
  auto add = [&](int64_t points) {
    w.runs.push_back({static_cast<int64_t>(w.exact.size()), points - 1});
    for (int64_t i = 0; i < points; ++i) {
      const double s = step(rng) + 25;
      x += (integral ? std::round(s) : s) * scale;
      w.exact.push_back(x);
    }
    // A gap: a point no run holds, with a jump no window may see.
    w.exact.push_back(x += (integral ? 1e6 : 1e6 + 0.25) * scale);
  };
  for (int64_t points : {1, 2, 3, 17, 900, 4097, 9000, 5}) add(points);
  return w;
}

const std::vector<int64_t> kFactors = {1,    2,    3,    4,    5,    8,    31,   64,
                                       1000, 4095, 4096, 4097, 5000, 8191, 8999, 9000};

template <class T, class Diff>
void CheckAgainstDefinition(const std::vector<T>& x, const Diff& diff, const Walk& w,
                            double tolerance, double lean = 0) {
  const std::vector<Expected> want = Straightforward(w.exact, w.runs, kFactors);
  for (size_t threads : {1, 7}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    TimeErrorOptions options;
    options.threads = threads;
    options.lean = lean;
    const TimeErrorResult at = readings::TimeErrorsAt<T>(x, diff, w.runs, kFactors, options);
    ASSERT_EQ(at.status, TimeErrorStatus::kOk);
    ASSERT_EQ(at.points.size(), want.size());
    const TimeErrorResult every =
        readings::TimeErrorsEvery<T>(x, diff, w.runs, kFactors.back(), options);
    ASSERT_EQ(every.status, TimeErrorStatus::kOk);
    // The factors in another order, one twice.
    std::vector<int64_t> shuffled(kFactors.rbegin(), kFactors.rend());
    shuffled.push_back(kFactors[3]);
    const TimeErrorResult tiled = readings::TimeErrorsTiled<T>(x, diff, w.runs, shuffled, options);
    ASSERT_EQ(tiled.status, TimeErrorStatus::kOk);
    ASSERT_EQ(tiled.points.size(), shuffled.size());
    EXPECT_EQ(tiled.points.back().mtie, tiled.points[kFactors.size() - 4].mtie);
    for (size_t k = 0; k < want.size(); ++k) {
      SCOPED_TRACE("m = " + std::to_string(want[k].factor));
      for (const TimeErrorPoint* p :
           {&at.points[k], &every.points[static_cast<size_t>(want[k].factor - 1)],
            &tiled.points[kFactors.size() - 1 - k]}) {
        EXPECT_EQ(p->factor, want[k].factor);
        EXPECT_EQ(p->windows, want[k].windows);
        EXPECT_NEAR(p->mtie, want[k].mtie, tolerance * want[k].mtie);
        EXPECT_NEAR(p->tieRms, want[k].tieRms, 1e-12 * want[k].tieRms);
      }
    }
  }
}

TEST(TimeErrorTest, WrappedPhaseAgainstDefinition) {
  // Held modulo 2^64 from near its top, so that the values wrap inside the runs.
  const Walk w = RandomWalk(1, true);
  std::vector<int64_t> x;
  const __int128 base = (static_cast<__int128>(1) << 63) - 3000000;
  for (long double v : w.exact)
    x.push_back(static_cast<int64_t>(static_cast<uint64_t>(base + static_cast<__int128>(v))));
  CheckAgainstDefinition(x, readings::WrappedDifference{}, w, 0);
}

TEST(TimeErrorTest, WrappedPhaseWithDifferencesBeyond2To51AgainstDefinition) {
  // Steps of some 2^49, so that the long windows' differences reach beyond what the vectors
  // convert exactly by adding bits: those terms as the plain conversion rounds them.
  const Walk w = RandomWalk(7, true, std::ldexp(1.0L, 40));
  std::vector<int64_t> x;
  for (long double v : w.exact)
    x.push_back(static_cast<int64_t>(static_cast<uint64_t>(static_cast<__int128>(v))));
  CheckAgainstDefinition(x, readings::WrappedDifference{}, w, 1e-12);
}

TEST(TimeErrorTest, WidePhaseAgainstDefinition) {
  // Beyond 64 bits, each difference exact.
  const Walk w = RandomWalk(2, true);
  std::vector<__int128> x;
  const __int128 base = static_cast<__int128>(1) << 100;
  for (long double v : w.exact) x.push_back(base + static_cast<__int128>(v));
  CheckAgainstDefinition(x, readings::WideDifference{}, w, 0);
}

TEST(TimeErrorTest, ALeanPutsBackTheDriftTheSeriesIsHeldWithout) {
  // The walk's 25 a point of drift taken out of what is held, given back as the lean: the
  // figures of the walk itself, windows across blocks and pieces as well.
  const Walk w = RandomWalk(5, true);
  std::vector<int64_t> x;
  for (size_t i = 0; i < w.exact.size(); ++i)
    x.push_back(static_cast<int64_t>(w.exact[i]) - 25 * static_cast<int64_t>(i));
  CheckAgainstDefinition(x, readings::WrappedDifference{}, w, 0, 25);
}

TEST(TimeErrorTest, LongRunsAndManyShortOnesAgainstDefinition) {
  // Runs long enough to be split among several jobs, and thousands of short ones that share
  // jobs: every window counted once, none across a run's end.
  std::mt19937_64 rng(4);
  std::uniform_int_distribution<int> step(-900, 1000);
  std::vector<int64_t> x;
  std::vector<long double> exact;
  std::vector<PhaseRun> runs;
  int64_t v = 0;
  auto add = [&](int64_t points) {
    runs.push_back({static_cast<int64_t>(x.size()), points - 1});
    for (int64_t i = 0; i < points; ++i) {
      x.push_back(v += step(rng));
      exact.push_back(static_cast<long double>(v));
    }
    x.push_back(v += 5000000);
    exact.push_back(static_cast<long double>(v));
  };
  add(150000);
  for (int k = 0; k < 3000; ++k) add(1 + k % 9);
  add(70001);
  const std::vector<int64_t> factors = {1, 2, 3, 8, 17, 64};
  const std::vector<Expected> want = Straightforward(exact, runs, factors);
  for (size_t threads : {1, 5}) {
    TimeErrorOptions options;
    options.threads = threads;
    const TimeErrorResult at =
        readings::TimeErrorsAt<int64_t>(x, readings::WrappedDifference{}, runs, factors, options);
    const TimeErrorResult every =
        readings::TimeErrorsEvery<int64_t>(x, readings::WrappedDifference{}, runs, 64, options);
    const TimeErrorResult tiled = readings::TimeErrorsTiled<int64_t>(
        x, readings::WrappedDifference{}, runs, factors, options);
    ASSERT_EQ(at.status, TimeErrorStatus::kOk);
    ASSERT_EQ(every.status, TimeErrorStatus::kOk);
    ASSERT_EQ(tiled.status, TimeErrorStatus::kOk);
    for (size_t k = 0; k < want.size(); ++k) {
      SCOPED_TRACE("m = " + std::to_string(want[k].factor));
      for (const TimeErrorPoint* p :
           {&at.points[k], &every.points[static_cast<size_t>(want[k].factor - 1)],
            &tiled.points[k]}) {
        EXPECT_EQ(p->windows, want[k].windows);
        EXPECT_EQ(p->mtie, want[k].mtie);
        EXPECT_NEAR(p->tieRms, want[k].tieRms, 1e-12 * want[k].tieRms);
      }
    }
  }
}

TEST(TimeErrorTest, ASteepRampKeepsTheWindowsThatHoldADent) {
  // A climb of 1000 a point with little noise, a dent and a bump far apart: every block's own
  // extremes could beat the best window, those with the climb taken out only near the dent
  // and the bump, which must still be looked at point by point. Held as it climbs, held flat
  // with the climb as the lean, and falling.
  std::mt19937_64 rng(6);
  std::uniform_int_distribution<int> noise(-40, 40);
  const int64_t n = 9000;
  std::vector<long double> walk;
  for (int64_t i = 0; i < n; ++i)
    walk.push_back(
        static_cast<long double>(noise(rng) + (i == 3100 ? -70000 : 0) + (i == 7000 ? 30000 : 0)));
  const std::vector<PhaseRun> runs = {{0, n - 1}};
  const std::vector<int64_t> factors = {2048, 2500, 4000};
  struct Case {
    const char* name;
    int64_t held, lean, slope;  // x[i] = walk[i] + slope·i, held as walk[i] + held·i
  };
  for (const Case& c : {Case{"climbing", 1000, 0, 1000}, Case{"flat with the lean", 0, 1000, 1000},
                        Case{"falling", -1000, 0, -1000}}) {
    SCOPED_TRACE(c.name);
    std::vector<int64_t> x;
    std::vector<long double> exact;
    for (int64_t i = 0; i < n; ++i) {
      x.push_back(static_cast<int64_t>(walk[static_cast<size_t>(i)]) + c.held * i);
      exact.push_back(walk[static_cast<size_t>(i)] + static_cast<long double>(c.slope * i));
    }
    const std::vector<Expected> want = Straightforward(exact, runs, factors);
    TimeErrorOptions options;
    options.threads = 3;
    options.lean = static_cast<double>(c.lean);
    const TimeErrorResult tiled = readings::TimeErrorsTiled<int64_t>(
        x, readings::WrappedDifference{}, runs, factors, options);
    ASSERT_EQ(tiled.status, TimeErrorStatus::kOk);
    for (size_t k = 0; k < want.size(); ++k) {
      SCOPED_TRACE("m = " + std::to_string(want[k].factor));
      EXPECT_EQ(tiled.points[k].mtie, want[k].mtie);
      EXPECT_EQ(tiled.points[k].windows, want[k].windows);
    }
  }
}

TEST(TimeErrorTest, DoublePhaseAgainstDefinition) {
  Walk w = RandomWalk(3, false);
  std::vector<double> x;
  for (long double& v : w.exact) {
    x.push_back(static_cast<double>(v));
    v = x.back();  // the definition on the values held
  }
  CheckAgainstDefinition(x, readings::PlainDifference{}, w, 1e-12);
}

}  // namespace

namespace {

// The caller's jobs beside the tiled path's own: each runs once, with tiles, with none (every
// factor large), and where the call fails on its factors; the figures are as without them, and
// a job's exception comes out of the call.
TEST(TimeErrorTest, TheCallersJobsBesideRunOnceWhateverThePathDoes) {
  std::vector<int64_t> x(20000);
  std::mt19937_64 random(7);
  for (size_t i = 1; i < x.size(); ++i)
    x[i] = x[i - 1] + static_cast<int64_t>(random() % 201) - 100;
  const std::vector<PhaseRun> runs = {{0, 9000}, {9001, 10998}};
  const readings::WrappedDifference diff;
  const struct {
    const char* name;
    std::vector<int64_t> factors;
    TimeErrorStatus status;
  } cases[] = {
      {"small and large factors", {1, 2, 64, 1000, 4096}, TimeErrorStatus::kOk},
      {"large factors alone", {2048, 4096}, TimeErrorStatus::kOk},
      {"a bad factor", {4, 0}, TimeErrorStatus::kBadFactor},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TimeErrorOptions options;
    options.threads = 4;
    const TimeErrorResult alone =
        readings::TimeErrorsTiled<int64_t>(x, diff, runs, c.factors, options);
    std::vector<std::atomic<int>> ran(37);
    const std::function<void(size_t)> job = [&](size_t k) { ++ran[k]; };
    options.besides = ran.size();
    options.beside = &job;
    const TimeErrorResult beside =
        readings::TimeErrorsTiled<int64_t>(x, diff, runs, c.factors, options);
    for (size_t k = 0; k < ran.size(); ++k) EXPECT_EQ(ran[k], 1) << "job " << k;
    EXPECT_EQ(beside.status, c.status);
    ASSERT_EQ(beside.points.size(), alone.points.size());
    for (size_t k = 0; k < alone.points.size(); ++k) {
      EXPECT_EQ(beside.points[k].mtie, alone.points[k].mtie);
      EXPECT_EQ(beside.points[k].tieRms, alone.points[k].tieRms);
    }
    const std::function<void(size_t)> failing = [](size_t k) {
      if (k == 5) throw std::bad_alloc();
    };
    options.beside = &failing;
    EXPECT_THROW(readings::TimeErrorsTiled<int64_t>(x, diff, runs, c.factors, options),
                 std::bad_alloc);
  }
}

}  // namespace
