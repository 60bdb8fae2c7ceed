#pragma once
// The screen driver of a real terminal, on ncursesw.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/screen_driver.h"

namespace platform {

class TerminalScreen : public ScreenDriver {
 public:
  // Takes over the terminal (full screen, raw keys, mouse reports); the destructor and
  // RestoreTerminal give it back as it was. A terminal that TerminalProblem refuses ends the
  // program with its reason, after the exit clean-ups.
  TerminalScreen();
  // On other descriptors (a pseudo-terminal in the benchmarks), with the given TERM.
  TerminalScreen(int inFd, int outFd, const char* term);
  ~TerminalScreen() override;
  int Columns() const override;
  int Rows() const override;
  ScreenMode Mode() const override;
  void Update(const Cell* cells) override;
  void SetCursor(int x, int y, bool visible) override;
  bool ReadInput(InputEvent& event, int timeoutMs) override;
  void Bell();
  // Bytes written to the terminal so far (for the benchmarks).
  uint64_t BytesWritten() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Why the terminal on these descriptors cannot carry the full screen, empty when it can: both
// must be terminals, of a type (`term`, or TERM when null) that the terminal database knows and
// that can place the cursor. Nothing is sent to the terminal.
std::string TerminalProblem(int inFd, int outFd, const char* term = nullptr);

// Gives the terminal back (mouse modes off, cursor shown, normal mode); safe to call from a
// signal handler and more than once.
void RestoreTerminal();

}  // namespace platform
