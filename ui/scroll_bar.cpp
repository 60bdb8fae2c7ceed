// Scroll bars: drawing, mouse (arrows, page areas, thumb, wheel) and keys.
#include "ui/scroll_bar.h"

#include <algorithm>
#include <array>
#include <vector>

#include "ui/group.h"

namespace {

// Arrow at the start, arrow at the end, page area, thumb.
constexpr std::array<uint8_t, 4> kVerticalChars = {30, 31, 177, 254};    // ▲ ▼ ▒ ■
constexpr std::array<uint8_t, 4> kHorizontalChars = {17, 16, 177, 254};  // ◄ ► ▒ ■

// Entries 1 to 3 are the page area, the arrows and the thumb, the numbers Draw passes to MapColor.
const TPalette kScrollBarPalette = {4, 5, 5};

int Along(const TScrollBar& bar, TPoint local) {
  return bar.Vertical() ? local.y : local.x;
}

// The part under a point of the bar (its own coordinates), -1 off the bar.
int PartAt(const TScrollBar& bar, TPoint local) {
  if (!bar.GetExtent().Contains(local)) return -1;
  const bool v = bar.Vertical();
  const int at = Along(bar, local), len = bar.Length();
  if (at == 0) return v ? sbUpArrow : sbLeftArrow;
  if (at == len - 1) return v ? sbDownArrow : sbRightArrow;
  // Both ends are already handled, so the bar has at least three cells here and ThumbPos gives a
  // real position.
  const int thumb = bar.ThumbPos();
  if (at == thumb) return sbIndicator;
  if (at < thumb) return v ? sbPageUp : sbPageLeft;
  return v ? sbPageDown : sbPageRight;
}

// What a key does to a bar: use one of its parts, or go to one end.
constexpr int kToMin = -1, kToMax = -2;
// A part of zero or more is handed to ScrollStep; the two negative values are jumps that
// HandleEvent resolves itself.
struct KeyMove {
  uint16_t key;
  int part;
};
constexpr std::array<KeyMove, 8> kVerticalKeys = {{
    {kb::Up, sbUpArrow},
    {kb::Down, sbDownArrow},
    {kb::PgUp, sbPageUp},
    {kb::PgDn, sbPageDown},
    {kb::CtrlPgUp, kToMin},
    {kb::CtrlHome, kToMin},
    {kb::CtrlPgDn, kToMax},
    {kb::CtrlEnd, kToMax},
}};
constexpr std::array<KeyMove, 6> kHorizontalKeys = {{
    {kb::Left, sbLeftArrow},
    {kb::Right, sbRightArrow},
    {kb::CtrlLeft, sbPageLeft},
    {kb::CtrlRight, sbPageRight},
    {kb::Home, kToMin},
    {kb::End, kToMax},
}};
constexpr std::array<KeyMove, 2> kEndKeys = {{{kb::Home, kToMin}, {kb::End, kToMax}}};

// A keyboard-driven horizontal bar beside this one takes Home and End.
bool HorizontalTakesHomeEnd(const TScrollBar& bar) {
  if (!bar.owner) return false;
  // The other bar counts only while it is visible and has ofPostProcess set; otherwise Home and
  // End stay with the vertical bar.
  return bar.owner->FirstThat([&](TView* v) {
    auto* other = dynamic_cast<TScrollBar*>(v);
    return other && other != &bar && !other->Vertical() && (other->options & ofPostProcess) &&
           other->GetState(sfVisible);
  }) != nullptr;
}

template <size_t N>
const KeyMove* Find(const std::array<KeyMove, N>& keys, uint16_t key) {
  for (const KeyMove& k : keys)
    if (k.key == key) return &k;
  return nullptr;
}

// The order decides who gets Home and End: a vertical bar tries its own keys first and claims
// those two only when no horizontal bar beside it does.
const KeyMove* FindKeyMove(const TScrollBar& bar, uint16_t key) {
  if (!bar.Vertical()) return Find(kHorizontalKeys, key);
  if (const KeyMove* k = Find(kVerticalKeys, key)) return k;
  return HorizontalTakesHomeEnd(bar) ? nullptr : Find(kEndKeys, key);
}

}  // namespace

// The direction is fixed here: a width of 1 makes the bar vertical, even if it is also one row
// high. The grow mode then keeps it on the owner's right or bottom edge and stretches it along its
// length.
TScrollBar::TScrollBar(const TRect& bounds) : TView(bounds), vertical_(bounds.Width() == 1) {
  eventMask |= evMouseWheel;
  growMode = Vertical() ? (gfGrowLoX | gfGrowHiX | gfGrowHiY) : (gfGrowLoY | gfGrowHiX | gfGrowHiY);
}

const TPalette& TScrollBar::GetPalette() const {
  return kScrollBarPalette;
}

// Maps the value onto the cells between the arrows, rounding to the nearest. With 12 cells and a
// range of 0 to 100, track is 10 and value 50 gives 1 + (50 * 9 + 50) / 100 = 6; 0 gives 1 and 100
// gives 10. An empty range puts the thumb at 1, and a bar with no room between its arrows returns
// -1.
int TScrollBar::ThumbPos() const {
  const int track = Length() - 2;
  if (track <= 0) return -1;
  if (maxVal <= minVal) return 1;
  // Widened before subtracting, because the distance between two int limits may not fit an int.
  const long long span = static_cast<long long>(maxVal) - minVal;
  const long long at = static_cast<long long>(value) - minVal;
  return 1 + static_cast<int>((at * (track - 1) + span / 2) / span);
}

