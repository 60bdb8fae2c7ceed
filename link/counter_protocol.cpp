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
// seconds of the time the program runs, however the line misbehaves: a step found to have taken
// far longer than it may is a jump of the clock (the program was stopped, the machine
// suspended), whose time is given back, so that the tries not yet made still go out.
#include "link/counter_protocol.h"

#include <algorithm>
#include <array>
#include <utility>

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
// Past what a step may take by more than this, the program did not run: no scheduling delay
// comes near it.
constexpr uint64_t jumpMs = 1000;

}  // namespace

// The time a reading may still take. Each step asks first whether it fits, and says how long it
// may take; the next look finds out whether it took much longer.
class ExchangeTime {
 public:
  ExchangeTime(platform::Clock& clock, uint64_t limitMs)
      : clock_(clock), look_(clock.NowMs()), end_(look_ + limitMs) {}
  // A step of at most `needMs` begins.
  void Look(uint64_t needMs) {
    const uint64_t now = clock_.NowMs();
    if (now > look_ + stepMs_ + jumpMs) {
      const uint64_t jumped = now - look_ - stepMs_;
      end_ += jumped;
      jumpedMs += jumped;
    }
    look_ = now;
    stepMs_ = needMs;
  }
  // The same, and whether it ends in time.
  bool Fits(uint64_t needMs) {
    Look(needMs);
    return look_ + needMs <= end_;
  }
  uint64_t jumpedMs = 0;

 private:
  platform::Clock& clock_;
  uint64_t look_, end_;
  uint64_t stepMs_ = 0;
};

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
  return SendEchoedIn(command, tries, nullptr);
}

bool CounterLink::SendEchoedIn(uint8_t command, uint8_t tries, ExchangeTime* time) {
  for (uint8_t sends = 1;; ++sends) {
    if (time) time->Look(echoWaitMs + 10);
    serial::ComSend(ports_, port_, command);
    uint8_t echo;
    if (serial::ComReceive(ports_, port_, echoWaitMs, echo) && echo == command) return true;
    if (sends >= tries) return false;
  }
}

void CounterLink::ReadFrame(uint8_t command, std::string& value) {
  ExchangeTime time(clock_, readingLimitMs);
  ReadFrameIn(command, value, time);
  time.Fits(0);
  jumpedMs_ += time.jumpedMs;
}

void CounterLink::ReadFrameIn(uint8_t command, std::string& value, ExchangeTime& time) {
  value.clear();
  if (!time.Fits(tryStartMs)) return;
  if (!SendEchoedIn(command, triesPerCommand, &time)) return;
  // Each byte may take a gap's wait: none is begun that could end past the deadline.
  auto inTime = [&] { return time.Fits(frameGapMs); };

  std::array<uint8_t, frameBufferSize> frame{};
  size_t n = 0;
  uint8_t b;
  time.Look(replyStartMs);
  if (!serial::ComReceive(ports_, port_, replyStartMs, b)) return;
  frame[n++] = b;
  while (true) {
    if (!inTime()) return;
    if (!serial::ComReceive(ports_, port_, frameGapMs, b)) break;
    if (n == frame.size()) {
      // Read off so the rest cannot poison the next exchange.
      ReadOff(time);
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

void CounterLink::ReadOff(ExchangeTime& time) {
  const uint64_t until = clock_.NowMs() + readOffMaxMs;
  uint8_t b;
  for (size_t bytes = 0; bytes < readOffMaxBytes && clock_.NowMs() < until; ++bytes)
    if (!time.Fits(frameGapMs) || !serial::ComReceive(ports_, port_, frameGapMs, b)) return;
}

void CounterLink::FetchReading(std::string& value) {
  ExchangeTime time(clock_, readingLimitMs);
  ReadFrameIn('M', value, time);
  for (int repeats = valueRepeats; value.empty() && repeats > 0; --repeats)
    ReadFrameIn('O', value, time);
  time.Fits(0);  // a jump in the last step is told too
  jumpedMs_ += time.jumpedMs;
}

uint64_t CounterLink::TakeJumpedMs() {
  return std::exchange(jumpedMs_, 0);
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
