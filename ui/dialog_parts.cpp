/*
 * Builds the path line and button column of a dialog and converts between paths and the text shown
 * for them. Putting a path in stores the displayed text, a copy of it and the original path;
 * reading back compares text and copy to decide whether the original still applies.
 */
#include "ui/dialog_parts.h"

#include "platform/screen_driver.h"
#include "ui/file_names.h"
#include "ui/history.h"

namespace {

constexpr int kButtonWidth = 11, kButtonPitch = 3;

}  // namespace

TPathInput* InsertPathInput(TDialog& dialog, const TRect& bounds, std::string label,
                            uint8_t histId) {
  auto* line = new TPathInput(bounds, pathInputMax);
  dialog.Insert(line);
  // Measured before the label is moved away, and without its tildes. The label starts a column
  // left of the field because its text begins in its second column: with bounds.a.x 3 and "~N~ame"
  // it spans columns 2 up to, not including, 8.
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
    // Buttons left out by the options never get here, so the default passes to the next candidate
    // present.
    const bool isDefault = b.mayDefault && !defaultCommand;
    if (isDefault) defaultCommand = b.command;
    dialog.Insert(new TButton(TRect(at.x, at.y, at.x + kButtonWidth, at.y + 2), b.title, b.command,
                              isDefault ? bfDefault : bfNormal));
    at.y += kButtonPitch;
  }
  return defaultCommand ? defaultCommand : cmOK;
}

namespace {

void PutPath(TPathInput& line, const std::string& path) {
  line.data = NameForScreen(path).substr(0, static_cast<size_t>(line.maxLen));
  line.shownPath = path;
  line.shownText = line.data;
}

}  // namespace

void TPathInput::SetData(const TDataField* rec) {
  if (!rec) return;
  if (const auto* s = std::get_if<std::string>(rec)) PutPath(*this, *s);
  SelectAll(true);
}

void ShowInInput(TPathInput& line, const std::string& path) {
  PutPath(line, path);
  line.SelectAll(line.GetState(sfSelected));
}

std::string InputPath(const TPathInput& line) {
  // An untouched line returns the full path, even where the display was cut to maxLen; any edit
  // makes the typed text count instead.
  if (!line.shownText.empty() && line.data == line.shownText) return TrimBlanks(line.shownPath);
  // Typed characters beyond ASCII are code-page bytes; the file system names them in UTF-8.
  std::string path;
  for (char c : TrimBlanks(line.data)) {
    if (static_cast<unsigned char>(c) < 0x80)
      path += c;
    else
      path += platform::Cp437ToUtf8(std::string(1, c));
  }
  return path;
}
