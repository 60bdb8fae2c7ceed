#pragma once
// The simulated universal counter: echoes every command byte, answers "M"/"O" with a checked
// frame, "D" with the segment codes of its display, takes "S" + function character.
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/virtual_line.h"

namespace sim {

struct Faults {
  bool silent = false;         // answers nothing at all
  bool noEcho = false;         // no echo, no reply
  bool wrongEcho = false;      // echoes a different byte
  unsigned badCheckEvery = 0;  // every N-th frame carries a wrong check byte
  unsigned slowReplyMs = 0;    // first reply byte that late after the echo
  bool longFrame = false;      // a frame of 250 bytes without a pause
  bool longDisplay = false;    // 10 segment codes
  bool garbage = false;        // stray bytes before the echo
  unsigned dieAfter = 0;       // silent after N exchanges
  unsigned hangupAfter = 0;    // closes the line after N exchanges
  bool longValue = false;      // value texts of 14 characters
  bool babble = false;         // echoes, then sends digits without a pause, as a device that
                               // streams does: a minute of them after every byte
};

// Applies "name" or "name=arg" (the names above in their option spelling: silent, no-echo,
// wrong-echo, bad-check=N, slow-reply=MS, long-frame, long-display, garbage, die-after=N,
// hangup-after=N, long-value, babble). False for an unknown name or a bad argument.
bool ApplyFault(std::string_view option, Faults& faults);

// Segment codes (bit 0 = a .. bit 6 = g, bit 7 = decimal point) showing `text`: digits, '-',
// blanks and a few letters; a '.' sets the point of the position before it. At most 8 codes,
// right-aligned as on the counter's display.
std::vector<uint8_t> SegmentCodes(std::string_view text);

class CounterModel : public platform::LinePeer {
 public:
  explicit CounterModel(unsigned latencyMs = 2, uint32_t seed = 1);
  std::vector<platform::PeerChunk> OnByte(uint8_t byte) override;

  Faults faults;
  char Function() const { return function_; }
  void SetFunction(char function);  // '1'..'9', 'A'
  // The value text the next "M"/"O" reports (it drifts a little after each reading).
  const std::string& Value() const { return value_; }
  void SetValue(std::string value);  // fixes the value until the function changes
  unsigned Exchanges() const { return exchanges_; }

 private:
  void Drift();
  void Refresh();  // value_ from the reading or the fixed text, as the faults shape it
  std::vector<platform::PeerChunk> Answer(uint8_t byte);
  std::vector<platform::PeerChunk> Babble(uint8_t byte);
  std::vector<uint8_t> Frame();
  unsigned ReplyGapMs() const { return faults.slowReplyMs ? faults.slowReplyMs : latencyMs_; }
  unsigned latencyMs_;
  std::mt19937 rng_;
  char function_ = 0;  // none, so that the constructor's selection takes effect
  bool awaitingFunction_ = false;
  bool fixedValue_ = false;
  std::string value_;
  double base_ = 0;   // the function's nominal reading
  int offset_ = 0;    // drift from it, in units of the last digit
  int decimals_ = 0;  // digits after the point
  std::string fixed_;
  unsigned exchanges_ = 0, frames_ = 0, displayReads_ = 0;
  bool hungUp_ = false;
};

}  // namespace sim
