// Loading a 100 MB measurement file into the viewer's lines, against the floor of reading the
// file once into memory and finding its line ends, and the resident memory the lines add.
#include <vector>

#include "bench/bench_files.h"
#include "viewer/data_lines.h"

namespace {

constexpr int kTrials = 7;

// Milliseconds, and the resident memory added ÷ the file's size.
bench::Trial Load(const bench::MeasurementFile& file) {
  TDataLines lines;
  int longest = 0;
  long before = bench::ResidentBytes();
  double start = bench::NowMs();
  viewer::LoadResult result = viewer::LoadDataLines(file.path, lines, longest);
  double ms = bench::NowMs() - start;
  long after = bench::ResidentBytes();
  if (result.status != viewer::LoadStatus::kLoaded || lines.count != file.lines) return {-1};
  return {ms, static_cast<double>(after - before) / file.size};
}

}  // namespace

int main() {
  bench::MeasurementFile file(100u * 1000 * 1000);
  std::vector<double> floor, load, rss;
  for (int i = 0; i < kTrials; ++i) {
    floor.push_back(bench::InChild([&] { return bench::Trial{bench::FloorMs(file.path)}; }).ms);
    bench::Trial got = bench::InChild([&] { return Load(file); });
    load.push_back(got.ms);
    rss.push_back(got.other);
  }
  bench::Figure("floor_ms", bench::Best(floor));
  bench::Figure("load_ms", bench::Best(load));
  bench::Figure("load_ratio", bench::Best(load) / bench::Best(floor));
  bench::Figure("rss_ratio", bench::Median(rss));
  return 0;
}
