// The framework's own message dialog.
#include "ui/message_box.h"

#include <array>

#include "ui/controls.h"
#include "ui/program.h"

namespace {

// Indexed by the low two bits of the options, so the order has to match mfWarning (0) to
// mfConfirmation (3).
constexpr std::array<const char*, 4> kTitles = {"Warning", "Error", "Information", "Confirm"};

struct ButtonKind {
  uint16_t flag;
  const char* title;
  uint16_t command;
};
// The order here is the order on screen from left to right, and the first entry whose flag is set
// becomes the default button: mfOKCancel makes OK the default.
constexpr std::array<ButtonKind, 4> kButtons = {{
    {mfYesButton, "~Y~es", cmYes},
    {mfNoButton, "~N~o", cmNo},
    {mfOKButton, "O~K~", cmOK},
    {mfCancelButton, "Cancel", cmCancel},
}};

constexpr int kWidth = 40, kHeight = 9;
constexpr int kButtonWidth = 10, kButtonGap = 2;

}  // namespace

uint16_t MessageBox(const std::string& msg, uint16_t options) {
  // Without a desktop there is nothing to run the dialog on, so the caller gets the same answer as
  // for Esc.
  if (!DeskTop) return cmCancel;
  TModal<TDialog> owned(new TDialog(TRect(0, 0, kWidth, kHeight), kTitles[options & 0x3]));
  TDialog* dialog = owned.get();
  dialog->options |= ofCentered;
  dialog->Insert(new TStaticText(TRect(3, 2, kWidth - 2, kHeight - 3), msg));

  std::vector<TButton*> buttons;
  for (const ButtonKind& k : kButtons) {
    if (!(options & k.flag)) continue;
    auto* b = new TButton(TRect(0, 0, kButtonWidth, 2), k.title, k.command,
                          buttons.empty() ? bfDefault : bfNormal);
    buttons.push_back(b);
  }
  // The buttons side by side, centred along the bottom.
  const int n = static_cast<int>(buttons.size());
  // Two buttons take 2 * 10 + 2 = 22 columns, so they start at (40 - 22) / 2 = 9 and 21.
  int x = (kWidth - (n * kButtonWidth + (n - 1) * kButtonGap)) / 2;
  for (TButton* b : buttons) {
    b->MoveTo(x, kHeight - 3);
    dialog->Insert(b);
    x += kButtonWidth + kButtonGap;
  }
  if (!buttons.empty()) buttons.front()->Select();

  return owned.Exec(DeskTop);
}
