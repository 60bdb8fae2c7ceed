// Windows and their frames.
#include "ui/window.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "ui/scroll_bar.h"

namespace {

// Draws window borders and turns mouse presses on them, and window commands, into closing,
// zooming, moving and resizing. The frame is a child view that reads its owner's flags, title and
// number at each draw. For the icons it posts a command carrying the window as infoPtr, and the
// window acts when that event reaches its own HandleEvent; drags run straight from the frame
// through DragView. Selecting a window also activates it, which recolours the frame and enables
// the commands its flags allow.
struct Lines {
  uint8_t topLeft, horizontal, topRight, vertical, bottomLeft, bottomRight;
};
constexpr Lines kDouble = {201, 205, 187, 186, 200, 188};
constexpr Lines kSingle = {218, 196, 191, 179, 192, 217};

// Frame colours (frame palette positions): passive, title when passive, active, title when
// active, icons; they map to the window's colours 1, 1, 2, 2, 3.
constexpr uint16_t cPassive = 0x0101, cPassiveTitle = 0x0002;
// Low byte 3 colours the lines, high byte 5 the icons. GetColor maps both at once; Draw takes the
// low byte for the border and hands the pair to MoveCStr.
constexpr uint16_t cActive = 0x0503, cActiveTitle = 0x0004;
constexpr uint16_t cDragging = 0x0505, cDraggingTitle = 0x0005;

constexpr const char* kCloseIcon = "[~\xFE~]";
constexpr const char* kZoomIcon = "[~\x18~]";
constexpr const char* kUnzoomIcon = "[~\x12~]";
constexpr int closeIconLeft = 2, closeIconRight = 4;  // columns of the top line
// In a window 40 wide the icon covers columns 35 to 37, which is the range onZoomIcon tests.
constexpr int zoomIconFromRight = 5;                  // its left bracket, counted from the right

constexpr TPoint minWindowSize = {16, 6};

// There is no zoomed flag: reaching the maximum size counts as zoomed, wherever the window lies.
// Zoom() makes the same test, so the icon shows what it will do.
bool IsZoomed(TWindow& w) {
  TPoint minSize, maxSize;
  w.SizeLimits(minSize, maxSize);
  return w.size == maxSize;
}

}  // namespace

// ---- TFrame

TFrame::TFrame(const TRect& bounds) : TView(bounds) {
  growMode = gfGrowHiX | gfGrowHiY;
}

const TPalette& TFrame::GetPalette() const {
  // These are positions in the window's palette: an icon's 5 becomes 3 here, which the first
  // window palette turns into 10 for the window's owner.
  static const TPalette palette{1, 1, 2, 2, 3};
  return palette;
}

void TFrame::SetState(uint16_t aState, bool enable) {
  TView::SetState(aState, enable);
  if (aState & (sfActive | sfDragging)) DrawView();
}

void TFrame::Draw() {
  auto* w = dynamic_cast<TWindow*>(owner);
  const uint8_t flags = w ? w->flags : 0;
  uint16_t cFrame, cTitle;
  bool active = false;
  // Dragging is tested before active and leaves `active` false, so a dragged window has single
  // lines and no icons.
  if (state & sfDragging) {
    cFrame = cDragging, cTitle = cDraggingTitle;
  } else if (!(state & sfActive)) {
    cFrame = cPassive, cTitle = cPassiveTitle;
  } else {
    cFrame = cActive, cTitle = cActiveTitle;
    active = true;
  }
  cFrame = GetColor(cFrame);
  const auto frameAttr = static_cast<uint8_t>(cFrame);
  const uint8_t titleAttr = static_cast<uint8_t>(GetColor(cTitle));
  const Lines& l = active ? kDouble : kSingle;
  const int width = size.x;
  if (width <= 0 || size.y <= 0) return;

  TDrawBuffer b;
  b.MoveChar(0, l.horizontal, frameAttr, width);
  b.PutChar(0, l.topLeft);
  b.PutChar(width - 1, l.topRight);
  if (w) {
    // Either icon flag costs the full 6 columns: width 40 leaves 24. A 10-character title then
    // starts at column 15, with a blank on each side at 14 and 25.
    int room = width - 10;
    if (flags & (wfClose | wfZoom)) room -= 6;
    const std::string& title = w->GetTitle(room);
    if (room > 0 && !title.empty()) {
      const int len = std::min(static_cast<int>(title.size()), room);
      const int at = (width - len) / 2;
      b.MoveChar(at - 1, ' ', frameAttr, len + 2);
      b.MoveStr(at, std::string_view(title).substr(0, static_cast<size_t>(len)), titleAttr);
    }
    if (w->number != wnNoNumber) {
      const std::string digits = std::to_string(w->number);
      // `end` is the column of the last digit: at width 40 it is 33 with a zoom icon, leaving
      // column 34 free before it, and 37 without.
      const int end = width - 3 - ((flags & wfZoom) ? 4 : 0);
      b.MoveStr(end - static_cast<int>(digits.size()) + 1, digits, frameAttr);
    }
    if (active && (flags & wfClose)) b.MoveCStr(closeIconLeft, kCloseIcon, cFrame);
    if (active && (flags & wfZoom))
      b.MoveCStr(width - zoomIconFromRight, IsZoomed(*w) ? kUnzoomIcon : kZoomIcon, cFrame);
  }
  WriteLine(0, 0, width, 1, b);

  if (size.y > 2) {
    b.MoveChar(0, ' ', frameAttr, width);
    b.PutChar(0, l.vertical);
    b.PutChar(width - 1, l.vertical);
    WriteLine(0, 1, width, size.y - 2, b);
  }
  if (size.y > 1) {
    b.MoveChar(0, l.horizontal, frameAttr, width);
    b.PutChar(0, l.bottomLeft);
    b.PutChar(width - 1, l.bottomRight);
    // The two cells are the single-line bottom and corner characters, laid over the double border;
    // they are the columns HandleEvent accepts for a resize.
    if (active && (flags & wfGrow)) b.MoveCStr(width - 2, "~\xC4\xD9~", cFrame);
    WriteLine(0, size.y - 1, width, 1, b);
  }
}

