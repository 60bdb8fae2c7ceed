#pragma once
// The live readouts: the counter's reading refreshed in a window of its own, as a line of text
// (normal size) or as the seven-segment glyphs of the counter's display (enlarged), until a key
// is pressed. Each runs as a loop of its own: it exchanges bytes over the link, writes straight
// into the window and polls the keyboard itself.
#include <cstdint>
#include <string>

#include "link/counter_protocol.h"
#include "readout/readout_host.h"
#include "readout/readout_window.h"

class LiveReadout {
 public:
  // `window` is where the running readout's window is kept (the program state's reference).
  LiveReadout(ReadoutHost& host, CounterLink& link, TReadoutWindow*& window);

  // Creates the window with these bounds (only their size counts: it is centred), keeps it in
  // `window` and shows it on the desktop at once; `window` is null when it was refused.
  void OpenReadoutWindow(int left, int top, int right, int bottom);
  // Each opens `port` and runs until a key was pressed, or the link failed and its notice was
  // closed. The window must be open.
  void RunNormalReadout(uint8_t port);
  void RunLargeReadout(uint8_t port);
  // Shows what has been drawn, then true when a key was waiting; the key is consumed and never
  // reaches the framework. Mouse reports are dropped; a new terminal size lays the whole screen
  // out again at once, and the readout paints its window afresh.
  bool KeyHit();
  // Blanks the enlarged window's interior and paints one glyph per code from (x, y) on.
  void DrawSegmentText(const std::string& codes, uint8_t x, uint8_t y);
  void DrawSegmentGlyph(uint8_t x, uint8_t y, uint8_t code);

 private:
  // True once after KeyHit laid the screen out again.
  bool Relaid();

  ReadoutHost& host_;
  CounterLink& link_;
  TReadoutWindow*& window_;
  bool relaid_ = false;
};
