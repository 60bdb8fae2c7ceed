/*
 * Shows help topics in a scrolling view inside a window and follows their cross references.
 * SwitchToTopic fetches a topic, selects its first reference, lays the text out and scrolls to the
 * top; Enter or a click on a reference leads back to it. Drawing and mouse hits both go through
 * the layout, shifted by the scroll position delta and the blank margin. The layout refers to the
 * current topic, so a new topic or a new width needs LayOut before anything is drawn.
 */
#include "ui/help_window.h"

#include <algorithm>

#include "ui/program.h"

namespace {

constexpr int margin = 1;  // blank columns left and right of the text

const TPalette kViewerPalette = {6, 7, 8};
const TPalette kHelpWindowPalette = {128, 129, 130, 131, 132, 133, 134, 135};

// Its size, made smaller when the screen is: all of it stays reachable, close icon included.
TRect HelpBounds() {
  TPoint room = Application ? Application->size : TPoint{helpWindowWidth, helpWindowHeight};
  return TRect(0, 0, std::min(helpWindowWidth, room.x), std::min(helpWindowHeight, room.y));
}

}  // namespace

// ---- THelpViewer

THelpViewer::THelpViewer(const TRect& bounds, TScrollBar* aHScrollBar, TScrollBar* aVScrollBar,
                         std::unique_ptr<THelpFile> aFile, uint16_t context)
    : TScroller(bounds, aHScrollBar, aVScrollBar), file(std::move(aFile)) {
  growMode = gfGrowHiX | gfGrowHiY;
  SwitchToTopic(context);
}

const TPalette& THelpViewer::GetPalette() const {
  return kViewerPalette;
}

// The context is a copy, so it stays valid although callers take it from the topic replaced here.
// LayOut comes before ScrollTo so that the scroll limits already fit the new text.
void THelpViewer::SwitchToTopic(uint16_t context) {
  topic_ = file ? file->GetTopic(context) : THelpFile::InvalidTopic();
  selected_ = topic_->crossRefs.empty() ? -1 : 0;
  LayOut();
  ScrollTo(0, 0);
  DrawView();
}

// A view 40 columns wide wraps at 38, and a full line then gives a limit of 40. Sideways scrolling
// thus comes from longer lines in paragraphs that do not wrap.
void THelpViewer::LayOut() {
  layout_ = std::make_unique<THelpLayout>(*topic_, std::max(size.x - 2 * margin, 1));
  SetLimit(layout_->MaxLength() + 2 * margin, layout_->NumLines());
}

void THelpViewer::ChangeBounds(const TRect& bounds) {
  const int width = size.x;
  TScroller::ChangeBounds(bounds);
  // A change of height alone keeps the line breaks. A new width can move references to other
  // lines, so the selected one is brought back into view.
  if (size.x != width) {
    LayOut();
    MakeSelectedVisible();
    DrawView();
  }
}

void THelpViewer::Draw() {
  const uint8_t normal = static_cast<uint8_t>(GetColor(1));
  const uint8_t reference = static_cast<uint8_t>(GetColor(2));
  const uint8_t selected = static_cast<uint8_t>(GetColor(3));
  const int w = std::min(size.x, maxViewWidth);
  TDrawBuffer b;
  for (int y = 0; y < size.y; ++y) {
    b.MoveChar(0, ' ', normal, w);
    const int line = delta.y + y;
    const std::string_view text = layout_->Text(line);
    // The margin scrolls away with the text: with delta.x = 0, byte 0 lands in column 1; with
    // delta.x = 5, byte 4 lands in column 0.
    for (int i = std::max(delta.x - margin, 0); i < static_cast<int>(text.size()); ++i) {
      const int x = margin + i - delta.x;
      if (x >= w) break;
      const int ref = layout_->RefAt(i, line);
      b.MoveChar(x, static_cast<uint8_t>(text[i]),
                 ref < 0            ? normal
                 : ref == selected_ ? selected
                                    : reference,
                 1);
    }
    WriteLine(0, y, w, 1, b);
  }
}

int THelpViewer::RefAtView(TPoint local) const {
  return layout_->RefAt(local.x + delta.x - margin, local.y + delta.y);
}

void THelpViewer::Select(int ref) {
  selected_ = ref;
  MakeSelectedVisible();
  DrawView();
}

void THelpViewer::MakeSelectedVisible() {
  if (selected_ < 0) return;
  const TPoint at = layout_->RefStart(selected_);
  const int length = topic_->crossRefs[selected_].length;
  TPoint to = delta;
  if (at.y < delta.y)
    to.y = at.y;
  else if (at.y >= delta.y + size.y)
    to.y = at.y - size.y + 1;
  const int x = at.x + margin;
  if (x < delta.x)
    to.x = std::max(x - margin, 0);
  else if (x + length > delta.x + size.x)
    to.x = std::max(x + length + margin - size.x, 0);
  if (to != delta) ScrollTo(to.x, to.y);
}

void THelpViewer::HandleEvent(TEvent& event) {
  TScroller::HandleEvent(event);
  const int refs = static_cast<int>(topic_->crossRefs.size());
  if (event.what == evKeyDown) {
    switch (event.keyDown.keyCode) {
      case kb::Tab:
        if (refs > 0) Select((selected_ + 1) % refs);
        ClearEvent(event);
        break;
      case kb::ShiftTab:
        // Adding refs keeps the dividend from going negative: from reference 0 of 3, (0 + 3 - 1) %
        // 3 selects 2.
        if (refs > 0) Select((selected_ + refs - 1) % refs);
        ClearEvent(event);
        break;
      case kb::Enter:
        if (selected_ >= 0) SwitchToTopic(topic_->crossRefs[selected_].ref);
        ClearEvent(event);
        break;
      default:
        break;
    }
  } else if (event.what == evMouseDown && (event.mouse.buttons & mbLeftButton)) {
    const int ref = RefAtView(MakeLocal(event.mouse.where));
    // A click beside the references leaves the event uncleared.
    if (ref < 0) return;
    Select(ref);
    // It is followed when the button is let go over the same reference.
    while (MouseEvent(event, evMouse)) {
    }
    if (RefAtView(MakeLocal(event.mouse.where)) == ref) SwitchToTopic(topic_->crossRefs[ref].ref);
    ClearEvent(event);
  }
}

// ---- THelpWindow

THelpWindow::THelpWindow(std::unique_ptr<THelpFile> file, uint16_t context)
    : TWindow(HelpBounds(), "Help", wnNoNumber) {
  options |= ofCentered;
  TScrollBar* h = StandardScrollBar(sbHorizontal | sbHandleKeyboard);
  TScrollBar* v = StandardScrollBar(sbVertical | sbHandleKeyboard);
  TRect r = GetExtent();
  r.Grow(-1, -1);
  viewer = new THelpViewer(r, h, v, std::move(file), context);
  Insert(viewer);
}

const TPalette& THelpWindow::GetPalette() const {
  return kHelpWindowPalette;
}

void THelpWindow::HandleEvent(TEvent& event) {
  // The base handler may destroy this window; self then tests false, and no member may be touched
  // after that.
  const TViewRef self(this);
  TWindow::HandleEvent(event);
  if (!self) return;
  const bool esc = event.what == evKeyDown && event.keyDown.keyCode == kb::Esc;
  // The close icon of a modal window comes back as cmCancel.
  const bool cancel = event.what == evCommand && event.message.command == cmCancel;
  if (!esc && !cancel) return;
  // Cleared first, because Close can destroy the window.
  ClearEvent(event);
  if (state & sfModal)
    EndModal(cmCancel);
  else
    Close();
}
