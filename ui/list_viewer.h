#pragma once
#include <string>

#include "ui/scroll_bar.h"
#include "ui/view.h"

// A column of `range` items, one a row, of which the rows from topItem on show; one item is
// focused. Up, Down, PgUp, PgDn, Home, End (and Ctrl+PgUp, Ctrl+PgDn) move the focus, so does a
// click, a drag (which scrolls past the edges while held) and the wheel; a double click selects
// the item. The vertical bar's value is the focused item. Only the visible rows are asked for
// their text, so a long list costs no more to draw than a short one.
//
// Moving the focus broadcasts cmListItemFocused to the owner, selecting an item
// cmListItemSelected, each with the list as infoPtr.
class TListViewer : public TView {
 public:
  TListViewer(const TRect& bounds, TScrollBar* vScrollBar);

  void Draw() override;
  void HandleEvent(TEvent& event) override;
  // Colours: 1 normal, 2 normal while the owner is inactive, 3 focused item while the list has
  // the focus, 4 focused item otherwise, 5 reserved for dividers. The dialog's list entries.
  const TPalette& GetPalette() const override;
  void SetState(uint16_t aState, bool enable) override;
  void ChangeBounds(const TRect& bounds) override;

  // The text of an item as it is shown (CP437 bytes); a text wider than the row ends in an arrow.
  virtual std::string GetText(int item) const;
  // Moves the focus to `item` (0 to range - 1) and brings it into view.
  virtual void FocusItem(int item);
  virtual void SelectItem(int item);

  // FocusItem for any number: kept within the range; nothing when the list is empty.
  void FocusItemNum(int item);
  // A new number of items; the focus goes to `newFocus`, kept within the range, without a
  // broadcast.
  void SetRange(int aRange, int newFocus = 0);

  TViewPtr<TScrollBar> vScrollBar;
  int range = 0;
  int focused = 0;
  int topItem = 0;

 protected:
  TScrollBar* VBar() const;
  // Scrolls so the focused item shows, and keeps the bar's value and steps in step.
  void ShowFocused();
};
