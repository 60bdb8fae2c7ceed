#include "viewer/data_window.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/keys.h"
#include "ui/program.h"
#include "viewer/sigma_tau_plot.h"
#include "viewer/trend_plot.h"

namespace {

// The whole desktop; a standard one's size where there is none.
TRect DeskTopExtent() {
  return DeskTop ? DeskTop->GetExtent() : TRect(0, 0, 80, 23);
}

// Ctrl+F: nothing else in the program takes it.
const uint16_t kFollowKey = platform::KeyCodeForChar('F' - '@');

int NextNumber(uint8_t& windowCount) {
  return ++windowCount;
}

// The reason shown on standard error when the program ends.
std::string Problem(const std::string& path, int error) {
  const char* why = error == ENODEV ? "not a regular file" : std::strerror(error);
  return path + ": " + why;
}

}  // namespace

TDataViewer::TDataViewer(const std::string& fileName, const TRect& bounds, TScrollBar* aHScrollBar,
                         TScrollBar* aVScrollBar, ViewerHost& host)
    : TScroller(bounds, aHScrollBar, aVScrollBar), Lines(std::make_shared<TDataLines>()) {
  growMode = gfGrowHiX | gfGrowHiY;
  const readings::LoadResult loaded = Lines->OpenFirst(fileName, kFirstCountBytes);
  longest = Lines->longest;
  switch (loaded.status) {
    case readings::LoadStatus::kLoaded:
      break;
    case readings::LoadStatus::kReadFailed:
      // What was read before the failure is shown; the operator learns it is not all.
      host.ShowFileError(Problem(fileName, loaded.error));
      break;
    case readings::LoadStatus::kOpenFailed:
    case readings::LoadStatus::kNoMemory:
      // Out of memory the window is refused as well: it could not be used safely.
      host.ShowFileError(Problem(fileName, loaded.error));
      Loaded = false;
      break;
  }
  SetLimit(longest, Lines->count);
}

void TDataViewer::Draw() {
  // A file rewritten since the last look is read again before a line of it shows, so that no
  // row mixes old and new; the window takes the new limits at its next look (CheckFile).
  if (!quiet && Lines->Sync(false) != readings::FileChange::kNone) changed = true;
  const auto color = static_cast<uint8_t>(GetColor(1));
  const int width = std::min(size.x, maxViewWidth);
  if (width <= 0) return;
  const size_t from = static_cast<size_t>(std::max(delta.x, 0));
  TDrawBuffer b;
  int r = 0;
  // One scan from the kept start before the top row hands on every visible line.
  Lines->ForLines(delta.y, size.y, [&](int64_t index, std::string_view text) {
    const int row = static_cast<int>(index - delta.y);
    for (; r < row; ++r) {
      b.MoveChar(0, ' ', color, width);
      WriteLine(0, r, width, 1, b);
    }
    b.MoveChar(0, ' ', color, width);
    // Bytes as they are: the screen shows each through the code page.
    if (text.size() > from) b.MoveStr(0, text.substr(from, width), color);
    WriteLine(0, r++, width, 1, b);
  });
  for (; r < size.y; ++r) {
    b.MoveChar(0, ' ', color, width);
    WriteLine(0, r, width, 1, b);
  }
}

bool TDataViewer::Valid(uint16_t) {
  return Loaded;
}

TDataWindow::TDataWindow(const std::string& fileName, uint8_t& windowCount, ViewerHost& host)
    : TWindow(DeskTopExtent(), fileName, NextNumber(windowCount)),
      host_(host),
      fileName_(fileName) {
  growMode = gfGrowHiX | gfGrowHiY;
  options |= ofSelectable | ofFramed | ofTileable;
  hScrollBar = StandardScrollBar(sbHorizontal | sbHandleKeyboard);
  vScrollBar = StandardScrollBar(sbVertical | sbHandleKeyboard);
  viewer = new TDataViewer(fileName, Interior(), hScrollBar, vScrollBar, host);
  Insert(viewer);
  if (viewer->Lines->Counting()) StartCount();
}

TDataWindow::~TDataWindow() {
  // Before the views go: the work holds the lines, never the window.
  work_.reset();
  stopped_.clear();
}

TRect TDataWindow::Interior() const {
  TRect r = GetExtent();
  r.Grow(-1, -1);
  return r;
}

