#pragma once
// Virtual time and a virtual serial line for tests: the program's UART registers on one side,
// a simulated counter (a LinePeer) on the other, bytes moving at the line's pace.
#include <cstdint>
#include <vector>

#include "platform/services.h"

namespace platform {

// What a peer sends back after a byte: after `gapMs` of silence (counted from the end of the
// byte it answers, or of the chunk before), `bytes` back to back; `hangup` closes the line.
struct PeerChunk {
  unsigned gapMs = 0;
  std::vector<uint8_t> bytes;
  bool hangup = false;
};

class LinePeer {
 public:
  virtual ~LinePeer() = default;
  // A byte from the program has arrived completely.
  virtual std::vector<PeerChunk> OnByte(uint8_t byte) = 0;
};

// Time that moves only when told: DelayMs, the waits of the line and the memory screen's idle
// waits advance it. The time of day starts at `start` and follows it.
class VirtualClock : public Clock {
 public:
  explicit VirtualClock(TimeOfDay start = {12, 0, 0, 0});
  void DelayMs(unsigned ms) override { AdvanceUs(uint64_t{ms} * 1000); }
  uint64_t NowMs() override { return nowUs_ / 1000; }
  TimeOfDay GetTime() override;
  // The date starts at `SetDate`'s (2026-12-24 unless told) and turns at each midnight.
  DateTime GetDateTime() override;
  uint64_t NowUs() const { return nowUs_; }
  void AdvanceUs(uint64_t us) { nowUs_ += us; }
  void SetTimeOfDay(TimeOfDay t);
  void SetDate(int16_t year, uint8_t month, uint8_t day, int16_t utcOffsetMinutes);

 private:
  uint64_t nowUs_ = 0;
  uint64_t dayStartUs_;  // time of day at nowUs_ == 0, in microseconds since midnight
  int64_t startDay_;     // days since 1970-01-01 at nowUs_ == 0
  int16_t utcOffsetMinutes_ = 60;
};

// A byte on the line, as the program sent it, with the virtual time it was written.
struct LineByte {
  uint64_t atUs;
  uint8_t byte;
};

// UART registers over virtual lines. Each port has an unbounded receive FIFO like a tty; its
// transmitter is always ready and queues bytes on the line.
class VirtualPorts : public PortIO {
 public:
  explicit VirtualPorts(VirtualClock& clock);
  ~VirtualPorts() override;  // where Line is complete
  void Attach(uint16_t port, LinePeer& peer);
  uint8_t PortRead(uint16_t address) override;
  void PortWrite(uint16_t address, uint8_t value) override;
  void BiosSerialInit(uint16_t port, uint8_t params) override;
  // One look's wait: exactly one millisecond of virtual time, whatever maxMs is (unless the
  // program is held up, see HoldUp).
  unsigned WaitForData(uint16_t base, unsigned maxMs) override;

  // For tests.
  const std::vector<LineByte>& Sent(uint16_t port) const;
  std::vector<uint8_t> SentBytes(uint16_t port) const;
  void ClearSent(uint16_t port);
  // Bytes that appear in the receive FIFO at once, as if left on the line.
  void Inject(uint16_t port, const std::vector<uint8_t>& bytes);
  uint8_t LastInitByte(uint16_t port) const;
  int InitCount(uint16_t port) const;
  unsigned RateOf(uint16_t port) const;  // baud from the last init byte
  // From virtual time `atUs` the program is held up for `ms` (stopped, or starved of the
  // processor): the first wait at or after it lasts that much longer and, as a real line's
  // wait does, reports the time that passed, at most its budget.
  void HoldUp(uint64_t atUs, unsigned ms);

 private:
  struct Line;
  Line* LineAt(uint16_t address);
  const Line* LineOf(uint16_t port) const;
  void Advance(Line& line);
  VirtualClock& clock_;
  std::vector<Line> lines_;  // one per port
  uint64_t holdAtUs_ = 0;
  unsigned holdMs_ = 0;
};

// A speaker that records what it was asked to do, with virtual times.
class RecordingSpeaker : public Speaker {
 public:
  explicit RecordingSpeaker(Clock& clock) : clock_(clock) {}
  struct Step {
    uint64_t atMs;
    unsigned hz;  // 0: off
  };
  void Sound(unsigned hz) override { steps.push_back({clock_.NowMs(), hz}); }
  void NoSound() override { steps.push_back({clock_.NowMs(), 0}); }
  std::vector<Step> steps;

 private:
  Clock& clock_;
};

}  // namespace platform
