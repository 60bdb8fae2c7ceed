// Opening a 100 MB measurement file in the viewer, against the floor of reading the file once
// into memory and finding its line ends: loading its lines alone, and building the whole data
// window until its first draw on the memory screen, with the resident memory that adds.
#include <vector>

#include "bench/bench_files.h"
#include "platform/memory_screen.h"
#include "ui/program.h"
#include "viewer/data_lines.h"
#include "viewer/data_window.h"

namespace {

constexpr int kTrials = 7;

bench::Trial Load(const bench::MeasurementFile& file) {
  TDataLines lines;
  int longest = 0;
  double start = bench::NowMs();
  viewer::LoadResult result = viewer::LoadDataLines(file.path, lines, longest);
  double ms = bench::NowMs() - start;
  if (result.status != viewer::LoadStatus::kLoaded || lines.count != file.lines) return {-1};
  return {ms};
}

class Host : public ViewerHost {
 public:
  void ShowFileError(std::string_view) override { failed = true; }
  bool failed = false;
};

// Milliseconds from building the window to its first picture on the screen, and the resident
// memory added ÷ the file's size.
bench::Trial Open(const bench::MeasurementFile& file) {
  platform::MemoryScreen screen(80, 25);
  TApplication app(screen);
  app.InitScreen();
  Host host;
  uint8_t count = 0;
  long before = bench::ResidentBytes();
  double start = bench::NowMs();
  auto* window = static_cast<TDataWindow*>(app.ValidView(new TDataWindow(file.path, count, host)));
  if (window) DeskTop->Insert(window);
  app.Flush();
  double ms = bench::NowMs() - start;
  long after = bench::ResidentBytes();
  if (!window || host.failed || window->Lines()->count != file.lines ||
      screen.Text(1, 2, 7) != "0:00:00")
    return {-1};
  return {ms, static_cast<double>(after - before) / file.size};
}

}  // namespace

int main() {
  bench::MeasurementFile file(100u * 1000 * 1000);
  std::vector<double> floor, load, open, rss;
  for (int i = 0; i < kTrials; ++i) {
    floor.push_back(bench::InChild([&] { return bench::Trial{bench::FloorMs(file.path)}; }).ms);
    load.push_back(bench::InChild([&] { return Load(file); }).ms);
    bench::Trial got = bench::InChild([&] { return Open(file); });
    open.push_back(got.ms);
    rss.push_back(got.other);
  }
  bench::Figure("floor_ms", bench::Best(floor));
  bench::Figure("load_ms", bench::Best(load));
  bench::Figure("load_ratio", bench::Best(load) / bench::Best(floor));
  bench::Figure("open_ms", bench::Best(open));
  bench::Figure("open_ratio", bench::Best(open) / bench::Best(floor));
  bench::Figure("rss_ratio", bench::Median(rss));
  return 0;
}
