#pragma once
#include <string>

#include "ui/group.h"

// Window flags.
constexpr uint8_t wfMove = 0x01;
constexpr uint8_t wfGrow = 0x02;
constexpr uint8_t wfClose = 0x04;
constexpr uint8_t wfZoom = 0x08;
constexpr int wnNoNumber = 0;

class TWindow;
class TScrollBar;

// The window's border: title, number, close icon [■] on the left, zoom icon on the right,
// resize corner at the lower right.
class TFrame : public TView {
 public:
  explicit TFrame(const TRect& bounds);
  void Draw() override;
  void HandleEvent(TEvent& event) override;
  void SetState(uint16_t aState, bool enable) override;
  const TPalette& GetPalette() const override;
};

class TWindow : public TGroup {
 public:
  TWindow(const TRect& bounds, std::string title, int number);

  void HandleEvent(TEvent& event) override;
  const TPalette& GetPalette() const override;
  void SetState(uint16_t aState, bool enable) override;
  void SizeLimits(TPoint& min, TPoint& max) override;
  virtual void Close();  // Valid(cmClose), then destroyed by its owner
  virtual void Zoom();
  virtual const std::string& GetTitle(int maxSize) const;
  virtual TFrame* InitFrame(const TRect& bounds);
  // A scroll bar on the frame: along the bottom edge (sbHorizontal) or the right edge
  // (sbVertical), clear of the corners; with sbHandleKeyboard it takes the cursor and page keys
  // the focused view leaves. Inserted into the window, which owns it.
  TScrollBar* StandardScrollBar(uint16_t aOptions);
  TRect ZoomRect() const { return zoomRect; }

  uint8_t flags = wfMove | wfGrow | wfClose | wfZoom;
  TRect zoomRect;
  int number;
  uint8_t palette = wpBlueWindow;
  TFrame* frame = nullptr;
  std::string title;
};
