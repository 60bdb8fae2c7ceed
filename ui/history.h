#pragma once
#include <cstdint>
#include <string>

#include "ui/controls.h"
#include "ui/list_viewer.h"
#include "ui/window.h"

// The history lists: for each history number, the texts entered in input lines that carry it,
// the most recent first, kept for the run of the program. Adding a text already listed moves it
// to the front; empty texts are not kept; each list keeps its historyLimit most recent texts.
constexpr int historyLimit = 32;
void HistoryAdd(uint8_t id, const std::string& text);
int HistoryCount(uint8_t id);
// Text `index` of list `id`, 0 the most recent; empty outside the list.
std::string HistoryStr(uint8_t id, int index);
void ClearHistory();

// The texts of one history list, in a list viewer.
class THistoryViewer : public TListViewer {
 public:
  THistoryViewer(const TRect& bounds, TScrollBar* vScrollBar, uint8_t historyId);
  const TPalette& GetPalette() const override;
  std::string GetText(int item) const override;
  uint8_t historyId;
};

// The drop-down list of an input line's history, run modally below the line: Enter or a double
// click takes the focused text, Esc, the close icon or a click outside leave the line as it was.
class THistoryWindow : public TWindow {
 public:
  THistoryWindow(const TRect& bounds, uint8_t historyId);
  void HandleEvent(TEvent& event) override;
  const TPalette& GetPalette() const override;
  std::string GetSelection() const;
  THistoryViewer* viewer;
};

// The small arrow button beside an input line: a click on it, or Down in the line, opens the
// line's history list. The line's text joins the list when it is opened and whenever a button
// of the dialog is pressed (cmRecordHistory).
class THistory : public TView {
 public:
  THistory(const TRect& bounds, TInputLine* link, uint8_t historyId);
  void Draw() override;
  void HandleEvent(TEvent& event) override;
  const TPalette& GetPalette() const override;
  void RecordHistory();
  TViewPtr<TInputLine> link;
  uint8_t historyId;

 private:
  void Open();
};