void TDataWindow::HandleEvent(TEvent& event) {
  if (event.what == evBroadcast && event.message.command == cmCheckDataFiles) {
    Poll();
    return;  // every window takes it
  }
  // The file first, so that a key never acts on lines that are no longer there.
  if (event.what == evKeyDown && GetState(sfSelected)) CheckFile();
  if (event.what == evKeyDown && (work_ || Stopping())) {
    const uint16_t key = event.keyDown.keyCode;
    if (key == kb::Esc && work_) {
      StopWork();
      ClearEvent(event);
      return;
    }
    if (key == kb::F6 || key == kb::F7) {
      // One piece of work at a time: after the count, the plot asked for.
      if (workKind_ == Work::kCount) afterCount_ = key;
      ClearEvent(event);
      return;
    }
  }
  const bool moves = event.what & (evKeyDown | evMouseDown | evMouseWheel);
  TWindow::HandleEvent(event);
  if (moves && workKind_ == Work::kCount && viewer->GetState(sfVisible))
    toEnd_ =
        viewer->limit.y > viewer->size.y && viewer->delta.y >= viewer->limit.y - viewer->size.y;
  if (event.what != evKeyDown) return;
  if (event.keyDown.keyCode == kb::F6) {
    if (SigmaTauShown())
      ToggleSigmaTau();
    else
      TogglePlot();
    ClearEvent(event);
  } else if (event.keyDown.keyCode == kb::F7) {
    ToggleSigmaTau();
    ClearEvent(event);
  } else if (event.keyDown.keyCode == kFollowKey) {
    SetFollow(!follow_);
    ClearEvent(event);
  } else if (event.keyDown.keyCode == kb::Esc && PlotShown()) {
    TogglePlot();  // the plot took no Esc of its own (its cursor)
    ClearEvent(event);
  }
}

void TDataWindow::SetFollow(bool on) {
  follow_ = on;
  if (on) {
    CheckFile();
    // As a pager's follow: the last line at once, wherever the view was; CheckFile keeps it
    // there while the view stays at the end.
    viewer->ScrollTo(viewer->delta.x, viewer->Lines->count - viewer->size.y);
  }
  if (frame) frame->DrawView();
}

const std::string& TDataWindow::GetTitle(int maxSize) const {
  if (!follow_ && shownPercent_ < 0) return title;
  // The marks first: a long name is cut at its start, so that the marks and the name's end show.
  std::string marks;
  if (shownPercent_ >= 0)
    marks = std::string("[") + (workKind_ == Work::kCount ? "Nacitam " : "Pocitam ") +
            std::to_string(shownPercent_) + " %, Esc zastavi] ";
  if (follow_) marks += "[sleduje] ";
  const std::string_view kMark = marks;
  shownTitle_.assign(kMark);
  const size_t room = maxSize > static_cast<int>(kMark.size() + 3)
                          ? static_cast<size_t>(maxSize) - kMark.size()
                          : 0;
  if (title.size() <= room || room == 0)
    shownTitle_ += title;
  else
    shownTitle_ += "..." + title.substr(title.size() - (room - 3));
  return shownTitle_;
}

void TDataWindow::CheckFile() {
  // What the work reads stays as it is until the work has ended.
  if (work_ || Stopping()) return;
  const TDataLines& lines = *viewer->Lines;
  const bool atEnd = viewer->delta.y >= std::max(0, viewer->limit.y - viewer->size.y);
  readings::FileChange change = viewer->Lines->Sync(follow_);
  if (viewer->changed) change = readings::FileChange::kReloaded;
  viewer->changed = false;
  if (change == readings::FileChange::kNone) return;
  viewer->longest = lines.longest;
  // Only the view that shows holds the bars; the other keeps its limits for when it shows.
  viewer->SetLimit(lines.longest, lines.count);
  if (follow_ && atEnd) viewer->ScrollTo(viewer->delta.x, lines.count - viewer->size.y);
  viewer->DrawView();
  if (lines.Counting()) {
    // Read again from the start, as when it opened: its first lines show at once, the rest
    // is counted beside, and the plots are made again once the count has ended.
    toEnd_ = follow_ && atEnd;
    replotAfterCount_ = plot || sigmaTau;
    StartCount();
    return;
  }
  // The plot before the sigma-tau plot: at most one of them starts work, the one that shows.
  if (plot) {
    if (change == readings::FileChange::kReloaded || plotPartial_) {
      RebuildPlot();
    } else {
      const int64_t complete = lines.Complete();
      if (complete > plotLines_) plot->TakeLines(plotLines_, complete - plotLines_);
      plotLines_ = complete;
    }
  }
  RebuildSigmaTau();
}

bool TDataWindow::PlotShown() const {
  return plot && plot->GetState(sfVisible);
}

namespace {

// Only the view that shows holds the bars: the other neither sets them nor follows them.
void Park(TScroller* view) {
  view->Hide();
  view->hScrollBar = view->vScrollBar = nullptr;
}

}  // namespace

void TDataWindow::ShowView(TScroller* view) {
  view->hScrollBar = hScrollBar;
  view->vScrollBar = vScrollBar;
  view->Show();
  view->SetLimit(view->limit.x, view->limit.y);
  view->Select();
}

