// The normal-size readout: the value as a line of text.
#include "readout/live_readout.h"
#include "ui/program.h"

namespace {

constexpr int valueColumn = 20;
constexpr int valueRow = 2;
constexpr uint8_t valueColor = 1;

}  // namespace

void LiveReadout::RunNormalReadout(uint8_t port) {
  link_.OpenCounterPort(port);
  std::string value;
  size_t shown = 0;
  auto show = [&] {
    window_->WriteStr(valueColumn, valueRow, value, valueColor);
    // Blank what is left of a longer earlier value, so the line shows only this reading.
    if (shown > value.size())
      window_->WriteChar(valueColumn + static_cast<int>(value.size()), valueRow, ' ', valueColor,
                         static_cast<int>(shown - value.size()));
    shown = value.size();
  };
  for (;;) {
    link_.FetchReading(value);
    if (value.empty()) {
      host_.ShowLinkError();
      return;
    }
    show();
    if (KeyHit()) return;
    if (Relaid()) {
      shown = 0;
      show();
      host_.Program().Flush();
    }
  }
}
