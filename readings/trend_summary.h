#pragma once
// What the trend plot keeps of a file's readings: the run's figures and, for spans of 2^level
// slots of the time grid, the count, least, greatest, first and last reading and whether a slot
// is missing, made in one pass over the lines. The level is the finest whose spans fit a bound
// that grows with the file (a hundredth of it), so that a plot never holds the readings
// themselves; a view finer than that reads its lines again (ForSlots), starting from where each
// span's first reading lies.
#include <cfloat>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "readings/data_lines.h"
#include "readings/growing_array.h"
#include "readings/progress.h"
#include "readings/stamp_grid.h"

namespace readings {

namespace line_parts {
struct Parts;
}

struct TrendSpan {
  long double least, greatest, first, last;
  int64_t firstLine;     // 0-based index of the first reading's line
  int64_t firstSeconds;  // its seconds from the file's first stamp
  uint32_t firstOffset;  // its slot within the span
  uint32_t count;        // readings; 0: every slot of the span is missing
  int32_t days;          // the stamp clock at the first reading: midnights passed
  int16_t leaps;         // and leap seconds passed before it
  uint8_t gap;           // a slot of the span holds no reading
};

class TrendSummary {
 public:
  // The bytes a summary of a file of `fileBytes` may hold, also while it is made.
  static size_t BoundBytes(int64_t fileBytes);

  // The summary of every line of `lines` (null when progress is stopped); a summary short of
  // memory says so (memoryShort) and holds no span. `bound` (0: BoundBytes of the lines'
  // bytes) is the most it may hold.
  static std::unique_ptr<TrendSummary> Build(const TDataLines& lines, Progress& progress,
                                             size_t bound = 0);
  // How the lines are shared out while a summary is made: `readers` parts a round, read side by
  // side, of `partLines` lines each (0: what the lines, the bound and the cores call for). One
  // reader takes the readings one by one, as Append does; the summary is the same either way.
  struct Split {
    size_t readers = 0;
    int64_t partLines = 0;
  };
  static std::unique_ptr<TrendSummary> Build(const TDataLines& lines, Progress& progress,
                                             size_t bound, Split split);
  static std::unique_ptr<TrendSummary> Build(const TDataLines& lines) {
    return Build(lines, Unwatched());
  }

  // Takes lines first .. first + n − 1, appended since, as readings after the others; false
  // when they change the grid (a new most common step, a reading without a stamp): build again.
  bool Append(const TDataLines& lines, int64_t first, int64_t n);

  // Hands every reading whose slot lies in [from, to) to `reading(slot, value)`, in order, read
  // again from the lines; `missing(slot)` gets each missing slot of the range (a break in the
  // line). The lines read are those of the spans concerned only.
  void ForSlots(const TDataLines& lines, int64_t from, int64_t to,
                const std::function<void(int64_t, long double)>& reading,
                const std::function<void(int64_t)>& missing) const;

  // The grid: slots are the stamps' most common step (`step` seconds) when every reading is
  // stamped (and no sampler off its step), else one a line.
  bool stamped = false;
  int64_t step = 1;
  int64_t Slots() const { return count == 0 ? 0 : lastSlot_ + 1; }
  int level = 0;  // spans of 2^level slots
  int64_t SpanSlots() const { return int64_t{1} << level; }
  const GrowingArray<TrendSpan>& Spans() const { return spans_; }
  bool memoryShort = false;

  // The figures of the run.
  int64_t count = 0;
  int64_t lines = 0, blanks = 0, skipped = 0;
  long double mean = 0, deviation = 0;  // deviation 0 below two readings
  long double least = 0, greatest = 0;
  std::string minText, maxText;
  int decimals = 0, digits = 0;
  bool exponent = false;
  // The first reading: its line (0-based), its stamp's time of day, whether ISO, its epoch and
  // the difference of its written time from UTC.
  int64_t firstLine = 0;
  int firstStamp = 0;
  bool firstIso = false;
  int64_t firstEpoch = 0;  // ISO: the first reading's written date and time, in seconds
  int64_t lastLine = 0;    // the last reading's line

  // What the summary holds, and the most it held while it was made.
  size_t BytesHeld() const;
  size_t peakBytes = 0;
  size_t boundBytes = 0;

