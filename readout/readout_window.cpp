#include "readout/readout_window.h"

TReadoutWindow::TReadoutWindow(const TRect& bounds, std::string title)
    : TWindow(bounds, std::move(title), wnNoNumber) {
  options = ofSelectable | ofCentered;
  flags = 0;
  palette = wpGrayWindow;
}
