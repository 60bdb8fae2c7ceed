#include "readings/measurement_stats_run.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <type_traits>

#include "readings/line_reader.h"
#include "readings/measurement_line_parts.h"
#include "readings/parallel.h"
#include "readings/stamp_grid.h"
#include "readings/stats_phases.h"

namespace readings {

namespace {

// The step to the previous reading's stamp, or what stands in its place.
constexpr int32_t kNoStamp = INT32_MIN;    // this reading or the one before has none
constexpr int32_t kBreak = INT32_MIN + 1;  // not comparable: another kind of stamp, a vast jump
constexpr int kHalfDay = kSecondsPerDay / 2;

struct Stamp {
  bool iso = false;
  int64_t time = 0;   // seconds of the day, or since 1970 for ISO
  int dayTime = 0;    // as written
  bool leap = false;  // second 60: `time` is the minute's end, `dayTime` its second 59
};

int64_t StepBetween(const Stamp& before, const Stamp& after) {
  // Across a change of form the times of day are compared: the run goes on.
  int64_t d = before.iso == after.iso
                  ? after.time - before.time
                  : int64_t{after.dayTime} + after.leap - before.dayTime - before.leap;
  // Back by less than half a day on a clock of the day: midnight was passed.
  if ((!after.iso || !before.iso) && d < 0 && d + kSecondsPerDay < kHalfDay) d += kSecondsPerDay;
  // After a leap second the clock shows each time a second late.
  d += before.leap;
  if (d > INT32_MAX || d < INT32_MIN + 2) return kBreak;
  return d;
}

// A stamp that goes back starts a new stretch; an equal one is a repeat.
bool Splits(int64_t step) {
  return step == kBreak || (step != kNoStamp && step < 0);
}

// The power of two that brings readings as large as `largest` well inside long double: their
// differences, squares and sums must neither overflow nor the small ones vanish.
int RangeShift(long double largest) {
  if (!(largest > 0) || !std::isfinite(largest)) return 0;
  const int e = std::ilogb(largest);
  if (e > 4000) return 4000 - e;
  if (e < -4000) return -4000 - e;
  return 0;
}

}  // namespace

// The least and the greatest reading of a piece of a stretch, as written.
struct Extreme {
  long double value = 0;
  int64_t line = 0;
  std::string text;
};

struct Piece {
  size_t first;  // its first reading, in the chunk
  Extreme min, max;
  int64_t minMantissa = 0, maxMantissa = 0;  // while the chunk holds mantissas
  bool alike = true;  // every reading in long double written as the least: equal beyond its digits
  // A reading held as a mantissa, on `line` as `text`: kept where it is the least or the
  // greatest so far (or the piece's first).
  void Mantissa(int64_t m, int64_t line, std::string_view text, bool first = false) {
    if (first || m < minMantissa) {
      minMantissa = m;
      min.line = line;
      min.text.assign(text);
    }
    if (first || m > maxMantissa) {
      maxMantissa = m;
      max.line = line;
      max.text.assign(text);
    }
  }
};

// The readings of a run of lines as one reader takes them: each value as an exact mantissa at
// the chunk's scale while they are all plain decimals (else as long double), each step from
// the stamp before in 32 bits. Cache lines of its own: each reader writes its chunk at every
// line, and two chunks side by side on the heap would make the readers wait on each other.
class alignas(64) ReadingChunk {
 public:
  void Add(std::string_view text, bool cut = false);
  // Takes the whole lines from `p` on that are common lines with their stamp expected, each
  // ended by CR, CR LF or LF before `end`; returns where the first other one starts.
  const char* AddAhead(const char* p, const char* end);
  // Whether the lines to come may be taken ahead: not after a reading without a stamp, nor
  // where no line is (no sixteen-byte compares).
  bool MayTakeAhead() const {
#if defined(CITAC_SIXTEEN_BYTES)
    return lastReadingStamped || count_ == 0;
#else
    return false;
#endif
  }
  size_t Count() const {
    return count_;
  }
  // The step of reading `i` > 0 from the one before; walked in order with `cursor`.
  int32_t StepAt(size_t i, size_t& cursor) const {
    while (cursor + 1 < steps.size() && steps[cursor + 1].first <= i) ++cursor;
    return steps[cursor].step;
  }
  long double Value(size_t i) const {
    return decimal ? DecimalValue(mantissas[i], scale) : values[i];
  }
  // The 1-based line, within the chunk, of reading `i`; walked in order with `cursor`.
  int64_t LineOf(size_t i, size_t& cursor) const {
    while (cursor < others.size() && others[cursor] <= static_cast<int64_t>(i + cursor + 1))
      ++cursor;
    return static_cast<int64_t>(i + cursor + 1);
  }
  // Gives back the held readings [from, to).
  void Discard(size_t from, size_t to) {
    if (decimal)
      mantissas.Discard(from, to);
    else
      values.Discard(from, to);
  }
  void Release() {
    mantissas = GrowingArray<int64_t>();
    values = GrowingArray<long double>();
    steps = GrowingArray<StepRun>();
  }

  int64_t lines = 0, blanks = 0, skipped = 0, firstSkipped = 0;
  int64_t badStamps = 0, firstBadStamp = 0;
  int64_t cutLines = 0;
  std::vector<int64_t> firstCut;  // within the chunk, the first few
  int64_t stampedLines = 0, firstStampLine = 0, lastStampLine = 0;
  Stamp firstStamp, lastStamp;                // of any line
  Stamp firstReadingStamp, lastReadingStamp;  // of the readings
  bool firstReadingStamped = false, lastReadingStamped = false;
  int64_t unstamped = 0;  // readings without a stamp
  bool memoryShort = false;
  bool ended = false;  // byte 26 ended the text here

  bool decimal = true;
  int scale = 0;
  GrowingArray<int64_t> mantissas;
  GrowingArray<long double> values;
  // The steps between readings, a run of equal ones an entry: a regular file has one.
  struct StepRun {
    size_t first;
    int32_t step;
  };
  GrowingArray<StepRun> steps;
  int32_t firstStep = 0;         // of the first reading, from the last of the reader before
  GrowingArray<int64_t> others;  // the lines that hold no reading, in order
  std::vector<Piece> pieces;     // cut where a stamp goes back
  int decimals = 0, digits = 0;
  bool exponent = false;
  std::map<int64_t, int64_t> stepCounts;  // forward steps and how often

 private:
  bool TakeCommon(std::string_view text);
  bool TakeExpected(std::string_view text);
  const char* AddSeconds(const char* p, const char* end);
  void Expect(std::string_view text, size_t stampLength);
  void ExpectNext(int seconds);
  void Take(std::string_view text, bool cut);
  bool Hold(const line_parts::Parts& line);
  void Extremes(long double v, const line_parts::Parts& line);
  void Extremes(int64_t m, const line_parts::Parts& line);

 public:
  // The extremes' values once every reading is in.
  void SettleExtremes();

 private:
  void CountStep(int64_t step);

  int64_t runStep_ = 0, runCount_ = 0;
  size_t count_ = 0;

  // The stamp, with the blank after it, that the next common line starts with: the last
  // reading's one step on, in its form. Compared with a line's bytes in place of reading them.
  alignas(16) char expected_[32] = {};
  int expectedLength_ = 0;  // 0: none
  int expectedSeconds_ = 0;
  int64_t expectedTime_ = 0;
  int isoLength_ = 0;                    // of a date's stamp with its blank; 0 on a clock
  bool wideHour_ = false;                // a clock's hour in two digits
  uint64_t clock_ = 0;                   // the clock's stamp expected, the first byte in the lowest
  unsigned careLow_ = 0, careHigh_ = 0;  // the bytes compared of the first 16, of those at highAt_
  int highAt_ = 0;
  // Common lines taken since the counts were last brought up to date: at a step of a second
  // only the stamp expected moves (a store a line less for each count), until another line,
  // a stamp ending in 9 or the end of the text settles them.
  int64_t ahead_ = 0;
  void Settle(int64_t lastLine);

 public:
  // The counts up to date once every line is in.
  void Settle() {
    Settle(lines);
  }
  void FlushSteps() {
    Settle(lines);
    if (runCount_) stepCounts[runStep_] += runCount_;
    runCount_ = 0;
    expectedLength_ = 0;
  }
};

void ReadingChunk::CountStep(int64_t step) {
  if (step == runStep_) {
    ++runCount_;
    return;
  }
  FlushSteps();
  runStep_ = step;
  runCount_ = 1;
}

void ReadingChunk::Add(std::string_view text, bool cut) {
  ++lines;
  // Every line is counted, memory or not: the count is what a shortage reports.
  try {
    if (!cut && expectedLength_ != 0 && TakeExpected(text)) return;
    Settle(lines - 1);
    expectedLength_ = 0;
    if (!cut && TakeCommon(text)) return;
    Take(text, cut);
  } catch (const std::bad_alloc&) {
    memoryShort = true;
    Settle(lines - 1);
    expectedLength_ = 0;
  }
}

// The common lines taken ahead, the last of them line `lastLine`, counted: the last one's
// stamp is the one expected, a second back.
void ReadingChunk::Settle(int64_t lastLine) {
  if (ahead_ == 0) return;
  runCount_ += ahead_;
  stampedLines += ahead_;
  count_ += static_cast<size_t>(ahead_);
  ahead_ = 0;
  lastStamp.time = lastReadingStamp.time = expectedTime_ - 1;
  lastStamp.dayTime = lastReadingStamp.dayTime = expectedSeconds_ - 1;
  lastStamp.iso = lastReadingStamp.iso;
  lastStamp.leap = false;
  lastStampLine = lastLine;
}

#if defined(CITAC_SIXTEEN_BYTES)
// The first byte up to `top` (26) in the sixteen at `value`, where it is a CR or an LF; else
// null: the line is no common one.
[[gnu::always_inline]] inline const char* BreakWithin16(const char* value, __m128i top) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(value));
  const unsigned low =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, top), top)));
  if (low == 0) return nullptr;
  const char* const brk = value + std::countr_zero(low);
  return *brk == '\r' || *brk == '\n' ? brk : nullptr;
}
#endif

