// Measurement files of 100 MB and 1 GB in the data window: the window built until its first
// draw, and until the count of its lines beside the screen's thread has ended, against the
// whole `wc -l` process on the same file and a buffered read that counts its line ends with
// memchr, in the same run, trial by trial; End; the peak resident memory; ten windows on one
// file, also each with its trend plot; the trend plot (F6) and the sigma-tau plot (F7) of the
// 1 GB file against the count, with what the plot holds, its peak while made and each zoom and
// pan step. Then the plots of a window of 80 x 25 cells on 1,000,000 readings: a frame of
// each, their opening and a zoom step.
// The files lie beside the benchmark (the build folder), not in a memory file system.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_files.h"
#include "platform/keys.h"
#include "platform/memory_screen.h"
#include "ui/program.h"
#include "ui/window.h"
#include "viewer/data_window.h"
#include "viewer/sigma_tau_plot.h"
#include "viewer/trend_plot.h"

namespace {

constexpr int kTrials = 5;

// The floor: the file read in pieces of 256 KB, its line ends counted with memchr.
bench::Trial MemchrFloor(const std::string& path, long lines) {
  double start = bench::NowMs();
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return {-1};
  std::unique_ptr<char[]> buffer(new char[256 * 1024]);
  long ends = 0;
  for (;;) {
    ssize_t got = read(fd, buffer.get(), 256 * 1024);
    if (got < 0) return {-1};
    if (got == 0) break;
    const char* p = buffer.get();
    const char* end = p + got;
    while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p))))) {
      ++ends;
      ++p;
    }
  }
  close(fd);
  double ms = bench::NowMs() - start;
  return {ends == lines ? ms : -1};
}

// The whole `wc -l` process, from its start to its end.
double WcMs(const std::string& path) {
  double start = bench::NowMs();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execlp("wc", "wc", "-l", path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return bench::NowMs() - start;
}

long PeakResidentBytes() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss * 1024L;
}

class Host : public ViewerHost {
 public:
  void ShowFileError(std::string_view) override { failed = true; }
  bool failed = false;
};

void Press(TApplication& app, uint16_t key) {
  TEvent e;
  e.what = evKeyDown;
  e.keyDown.keyCode = key;
  app.HandleEvent(e);
  app.Flush();
}

// Polls the window as idle time does, every millisecond, until its work has ended.
void AwaitWork(TApplication& app, TDataWindow& window) {
  while (window.Working()) {
    usleep(1000);
    Message(DeskTop, evBroadcast, cmCheckDataFiles, nullptr);
  }
  app.Flush();
}

std::string Stamp(long line) {
  const long t = line % 86400;
  char text[16];
  std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", t / 3600, t / 60 % 60, t % 60);
  return text;
}

struct Opened {
  double openMs = -1, countMs = -1, endMs = -1, plotMs = -1;
  double peakBytes = 0;
  double sigmaTauMs = -1, sigmaTauPeakBytes = 0;
  // The plot's own accounting: what it holds, and the most while it was made.
  double plotHeldBytes = 0, plotMadePeakBytes = 0;
  // Each + from the whole run to a slot a column, and a pan of half the width at each zoom.
  static constexpr int kMostZooms = 40;
  int zooms = 0;
  double zoomMs[kMostZooms] = {}, panMs[kMostZooms] = {};
};

// Runs `run` in a child of its own, so that every trial starts from the same clean heap and its
// peak memory is its own; a failed trial ends the benchmark.
template <class Run>
Opened InChild(Run run) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  pid_t pid = fork();
  if (pid == 0) {
    Opened got = run();
    ssize_t ignored = write(fds[1], &got, sizeof got);
    (void)ignored;
    _exit(0);
  }
  close(fds[1]);
  Opened got;
  if (read(fds[0], &got, sizeof got) != sizeof got) got = {};
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got.openMs < 0) {
    std::fprintf(stderr, "a trial failed\n");
    std::exit(1);
  }
  return got;
}

