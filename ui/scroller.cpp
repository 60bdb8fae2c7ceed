// Scrollers: an offset into a larger area, kept in step with the scroll bars.
#include "ui/scroller.h"

#include <algorithm>

namespace {

const TPalette kScrollerPalette = {6, 7};

void ShowBar(TScrollBar* bar, bool show) {
  if (!bar) return;
  if (show)
    bar->Show();
  else
    bar->Hide();
}

}  // namespace

// A scroller can take the focus, and its event mask has to admit bar broadcasts and wheel events
// for HandleEvent to act on them.
TScroller::TScroller(const TRect& bounds, TScrollBar* aHScrollBar, TScrollBar* aVScrollBar)
    : TView(bounds), hScrollBar(aHScrollBar), vScrollBar(aVScrollBar) {
  options |= ofSelectable;
  eventMask |= evBroadcast | evMouseWheel;
}

TScrollBar* TScroller::HBar() const {
  return hScrollBar;
}

TScrollBar* TScroller::VBar() const {
  return vScrollBar;
}

const TPalette& TScroller::GetPalette() const {
  return kScrollerPalette;
}

void TScroller::ScrollDraw() {
  TPoint d = delta;
  if (TScrollBar* h = HBar()) d.x = h->value;
  if (TScrollBar* v = VBar()) d.y = v->value;
  // A broadcast that leaves both offsets as they were costs no redraw.
  if (d == delta) return;
  delta = d;
  if (drawLock_)
    drawPending_ = true;
  else
    DrawView();
}

// Shrinking the limit pulls the offset back: with 25 rows in view and delta.y at 60, a limit of 50
// rows leaves delta.y at 25.
void TScroller::SetLimit(int x, int y) {
  limit = {x, y};
  Settle(delta, true);
}

void TScroller::ScrollTo(int x, int y) {
  Settle({x, y}, false);
}

// With 100 rows and 25 in view, most.y is 75, so a wish for row 90 ends at 75; a new range also
// gives the vertical bar a page step of 24, keeping one row in sight.
void TScroller::Settle(TPoint wanted, bool newRange) {
  const TPoint most = {std::max(0, limit.x - size.x), std::max(0, limit.y - size.y)};
  // Changing a bar broadcasts back into ScrollDraw; the lock turns up to two such redraws into one
  // at the end.
  ++drawLock_;
  TPoint d = {std::clamp(wanted.x, 0, most.x), std::clamp(wanted.y, 0, most.y)};
  auto follow = [&](TScrollBar* bar, int want, int max, int page, int& out) {
    if (!bar) return;
    if (newRange)
      bar->SetParams(want, 0, max, std::max(page - 1, 1), 1);
    else
      bar->SetValue(want);
    // The bar's own value wins over the clamped wish, so offset and thumb agree.
    out = bar->value;
  };
  follow(HBar(), wanted.x, most.x, size.x, d.x);
  follow(VBar(), wanted.y, most.y, size.y, d.y);
  // ScrollDraw may have moved delta already during the bar calls; it has then set drawPending_
  // itself.
  if (d != delta) {
    delta = d;
    drawPending_ = true;
  }
  if (--drawLock_ == 0 && drawPending_) {
    drawPending_ = false;
    DrawView();
  }
}

void TScroller::ChangeBounds(const TRect& bounds) {
  SetBounds(bounds);
  // The largest offset and the page steps follow the new size; one redraw for all of it.
  ++drawLock_;
  SetLimit(limit.x, limit.y);
  --drawLock_;
  // The new size needs a redraw even when the offset stayed, so the pending one is dropped in
  // favour of the unconditional one below.
  drawPending_ = false;
  DrawView();
}

void TScroller::HandleEvent(TEvent& event) {
  TView::HandleEvent(event);
  // A missing bar is null too, so without the infoPtr test a broadcast that names no source would
  // match it.
  if (event.what == evBroadcast && event.message.command == cmScrollBarChanged &&
      event.message.infoPtr &&
      (event.message.infoPtr == hScrollBar || event.message.infoPtr == vScrollBar)) {
    ScrollDraw();
  } else if (event.what == evMouseWheel) {
    // The vertical bar has first claim on the wheel. With arStep 2, a wheel value of 1 moves the
    // bar by 6, and the view follows through the bar's broadcast.
    TScrollBar* bar = VBar() ? VBar() : HBar();
    const int lines = event.mouse.wheel * sbWheelLines;
    if (bar)
      bar->SetValue(bar->value + lines * std::max(bar->arStep, 1));
    else
      ScrollTo(delta.x, delta.y + lines);
    ClearEvent(event);
  }
}

void TScroller::SetState(uint16_t aState, bool enable) {
  TView::SetState(aState, enable);
  if (aState & (sfActive | sfSelected)) {
    const bool show = GetState(sfActive | sfSelected);
    ShowBar(HBar(), show);
    ShowBar(VBar(), show);
  }
}
