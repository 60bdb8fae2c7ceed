#pragma once
#include "ui/window.h"

// The grey dialog: Esc gives cmCancel, Enter presses the default button, a command that
// ends it (cmOK, cmCancel, cmYes, cmNo) ends its modal loop.
class TDialog : public TWindow {
 public:
  TDialog(const TRect& bounds, std::string title);
  void HandleEvent(TEvent& event) override;
  const TPalette& GetPalette() const override;
  bool Valid(uint16_t command) override;
};