// The line's end found with its stamp known: the bytes up to 26 in the sixteen after it, where
// the reading must end; LineReader's own search would read the line once more.
const char* ReadingChunk::AddAhead(const char* p, const char* end) {
#if defined(CITAC_SIXTEEN_BYTES)
  const __m128i top = _mm_set1_epi8(kEndOfText);
  // Room for the stamp, sixteen bytes after it and the LF after a CR.
  while (expectedLength_ != 0 && end - p >= 48) {
    if (isoLength_ == 0 && runStep_ == 1) {
      p = AddSeconds(p, end);
      if (end - p < 48) break;
    }
    const char* const value = p + expectedLength_;
    const char* const brk = BreakWithin16(value, top);
    if (!brk) break;
    const char* const next = brk + 1 + (*brk == '\r' && brk[1] == '\n');
    ++lines;
    try {
      if (!TakeExpected(std::string_view(p, static_cast<size_t>(brk - p)))) {
        --lines;
        break;
      }
    } catch (const std::bad_alloc&) {
      // The line counted and gone, as in Add.
      memoryShort = true;
      Settle(lines - 1);
      expectedLength_ = 0;
    }
    p = next;
  }
#else
  (void)end;
#endif
  return p;
}

// The lines of a clock a second apart that TakeExpected would take without settling, with no
// new extreme, while the readings' room lasts: what they change kept in registers (stored
// into the chunk at each line, it is reloaded after each reading stored). Returns where the
// first other line starts, which TakeExpected then tries.
const char* ReadingChunk::AddSeconds(const char* p, const char* end) {
#if defined(CITAC_SIXTEEN_BYTES)
  const __m128i top = _mm_set1_epi8(kEndOfText);
  const int length = expectedLength_;
  const int shift = 8 * length - 16;  // the seconds' last digit
  uint64_t clock = clock_;
  const Piece& piece = pieces.back();
  const int64_t least = piece.minMantissa, most = piece.maxMantissa;
  int64_t* const out = mantissas.data() + mantissas.size();
  const int64_t room = static_cast<int64_t>(mantissas.capacity() - mantissas.size());
  const int at = scale;
  int most_digits = digits;
  int64_t taken = 0;
  while (taken < room && end - p >= 48 && (clock >> shift & 0xFF) < '9') {
    const char* const value = p + length;
    const char* const brk = BreakWithin16(value, top);
    if (!brk) break;
    const int size = static_cast<int>(brk - p);
    uint64_t w;
    std::memcpy(&w, p, 8);
    int64_t m;
    int written;
    const char* begin;
    if (size < 16 || brk == value || w != clock || (length == 9 && p[8] != ' ') ||
        !line_parts::PlacedDecimal(brk, size - length, at, m, written, begin) || m < least ||
        m > most)
      break;
    out[taken++] = m;
    if (written > most_digits) most_digits = written;
    clock += uint64_t{1} << shift;
    p = brk + 1 + (*brk == '\r' && brk[1] == '\n');
  }
  if (taken > 0) {
    mantissas.Resize(mantissas.size() + static_cast<size_t>(taken));  // within its room
    lines += taken;
    ahead_ += taken;
    expectedSeconds_ += static_cast<int>(taken);
    expectedTime_ += taken;
    clock_ = clock;
    digits = most_digits;
    if (scale > decimals) decimals = scale;
  }
#else
  (void)end;
#endif
  return p;
}

// The line of nearly every file: a stamp of the form of the reading before it, one step of the
// run on, and a plain decimal at the chunk's scale. Taken with what it changes alone, in the
// order Take keeps; false, with nothing changed, for any other line, which Take then takes.
bool ReadingChunk::TakeCommon(std::string_view text) {
  if (!lastReadingStamped || lastReadingStamp.leap || !decimal || memoryShort || runCount_ == 0 ||
      steps.size() == 0 || steps.size() == steps.capacity() ||
      steps[steps.size() - 1].step != runStep_)
    return false;
  int seconds = 0;
  bool leap = false;
  size_t n = line_parts::StampLength(text, seconds, leap);
  Stamp stamp;
  if (n) {
    if (lastReadingStamp.iso) return false;
    stamp = {false, seconds, seconds, false};
  } else {
    int64_t epoch = 0;
    bool bad = false;
    if (!lastReadingStamp.iso || text.size() < 20 || text[4] != '-' ||
        !(n = line_parts::IsoStampLength(text, seconds, epoch, leap, bad)) || bad)
      return false;
    stamp = {true, epoch, seconds, false};
  }
  if (leap || StepBetween(lastReadingStamp, stamp) != runStep_) return false;
  const char* p = text.data() + n;
  const char* end = text.data() + text.size();
  if (end - p >= 4 && std::memcmp(p, "    ", 4) == 0) p += 4;  // as a stamp is written
  while (p < end && line_parts::IsBlank(*p)) ++p;
  while (end > p && line_parts::IsBlank(end[-1])) --end;
  line_parts::Parts value;
  if (p == end || end - p > 16 || !line_parts::ShortDecimal(p, end, text.data(), value) ||
      value.decimals != scale || !mantissas.push_back(value.mantissa))
    return false;
  ++runCount_;
  ++stampedLines;
  lastStamp = stamp;
  lastStampLine = lines;
  Piece& piece = pieces.back();
  piece.Mantissa(value.mantissa, lines, std::string_view(p, static_cast<size_t>(end - p)));
  ++count_;
  lastReadingStamp = stamp;
  if (value.decimals > decimals) decimals = value.decimals;
  if (value.digits > digits) digits = value.digits;
  Expect(text, n);
  return true;
}

namespace {

// "00" to "59", the first digit in the lowest byte.
constexpr std::array<uint64_t, 60> MakeTwoDigits() {
  std::array<uint64_t, 60> t{};
  for (int i = 0; i < 60; ++i) t[i] = static_cast<uint64_t>('0' + i / 10) | ('0' + i % 10) << 8;
  return t;
}
constexpr std::array<uint64_t, 60> kTwoDigits = MakeTwoDigits();

}  // namespace

// After a common line whose stamp is the first `stampLength` bytes of `text`: the stamp of the
// next, where it can be told ahead.
void ReadingChunk::Expect(std::string_view text, size_t stampLength) {
  expectedLength_ = 0;
#if defined(CITAC_SIXTEEN_BYTES)
  if (scale > 15 || stampLength + 1 > sizeof expected_) return;
  if (lastReadingStamp.iso) {
    std::memcpy(expected_, text.data(), stampLength + 1);  // the date, the offset and the blank
    isoLength_ = static_cast<int>(stampLength) + 1;
  } else {
    wideHour_ = stampLength == 8;
    isoLength_ = 0;
  }
  ExpectNext(lastReadingStamp.dayTime);
#else
  (void)text, (void)stampLength;
#endif
}

// The stamp one step after `seconds` of the day: on a clock past midnight where the step makes
// it the next day's; in a date only within the day (the next day's stamp is read). Put together
// in a register: stored byte by byte, the next line's compare would wait for the bytes.
void ReadingChunk::ExpectNext(int seconds) {
  int next = seconds + static_cast<int>(runStep_);
  const bool iso = isoLength_ != 0;
  if (runStep_ >= kHalfDay || (next >= kSecondsPerDay && (iso || (next -= kSecondsPerDay) < 0))) {
    expectedLength_ = 0;
    return;
  }
  const int hour = next / 3600, minute = next / 60 % 60, second = next % 60;
  const uint64_t tail = kTwoDigits[minute] | uint64_t{':'} << 16 | kTwoDigits[second] << 24;
  if (iso || wideHour_ || hour >= 10) {
    const uint64_t wide = kTwoDigits[hour] | uint64_t{':'} << 16 | tail << 24;  // "HH:MM:SS"
    if (iso) {
      std::memcpy(expected_ + 11, &wide, 8);
      expectedLength_ = isoLength_;
      expectedTime_ = lastReadingStamp.time + runStep_;
    } else {
      clock_ = wide;
      expectedLength_ = 9;
      expectedTime_ = next;
    }
  } else {
    clock_ = (kTwoDigits[hour] >> 8) | uint64_t{':'} << 8 | tail << 16 | uint64_t{' '} << 56;
    expectedLength_ = 8;
    expectedTime_ = next;
  }
  expectedSeconds_ = next;
  careLow_ = expectedLength_ >= 16 ? 0xFFFFu : (1u << expectedLength_) - 1;
  highAt_ = expectedLength_ > 16 ? expectedLength_ - 16 : 0;
  careHigh_ = expectedLength_ > 16 ? 0xFFFFu : 0;
}

// The common line once more, its stamp the one expected: compared, not read.
[[gnu::always_inline]] inline bool ReadingChunk::TakeExpected(std::string_view text) {
#if defined(CITAC_SIXTEEN_BYTES)
  const size_t size = text.size();
  const int rest = static_cast<int>(size) - expectedLength_;
  if (size < 16 || rest <= 0 || rest > 16) return false;
  const char* data = text.data();
  bool same;
  if (isoLength_ == 0) {
    // "H:MM:SS " in eight bytes, or "HH:MM:SS" and a blank.
    uint64_t w;
    std::memcpy(&w, data, 8);
    same = w == clock_ && (expectedLength_ == 8 || data[8] == ' ');
  } else {
    const unsigned low = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)),
                       _mm_load_si128(reinterpret_cast<const __m128i*>(expected_)))));
    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + highAt_)),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(expected_ + highAt_)))));
    same = (((low & careLow_) ^ careLow_) | ((high & careHigh_) ^ careHigh_)) == 0;
  }
  int64_t m;
  int written;
  const char* begin;
  const char* const end = data + size;
  if (!same || !line_parts::PlacedDecimal(end, rest, scale, m, written, begin) ||
      !mantissas.push_back(m))
    return false;
  pieces.back().Mantissa(m, lines, std::string_view(begin, static_cast<size_t>(end - begin)));
  if (scale > decimals) decimals = scale;
  if (written > digits) digits = written;
  // The next second on a clock, its last digit not 9: that digit one on, the line counted
  // later. Else it is counted now, field by field (a Stamp put together on the stack and
  // copied whole waits on its bytes).
  if (runStep_ == 1 && isoLength_ == 0 && (clock_ >> (8 * expectedLength_ - 16) & 0xFF) < '9') {
    clock_ += uint64_t{1} << (8 * expectedLength_ - 16);
    ++expectedSeconds_;
    ++expectedTime_;
    ++ahead_;
    return true;
  }
  Settle(lines - 1);
  ++runCount_;
  ++stampedLines;
  ++count_;
  lastStamp.time = lastReadingStamp.time = expectedTime_;
  lastStamp.dayTime = lastReadingStamp.dayTime = expectedSeconds_;
  lastStamp.iso = lastReadingStamp.iso;
  lastStamp.leap = false;
  lastStampLine = lines;
  ExpectNext(expectedSeconds_);
  return true;
#else
  (void)text;
  return false;
#endif
}

