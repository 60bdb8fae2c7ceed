// The live readout window and the value as a line of text.
#include "app/counter_app.h"
#include "readout/readout_window.h"

namespace {

constexpr const char* kReadoutTitle = "PRO UKONCENI STISKNETE LIBOVOLNOU KLAVESU";
constexpr int valueColumn = 20;
constexpr int valueRow = 2;
constexpr uint8_t valueColor = 1;

}  // namespace

void TCounterApp::OpenReadoutWindow(int left, int top, int right, int bottom) {
  ReadoutWindow = static_cast<TReadoutWindow*>(
      InsertWindow(new TReadoutWindow(TRect(left, top, right, bottom), kReadoutTitle)));
}

void TCounterApp::RunNormalReadout() {
  OpenCounterPort(PortIndex);
  std::string value;
  size_t shown = 0;
  for (;;) {
    FetchReading(value);
    if (value.empty()) {
      SetLinkErrorText();
      ShowNotice();
      return;
    }
    ReadoutWindow->WriteStr(valueColumn, valueRow, value, valueColor);
    // Blank what is left of a longer earlier value, so the line shows only this reading.
    if (shown > value.size())
      ReadoutWindow->WriteChar(valueColumn + static_cast<int>(value.size()), valueRow, ' ',
                               valueColor, static_cast<int>(shown - value.size()));
    shown = value.size();
    if (KeyHit()) return;
  }
}

bool TCounterApp::KeyHit() {
  Flush();
  platform::InputEvent input;
  while (PollInput(input)) {
    if (input.kind == platform::InputKind::Key) return true;
    // Mouse reports are read and dropped: only a key ends the readout.
  }
  return false;
}
