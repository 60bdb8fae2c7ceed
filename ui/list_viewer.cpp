// List viewers: a focused item in a column of items, moved by keys, mouse, wheel and bar.
#include "ui/list_viewer.h"

#include <algorithm>

#include "ui/draw_buffer.h"
#include "ui/group.h"

namespace {

// Shows a scrolling column of texts supplied by GetText and keeps focused, topItem and the scroll
// bar consistent. Keys, drags, the wheel and bar changes lead to FocusItemNum, which clamps the
// number and calls FocusItem; that stores it, scrolls through ShowFocused, redraws and tells the
// owner. The bar is both output and input: the list sets its value, and its change broadcasts come
// back through HandleEvent. The range starts at 0, where focus moves do nothing, so SetRange has
// to be called before the list is of use.
const TPalette kListViewerPalette = {26, 26, 27, 28, 29};
constexpr uint8_t kMoreMark = 16;  // ► where a text goes on past the row

}  // namespace

TListViewer::TListViewer(const TRect& bounds, TScrollBar* aVScrollBar)
    : TView(bounds), vScrollBar(aVScrollBar) {
  options |= ofSelectable | ofFirstClick;
  eventMask |= evBroadcast | evMouseWheel;
  ShowFocused();
}

TScrollBar* TListViewer::VBar() const {
  return vScrollBar;
}

const TPalette& TListViewer::GetPalette() const {
  return kListViewerPalette;
}

std::string TListViewer::GetText(int) const {
  return {};
}

void TListViewer::Draw() {
  const int w = std::clamp(size.x, 0, maxViewWidth);
  const auto normal = static_cast<uint8_t>(GetColor(GetState(sfActive) ? 1 : 2));
  const auto highlight = static_cast<uint8_t>(GetColor(GetState(sfFocused) ? 3 : 4));
  TDrawBuffer b;
  for (int row = 0; row < size.y; ++row) {
    const int item = topItem + row;
    const bool shown = item < range;
    const uint8_t color = shown && item == focused ? highlight : normal;
    b.MoveChar(0, ' ', color, w);
    if (shown && w > 1) {
      const std::string text = GetText(item);
      b.MoveStr(1, std::string_view(text).substr(0, static_cast<size_t>(w - 1)), color);
      // In 20 cells, 19 bytes fit after the leading blank; with a 20-byte text the mark replaces
      // the 19th.
      if (static_cast<int>(text.size()) > w - 1) b.PutChar(w - 1, kMoreMark);
    }
    WriteLine(0, row, w, 1, b);
  }
}

void TListViewer::ShowFocused() {
  const int rows = std::max(size.y, 1);
  if (focused < topItem) topItem = focused;
  // With 5 rows from item 0, focusing item 7 makes topItem 3, which puts it on the last row.
  if (focused >= topItem + rows) topItem = focused - rows + 1;
  // Also pulls the list back after the view grows: 10 items shown from 5 in 8 rows start at 2
  // instead, leaving no blank rows.
  topItem = std::clamp(topItem, 0, std::max(range - rows, 0));
  if (TScrollBar* bar = VBar()) bar->SetParams(focused, 0, std::max(range - 1, 0), rows - 1, 1);
}

void TListViewer::FocusItem(int item) {
  const bool moved = item != focused;
  // Set before ShowFocused, which passes it to the bar; a change reported back then finds equal
  // values and goes no further.
  focused = item;
  ShowFocused();
  DrawView();
  if (moved && owner) Message(owner, evBroadcast, cmListItemFocused, this);
}

void TListViewer::FocusItemNum(int item) {
  if (range <= 0) return;
  FocusItem(std::clamp(item, 0, range - 1));
}

void TListViewer::SelectItem(int) {
  if (owner) Message(owner, evBroadcast, cmListItemSelected, this);
}

void TListViewer::SetRange(int aRange, int newFocus) {
  range = std::max(aRange, 0);
  focused = std::clamp(newFocus, 0, std::max(range - 1, 0));
  topItem = 0;
  ShowFocused();
  DrawView();
}

void TListViewer::ChangeBounds(const TRect& bounds) {
  SetBounds(bounds);
  ShowFocused();
  DrawView();
}

void TListViewer::SetState(uint16_t aState, bool enable) {
  TView::SetState(aState, enable);
  if (aState & (sfFocused | sfActive | sfSelected)) DrawView();
}

void TListViewer::HandleEvent(TEvent& event) {
  TView::HandleEvent(event);
  // Paging keeps one row of overlap, but moves at least 1 so that it works in a one-row view.
  const int page = std::max(size.y - 1, 1);
  switch (event.what) {
    case evMouseDown: {
      // Copied now, because MouseEvent overwrites the event.
      const bool doubleClick = event.mouse.doubleClick;
      FocusItemNum(topItem + MakeLocal(event.mouse.where).y);
      const int pressed = focused;
      // Dragging moves the focus with the mouse; held above or below, the list runs on.
      const TViewRef self(this);
      // A focus broadcast can run code that destroys this view, hence the check on each round.
      while (self && MouseEvent(event, evMouseMove | evMouseAuto)) {
        const int y = MakeLocal(event.mouse.where).y;
        if (y < 0)
          FocusItemNum(focused - 1);
        else if (y >= size.y)
          FocusItemNum(focused + 1);
        else
          FocusItemNum(topItem + y);
      }
      if (!self) return;
      // Not clamped, unlike the focus: a double click on row 5 of a 3-item list focuses item 2 but
      // is released on 5, so nothing is selected.
      const int released = topItem + MakeLocal(event.mouse.where).y;
      ClearEvent(event);
      if (doubleClick && range > 0 && focused == pressed && released == pressed)
        SelectItem(focused);
      break;
    }
    case evMouseWheel:
      FocusItemNum(focused + event.mouse.wheel * sbWheelLines);
      ClearEvent(event);
      break;
    case evKeyDown: {
      int to = -1;
      switch (event.keyDown.keyCode) {
        case kb::Up:
          to = focused - 1;
          break;
        case kb::Down:
          to = focused + 1;
          break;
        case kb::PgUp:
          to = focused - page;
          break;
        case kb::PgDn:
          to = focused + page;
          break;
        case kb::Home:
        case kb::CtrlPgUp:
          to = 0;
          break;
        case kb::End:
        case kb::CtrlPgDn:
          // Gives -1 on an empty list, which FocusItemNum ignores.
          to = range - 1;
          break;
        default:
          // Left uncleared, so that the owner can act on keys such as Enter and Esc.
          return;
      }
      ClearEvent(event);
      FocusItemNum(to);
      break;
    }
    case evBroadcast: {
      TScrollBar* bar = VBar();
      // Broadcasts from other bars can arrive here as well.
      if (!bar || event.message.infoPtr != bar) break;
      if (event.message.command == cmScrollBarClicked)
        Focus();
      else if (event.message.command == cmScrollBarChanged && bar->value != focused)
        FocusItemNum(bar->value);
      break;
    }
    default:
      break;
  }
}