void ReadingChunk::Take(std::string_view text, bool cut) {
  if (cut && cutLines++ < static_cast<int64_t>(kGapsListed)) firstCut.push_back(lines);
  line_parts::Parts line;
  line_parts::TakeApart(text, line);
  Stamp stamp;
  if (line.stamped) {
    stamp = {line.iso, line.iso ? line.epoch : line.stampSeconds + line.leap, line.stampSeconds,
             line.leap};
    if (stampedLines++ == 0) {
      firstStamp = stamp;
      firstStampLine = lines;
    }
    lastStamp = stamp;
    lastStampLine = lines;
  }
  if (line.badStamp && badStamps++ == 0) firstBadStamp = lines;
  if (line.kind != MeasurementLine::Kind::kReading) {
    if (line.kind == MeasurementLine::Kind::kBlank)
      ++blanks;
    else if (skipped++ == 0)
      firstSkipped = lines;
    if (!others.push_back(lines)) memoryShort = true;
    return;
  }
  if (memoryShort || !steps.ReserveOne()) {
    memoryShort = true;
    return;
  }
  int64_t step = 0;
  const size_t index = Count();
  if (index > 0) {
    step = line.stamped && lastReadingStamped ? StepBetween(lastReadingStamp, stamp) : kNoStamp;
    if (step > 0) CountStep(step);
  }
  if (index == 0 || Splits(step)) pieces.push_back({index, {}, {}});
  if (!Hold(line)) {
    if (index == 0 || Splits(step)) pieces.pop_back();
    memoryShort = true;
    return;
  }
  if (index > 0 && (steps.size() == 0 || steps[steps.size() - 1].step != step))
    steps.push_back({index, static_cast<int32_t>(step)});
  ++count_;
  if (index == 0) {
    firstReadingStamped = line.stamped;
    firstReadingStamp = stamp;
  }
  lastReadingStamped = line.stamped;
  if (line.stamped) lastReadingStamp = stamp;
  unstamped += !line.stamped;
  if (line.decimals > decimals) decimals = line.decimals;
  if (line.digits > digits) digits = line.digits;
  exponent = exponent || line.exponent;
}

void ReadingChunk::Extremes(long double v, const line_parts::Parts& line) {
  Piece& piece = pieces.back();
  const bool first = piece.first == Count();
  if (!first && line.text != piece.min.text) piece.alike = false;
  if (first || v < piece.min.value) piece.min = {v, lines, std::string(line.text)};
  if (first || v > piece.max.value) piece.max = {v, lines, std::string(line.text)};
}

void ReadingChunk::Extremes(int64_t m, const line_parts::Parts& line) {
  Piece& piece = pieces.back();
  piece.Mantissa(m, lines, line.text, piece.first == Count());
}

void ReadingChunk::SettleExtremes() {
  if (!decimal) return;
  // Rounded once, as the readings of a chunk in long double: equal readings of chunks held
  // either way stay equal, and the first of them the extreme when the chunks' are compared.
  for (Piece& p : pieces) {
    p.min.value = NearestDecimalValue(p.minMantissa, scale);
    p.max.value = NearestDecimalValue(p.maxMantissa, scale);
  }
}

bool ReadingChunk::Hold(const line_parts::Parts& line) {
  // The scale is that of the mantissas held: a first reading in long double sets none.
  if (Count() == 0 && line.decimal) scale = line.decimals;
  if (decimal && line.decimal) {
    int64_t m = line.mantissa;
    if (line.decimals > scale) {
      // Every mantissa held so far to the finer scale, if they all stay in 64 bits.
      const int k = line.decimals - scale;
      bool fits = true;
      for (size_t i = 0; i < mantissas.size() && fits; ++i) {
        int64_t w = mantissas[i];
        fits = WidenDecimal(w, k);
      }
      if (fits)
        for (const Piece& p : pieces) {
          int64_t a = p.minMantissa, b = p.maxMantissa;
          fits = fits && WidenDecimal(a, k) && WidenDecimal(b, k);
        }
      if (fits) {
        for (size_t i = 0; i < mantissas.size(); ++i) WidenDecimal(mantissas[i], k);
        for (Piece& p : pieces) WidenDecimal(p.minMantissa, k), WidenDecimal(p.maxMantissa, k);
        scale = line.decimals;
      }
    }
    if (line.decimals <= scale && WidenDecimal(m, scale - line.decimals)) {
      if (!mantissas.push_back(m)) return false;
      Extremes(m, line);
      return true;
    }
  }
  if (decimal) {
    for (size_t i = 0; i < mantissas.size(); ++i)
      if (!values.push_back(NearestDecimalValue(mantissas[i], scale))) return false;
    SettleExtremes();
    mantissas = GrowingArray<int64_t>();
    decimal = false;
  }
  const long double v =
      line.decimal ? NearestDecimalValue(line.mantissa, line.decimals) : line.Value();
  if (!values.push_back(v)) return false;
  Extremes(v, line);
  return true;
}

StatsCollector::StatsCollector() : chunks_{new ReadingChunk} {}

StatsCollector::~StatsCollector() {
  for (ReadingChunk* c : chunks_) delete c;
}

void StatsCollector::Add(std::string_view line) {
  chunks_.back()->Add(line);
}

std::string FormatIsoStamp(int64_t epoch, int offset) {
  using namespace std::chrono;
  const sys_seconds local{seconds(epoch + offset)};
  const sys_days day = floor<days>(local);
  const int64_t tod = (local - day).count();
  const year_month_day date(day);
  const long long y = static_cast<int>(date.year());
  const int m = static_cast<int>(static_cast<unsigned>(date.month()));
  const int d = static_cast<int>(static_cast<unsigned>(date.day()));
  char buf[64];
  const int off = offset < 0 ? -offset : offset;
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d%c%02d:%02d",
                static_cast<long long>(y), m, d, static_cast<int>(tod / 3600),
                static_cast<int>(tod / 60 % 60), static_cast<int>(tod % 60), offset < 0 ? '-' : '+',
                off / 3600, off / 60 % 60);
  return buf;
}

namespace {

std::string StampText(const Stamp& s) {
  std::string text;
  if (!s.iso) {
    char day[9];
    FormatStamp(s.dayTime, day, false);
    text = day;
  } else {
    // The offset the stamp was written with: its time of day less the UTC one.
    const int64_t time = s.time - s.leap;
    int offset =
        static_cast<int>(((s.dayTime - time) % kSecondsPerDay + kSecondsPerDay) % kSecondsPerDay);
    if (offset > 14 * 3600) offset -= kSecondsPerDay;
    text = FormatIsoStamp(time, offset);
  }
  if (s.leap) text.replace(s.iso ? 17 : text.size() - 2, 2, "60");
  return text;
}

}  // namespace

int DefaultThreads(const StatsOptions& options) {
  if (options.threads > 0) return options.threads;
  // A thread a core, up to the pool's sixteen: a file takes as many readers as it has parts of
  // half a megabyte, so a small one starts no more threads for it than it had.
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores, 1u, 16u));
}

namespace {

// Held a reading: its mantissa while reading, its phase afterwards.
constexpr int64_t kBytesAReading = 16;

// All that is told of a text that did not fit: no figure from part of it.
StatsReport ShortOfMemory(int64_t lines, int64_t estimatedLines) {
  StatsReport r;
  r.memoryShort = true;
  r.lines = lines;
  r.neededBytes = std::max(lines, estimatedLines) * kBytesAReading;
  return r;
}

int64_t LinesOf(const std::vector<ReadingChunk*>& chunks) {
  int64_t lines = 0;
  for (const ReadingChunk* c : chunks) lines += c->lines;
  return lines;
}

}  // namespace

StatsReport StatsCollector::Finish(const StatsOptions& options) {
  StatsReport r;
  try {
    r = StatsCollectorFinish(chunks_, options);
  } catch (const std::bad_alloc&) {
    r.memoryShort = true;
  }
  if (r.memoryShort) return ShortOfMemory(LinesOf(chunks_), 0);
  return r;
}

Joined JoinTotals(std::vector<ReadingChunk*>& chunks, StatsReport& r) {
  for (ReadingChunk* c : chunks) c->Settle();
  // Drop what follows the end of the text.
  for (size_t k = 0; k < chunks.size(); ++k)
    if (chunks[k]->ended) {
      for (size_t j = k + 1; j < chunks.size(); ++j) delete chunks[j];
      chunks.resize(k + 1);
      break;
    }
  Joined joined;
  joined.lineBase.resize(chunks.size());
  joined.readingBase.resize(chunks.size());
  const ReadingChunk* lastWithReadings = nullptr;
  for (size_t k = 0; k < chunks.size(); ++k) {
    ReadingChunk& c = *chunks[k];
    joined.lineBase[k] = r.lines;
    joined.readingBase[k] = r.readings;
    if (c.skipped && r.skipped == 0) r.firstSkippedLine = r.lines + c.firstSkipped;
    if (c.badStamps && r.badStamps == 0) r.firstBadStampLine = r.lines + c.firstBadStamp;
    r.badStamps += c.badStamps;
    for (int64_t line : c.firstCut)
      if (r.firstCutLines.size() < kGapsListed) r.firstCutLines.push_back(r.lines + line);
    r.cutLines += c.cutLines;
    if (c.stampedLines) {
      if (r.stampedLines == 0) {
        r.firstStamp = StampText(c.firstStamp);
        r.firstStampLine = r.lines + c.firstStampLine;
      }
      r.lastStamp = StampText(c.lastStamp);
      r.lastStampLine = r.lines + c.lastStampLine;
      r.iso = r.iso || c.firstStamp.iso || c.lastStamp.iso;
    }
    r.lines += c.lines;
    r.blanks += c.blanks;
    r.skipped += c.skipped;
    r.stampedLines += c.stampedLines;
    r.readings += static_cast<int64_t>(c.Count());
    r.memoryShort = r.memoryShort || c.memoryShort;
    joined.allStamped = joined.allStamped && c.unstamped == 0;
    c.FlushSteps();
    c.SettleExtremes();
    for (auto [step, n] : c.stepCounts) joined.stepCounts[step] += n;
    if (c.Count() == 0) continue;
    // The step across the boundary between two readers.
    if (lastWithReadings) {
      int64_t step = kNoStamp;
      if (lastWithReadings->lastReadingStamped && c.firstReadingStamped)
        step = StepBetween(lastWithReadings->lastReadingStamp, c.firstReadingStamp);
      c.firstStep = static_cast<int32_t>(step);
      if (step > 0) ++joined.stepCounts[step];
    } else {
      c.firstStep = 0;
    }
    lastWithReadings = &c;
  }
  return joined;
}

