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
// pauses cannot hold the program. A whole reading ("M" and its repeats) takes at most five
// seconds, however the line misbehaves.
#include "link/counter_protocol.h"

#include <algorithm>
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
// The whole of a reading, all its tries: a try is begun only while its silent worst case (the
// echo's sends and the wait for the reply) still fits, and a reply is read no further than it.
constexpr uint64_t readingLimitMs = 5000;
constexpr uint64_t tryStartMs = triesPerCommand * (echoWaitMs + 10) + replyStartMs;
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
  ReadFrameBy(command, value, clock_.NowMs() + readingLimitMs);
}

void CounterLink::ReadFrameBy(uint8_t command, std::string& value, uint64_t deadlineMs) {
  value.clear();
  if (clock_.NowMs() + tryStartMs > deadlineMs) return;
  if (!SendEchoed(command, triesPerCommand)) return;
  // Each byte may take a gap's wait: none is begun that could end past the deadline.
  auto inTime = [&] { return clock_.NowMs() + frameGapMs <= deadlineMs; };

  std::array<uint8_t, frameBufferSize> frame{};
  size_t n = 0;
  uint8_t b;
  if (!serial::ComReceive(ports_, port_, replyStartMs, b)) return;
  frame[n++] = b;
  while (true) {
    if (!inTime()) return;
    if (!serial::ComReceive(ports_, port_, frameGapMs, b)) break;
    if (n == frame.size()) {
      // Read off so the rest cannot poison the next exchange.
      ReadOff(deadlineMs);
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

void CounterLink::ReadOff(uint64_t deadlineMs) {
  const uint64_t start = clock_.NowMs();
  const uint64_t until =
      std::min(start + readOffMaxMs, deadlineMs - std::min<uint64_t>(deadlineMs, frameGapMs));
  uint8_t b;
  for (size_t bytes = 0; bytes < readOffMaxBytes && clock_.NowMs() < until; ++bytes)
    if (!serial::ComReceive(ports_, port_, frameGapMs, b)) return;
}

void CounterLink::FetchReading(std::string& value) {
  const uint64_t deadline = clock_.NowMs() + readingLimitMs;
  ReadFrameBy('M', value, deadline);
  for (int repeats = valueRepeats; value.empty() && repeats > 0; --repeats)
    ReadFrameBy('O', value, deadline);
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
