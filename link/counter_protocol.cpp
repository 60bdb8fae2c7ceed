// The dialogue with the universal counter.
//
// Line: 1200 baud, no parity, 8 data bits, 1 stop bit. Every exchange starts with one command
// byte, which the counter echoes; a byte that is not the echo counts as a failed try.
//   "S", then "1".."9" or "A"   select the measuring function; nothing follows the echoes
//   "M" (or "O": again)          a reply frame follows the echo
//   "D"                          1 to 8 raw segment codes of the display follow the echo
// Reply frame: lead byte, second byte, the value as text, check byte; no length field, the
// frame ends at a 30 ms pause. The check starts at 78 and takes each byte from the second to
// the one before the check as c = (256 c + b) mod 177. A display reply ends at a 20 ms pause
// or after 8 codes. A frame longer than its 200-byte buffer fails; what follows it is read off
// up to its closing pause, but for at most 200 bytes or one second, so a line that never
// pauses cannot hold the program.
#include "link/counter_protocol.h"

#include <array>

#include "link/com_driver.h"
#include "link/frame_check.h"

namespace {

constexpr uint16_t lineBaud = 1200;
constexpr unsigned settleMs = 50;
constexpr uint16_t drainWaitMs = 1;
constexpr uint16_t echoWaitMs = 30;
constexpr uint8_t triesPerCommand = 3;
constexpr uint16_t frameGapMs = 30;
constexpr uint16_t displayGapMs = 20;
// How long a reply may take to begin after its echo; the counter answers at once, so a reply
// that has not begun by then is not coming.
constexpr uint16_t replyStartMs = 500;
constexpr size_t frameBufferSize = 200;
constexpr size_t readOffMaxBytes = 200;
constexpr uint64_t readOffMaxMs = 1000;
constexpr int valueRepeats = 3;
constexpr size_t maxDisplayCodes = 8;

}  // namespace

CounterLink::CounterLink(platform::PortIO& ports, platform::Clock& clock)
    : ports_(ports), clock_(clock) {}

void CounterLink::OpenCounterPort(uint8_t port) {
  port_ = port;
  serial::ComInit(ports_, port, lineBaud, 0, 8, 1);
  clock_.DelayMs(settleMs);
  uint8_t discarded;
  while (serial::ComReceive(ports_, port, drainWaitMs, discarded)) {
  }
}

bool CounterLink::SendEchoed(uint8_t command, uint8_t tries) {
  for (uint8_t sends = 1;; ++sends) {
    serial::ComSend(ports_, port_, command);
    uint8_t echo;
    if (serial::ComReceive(ports_, port_, echoWaitMs, echo) && echo == command) return true;
    if (sends >= tries) return false;
  }
}

void CounterLink::ReadFrame(uint8_t command, std::string& value) {
  value.clear();
  if (!SendEchoed(command, triesPerCommand)) return;

  std::array<uint8_t, frameBufferSize> frame{};
  size_t n = 0;
  uint8_t b;
  if (!serial::ComReceive(ports_, port_, replyStartMs, b)) return;
  frame[n++] = b;
  while (serial::ComReceive(ports_, port_, frameGapMs, b)) {
    if (n == frame.size()) {
      // Read off so the rest cannot poison the next exchange.
      ReadOff();
      return;
    }
    frame[n++] = b;
  }
  // One or two bytes leave no room for a value; three hold an empty one.
  if (n < 3) return;

  std::string_view covered(reinterpret_cast<const char*>(frame.data()) + 1, n - 2);
  if (frame[n - 1] != serial::FrameCheck(covered)) return;
  value.assign(covered.substr(1));
}

void CounterLink::ReadOff() {
  const uint64_t start = clock_.NowMs();
  uint8_t b;
  for (size_t bytes = 0; bytes < readOffMaxBytes && clock_.NowMs() - start < readOffMaxMs; ++bytes)
    if (!serial::ComReceive(ports_, port_, frameGapMs, b)) return;
}

void CounterLink::FetchReading(std::string& value) {
  ReadFrame('M', value);
  for (int repeats = valueRepeats; value.empty() && repeats > 0; --repeats) ReadFrame('O', value);
}

bool CounterLink::ReadDisplay(std::string& codes) {
  codes.clear();
  if (!SendEchoed('D', triesPerCommand)) return false;
  uint8_t b;
  if (!serial::ComReceive(ports_, port_, replyStartMs, b)) return false;
  codes.push_back(static_cast<char>(b));
  while (codes.size() < maxDisplayCodes && serial::ComReceive(ports_, port_, displayGapMs, b))
    codes.push_back(static_cast<char>(b));
  return true;
}