void TDataWindow::TogglePlot() {
  if (PlotShown()) {
    // Left, the plot is freed: its summary is made again the next time.
    Park(plot);
    ShowView(viewer);
    if (beforeSigmaTau_ == plot) beforeSigmaTau_ = nullptr;
    Destroy(plot);
    plot = nullptr;
    return;
  }
  if (!plot) {
    StartTrend(true);
    return;
  }
  Park(viewer);
  ShowView(plot);
}

void TDataWindow::NotePlotLines() {
  plotLines_ = viewer->Lines->count;
  plotPartial_ = plotLines_ > viewer->Lines->Complete();
}

void TDataWindow::RebuildPlot() {
  if (!PlotShown()) {
    // Made again when F6 next shows it, or F7 returns to it.
    if (plot && beforeSigmaTau_ == plot) {
      beforeSigmaTau_ = viewer;
      plotOwed_ = true;
    }
    Destroy(plot);
    plot = nullptr;
    return;
  }
  // The old plot shows until the new one takes its place.
  StartTrend(true);
}

void TDataWindow::RebuildSigmaTau() {
  if (!sigmaTau) return;
  // The figures are of the whole run: a hidden plot is made again when F7 next shows it.
  if (!SigmaTauShown()) {
    Destroy(sigmaTau);
    sigmaTau = nullptr;
    return;
  }
  StartSigmaTau();
}

bool TDataWindow::SigmaTauShown() const {
  return sigmaTau && sigmaTau->GetState(sfVisible);
}

void TDataWindow::ToggleSigmaTau() {
  if (SigmaTauShown()) {
    Park(sigmaTau);
    ShowView(beforeSigmaTau_ ? beforeSigmaTau_ : viewer);
    if (plotOwed_) StartTrend(true);
    plotOwed_ = false;
    return;
  }
  if (!sigmaTau) {
    StartSigmaTau();
    return;
  }
  beforeSigmaTau_ = PlotShown() ? static_cast<TScroller*>(plot) : viewer;
  Park(beforeSigmaTau_);
  ShowView(sigmaTau);
}

namespace {

// Work over every line whose scans report to `progress` and stop when it is stopped.
template <class Work>
auto WatchedScans(const TDataLines& lines, readings::Progress& progress, Work work) {
  progress.Set(0, lines.End());
  lines.Watch(&progress);
  auto result = work();
  lines.Watch(nullptr);
  return result;
}

// The trend plot's data work, beside the screen's thread; the screen's thread inserts the plot.
std::unique_ptr<TTrendPlot> BuildTrendPlot(const std::shared_ptr<TDataLines>& lines,
                                           const TRect& bounds, readings::Progress& progress) {
  std::unique_ptr<readings::TrendSummary> summary = readings::TrendSummary::Build(*lines, progress);
  if (!summary) return nullptr;  // stopped
  return std::make_unique<TTrendPlot>(bounds, nullptr, nullptr, lines, std::move(summary));
}

}  // namespace

void TDataWindow::Quiet() {
  viewer->quiet = work_ || Stopping();
}

void TDataWindow::StartCount() {
  std::shared_ptr<TDataLines> lines = viewer->Lines;
  work_ = std::make_unique<TBackgroundWork<readings::LoadResult>>(
      host_.Runner(), host_.NowMs(),
      [lines](readings::Progress& progress) { return lines->CountRest(progress); });
  workKind_ = Work::kCount;
  Quiet();
}

void TDataWindow::StartTrend(bool show) {
  std::shared_ptr<TDataLines> lines = viewer->Lines;
  const TRect bounds = viewer->GetBounds();
  work_ = std::make_unique<TBackgroundWork<std::unique_ptr<TTrendPlot>>>(
      host_.Runner(), host_.NowMs(), [lines, bounds](readings::Progress& progress) {
        return BuildTrendPlot(lines, bounds, progress);
      });
  workKind_ = Work::kTrend;
  showWhenDone_ = show;
  Quiet();
}

void TDataWindow::StartSigmaTau() {
  std::shared_ptr<TDataLines> lines = viewer->Lines;
  work_ = std::make_unique<TBackgroundWork<readings::StatsReport>>(
      host_.Runner(), host_.NowMs(),
      [lines](readings::Progress& progress) { return SigmaTauFigures(*lines, progress); });
  workKind_ = Work::kSigmaTau;
  showWhenDone_ = true;
  Quiet();
}

void TDataWindow::StopWork() {
  if (!work_) return;
  work_->Stop();
  const bool count = workKind_ == Work::kCount;
  stopped_.push_back(std::move(work_));
  workKind_ = Work::kNone;
  afterCount_ = 0;
  ShowProgress(-1);
  Quiet();
  if (count) {
    // A window of part of a file would pass for the whole of it: it closes.
    TEvent e;
    e.what = evCommand;
    e.message.command = cmClose;
    e.message.infoPtr = this;
    PutEvent(e);
  }
}