void TScrollBar::Draw() {
  const int len = Length();
  if (len <= 0) return;
  const auto& chars = Vertical() ? kVerticalChars : kHorizontalChars;
  const uint8_t page = MapColor(1), arrows = MapColor(2), thumbAttr = MapColor(3);
  std::vector<platform::Cell> cells(static_cast<size_t>(len), {chars[2], page});
  cells.front() = {chars[0], arrows};
  // A bar of one cell shows just its start arrow; the test keeps the end arrow from overwriting
  // it.
  if (len > 1) cells.back() = {chars[1], arrows};
  if (const int thumb = ThumbPos(); thumb > 0) cells[thumb] = {chars[3], thumbAttr};
  if (Vertical())
    WriteBuf(0, 0, 1, len, cells.data());
  else
    WriteBuf(0, 0, len, 1, cells.data());
}

void TScrollBar::ScrollDraw() {
  if (owner) Message(owner, evBroadcast, cmScrollBarChanged, this);
}

// Odd part codes move forward and even ones back, so the sb constants must keep that parity. A
// step of zero or less counts as 1, so using a part still moves the value.
int TScrollBar::ScrollStep(int part) {
  const int step =
      std::max((part == sbPageLeft || part == sbPageRight || part == sbPageUp || part == sbPageDown)
                   ? pgStep
                   : arStep,
               1);
  return (part & 1) ? step : -step;
}

// All changes of value, range and steps come through here. The maximum is raised to the minimum if
// below it, then the value is clamped: at value 50, a new range of 0 to 20 leaves 20 and tells the
// owner. The fields are stored before drawing and broadcasting, so whoever answers reads the new
// state. New steps alone cause neither.
void TScrollBar::SetParams(int aValue, int aMin, int aMax, int aPgStep, int aArStep) {
  aMax = std::max(aMax, aMin);
  aValue = std::clamp(aValue, aMin, aMax);
  const int old = value;
  const bool redraw = aValue != value || aMin != minVal || aMax != maxVal;
  value = aValue;
  minVal = aMin;
  maxVal = aMax;
  pgStep = aPgStep;
  arStep = aArStep;
  if (redraw) DrawView();
  if (old != value) ScrollDraw();
}

void TScrollBar::SetValue(int aValue) {
  SetParams(aValue, minVal, maxVal, pgStep, arStep);
}

void TScrollBar::SetRange(int aMin, int aMax) {
  SetParams(value, aMin, aMax, pgStep, arStep);
}

void TScrollBar::SetStep(int aPgStep, int aArStep) {
  SetParams(value, minVal, maxVal, aPgStep, aArStep);
}

void TScrollBar::HandleEvent(TEvent& event) {
  TView::HandleEvent(event);
  switch (event.what) {
    case evMouseDown: {
      // The owner learns of the press first: a list takes the focus before it scrolls.
      const TViewRef self(this);
      Message(owner, evBroadcast, cmScrollBarClicked, this);
      // The broadcast runs other views' code, which may destroy this bar, so no member is touched
      // until this test.
      if (!self) return;
      const TPoint at = MakeLocal(event.mouse.where);
      const int part = PartAt(*this, at);
      if (part == sbIndicator) {
        // The thumb follows the mouse along the track; the value is where it stands.
        const int track = Length() - 2;
        int last = Along(*this, at);
        while (MouseEvent(event, evMouseMove)) {
          const int pos = Along(*this, MakeLocal(event.mouse.where));
          // Many values can share one cell, so a mouse still on the same cell must not set the
          // value again: that would snap it to the cell's own value.
          if (pos == last) continue;
          last = pos;
          const long long span = static_cast<long long>(maxVal) - minVal;
          // Dragging beyond the track holds the thumb at its first or last cell.
          const int cell = std::clamp(pos, 1, std::max(track, 1));
          // The inverse of ThumbPos, also rounded: with track 10 and a range of 0 to 100, cell 6
          // gives (5 * 100 + 4) / 9 = 56, which ThumbPos puts back at 6. A track of one cell would
          // divide by zero, so it gives the minimum.
          SetValue(track > 1 ? minVal + static_cast<int>(((cell - 1) * span + (track - 1) / 2) /
                                                         (track - 1))
                             : minVal);
        }
      } else if (part >= 0) {
        // Arrows and page areas repeat while held over the part they went down on; a page area
        // stops once the thumb has come under the mouse.
        do {
          if (PartAt(*this, MakeLocal(event.mouse.where)) == part)
            SetValue(value + ScrollStep(part));
        } while (self && MouseEvent(event, evMouseAuto));
      }
      ClearEvent(event);
      break;
    }
    case evMouseWheel:
      // The sum may pass either limit; SetValue clamps it.
      SetValue(value + event.mouse.wheel * sbWheelLines * std::max(arStep, 1));
      ClearEvent(event);
      break;
    case evKeyDown: {
      // A hidden bar leaves the key uncleared for other views.
      if (!GetState(sfVisible)) break;
      const KeyMove* move = FindKeyMove(*this, event.keyDown.keyCode);
      if (!move) break;
      ClearEvent(event);
      SetValue(move->part == kToMin   ? minVal
               : move->part == kToMax ? maxVal
                                      : value + ScrollStep(move->part));
      break;
    }
    default:
      break;
  }
}