Grid ChooseGrid(const std::vector<ReadingChunk*>& chunks, const Joined& joined,
                const StatsOptions& options, int64_t readings, int64_t stampedLines) {
  Grid grid;
  grid.timeGrid = joined.allStamped && stampedLines > 0;
  if (grid.timeGrid) {
    int64_t most = 0;
    for (auto [step, n] : joined.stepCounts)
      if (n > most) most = n, grid.stepSeconds = step;
    if (grid.stepSeconds <= 0) grid.stepSeconds = 1;  // a single reading a stretch
    // The steps in order, for a sampler off the stamps' step and the span of the stamps.
    NearStepSampler sampler(grid.stepSeconds);
    int64_t span = 0;
    bool split = false, any = false;
    auto feed = [&](int64_t step, int64_t times, int64_t index) {
      sampler.Add(step, times, index);
      split = split || Splits(step);
      span += step * times;
    };
    for (size_t k = 0; k < chunks.size() && !split; ++k) {
      const ReadingChunk& c = *chunks[k];
      if (c.Count() == 0) continue;
      if (any) feed(c.firstStep, 1, joined.readingBase[k]);
      any = true;
      for (size_t j = 0; j < c.steps.size() && !split; ++j) {
        const size_t end = j + 1 < c.steps.size() ? c.steps[j + 1].first : c.Count();
        feed(c.steps[j].step, static_cast<int64_t>(end - c.steps[j].first),
             joined.readingBase[k] + static_cast<int64_t>(c.steps[j].first));
      }
    }
    if (!split && readings > 1)
      grid.meanStep = static_cast<double>(span) / static_cast<double>(readings - 1);
    grid.sampler =
        options.grid == GridChoice::kAuto && !split && sampler.Recognised(readings, span);
    if (grid.sampler || options.grid == GridChoice::kLines) grid.timeGrid = false;
  }
  grid.linesAsked = options.grid == GridChoice::kLines;
  grid.tau0 = options.tau0 > 0 ? options.tau0
              : grid.timeGrid  ? static_cast<double>(grid.stepSeconds)
                               : grid.meanStep;
  return grid;
}

Walk WalkSteps(const std::vector<ReadingChunk*>& chunks, const Joined& joined, const Grid& grid,
               int threads) {
  // Each reader's readings are walked on a thread of their own for what breaks the run of
  // regular steps (a split, a gap, its first reading); then the events, few, are stitched
  // together in order.
  struct Event {
    size_t i;          // within the chunk
    int64_t line;      // of the reading
    int64_t prevLine;  // of the reading before it (0 for a chunk's first)
    int64_t slots;     // the slots it moves on (0: to be worked out across the chunks)
    bool split;
  };
  const std::vector<int64_t>& lineBase = joined.lineBase;
  const std::vector<int64_t>& readingBase = joined.readingBase;
  std::vector<std::vector<Event>> events(chunks.size());
  std::vector<int64_t> lastLine(chunks.size(), 0);
  auto slotsOf = [&grid](int64_t step) { return SlotsOfStep(step, grid.stepSeconds); };
  ParallelFor(chunks.size(), threads, [&](size_t k) {
    const ReadingChunk& c = *chunks[k];
    std::vector<Event>& out = events[k];
    if (c.Count() == 0) return;
    size_t cursor = 0;
    auto lineOf = [&](size_t i) { return lineBase[k] + c.LineOf(i, cursor); };
    out.push_back({0, lineOf(0), 0, 0, false});
    // Only where the run of regular steps may break: a run of steps that are not the grid's,
    // or a reading after lines without one. The rest is skipped, not walked.
    if (grid.timeGrid) {
      for (size_t j = 0; j < c.steps.size(); ++j) {
        const int64_t step = c.steps[j].step;
        const bool split = Splits(step);
        if (!split && (step == grid.stepSeconds || slotsOf(step) == 1)) continue;
        const size_t end = j + 1 < c.steps.size() ? c.steps[j + 1].first : c.Count();
        for (size_t i = std::max<size_t>(c.steps[j].first, 1); i < end; ++i) {
          const int64_t prev = lineOf(i - 1), line = lineOf(i);
          out.push_back({i, line, prev, split ? 0 : slotsOf(step), split});
        }
      }
    } else {
      size_t last = 0;
      for (size_t j = 0; j < c.others.size(); ++j) {
        // The reading after the line that holds none: as many readings precede it.
        const size_t i = static_cast<size_t>(c.others[j] - 1) - j;
        if (i == 0 || i == last || i >= c.Count()) continue;
        last = i;
        const int64_t prev = lineOf(i - 1), line = lineOf(i);
        out.push_back({i, line, prev, line - prev, false});
      }
    }
    lastLine[k] = lineOf(c.Count() - 1);
  });
  Walk walk;
  std::vector<Stretch>& stretches = walk.stretches;
  std::vector<Segment>& segments = walk.segments;
  int64_t slot = 0, lastG = -1, endLine = 0, readings = 0;
  for (size_t k = 0; k < chunks.size(); ++k) {
    const ReadingChunk& c = *chunks[k];
    readings += static_cast<int64_t>(c.Count());
    for (const Event& e : events[k]) {
      const int64_t g = readingBase[k] + static_cast<int64_t>(e.i);
      const int64_t between = g - lastG - 1;  // regular readings since the last event
      if (!stretches.empty()) {
        stretches.back().count += between;
        stretches.back().lastLine = e.i == 0 ? endLine : e.prevLine;
      }
      slot += between;
      bool split = e.split;
      int64_t slots = e.slots;
      if (e.i == 0) {
        if (g == 0) {
          split = true;
        } else if (grid.timeGrid) {
          split = Splits(c.firstStep);
          if (!split) slots = slotsOf(c.firstStep);
        } else {
          slots = e.line - endLine;
        }
      }
      if (split) {
        if (!stretches.empty()) stretches.back().segmentsEnd = segments.size();
        Stretch s;
        s.first = g;
        s.firstLine = e.line;
        s.segmentsBegin = segments.size();
        stretches.push_back(s);
        slot = 0;
        segments.push_back({0, 0});
      } else {
        Stretch& s = stretches.back();
        slot += slots;
        if (slots == 0) {
          // The slot holds a reading already: no term spans the two.
          if (s.repeats++ == 0) s.firstRepeat = e.line;
          segments.push_back({g - s.first, slot});
        } else if (slots > 1) {
          const Gap gap{e.line, slots - 1};
          ++s.gaps;
          s.missing += gap.missing;
          if (gap.missing > s.longest.missing) s.longest = gap;
          if (s.firstGaps.size() < kGapsListed) s.firstGaps.push_back(gap);
          segments.push_back({g - s.first, slot});
        }
      }
      ++stretches.back().count;
      stretches.back().lastLine = e.line;
      lastG = g;
    }
    if (c.Count() > 0) endLine = lastLine[k];
  }
  stretches.back().count += readings - 1 - lastG;
  stretches.back().lastLine = endLine;
  stretches.back().segmentsEnd = segments.size();
  return walk;
}

Chosen ChooseStretch(const std::vector<ReadingChunk*>& chunks, const Joined& joined, Walk& walk,
                     StatsReport& r) {
  Chosen chosen;
  std::vector<Stretch>& stretches = walk.stretches;
  // The pieces of each stretch: a stretch starts a piece.
  for (size_t k = 0; k < chunks.size(); ++k)
    for (const Piece& piece : chunks[k]->pieces) {
      chosen.pieces.push_back(&piece);
      chosen.pieceBase.push_back(joined.readingBase[k] + static_cast<int64_t>(piece.first));
    }
  {
    const std::vector<int64_t>& pieceBase = chosen.pieceBase;
    const size_t pieces = pieceBase.size();
    size_t p = 0;
    for (Stretch& s : stretches) {
      while (p < pieces && pieceBase[p] < s.first) ++p;
      s.piecesBegin = p;
      while (p < pieces && pieceBase[p] < s.first + s.count) ++p;
      s.piecesEnd = p;
    }
  }
  size_t best = 0;
  for (size_t i = 0; i < stretches.size(); ++i) {
    r.stretches.push_back({stretches[i].firstLine, stretches[i].lastLine, stretches[i].count});
    if (stretches[i].count > stretches[best].count) best = i;
  }
  r.chosen = best;
  chosen.stretch = stretches[best];
  const Stretch& st = chosen.stretch;
  r.count = st.count;
  r.gaps = st.gaps;
  r.missing = st.missing;
  r.repeats = st.repeats;
  r.firstRepeatLine = st.firstRepeat;
  r.longestGap = st.longest;
  r.firstGaps = st.firstGaps;
  return chosen;
}

Extremes FindExtremes(const std::vector<ReadingChunk*>& chunks, const Joined& joined,
                      const Chosen& chosen, StatsReport& r) {
  Extremes x;
  const Stretch& st = chosen.stretch;
  for (ReadingChunk* c : chunks) {
    r.decimals = std::max(r.decimals, c->decimals);
    r.digits = std::max(r.digits, c->digits);
    r.exponent = r.exponent || c->exponent;
    if (c->Count() == 0) continue;
    x.decimal = x.decimal && c->decimal;
    x.scale = std::max(x.scale, c->scale);
  }
  // The lines of the pieces' extremes are within their chunks: find each piece's chunk.
  long double& lo = x.lo;
  long double& hi = x.hi;
  bool any = false;
  for (size_t p = st.piecesBegin; p < st.piecesEnd; ++p) {
    const Piece& piece = *chosen.pieces[p];
    size_t k = 0;
    while (k + 1 < chunks.size() && joined.readingBase[k + 1] <= chosen.pieceBase[p]) ++k;
    if (!any || piece.min.value < lo) {
      lo = piece.min.value;
      r.minText = piece.min.text;
      r.minLine = joined.lineBase[k] + piece.min.line;
    }
    if (!any || piece.max.value > hi) {
      hi = piece.max.value;
      r.maxText = piece.max.text;
      r.maxLine = joined.lineBase[k] + piece.max.line;
    }
    any = true;
    r.sameReadings = piece.alike && (p == st.piecesBegin || r.sameReadings);
  }
  r.sameReadings = r.sameReadings && lo == hi && r.minText == r.maxText;
  // Out of the range where squares and sums stay finite, the readings are taken scaled.
  x.shift = x.decimal ? 0 : RangeShift(std::max(std::fabs(lo), std::fabs(hi)));
  // The exact sums of the passes keep to 128 bits while n·spread² and n²·spread do (spread in
  // units) (a counter's ten digits spread at most 2^34); beyond, they are taken in long double.
  if (x.decimal) {
    const long double spread = (hi - lo) / DecimalValue(1, x.scale) + 2;
    const long double count = static_cast<long double>(st.count);
    if (count * spread * spread >= 0x1p124L || count * count * spread >= 0x1p124L)
      x.decimal = false;
  }
  return x;
}

