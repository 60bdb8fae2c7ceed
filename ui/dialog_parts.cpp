#include "ui/dialog_parts.h"

#include "ui/history.h"

namespace {

constexpr int kButtonWidth = 11, kButtonPitch = 3;

}  // namespace

TInputLine* InsertPathInput(TDialog& dialog, const TRect& bounds, std::string label,
                            uint8_t histId) {
  auto* line = new TInputLine(bounds, pathInputMax);
  dialog.Insert(line);
  const int labelRight = bounds.a.x + CStrLen(label) + 1;
  dialog.Insert(new TLabel(TRect(bounds.a.x - 1, bounds.a.y - 1, labelRight, bounds.a.y),
                           std::move(label), line));
  dialog.Insert(
      new THistory(TRect(bounds.b.x, bounds.a.y, bounds.b.x + 3, bounds.b.y), line, histId));
  return line;
}

uint16_t InsertButtons(TDialog& dialog, std::span<const TDialogButton> buttons, uint16_t options,
                       TPoint at) {
  uint16_t defaultCommand = 0;
  for (const TDialogButton& b : buttons) {
    if (b.option && !(options & b.option)) continue;
    const bool isDefault = b.mayDefault && !defaultCommand;
    if (isDefault) defaultCommand = b.command;
    dialog.Insert(new TButton(TRect(at.x, at.y, at.x + kButtonWidth, at.y + 2), b.title, b.command,
                              isDefault ? bfDefault : bfNormal));
    at.y += kButtonPitch;
  }
  return defaultCommand ? defaultCommand : cmOK;
}

void ShowInInput(TInputLine& line, const std::string& text) {
  line.data = text.substr(0, static_cast<size_t>(line.maxLen));
  line.SelectAll(line.GetState(sfSelected));
}
