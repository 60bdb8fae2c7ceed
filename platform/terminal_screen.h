#pragma once
// The screen driver of a real terminal, on ncursesw.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "platform/screen_driver.h"

namespace platform {

class TerminalScreen : public ScreenDriver {
 public:
  // Takes over the terminal (full screen, raw keys, mouse reports); the destructor and
  // RestoreTerminal give it back as it was.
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

// Turns what the terminal library reads into input events. It does no I/O and reads no clock:
// the driver feeds every read, also the ones that found nothing, with the time it was made, so
// tests drive Esc and mouse-report timing by hand.
class TerminalInput {
 public:
  struct Read {
    enum Kind : uint8_t { Nothing, Char, Key } kind = Nothing;
    char32_t ch = 0;           // Char
    std::string_view keyName;  // Key: the library's name of the key (never its number)
  };
  // The key name under which the driver reports the start of an SGR mouse report ("\033[<").
  static constexpr std::string_view kMouseReport = "SGR_MOUSE";
  // A second press of the same button on the same cell within this time is a double click.
  static constexpr uint64_t kDoubleClickMs = 300;

  void Feed(const Read& read, uint64_t nowMs);
  bool Next(InputEvent& event);
  // How long the driver should wait for the next read while a sequence is open: 0 after an Esc
  // (a read without waiting tells a lone Esc from Alt+key), a little inside a mouse report;
  // -1 when none is open.
  int OpenSequenceWaitMs() const;

 private:
  void Key(uint16_t keyCode, uint8_t shift);
  void Character(char32_t ch);
  void NamedKey(std::string_view name, bool alt);
  void MouseReportChar(char32_t ch, uint64_t nowMs);
  void MouseReport(int b, int x, int y, bool release, uint64_t nowMs);

  std::deque<InputEvent> events_;
  bool escape_ = false;
  bool inReport_ = false;
  std::string report_;
  uint8_t held_ = 0;  // buttons down, as InputEvent::buttons
  struct Press {
    uint8_t button = 0;
    int x = -1, y = -1;
    uint64_t ms = 0;
  } lastPress_;
};

// Gives the terminal back (mouse modes off, cursor shown, normal mode); safe to call from a
// signal handler and more than once.
void RestoreTerminal();

}  // namespace platform