namespace {

// Calls f(chunk, index within it, index within the stretch) for the stretch's readings in order.
template <class F>
void ForEachReading(const std::vector<ReadingChunk*>& chunks, const Joined& joined,
                    const Stretch& st, F&& f) {
  int64_t g = 0;
  for (size_t k = 0; k < chunks.size(); ++k) {
    ReadingChunk& c = *chunks[k];
    const int64_t base = joined.readingBase[k];
    const int64_t from = std::max<int64_t>(st.first, base);
    const int64_t to = std::min<int64_t>(st.first + st.count, base + c.Count());
    for (int64_t i = from; i < to; ++i, ++g) f(c, static_cast<size_t>(i - base), g);
  }
}

// Where the phase of the stretch can take the place of its mantissas, in one mapping that the
// chunks borrow: each reading's phase written in its own slot as it is passed, each chunk's
// run of them moved down after the pass to follow the run before, from the slot of the
// stretch's first reading on (its first one slot up, for p[0] = 0). That needs a free slot
// after each run and room for n + 2 values; null where there is none. The phase's pages are
// then those the readings were read into, not touched afresh.
int64_t* PhasePlace(const std::vector<ReadingChunk*>& chunks, const Joined& joined,
                    const Stretch& st) {
  int64_t *base = nullptr, *lastEnd = nullptr, *limit = nullptr;
  for (size_t k = 0; k < chunks.size(); ++k) {
    ReadingChunk& c = *chunks[k];
    const int64_t b = joined.readingBase[k];
    const int64_t from = std::max<int64_t>(st.first, b);
    const int64_t to = std::min<int64_t>(st.first + st.count, b + static_cast<int64_t>(c.Count()));
    if (to <= from) continue;
    if (!c.mantissas.borrowed()) return nullptr;
    int64_t* at = c.mantissas.data() + (from - b);
    if (base && at <= lastEnd) return nullptr;
    if (!base) base = at;
    lastEnd = at + (to - from);
    limit = c.mantissas.data() + c.mantissas.capacity();
  }
  if (!base || limit - base < st.count + 2) return nullptr;
  return base;
}

// A run of the phase written in its readers' place, `count` values from `from`, that belongs
// from slot 1 + `first` of the phase on.
struct PlacedRun {
  const int64_t* from;
  int64_t first;
  int64_t count;
};

// The runs moved to follow each other from `place` + 1 on (PhasePlace), each as soon as its
// reader's part has written it: the first up by one slot, each further one down by the room
// left free before it, a block at a time once the runs before have moved their values from
// where the block goes. Moved one after another once all were written, the values of ten
// million readings took a tenth of the whole.
class RunsMovedDown {
 public:
  RunsMovedDown(int64_t* place, std::vector<PlacedRun> runs)
      : place_(place), runs_(std::move(runs)), moved_(new std::atomic<int64_t>[runs_.size()]) {
    for (size_t k = 0; k < runs_.size(); ++k) moved_[k].store(0, std::memory_order_relaxed);
  }

  // Run k, written whole; called for the runs in their order, each on any thread.
  void Move(size_t k) {
    constexpr int64_t kBlock = 16384;
    const PlacedRun& r = runs_[k];
    int64_t* const to = place_ + 1 + r.first;
    if (k == 0) {
      // Up by one slot, into the one left free after it: at once.
      std::memmove(to, r.from, static_cast<size_t>(r.count) * sizeof(int64_t));
      moved_[0].store(r.count, std::memory_order_release);
      return;
    }
    for (int64_t a = 0; a < r.count;) {
      const int64_t b = std::min(r.count, a + kBlock);
      for (size_t q = k; q-- > 0;) {
        const PlacedRun& before = runs_[q];
        if (before.from + before.count <= to + a) break;  // it and those before lie below
        const int64_t held = std::min<int64_t>(before.count, (to + b) - before.from);
        while (moved_[q].load(std::memory_order_acquire) < held) std::this_thread::yield();
      }
      // The block's own values may overlap where it goes.
      std::memmove(to + a, r.from + a, static_cast<size_t>(b - a) * sizeof(int64_t));
      moved_[k].store(b, std::memory_order_release);
      a = b;
    }
  }

 private:
  int64_t* const place_;
  const std::vector<PlacedRun> runs_;
  const std::unique_ptr<std::atomic<int64_t>[]> moved_;  // of each run, the values moved so far
};

// `v` to a whole number toward zero, at once where it fits 64 bits.
inline __int128 ToFixed(long double v) {
  if (std::fabs(v) < 0x1p63L) return static_cast<int64_t>(v);
  return static_cast<__int128>(v);
}

// The slot of reading g of the stretch, from its segments; `seg` walks them in order.
int64_t SlotOf(const Walk& walk, const Stretch& st, int64_t g, size_t& seg) {
  const std::vector<Segment>& segments = walk.segments;
  while (seg + 1 < st.segmentsEnd - st.segmentsBegin &&
         segments[st.segmentsBegin + seg + 1].first <= g)
    ++seg;
  const Segment& s = segments[st.segmentsBegin + seg];
  return s.slot + (g - s.first);
}

}  // namespace

Mean FirstPass(const std::vector<ReadingChunk*>& chunks, const Joined& joined, const Chosen& chosen,
               const Extremes& extremes, int threads) {
  const Stretch& st = chosen.stretch;
  const std::vector<int64_t>& readingBase = joined.readingBase;
  const size_t n = static_cast<size_t>(st.count);
  const int scale = extremes.scale;
  Mean a;
  a.decimal = extremes.decimal;
  a.sums.assign(chunks.size(), 0);
  if (a.decimal) {
    a.unit = DecimalValue(1, scale);
    // About the stretch's first reading, each reader's part on a thread of its own.
    bool fits = true;
    {
      size_t k = 0;
      while (k + 1 < chunks.size() && readingBase[k + 1] <= st.first) ++k;
      a.origin = chunks[k]->mantissas[static_cast<size_t>(st.first - readingBase[k])];
      fits = WidenDecimal(a.origin, scale - chunks[k]->scale);
    }
    const int64_t origin = a.origin;
    std::vector<char> fit(chunks.size(), 1);
    ParallelFor(chunks.size(), threads, [&](size_t k) {
      const ReadingChunk& c = *chunks[k];
      const int64_t base = readingBase[k];
      const int64_t from = std::max<int64_t>(st.first, base);
      const int64_t to =
          std::min<int64_t>(st.first + st.count, base + static_cast<int64_t>(c.Count()));
      __int128 sum = 0;
      for (int64_t i = from; i < to; ++i) {
        int64_t m = c.mantissas[static_cast<size_t>(i - base)];
        if (c.scale != scale && !WidenDecimal(m, scale - c.scale)) fit[k] = 0;
        sum += static_cast<__int128>(m) - origin;
      }
      a.sums[k] = sum;
    });
    __int128 sum = 0;
    for (size_t k = 0; k < chunks.size(); ++k) {
      sum += a.sums[k];
      fits = fits && fit[k];
    }
    if (!fits) {
      a.decimal = false;
    } else {
      a.units = static_cast<long double>(origin) + static_cast<long double>(sum) / n;
      a.mean = a.units * a.unit;
      a.center = std::round(a.units);
    }
  }
  if (!a.decimal) {
    a.unit = 1;
    long double o = 0, sum = 0, carry = 0;
    bool first = true;
    ForEachReading(chunks, joined, st, [&](ReadingChunk& c, size_t i, int64_t) {
      const long double v = std::ldexp(c.Value(i), extremes.shift);
      if (first) o = v, first = false;
      const long double y = (v - o) - carry;
      const long double t = sum + y;
      carry = (t - sum) - y;
      sum = t;
    });
    a.mean = o + (sum - carry) / n;
    a.center = a.mean;
  }
  // The fractional value of a held value e (a difference from `center`): e × unit ÷ mean,
  // with `center` itself off the mean by `residue` units.
  a.unitsMean = a.decimal ? a.units : a.mean / a.unit;
  a.residue = a.decimal ? a.units - a.center : (a.mean - a.center * a.unit) / a.unit;
  return a;
}

std::vector<int64_t> ChooseFactors(const StatsOptions& options,
                                   const std::vector<std::pair<int64_t, int64_t>>& runs,
                                   int64_t count, double tau0, StatsReport& r) {
  int64_t longest = 0;
  for (auto [first, length] : runs) longest = std::max(longest, length);
  // An Allan term needs 2m + 1 phase samples in one run.
  auto hasTerm = [&](int64_t m) { return 2 * m <= longest; };
  std::vector<int64_t> factors;
  switch (options.taus) {
    case TauChoice::kOctave:
    case TauChoice::kDecade: {
      const int64_t step = options.taus == TauChoice::kOctave ? 2 : 10;
      for (int64_t m = 1; 3 * m <= count; m *= step)
        if (hasTerm(m)) factors.push_back(m);
      break;
    }
    case TauChoice::kAll: {
      // Every factor costs a pass over the phase: past the first ones, a fixed number a decade.
      const double ratio = std::pow(10.0, 1.0 / kFactorsADecade);
      for (int64_t m = 1; hasTerm(m);) {
        factors.push_back(m);
        m = m < kEveryFactorUpTo
                ? m + 1
                : std::max(m + 1,
                           static_cast<int64_t>(std::llround(static_cast<double>(m) * ratio)));
      }
      break;
    }
    case TauChoice::kList:
      for (double seconds : options.tauList) {
        const double m = std::round(seconds / (tau0 > 0 ? tau0 : 1));
        if (m < 1) {
          ++r.tausBelowTau0;
        } else if (!(m <= static_cast<double>(longest)) || !hasTerm(static_cast<int64_t>(m))) {
          ++r.tausBeyond;
        } else {
          factors.push_back(static_cast<int64_t>(m));
        }
      }
      std::sort(factors.begin(), factors.end());
      factors.erase(std::unique(factors.begin(), factors.end()), factors.end());
      break;
  }
  return factors;
}

