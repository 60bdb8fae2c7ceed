#pragma once
// The screen driver of a real terminal, on ncursesw.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/screen_driver.h"

namespace platform {

// A terminal the driver cannot take over; what() says why, as TerminalProblem does.
class TerminalUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TerminalScreen : public ScreenDriver {
 public:
  // Takes over the terminal (full screen, raw keys, mouse reports); the destructor and
  // RestoreTerminal give it back as it was. A terminal it cannot use throws
  // TerminalUnavailable, with the terminal left as it was.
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
  // From now on counts the bytes written to the terminal, for the benchmarks: the count reads
  // the kernel's I/O accounting around every terminal call, which the program never needs.
  void CountBytes();
  // Bytes written since CountBytes.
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
