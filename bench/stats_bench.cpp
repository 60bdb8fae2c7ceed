// The statistics of a measurement file of 1,000,000 stamped readings (what `citac stats`
// computes: counts, mean, deviation, extremes, Allan deviation), against the floor of reading
// the file once into memory and finding its line ends.
#include <cstdint>
#include <vector>

#include "bench/bench_files.h"
#include "viewer/measurement_stats.h"

namespace {

constexpr int kTrials = 7;
constexpr long kLines = 1000000;

bench::Trial Stats(const bench::MeasurementFile& file) {
  double start = bench::NowMs();
  viewer::MeasurementSeries series;
  viewer::ReadResult read = viewer::ReadMeasurements(viewer::FileSource(file.path), series);
  viewer::MeasurementSummary summary = viewer::Summarize(series);
  double ms = bench::NowMs() - start;
  if (read.status != viewer::ReadStatus::kOk || summary.count != file.lines ||
      summary.allan.empty())
    return {-1};
  return {ms};
}

}  // namespace

int main() {
  bench::MeasurementFile file(SIZE_MAX, kLines);
  std::vector<double> floor, stats;
  for (int i = 0; i < kTrials; ++i) {
    floor.push_back(bench::InChild([&] { return bench::Trial{bench::FloorMs(file.path)}; }).ms);
    stats.push_back(bench::InChild([&] { return Stats(file); }).ms);
  }
  bench::Figure("stats_ms", bench::Best(stats));
  bench::Figure("floor_ms", bench::Best(floor));
  bench::Figure("stats_ratio", bench::Best(stats) / bench::Best(floor));
  return 0;
}
