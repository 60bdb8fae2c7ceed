// What both live readouts share: their window and the keyboard poll that ends them.
#include "readout/live_readout.h"

#include <utility>

#include "ui/program.h"

namespace {

constexpr const char* kReadoutTitle = "PRO UKONCENI STISKNETE LIBOVOLNOU KLAVESU";

}  // namespace

LiveReadout::LiveReadout(ReadoutHost& host, CounterLink& link, TReadoutWindow*& window)
    : host_(host), link_(link), window_(window) {}

void LiveReadout::OpenReadoutWindow(int left, int top, int right, int bottom) {
  TProgram& program = host_.Program();
  window_ = static_cast<TReadoutWindow*>(
      program.InsertWindow(new TReadoutWindow(TRect(left, top, right, bottom), kReadoutTitle)));
  // The first exchange may take seconds to fail: the operator sees the window meanwhile.
  if (window_) program.Flush();
}

bool LiveReadout::KeyHit() {
  TProgram& program = host_.Program();
  program.Flush();
  platform::InputEvent input;
  while (program.PollInput(input)) {
    if (input.kind == platform::InputKind::Key) return true;
    // The loop serves no events, so a new size is taken here or the picture stays broken
    // until the readout ends. Mouse reports are read and dropped: only a key ends it.
    if (input.kind == platform::InputKind::Resize && program.ApplyPendingResize()) relaid_ = true;
  }
  return false;
}

bool LiveReadout::Relaid() {
  return std::exchange(relaid_, false);
}
