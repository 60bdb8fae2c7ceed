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

// Inserts the input line at `bounds`, its label on the row above and its history button right
// of it; returns the line.
TInputLine* InsertPathInput(TDialog& dialog, const TRect& bounds, std::string label,
                            uint8_t histId);
// Inserts the buttons that `options` asks for, 11 cells wide, one under another from `at`, three
// rows apart. Returns the default button's command, cmOK when there is none.
uint16_t InsertButtons(TDialog& dialog, std::span<const TDialogButton> buttons, uint16_t options,
                       TPoint at);
// Puts a text into the line as if the operator had chosen it: selected while the line has the
// focus.
void ShowInInput(TInputLine& line, const std::string& text);
