#pragma once
// Parts the file and directory dialogs share: an input line for a path with its label and
// history, and a column of buttons.
#include <climits>
#include <cstdint>
#include <span>
#include <string>

#include "ui/controls.h"
#include "ui/dialog.h"

// A path may be as long as the platform allows.
constexpr int pathInputMax = PATH_MAX - 1;

struct TDialogButton {
  uint16_t option;  // the dialog option that asks for it; 0: always there
  const char* title;
  uint16_t command;
  bool mayDefault;  // the first such button present is the default one
};

// The input line of a path. It holds code-page text, as every input line does; a path is UTF-8
// bytes. It keeps the path last put in, so that one with characters the code page lacks comes
// back whole while the operator leaves its text as shown.
class TPathInput : public TInputLine {
 public:
  using TInputLine::TInputLine;
  void SetData(const TDataField* rec) override;

  std::string shownPath, shownText;
};

// Inserts the input line at `bounds`, its label on the row above and its history button right
// of it; returns the line.
TPathInput* InsertPathInput(TDialog& dialog, const TRect& bounds, std::string label,
                            uint8_t histId);
// Inserts the buttons that `options` asks for, 11 cells wide, one under another from `at`, three
// rows apart. Returns the default button's command, cmOK when there is none.
uint16_t InsertButtons(TDialog& dialog, std::span<const TDialogButton> buttons, uint16_t options,
                       TPoint at);
// Puts a path into the line as if the operator had chosen it: selected while the line has the
// focus.
void ShowInInput(TPathInput& line, const std::string& path);
// The path the line names, without the blanks around it.
std::string InputPath(const TPathInput& line);
