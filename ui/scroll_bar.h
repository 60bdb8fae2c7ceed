#pragma once
#include <cstdint>

#include "ui/view.h"

// Options of TWindow::StandardScrollBar.
constexpr uint16_t sbHorizontal = 0x0000;
constexpr uint16_t sbVertical = 0x0001;
constexpr uint16_t sbHandleKeyboard = 0x0002;

// The parts of a bar, as ScrollStep takes them.
constexpr int sbLeftArrow = 0;
constexpr int sbRightArrow = 1;
constexpr int sbPageLeft = 2;
constexpr int sbPageRight = 3;
constexpr int sbUpArrow = 4;
constexpr int sbDownArrow = 5;
constexpr int sbPageUp = 6;
constexpr int sbPageDown = 7;
constexpr int sbIndicator = 8;

// Lines one notch of the mouse wheel moves, in arrow steps.
constexpr int sbWheelLines = 3;

// A scroll bar: an arrow at each end, the page areas between them and the thumb that shows where
// `value` lies between minVal and maxVal. A bar built one column wide is vertical, any other is
// horizontal, whatever size it later takes. The arrows step by arStep, the page areas by pgStep
// (both repeat while the button is held), the thumb can be dragged, the wheel steps by sbWheelLines
// arrow steps. Every change of value broadcasts cmScrollBarChanged to the owner with the bar as
// infoPtr; a press on the bar first broadcasts cmScrollBarClicked. With ofPostProcess set
// (sbHandleKeyboard) it takes the keys the focused view leaves: a vertical bar Up, Down, PgUp, PgDn
// and Ctrl+PgUp, Ctrl+PgDn, Ctrl+Home, Ctrl+End to its ends; a horizontal bar Left, Right,
// Ctrl+Left, Ctrl+Right by pages and Home, End to its ends. Home and End go to a vertical bar when
// no horizontal bar beside it takes keys.
class TScrollBar : public TView {
 public:
  explicit TScrollBar(const TRect& bounds);

  void Draw() override;
  void HandleEvent(TEvent& event) override;
  const TPalette& GetPalette() const override;
  // Tells the owner that the value changed.
  virtual void ScrollDraw();
  // How far one use of a part moves the value (negative towards minVal).
  virtual int ScrollStep(int part);

  // The value is kept within [min, max]; max below min is taken as min.
  void SetParams(int aValue, int aMin, int aMax, int aPgStep, int aArStep);
  void SetValue(int aValue);
  void SetRange(int aMin, int aMax);
  void SetStep(int aPgStep, int aArStep);

  bool Vertical() const { return vertical_; }
  // The thumb's cell along the bar (the arrows are cells 0 and Length() - 1).
  int ThumbPos() const;
  int Length() const { return Vertical() ? size.y : size.x; }

  int value = 0;
  int minVal = 0;
  int maxVal = 0;
  int pgStep = 1;
  int arStep = 1;

 private:
  bool vertical_;
};
