// Input-line history: the lists kept for the run, the drop-down window and its arrow button.
#include "ui/history.h"

#include <algorithm>
#include <array>
#include <deque>

#include "ui/group.h"
#include "ui/scroll_bar.h"

namespace {

// Keeps 256 numbered lists of entered texts and offers one of them as a modal drop-down over an
// input line. Down in the line or a press on the arrow view leads to Open, which records the
// line's text, runs the window in the owner and, when that ends with cmOK, copies the chosen text
// back. The window turns keys, commands and its viewer's broadcast into that result. Input lines
// with the same number share a list.
std::array<std::deque<std::string>, 256>& Lists() {
  static std::array<std::deque<std::string>, 256> lists;
  return lists;
}

// The history window's colours in its dialog: frame passive and active, frame icons, scroll
// bar page and controls, list text and focused list text.
const TPalette kHistoryWindowPalette = {19, 19, 21, 24, 25, 19, 20};
// These index the window palette above: 6 leads to 19 and 7 to 20, so an item stands out only
// while the list has the focus.
const TPalette kHistoryViewerPalette = {6, 6, 7, 6, 6};
const TPalette kHistoryPalette = {22, 23};

constexpr const char* kArrowIcon = "\xDE~\x19~\xDD";  // ▐↓▌
constexpr int kDropRows = 7;                          // list rows below the line, frame included

}  // namespace

void HistoryAdd(uint8_t id, const std::string& text) {
  if (text.empty()) return;
  std::deque<std::string>& list = Lists()[id];
  list.erase(std::remove(list.begin(), list.end(), text), list.end());
  list.push_front(text);
  // One removal is enough, as duplicates went before the push: a new text makes 32 into 33, a
  // repeated one goes 32, 31, 32 and drops nothing.
  if (list.size() > static_cast<size_t>(historyLimit)) list.pop_back();
}

int HistoryCount(uint8_t id) {
  return static_cast<int>(Lists()[id].size());
}

std::string HistoryStr(uint8_t id, int index) {
  const std::deque<std::string>& list = Lists()[id];
  return index >= 0 && index < static_cast<int>(list.size()) ? list[index] : std::string();
}

void ClearHistory() {
  for (auto& list : Lists()) list.clear();
}

// ---- THistoryViewer

THistoryViewer::THistoryViewer(const TRect& bounds, TScrollBar* aVScrollBar, uint8_t aHistoryId)
    : TListViewer(bounds, aVScrollBar), historyId(aHistoryId) {
  SetRange(HistoryCount(historyId));
}

const TPalette& THistoryViewer::GetPalette() const {
  return kHistoryViewerPalette;
}

// Shown as the input line shows it.
std::string THistoryViewer::GetText(int item) const {
  return HistoryStr(historyId, item);
}

// ---- THistoryWindow

THistoryWindow::THistoryWindow(const TRect& bounds, uint8_t historyId)
    : TWindow(bounds, "", wnNoNumber) {
  flags = wfClose;
  TRect inner = GetExtent();
  inner.Grow(-1, -1);
  viewer = new THistoryViewer(inner, StandardScrollBar(sbVertical), historyId);
  Insert(viewer);
}

const TPalette& THistoryWindow::GetPalette() const {
  return kHistoryWindowPalette;
}

std::string THistoryWindow::GetSelection() const {
  return viewer->range > 0 ? HistoryStr(viewer->historyId, viewer->focused) : std::string();
}

void THistoryWindow::HandleEvent(TEvent& event) {
  if (event.what == evMouseDown && !MouseInView(event.mouse.where)) {
    ClearEvent(event);
    EndModal(cmCancel);
    return;
  }
  // The base handler may destroy this window, so no member is touched after it until the reference
  // is checked.
  const TViewRef self(this);
  TWindow::HandleEvent(event);
  if (!self) return;
  auto end = [&](uint16_t command) {
    ClearEvent(event);
    EndModal(command);
  };
  switch (event.what) {
    case evKeyDown:
      if (event.keyDown.keyCode == kb::Esc) end(cmCancel);
      // The viewer leaves Enter uncleared. With an empty list it cancels, so the line is not
      // overwritten with an empty text.
      if (event.keyDown.keyCode == kb::Enter) end(viewer->range > 0 ? cmOK : cmCancel);
      break;
    case evCommand:
      if (event.message.command == cmOK || event.message.command == cmCancel)
        end(event.message.command);
      break;
    case evBroadcast:
      if (event.message.command == cmListItemSelected && event.message.infoPtr == viewer) end(cmOK);
      break;
    default:
      break;
  }
}

// ---- THistory

THistory::THistory(const TRect& bounds, TInputLine* aLink, uint8_t aHistoryId)
    : TView(bounds), link(aLink), historyId(aHistoryId) {
  options |= ofPostProcess;
  eventMask |= evBroadcast;
}

const TPalette& THistory::GetPalette() const {
  return kHistoryPalette;
}

void THistory::Draw() {
  TDrawBuffer b;
  b.MoveCStr(0, kArrowIcon, GetColor(0x0102));
  WriteLine(0, 0, size.x, size.y, b);
}

void THistory::RecordHistory() {
  if (link) HistoryAdd(historyId, link->data);
}

void THistory::Open() {
  if (!link || !owner || !link->Focus()) return;
  // Must come before the window is built, since its viewer counts the list only then; a non-empty
  // line text becomes the focused first item.
  RecordHistory();
  // From the line's own row down, a little wider than the line, inside the owner's frame.
  TRect r = link->GetBounds();
  r.a.x -= 1;
  r.b.x += 1;
  // A line at columns 10 to 30, rows 5 to 6, gives 9 to 31 by 5 to 13: 22 by 8 cells, 20 by 6
  // inside the frame.
  r.b.y += kDropRows;
  TRect inner = owner->GetExtent();
  inner.Grow(-1, -1);
  r.Intersect(inner);
  if (r.Width() < 3 || r.Height() < 3) return;
  TModal<THistoryWindow> window(new THistoryWindow(r, historyId));
  const uint16_t result = window.Exec(owner);
  // Either view may have gone during the modal run.
  if (result == cmOK && link && window) {
    // Lines sharing a number may differ in maxLen, so the text is cut to this one's.
    link->data = window->GetSelection().substr(0, static_cast<size_t>(link->maxLen));
    link->SelectAll(true);
  }
}

void THistory::HandleEvent(TEvent& event) {
  TView::HandleEvent(event);
  if (event.what == evMouseDown) {
    ClearEvent(event);
    Open();
  } else if (event.what == evKeyDown && event.keyDown.keyCode == kb::Down && link &&
             link->GetState(sfFocused)) {
    ClearEvent(event);
    Open();
  } else if (event.what == evBroadcast && event.message.command == cmRecordHistory) {
    // The event is not cleared, so other history views can record too.
    RecordHistory();
  }
}
