#pragma once
#include "ui/scroll_bar.h"
#include "ui/view.h"

// A view onto a larger area of `limit` columns and rows, of which it shows the part from `delta`
// on. The largest offset is limit - size, never below 0: the bars' ranges are kept so, also when
// the view changes size. The offset follows its bars (either may be nullptr) through their
// cmScrollBarChanged; the wheel over the view scrolls it. Its bars show only while the scroller
// is active and selected, so a window in the background shows a plain frame.
class TScroller : public TView {
 public:
  TScroller(const TRect& bounds, TScrollBar* hScrollBar, TScrollBar* vScrollBar);

  void ChangeBounds(const TRect& bounds) override;
  // Colour 1 normal text, 2 selected text (the window's entries 6 and 7).
  const TPalette& GetPalette() const override;
  void HandleEvent(TEvent& event) override;
  void SetState(uint16_t aState, bool enable) override;
  // Takes the offset from the bars and redraws when it changed.
  virtual void ScrollDraw();

  void ScrollTo(int x, int y);
  void SetLimit(int x, int y);

  TViewPtr<TScrollBar> hScrollBar;
  TViewPtr<TScrollBar> vScrollBar;
  TPoint delta;
  TPoint limit;

 private:
  TScrollBar* HBar() const;
  TScrollBar* VBar() const;
  // Moves to `wanted` within the limits; with newRange the bars take the ranges and page steps
  // for the current limit and size first.
  void Settle(TPoint wanted, bool newRange);
  // While above 0, ScrollDraw only notes that a redraw is due.
  int drawLock_ = 0;
  bool drawPending_ = false;
};