// One window on an 80 x 25 memory screen: open to the first picture, then End, then (with
// `plot`) F6 to the plot's first picture.
Opened OpenWindow(const bench::MeasurementFile& file, bool plot) {
  Opened got;
  platform::MemoryScreen screen(80, 25);
  TApplication app(screen);
  app.InitScreen();
  Host host;
  uint8_t count = 0;
  double start = bench::NowMs();
  auto* window = static_cast<TDataWindow*>(app.ValidView(new TDataWindow(file.path, count, host)));
  if (window) DeskTop->Insert(window);
  app.Flush();
  got.openMs = bench::NowMs() - start;
  if (!window || host.failed || screen.Text(1, 2, 7) != "0:00:00") return {};
  AwaitWork(app, *window);
  got.countMs = bench::NowMs() - start;
  if (window->Lines()->count != file.lines) return {};
  start = bench::NowMs();
  Press(app, kb::CtrlPgDn);
  got.endMs = bench::NowMs() - start;
  const std::string last = Stamp(file.lines - 1);
  if (screen.Text(1, 22, static_cast<int>(last.size())) != last) return {};
  if (plot) {
    start = bench::NowMs();
    Press(app, kb::F6);
    AwaitWork(app, *window);
    got.plotMs = bench::NowMs() - start;
    if (!window->PlotShown() || window->plot->Summary().count != file.lines) return {};
    got.peakBytes = static_cast<double>(PeakResidentBytes());
    TTrendPlot* plot = window->plot;
    got.plotHeldBytes = static_cast<double>(plot->Summary().BytesHeld());
    got.plotMadePeakBytes = static_cast<double>(plot->Summary().peakBytes);
    while (plot->PerColumn() > 1 && got.zooms < Opened::kMostZooms) {
      start = bench::NowMs();
      Press(app, platform::KeyCodeForChar('+'));
      got.zoomMs[got.zooms] = bench::NowMs() - start;
      start = bench::NowMs();
      plot->ScrollTo(plot->delta.x + plot->PlotWidth() / 2, 0);
      app.Flush();
      got.panMs[got.zooms++] = bench::NowMs() - start;
    }
    start = bench::NowMs();
    Press(app, kb::F7);
    AwaitWork(app, *window);
    got.sigmaTauMs = bench::NowMs() - start;
    if (!window->SigmaTauShown()) return {};
    got.sigmaTauPeakBytes = static_cast<double>(PeakResidentBytes());
    return got;
  }
  got.peakBytes = static_cast<double>(PeakResidentBytes());
  return got;
}

// Ten windows on one file, each drawn and sent to its end (with `plot`, its trend plot shown
// too): the peak resident memory in all.
double TenWindowsBytes(const bench::MeasurementFile& file, bool plot) {
  platform::MemoryScreen screen(80, 25);
  TApplication app(screen);
  app.InitScreen();
  Host host;
  uint8_t count = 0;
  for (int i = 0; i < 10; ++i) {
    auto* w = static_cast<TDataWindow*>(app.ValidView(new TDataWindow(file.path, count, host)));
    if (!w || host.failed) return -1;
    DeskTop->Insert(w);
    app.Flush();
    AwaitWork(app, *w);
    Press(app, kb::CtrlPgDn);
    if (plot) {
      Press(app, kb::F6);
      AwaitWork(app, *w);
      if (!w->PlotShown() || w->plot->Summary().count != file.lines) return -1;
    }
  }
  return static_cast<double>(PeakResidentBytes());
}

// The directory this benchmark lies in.
std::string OwnDirectory() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "/tmp";
  std::string s(path, static_cast<size_t>(n));
  return s.substr(0, s.rfind('/'));
}

struct Sized {
  double openMs, countMs, countRatio, wcMs, endMs, peakMb, limitMb, plotMs;
};

