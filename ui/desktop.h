#pragma once
#include "ui/group.h"

class TBackground : public TView {
 public:
  TBackground(const TRect& bounds, uint8_t pattern);
  void Draw() override;
  const TPalette& GetPalette() const override;
  uint8_t pattern;
};

// The area between menu bar and status line that holds the windows.
class TDeskTop : public TGroup {
 public:
  explicit TDeskTop(const TRect& bounds);
  void HandleEvent(TEvent& event) override;
  void Cascade(const TRect& r);
  void Tile(const TRect& r);
  TBackground* background = nullptr;
};
