// The terminal input decoder fed random bytes in reads split at random points, with random time
// between them: whatever came before, the Alt+X after it must arrive, and after a long silence
// nothing may stay open.
//
// Input: one byte choosing the character set and the terminal's description (tmux's, xterm's
// with the mouse report's start as a key, or none), then reads, each a control byte and its bytes. The
// control byte's low five bits are the read's length (0: a read that found nothing), its high
// three bits the time since the read before, from kSteps.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/keys.h"
#include "platform/terminal_input.h"
#include "tests/platform/tmux_keys.h"

namespace {

using platform::InputEvent;
using platform::TerminalInput;

constexpr std::array<uint64_t, 8> kSteps = {0, 1, 10, 24, 25, 49, 50, 1000};

void Require(bool condition) {
  if (!condition) std::abort();
}

// The events the decoder has ready; the last of them in `last`. False when there were none.
bool Drain(TerminalInput& input, InputEvent& last) {
  bool any = false;
  for (InputEvent e; input.Next(e); any = true) {
    Require(e.x >= 0 && e.y >= 0);
    last = e;
  }
  return any;
}

bool IsAltX(const InputEvent& e) {
  return e.kind == platform::InputKind::Key && e.keyCode == kb::AltX && e.shift == kb::AltShift;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  TerminalInput::Setup setup = TmuxKeys();
  if (data[0] & 4) setup.keys.push_back({"\033[<", "KEY_MOUSE"});
  if (data[0] & 8) setup.keys.clear();
  setup.utf8 = (data[0] & 1) == 0;
  if (!setup.utf8 && (data[0] & 2))  // Latin-1, or else plain ASCII with every high byte free
    for (int b = 0xA0; b < 0x100; ++b) setup.upper[b - 0x80] = static_cast<char32_t>(b);
  TerminalInput input(setup);
  uint64_t now = 0;
  InputEvent last;
  for (size_t i = 1; i < size;) {
    const uint8_t control = data[i++];
    const size_t length = std::min<size_t>(control & 0x1F, size - i);
    now += kSteps[control >> 5];
    input.Feed(std::string_view(reinterpret_cast<const char*>(data + i), length), now);
    i += length;
    Drain(input, last);
  }

  // Esc x in one read right after whatever came.
  TerminalInput right = input;
  right.Feed("\033x", now);
  Require(Drain(right, last) && IsAltX(last));

  // After a silence nothing is open, and Esc x is the only event there is.
  TerminalInput later = input;
  later.Feed("", now + 1000);
  Drain(later, last);
  Require(later.OpenSequenceWaitMs() == -1);
  later.Feed("\033x", now + 1001);
  InputEvent only;
  Require(later.Next(only) && IsAltX(only) && !later.Next(only));
  return 0;
}