Sized Measure(const char* name, size_t bytes, bool plot) {
  bench::MeasurementFile file(bytes, LONG_MAX, OwnDirectory());
  MemchrFloor(file.path, file.lines);  // into the page cache
  std::vector<double> floor, open, counted, ratio, wcRatio, wc, end, peak, plotMs, plotPeak,
      sigmaMs, sigmaPeak;
  std::vector<double> plotRatio, plotFloorRatio, held, madePeak;
  std::vector<std::vector<double>> zoomMs, panMs;
  for (int i = 0; i < kTrials; ++i) {
    // Paired: the floors and the window one after the other, their ratios taken trial by trial.
    const double f = bench::InChild([&] { return MemchrFloor(file.path, file.lines); }).ms;
    const double w = WcMs(file.path);
    const Opened o = InChild([&] { return OpenWindow(file, false); });
    floor.push_back(f);
    open.push_back(o.openMs);
    counted.push_back(o.countMs);
    ratio.push_back(o.countMs / f);
    wcRatio.push_back(o.countMs / w);
    end.push_back(o.endMs);
    peak.push_back(o.peakBytes);
    wc.push_back(w);
    if (plot) {
      const Opened p = InChild([&] { return OpenWindow(file, true); });
      plotMs.push_back(p.plotMs);
      plotRatio.push_back(p.plotMs / o.countMs);
      plotFloorRatio.push_back(p.plotMs / f);
      plotPeak.push_back(p.peakBytes);
      held.push_back(p.plotHeldBytes);
      madePeak.push_back(p.plotMadePeakBytes);
      zoomMs.resize(static_cast<size_t>(p.zooms));
      panMs.resize(static_cast<size_t>(p.zooms));
      for (int z = 0; z < p.zooms; ++z) {
        zoomMs[static_cast<size_t>(z)].push_back(p.zoomMs[z]);
        panMs[static_cast<size_t>(z)].push_back(p.panMs[z]);
      }
      sigmaMs.push_back(p.sigmaTauMs);
      sigmaPeak.push_back(p.sigmaTauPeakBytes);
    }
  }
  const double mb = 1e6;
  Sized s{bench::Median(open),
          bench::Median(counted),
          bench::Median(ratio),
          bench::Median(wc),
          bench::Median(end),
          bench::Median(peak) / mb,
          16.0 * 1024 * 1024 / mb + static_cast<double>(file.size) / 100 / mb,
          bench::Median(plotMs)};
  const std::string n = name;
  bench::Figure((n + "_floor_ms").c_str(), bench::Median(floor));
  // The first screen, drawn before the count: within 20 ms at any size.
  bench::Figure((n + "_first_screen_ms").c_str(), s.openMs);
  bench::Figure((n + "_count_ms").c_str(), s.countMs);
  bench::Figure((n + "_count_per_floor").c_str(), s.countRatio);
  bench::Figure((n + "_wc_ms").c_str(), s.wcMs);
  // The count against the whole `wc -l` process, trial by trial: at most 1.5.
  bench::Figure((n + "_count_per_wc").c_str(), bench::Median(wcRatio));
  bench::Figure((n + "_end_ms").c_str(), s.endMs);
  bench::Figure((n + "_peak_rss_mb").c_str(), s.peakMb);
  bench::Figure((n + "_peak_rss_limit_mb").c_str(), s.limitMb);
  if (plot) {
    bench::Figure((n + "_plot_open_ms").c_str(), s.plotMs);
    bench::Figure((n + "_plot_per_count").c_str(), s.plotMs / s.countMs);
    // Trial by trial, the plot against the window's count of the file just before it.
    bench::Figure((n + "_plot_per_count_paired").c_str(), bench::Median(plotRatio));
    // Against the plain read of the file in the same trial: the plot costs about one pass.
    bench::Figure((n + "_plot_per_floor_paired").c_str(), bench::Median(plotFloorRatio));
    bench::Figure((n + "_plot_held_mb").c_str(), bench::Median(held) / mb);
    bench::Figure((n + "_plot_made_peak_mb").c_str(), bench::Median(madePeak) / mb);
    bench::Figure(
        (n + "_plot_bound_mb").c_str(),
        static_cast<double>(readings::TrendSummary::BoundBytes(static_cast<int64_t>(file.size))) /
            mb);
    double slowest = 0;
    for (size_t z = 0; z < zoomMs.size(); ++z) {
      const double zoom = bench::Median(zoomMs[z]), pan = bench::Median(panMs[z]);
      bench::Figure((n + "_plot_zoom" + std::to_string(z + 1) + "_ms").c_str(), zoom);
      bench::Figure((n + "_plot_pan" + std::to_string(z + 1) + "_ms").c_str(), pan);
      slowest = std::max({slowest, zoom, pan});
    }
    bench::Figure((n + "_plot_slowest_step_ms").c_str(), slowest);
    bench::Figure((n + "_plot_peak_rss_mb").c_str(), bench::Median(plotPeak) / mb);
    // F7 from the plot: the sigma-tau plot of the same lines, for information.
    bench::Figure((n + "_sigma_tau_open_ms").c_str(), bench::Median(sigmaMs));
    bench::Figure((n + "_sigma_tau_per_count").c_str(), bench::Median(sigmaMs) / s.countMs);
    bench::Figure((n + "_sigma_tau_peak_rss_mb").c_str(), bench::Median(sigmaPeak) / mb);
  }
  if (!plot) {
    std::vector<double> ten;
    for (int i = 0; i < 3; ++i)
      ten.push_back(InChild([&] {
                      Opened o;
                      o.peakBytes = TenWindowsBytes(file, false);
                      o.openMs = o.peakBytes < 0 ? -1 : 0;  // a failure fails the trial
                      return o;
                    }).peakBytes);
    bench::Figure((n + "_ten_windows_rss_mb").c_str(), bench::Median(ten) / mb);
    std::vector<double> tenPlots;
    for (int i = 0; i < 3; ++i)
      tenPlots.push_back(InChild([&] {
                           Opened o;
                           o.peakBytes = TenWindowsBytes(file, true);
                           o.openMs = o.peakBytes < 0 ? -1 : 0;
                           return o;
                         }).peakBytes);
    bench::Figure((n + "_ten_plots_rss_mb").c_str(), bench::Median(tenPlots) / mb);
  }
  std::fflush(stdout);
  return s;
}

