#include "readings/trend_summary.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <type_traits>
#include <vector>

#include "readings/measurement_line.h"
#include "readings/measurement_line_parts.h"
#include "readings/parallel.h"

namespace readings {

namespace {

constexpr int64_t kNoSeconds = INT64_MIN;
// Lines read between two looks at the progress and the stop.
constexpr int64_t kChunkLines = 1 << 16;
// Lines that the grid is first guessed from.
constexpr int64_t kGuessLines = 4096;
// The scan's own buffer while the summary is made (TDataLines reads in pieces of this size).
constexpr size_t kScanBytes = 256 * 1024;

// Differences from the first reading up to this size keep their squares' sum within 128 bits.
constexpr int64_t kExactDifference = int64_t{1} << 50;

TrendSpan Merge(const TrendSpan& a, const TrendSpan& b, uint32_t half) {
  if (b.count == 0) {
    TrendSpan r = a;
    r.gap |= b.gap;
    return r;
  }
  if (a.count == 0) {
    TrendSpan r = b;
    r.firstOffset += half;
    r.gap |= a.gap;
    return r;
  }
  TrendSpan r = a;
  r.least = std::min(a.least, b.least);
  r.greatest = std::max(a.greatest, b.greatest);
  r.last = b.last;
  r.count = a.count > UINT32_MAX - b.count ? UINT32_MAX : a.count + b.count;
  r.gap |= b.gap;
  return r;
}

}  // namespace

namespace {

enum : uint8_t {
  kStamped = 1,
  kLeap = 2,
  kIso = 4,
  kDecimal = 8,
  kExponent = 16,
  kReading = 32,
};

}  // namespace

bool TrendSummary::Read(std::string_view text, int64_t index, Record& r, Counts& counts) {
  line_parts::Parts p;
  line_parts::TakeApart(text, p);
  switch (p.kind) {
    case MeasurementLine::Kind::kBlank:
      ++counts.blanks;
      break;
    case MeasurementLine::Kind::kOther:
      ++counts.skipped;
      break;
    case MeasurementLine::Kind::kReading:
      break;
  }
  const bool reading = p.kind == MeasurementLine::Kind::kReading;
  if (!reading && !p.stamped) return false;
  r.flags = static_cast<uint8_t>((p.stamped ? kStamped : 0) | (p.leap ? kLeap : 0) |
                                 (p.iso ? kIso : 0) | (reading ? kReading : 0) |
                                 (p.decimal ? kDecimal : 0) | (p.exponent ? kExponent : 0));
  r.epoch = p.epoch;
  r.index = static_cast<int32_t>(index);
  r.stampSeconds = p.stampSeconds;
  r.decimals = static_cast<int16_t>(p.decimals);
  r.digits = static_cast<int16_t>(std::min(p.digits, 30000));
  if (p.decimal) {
    r.mantissa = p.mantissa;
  } else {
    unsigned char bytes[sizeof(long double) + 8] = {};
    const long double v = reading ? p.converted : 0;
    std::memcpy(bytes, &v, sizeof v);
    std::memcpy(&r.mantissa, bytes, 8);
    std::memcpy(r.high, bytes + 8, sizeof r.high);
  }
  return true;
}

long double TrendSummary::Record::Value() const {
  if (flags & kDecimal) return DecimalValue(mantissa, decimals);
  unsigned char bytes[sizeof(long double) + 8] = {};
  std::memcpy(bytes, &mantissa, 8);
  std::memcpy(bytes + 8, high, sizeof high);
  long double v;
  std::memcpy(&v, bytes, sizeof v);
  return v;
}

size_t TrendSummary::BoundBytes(int64_t fileBytes) {
  return (size_t{2} << 20) + static_cast<size_t>(std::max<int64_t>(fileBytes, 0) / 100);
}

size_t TrendSummary::BytesHeld() const {
  // A map node holds its pair and three links and a colour.
  return sizeof(*this) + maxSpans_ * sizeof(TrendSpan) + steps_.size() * 48 + minText.capacity() +
         maxText.capacity();
}

std::unique_ptr<TrendSummary> TrendSummary::Build(const TDataLines& lines, Progress& progress,
                                                  size_t bound) {
  return Build(lines, progress, bound, Split{});
}

std::unique_ptr<TrendSummary> TrendSummary::Build(const TDataLines& lines, Progress& progress,
                                                  size_t bound, Split split) {
  if (bound == 0) bound = BoundBytes(lines.Bytes());
  // The grid from the first lines; made again in the rare file whose whole run calls for
  // another (a sampler off its step, a reading without a stamp far on).
  Grid grid{true, 1};
  {
    Progress none;
    auto head = BuildOn(lines, none, {false, 1}, std::min(bound, size_t{1} << 20), kGuessLines,
                        Split{1, 0});
    if (head && !head->memoryShort) grid = head->Called();
    if (head && head->memoryShort) return head;
  }
  std::unique_ptr<TrendSummary> s;
  for (int attempt = 0; attempt < 3; ++attempt) {
    s = BuildOn(lines, progress, grid, bound, lines.count, split);
    if (!s || s->memoryShort) return s;
    const Grid called = s->Called();
    if (called.stamped == grid.stamped && (!called.stamped || called.step == grid.step)) break;
    grid = called;
  }
  return s;
}

// A stretch of lines read by one thread in a round, with what it tells of itself.
struct TrendSummary::Part {
  std::vector<Record> records;
  Counts counts;
  // Survey: placed from these figures (else reading by reading, in order).
  bool regular = true;
  // Stamped lines: the first (a record), the last one's time of day, midnights passed after
  // the first and leap seconds in all; whether any is ISO and, for those, whether the
  // file's first stamp was taken as ISO.
  int firstStamped = -1;
  int lastStamp = 0;
  int64_t days = 0, leaps = 0;
  bool anyIso = false, isoFirst = false;
  // Readings: how many, the first and the last (records), their seconds counted from the part's
  // own start, the slots from the first to the last, the first without a stamp (−1: none) and
  // the steps between them a run of equal ones at a time (`start`: the later reading of the
  // run's first step, counted from the part's first).
  int64_t readings = 0;
  int firstReading = -1, lastReading = -1;
  int64_t firstSeconds = kNoSeconds, lastSeconds = kNoSeconds;
  int64_t slots = 0;
  int64_t unstampedAt = -1;
  struct Run {
    int64_t d, length, start;
  };
  std::vector<Run> runs;
  bool runsFull = false;
  // Figures: every reading a plain decimal of `decimals` (close to the first: the sums of
  // the differences from it and their squares), the least and the greatest (records).
  bool uniform = false;
  int decimals = 0, digits = 0;
  int64_t origin = 0, lastUnits = 0;
  __int128 sum = 0;
  unsigned __int128 squares = 0;
  int minAt = 0, maxAt = 0;
  // Settle: the state before the part, its first and last reading's slot, and how its
  // readings' values are compared and held (in units of `scale`, `widen` times their own).
  StampClock clock;
  int64_t before = 0, lastSlot = 0, lastSecondsBefore = 0, lastLine = 0;
  int64_t firstSlot = 0, endSlot = 0;
  bool units = false;
  int scale = 0;
  int64_t widen = 1;
  // Fill: the spans the part may share with the one before and the one after, and where.
  TrendSpan head{}, tail{};
  int64_t headAt = 0, tailAt = 0;
};

namespace {

// Runs of steps a part keeps; more (a jittery sampler) and its readings are placed one by one.
constexpr size_t kPartRuns = 128;
// Parts of a round a thread takes.
constexpr size_t kPartsPerThread = 4;

// The same span filled by two stretches of readings, `b`'s after `a`'s.
TrendSpan MergeSame(const TrendSpan& a, const TrendSpan& b) {
  return Merge(a, b, 0);
}

}  // namespace

void TrendSummary::Survey(Part& p, Grid grid, int knownIso, bool wantRuns) {
  {
    // What an earlier round left, but for the room held.
    std::vector<Record> records = std::move(p.records);
    std::vector<Part::Run> runs = std::move(p.runs);
    const Counts counts = p.counts;
    p = Part{};
    p.records = std::move(records);
    p.runs = std::move(runs);
    p.runs.clear();
    p.counts = counts;
  }
  const std::vector<Record>& rs = p.records;
  int64_t days = 0, leaps = 0, previous = kNoSeconds;
  int last = 0;
  bool plain = false;
  for (size_t i = 0; i < rs.size(); ++i) {
    const Record& r = rs[i];
    int64_t seconds = kNoSeconds;
    if (r.flags & kStamped) {
      const bool iso = r.flags & kIso, leap = r.flags & kLeap;
      if (p.firstStamped < 0) {
        p.firstStamped = static_cast<int>(i);
        // Unknown before the round: as the part's own first stamp says, checked in order.
        p.isoFirst = knownIso >= 0 ? knownIso != 0 : iso;
      } else if (r.stampSeconds < last - kSecondsPerDay / 2) {
        ++days;
      }
      // As StampClock::Take counts, less what the part's start adds to every line alike.
      if (iso && p.isoFirst) {
        seconds = r.epoch + leaps;
        p.anyIso = true;
      } else {
        seconds = days * kSecondsPerDay + r.stampSeconds + leap + leaps;
        plain = true;
        p.anyIso = p.anyIso || iso;
      }
      leaps += leap;
      last = r.stampSeconds;
    }
    if (!(r.flags & kReading)) continue;
    const int64_t ordinal = p.readings++;
    const bool decimal = r.flags & kDecimal;
    if (ordinal == 0) {
      p.firstReading = static_cast<int>(i);
      p.firstSeconds = seconds;
      p.uniform = decimal;
      p.decimals = r.decimals;
      p.origin = r.mantissa;
      p.minAt = p.maxAt = static_cast<int>(i);
    } else {
      const bool both = seconds != kNoSeconds && previous != kNoSeconds;
      const int64_t d = both ? seconds - previous : 0;
      if (grid.stamped) {
        if (!both) p.regular = false;  // the grid does not hold: found reading by reading
        p.slots += d == grid.step ? 1 : SlotsOfStep(d, grid.step);
      }
      if (wantRuns && both && p.unstampedAt < 0 && !p.runsFull) {
        if (p.runs.empty() || p.runs.back().d != d) {
          if (p.runs.size() == kPartRuns)
            p.runsFull = true;
          else
            p.runs.push_back({d, 0, ordinal});
        }
        if (!p.runsFull) ++p.runs.back().length;
      }
      if (p.uniform) {
        // In 128 bits: a reading held converted has no mantissa, its bytes any number.
        const __int128 e = static_cast<__int128>(r.mantissa) - p.origin;
        if (!decimal || r.decimals != p.decimals || e >= 2 * kExactDifference ||
            e <= -2 * kExactDifference) {
          p.uniform = false;
        } else {
          p.sum += e;
          p.squares += static_cast<unsigned __int128>(e * e);
          if (r.mantissa < rs[static_cast<size_t>(p.minAt)].mantissa) p.minAt = static_cast<int>(i);
          if (r.mantissa > rs[static_cast<size_t>(p.maxAt)].mantissa) p.maxAt = static_cast<int>(i);
        }
      }
    }
    if (seconds == kNoSeconds && p.unstampedAt < 0) p.unstampedAt = ordinal;
    p.digits = std::max<int>(p.digits, r.digits);
    p.lastUnits = r.mantissa;
    p.lastReading = static_cast<int>(i);
    previous = seconds;
  }
  p.days = days;
  p.leaps = leaps;
  p.lastStamp = last;
  p.lastSeconds = previous;
  // ISO lines and others each count their seconds their own way from the first stamp.
  if (p.anyIso && p.isoFirst && plain) p.regular = false;
  if (!grid.stamped && p.readings > 0)
    p.slots = static_cast<int64_t>(rs[static_cast<size_t>(p.lastReading)].index) -
              rs[static_cast<size_t>(p.firstReading)].index;
}

bool TrendSummary::Settle(Part& p) {
  const std::vector<Record>& rs = p.records;
  p.clock = clock_;
  p.before = count;
  p.lastSlot = lastSlot_;
  p.lastSecondsBefore = lastSeconds_;
  p.lastLine = lastLine;
  blanks += p.counts.blanks;
  skipped += p.counts.skipped;
  bool regular = p.regular && !(allStamped_ && p.runsFull);
  if (regular && p.anyIso) {
    const bool firstIsoNow = clock_.started_
                                 ? clock_.firstIso
                                 : (rs[static_cast<size_t>(p.firstStamped)].flags & kIso) != 0;
    regular = firstIsoNow == p.isoFirst;
  }
  if (!regular) {
    bool first = true;
    for (const Record& r : rs) {
      int64_t slot = 0, seconds = 0;
      if (!Place(r, slot, seconds)) return false;
      if (!(r.flags & kReading)) continue;
      if (first) p.firstSlot = slot;
      first = false;
      lastSlot_ = slot;
      lastSeconds_ = seconds;
      lastLine = r.index;
      ++count;
    }
  } else {
    // The seconds the part counted from its own start, and what its start adds to them.
    int64_t add = 0;
    if (p.firstStamped >= 0) {
      const Record& f = rs[static_cast<size_t>(p.firstStamped)];
      int64_t days = 0, leaps = 0;
      if (!clock_.started_) {
        clock_.started_ = true;
        clock_.firstStamp = f.stampSeconds;
        clock_.firstIso = f.flags & kIso;
        clock_.firstEpoch = f.epoch;
      } else {
        days = clock_.Days() + (f.stampSeconds < clock_.LastStamp() - kSecondsPerDay / 2);
        leaps = clock_.Leaps();
      }
      add = p.anyIso && clock_.firstIso ? leaps - clock_.firstEpoch
                                        : days * kSecondsPerDay - clock_.firstStamp + leaps;
      clock_.Resume(days + p.days, leaps + p.leaps, p.lastStamp);
    }
    if (p.readings > 0) {
      const Record& f = rs[static_cast<size_t>(p.firstReading)];
      const int64_t seconds = p.firstSeconds == kNoSeconds ? kNoSeconds : p.firstSeconds + add;
      if (!SlotOf(f, seconds, p.firstSlot)) return false;
      if (allStamped_)
        for (const Part::Run& run : p.runs) AddSteps(run.d, run.length, count + run.start);
      if (p.unstampedAt > 0) allStamped_ = false;
      lastSlot_ = p.firstSlot + p.slots;
      lastSeconds_ = p.lastSeconds == kNoSeconds ? kNoSeconds : p.lastSeconds + add;
      lastLine = rs[static_cast<size_t>(p.lastReading)].index;
    }
  }
  p.endSlot = lastSlot_;
  count = p.before;
  if (!SettleFigures(p)) {
    // Reading by reading, as they come; each held as the figures took it.
    bool rescaled = false;
    for (Record& r : p.records) {
      if (!(r.flags & kReading)) continue;
      int64_t units = 0;
      if (TakeFigure(r, units) && (r.decimals != scale_ || r.mantissa != units)) {
        r.mantissa = units;
        r.decimals = static_cast<int16_t>(scale_);
        rescaled = true;
      }
      ++count;
    }
    p.units = p.uniform && !rescaled;
    p.scale = p.decimals;
    p.widen = 1;
  }
  count = p.before + p.readings;
  return true;
}

bool TrendSummary::SettleFigures(Part& p) {
  if (!exact_ || !p.uniform || p.readings == 0) return false;
  const std::vector<Record>& rs = p.records;
  const Record& first = rs[static_cast<size_t>(p.firstReading)];
  const Record& least = rs[static_cast<size_t>(p.minAt)];
  const Record& greatest = rs[static_cast<size_t>(p.maxAt)];
  const PartFigures q{p.decimals,
                      p.digits,
                      p.readings,
                      p.origin,
                      p.lastUnits,
                      least.mantissa,
                      greatest.mantissa,
                      p.sum,
                      p.squares,
                      first.index,
                      least.index,
                      greatest.index,
                      [&] { return first.Value(); },
                      [&] { return least.Value(); },
                      [&] { return greatest.Value(); }};
  int64_t widen = 1;
  if (!JoinFigures(q, p.scale, widen)) return false;
  p.units = true;
  p.widen = widen;
  return true;
}

bool TrendSummary::JoinFigures(const PartFigures& q, int& partScale, int64_t& widen) {
  int scale = scale_;
  int64_t origin = origin_, lo = minUnits_, hi = maxUnits_;
  __int128 sum = sum_;
  unsigned __int128 squares = squares_;
  if (count == 0) {
    scale = q.decimals;
    origin = lo = hi = q.origin;
  } else if (q.decimals > scale) {
    // As the part's first reading widens the scale.
    const int wider = q.decimals - scale;
    const __int128 limit = static_cast<__int128>(1) << 100;
    if (!(WidenDecimal(origin, wider) && WidenDecimal(lo, wider) && WidenDecimal(hi, wider) &&
          sum < limit && sum > -limit && squares < (static_cast<unsigned __int128>(1) << 60)))
      return false;
    sum *= kDecimalScale[wider];
    squares *= static_cast<unsigned __int128>(kDecimalScale[wider]) * kDecimalScale[wider];
    scale = q.decimals;
  }
  const int k = scale - q.decimals;
  int64_t least = q.minUnits, greatest = q.maxUnits, start = q.origin, end = q.lastUnits;
  if (!(WidenDecimal(least, k) && WidenDecimal(greatest, k) && WidenDecimal(start, k) &&
        WidenDecimal(end, k)))
    return false;
  // Every reading's difference from the run's origin within the bound, and the squares below
  // theirs before each reading's is added (they only grow: before the last one's).
  if (static_cast<__int128>(greatest) - origin >= kExactDifference ||
      static_cast<__int128>(least) - origin <= -kExactDifference)
    return false;
  const __int128 w = kDecimalScale[k], n = q.readings;
  const __int128 c = static_cast<__int128>(start) - origin;
  const __int128 e = static_cast<__int128>(end) - origin;
  const __int128 partSum = w * q.sum + n * c;
  const __int128 partSquares =
      w * w * static_cast<__int128>(q.squares) + 2 * c * (w * q.sum) + n * c * c;
  const unsigned __int128 cap = static_cast<unsigned __int128>(1) << 126;
  if (squares + static_cast<unsigned __int128>(partSquares - e * e) >= cap) return false;
  scale_ = scale;
  origin_ = origin;
  sum_ = sum + partSum;
  squares_ = squares + static_cast<unsigned __int128>(partSquares);
  if (count == 0) {
    minUnits_ = maxUnits_ = start;
    this->least = this->greatest = q.firstValue();
    minLine_ = maxLine_ = q.firstLine;
  } else {
    minUnits_ = lo, maxUnits_ = hi;
  }
  if (least < minUnits_) {
    minUnits_ = least;
    this->least = q.minValue();
    minLine_ = q.minLine;
  }
  if (greatest > maxUnits_) {
    maxUnits_ = greatest;
    this->greatest = q.maxValue();
    maxLine_ = q.maxLine;
  }
  decimals = std::max(decimals, q.decimals);
  digits = std::max(digits, q.digits);
  partScale = scale;
  widen = kDecimalScale[k];
  return true;
}

void TrendSummary::Fill(Part& p) {
  if (p.readings == 0) return;
  if (p.units)
    FillWith<true>(p);
  else
    FillWith<false>(p);
}

template <bool kUnits>
void TrendSummary::FillWith(Part& p) {
  const int64_t mask = SpanSlots() - 1;
  // The spans a part before or after may fill as well are kept apart, merged in order after.
  const int64_t head = p.headAt =
      (p.before > 0 && p.firstSlot - p.lastSlot > 1 ? p.lastSlot + 1 : p.firstSlot) >> level;
  const int64_t tail = p.tailAt = p.endSlot >> level;
  p.head = p.tail = TrendSpan{};
  auto at = [&](int64_t i) -> TrendSpan& {
    return i == head ? p.head : i == tail ? p.tail : spans_[static_cast<size_t>(i)];
  };
  StampClock clock = p.clock;
  int64_t lastSlot = p.lastSlot, lastSeconds = p.lastSecondsBefore, lastLine = p.lastLine;
  bool any = p.before > 0;
  int64_t span = -1;
  TrendSpan cur{};
  using Value = std::conditional_t<kUnits, int64_t, long double>;
  Value least{}, greatest{}, first{}, last{};
  auto flush = [&] {
    if (span < 0) return;
    if constexpr (kUnits) {
      cur.least = DecimalValue(least * p.widen, p.scale);
      cur.greatest = DecimalValue(greatest * p.widen, p.scale);
      cur.first = DecimalValue(first * p.widen, p.scale);
      cur.last = DecimalValue(last * p.widen, p.scale);
    } else {
      cur.least = least, cur.greatest = greatest, cur.first = first, cur.last = last;
    }
    TrendSpan& to = at(span);
    to = MergeSame(to, cur);
    span = -1;
  };
  for (const Record& r : p.records) {
    const bool stampedLine = r.flags & kStamped, leap = r.flags & kLeap;
    int64_t seconds = kNoSeconds;
    if (stampedLine) seconds = clock.Take(r.stampSeconds, leap, r.flags & kIso, r.epoch);
    if (!(r.flags & kReading)) continue;
    int64_t slot = 0;
    if (any) {
      // As Place counts them; a stamped grid's readings are all stamped here.
      const int64_t d =
          seconds != kNoSeconds && lastSeconds != kNoSeconds ? seconds - lastSeconds : 0;
      slot = grid_.stamped ? lastSlot + (d == grid_.step ? 1 : SlotsOfStep(d, grid_.step))
                           : lastSlot + (r.index - lastLine);
      if (slot - lastSlot > 1)
        for (int64_t i = (lastSlot + 1) >> level; i <= (slot - 1) >> level; ++i)
          (i == span ? cur : at(i)).gap = 1;
    }
    Value v;
    if constexpr (kUnits)
      v = r.mantissa;
    else
      v = r.Value();
    const int64_t i = slot >> level;
    if (i != span) {
      flush();
      span = i;
      cur = TrendSpan{};
      cur.firstLine = r.index;
      cur.firstSeconds = seconds;
      cur.firstOffset = static_cast<uint32_t>(slot & mask);
      cur.days = static_cast<int32_t>(clock.Days());
      cur.leaps = static_cast<int16_t>(clock.Leaps() - (stampedLine ? leap : 0));
      cur.count = 1;
      least = greatest = first = last = v;
    } else {
      if (v < least) least = v;
      if (v > greatest) greatest = v;
      last = v;
      if (cur.count < UINT32_MAX) ++cur.count;
    }
    any = true;
    lastSlot = slot;
    lastSeconds = seconds;
    lastLine = r.index;
  }
  flush();
}

// Where a settled reading stands: what the readers of the fast way guess from.
struct TrendSummary::Reference {
  int64_t slot = 0, seconds = 0, line = 0, days = 0, leaps = 0;
  int firstStamp = 0;
  int level = 0;
  int64_t step = 1;
};

namespace {

// A span as a reader of the fast way fills it: the values in units of its stretch's scale.
struct UnitSpan {
  int64_t least, greatest, first, last;
  int64_t firstLine, firstSeconds;
  int32_t days;
  uint32_t firstOffset, count;
  uint8_t gap;
};

// Runs of steps a stretch of the fast way keeps; a jittery sampler's take the general way.
constexpr size_t kFastRuns = 64;
// A reader's buffer: reads as fast as a larger one, and stays in its cache.
constexpr size_t kFastReadBytes = 64 * 1024;

int64_t FloorDiv(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

}  // namespace

struct TrendSummary::FastPart {
  int64_t first = 0, n = 0;  // its lines
  bool taken = true;         // every line took the fast way
  int64_t blanks = 0, skipped = 0;
  // The guess it was read on, and its first reading as the general way takes it.
  int level = 0;
  int64_t leaps = 0;
  Record firstRecord;
  int64_t firstSlot = 0, firstSeconds = 0, firstDays = 0;
  // Its readings and the last of them.
  int64_t readings = 0;
  int64_t lastSlot = 0, lastSeconds = 0, lastDays = 0, lastLine = 0;
  int lastStamp = 0;
  std::vector<Part::Run> runs;
  // Figures, as Survey sums a uniform part's: the differences from the first in units of
  // `decimals`, the least and the greatest and their lines.
  int decimals = 0, digits = 0;
  int64_t origin = 0, lastUnits = 0, minUnits = 0, maxUnits = 0, minLine = 0, maxLine = 0;
  __int128 sum = 0;
  unsigned __int128 squares = 0;
  // Its spans, from span `spanBase` on, in room for `spanRoom`.
  int64_t spanBase = 0;
  std::vector<UnitSpan> spans;
  size_t spanRoom = 0;
};

void TrendSummary::Sweep(const TDataLines& lines, FastPart& f, const Reference& ref, char* buffer,
                         size_t room) {
  f.taken = true;
  f.blanks = f.skipped = 0;
  f.runs.clear();
  f.spans.clear();
  f.level = ref.level;
  f.leaps = ref.leaps;
  const int level = ref.level;
  const int64_t mask = (int64_t{1} << level) - 1, step = ref.step;
  const int64_t spanRoom = static_cast<int64_t>(f.spanRoom);
  // What the clock adds to a stamp's time of day, but for the midnights passed.
  const int64_t shift = ref.leaps - ref.firstStamp;
  int64_t spanBase = 0;
  // The state in locals, kept in registers through the pass.
  int64_t slot = 0, seconds = 0, lastSeconds = 0, days = 0, readings = 0, lastLine = 0;
  int last = 0, decimals = 0, digits = 0;
  int64_t origin = 0, lastUnits = 0, minUnits = 0, maxUnits = 0, minLine = 0, maxLine = 0;
  __int128 sum = 0;
  unsigned __int128 squares = 0;
  // The span of the last reading, its figures here until the next one begins.
  int64_t span = -1;
  UnitSpan* cur = nullptr;
  int64_t least = 0, greatest = 0;
  uint32_t count = 0;
  auto flush = [&] {
    if (!cur) return;
    cur->least = least, cur->greatest = greatest, cur->last = lastUnits, cur->count = count;
  };
  Part::Run run{0, 0, 0};
  auto refuse = [&] {
    f.taken = false;
    return false;
  };
  // Inlined in the scan's loop, so that the state above stays in registers.
  auto take = [&](int64_t index, std::string_view text) __attribute__((always_inline)) {
    int t = 0;
    bool leap = false;
    const size_t k = line_parts::StampLength(text, t, leap);
    if (k == 0) {
      // No plain stamp: a blank line, or one without a stamp or a reading, is only counted.
      bool blank = true;
      for (char c : text) blank = blank && line_parts::IsBlank(c);
      if (blank) {
        ++f.blanks;
        return true;
      }
      line_parts::Parts q;
      line_parts::TakeApart(text, q);
      if (q.stamped || q.kind == MeasurementLine::Kind::kReading) return refuse();
      ++f.skipped;
      return true;
    }
    if (leap) return refuse();
    // As TakeApart takes the reading after a stamp.
    const char* p = text.data() + k;
    const char* end = text.data() + text.size();
    if (end - p >= 4 && std::memcmp(p, "    ", 4) == 0) p += 4;
    while (p < end && line_parts::IsBlank(*p)) ++p;
    while (end > p && line_parts::IsBlank(end[-1])) --end;
    const bool negative = end - p >= 2 && *p == '-';
    line_parts::Parts v;
    if (p == end || end - (p + negative) > 16 ||
        !line_parts::ShortDecimal(p + negative, end, text.data(), v)) {
      // A stamped line without a reading moves the clock on, after the first reading only.
      line_parts::Parts q;
      line_parts::TakeApart(text, q);
      if (q.kind == MeasurementLine::Kind::kReading || readings == 0) return refuse();
      if (t < last - kSecondsPerDay / 2) ++days;
      last = t;
      ++f.skipped;
      return true;
    }
    const int64_t m = negative ? -v.mantissa : v.mantissa;
    if (readings == 0) {
      if (index == ref.line) {
        slot = ref.slot, seconds = ref.seconds, days = ref.days;
      } else {
        // The midnights passed that put the stamp nearest to where the lines before it, a step
        // each, would.
        const int64_t base = t - ref.firstStamp + ref.leaps;
        const int64_t target = ref.seconds + (index - ref.line) * step;
        days = FloorDiv(target - base + kSecondsPerDay / 2, kSecondsPerDay);
        seconds = days * kSecondsPerDay + base;
        slot = ref.slot + SlotsOfStep(seconds - ref.seconds, step);
      }
      Record& r = f.firstRecord;
      r.mantissa = m;
      r.epoch = 0;
      r.index = static_cast<int32_t>(index);
      r.stampSeconds = t;
      r.decimals = static_cast<int16_t>(v.decimals);
      r.digits = static_cast<int16_t>(v.digits);
      r.flags = kStamped | kReading | kDecimal;
      f.firstSlot = slot, f.firstSeconds = seconds, f.firstDays = days;
      decimals = v.decimals;
      origin = minUnits = maxUnits = m;
      minLine = maxLine = index;
      f.spanBase = spanBase = slot >> level;
    } else {
      if (v.decimals != decimals) return refuse();
      // As StampClock::Take counts, no leap second among them.
      if (t < last - kSecondsPerDay / 2) ++days;
      seconds = days * kSecondsPerDay + t + shift;
      const int64_t d = seconds - lastSeconds;
      const int64_t next = slot + (d == step ? 1 : SlotsOfStep(d, step));
      if (run.length == 0 || run.d != d) {
        if (run.length > 0) {
          if (f.runs.size() + 1 == kFastRuns) return refuse();
          f.runs.push_back(run);
        }
        run = {d, 0, readings};
      }
      ++run.length;
      const int64_t e = m - origin;
      if (e >= 2 * kExactDifference || e <= -2 * kExactDifference) return refuse();
      sum += e;
      squares += static_cast<unsigned __int128>(static_cast<__int128>(e) * e);
      if (m < minUnits) minUnits = m, minLine = index;
      if (m > maxUnits) maxUnits = m, maxLine = index;
      if (next - slot > 1) {
        // The missing slots' spans, the one of the reading before among them.
        const int64_t to = ((next - 1) >> level) - spanBase;
        if (to >= spanRoom) return refuse();
        if (to >= static_cast<int64_t>(f.spans.size())) f.spans.resize(static_cast<size_t>(to + 1));
        for (int64_t i = ((slot + 1) >> level) - spanBase; i <= to; ++i)
          f.spans[static_cast<size_t>(i)].gap = 1;
      }
      slot = next;
    }
    const int64_t j = (slot >> level) - spanBase;
    if (j != span) {
      // Within the room reserved: the spans never move.
      if (j >= spanRoom) return refuse();
      flush();
      if (j >= static_cast<int64_t>(f.spans.size())) f.spans.resize(static_cast<size_t>(j + 1));
      cur = &f.spans[static_cast<size_t>(j)];
      cur->first = m;
      cur->firstLine = index;
      cur->firstSeconds = seconds;
      cur->days = static_cast<int32_t>(days);
      cur->firstOffset = static_cast<uint32_t>(slot & mask);
      least = greatest = m;
      count = 1;
      span = j;
    } else {
      least = m < least ? m : least;
      greatest = m > greatest ? m : greatest;
      count += count < UINT32_MAX;
    }
    digits = std::max(digits, v.digits);
    ++readings;
    last = t;
    lastSeconds = seconds;
    lastUnits = m;
    lastLine = index;
    return true;
  };
  lines.ScanLinesInto(f.first, f.n, buffer, room, take);
  if (!f.taken) return;
  flush();
  if (run.length > 0) f.runs.push_back(run);
  f.readings = readings;
  f.lastSlot = slot, f.lastSeconds = lastSeconds, f.lastDays = days, f.lastLine = lastLine;
  f.lastStamp = last;
  f.decimals = decimals, f.digits = digits;
  f.origin = origin, f.lastUnits = lastUnits;
  f.minUnits = minUnits, f.maxUnits = maxUnits, f.minLine = minLine, f.maxLine = maxLine;
  f.sum = sum, f.squares = squares;
}

bool TrendSummary::FastFigures(const FastPart& f, int& partScale, int64_t& widen) {
  // As SettleFigures takes a uniform part's, from the stretch's own sums.
  if (!exact_) return false;
  const PartFigures q{f.decimals,
                      f.digits,
                      f.readings,
                      f.origin,
                      f.lastUnits,
                      f.minUnits,
                      f.maxUnits,
                      f.sum,
                      f.squares,
                      f.firstRecord.index,
                      f.minLine,
                      f.maxLine,
                      [&] { return DecimalValue(f.origin, f.decimals); },
                      [&] { return DecimalValue(f.minUnits, f.decimals); },
                      [&] { return DecimalValue(f.maxUnits, f.decimals); }};
  return JoinFigures(q, partScale, widen);
}

bool TrendSummary::FastSettle(FastPart& f) {
  if (!f.taken) return false;
  if (f.readings == 0) {
    lines += f.n;
    blanks += f.blanks;
    skipped += f.skipped;
    return true;
  }
  if (f.level != level || !grid_.stamped) return false;
  // The first reading's seconds and slot as the clock and the grid take it: the guess holds
  // only where they are those it was read on.
  const Record& r = f.firstRecord;
  int64_t days = 0;
  int firstStamp = r.stampSeconds;
  if (clock_.started_) {
    days = clock_.Days() + (r.stampSeconds < clock_.LastStamp() - kSecondsPerDay / 2);
    firstStamp = clock_.firstStamp;
  }
  const int64_t seconds = days * kSecondsPerDay + r.stampSeconds - firstStamp + clock_.Leaps();
  int64_t slot = 0;
  if (count > 0) {
    if (lastSeconds_ == kNoSeconds) return false;
    const int64_t d = seconds - lastSeconds_;
    slot = lastSlot_ + (d == grid_.step ? 1 : SlotsOfStep(d, grid_.step));
  }
  if (slot != f.firstSlot || seconds != f.firstSeconds || days != f.firstDays ||
      clock_.Leaps() != f.leaps || (f.lastSlot >> level) >= static_cast<int64_t>(maxSpans_))
    return false;
  int scale = 0;
  int64_t widen = 1;
  if (!FastFigures(f, scale, widen)) return false;
  // Taken: nothing fails from here on.
  if (!clock_.started_) {
    clock_.started_ = true;
    clock_.firstStamp = r.stampSeconds;
    clock_.firstIso = false;
    clock_.firstEpoch = 0;
  }
  const int64_t before = count, lastBefore = lastSlot_;
  int64_t first = 0;
  SlotOf(r, seconds, first);
  if (allStamped_)
    for (const Part::Run& run : f.runs) AddSteps(run.d, run.length, before + run.start);
  clock_.Resume(f.lastDays, f.leaps, f.lastStamp);
  lastSlot_ = f.lastSlot;
  lastSeconds_ = f.lastSeconds;
  lastLine = f.lastLine;
  count = before + f.readings;
  lines += f.n;
  blanks += f.blanks;
  skipped += f.skipped;
  const size_t need = static_cast<size_t>(f.lastSlot >> level) + 1;
  if (spans_.size() < need) spans_.Resize(need);  // within the room reserved
  if (before > 0 && slot - lastBefore > 1) MarkMissing(lastBefore + 1, slot);
  for (size_t j = 0; j < f.spans.size(); ++j) {
    const UnitSpan& u = f.spans[j];
    TrendSpan t{};
    t.gap = u.gap;
    if (u.count > 0) {
      t.least = DecimalValue(u.least * widen, scale);
      t.greatest = DecimalValue(u.greatest * widen, scale);
      t.first = DecimalValue(u.first * widen, scale);
      t.last = DecimalValue(u.last * widen, scale);
      t.firstLine = u.firstLine;
      t.firstSeconds = u.firstSeconds;
      t.firstOffset = u.firstOffset;
      t.count = u.count;
      t.days = u.days;
      t.leaps = static_cast<int16_t>(f.leaps);
    }
    TrendSpan& to = spans_[static_cast<size_t>(f.spanBase) + j];
    to = MergeSame(to, t);
  }
  return true;
}

int64_t TrendSummary::FastPass(const TDataLines& lines, Progress& progress, int64_t from, int64_t n,
                               size_t threads, int64_t partLines) {
  if (!grid_.stamped || threads < 2 || from >= n || partLines <= 0) return from;
  // Where the guesses start from: the last reading taken, or the first stamped line to come, a
  // reading of a plain stamp.
  Reference start;
  auto settled = [&] {
    return Reference{lastSlot_,      lastSeconds_,      lastLine, clock_.Days(),
                     clock_.Leaps(), clock_.firstStamp, level,    grid_.step};
  };
  if (count > 0) {
    if (lastSeconds_ == kNoSeconds) return from;
    start = settled();
  } else {
    if (clock_.started_) return from;
    bool found = false, plain = false;
    lines.ScanLines(
        from, std::min(n - from, kGuessLines), [&](int64_t index, std::string_view text) {
          if (found) return;
          line_parts::Parts p;
          line_parts::TakeApart(text, p);
          if (!p.stamped && p.kind != MeasurementLine::Kind::kReading) return;
          found = true;
          plain = p.stamped && !p.iso && !p.leap && p.kind == MeasurementLine::Kind::kReading;
          start.line = index;
          start.firstStamp = p.stampSeconds;
        });
    if (!plain) return from;
    start.level = level;
    start.step = grid_.step;
  }
  const int64_t parts = (n - from + partLines - 1) / partLines;
  // What the readers take beside what the summary holds: a buffer each and the stretches read
  // and not yet settled, a few a reader.
  const size_t spanRoom = static_cast<size_t>(partLines >> level) / 4 * 5 + 8;  // a few gaps
  const size_t each =
      sizeof(FastPart) + spanRoom * sizeof(UnitSpan) + kFastRuns * sizeof(Part::Run);
  size_t room = kFastReadBytes;
  // Many a reader: one held up (the machine is shared) holds the others up only once they are
  // that far ahead.
  size_t window = static_cast<size_t>(std::min<int64_t>(parts, 16 * static_cast<int64_t>(threads)));
  auto scratch = [&] { return threads * room + window * each; };
  const size_t held = BytesHeld();
  while (held + scratch() > boundBytes && room > 16 * 1024) room /= 2;
  while (held + scratch() > boundBytes && window > threads + 1) --window;
  if (held + scratch() > boundBytes) return from;
  std::vector<FastPart> slots(window);
  for (FastPart& f : slots) {
    f.spans.reserve(spanRoom);
    f.runs.reserve(kFastRuns);
    f.spanRoom = spanRoom;
  }
  struct Pipe {
    std::mutex m;
    std::condition_variable next;
    int64_t claimed = 0, settled = 0;
    int64_t limit = INT64_MAX;  // none claimed from here: a stretch before takes the general way
    std::vector<char> done;
    bool end = false, stopped = false;
    std::exception_ptr error;
  } pipe;
  pipe.done.assign(window, 0);
  Reference ref = start;
  const int64_t total = lines.Bytes();
  const int64_t w = static_cast<int64_t>(window);
  ParallelFor(threads, threads, [&](size_t) {
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[room]);
    if (!buffer) return;  // a reader fewer
    std::unique_lock<std::mutex> lock(pipe.m);
    while (!pipe.end && pipe.claimed < std::min(parts, pipe.limit)) {
      const int64_t k = pipe.claimed;
      if (k >= pipe.settled + w) {
        pipe.next.wait(lock);
        continue;
      }
      if (progress.Stopped()) {
        pipe.stopped = pipe.end = true;
        break;
      }
      ++pipe.claimed;
      const Reference now = ref;
      FastPart& f = slots[static_cast<size_t>(k % w)];
      lock.unlock();
      f.first = from + k * partLines;
      f.n = std::min(partLines, n - f.first);
      try {
        Sweep(lines, f, now, buffer.get(), room);
      } catch (...) {
        lock.lock();
        if (!pipe.error) pipe.error = std::current_exception();
        pipe.end = true;
        break;
      }
      // The summary's pages its spans go to, mapped here rather than by the settle in order.
      if (f.taken && f.readings > 0)
        spans_.Prefault(static_cast<size_t>(f.spanBase),
                        static_cast<size_t>(f.spanBase) + f.spans.size());
      lock.lock();
      pipe.done[static_cast<size_t>(k % w)] = 1;
      if (!f.taken) pipe.limit = std::min(pipe.limit, k + 1);
      // In order, as far as the stretches are read: the first whose guess failed ends the way.
      while (!pipe.end && pipe.settled < pipe.claimed &&
             pipe.done[static_cast<size_t>(pipe.settled % w)]) {
        FastPart& g = slots[static_cast<size_t>(pipe.settled % w)];
        if (!FastSettle(g)) {
          pipe.end = true;
          break;
        }
        pipe.done[static_cast<size_t>(pipe.settled % w)] = 0;
        ++pipe.settled;
        if (count > 0) ref = settled();
        progress.Set(lines.count > 0 ? total * std::min(g.first + g.n, n) / lines.count : 0, total);
      }
      pipe.next.notify_all();
    }
    pipe.next.notify_all();
  });
  if (pipe.error) std::rethrow_exception(pipe.error);
  if (pipe.stopped) return -1;
  peakBytes = std::max(peakBytes, BytesHeld() + scratch());
  return pipe.settled >= parts ? n : from + pipe.settled * partLines;
}

std::unique_ptr<TrendSummary> TrendSummary::BuildOn(const TDataLines& lines, Progress& progress,
                                                    Grid grid, size_t bound, int64_t upTo,
                                                    Split split) {
  auto s = std::make_unique<TrendSummary>();
  s->grid_ = grid;
  s->stamped = grid.stamped;
  s->step = grid.stamped ? grid.step : 1;
  s->sampler_ = NearStepSampler(grid.step);
  s->boundBytes = bound;
  const size_t fixed = sizeof(TrendSummary) + kScanBytes + 4096;
  s->maxSpans_ = std::max<size_t>(2, (bound > fixed ? bound - fixed : 0) / 2 / sizeof(TrendSpan));
  // The level that the lines' count of slots fits; gaps coarsen it later as they come.
  const int64_t n = std::min<int64_t>(upTo, lines.count);
  while ((n >> s->level) >= static_cast<int64_t>(s->maxSpans_)) ++s->level;
  if (!s->spans_.Reserve(s->maxSpans_)) {
    s->memoryShort = true;
    s->maxSpans_ = 0;
    return s;
  }
  const int64_t total = lines.Bytes();
  auto report = [&](int64_t done) {
    progress.Set(lines.count > 0 ? total * std::min(done, n) / lines.count : 0, total);
  };
  // Threads, and the parts of a round they share: several a thread, so that one held up (the
  // machine is shared) does not hold up the round.
  size_t threads =
      split.readers > 0 ? split.readers : PartsFor(static_cast<size_t>(n), size_t{1} << 14);
  const size_t partsPerRound = split.readers > 0 ? split.readers : threads * kPartsPerThread;
  threads = std::min(threads, PartsFor(SIZE_MAX, 1));
  const size_t fastThreads = threads;
  // Lines a part takes: what the bound leaves beside the spans, less an eighth for the steps
  // and the extremes' texts, holds two rounds of its records; each thread's piece of the file
  // (its stretch and a little more, at the lines' mean length) beside them.
  const int64_t lineBytes = lines.count > 0 ? total / lines.count + 1 : 0;
  const size_t held = s->BytesHeld();
  const size_t each =
      partsPerRound > 0 && bound > held ? (bound - held) / 8 * 7 / partsPerRound : 0;
  const size_t overhead = 2 * (sizeof(Part) + kPartRuns * sizeof(Part::Run)) + 4096 +
                          static_cast<size_t>(kLinesPerStart * lineBytes);
  int64_t part = each > overhead
                     ? static_cast<int64_t>((each - overhead) / (2 * sizeof(Record) + lineBytes))
                     : 0;
  part = std::min<int64_t>(part, int64_t{1} << 16);
  if (split.partLines > 0) part = std::min(part, split.partLines);
  // Too little room for stretches worth the rounds: one thread takes the lines in order.
  if (part < (split.partLines > 0 ? 1 : 64)) threads = 1;
  // The general way, for lines [from, to): false once the grid does not hold (Called() tells the
  // one that does) or the work is stopped.
  bool stopped = false;
  auto general = [&](int64_t from, int64_t to) {
    if (threads < 2) {
      for (int64_t first = from; first < to; first += kChunkLines) {
        if (progress.Stopped()) return !(stopped = true);
        bool taken = true;
        lines.ScanLines(first, std::min(kChunkLines, to - first),
                        [&](int64_t index, std::string_view text) {
                          if (taken) taken = s->TakeLine(text, index);
                        });
        if (!taken) return false;
        report(first + kChunkLines);
      }
      s->peakBytes = std::max(s->peakBytes, s->BytesHeld() + kScanBytes);
      return true;
    }
    // Rounds of a stretch of lines a thread. While the records of a round are read and
    // surveyed, the spans of the round before are filled, beside them; in between, the parts
    // are settled in order, a few figures each. Two rounds of records take a third of the bound
    // at most.
    const int64_t roundLines = part * static_cast<int64_t>(partsPerRound);
    std::vector<Part> parts[2];
    for (int b = 0; b < 2; ++b) {
      parts[b].resize(partsPerRound);
      for (Part& p : parts[b]) {
        p.records.reserve(static_cast<size_t>(part));
        p.runs.reserve(kPartRuns);
      }
    }
    const size_t buffers =
        2 * partsPerRound *
        (static_cast<size_t>(part) * sizeof(Record) + kPartRuns * sizeof(Part::Run) + sizeof(Part));
    const int64_t rounds = (to - from + roundLines - 1) / roundLines;
    // Each thread keeps to its own parts round after round, so that the records it reads stay
    // in its cache while it surveys them and, a round later, fills their spans; a part a thread
    // held up has not begun is taken by another. The last to finish a round settles it, in
    // order, while the others wait.
    struct Rounds {
      std::mutex m;
      std::condition_variable next;
      size_t active = 0, arrived = 0;
      int64_t round = 0;
      bool end = false;
      std::exception_ptr error;
      int knownIso = -1;
      bool wantRuns = true;
    } sync;
    sync.knownIso = s->clock_.started_ ? s->clock_.firstIso : -1;
    sync.wantRuns = s->allStamped_;
    std::unique_ptr<std::atomic<int64_t>[]> claimed(new std::atomic<int64_t>[partsPerRound]);
    for (size_t k = 0; k < partsPerRound; ++k) claimed[k].store(-1);
    bool taken = true;
    auto slot = [&](size_t k, int64_t round, int knownIso, bool wantRuns) {
      const int now = static_cast<int>(round % 2);
      if (round > 0) s->Fill(parts[1 - now][k]);
      Part& p = parts[now][k];
      p.records.clear();
      p.counts = {};
      if (round == rounds) return;
      const int64_t first = from + round * roundLines + static_cast<int64_t>(k) * part;
      if (first < to) {
        // Read straight into the room reserved: a record written field by field and then
        // copied whole is read back before its stores have left.
        lines.ScanLines(first, std::min(part, to - first),
                        [&](int64_t index, std::string_view text) {
                          p.records.emplace_back();
                          if (!Read(text, index, p.records.back(), p.counts)) p.records.pop_back();
                        });
      }
      Survey(p, s->grid_, knownIso, wantRuns);
    };
    // The round's end, in order: the spans shared at the parts' edges, then the next round's
    // parts settled and the spans' level set for them.
    auto settle = [&](int64_t round) {
      const int now = static_cast<int>(round % 2);
      if (round > 0) {
        for (Part& p : parts[1 - now]) {
          if (p.readings == 0) continue;
          TrendSpan& h = s->spans_[static_cast<size_t>(p.headAt)];
          h = MergeSame(h, p.head);
          if (p.tailAt != p.headAt) {
            TrendSpan& t = s->spans_[static_cast<size_t>(p.tailAt)];
            t = MergeSame(t, p.tail);
          }
        }
      }
      if (round == rounds) return false;
      if (progress.Stopped()) {
        stopped = true;
        return false;
      }
      for (Part& p : parts[now])
        if (!(taken = s->Settle(p))) return false;  // the grid does not hold: Called() tells
      if (s->count > 0) {
        const int64_t last = s->lastSlot_;
        while ((last >> s->level) >= static_cast<int64_t>(s->maxSpans_)) s->Coarsen();
        const size_t i = static_cast<size_t>(last >> s->level);
        if (i >= s->spans_.size()) s->spans_.Resize(i + 1);  // within the room reserved
      }
      sync.knownIso = s->clock_.started_ ? s->clock_.firstIso : -1;
      sync.wantRuns = s->allStamped_;
      report(from + (round + 1) * roundLines);
      return true;
    };
    ParallelFor(threads, threads, [&](size_t w) {
      std::unique_lock<std::mutex> lock(sync.m);
      if (sync.end) return;
      ++sync.active;
      while (!sync.end) {
        const int64_t round = sync.round;
        const int knownIso = sync.knownIso;
        const bool wantRuns = sync.wantRuns;
        lock.unlock();
        try {
          auto take = [&](size_t k) {
            int64_t before = round - 1;
            if (claimed[k].compare_exchange_strong(before, round))
              slot(k, round, knownIso, wantRuns);
          };
          for (size_t k = w; k < partsPerRound; k += threads) take(k);
          for (size_t k = 0; k < partsPerRound; ++k) take(k);
        } catch (...) {
          lock.lock();
          if (!sync.error) sync.error = std::current_exception();
          sync.end = true;
          sync.next.notify_all();
          return;
        }
        lock.lock();
        if (++sync.arrived == sync.active) {
          sync.arrived = 0;
          try {
            if (!settle(round)) sync.end = true;
          } catch (...) {
            if (!sync.error) sync.error = std::current_exception();
            sync.end = true;
          }
          ++sync.round;
          sync.next.notify_all();
        } else {
          sync.next.wait(lock, [&] { return sync.round != round || sync.end; });
        }
      }
    });
    if (sync.error) std::rethrow_exception(sync.error);
    if (stopped) return false;
    s->lines = to;
    const size_t scan = static_cast<size_t>(std::min<int64_t>(
        static_cast<int64_t>(kScanBytes), (part + kLinesPerStart) * lineBytes + 4096));
    s->peakBytes = std::max(s->peakBytes, s->BytesHeld() + buffers + threads * scan);
    return taken;
  };
  // The common lines the fast way; a stretch it cannot take the general way, then the fast way
  // again, after a stretch twice as long each time it failed in a row.
  const int64_t fastLines =
      split.partLines > 0
          ? split.partLines
          : std::clamp<int64_t>(n / static_cast<int64_t>(fastThreads * 64), 4096, int64_t{1} << 15);
  int64_t from = 0;
  int fails = 0;
  while (from < n) {
    int64_t to = n;
    if (fastThreads >= 2) {
      const int64_t reached = s->FastPass(lines, progress, from, n, fastThreads, fastLines);
      if (reached < 0) return nullptr;
      fails = reached > from + fastLines ? 0 : fails + 1;
      from = reached;
      if (from >= n) break;
      to = std::min(n, from + (fastLines << std::min(fails, 20)));
    }
    if (!general(from, to)) break;
    from = to;
  }
  if (stopped) return nullptr;
  progress.Set(total, total);
  s->TakeTexts(lines);
  s->Finish();
  return s;
}

bool TrendSummary::Append(const TDataLines& lines, int64_t first, int64_t n) {
  if (memoryShort) return false;
  bool taken = true;
  lines.ForLines(first, n, [&](int64_t index, std::string_view text) {
    if (taken) taken = TakeLine(text, index);
  });
  TakeTexts(lines);
  Finish();
  const Grid called = Called();
  return taken && called.stamped == grid_.stamped && (!called.stamped || called.step == grid_.step);
}

bool TrendSummary::TakeLine(std::string_view text, int64_t index) {
  ++lines;
  Record r;
  Counts counts;
  const bool taken = !Read(text, index, r, counts) || TakeRecord(r);
  blanks += counts.blanks;
  skipped += counts.skipped;
  return taken;
}

void TrendSummary::TakeFirst(const Record& r, int64_t seconds) {
  firstLine = r.index;
  firstSeconds_ = seconds;
  if (seconds == kNoSeconds) return;
  const bool leap = r.flags & kLeap, iso = r.flags & kIso;
  firstIso = iso;
  firstStamp = r.stampSeconds;
  if (iso) {
    // The written time of day less UTC's: the stamps' own zone.
    const int64_t utc = ((r.epoch - leap) % kSecondsPerDay + kSecondsPerDay) % kSecondsPerDay;
    int64_t zone = r.stampSeconds - utc;
    if (zone >= kSecondsPerDay / 2) zone -= kSecondsPerDay;
    if (zone < -kSecondsPerDay / 2) zone += kSecondsPerDay;
    firstEpoch = r.epoch - leap + zone;
  }
}

void TrendSummary::AddSteps(int64_t d, int64_t times, int64_t start) {
  if (runLength_ == 0 || d != run_) {
    if (runLength_ > 0) {
      if (run_ > 0) steps_[run_] += runLength_;
      sampler_.Add(run_, runLength_, runStart_);
    }
    run_ = d, runLength_ = 0, runStart_ = start;
  }
  runLength_ += times;
}

bool TrendSummary::Place(const Record& r, int64_t& slot, int64_t& seconds) {
  const bool stampedLine = r.flags & kStamped;
  seconds = kNoSeconds;
  if (stampedLine) seconds = clock_.Take(r.stampSeconds, r.flags & kLeap, r.flags & kIso, r.epoch);
  if (!(r.flags & kReading)) return true;
  return SlotOf(r, seconds, slot);
}

bool TrendSummary::SlotOf(const Record& r, int64_t seconds, int64_t& slot) {
  slot = 0;
  if (count == 0) {
    TakeFirst(r, seconds);
  } else {
    const bool both = seconds != kNoSeconds && lastSeconds_ != kNoSeconds;
    allStamped_ = allStamped_ && both;
    const int64_t d = both ? seconds - lastSeconds_ : 0;
    if (grid_.stamped) {
      if (!both) return false;
      slot = lastSlot_ + (d == grid_.step ? 1 : SlotsOfStep(d, grid_.step));
    } else {
      slot = lastSlot_ + (r.index - lastLine);
    }
    if (allStamped_) AddSteps(d, 1, count);
  }
  if (count == 0 && seconds == kNoSeconds) allStamped_ = false;
  return true;
}

bool TrendSummary::TakeRecord(const Record& r) {
  int64_t slot = 0, seconds = 0;
  if (!Place(r, slot, seconds)) return false;
  if (!(r.flags & kReading)) return true;
  const bool stampedLine = r.flags & kStamped, leap = r.flags & kLeap;
  const int64_t index = r.index;
  if (!SpanAt(slot)) return false;
  if (count > 0 && slot - lastSlot_ > 1) MarkMissing(lastSlot_ + 1, slot);
  // A new scale changes what the span's units mean: they are taken into the span first.
  if (exact_ && (r.flags & kDecimal) && r.decimals > scale_) FlushSpan();
  int64_t units = 0;
  const bool exact = TakeFigure(r, units);
  const int64_t i = slot >> level;
  if (curSpan_ != i) FlushSpan();
  TrendSpan& s = spans_[static_cast<size_t>(i)];
  if (s.count == 0) {
    s.least = s.greatest = s.first = s.last = r.Value();
    s.firstLine = index;
    s.firstSeconds = seconds;
    s.firstOffset = static_cast<uint32_t>(slot & (SpanSlots() - 1));
    s.days = static_cast<int32_t>(clock_.Days());
    s.leaps = static_cast<int16_t>(clock_.Leaps() - (stampedLine ? leap : 0));
  }
  if (exact) {
    // In units while the span lasts: comparing long doubles costs several times more.
    if (curSpan_ != i) {
      curSpan_ = i;
      curFresh_ = s.count == 0;
      curFirst_ = curLeast_ = curGreatest_ = units;
    } else {
      curLeast_ = units < curLeast_ ? units : curLeast_;
      curGreatest_ = units > curGreatest_ ? units : curGreatest_;
    }
    curLast_ = units;
  } else {
    FlushSpan();
    const long double value = r.Value();
    if (value < s.least) s.least = value;
    if (value > s.greatest) s.greatest = value;
    s.last = value;
  }
  if (s.count < UINT32_MAX) ++s.count;
  ++count;
  lastSlot_ = slot;
  lastSeconds_ = seconds;
  lastLine = index;
  return true;
}

void TrendSummary::TakeTexts(const TDataLines& lines) {
  auto textOf = [&](int64_t& line, std::string& text) {
    if (line < 0) return;
    line_parts::Parts p;
    line_parts::TakeApart(lines.Line(static_cast<int>(line)), p);
    text.assign(p.text);
    line = -1;
  };
  textOf(minLine_, minText);
  textOf(maxLine_, maxText);
}

void TrendSummary::FlushSpan() {
  if (curSpan_ < 0) return;
  TrendSpan& s = spans_[static_cast<size_t>(curSpan_)];
  const long double least = DecimalValue(curLeast_, scale_);
  const long double greatest = DecimalValue(curGreatest_, scale_);
  if (curFresh_) {
    s.first = DecimalValue(curFirst_, scale_);
    s.least = least, s.greatest = greatest;
  } else {
    s.least = std::min(s.least, least);
    s.greatest = std::max(s.greatest, greatest);
  }
  s.last = DecimalValue(curLast_, scale_);
  curSpan_ = -1;
}

bool TrendSummary::SpanAt(int64_t slot) {
  if ((slot >> level) >= static_cast<int64_t>(maxSpans_)) FlushSpan();
  while ((slot >> level) >= static_cast<int64_t>(maxSpans_)) Coarsen();
  const size_t i = static_cast<size_t>(slot >> level);
  if (i >= spans_.size()) spans_.Resize(i + 1);  // within the room reserved: never fails
  return true;
}

void TrendSummary::Coarsen() {
  const uint32_t half = static_cast<uint32_t>(SpanSlots());
  ++level;
  const size_t n = spans_.size(), m = (n + 1) / 2;
  const TrendSpan none{};
  for (size_t j = 0; j < m; ++j)
    spans_[j] = Merge(spans_[2 * j], 2 * j + 1 < n ? spans_[2 * j + 1] : none, half);
  // Spans added later are taken as empty: the freed ones must read so.
  std::memset(static_cast<void*>(spans_.data() + m), 0, (n - m) * sizeof(TrendSpan));
  spans_.Resize(m);
}

void TrendSummary::MarkMissing(int64_t from, int64_t to) {
  for (int64_t i = from >> level; i <= (to - 1) >> level; ++i)
    spans_[static_cast<size_t>(i)].gap = 1;
}

bool TrendSummary::TakeFigure(const Record& p, int64_t& units) {
  bool lower, higher, exact = false;
  if (exact_ && (p.flags & kDecimal)) {
    int64_t m = p.mantissa;
    bool fits = true;
    if (count == 0) {
      scale_ = p.decimals;
      origin_ = minUnits_ = maxUnits_ = m;
    } else if (p.decimals > scale_) {
      const int k = p.decimals - scale_;
      // The sums at the new scale keep within 2^100 and 2^126.
      const __int128 unit = kDecimalScale[k];
      const __int128 limit = (static_cast<__int128>(1) << 100) / unit;
      const unsigned __int128 squaresLimit =
          (static_cast<unsigned __int128>(1) << 126) / static_cast<unsigned __int128>(unit * unit);
      int64_t o = origin_, lo = minUnits_, hi = maxUnits_;
      fits = WidenDecimal(o, k) && WidenDecimal(lo, k) && WidenDecimal(hi, k) && sum_ < limit &&
             sum_ > -limit && squares_ < (static_cast<unsigned __int128>(1) << 60) &&
             squares_ < squaresLimit;
      if (fits) {
        origin_ = o, minUnits_ = lo, maxUnits_ = hi;
        sum_ *= kDecimalScale[k];
        squares_ *= static_cast<unsigned __int128>(kDecimalScale[k]) * kDecimalScale[k];
        scale_ = p.decimals;
      }
    } else {
      fits = WidenDecimal(m, scale_ - p.decimals);
    }
    const __int128 e = static_cast<__int128>(m) - origin_;
    fits = fits && e < kExactDifference && e > -kExactDifference &&
           squares_ < (static_cast<unsigned __int128>(1) << 126);
    if (fits) {
      sum_ += e;
      squares_ += static_cast<unsigned __int128>(e * e);
      lower = m < minUnits_;
      higher = m > maxUnits_;
      if (lower || count == 0) minUnits_ = m;
      if (higher || count == 0) maxUnits_ = m;
      units = m;
      exact = true;
      goto extremes;
    }
    ToRunning();
  } else if (exact_) {
    ToRunning();
  }
  {
    const long double value = p.Value();
    RunningAdd(value);
    lower = value < least;
    higher = value > greatest;
  }
extremes:
  if (lower || count == 0) {
    least = p.Value();
    minLine_ = p.index;
  }
  if (higher || count == 0) {
    greatest = p.Value();
    maxLine_ = p.index;
  }
  decimals = std::max<int>(decimals, p.decimals);
  digits = std::max<int>(digits, p.digits);
  exponent = exponent || (p.flags & kExponent);
  return exact;
}

void TrendSummary::ToRunning() {
  exact_ = false;
  if (count == 0) return;
  // The exact sums so far as a running mean and sum of squares, in the running scale.
  const __int128 n = count;
  const __int128 q = sum_ / n, r = sum_ - q * n;
  const __int128 s = static_cast<__int128>(squares_) - q * (sum_ + r);
  const long double unit = DecimalValue(1, scale_);
  const long double meanUnits = static_cast<long double>(origin_) +
                                static_cast<long double>(sum_) / static_cast<long double>(n);
  const long double m2Units = static_cast<long double>(s) - static_cast<long double>(r) *
                                                                static_cast<long double>(r) /
                                                                static_cast<long double>(n);
  const long double mean = meanUnits * unit;
  const long double largest = std::max(std::fabs(least), std::fabs(greatest));
  shift_ = largest > 0 ? std::ilogb(largest) : 0;
  shiftSet_ = largest > 0;
  runMean_ = std::ldexp(mean, -shift_);
  runSquares_ = std::ldexp(std::max<long double>(m2Units, 0) * unit * unit, -2 * shift_);
}

void TrendSummary::RunningAdd(long double v) {
  if (v != 0 && std::isfinite(v)) {
    const int e = std::ilogb(v);
    if (!shiftSet_) {
      shift_ = e, shiftSet_ = true;
    } else if (e > shift_) {
      // Larger than all before: the state taken to its scale (the small terms may vanish).
      runMean_ = std::ldexp(runMean_, shift_ - e);
      runSquares_ = std::ldexp(runSquares_, 2 * (shift_ - e));
      shift_ = e;
    }
  }
  const long double y = std::ldexp(v, -shift_);
  const long double d = y - runMean_;
  runMean_ += d / static_cast<long double>(count + 1);
  runSquares_ += d * (y - runMean_);
}

void TrendSummary::Finish() {
  FlushSpan();
  mean = deviation = 0;
  if (count == 0) return;
  if (exact_) {
    const __int128 n = count;
    const __int128 q = sum_ / n, r = sum_ - q * n;
    const long double unit = DecimalValue(1, scale_);
    mean = (static_cast<long double>(origin_) +
            static_cast<long double>(sum_) / static_cast<long double>(count)) *
           unit;
    if (count > 1) {
      const __int128 s = static_cast<__int128>(squares_) - q * (sum_ + r);
      const long double m2 = static_cast<long double>(s) - static_cast<long double>(r) *
                                                               static_cast<long double>(r) /
                                                               static_cast<long double>(count);
      deviation =
          std::sqrt(std::max<long double>(m2, 0) / static_cast<long double>(count - 1)) * unit;
    }
    return;
  }
  mean = std::ldexp(runMean_, shift_);
  if (count > 1)
    deviation = std::ldexp(
        std::sqrt(std::max<long double>(runSquares_, 0) / static_cast<long double>(count - 1)),
        shift_);
}

TrendSummary::Grid TrendSummary::Called() const {
  if (!allStamped_ || count == 0) return {false, grid_.step};
  // The pending run counts as well.
  std::map<int64_t, int64_t> steps = steps_;
  NearStepSampler sampler = sampler_;
  if (runLength_ > 0) {
    if (run_ > 0) steps[run_] += runLength_;
    sampler.Add(run_, runLength_, runStart_);
  }
  int64_t best = 1, most = 0;
  for (auto [d, n] : steps)
    if (n > most) most = n, best = d;
  // The sampler was told the grid's step: its verdict holds for that step only.
  if (best != grid_.step) return {true, best};
  if (sampler.Recognised(count, lastSeconds_ - firstSeconds_)) return {false, best};
  return {true, best};
}

void TrendSummary::ForSlots(const TDataLines& lines, int64_t from, int64_t to,
                            const std::function<void(int64_t, long double)>& reading,
                            const std::function<void(int64_t)>& missing) const {
  from = std::max<int64_t>(from, 0);
  to = std::min(to, Slots());
  if (from >= to || spans_.empty()) return;
  // From the last span whose first reading lies at or before `from`: the reading before the
  // range tells where its first missing slots are.
  int64_t j = std::min<int64_t>(from >> level, static_cast<int64_t>(spans_.size()) - 1);
  auto firstSlot = [&](int64_t k) {
    return (k << level) + spans_[static_cast<size_t>(k)].firstOffset;
  };
  while (j > 0 && (spans_[static_cast<size_t>(j)].count == 0 || firstSlot(j) > from)) --j;
  const TrendSpan& start = spans_[static_cast<size_t>(j)];
  StampClock clock;
  clock.started_ = true;
  clock.firstStamp = clock_.firstStamp;
  clock.firstIso = clock_.firstIso;
  clock.firstEpoch = clock_.firstEpoch;
  int64_t slot = firstSlot(j), seconds = start.firstSeconds, line = start.firstLine;
  bool first = true, done = false;
  auto take = [&](int64_t index, std::string_view text) {
    if (done) return;
    line_parts::Parts p;
    line_parts::TakeApart(text, p);
    int64_t s = kNoSeconds;
    if (first && p.stamped) clock.Resume(start.days, start.leaps, p.stampSeconds);
    if (p.stamped) s = clock.Take(p.stampSeconds, p.leap, p.iso, p.epoch);
    if (p.kind != MeasurementLine::Kind::kReading) return;
    int64_t at = slot;
    if (!first) {
      if (grid_.stamped)
        at = slot + (s == kNoSeconds || seconds == kNoSeconds ? 1 : SlotsOfStep(s - seconds, step));
      else
        at = slot + (index - line);
    }
    first = false;
    for (int64_t k = std::max(slot + 1, from); k < std::min(at, to); ++k) missing(k);
    if (at >= to) {
      done = true;
      return;
    }
    if (at >= from) reading(at, p.Value());
    slot = at, seconds = s, line = index;
  };
  for (int64_t i = start.firstLine; i < lines.count && !done; i += 4096)
    lines.ForLines(i, 4096, take);
}

}  // namespace readings
