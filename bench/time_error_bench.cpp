// The time-error figures as `citac stats` takes them: MTIE and TIE rms at every octave factor
// of 10,000,000 phase points held in 64 bits (one run, as a gap-free log), against the floor of
// a plain pass over the points for each factor (the TIE sums alone), both on the shared
// threads and on one, by the general path and by the tiled one `citac stats` takes; then every
// factor 1..1000 of 1,000,000 points. Median of 5, paired.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "bench/bench_timing.h"
#include "readings/parallel.h"
#include "readings/time_error.h"

namespace {

constexpr int kRuns = 5;

// Every figure ends here, so that none is optimised away.
volatile double kept;

std::vector<int64_t> Walk(int64_t points) {
  std::mt19937_64 rng(7);
  std::normal_distribution<double> step(0, 1000);
  std::vector<int64_t> x(static_cast<size_t>(points));
  int64_t v = 0;
  for (int64_t& p : x) p = v += static_cast<int64_t>(step(rng)) + 40;
  return x;
}

std::vector<int64_t> Octaves(int64_t readings) {
  std::vector<int64_t> factors;
  for (int64_t m = 1; m <= readings; m *= 2) factors.push_back(m);
  return factors;
}

// Σ (x[i+m] − x[i])² for each factor, in blocks on the same threads: what any figure over
// every window must at least read.
double Floor(const std::vector<int64_t>& x, const std::vector<int64_t>& factors, size_t threads) {
  const int64_t n = static_cast<int64_t>(x.size());
  constexpr int64_t kBlock = 1 << 16;
  double total = 0;
  for (int64_t m : factors) {
    const int64_t terms = n - m, blocks = (terms + kBlock - 1) / kBlock;
    std::vector<double> sums(static_cast<size_t>(blocks));
    readings::ParallelFor(static_cast<size_t>(blocks), threads, [&](size_t b) {
      const int64_t from = static_cast<int64_t>(b) * kBlock, to = std::min(from + kBlock, terms);
      double s = 0;
      for (int64_t i = from; i < to; ++i) {
        const double d = readings::WrappedDifference{}(x[i + m], x[i]);
        s += d * d;
      }
      sums[b] = s;
    });
    for (double s : sums) total += s;
  }
  return total;
}

}  // namespace

int main() {
  const size_t cores = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 16);
  const std::vector<int64_t> x = Walk(10000000);
  const std::vector<readings::PhaseRun> runs = {{0, static_cast<int64_t>(x.size()) - 1}};
  const std::vector<int64_t> factors = Octaves(runs[0].readings);
  double sink = 0;
  auto octaves = [&](size_t threads) {
    readings::TimeErrorOptions options;
    options.threads = threads;
    const double start = bench::NowMs();
    const readings::TimeErrorResult r =
        readings::TimeErrorsAt<int64_t>(x, readings::WrappedDifference{}, runs, factors, options);
    const double ms = bench::NowMs() - start;
    if (r.status != readings::TimeErrorStatus::kOk) {
      std::fprintf(stderr, "%s\n", readings::TimeErrorText(r.status));
      std::exit(1);
    }
    sink += r.points.back().mtie;
    return ms;
  };
  // The tiled path `citac stats` takes for its octave factors.
  auto tiled = [&](size_t threads) {
    readings::TimeErrorOptions options;
    options.threads = threads;
    const double start = bench::NowMs();
    const readings::TimeErrorResult r = readings::TimeErrorsTiled<int64_t>(
        x, readings::WrappedDifference{}, runs, factors, options);
    const double ms = bench::NowMs() - start;
    sink += r.points.back().mtie;
    return ms;
  };
  auto floor = [&](size_t threads) {
    const double start = bench::NowMs();
    sink += Floor(x, factors, threads);
    return bench::NowMs() - start;
  };
  std::vector<double> all, allFloor, ratio, one, oneFloor, tiledAll, tiledRatio, tiledOne;
  octaves(cores);  // the pages touched and the helpers started
  for (int i = 0; i < kRuns; ++i) {
    all.push_back(octaves(cores));
    allFloor.push_back(floor(cores));
    ratio.push_back(all.back() / allFloor.back());
    tiledAll.push_back(tiled(cores));
    tiledRatio.push_back(tiledAll.back() / allFloor.back());
  }
  for (int i = 0; i < 3; ++i) {
    one.push_back(octaves(1));
    oneFloor.push_back(floor(1));
    tiledOne.push_back(tiled(1));
  }

  const std::vector<int64_t> small(x.begin(), x.begin() + 1000000);
  const std::vector<readings::PhaseRun> smallRuns = {{0, 999999}};
  std::vector<double> every;
  for (int i = 0; i < 3; ++i) {
    const double start = bench::NowMs();
    const readings::TimeErrorResult r = readings::TimeErrorsEvery<int64_t>(
        small, readings::WrappedDifference{}, smallRuns, 1000, {});
    every.push_back(bench::NowMs() - start);
    sink += r.points.back().tieRms;
  }

  bench::Figure("time_error_threads", static_cast<double>(cores));
  bench::Figure("time_error_octaves", static_cast<double>(factors.size()));
  bench::Figure("mtie_tie_octaves_10m_ms", bench::Median(all));
  bench::Figure("tie_floor_octaves_10m_ms", bench::Median(allFloor));
  bench::Figure("mtie_tie_floor_ratio", bench::Median(ratio));
  bench::Figure("mtie_tie_octaves_10m_one_thread_ms", bench::Median(one));
  bench::Figure("tie_floor_octaves_10m_one_thread_ms", bench::Median(oneFloor));
  bench::Figure("mtie_tie_tiled_octaves_10m_ms", bench::Median(tiledAll));
  bench::Figure("mtie_tie_tiled_floor_ratio", bench::Median(tiledRatio));
  bench::Figure("mtie_tie_tiled_octaves_10m_one_thread_ms", bench::Median(tiledOne));
  bench::Figure("mtie_tie_every_1000_1m_ms", bench::Median(every));
  kept = sink;
  return 0;
}