bool SecondPass(std::vector<ReadingChunk*>& chunks, const Joined& joined, const Walk& walk,
                const Chosen& chosen, const Extremes& extremes, const Mean& a,
                const StatsOptions& options, StatsReport& r, PhaseData& phaseData) {
  // The phase of the readings as differences from `center` (in units), summed; each chunk is
  // let go as soon as it has been passed. Readings of the phase itself are its samples.
  const Stretch& st = chosen.stretch;
  const std::vector<int64_t>& readingBase = joined.readingBase;
  const std::vector<Segment>& segments = walk.segments;
  const size_t n = static_cast<size_t>(st.count);
  const bool decimal = a.decimal;
  const int scale = extremes.scale;
  const int shift = extremes.shift;
  const long double lo = extremes.lo, hi = extremes.hi;
  const long double unit = a.unit, center = a.center, mean = a.mean;
  const long double unitsMean = a.unitsMean, residue = a.residue;
  const int64_t origin = a.origin;
  const InputKind input = options.input;
  const bool phaseInput = input == InputKind::kPhase;
  r.input = input;
  r.nominal = options.nominal;
  r.confidence = options.confidence;
  GrowingArray<double>& phase = phaseData.real;
  GrowingArray<Wrapped>& phase64 = phaseData.wrapped;
  GrowingArray<__int128>& phase128 = phaseData.wide;
  // A held unit as a fractional frequency (of a phase reading: a held unit over τ0).
  const long double held = decimal ? unit : std::ldexp(1.0L, -shift);
  long double perUnit = 0;
  switch (input) {
    case InputKind::kFrequency:
      perUnit = unitsMean != 0 ? 1 / unitsMean : 0;
      break;
    case InputKind::kNominal:
      perUnit = held / options.nominal;
      break;
    case InputKind::kFractional:
      perUnit = held;
      break;
    case InputKind::kPhase:
      perUnit = r.tau0 > 0 ? held / static_cast<long double>(r.tau0) : 0;
      break;
  }
  std::string why;
  if (!std::isfinite(unitsMean))
    why = "the mean is out of range";
  else if (input == InputKind::kFrequency && unitsMean == 0)
    why = "the mean is 0";
  else if (phaseInput && r.tau0 <= 0)
    why = "phase readings need tau0 (give --tau0 SEC)";
  else if (!std::isfinite(perUnit) || perUnit == 0)
    why = "the readings are out of range";
  const bool stability = options.stability && why.empty();

  // The gap-free runs of the stretch, and where each segment's readings go in the phase: with
  // the gaps bridged, every missing slot takes a place of its own.
  const size_t segs = st.segmentsEnd - st.segmentsBegin;
  std::vector<int64_t> missing(segs, 0), placed(segs, 0);  // before each segment, and in all
  int64_t allMissing = 0;
  for (size_t k = 1; k < segs; ++k) {
    const Segment& s = segments[st.segmentsBegin + k];
    const Segment& before = segments[st.segmentsBegin + k - 1];
    missing[k] = std::max<int64_t>(0, s.slot - (before.slot + (s.first - before.first)));
    allMissing += missing[k];
  }
  bool bridge = options.bridgeGaps && !phaseInput && allMissing > 0;
  if (bridge && allMissing > st.count) {
    bridge = false;
    r.notBridged = "more slots missing than read";
  }
  r.bridged = options.bridgeGaps && !phaseInput && r.notBridged.empty();
  for (size_t k = 1; k < segs; ++k) placed[k] = placed[k - 1] + (bridge ? missing[k] : 0);
  const int64_t places = st.count + (bridge ? allMissing : 0);
  for (size_t k = 0; k < segs; ++k) {
    const int64_t first = segments[st.segmentsBegin + k].first;
    const int64_t end = k + 1 < segs ? segments[st.segmentsBegin + k + 1].first : st.count;
    if (bridge && k > 0 && missing[k] > 0)
      phaseData.runs.back().second = end + placed[k] - phaseData.runs.back().first;
    else
      phaseData.runs.push_back({first + placed[k], end - first});
  }
  if (phaseInput) {
    // L samples of the phase hold L − 1 frequency values.
    std::vector<std::pair<int64_t, int64_t>> runs;
    for (auto [first, length] : phaseData.runs)
      if (length > 1) runs.push_back({first, length - 1});
    phaseData.runs = std::move(runs);
  }
  phaseData.count = phaseInput ? places - 1 : places;
  if (stability)
    phaseData.factors = ChooseFactors(options, phaseData.runs, phaseData.count, r.tau0, r);

  // A second difference of the phase at τ = m slots is at most 2m·E in size, a third one 4m·E
  // and one of its running sum 2m²·E, E the largest reading's distance from `center`; of a
  // phase read as such, 4E, 8E and 4m·E.
  bool wide = false;
  if (decimal) {
    const int64_t largestFactor = phaseData.factors.empty() ? 1 : phaseData.factors.back();
    const long double e = std::max(hi / unit - center, center - lo / unit) + 2;
    const long double mm = static_cast<long double>(largestFactor);
    wide = (phaseInput ? 8 * e + 4 * mm * e : 2 * mm * mm * e + 4 * mm * e) >= 0x1p62L;
  }
  // The phase of the fractional values of readings in long double, from each reading's
  // difference from `center`: the readings may be far beyond a double's range.
  const long double toPhase = input == InputKind::kFrequency ? 1 / mean
                              : input == InputKind::kNominal
                                  ? 1 / (options.nominal * std::ldexp(1.0L, shift))
                                  : 1;
  // Readings in long double: each such value is taken in 128 bits at a fixed point
  // 2^-`point`, so that the phase's differences are exact as those of decimals are. The point
  // lies 8 bits below the last of the 64 a reading holds, its rounding lost in theirs, and no
  // finer than leaves the phase's running sum (at most n²/2 times the largest value) within
  // 2^120.
  int point = 0;
  if (!decimal) {
    const long double largest =
        std::max(std::ldexp(hi, shift) - center, center - std::ldexp(lo, shift)) *
        std::fabs(toPhase);
    const long double size =
        std::max(std::fabs(std::ldexp(hi, shift)), std::fabs(std::ldexp(lo, shift))) *
        std::fabs(toPhase);
    if (std::isfinite(largest) && largest > 0)
      point = std::min(
          72 - (std::ilogb(size) + 1),
          120 - 2 * (std::ilogb(static_cast<long double>(places)) + 1) - (std::ilogb(largest) + 1));
    wide =
        std::isfinite(largest) && std::isfinite(size) && std::isfinite(std::ldexp(toPhase, point));
  }
  phaseData.form = wide ? PhaseForm::kWide : decimal ? PhaseForm::kWrapped : PhaseForm::kDouble;
  // Decimals' running phase is written over their own mantissas where each reading keeps its
  // place (no bridged slots, no phase read as such).
  int64_t* place = stability && decimal && !wide && !bridge && !phaseInput
                       ? PhasePlace(chunks, joined, st)
                       : nullptr;
  const size_t room = static_cast<size_t>(places) + 2;
  if (stability && !place) {
    const bool got = wide      ? phase128.Resize(room)
                     : decimal ? phase64.Resize(room)
                               : phase.Reserve(room);
    if (!got) r.memoryShort = true;
  }
  const bool withPhase = stability && !r.memoryShort;
  if (withPhase && !wide && !decimal && !phaseInput) phase.push_back(0);
  // Where reading g of segment k goes in the phase: after its running sum, or as a sample.
  const int64_t after = phaseInput ? 0 : 1;
  long double variance = 0;
  long double sx = 0, sxx = 0, sxy = 0, sy = 0;  // of the slots and the differences
  size_t seg = 0;
  if (decimal) {
    // Exact in integers: e = m − center, and Σ(e − r)² = Σe² − n r² since Σe = n r. Each
    // reader's part is summed on a thread of its own, its phase written in its place from
    // the sum of the parts before it.
    const int64_t c0 = static_cast<int64_t>(center);
    struct Part {
      size_t chunk;
      size_t from, to;  // within the chunk
      int64_t first;    // within the stretch
      __int128 e2 = 0, ex = 0, es = 0, xs = 0, xx = 0;
      __int128 before = 0;  // Σe of the parts before
    };
    std::vector<Part> parts;
    {
      int64_t g = 0;
      for (size_t k = 0; k < chunks.size(); ++k) {
        const int64_t base = readingBase[k];
        const int64_t from = std::max<int64_t>(st.first, base);
        const int64_t to =
            std::min<int64_t>(st.first + st.count, base + static_cast<int64_t>(chunks[k]->Count()));
        if (to <= from) continue;
        parts.push_back({k, static_cast<size_t>(from - base), static_cast<size_t>(to - base), g});
        g += to - from;
      }
    }
    const int threads = DefaultThreads(options);
    // Σe of each part from the sums of pass one, each part being a chunk's readings of the
    // stretch: no pass of its own.
    for (Part& part : parts)
      part.es = a.sums[part.chunk] + static_cast<__int128>(part.to - part.from) * (origin - c0);
    for (size_t p = 1; p < parts.size(); ++p)
      parts[p].before = parts[p - 1].before + parts[p - 1].es;
    Wrapped* out64 = withPhase && !wide && !place ? phase64.data() : nullptr;
    const bool inPlace = withPhase && place;
    __int128* out128 = withPhase && wide ? phase128.data() : nullptr;
    auto put = [&](int64_t at, __int128 v) {
      if (out64) Wrap(out64[at], v);
      if (out128) out128[at] = v;
    };
    // Readings a block may sum in 64 bits: e² ≤ E², e·x ≤ E·X and x² ≤ X² each time, E the
    // largest distance of a reading from `center` and X the last slot.
    int64_t block64 = 0;
    {
      const Segment& last = segments[st.segmentsEnd - 1];
      const long double xMax = static_cast<long double>(last.slot + (st.count - last.first));
      const long double eMax = std::max(hi / unit - center, center - lo / unit) + 2;
      const long double most = std::max({eMax * eMax, eMax * xMax, xMax * xMax, 1.0L});
      if (std::isfinite(most))
        block64 = static_cast<int64_t>(std::min(4096.0L, std::floor(0x1p62L / most)));
    }
    // The parts are taken in their order: each moves its run of the phase once written.
    std::optional<RunsMovedDown> mover;
    if (inPlace) {
      std::vector<PlacedRun> runs;
      for (const Part& part : parts)
        runs.push_back({chunks[part.chunk]->mantissas.data() + part.from, part.first,
                        static_cast<int64_t>(part.to - part.from)});
      mover.emplace(place, std::move(runs));
    }
    ParallelFor(parts.size(), threads, [&](size_t p) {
      Part& part = parts[p];
      ReadingChunk& c = *chunks[part.chunk];
      // The segment that holds the part's first reading.
      size_t seg = 0;
      {
        size_t lo = 0, hi = st.segmentsEnd - st.segmentsBegin;
        while (hi - lo > 1) {
          const size_t mid = (lo + hi) / 2;
          if (segments[st.segmentsBegin + mid].first <= part.first)
            lo = mid;
          else
            hi = mid;
        }
        seg = lo;
      }
      __int128 e2 = 0, ex = 0, xs = 0, xx = 0;
      __int128 running = part.before;
      int64_t g = part.first;
      size_t kept = part.from;  // the mantissas before it are given back
      // A block at a time within one segment, its slots consecutive; its sums in `Sum`, added
      // to the whole ones at its end.
      auto walkIn = [&](auto zero, int64_t block) {
        using Sum = decltype(zero);
        for (size_t i = part.from; i < part.to;) {
          // The readings already taken go as the phase comes: the two need not be held whole
          // at once.
          if (i - kept >= 65536 && !inPlace) {
            c.mantissas.Discard(kept, i);
            kept = i;
          }
          const int64_t x0 = SlotOf(walk, st, g, seg);
          const int64_t segEnd =
              seg + 1 < segs ? segments[st.segmentsBegin + seg + 1].first : st.count;
          const size_t stop = i + static_cast<size_t>(std::min<int64_t>(
                                      {static_cast<int64_t>(part.to - i), segEnd - g, block}));
          const int64_t at = g + placed[seg] + after;
          // A bridged gap: its slots at the center, the phase going on as it was.
          if (bridge && seg > 0 && g == segments[st.segmentsBegin + seg].first)
            for (int64_t k = 1; k <= missing[seg]; ++k) put(at - k, running);
          Sum be2 = zero, bex = zero, bxs = zero, bxx = zero;
          const bool same = c.scale == scale;
          for (size_t j = i; j < stop; ++j) {
            int64_t m = c.mantissas[j];
            if (!same) WidenDecimal(m, scale - c.scale);
            const int64_t e = m - c0;
            const int64_t x = x0 + static_cast<int64_t>(j - i);
            be2 += static_cast<Sum>(e) * e;
            bex += static_cast<Sum>(e) * x;
            bxs += x;
            bxx += static_cast<Sum>(x) * x;
            running += e;
            if (inPlace)
              c.mantissas[j] = static_cast<int64_t>(static_cast<uint64_t>(running));
            else
              put(at + static_cast<int64_t>(j - i),
                  phaseInput ? static_cast<__int128>(e) : running);
          }
          e2 += be2, ex += bex, xs += bxs, xx += bxx;
          g += static_cast<int64_t>(stop - i);
          i = stop;
        }
      };
      if (block64 >= 256)
        walkIn(int64_t{0}, block64);
      else
        walkIn(__int128{0}, 4096);
      part.e2 = e2, part.ex = ex, part.xs = xs, part.xx = xx;
      if (mover) mover->Move(p);
    });
    if (inPlace) {
      place[0] = 0;
      phase64.Borrow(reinterpret_cast<Wrapped*>(place), n + 2);
      phase64.Resize(n + 2);
    }
    __int128 e2 = 0, ex = 0, es = 0, xs = 0, xx = 0;
    for (const Part& part : parts) {
      e2 += part.e2, ex += part.ex, es += part.es, xs += part.xs, xx += part.xx;
    }
    const long double nn = static_cast<long double>(n);
    if (n > 1) variance = (static_cast<long double>(e2) - nn * residue * residue) / (nn - 1);
    sx = static_cast<long double>(xs);
    sxx = static_cast<long double>(xx);
    sy = static_cast<long double>(es) - nn * residue;
    sxy = static_cast<long double>(ex) - residue * sx;
  } else {
    long double squares = 0, carry = 0, running = 0;
    __int128 fixed = 0;
    __int128* out128 = withPhase && wide ? phase128.data() : nullptr;
    const long double toPoint = std::ldexp(toPhase, point);
    const ReadingChunk* current = nullptr;
    size_t kept = 0;  // the readings of the chunk before it are given back
    ForEachReading(chunks, joined, st, [&](ReadingChunk& c, size_t i, int64_t g) {
      if (&c != current) current = &c, kept = i;
      if (i - kept >= 65536) {
        c.Discard(kept, i);
        kept = i;
      }
      const long double e = (shift ? std::ldexp(c.Value(i), shift) : c.Value(i)) - center;
      const long double y = e * e - carry;
      const long double t = squares + y;
      carry = (t - squares) - y;
      squares = t;
      const long double x = static_cast<long double>(SlotOf(walk, st, g, seg));
      sx += x;
      sxx += x * x;
      sxy += x * e;
      sy += e;
      if (!withPhase) return;
      const bool bridged = bridge && seg > 0 && g == segments[st.segmentsBegin + seg].first;
      if (out128) {
        // A bridged gap: its slots at the center, the phase going on as it was.
        const int64_t at = g + placed[seg] + after;
        if (bridged)
          for (int64_t k = 1; k <= missing[seg]; ++k) out128[at - k] = fixed;
        const __int128 v = ToFixed(e * toPoint);
        out128[at] = phaseInput ? v : (fixed += v);
        return;
      }
      if (bridged)
        for (int64_t k = 0; k < missing[seg]; ++k) phase.push_back(static_cast<double>(running));
      phase.push_back(static_cast<double>(phaseInput ? e * toPhase : (running += e * toPhase)));
    });
    if (n > 1) variance = (squares - carry) / (n - 1);
  }
  for (ReadingChunk* c : chunks) c->Release();
  if (variance < 0) variance = 0;
  r.mean = std::ldexp(mean, -shift);
  r.deviation = std::ldexp(std::sqrt(variance) * unit, -shift);
  r.meanInRange = std::isfinite(r.mean) && std::isfinite(mean);
  r.deviationInRange = std::isfinite(r.deviation) && std::isfinite(variance);
  const long double nn = static_cast<long double>(n);
  const long double denom = nn * sxx - sx * sx;
  // The drift of the fractional frequency; of phase readings it would be a frequency offset.
  const long double driftUnit = input == InputKind::kFrequency
                                    ? (unitsMean != 0 ? 1 / unitsMean : 0)
                                : phaseInput ? 0
                                             : perUnit;
  if (n >= 2 && denom > 0 && driftUnit != 0 && std::isfinite(driftUnit)) {
    const long double slope = (nn * sxy - sx * sy) / denom;  // units a slot
    r.driftPerSlot = slope * driftUnit;
    if (r.tau0 > 0) {
      r.driftPerDay = r.driftPerSlot / r.tau0 * kSecondsPerDay;
      r.driftKnown = std::isfinite(r.driftPerDay);
    }
  }
  if (!withPhase) {
    if (!options.stability)
      ;
    else if (!why.empty())
      r.noTable = why;
    else
      r.noTable = "out of memory";
    return false;
  }
  // A held unit of the phase as a fractional value: of decimals and of fractional or phase
  // readings their unit's; of other readings in long double, which are held as fractional
  // values already, 1, or 2^-`point` at a fixed point.
  const long double heldPhase =
      decimal || input == InputKind::kFractional || phaseInput ? perUnit : 1;
  phaseData.fraction = std::fabs(heldPhase) * (!decimal && wide ? std::ldexp(1.0L, -point) : 1);
  phaseData.tau0 = r.tau0;
  phaseData.confidence = options.confidence;
  phaseData.hadamard = options.hadamard;
  phaseData.total = options.total;
  phaseData.timeError = options.timeError;
  // The phase is of the readings' differences from `center`: the time error takes back the
  // frequency offset that leaves out, the stretch's mean y less that of the held values.
  long double meanY = 0;
  if (input == InputKind::kNominal)
    meanY = r.mean / options.nominal - 1;
  else if (input == InputKind::kFractional)
    meanY = r.mean;
  const long double signedUnit = heldPhase * (!decimal && wide ? std::ldexp(1.0L, -point) : 1);
  phaseData.lean = phaseInput ? 0 : meanY / signedUnit - (decimal ? residue : 0);
  return true;
}

