// The simulated counter. Every command byte is echoed; "M" and "O" are answered, after the
// counter's latency, with a frame: lead 02h, the function character, the value text and the
// check byte over the function character and the value; "D" with the codes of its eight display
// positions; "S" takes the next byte as the measuring function.
#include "sim/counter_model.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "link/frame_check.h"

namespace sim {
namespace {

constexpr uint8_t kLead = 0x02;
constexpr unsigned kDisplayPositions = 8;
constexpr unsigned kLongDisplayPositions = 10;
constexpr size_t kLongFrameBytes = 250;
constexpr size_t kLongValueChars = 14;
// A minute of the line at 1200 baud: longer than any exchange waits.
constexpr size_t kBabbleBytes = 7200;
// Display looks per new measurement shown.
constexpr unsigned kDisplayReadsPerChange = 8;
// Bytes no command uses, sent ahead of the echo by the garbage fault.
constexpr std::array<uint8_t, 3> kGarbage = {0x00, 0xFF, '#'};

// Nominal reading of each function, its resolution and how far it wanders.
struct Reading {
  char function;
  double nominal;
  int decimals;
};
constexpr std::array<Reading, 10> kReadings = {{
    {'1', 1000.05, 4},   // frequency, Hz
    {'2', 999.95, 4},    // period, microseconds
    {'3', 500.0184, 4},  // pulse width, microseconds
    {'4', 50.0021, 4},   // duty cycle, percent
    {'5', 1.23456, 5},   // user inputs 1 to 6
    {'6', 12.3456, 4},
    {'7', 123.456, 3},
    {'8', 1234.56, 2},
    {'9', 0.98765, 5},
    {'A', -4.56789, 5},
}};
constexpr int kMaxStep = 3;     // last-digit units per reading
constexpr int kMaxOffset = 60;  // before the walk turns back towards the nominal

const Reading* ReadingOf(char function) {
  for (const Reading& r : kReadings)
    if (r.function == function) return &r;
  return nullptr;
}

struct Glyph {
  char ch;
  uint8_t code;
};
// Segments a..g in bits 0..6.
constexpr std::array<Glyph, 33> kGlyphs = {{
    {'0', 0x3F}, {'1', 0x06}, {'2', 0x5B}, {'3', 0x4F}, {'4', 0x66}, {'5', 0x6D}, {'6', 0x7D},
    {'7', 0x07}, {'8', 0x7F}, {'9', 0x6F}, {'-', 0x40}, {' ', 0x00}, {'_', 0x08}, {'A', 0x77},
    {'b', 0x7C}, {'C', 0x39}, {'c', 0x58}, {'d', 0x5E}, {'E', 0x79}, {'F', 0x71}, {'G', 0x3D},
    {'H', 0x76}, {'h', 0x74}, {'I', 0x30}, {'J', 0x1E}, {'L', 0x38}, {'n', 0x54}, {'o', 0x5C},
    {'P', 0x73}, {'r', 0x50}, {'t', 0x78}, {'U', 0x3E}, {'u', 0x1C},
}};

uint8_t CodeOf(char ch) {
  for (const Glyph& g : kGlyphs)
    if (g.ch == ch) return g.code;
  // A letter the display has only in the other case.
  char other = ch >= 'a' && ch <= 'z'   ? static_cast<char>(ch - 32)
               : ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + 32)
                                        : ch;
  for (const Glyph& g : kGlyphs)
    if (g.ch == other) return g.code;
  return 0;
}

// The display's positions for `text`, right-aligned; a value with more digits than positions
// shows its leading ones, as a display does when it lacks resolution.
std::vector<uint8_t> DisplayCodes(std::string_view text, unsigned positions) {
  std::vector<uint8_t> digits;
  for (char ch : text) {
    if (ch == '.') {
      if (digits.empty()) digits.push_back(0);
      digits.back() |= 0x80;
    } else {
      digits.push_back(CodeOf(ch));
    }
  }
  if (digits.size() > positions) digits.resize(positions);
  std::vector<uint8_t> codes(positions - digits.size(), 0);
  codes.insert(codes.end(), digits.begin(), digits.end());
  return codes;
}

std::string Lengthened(std::string text, size_t length) {
  if (text.size() >= length) return text;
  if (text.find('.') == std::string::npos) text += '.';
  for (char d = '1'; text.size() < length; d = d == '9' ? '0' : static_cast<char>(d + 1)) text += d;
  return text;
}

// Parses the whole of `text` as a positive count.
bool ParseCount(std::string_view text, unsigned& out) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0) return false;
  out = value;
  return true;
}

}  // namespace

bool ApplyFault(std::string_view option, Faults& faults) {
  size_t eq = option.find('=');
  std::string_view name = option.substr(0, eq);
  bool hasArg = eq != std::string_view::npos;
  std::string_view arg = hasArg ? option.substr(eq + 1) : std::string_view();

  struct Flag {
    std::string_view name;
    bool Faults::*member;
  };
  static constexpr std::array<Flag, 8> kFlags = {{
      {"silent", &Faults::silent},
      {"no-echo", &Faults::noEcho},
      {"wrong-echo", &Faults::wrongEcho},
      {"long-frame", &Faults::longFrame},
      {"long-display", &Faults::longDisplay},
      {"garbage", &Faults::garbage},
      {"long-value", &Faults::longValue},
      {"babble", &Faults::babble},
  }};
  struct Count {
    std::string_view name;
    unsigned Faults::*member;
  };
  static constexpr std::array<Count, 4> kCounts = {{
      {"bad-check", &Faults::badCheckEvery},
      {"slow-reply", &Faults::slowReplyMs},
      {"die-after", &Faults::dieAfter},
      {"hangup-after", &Faults::hangupAfter},
  }};

  for (const Flag& f : kFlags) {
    if (f.name != name) continue;
    if (hasArg) return false;
    faults.*f.member = true;
    return true;
  }
  for (const Count& c : kCounts) {
    if (c.name != name) continue;
    return hasArg && ParseCount(arg, faults.*c.member);
  }
  return false;
}

