// The statistics of a measurement file of 1,000,000 stamped readings (what `citac stats`
// computes: counts, mean, deviation, extremes, Allan deviation), against the floor of reading
// the file once into memory and finding its line ends; and the trend plot of the same file in
// a data window of 80 x 25 cells: one frame of the whole run, taking the readings from the
// window's lines, and a change of zoom.
#include <cstdint>
#include <memory>
#include <vector>

#include "bench/bench_files.h"
#include "platform/memory_screen.h"
#include "ui/program.h"
#include "ui/window.h"
#include "viewer/data_lines.h"
#include "viewer/measurement_stats.h"
#include "viewer/trend_plot.h"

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

constexpr int kFrames = 20;

struct PlotTimes {
  double open = 1e30, frame = 1e30, zoom = 1e30;
};

// Best of each over the frames of one trial.
PlotTimes Plot(const bench::MeasurementFile& file) {
  PlotTimes best;
  auto lines = std::make_shared<TDataLines>();
  int longest = 0;
  if (viewer::LoadDataLines(file.path, *lines, longest).status != viewer::LoadStatus::kLoaded)
    return {-1, -1, -1};
  platform::MemoryScreen screen(80, 27);  // a desktop of 80 x 25 between menu and status rows
  TApplication app(screen);
  app.InitScreen();
  auto* w = new TWindow(DeskTop->GetExtent(), "run.mer", 1);
  TScrollBar* h = w->StandardScrollBar(sbHorizontal | sbHandleKeyboard);
  TScrollBar* v = w->StandardScrollBar(sbVertical | sbHandleKeyboard);
  TRect r = w->GetExtent();
  r.Grow(-1, -1);
  double start = bench::NowMs();
  auto* plot = new TTrendPlot(r, h, v, lines);
  best.open = bench::NowMs() - start;
  w->Insert(plot);
  DeskTop->Insert(w);
  app.Flush();
  if (w->size.x != 80 || w->size.y != 25 ||
      plot->Series().Count() != static_cast<size_t>(file.lines) ||
      plot->Columns() > plot->PlotWidth())
    return {-1, -1, -1};
  for (int i = 0; i < kFrames; ++i) {
    start = bench::NowMs();
    plot->DrawView();
    app.Flush();
    best.frame = std::min(best.frame, bench::NowMs() - start);
    // In and out again, each a frame of its own with the columns worked out anew.
    start = bench::NowMs();
    plot->ZoomIn();
    app.Flush();
    plot->ZoomOut();
    app.Flush();
    best.zoom = std::min(best.zoom, (bench::NowMs() - start) / 2);
  }
  if (!screen.Has("min 9999990.00 max 10000009.99")) return {-1, -1, -1};  // drawn, not hidden
  return best;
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
  std::vector<double> open, frame, zoom;
  for (int i = 0; i < kTrials; ++i) {
    PlotTimes t{};
    bench::Trial got = bench::InChild([&] {
      t = Plot(file);
      return bench::Trial{t.frame, t.open};
    });
    frame.push_back(got.ms);
    open.push_back(got.other);
    zoom.push_back(bench::InChild([&] { return bench::Trial{Plot(file).zoom}; }).ms);
  }
  bench::Figure("plot_ms", bench::Best(frame));
  bench::Figure("plot_open_ms", bench::Best(open));
  bench::Figure("plot_zoom_ms", bench::Best(zoom));
  return 0;
}
