#pragma once
#include <string>

#include "ui/window.h"

// The window of a live readout: grey, centred, with no move, resize, close or zoom.
class TReadoutWindow : public TWindow {
 public:
  TReadoutWindow(const TRect& bounds, std::string title);
  // Its size is fixed: when the desktop changes size it is centred again, as when inserted.
  void CalcBounds(TRect& bounds, TPoint delta) override;
};