StatsReport StatsCollectorFinish(std::vector<ReadingChunk*>& chunks, const StatsOptions& options) {
  StatsReport r;
  const int threads = DefaultThreads(options);
  const Joined joined = JoinTotals(chunks, r);
  if (r.memoryShort || r.readings == 0) return r;
  const Grid grid = ChooseGrid(chunks, joined, options, r.readings, r.stampedLines);
  r.timeGrid = grid.timeGrid;
  r.stepSeconds = grid.stepSeconds;
  r.sampler = grid.sampler;
  r.linesAsked = grid.linesAsked;
  r.meanStep = grid.meanStep;
  r.tau0 = grid.tau0;
  Walk walk = WalkSteps(chunks, joined, grid, threads);
  const Chosen chosen = ChooseStretch(chunks, joined, walk, r);
  const Extremes extremes = FindExtremes(chunks, joined, chosen, r);
  const Mean mean = FirstPass(chunks, joined, chosen, extremes, threads);
  PhaseData phase;
  if (SecondPass(chunks, joined, walk, chosen, extremes, mean, options, r, phase))
    StabilityFigures(phase, threads, r);
  return r;
}

namespace {

constexpr size_t kLineProbeBytes = 4096;
constexpr size_t kPartReadBytes = 64 * 1024;  // a reader's buffer: reads as fast, stays in cache
constexpr size_t kSampleBytes = 16 * 1024;    // of a part, for the lines it holds
static_assert(kLineProbeBytes <= kSampleBytes);

// Where the first line that starts at or after `at` starts; the file's size when none does.
off_t LineStartFrom(int fd, off_t at, off_t size, char* buffer) {
  if (at <= 0) return 0;
  off_t pos = at - 1;
  bool afterCr = false;
  while (pos < size) {
    // A line end is near: a few kilobytes at a time, not a whole read's worth for each part.
    const ssize_t got = pread(fd, buffer, kLineProbeBytes, pos);
    if (got <= 0) return size;
    for (ssize_t i = 0; i < got; ++i) {
      const char c = buffer[i];
      if (afterCr) return pos + i + (c == '\n' ? 1 : 0);
      if (c == '\n' || c == kEndOfText) return pos + i + 1;
      if (c == '\r') afterCr = true;
    }
    pos += got;
  }
  return size;
}

}  // namespace

namespace {

// A source that could not be read for want of memory is a text that does not fit.
bool MemoryFailure(const ReadResult& result) {
  return result.status == ReadStatus::kReadFailed && result.error == ENOMEM;
}

std::mutex leftMutex;
std::atomic<bool> leaveToExit{false};
// The mapping left to the exit: never destroyed, or the exit would unmap it after all.
GrowingArray<int64_t>& Left() {
  static GrowingArray<int64_t>& left = *new GrowingArray<int64_t>;
  return left;
}

}  // namespace

void GiveBackReadingsLeft() {
  if (!leaveToExit) return;
  std::lock_guard<std::mutex> lock(leftMutex);
  Left() = GrowingArray<int64_t>();
}