void TFrame::HandleEvent(TEvent& event) {
  TView::HandleEvent(event);
  auto* w = dynamic_cast<TWindow*>(owner);
  if (event.what != evMouseDown || !w) return;
  const bool active = state & sfActive;
  TPoint mouse = MakeLocal(event.mouse.where);
  auto onCloseIcon = [&] {
    return mouse.y == 0 && mouse.x >= closeIconLeft && mouse.x <= closeIconRight;
  };
  auto onZoomIcon = [&] {
    return mouse.y == 0 && mouse.x >= size.x - zoomIconFromRight && mouse.x <= size.x - 3;
  };
  // Naming the window in infoPtr keeps other windows from acting on the command. Posting it,
  // instead of calling Close() here, keeps this frame alive for the rest of HandleEvent.
  auto post = [&](uint16_t command) {
    TEvent e;
    e.what = evCommand;
    e.message.command = command;
    e.message.infoPtr = w;
    PutEvent(e);
  };
  if (mouse.y == 0) {
    // Icons are drawn only on an active frame, so they respond only there; on a passive one the
    // press falls through to the move branch.
    if ((w->flags & wfClose) && active && onCloseIcon()) {
      // The icon acts when the button is let go over it.
      while (MouseEvent(event, evMouse)) {
      }
      mouse = MakeLocal(event.mouse.where);
      if (onCloseIcon()) post(cmClose);
      ClearEvent(event);
    } else if ((w->flags & wfZoom) && active && (event.mouse.doubleClick || onZoomIcon())) {
      // Saved first because MouseEvent overwrites `event`. A double click zooms from anywhere on
      // the top line outside the close icon, without waiting for the release.
      const bool doubleClick = event.mouse.doubleClick;
      if (!doubleClick) {
        while (MouseEvent(event, evMouse)) {
        }
        mouse = MakeLocal(event.mouse.where);
      }
      if (doubleClick || onZoomIcon()) post(cmZoom);
      ClearEvent(event);
    } else if (w->flags & wfMove) {
      TPoint minSize, maxSize;
      w->SizeLimits(minSize, maxSize);
      if (w->owner)
        w->DragView(event, w->dragMode | dmDragMove, w->owner->GetExtent(), minSize, maxSize);
      ClearEvent(event);
    }
  } else if (active && mouse.x >= size.x - 2 && mouse.y >= size.y - 1 && (w->flags & wfGrow)) {
    TPoint minSize, maxSize;
    w->SizeLimits(minSize, maxSize);
    if (w->owner)
      w->DragView(event, w->dragMode | dmDragGrow, w->owner->GetExtent(), minSize, maxSize);
    ClearEvent(event);
  }
}

// ---- TWindow

TWindow::TWindow(const TRect& bounds, std::string aTitle, int aNumber)
    : TGroup(bounds), zoomRect(GetBounds()), number(aNumber), title(std::move(aTitle)) {
  state |= sfShadow;
  options |= ofSelectable | ofTopSelect;
  growMode = gfGrowAll | gfGrowRel;
  // Inserted first, the frame lies behind everything the window gets later.
  frame = InitFrame(GetExtent());
  if (frame) Insert(frame);
}

TFrame* TWindow::InitFrame(const TRect& bounds) {
  return new TFrame(bounds);
}

