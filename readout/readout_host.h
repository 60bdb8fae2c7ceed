#pragma once
// What a live readout needs of the application that runs it; the application provides it, and
// so can a test that builds a readout on its own.
class TProgram;

class ReadoutHost {
 public:
  virtual ~ReadoutHost() = default;
  // The framework application: its desktop takes the readout window, its screen and keyboard
  // serve the readout loop, its palette colours the enlarged glyphs.
  virtual TProgram& Program() = 0;
  // Fills the notice texts with the link-error message and shows them; returns once the
  // operator has closed the notice.
  virtual void ShowLinkError() = 0;
};
