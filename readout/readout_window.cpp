/*
 * Sets up a fixed-size window and centres it in its owner at each bounds calculation; without an
 * owner it lands at (0, 0).
 */
#include "readout/readout_window.h"

TReadoutWindow::TReadoutWindow(const TRect& bounds, std::string title)
    : TWindow(bounds, std::move(title), wnNoNumber) {
  options = ofSelectable | ofCentered;
  flags = 0;
  palette = wpGrayWindow;
}

void TReadoutWindow::CalcBounds(TRect& bounds, TPoint /*delta*/) {
  const TPoint room = owner ? owner->size : size;
  bounds.a = {(room.x - size.x) / 2, (room.y - size.y) / 2};
  bounds.b = bounds.a + size;
}
