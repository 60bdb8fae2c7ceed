#include "viewer/data_window.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "ui/program.h"
#include "viewer/trend_plot.h"

namespace {

// The whole desktop; a standard one's size where there is none.
TRect DeskTopExtent() {
  return DeskTop ? DeskTop->GetExtent() : TRect(0, 0, 80, 23);
}

int NextNumber(uint8_t& windowCount) {
  return ++windowCount;
}

// The whole file is read before anything shows: a device or a pipe, which may never end or
// never begin, would hold the program for good. 0, or why the file is not one to read.
int PlainFileProblem(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  return S_ISREG(st.st_mode) ? 0 : EINVAL;
}

std::string Problem(const std::string& path, int error) {
  const char* why = error == EINVAL ? "not a regular file" : std::strerror(error);
  return path + ": " + why;
}

}  // namespace

TDataViewer::TDataViewer(const std::string& fileName, const TRect& bounds, TScrollBar* aHScrollBar,
                         TScrollBar* aVScrollBar, ViewerHost& host)
    : TScroller(bounds, aHScrollBar, aVScrollBar), Lines(std::make_shared<TDataLines>(5, 5)) {
  growMode = gfGrowHiX | gfGrowHiY;
  const int notPlain = PlainFileProblem(fileName);
  const viewer::LoadResult loaded =
      notPlain == 0 ? viewer::LoadDataLines(fileName, *Lines, longest)
                    : viewer::LoadResult{viewer::LoadStatus::kOpenFailed, notPlain};
  switch (loaded.status) {
    case viewer::LoadStatus::kLoaded:
      break;
    case viewer::LoadStatus::kReadFailed:
      // What was read before the failure is shown; the operator learns it is not all.
      host.ShowFileError(Problem(fileName, loaded.error));
      break;
    case viewer::LoadStatus::kOpenFailed:
    case viewer::LoadStatus::kNoMemory:
      // Out of memory the window is refused as well: it could not be used safely.
      host.ShowFileError(Problem(fileName, loaded.error));
      Loaded = false;
      break;
  }
  SetLimit(longest, Lines->count);
}

void TDataViewer::Draw() {
  const auto color = static_cast<uint8_t>(GetColor(1));
  const int width = std::min(size.x, maxViewWidth);
  if (width <= 0) return;
  const size_t from = static_cast<size_t>(std::max(delta.x, 0));
  TDrawBuffer b;
  for (int r = 0; r < size.y; ++r) {
    b.MoveChar(0, ' ', color, width);
    const int index = delta.y + r;
    if (index >= 0 && index < Lines->count) {
      // Bytes as they are: the screen shows each through the code page.
      const std::string_view text = Lines->Line(index);
      if (text.size() > from) b.MoveStr(0, text.substr(from, width), color);
    }
    WriteLine(0, r, width, 1, b);
  }
}

bool TDataViewer::Valid(uint16_t) {
  return Loaded;
}

TDataWindow::TDataWindow(const std::string& fileName, uint8_t& windowCount, ViewerHost& host)
    : TWindow(DeskTopExtent(), fileName, NextNumber(windowCount)) {
  growMode = gfGrowHiX | gfGrowHiY;
  options |= ofSelectable | ofFramed | ofTileable;
  hScrollBar = StandardScrollBar(sbHorizontal | sbHandleKeyboard);
  vScrollBar = StandardScrollBar(sbVertical | sbHandleKeyboard);
  viewer = new TDataViewer(fileName, Interior(), hScrollBar, vScrollBar, host);
  Insert(viewer);
}

TRect TDataWindow::Interior() const {
  TRect r = GetExtent();
  r.Grow(-1, -1);
  return r;
}

void TDataWindow::HandleEvent(TEvent& event) {
  TWindow::HandleEvent(event);
  if (event.what == evKeyDown && event.keyDown.keyCode == kb::F6) {
    TogglePlot();
    ClearEvent(event);
  }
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
    Park(plot);
    ShowView(viewer);
    return;
  }
  if (!plot) {
    plot = new TTrendPlot(viewer->GetBounds(), nullptr, nullptr, viewer->Lines);
    plot->Hide();
    Insert(plot);
  }
  Park(viewer);
  ShowView(plot);
}
