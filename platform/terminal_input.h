#pragma once
// Turns the bytes a terminal sends into input events.
#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen_driver.h"

namespace platform {

// The decoder of terminal input. It does no I/O and reads no clock: the driver feeds every read,
// also the ones that found nothing, with the time it was made, so tests drive Esc and
// mouse-report timing by hand. A broken sequence costs only its own bytes: whatever breaks it
// off is decoded afresh, so the key after it always arrives.
class TerminalInput {
 public:
  // A sequence the terminal sends for a key, with the terminal library's name of that key
  // ("KEY_F(1)", "KEY_UP", "kLFT5"): names are compared, never the library's numbers.
  struct KeySequence {
    std::string bytes;
    std::string name;
  };
  struct Setup {
    // The terminal's own, backed up by xterm's sequences; of two for the same bytes the
    // terminal's wins unless it names a key of no use here.
    std::vector<KeySequence> keys;
    // Characters beyond ASCII come as UTF-8; otherwise one byte each, as `upper` says.
    bool utf8 = true;
    // A single-byte character set's character for each byte 80h..FFh, 0 where it has none. A
    // byte it leaves free that is a small letter with the top bit set is that letter with Alt
    // (a terminal in 8-bit meta mode); in UTF-8 no byte is ever read so.
    std::array<char32_t, 128> upper{};
  };

  // A second press of the same button on the same cell within this time is a double click.
  static constexpr uint64_t kDoubleClickMs = 300;
  // How long the rest of a key sequence or character may take after its first bytes; an Esc
  // with nothing after it for this long is the Esc key.
  static constexpr int kSequenceWaitMs = 25;
  // The same for the rest of a mouse report.
  static constexpr int kReportWaitMs = 50;

  TerminalInput();  // UTF-8; Esc, Alt+key, xterm's key sequences and the mouse reports
  explicit TerminalInput(Setup setup);

  // The bytes of one read at nowMs; empty for a read that found nothing. Only a read that found
  // nothing ends a sequence left open: bytes that come later, however late, continue it.
  void Feed(std::string_view bytes, uint64_t nowMs);
  bool Next(InputEvent& event);
  // How long the driver should wait for the next bytes while a sequence is open, -1 when none is.
  int OpenSequenceWaitMs() const;
  // The screen that mouse reports refer to: one beyond it (or beyond kMaxCells while no size is
  // given) is dropped.
  void SetScreenSize(int cols, int rows);
  static constexpr int kMaxCells = 4096;

 private:
  // Decodes what is held as far as it goes; with `final` no more bytes will come for it, so
  // nothing stays held.
  void Decode(bool final, uint64_t nowMs);
  // Each decodes from the start of `rest` and returns the bytes it used; 0 means the sequence is
  // not complete yet (never when `final`).
  size_t Step(std::string_view rest, bool final, uint64_t nowMs);
  size_t Escape(std::string_view rest, bool final, uint64_t nowMs);
  size_t ControlSequence(std::string_view rest, bool final, uint64_t nowMs);
  size_t Utf8(std::string_view rest, bool final);
  const KeySequence* LongestKey(std::string_view rest) const;
  bool KeyMayFollow(std::string_view rest) const;

  void Key(uint16_t keyCode, uint8_t shift);
  void Character(char32_t ch);
  void NamedKey(std::string_view name, bool alt);
  void MouseReport(std::string_view params, bool release, uint64_t nowMs);

  Setup setup_;  // keys sorted by their bytes
  size_t longestKey_ = 0;
  std::deque<InputEvent> events_;
  std::string held_;       // the start of a sequence still open
  uint64_t heldMs_ = 0;    // when its last bytes came
  bool skipping_ = false;  // inside an overlong control sequence, dropped to its end
  uint8_t buttons_ = 0;    // buttons down, as InputEvent::buttons
  int cols_ = kMaxCells, rows_ = kMaxCells;
  struct Press {
    uint8_t button = 0;
    int x = -1, y = -1;
    uint64_t ms = 0;
  } lastPress_;
};

}  // namespace platform