ReadResult AnalyzeSource(const ChunkSource& source, const StatsOptions& options,
                         StatsReport& report) {
  GiveBackReadingsLeft();
  StatsCollector collector;
  ReadingChunk& c = *collector.chunks_[0];
  ReadResult result;
  try {
    result = ReadLines(source, [&c](std::string_view line, bool cut) { c.Add(line, cut); });
  } catch (const std::bad_alloc&) {
    result = {ReadStatus::kReadFailed, ENOMEM};
  }
  if (MemoryFailure(result)) {
    report = ShortOfMemory(c.lines, 0);
    return {};
  }
  if (result.status != ReadStatus::kOpenFailed) report = collector.Finish(options);
  return result;
}

namespace {

// The readings of every chunk in one mapping taken at once, chunk k's from room[k] on: only the
// pages written count; growing a mapping on the way would stop every reader's page faults while
// it moves, and giving back one mapping a chunk costs each time as much as every other thread's
// page tables. Outlives the chunks. The steps, a run of equal ones an entry, are few: a page
// each, more where needed. Without the room (a system that maps no more than it has, or no
// `room` given), each chunk grows its own.
class ChunkRoom {
 public:
  explicit ChunkRoom(std::vector<size_t> room) : room_(std::move(room)) {
    const size_t chunks = room_.empty() ? 0 : room_.size() - 1;
    shared_ = chunks > 0 && mantissas_.Reserve(room_.back()) && steps_.Reserve(kSteps * chunks);
  }
  void Lend(ReadingChunk& c, size_t k) {
    if (!shared_) return;
    c.mantissas.Borrow(mantissas_.data() + room_[k], room_[k + 1] - room_[k]);
    c.steps.Borrow(steps_.data() + kSteps * k, kSteps);
  }
  // The readings' mapping kept past this room, where LeaveReadingsToExit asked for it.
  void Leave();

 private:
  static constexpr size_t kSteps = 256;
  std::vector<size_t> room_;
  GrowingArray<int64_t> mantissas_;
  GrowingArray<ReadingChunk::StepRun> steps_;
  bool shared_ = false;
};

void ChunkRoom::Leave() {
  if (!leaveToExit) return;
  std::lock_guard<std::mutex> lock(leftMutex);
  Left() = std::move(mantissas_);  // the one left before, if any, is unmapped with this room
}

}  // namespace

void LeaveReadingsToExit() {
  leaveToExit = true;
}

namespace {

// The line ends in [p, p + n): each LF, and each CR that no LF follows (one at the end counts).
inline int64_t LineEnds(const char* p, size_t n) {
  int64_t ends = 0;
  size_t i = 0;
#if defined(__SSE2__) && defined(__x86_64__)
  // Sixteen bytes a step, with the sixteen after each byte for the LF that may follow a CR.
  const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
  for (; i + 17 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
    const unsigned lfs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
    const unsigned crs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr)));
    const unsigned beforeLf = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(next, lf)));
    ends += std::popcount(lfs) + std::popcount(crs & ~beforeLf);
  }
#endif
  for (; i < n; ++i) ends += p[i] == '\n' || (p[i] == '\r' && (i + 1 == n || p[i + 1] != '\n'));
  return ends;
}

// The lines in the `want` bytes from `at`, counted on their ends; 0 when none ends there. The
// parts' samples are counted one after another before any reader starts: a byte at a time,
// they held the readers of a file of a million lines back by a few tenths of a millisecond.
double LinesPerByte(int fd, off_t at, size_t want, char* buffer) {
  const ssize_t got = pread(fd, buffer, want, at);
  if (got <= 0) return 0;
  const int64_t ends = LineEnds(buffer, static_cast<size_t>(got));
  return static_cast<double>(ends) / static_cast<double>(got);
}

}  // namespace

namespace {

ReadResult ReadInParts(int fd, off_t size, int threads, int readers, const StatsOptions& options,
                       StatsReport& report, int64_t& estimatedLines) {
  // Each part's first line and its sample of lines, the parts side by side: one after another,
  // they held the readers back by a third of a millisecond.
  std::vector<off_t> starts(readers + 1);
  std::vector<double> perByte(readers);
  ParallelFor(static_cast<size_t>(readers), threads, [&](size_t k) {
    char probe[kSampleBytes];  // on the stack, as the readers' buffers
    starts[k] = LineStartFrom(fd, size * static_cast<off_t>(k) / readers, size, probe);
    perByte[k] = LinesPerByte(fd, starts[k], kSampleBytes, probe);
  });
  for (int k = 1; k < readers; ++k) starts[k] = std::max(starts[k - 1], starts[k]);
  starts[readers] = size;
  // Room for as many readings as each part's sample of lines promises, and some more; a part
  // with more moves its readings to a mapping of its own. Room for a reading every two bytes
  // (the shortest line) would take several times the address space that is used.
  std::vector<size_t> room(readers + 1, 0);
  double lines = 0;
  for (int k = 0; k < readers; ++k) {
    const off_t bytes = starts[k + 1] - starts[k];
    const double promised = static_cast<double>(bytes) * perByte[k];
    lines += promised;
    const size_t most = static_cast<size_t>(bytes) / 2 + 1;
    room[k + 1] = room[k] + std::min(most, static_cast<size_t>(promised * 1.25) + 1024);
  }
  estimatedLines = static_cast<int64_t>(lines);
  ChunkRoom shared(std::move(room));
  StatsCollector collector;
  for (int k = 1; k < readers; ++k) ChunksOf::In(collector).push_back(new ReadingChunk);
  std::vector<ReadResult> results(readers);
  ParallelFor(static_cast<size_t>(readers), threads, [&](size_t k) {
    ReadingChunk& c = *ChunksOf::In(collector)[k];
    shared.Lend(c, k);
    // On the stack: a buffer from the heap would start an allocator's arena in each thread,
    // tens of megabytes of address space.
    char buffer[kPartReadBytes];
    LineReader reader;
    auto sink = [&c, &reader](std::string_view line) { c.Add(line, reader.LastCut()); };
    for (off_t pos = starts[k]; pos < starts[k + 1];) {
      const size_t want = static_cast<size_t>(std::min<off_t>(kPartReadBytes, starts[k + 1] - pos));
      const ssize_t got = pread(fd, buffer, want, pos);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        results[k] = {ReadStatus::kReadFailed, got < 0 ? errno : EIO};
        break;
      }
      pos += got;
      if (options.progress) options.progress->Add(got);
      // The common lines taken where they lie, each other line (and what starts a line at
      // the buffer's end) handed to the reader with its end; after a reading without a stamp,
      // the rest of the buffer at once.
      const char* p = buffer;
      const char* const end = buffer + got;
      bool more = true;
      while (more && p < end) {
        if (reader.AtLineStart()) p = c.AddAhead(p, end);
        if (p == end) break;
        const char* next = end;
        if (end - p >= 64 && c.MayTakeAhead()) {
          next = FindLineBreak(p, end);
          if (next < end) next += 1 + (*next == '\r' && next + 1 < end && next[1] == '\n');
        }
        more = reader.Feed(std::string_view(p, static_cast<size_t>(next - p)), sink);
        p = next;
      }
      if (!more) {
        c.ended = true;
        break;
      }
    }
    reader.Finish(sink);
  });
  ReadResult result;
  for (int k = 0; k < readers; ++k) {
    if (results[k].status != ReadStatus::kOk) {
      result = results[k];
      // What follows a failed read is left out, as when reading in one go.
      ChunksOf::In(collector)[k]->ended = true;
      break;
    }
    if (ChunksOf::In(collector)[k]->ended) break;
  }
  report = collector.Finish(options);
  shared.Leave();
  return result;
}

}  // namespace

ReadResult AnalyzeFile(const std::string& path, const StatsOptions& options, StatsReport& report) {
  GiveBackReadingsLeft();
  struct stat st;
  ReadResult failure;
  const int fd = OpenForReading(path, st, failure);
  if (fd < 0) return failure;
  const int threads = DefaultThreads(options);
  const off_t size = S_ISREG(st.st_mode) ? st.st_size : 0;
  // More parts than threads, taken as the threads come free: some threads run slower than
  // others (a busy core), and one part a thread would wait for the slowest.
  const int readers = threads <= 1
                          ? 1
                          : static_cast<int>(std::clamp<off_t>(
                                size / std::max<int64_t>(options.readerBytes, 1), 1, 4 * threads));
  if (options.progress) options.progress->Set(0, size);
  ReadResult result;
  if (readers <= 1) {
    result = AnalyzeSource(
        [fd, &options](const ChunkSink& chunk) {
          return ReadDescriptorChunks(fd, [&](std::string_view bytes) {
            if (options.progress) options.progress->Add(static_cast<int64_t>(bytes.size()));
            return chunk(bytes);
          });
        },
        options, report);
  } else {
    int64_t estimatedLines = 0;
    try {
      result = ReadInParts(fd, size, threads, readers, options, report, estimatedLines);
    } catch (const std::bad_alloc&) {
      // Where the lines were not all counted, the count of those read is unknown.
      report = ShortOfMemory(0, estimatedLines);
      result = {};
    }
  }
  close(fd);
  return result;
}

StatsReport AnalyzeLines(const TDataLines& lines, const StatsOptions& options) {
  const int threads = DefaultThreads(options);
  const int64_t n = lines.count;
  const size_t readers = threads <= 1
                             ? 1
                             : static_cast<size_t>(std::clamp<int64_t>(
                                   n / std::max<int64_t>(options.readerLines, 1), 1, 4 * threads));
  // A stretch of lines a chunk, with room for a reading a line.
  std::vector<int64_t> first(readers + 1);
  std::vector<size_t> room(readers + 1);
  for (size_t k = 0; k <= readers; ++k) {
    first[k] = n * static_cast<int64_t>(k) / static_cast<int64_t>(readers);
    room[k] = static_cast<size_t>(first[k]);
  }
  ChunkRoom shared(readers > 1 ? std::move(room) : std::vector<size_t>{});
  StatsCollector collector;
  for (size_t k = 1; k < readers; ++k) collector.chunks_.push_back(new ReadingChunk);
  try {
    ParallelFor(readers, threads, [&](size_t k) {
      ReadingChunk& c = *collector.chunks_[k];
      shared.Lend(c, k);
      lines.ScanLines(first[k], first[k + 1] - first[k],
                      [&c](int64_t, std::string_view line) { c.Add(line); });
    });
  } catch (const std::bad_alloc&) {
    return ShortOfMemory(n, n);
  }
  return collector.Finish(options);
}

}  // namespace readings
