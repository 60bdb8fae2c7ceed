// The counter link's exchanges over the virtual line against a counter whose answers come from
// the input: every exchange ends within the protocol's bounds, sends no more than its tries, and
// a value or a display it returns is what the line carried (a value only out of a frame whose
// check byte holds). A well-formed answer to the first exchange must give its value.
//
// Input: one byte choosing four exchanges (two bits each: reading, "M" frame, "O" frame,
// display), then one answer for each byte the link sends:
//   control  bits 0-1 echo (0 or 3 right, 1 wrong, 2 none), bit 2 the first chunk's bytes are
//            wrapped into a frame with its check byte, bit 3 the line hangs up after the
//            answer, bits 4-7 the echo's delay (from kGapsMs)
//   count    bits 0-1 the number of chunks after the echo
//   chunk    a delay byte (low four bits, from kGapsMs; bit 4: before every byte of the chunk,
//            not only the first; bit 5: the chunk is one byte repeated) and a length byte (bit 7
//            set: the low seven bits times 8), then that many bytes, or the one to repeat
// An answer cut short by the end of the input is sent as far as it goes; after it the counter
// is silent.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "link/counter_protocol.h"
#include "link/frame_check.h"
#include "platform/virtual_line.h"

namespace {

using platform::PeerChunk;

void Require(bool condition) {
  if (!condition) std::abort();
}

constexpr std::array<unsigned, 16> kGapsMs = {0,  1,  5,  10,  20,  25,  29,  30,
                                              31, 35, 40, 100, 480, 499, 500, 1000};

// The protocol's bounds: an echo is awaited 30 ms, three tries; a reply may take 500 ms to
// begin and pause 30 ms between bytes (20 ms for display codes); a frame holds 200 bytes, what
// overruns it is read off for at most 1000 ms. Each wait of n ms may take one look more.
constexpr uint64_t kEchoBoundMs = 3 * 31;
constexpr uint64_t kFrameBoundMs = kEchoBoundMs + 501 + 201 * 31 + 1000 + 31 + 1;
constexpr uint64_t kDisplayBoundMs = kEchoBoundMs + 501 + 8 * 21;
constexpr size_t kMaxValue = 197;
constexpr size_t kMaxCodes = 8;

struct Answer {
  unsigned echoKind = 2;
  unsigned echoGapMs = 0;
  bool framed = false;
  bool hangup = false;
  bool slow = false;
  std::vector<PeerChunk> chunks;  // after the echo
};

class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool Empty() const { return p_ == end_; }
  uint8_t Byte() { return p_ < end_ ? *p_++ : 0; }
  std::vector<uint8_t> Bytes(size_t n) {
    n = std::min<size_t>(n, end_ - p_);
    std::vector<uint8_t> out(p_, p_ + n);
    p_ += n;
    return out;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

Answer ReadAnswer(Input& in) {
  Answer a;
  if (in.Empty()) return a;
  const uint8_t control = in.Byte();
  a.echoKind = control & 3;
  a.framed = control & 4;
  a.hangup = control & 8;
  a.echoGapMs = kGapsMs[control >> 4];
  const unsigned count = in.Byte() & 3;
  for (unsigned i = 0; i < count && !in.Empty(); ++i) {
    const uint8_t delay = in.Byte();
    const uint8_t length = in.Byte();
    const size_t n = length & 0x80 ? (length & 0x7F) * 8u : length;
    PeerChunk chunk{kGapsMs[delay & 15], {}};
    if (delay & 32)
      chunk.bytes.assign(n, in.Byte());  // one byte over and over: a long stream cheaply
    else
      chunk.bytes = in.Bytes(n);
    if (i == 0 && a.framed) {
      // Lead byte, second byte, value, check: the chunk's bytes are the second byte and value.
      std::vector<uint8_t>& b = chunk.bytes;
      if (b.empty()) b.push_back('1');
      const std::string covered(b.begin(), b.end());
      b.insert(b.begin(), 0x02);
      b.push_back(serial::FrameCheck(covered));
    }
    if (delay & 16) {
      // A slow stream: the delay before every byte.
      for (uint8_t b : chunk.bytes) a.chunks.push_back({chunk.gapMs, {b}});
      a.slow = true;
    } else {
      a.chunks.push_back(std::move(chunk));
    }
  }
  return a;
}

// Answers each byte the link sends with the next answer of the input, and keeps every byte it
// puts on the line.
class ScriptedPeer : public platform::LinePeer {
 public:
  explicit ScriptedPeer(Input& in) : in_(in) {}

  std::vector<PeerChunk> OnByte(uint8_t byte) override {
    Answer a = ReadAnswer(in_);
    answers.push_back(a);
    std::vector<PeerChunk> out;
    if (a.echoKind != 2)
      out.push_back({a.echoGapMs, {static_cast<uint8_t>(a.echoKind == 1 ? byte ^ 0x20 : byte)}});
    for (PeerChunk& c : a.chunks) out.push_back(c);
    if (a.hangup && !out.empty()) out.back().hangup = true;
    for (const PeerChunk& c : out) heard.append(c.bytes.begin(), c.bytes.end());
    return out;
  }

  std::string heard;
  std::vector<Answer> answers;

 private:
  Input& in_;
};

// Whether `value` lies on the line as the value of a frame whose check byte holds.
bool FromCheckedFrame(const std::string& heard, const std::string& value) {
  for (size_t p = heard.find(value, 2); p != std::string::npos; p = heard.find(value, p + 1)) {
    const size_t checkAt = p + value.size();
    if (checkAt < heard.size() &&
        static_cast<uint8_t>(heard[checkAt]) ==
            serial::FrameCheck(std::string_view(heard).substr(p - 1, value.size() + 1)))
      return true;
  }
  return false;
}

// What a counter that answers at once with one frame of at most 200 bytes, a value in it, and then
// keeps quiet must give: the frame's value.
bool WellFormed(const Answer& a) {
  if (a.echoKind == 1 || a.echoKind == 2 || a.echoGapMs > 10 || !a.framed || a.slow ||
      a.chunks.empty())
    return false;
  const PeerChunk& frame = a.chunks.front();
  // Four bytes at least: a three-byte frame holds an empty value, which a reading asks again for.
  if (frame.gapMs > 480 || frame.bytes.size() < 4 || frame.bytes.size() > 200) return false;
  return a.chunks.size() == 1 || a.chunks[1].gapMs >= 40;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Input in(data + 1, size - 1);
  const uint8_t plan = data[0];

  platform::VirtualClock clock;
  platform::VirtualPorts ports(clock);
  ScriptedPeer peer(in);
  ports.Attach(0, peer);
  CounterLink link(ports, clock);
  link.OpenCounterPort(0);

  for (int step = 0; step < 4; ++step) {
    const unsigned op = (plan >> (2 * step)) & 3;
    ports.ClearSent(0);
    const size_t answersBefore = peer.answers.size();
    const uint64_t start = clock.NowMs();
    std::string value;
    if (op == 3) {
      const bool ok = link.ReadDisplay(value);
      Require(clock.NowMs() - start <= kDisplayBoundMs);
      Require(ok ? !value.empty() && value.size() <= kMaxCodes : value.empty());
      Require(!ok || peer.heard.find(value) != std::string::npos);
      const std::vector<uint8_t> sent = ports.SentBytes(0);
      Require(!sent.empty() && sent.size() <= 3);
      Require(std::all_of(sent.begin(), sent.end(), [](uint8_t b) { return b == 'D'; }));
      continue;
    }
    const int frames = op == 0 ? 4 : 1;
    if (op == 0)
      link.FetchReading(value);
    else
      link.ReadFrame(op == 1 ? 'M' : 'O', value);
    Require(clock.NowMs() - start <= frames * kFrameBoundMs);
    Require(value.size() <= kMaxValue);
    Require(value.empty() || FromCheckedFrame(peer.heard, value));
    const std::vector<uint8_t> sent = ports.SentBytes(0);
    Require(!sent.empty() && sent.size() <= 3u * frames);
    const uint8_t first = op == 2 ? 'O' : 'M';
    Require(sent.front() == first);
    // A reading asks "M" until echoed, then only "O".
    for (size_t i = 1; i < sent.size(); ++i)
      Require(sent[i] == sent[i - 1] || (sent[i - 1] == first && sent[i] == 'O'));
    if (step == 0 && peer.answers.size() > answersBefore && WellFormed(peer.answers.front())) {
      const std::vector<uint8_t>& frame = peer.answers.front().chunks.front().bytes;
      Require(value == std::string(frame.begin() + 2, frame.end() - 1));
      Require(sent.size() == 1);
    }
  }
  return 0;
}