constexpr int kFrames = 20;

struct PlotTimes {
  double open = 1e30, frame = 1e30, zoom = 1e30, sigmaOpen = 1e30, sigmaFrame = 1e30;
};

PlotTimes Plots(const bench::MeasurementFile& file) {
  PlotTimes best;
  auto lines = std::make_shared<TDataLines>();
  int longest = 0;
  if (readings::LoadDataLines(file.path, *lines, longest).status != readings::LoadStatus::kLoaded)
    std::exit(1);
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
  start = bench::NowMs();
  auto* sigma = new TSigmaTauPlot(r, nullptr, nullptr, *lines);
  best.sigmaOpen = bench::NowMs() - start;
  sigma->Hide();
  w->Insert(sigma);
  w->Insert(plot);
  DeskTop->Insert(w);
  app.Flush();
  if (plot->Summary().count != file.lines || plot->Columns() > plot->PlotWidth() ||
      sigma->Report().points.size() < 15)
    std::exit(1);
  for (int i = 0; i < kFrames; ++i) {
    start = bench::NowMs();
    plot->DrawView();
    app.Flush();
    best.frame = std::min(best.frame, bench::NowMs() - start);
    start = bench::NowMs();
    plot->ZoomIn();
    app.Flush();
    plot->ZoomOut();
    app.Flush();
    best.zoom = std::min(best.zoom, (bench::NowMs() - start) / 2);
  }
  if (!screen.Has("min 9999990.00 max 10000009.99")) std::exit(1);  // drawn, not hidden
  plot->Hide();
  sigma->Show();
  for (int i = 0; i < kFrames; ++i) {
    start = bench::NowMs();
    sigma->DrawView();
    app.Flush();
    best.sigmaFrame = std::min(best.sigmaFrame, bench::NowMs() - start);
  }
  if (!screen.Has("tau0 1 s  hodnot 1000000")) std::exit(1);
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  // `--gb1`: the 1 GB file alone, its count, F6 and F7.
  const bool gb1Only = argc > 1 && std::strcmp(argv[1], "--gb1") == 0;
  if (gb1Only) {
    Measure("gb1", 1000u * 1000 * 1000, true);
    return 0;
  }
  const Sized small = Measure("mb100", 100u * 1000 * 1000, false);
  const Sized large = Measure("gb1", 1000u * 1000 * 1000, true);
  // Milliseconds a megabyte at 1 GB against at 100 MB: 1 when the cost grows with the file.
  bench::Figure("count_linearity", (large.countMs / 1000) / (small.countMs / 100));
  {
    bench::MeasurementFile file(SIZE_MAX, 1000000);
    const PlotTimes t = Plots(file);
    bench::Figure("plot_ms", t.frame);
    bench::Figure("plot_open_ms", t.open);
    bench::Figure("plot_zoom_ms", t.zoom);
    bench::Figure("sigma_tau_ms", t.sigmaFrame);
    bench::Figure("sigma_tau_open_ms", t.sigmaOpen);
  }
  return 0;
}