 private:
  struct Grid {
    bool stamped;
    int64_t step;
  };
  // What a reader hands on of a reading or a stamped line, for the readings to be taken in
  // order.
  struct Record {
    // Left as it is: a reader sets every field, in place.
    Record() {}
    // A plain decimal's mantissa, with `decimals`; any other reading's value, a long double's
    // first eight bytes and the rest in `high`, so that a record takes 32 bytes.
    int64_t mantissa;
    int64_t epoch;
    int32_t index;  // a window's lines are at most INT32_MAX
    int32_t stampSeconds;
    int16_t decimals, digits;
    uint8_t flags;
    static constexpr size_t kHighBytes = LDBL_MANT_DIG == 64       ? 2
                                         : sizeof(long double) > 8 ? sizeof(long double) - 8
                                                                   : 1;
    unsigned char high[kHighBytes];
    long double Value() const;
  };
  struct Counts {
    int64_t blanks = 0, skipped = 0;
  };
  // The record of a line; false for a line that needs none (counted in `counts`).
  static bool Read(std::string_view text, int64_t index, Record& r, Counts& counts);
  bool TakeRecord(const Record& r);
  static std::unique_ptr<TrendSummary> BuildOn(const TDataLines& lines, Progress& progress,
                                               Grid grid, size_t bound, int64_t upTo, Split split);
  bool TakeLine(std::string_view text, int64_t index);
  // A reading's (or a stamped line's) place: its slot and seconds, the clock and the steps
  // moved on; false when the grid does not hold.
  bool Place(const Record& r, int64_t& slot, int64_t& seconds);
  // The slot of a reading whose stamp is `seconds` on (kNoSeconds: none), after the readings
  // taken; the steps counted; false when the grid does not hold.
  bool SlotOf(const Record& r, int64_t seconds, int64_t& slot);
  void TakeFirst(const Record& r, int64_t seconds);
  void AddSteps(int64_t d, int64_t times, int64_t start);
  // The lines of a stretch, made side by side with the others': what its records tell of
  // themselves (Survey), then, in order, where its readings stand (Settle) and the spans they
  // fill (Fill, side by side again), the spans it shares with its neighbours merged last.
  struct Part;
  static void Survey(Part& p, Grid grid, int knownIso, bool wantRuns);
  bool Settle(Part& p);
  bool SettleFigures(Part& p);
  void Fill(Part& p);
  template <bool kUnits>
  void FillWith(Part& p);
  // The common file's way: stretches whose readings are all a plain stamp (no leap second) and
  // a plain decimal of one scale, among blank lines, text and stamps without a reading, each
  // taken straight into spans of its own by a reader, on a guess of where its first reading
  // stands; settled in order, each where the guess held (FastSettle), while the readers go on.
  // From line `from`; returns the line from which the general way goes on (`n`: none), −1 when
  // stopped.
  struct Reference;
  struct FastPart;
  int64_t FastPass(const TDataLines& lines, Progress& progress, int64_t from, int64_t n,
                   size_t threads, int64_t partLines);
  static void Sweep(const TDataLines& lines, FastPart& f, const Reference& ref, char* buffer,
                    size_t room);
  bool FastSettle(FastPart& f);
  bool FastFigures(const FastPart& f, int& scale, int64_t& widen);
  // A part's figures joined to the summary's exact sums (false where they would not stay
  // exact): its readings' count, scale, first, last, least and greatest in units of `decimals`
  // and the sums of their differences from the first; the values read only when they are kept.
  struct PartFigures {
    int decimals, digits;
    int64_t readings, origin, lastUnits, minUnits, maxUnits;
    __int128 sum;
    unsigned __int128 squares;
    int64_t firstLine, minLine, maxLine;
    std::function<long double()> firstValue, minValue, maxValue;
  };
  bool JoinFigures(const PartFigures& q, int& scale, int64_t& widen);
  // Where the extremes' texts are read from, once the lines are no longer scanned.
  void TakeTexts(const TDataLines& lines);
  bool SpanAt(int64_t slot);
  void Coarsen();
  void MarkMissing(int64_t from, int64_t to);
  // Takes the reading into the figures; true when it was taken exactly, as `units` of the
  // scale.
  bool TakeFigure(const Record& r, int64_t& units);
  // The span that takes plain decimals in units, as they come, into the span itself.
  void FlushSpan();
  int64_t curSpan_ = -1;
  bool curFresh_ = false;  // the span had no reading before
  int64_t curFirst_ = 0, curLeast_ = 0, curGreatest_ = 0, curLast_ = 0;
  void Finish();
  // The grid the readings so far call for.
  Grid Called() const;

  Grid grid_{};
  size_t maxSpans_ = 0;
  GrowingArray<TrendSpan> spans_;
  StampClock clock_;
  int64_t lastSlot_ = 0;
  int64_t lastSeconds_ = 0;
  bool allStamped_ = true;
  // The steps between successive readings, counted a run of equal ones at a time.
  std::map<int64_t, int64_t> steps_;
  int64_t run_ = 0, runLength_ = 0, runStart_ = 0;
  NearStepSampler sampler_{1};
  int64_t firstSeconds_ = 0;
  // The figures: plain decimals exactly, as mantissas about the first at the most decimals
  // seen (sums of the differences and their squares); else, and from the first reading that
  // does not fit that, a running mean and sum of squares (Welford) on the readings scaled by
  // 2^−shift_, so that readings of any size neither overflow nor vanish.
  bool exact_ = true;
  int scale_ = 0;
  int64_t origin_ = 0;
  __int128 sum_ = 0;
  unsigned __int128 squares_ = 0;
  int64_t minUnits_ = 0, maxUnits_ = 0;
  int64_t minLine_ = -1, maxLine_ = -1;  // of the extremes, their texts not yet read
  int shift_ = 0;
  bool shiftSet_ = false;
  long double runMean_ = 0, runSquares_ = 0;
  void ToRunning();
  void RunningAdd(long double v);
};

}  // namespace readings