TScrollBar* TWindow::StandardScrollBar(uint16_t aOptions) {
  // For a 40 by 12 window the vertical bar takes column 39, rows 1 to 10, and the horizontal one
  // row 11, columns 2 to 37, leaving the resize corner free.
  const TRect r = GetExtent();
  auto* bar =
      new TScrollBar((aOptions & sbVertical) ? TRect(r.b.x - 1, r.a.y + 1, r.b.x, r.b.y - 1)
                                             : TRect(r.a.x + 2, r.b.y - 1, r.b.x - 2, r.b.y));
  if (aOptions & sbHandleKeyboard) bar->options |= ofPostProcess;
  Insert(bar);
  return bar;
}

const TPalette& TWindow::GetPalette() const {
  static const std::array<TPalette, 3> palettes = {
      TPalette{8, 9, 10, 11, 12, 13, 14, 15},
      TPalette{16, 17, 18, 19, 20, 21, 22, 23},
      TPalette{24, 25, 26, 27, 28, 29, 30, 31},
  };
  // An out-of-range palette number falls back to blue instead of indexing past the array.
  return palettes[palette <= wpGrayWindow ? palette : wpBlueWindow];
}

const std::string& TWindow::GetTitle(int) const {
  // The length limit is ignored here; TFrame::Draw cuts the title to fit.
  return title;
}

void TWindow::SetState(uint16_t aState, bool enable) {
  TGroup::SetState(aState, enable);
  if (aState & sfSelected) {
    // The nested call carries only sfActive, so it does not enter this branch again.
    SetState(sfActive, enable);
    // The command set is shared by all views. When selection moves, the old window must be
    // deselected before the new one is selected, or its DisableCommands would undo the new
    // window's commands.
    TCommandSet commands{cmNext, cmPrev};
    if (flags & (wfGrow | wfMove)) commands.Enable(cmResize);
    if (flags & wfClose) commands.Enable(cmClose);
    if (flags & wfZoom) commands.Enable(cmZoom);
    if (enable)
      EnableCommands(commands);
    else
      DisableCommands(commands);
  }
}

void TWindow::SizeLimits(TPoint& min, TPoint& max) {
  TView::SizeLimits(min, max);
  min = minWindowSize;
}

void TWindow::Close() {
  // Any refusal from Valid leaves the window open. Past this point the object is destroyed, so
  // callers must not touch it after an accepted close.
  if (!Valid(cmClose)) return;
  if (owner)
    owner->Destroy(this);
  else
    delete this;
}

void TWindow::Zoom() {
  TPoint minSize, maxSize;
  SizeLimits(minSize, maxSize);
  if (size != maxSize) {
    // Saved only on the way up, so the second Zoom() returns to the bounds held before the first.
    zoomRect = GetBounds();
    TRect r(0, 0, maxSize.x, maxSize.y);
    Locate(r);
  } else {
    // Locate takes its rectangle by non-const reference; the copy keeps zoomRect unchanged.
    TRect r = zoomRect;
    Locate(r);
  }
}

void TWindow::HandleEvent(TEvent& event) {
  // Handlers run by the group may destroy this window, so `self` is checked before any member is
  // used again.
  const TViewRef self(this);
  TGroup::HandleEvent(event);
  if (!self) return;
  if (event.what == evCommand) {
    // A null infoPtr addresses whichever window receives the command; one naming another window is
    // left uncleared.
    const bool forMe = !event.message.infoPtr || event.message.infoPtr == this;
    switch (event.message.command) {
      case cmClose:
        if ((flags & wfClose) && forMe) {
          // Cleared before Close(), since no member may be called once the window is gone.
          ClearEvent(event);
          if (state & sfModal) {
            // A modal window ends as if cancelled; its caller disposes of it.
            TEvent e;
            e.what = evCommand;
            e.message.command = cmCancel;
            PutEvent(e);
          } else {
            Close();  // `this` is gone when it agreed
          }
        }
        break;
      case cmZoom:
        if ((flags & wfZoom) && forMe) {
          Zoom();
          ClearEvent(event);
        }
        break;
      default:
        break;
    }
  } else if (event.what == evKeyDown) {
    if (event.keyDown.keyCode == kb::Tab || event.keyDown.keyCode == kb::ShiftTab) {
      // The current view can refuse to give up focus through Valid; the key is consumed either
      // way.
      if (Valid(cmReleasedFocus)) SelectNext(event.keyDown.keyCode == kb::ShiftTab);
      ClearEvent(event);
    }
  } else if (event.what == evBroadcast && event.message.command == cmSelectWindowNum &&
             number != wnNoNumber &&
             event.message.infoPtr == reinterpret_cast<void*>(static_cast<intptr_t>(number)) &&
             (options & ofSelectable)) {
    // The number travels in the pointer itself and is never dereferenced. Clearing the event tells
    // a sender using Message that a window answered.
    Select();
    ClearEvent(event);
  }
}
