#pragma once
#include <string>

#include "ui/window.h"

// The window of a live readout: grey, centred, with no move, resize, close or zoom.
class TReadoutWindow : public TWindow {
 public:
  TReadoutWindow(const TRect& bounds, std::string title);
};
