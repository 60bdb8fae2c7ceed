#include "ui/desktop.h"

#include <cmath>
#include <vector>

namespace {

constexpr uint8_t desktopPattern = 176;  // light shade

std::vector<TView*> TileableWindows(const TDeskTop& d) {
  std::vector<TView*> windows;
  d.ForEach([&](TView* p) {
    if ((p->options & ofTileable) && (p->state & sfVisible)) windows.push_back(p);
  });
  return windows;
}

}  // namespace

TBackground::TBackground(const TRect& bounds, uint8_t aPattern) : TView(bounds), pattern(aPattern) {
  growMode = gfGrowHiX | gfGrowHiY;
}

void TBackground::Draw() {
  for (int y = 0; y < size.y; ++y) WriteChar(0, y, pattern, 1, size.x);
}

const TPalette& TBackground::GetPalette() const {
  static const TPalette palette{1};
  return palette;
}

TDeskTop::TDeskTop(const TRect& bounds) : TGroup(bounds) {
  growMode = gfGrowHiX | gfGrowHiY;
  background = new TBackground(GetExtent(), desktopPattern);
  Insert(background);
}

void TDeskTop::HandleEvent(TEvent& event) {
  TGroup::HandleEvent(event);
  if (event.what != evCommand) return;
  switch (event.message.command) {
    case cmNext:
      // The rearmost window comes to the front.
      if (Valid(cmReleasedFocus)) SelectNext(false);
      break;
    case cmPrev:
      // The front window goes behind all others.
      if (Valid(cmReleasedFocus) && current) current->PutInFrontOf(background);
      break;
    default:
      return;
  }
  ClearEvent(event);
}

// Each window a step lower and further right than the one behind it, all reaching r's corner.
void TDeskTop::Cascade(const TRect& r) {
  std::vector<TView*> windows = TileableWindows(*this);
  const int n = static_cast<int>(windows.size());
  Lock();
  for (int i = 0; i < n; ++i) {
    const int step = n - 1 - i;  // windows run front to back
    TRect b(r.a.x + step, r.a.y + step, r.b.x, r.b.y);
    windows[i]->Locate(b);
  }
  Unlock();
}

// The windows side by side in a grid filling r, the front one at the top left.
void TDeskTop::Tile(const TRect& r) {
  std::vector<TView*> windows = TileableWindows(*this);
  const int n = static_cast<int>(windows.size());
  if (n == 0) return;
  const int cols = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
  const int rows = (n + cols - 1) / cols;
  Lock();
  for (int i = 0; i < n; ++i) {
    const int c = i % cols, row = i / cols;
    TRect b(r.a.x + r.Width() * c / cols, r.a.y + r.Height() * row / rows,
            r.a.x + r.Width() * (c + 1) / cols, r.a.y + r.Height() * (row + 1) / rows);
    windows[i]->Locate(b);
  }
  Unlock();
}