std::vector<uint8_t> SegmentCodes(std::string_view text) {
  return DisplayCodes(text, kDisplayPositions);
}

CounterModel::CounterModel(unsigned latencyMs, uint32_t seed) : latencyMs_(latencyMs), rng_(seed) {
  SetFunction('1');
}

void CounterModel::SetFunction(char function) {
  const Reading* r = ReadingOf(function);
  if (!r || function == function_) return;
  function_ = function;
  base_ = r->nominal;
  decimals_ = r->decimals;
  offset_ = 0;
  fixedValue_ = false;
  Refresh();
}

void CounterModel::SetValue(std::string value) {
  fixed_ = std::move(value);
  fixedValue_ = true;
  Refresh();
}

void CounterModel::Refresh() {
  if (fixedValue_) {
    value_ = fixed_;
  } else {
    char text[32];
    double reading = base_ + offset_ * std::pow(10.0, -decimals_);
    std::snprintf(text, sizeof text, "%.*f", decimals_, reading);
    value_ = text;
  }
  if (faults.longValue) value_ = Lengthened(value_, kLongValueChars);
}

void CounterModel::Drift() {
  if (fixedValue_) return;
  // Non-zero steps, so that every reading differs from the one before.
  int step = static_cast<int>(rng_() % kMaxStep) + 1;
  bool up = rng_() % 2 == 0;
  if (offset_ + step > kMaxOffset) up = false;
  if (offset_ - step < -kMaxOffset) up = true;
  offset_ += up ? step : -step;
  Refresh();
}

std::vector<uint8_t> CounterModel::Frame() {
  std::string covered(1, function_);
  if (faults.longFrame) {
    const std::string fill = value_.empty() ? std::string("0") : value_;
    while (covered.size() < kLongFrameBytes - 2) covered += fill;
    covered.resize(kLongFrameBytes - 2);
  } else {
    covered += value_;
  }
  uint8_t check = serial::FrameCheck(covered);
  ++frames_;
  if (faults.badCheckEvery && frames_ % faults.badCheckEvery == 0) ++check;
  std::vector<uint8_t> frame;
  frame.reserve(covered.size() + 2);
  frame.push_back(kLead);
  for (unsigned char c : covered) frame.push_back(c);
  frame.push_back(check);
  return frame;
}

std::vector<platform::PeerChunk> CounterModel::Answer(uint8_t byte) {
  std::vector<platform::PeerChunk> out(1);
  platform::PeerChunk& echo = out.front();
  if (faults.garbage) echo.bytes.assign(kGarbage.begin(), kGarbage.end());
  if (faults.wrongEcho) {
    echo.bytes.push_back(byte ^ 0x20);
  } else {
    echo.bytes.push_back(byte);
  }

  if (awaitingFunction_) {
    awaitingFunction_ = false;
    SetFunction(static_cast<char>(byte));
    return out;
  }
  switch (byte) {
    case 'S':
      awaitingFunction_ = true;
      break;
    case 'M':
    case 'O':
      if (faults.wrongEcho) break;
      Refresh();
      out.push_back({ReplyGapMs(), Frame(), false});
      Drift();
      break;
    case 'D':
      if (faults.wrongEcho) break;
      Refresh();
      out.push_back(
          {ReplyGapMs(),
           DisplayCodes(value_, faults.longDisplay ? kLongDisplayPositions : kDisplayPositions),
           false});
      // The display shows a new measurement every few looks, as a gate time would; in
      // between it stays the same, so an unchanged display is the common case.
      if (++displayReads_ % kDisplayReadsPerChange == 0) Drift();
      break;
    default:
      break;
  }
  return out;
}

std::vector<platform::PeerChunk> CounterModel::Babble(uint8_t byte) {
  platform::PeerChunk stream;
  stream.bytes.reserve(1 + kBabbleBytes);
  stream.bytes.push_back(byte);
  for (size_t i = 0; i < kBabbleBytes; ++i)
    stream.bytes.push_back(static_cast<uint8_t>('0' + i % 10));
  return {stream};
}

std::vector<platform::PeerChunk> CounterModel::OnByte(uint8_t byte) {
  if (hungUp_ || faults.silent || faults.noEcho) return {};
  if (faults.dieAfter && exchanges_ >= faults.dieAfter) return {};
  std::vector<platform::PeerChunk> out = faults.babble ? Babble(byte) : Answer(byte);
  ++exchanges_;
  if (faults.hangupAfter && exchanges_ >= faults.hangupAfter) {
    out.push_back({0, {}, true});
    hungUp_ = true;
  }
  return out;
}

}  // namespace sim