void TDataWindow::ShowProgress(int percent) {
  if (percent == shownPercent_) return;
  shownPercent_ = percent;
  if (frame) frame->DrawView();
}

void TDataWindow::TakeCounted() {
  TDataLines& lines = *viewer->Lines;
  const int before = lines.count, widest = lines.longest;
  lines.TakeCounted();
  if (lines.count == before && lines.longest == widest) return;
  viewer->longest = lines.longest;
  viewer->SetLimit(lines.longest, lines.count);
  if (toEnd_) viewer->ScrollTo(viewer->delta.x, lines.count - viewer->size.y);
  viewer->DrawView();
}

void TDataWindow::Poll() {
  // Stopped work ends soon after Esc; once it has, it is let go here, never waited for.
  std::erase_if(stopped_, [](const std::unique_ptr<BackgroundWork>& w) { return w->Done(); });
  Quiet();
  if (work_) {
    if (workKind_ == Work::kCount) TakeCounted();
    if (work_->Done()) {
      // The file is looked at next time, once what the work found shows.
      FinishWork();
      return;
    } else if (host_.NowMs() - work_->StartMs() >= kProgressAfterMs) {
      ShowProgress(work_->Progress().Percent());
    }
    return;
  }
  CheckFile();
}

void TDataWindow::FinishWork() {
  // Taken off first: a notice shown from here runs the event loop, whose idle time comes back.
  std::unique_ptr<BackgroundWork> work = std::move(work_);
  const Work kind = workKind_;
  workKind_ = Work::kNone;
  ShowProgress(-1);
  Quiet();
  switch (kind) {
    case Work::kCount: {
      const readings::LoadResult result =
          static_cast<TBackgroundWork<readings::LoadResult>&>(*work).Take();
      TDataLines& lines = *viewer->Lines;
      lines.FinishCount(result);
      viewer->longest = lines.longest;
      viewer->SetLimit(lines.longest, lines.count);
      if (toEnd_) viewer->ScrollTo(viewer->delta.x, lines.count - viewer->size.y);
      toEnd_ = false;
      viewer->DrawView();
      const uint16_t next = afterCount_;
      afterCount_ = 0;
      if (result.status != readings::LoadStatus::kLoaded) {
        // What was read before a failure is shown; out of memory the window cannot be used
        // safely, as when it could not open.
        host_.ShowFileError(Problem(fileName_, result.error));
        if (result.status == readings::LoadStatus::kNoMemory) {
          TEvent e;
          e.what = evCommand;
          e.message.command = cmClose;
          e.message.infoPtr = this;
          PutEvent(e);
          return;
        }
      }
      if (replotAfterCount_) {
        // The file was read again under the plots: they are made anew, the one that shows
        // first, as the file's changes make them.
        replotAfterCount_ = false;
        if (plot) RebuildPlot();
        RebuildSigmaTau();
        break;
      }
      if (next == kb::F6) TogglePlot();
      if (next == kb::F7) ToggleSigmaTau();
      break;
    }
    case Work::kTrend: {
      TTrendPlot* made =
          static_cast<TBackgroundWork<std::unique_ptr<TTrendPlot>>&>(*work).Take().release();
      if (!made) break;
      const bool shown = PlotShown();
      const bool returnsHere = plot && beforeSigmaTau_ == plot;
      if (plot) Destroy(plot);
      plot = made;
      if (returnsHere) beforeSigmaTau_ = plot;
      plot->Hide();
      Insert(plot);
      NotePlotLines();
      if (shown || showWhenDone_) {
        if (viewer->GetState(sfVisible)) Park(viewer);
        ShowView(plot);
      }
      break;
    }
    case Work::kSigmaTau: {
      readings::StatsReport report =
          static_cast<TBackgroundWork<readings::StatsReport>&>(*work).Take();
      const bool shown = SigmaTauShown();
      auto* made = new TSigmaTauPlot(viewer->GetBounds(), nullptr, nullptr, std::move(report));
      if (sigmaTau) {
        // Made again of a changed file: the figures chosen stay.
        made->ShowAsBefore(*sigmaTau);
        Destroy(sigmaTau);
      }
      sigmaTau = made;
      sigmaTau->Hide();
      Insert(sigmaTau);
      if (!shown) {
        beforeSigmaTau_ = PlotShown() ? static_cast<TScroller*>(plot) : viewer;
        Park(beforeSigmaTau_);
      }
      ShowView(sigmaTau);
      break;
    }
    case Work::kNone:
      break;
  }
}
