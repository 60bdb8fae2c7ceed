/*
 * Turns keys and button commands into the end of a dialog's modal loop. TWindow sees each event
 * first, and what it leaves is examined here: Esc comes back as a cmCancel command, Enter becomes
 * a broadcast within the dialog, and a closing command ends the loop.
 */
#include "ui/dialog.h"

namespace {

// Dialog colours 1 to 32 are the application's dialog entries 32 to 63.
TPalette DialogPalette() {
  TPalette p;
  for (uint8_t i = 32; i <= 63; ++i) p.Append({i});
  return p;
}

}  // namespace

TDialog::TDialog(const TRect& bounds, std::string aTitle)
    : TWindow(bounds, std::move(aTitle), wnNoNumber) {
  growMode = 0;
  flags = wfMove | wfClose;
  palette = wpGrayWindow;
}

const TPalette& TDialog::GetPalette() const {
  static const TPalette palette = DialogPalette();
  return palette;
}

void TDialog::HandleEvent(TEvent& event) {
  // Handling the event may destroy this dialog, so the reference is tested before members are
  // touched again.
  const TViewRef self(this);
  TWindow::HandleEvent(event);
  if (!self) return;
  switch (event.what) {
    case evKeyDown:
      if (event.keyDown.keyCode == kb::Esc) {
        TEvent e;
        e.what = evCommand;
        e.message.command = cmCancel;
        PutEvent(e);
        ClearEvent(event);
      } else if (event.keyDown.keyCode == kb::Enter) {
        // Only this dialog's default button answers, not those of other windows.
        ClearEvent(event);
        Message(this, evBroadcast, cmDefault, nullptr);
      }
      break;
    case evCommand:
      switch (event.message.command) {
        case cmOK:
        case cmCancel:
        case cmYes:
        case cmNo:
          // Outside a modal loop the command stays uncleared for other handlers.
          if (state & sfModal) {
            EndModal(event.message.command);
            ClearEvent(event);
          }
          break;
        default:
          break;
      }
      break;
    default:
      break;
  }
}

bool TDialog::Valid(uint16_t command) {
  // Cancelling skips the group's check, so unacceptable input cannot hold the operator in the
  // dialog.
  return command == cmCancel || TGroup::Valid(command);
}
