#include "viewer/trend_plot.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/keys.h"
#include "platform/screen_driver.h"

namespace {

// Bits of a cell of the line: its upper and its lower half.
constexpr uint8_t kUpper = 1, kLower = 2;

// snprintf returns the length the text would have had, so it is clamped to what the buffer holds;
// an error, returned as a negative number, gives an empty string.
std::string Printf(const char* format, auto... args) {
  char buf[128];
  int n = std::snprintf(buf, sizeof buf, format, args...);
  return std::string(buf, static_cast<size_t>(std::clamp(n, 0, static_cast<int>(sizeof buf) - 1)));
}

// Round steps of the time axis in seconds, the least first; then days.
constexpr int64_t kTimeSteps[] = {1,   2,   5,    10,   15,   30,    60,    120,  300,
                                  600, 900, 1800, 3600, 7200, 10800, 21600, 43200};
constexpr int64_t kDaySteps[] = {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000};

int64_t FloorDiv(int64_t a, int64_t b) {
  return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

struct Civil {
  int64_t year;
  int month, day;
};

// The date of a day since 1970-01-01 (the proleptic Gregorian calendar).
Civil CivilOfDay(int64_t days) {
  days += 719468;
  const int64_t era = FloorDiv(days, 146097);
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

std::string TimeOfDay(int64_t seconds, bool withSeconds) {
  const int64_t t = ((seconds % 86400) + 86400) % 86400;
  return withSeconds ? Printf("%d:%02d:%02d", static_cast<int>(t / 3600),
                              static_cast<int>(t / 60 % 60), static_cast<int>(t % 60))
                     : Printf("%d:%02d", static_cast<int>(t / 3600), static_cast<int>(t / 60 % 60));
}

// q × 10^e (|q| at most 10^17) as a value label: written out in full while that stays short,
// else its digits with the exponent, "1.5e999"; exact either way.
std::string ValueLabel(int64_t q, int e) {
  if (q == 0) return "0";
  const std::string sign = q < 0 ? "-" : "";
  const std::string digits = std::to_string(q < 0 ? -q : q);
  std::string full;
  if (e >= 0 && e <= 6) {
    full = sign + digits + std::string(static_cast<size_t>(e), '0');
  } else if (e < 0 && e >= -24) {
    std::string d = digits;
    const size_t places = static_cast<size_t>(-e);
    if (d.size() <= places) d.insert(0, places + 1 - d.size(), '0');
    d.insert(d.size() - places, ".");
    full = sign + d;
  }
  const size_t significant = digits.find_last_not_of('0') + 1;
  const int exponent = e + static_cast<int>(digits.size()) - 1;
  std::string sci = sign + digits.substr(0, 1);
  if (significant > 1) sci += "." + digits.substr(1, significant - 1);
  sci += "e" + std::to_string(exponent);
  return !full.empty() && full.size() <= std::max<size_t>(12, sci.size()) ? full : sci;
}

}  // namespace

// The values follow the order of the fields in Glyphs, so a field moved there must be moved in
// both tables.
const TTrendPlot::Glyphs TTrendPlot::kBlockGlyphs = {219, 223, 220, 250, 179,
                                                     180, 196, 194, 192, 216};
const TTrendPlot::Glyphs TTrendPlot::kPlainGlyphs = {'*', '*', '*', '.', '|',
                                                     '+', '-', '+', '+', 'x'};

const TTrendPlot::Glyphs& TTrendPlot::CodePageGlyphs() {
  // Only the three block characters are tested: they decide whether half cells can be told apart.
  const Glyphs& g = kBlockGlyphs;
  const bool blocks = platform::Cp437ToUnicode(g.full) == U'\u2588' &&
                      platform::Cp437ToUnicode(g.upper) == U'\u2580' &&
                      platform::Cp437ToUnicode(g.lower) == U'\u2584';
  return blocks ? kBlockGlyphs : kPlainGlyphs;
}

TTrendPlot::TTrendPlot(const TRect& bounds, TScrollBar* aHScrollBar, TScrollBar* aVScrollBar,
                       std::shared_ptr<const TDataLines> lines)
    : TTrendPlot(bounds, aHScrollBar, aVScrollBar, lines,
                 lines ? readings::TrendSummary::Build(*lines) : nullptr) {}

TTrendPlot::TTrendPlot(const TRect& bounds, TScrollBar* aHScrollBar, TScrollBar* aVScrollBar,
                       std::shared_ptr<const TDataLines> lines,
                       std::unique_ptr<readings::TrendSummary> summary)
    : TScroller(bounds, aHScrollBar, aVScrollBar),
      lines_(std::move(lines)),
      summary_(std::move(summary)) {
  growMode = gfGrowHiX | gfGrowHiY;
  if (!summary_) summary_ = std::make_unique<readings::TrendSummary>();
  Prepare();
}

void TTrendPlot::TakeLines(int64_t first, int64_t n) {
  if (!lines_) return;
  const bool atEnd = delta.x >= limit.x - size.x;
  // Added to the summary; a grid they change (a new step, a reading without a stamp) calls for
  // the summary made anew.
  if (!summary_->Append(*lines_, first, n)) {
    auto again = readings::TrendSummary::Build(*lines_);
    if (again) summary_ = std::move(again);
  }
  Prepare();
  if (atEnd) ScrollTo(limit.x, delta.y);
  DrawView();
}

void TTrendPlot::Prepare() {
  lo_ = hi_ = 0;
  if (Usable()) {
    const readings::TrendSummary& s = *summary_;
    // The readings scaled by a power of two that brings the largest in size near 1: a file
    // may hold any a long double can, far beyond a double's range or below it.
    const long double largest = std::max(std::fabs(s.least), std::fabs(s.greatest));
    shift_ = largest > 0 ? std::clamp(std::ilogb(largest), -16000, LDBL_MAX_EXP - 1) : 0;
    factor_ = std::ldexp(1.0L, -shift_);
    center_ = s.mean * factor_;
    lo_ = Offset(s.least);
    hi_ = Offset(s.greatest);
    if (!(hi_ > lo_)) {
      // A flat run: a unit of its last digit either side, so that the axis still reads; a
      // millionth of the value where that unit is lost beside it.
      const long double size = std::fabs(center_);
      long double unit = s.exponent ? size * 1e-6L : std::pow(10.0L, -s.decimals) * factor_;
      if (!(unit >= size * 1e-15L)) unit = size * 1e-6L;
      if (!(unit > 0)) unit = 1;
      lo_ -= static_cast<double>(unit);
      hi_ += static_cast<double>(unit);
    }
  }
  Layout();
  SetLimit(limit.x, limit.y);
}

long double TTrendPlot::ValueAt(double offset) const {
  return std::ldexp(center_ + offset, shift_);
}

// Never below 1, so a run shorter than the width is not stretched. 1000 slots in 80 columns give
// 12.5 slots a column.
double TTrendPlot::FitPerColumn() const {
  const double width = std::max(1, PlotWidth());
  return std::max(1.0, static_cast<double>(Slots()) / width);
}

int64_t TTrendPlot::ColumnsAt(double per) const {
  return static_cast<int64_t>(std::ceil(static_cast<double>(Slots()) / per - 1e-9));
}

int64_t TTrendPlot::MostColumns() const {
  return std::max<int64_t>(2 * (summary_ ? summary_->count : 0), int64_t{1} << 22);
}

int64_t TTrendPlot::ColumnOf(int64_t slot) const {
  return std::min<int64_t>(Columns() - 1,
                           static_cast<int64_t>(static_cast<double>(slot) / perColumn_));
}

bool TTrendPlot::GapColumn(int64_t column) const {
  if (!Usable() || column < 0 || column >= Columns()) return false;
  return ColumnsOf(column, 1)[0].gap;
}

std::vector<TTrendPlot::Column> TTrendPlot::ColumnsOf(int64_t first, int n) const {
  const double nothing = std::numeric_limits<double>::quiet_NaN();
  std::vector<Column> out(static_cast<size_t>(std::max(n, 0)),
                          Column{nothing, nothing, 0, 0, 0, false});
  if (!Usable() || n <= 0) return out;
  const readings::TrendSummary& s = *summary_;
  auto widen = [&](int64_t column, long double least, long double greatest, int64_t count) {
    const int64_t k = column - first;
    if (k < 0 || k >= n) return;
    // The offsets once a column is whole: they keep the values' order.
    Column& c = out[static_cast<size_t>(k)];
    if (c.count == 0) {
      c.least = least, c.greatest = greatest;
    } else {
      c.least = std::min(c.least, least);
      c.greatest = std::max(c.greatest, greatest);
    }
    c.count += count;
  };
  auto offsets = [&] {
    for (Column& c : out)
      if (c.count > 0) c.lo = Offset(c.least), c.hi = Offset(c.greatest);
  };
  auto mark = [&](int64_t column) {
    const int64_t k = column - first;
    if (k >= 0 && k < n) out[static_cast<size_t>(k)].gap = true;
  };
  // The slots of the columns asked for.
  const int64_t from = static_cast<int64_t>(std::ceil(static_cast<double>(first) * perColumn_));
  const int64_t to =
      first + n >= Columns()
          ? s.Slots()
          : static_cast<int64_t>(std::ceil(static_cast<double>(first + n) * perColumn_));
  const int64_t span = s.SpanSlots();
  if (perColumn_ < static_cast<double>(span) && lines_) {
    // Finer than the summary: the lines in view again.
    s.ForSlots(
        *lines_, from, to, [&](int64_t slot, long double v) { widen(ColumnOf(slot), v, v, 1); },
        [&](int64_t slot) { mark(ColumnOf(slot)); });
    offsets();
    return out;
  }
  // A span goes to the column of its first reading; one that a column's edge cuts is rare
  // and a column wide.
  const auto& spans = s.Spans();
  const int64_t last = std::min<int64_t>(static_cast<int64_t>(spans.size()) - 1, (to - 1) / span);
  for (int64_t j = std::max<int64_t>(0, from / span - 1); j <= last; ++j) {
    const readings::TrendSpan& t = spans[static_cast<size_t>(j)];
    const int64_t start = j * span;
    if (t.count > 0) widen(ColumnOf(start + t.firstOffset), t.least, t.greatest, t.count);
    if (!t.gap) continue;
    // The missing slots before its first reading lie where they are; those after it, in
    // the column of the reading.
    const int64_t before = t.count > 0 ? t.firstOffset : span;
    const int64_t end = std::min(start + before, s.Slots());
    if (before > 0 && end > start)
      for (int64_t c = std::max(ColumnOf(start), first);
           c <= std::min(ColumnOf(end - 1), first + n); ++c)
        mark(c);
    if (t.count > 0 && (t.count < static_cast<uint32_t>(span - t.firstOffset)))
      mark(ColumnOf(start + t.firstOffset));
  }
  offsets();
  return out;
}

void TTrendPlot::Layout() {
  valueTicks_.clear();
  plotLeft_ = 0;
  if (!Usable()) {
    limit = {0, 0};
    return;
  }
  ChooseValueTicks();
  size_t labels = 0;
  for (const Tick& t : valueTicks_) labels = std::max(labels, t.text.size());
  plotLeft_ = std::min(static_cast<int>(labels) + 1, std::max(size.x - 1, 0));
  const double fit = FitPerColumn();
  if (followFit_ || perColumn_ > fit) perColumn_ = fit;
  // Readings taken since, after a long gap, may leave the zoom more columns than it may have.
  while (perColumn_ < fit && ColumnsAt(perColumn_) > MostColumns())
    perColumn_ = std::min(fit, perColumn_ * 2);
  followFit_ = perColumn_ == fit;
  limit = {static_cast<int>(std::min<int64_t>(Columns() + plotLeft_, INT32_MAX)), size.y};
  if (cursor_ >= PlotWidth()) cursor_ = PlotWidth() - 1;
}

int TTrendPlot::Step(double offset) const {
  const int steps = 2 * std::max(PlotRows(), 1);
  const double t = (offset - lo_) / (hi_ - lo_) * steps;
  // Written so that NaN, which compares false, lands inside the plot too.
  if (!(t >= 0)) return 0;
  return t < steps ? static_cast<int>(t) : steps - 1;
}

// Labels at round values (1, 2 or 5 times a power of ten), at least two rows apart and about
// every fourth row, no fewer than three where the rows allow; else the extremes as written.
void TTrendPlot::ChooseValueTicks() {
  const int rows = PlotRows();
  if (rows < 1) return;
  // The values at the bottom and the top; beyond a long double's range (readings near its
  // limit) there are no round values to find.
  const long double low = ValueAt(lo_), high = ValueAt(hi_), range = high - low;
  const long double rowValue = range / rows;
  const int64_t wanted = std::max(3, rows / 4 + 1);
  std::vector<Tick> best;
  const bool finite = std::isfinite(range) && range > 0;
  const int top = finite ? static_cast<int>(std::floor(std::log10(range))) + 1 : 0;
  bool done = !finite;
  for (int e = top; e >= top - 40 && !done; --e) {
    const long double power = std::pow(10.0L, e);
    for (int m : {5, 2, 1}) {
      const long double step = m * power;
      if (!(step >= 2 * rowValue && step > 0)) {
        done = true;
        break;
      }
      const long double first = std::ceil(low / step), last = std::floor(high / step);
      if (!(std::fabs(first) * m <= 1e17L && std::fabs(last) * m <= 1e17L)) {
        done = true;  // beyond the digits a label holds exactly
        break;
      }
      if (last - first + 1 < 3) continue;
      std::vector<Tick> ticks;
      bool apart = true;
      for (int64_t k = static_cast<int64_t>(last); k >= static_cast<int64_t>(first); --k) {
        const long double value = static_cast<long double>(k) * step;
        const int row = RowOf(static_cast<double>(value * factor_ - center_));
        std::string text = ValueLabel(k * m, e);
        if (!ticks.empty() && row - ticks.back().row < 2) apart = false;
        ticks.push_back({row, std::move(text)});
      }
      if (!apart) {
        done = true;
        break;
      }
      best = std::move(ticks);
      if (static_cast<int64_t>(best.size()) >= wanted) {
        done = true;
        break;
      }
    }
  }
  if (best.empty()) {
    // The extremes as written, on their rows.
    const int maxRow = RowOf(Offset(summary_->greatest));
    const int minRow = RowOf(Offset(summary_->least));
    best.push_back({maxRow, summary_->maxText});
    if (minRow > maxRow) best.push_back({minRow, summary_->minText});
  }
  valueTicks_ = std::move(best);
}

void TTrendPlot::SetPerColumn(double per) {
  const int width = std::max(PlotWidth(), 1);
  // The slot at the middle of what shows, or of the run when it is shorter than the width.
  const double shown = std::min<double>(width, static_cast<double>(Columns() - delta.x));
  // Kept as a slot, which does not depend on the zoom, and taken before perColumn_ changes. At 4
  // slots a column, 80 columns wide and scrolled to 40, the middle is slot 320; at 2 slots a
  // column it is column 160, so delta.x becomes 120.
  const double middle = (delta.x + shown / 2) * perColumn_;
  perColumn_ = per;
  followFit_ = per >= FitPerColumn();
  // Before delta.x, because Layout may pull the zoom back to the fit.
  Layout();
  delta.x = static_cast<int>(std::clamp<int64_t>(std::llround(middle / perColumn_ - width / 2.0), 0,
                                                 std::max<int64_t>(Columns() - width, 0)));
  SetLimit(limit.x, limit.y);
  DrawView();
}

void TTrendPlot::ZoomIn() {
  if (perColumn_ > 1) {
    // The power of two below the zoom, unless the columns it takes are too many.
    const auto below = std::bit_floor(static_cast<uint64_t>(std::ceil(perColumn_)) - 1);
    const double per = static_cast<double>(std::max<uint64_t>(below, 1));
    if (ColumnsAt(per) <= MostColumns()) SetPerColumn(per);
  }
}

// Doubles the power of two at or below the zoom, stopping at the fit: with a fit of 12.5, 8 goes
// to 12.5 and not to 16.
void TTrendPlot::ZoomOut() {
  const double fit = FitPerColumn();
  if (perColumn_ < fit)
    SetPerColumn(
        std::min(fit, static_cast<double>(std::bit_floor(static_cast<uint64_t>(perColumn_))) * 2));
}

void TTrendPlot::ChangeBounds(const TRect& bounds) {
  // Layout measures by size, so the new bounds must be in place first; the base class then runs
  // with the limit already worked out for them.
  SetBounds(bounds);
  Layout();
  TScroller::ChangeBounds(bounds);
}

int TTrendPlot::Visible() const {
  return static_cast<int>(
      std::clamp<int64_t>(Columns() - delta.x, 0, static_cast<int64_t>(std::max(PlotWidth(), 0))));
}

void TTrendPlot::SetCursor(int x) {
  const int visible = Visible();
  cursor_ = visible > 0 && x >= 0 ? std::min(x, visible - 1) : -1;
  DrawView();
}

void TTrendPlot::HandleEvent(TEvent& event) {
  if (event.what == evMouseWheel && hScrollBar) {
    // Nothing to scroll up or down: the wheel pans.
    hScrollBar->SetValue(hScrollBar->value + event.mouse.wheel * sbWheelLines);
    ClearEvent(event);
    return;
  }
  if (event.what == evMouseDown && Usable()) {
    const TPoint at = MakeLocal(event.mouse.where);
    if (at.x >= plotLeft_ && at.y >= PlotTop() && at.y < PlotTop() + PlotRows() &&
        at.x - plotLeft_ < Visible()) {
      SetCursor(at.x - plotLeft_);
      ClearEvent(event);
      return;
    }
  }
  if (event.what == evKeyDown && Usable()) {
    const uint16_t key = event.keyDown.keyCode;
    if (key == kb::Left || key == kb::Right) {
      const int visible = Visible();
      if (visible > 0) {
        if (cursor_ < 0) {
          // Shown first in the middle of what the plot shows.
          SetCursor(visible / 2);
        } else if (key == kb::Left) {
          // At the edge the plot moves under it.
          if (cursor_ > 0)
            SetCursor(cursor_ - 1);
          else if (delta.x > 0)
            ScrollTo(delta.x - 1, delta.y), DrawView();
        } else {
          if (cursor_ < visible - 1)
            SetCursor(cursor_ + 1);
          else if (delta.x + visible < Columns())
            ScrollTo(delta.x + 1, delta.y), DrawView();
        }
      }
      ClearEvent(event);
      return;
    }
    if (key == kb::Esc && cursor_ >= 0) {
      SetCursor(-1);
      ClearEvent(event);
      return;
    }
  }
  TScroller::HandleEvent(event);
  if (event.what != evKeyDown) return;
  switch (event.keyDown.CharCode()) {
    case '+':
      ZoomIn();
      break;
    case '-':
      ZoomOut();
      break;
    default:
      return;
  }
  ClearEvent(event);
}

std::string TTrendPlot::ValueText(long double v) const {
  const readings::TrendSummary& s = *summary_;
  return s.exponent ? Printf("%.*Lg", std::clamp(s.digits, 1, 19), v)
                    : Printf("%.*Lf", std::min(s.decimals, 18), v);
}

std::string TTrendPlot::TopRow() const {
  if (summary_->memoryShort) return "Malo pameti pro graf";
  const readings::TrendSummary& s = *summary_;
  const long long skipped = s.skipped;
  if (s.count == 0) return Printf("Zadne ciselne hodnoty, vynechano radku: %lld", skipped);
  if (cursor_ >= 0) return CursorRow();
  const long double mean = s.mean;
  const std::string meanText = s.exponent ? Printf("%.*Lg", std::min(s.digits + 1, 19), mean)
                                          : Printf("%.*Lf", std::min(s.decimals + 1, 18), mean);
  const std::string deviation = s.count < 2 ? std::string("-") : Printf("%.4Lg", s.deviation);
  const std::string& min = s.minText;
  const std::string& max = s.maxText;
  std::string row = "min " + min + "  max " + max + "  prumer " + meanText + "  odchylka " +
                    deviation + "  vynechano " + std::to_string(skipped);
  if (static_cast<int>(row.size()) > size.x)
    row = "min " + min + " max " + max + " prum. " + meanText + " odch. " + deviation + " vyn. " +
          std::to_string(skipped);
  return row;
}

std::string TTrendPlot::SlotTime(int64_t slot, bool withDay) const {
  const readings::TrendSummary& s = *summary_;
  if (!s.stamped) return std::to_string(s.firstLine + 1 + slot);
  const int64_t t = (s.firstIso ? s.firstEpoch : s.firstStamp) + slot * s.step;
  std::string text = TimeOfDay(t, true);
  if (!withDay) return text;
  const int64_t day = FloorDiv(t, 86400);
  if (!s.firstIso) return "d" + std::to_string(day + 1) + " " + text;
  const Civil c = CivilOfDay(day);
  return Printf("%d.%d.%lld ", c.day, c.month, static_cast<long long>(c.year)) + text;
}

std::string TTrendPlot::CursorRow() const {
  const readings::TrendSummary& s = *summary_;
  const int64_t column = delta.x + cursor_;
  const Column c = ColumnsOf(column, 1)[0];
  const int64_t from = static_cast<int64_t>(std::ceil(static_cast<double>(column) * perColumn_));
  const int64_t to = std::min<int64_t>(
      s.Slots(), static_cast<int64_t>(std::ceil(static_cast<double>(column + 1) * perColumn_)));
  // The day only where the run has more than one.
  const bool days =
      s.stamped &&
      FloorDiv((s.firstIso ? s.firstEpoch : s.firstStamp), 86400) !=
          FloorDiv((s.firstIso ? s.firstEpoch : s.firstStamp) + (s.Slots() - 1) * s.step, 86400);
  std::string row = (s.stamped       ? "cas "
                     : to - from > 1 ? "radky "
                                     : "radek ") +
                    SlotTime(from, days);
  if (to - from > 1) row += " az " + SlotTime(to - 1, days);
  if (c.count == 0)
    row += c.gap ? "  mezera" : "  bez hodnoty";
  else if (c.count == 1)
    row += "  hodnota " + ValueText(c.least);
  else
    row += "  min " + ValueText(c.least) + "  max " + ValueText(c.greatest) + "  hodnot " +
           std::to_string(c.count);
  return row;
}

std::vector<TTrendPlot::TimeTick> TTrendPlot::TimeTicks() const {
  std::vector<TimeTick> best;
  const int visible = Visible();
  if (!Usable() || visible <= 0) return best;
  const readings::TrendSummary& s = *summary_;
  const double per = perColumn_;
  // The slots in view, and each candidate step in slots' units: seconds with stamps, else
  // lines.
  const int64_t firstSlot = static_cast<int64_t>(std::ceil(static_cast<double>(delta.x) * per));
  const int64_t lastSlot =
      std::min<int64_t>(s.Slots(), static_cast<int64_t>(
                                       std::ceil(static_cast<double>(delta.x + visible) * per))) -
      1;
  const int64_t unit = s.stamped ? s.step : 1;
  const int64_t origin = s.stamped ? (s.firstIso ? s.firstEpoch : s.firstStamp) : s.firstLine + 1;
  const int64_t t0 = origin + firstSlot * unit, t1 = origin + lastSlot * unit;
  std::vector<int64_t> steps;
  if (s.stamped) {
    for (int64_t d : kTimeSteps) steps.push_back(d);
    for (int64_t d : kDaySteps) steps.push_back(d * 86400);
  } else {
    for (int64_t p = 1; p <= INT64_MAX / 50; p *= 10)
      for (int64_t m : {1, 2, 5}) steps.push_back(m * p);
  }
  const bool passesMidnight = s.stamped && FloorDiv(t0, 86400) != FloorDiv(t1, 86400);
  auto dateOf = [&](int64_t t) {
    const int64_t day = FloorDiv(t, 86400);
    if (!s.firstIso) return "d" + std::to_string(day + 1);
    const Civil c = CivilOfDay(day);
    if (c.day == 1 && c.month == 1)
      return Printf("%d.%d.%lld", c.day, c.month, static_cast<long long>(c.year));
    return Printf("%d.%d.", c.day, c.month);
  };
  for (int64_t d : steps) {
    // Too many ticks crowd whatever their labels.
    if ((t1 - t0) / d > visible) continue;
    std::vector<TimeTick> ticks;
    int64_t firstTime = 0;
    for (int64_t t = FloorDiv(t0 + d - 1, d) * d; t <= t1; t += d) {
      // The column whose slots hold time t: the label is true of it.
      const int64_t slot = FloorDiv(t - origin + unit - 1, unit);
      const int64_t column = ColumnOf(slot);
      if (column < delta.x || column >= delta.x + visible) continue;
      std::string text;
      if (!s.stamped)
        text = std::to_string(t);
      else if (FloorDiv(t, 86400) * 86400 == t)
        text = dateOf(t);  // midnight: the day it begins
      else
        text = TimeOfDay(t, d < 60);
      if (ticks.empty()) firstTime = t;
      ticks.push_back({static_cast<int>(column - delta.x), std::move(text)});
      if (t > INT64_MAX - d) break;
    }
    if (ticks.empty()) continue;
    // Over midnight the first label carries its date too, unless it is one.
    if (passesMidnight && ticks.front().text.find(':') != std::string::npos)
      ticks.front().text = dateOf(firstTime) + " " + ticks.front().text;
    bool crowded = false;
    int end = -1000;
    for (const TimeTick& k : ticks) {
      const int len = static_cast<int>(k.text.size());
      // Where it is written: within the view.
      const int start = std::clamp(plotLeft_ + k.x - len / 2, 0, std::max(size.x - len, 0));
      if (start <= end + 1) crowded = true;
      end = start + len - 1;
    }
    if (crowded && ticks.size() > 1) continue;
    best = std::move(ticks);
    break;
  }
  return best;
}

void TTrendPlot::DrawTimeAxis(int y, int visible, const Column* columns) {
  const uint8_t color = static_cast<uint8_t>(GetColor(1));
  const int width = PlotWidth();
  TDrawBuffer axis, labels;
  axis.MoveChar(0, ' ', color, size.x);
  labels.MoveChar(0, ' ', color, size.x);
  if (plotLeft_ > 0) axis.PutChar(plotLeft_ - 1, glyphs.corner);
  axis.MoveChar(plotLeft_, glyphs.hAxis, color, width);
  if (visible > 0) {
    int end = -1;  // where the last label written ends
    for (const TimeTick& t : TimeTicks()) {
      axis.PutChar(plotLeft_ + t.x, glyphs.hTick);
      const int len = static_cast<int>(t.text.size());
      const int start = std::clamp(plotLeft_ + t.x - len / 2, 0, std::max(size.x - len, 0));
      if (start <= end) continue;
      labels.MoveStr(start, t.text, color);
      end = start + len;
    }
    // Over the ticks: a gap matters more than where a label sits.
    for (int x = 0; x < visible; ++x)
      if (columns[static_cast<size_t>(x)].gap) axis.PutChar(plotLeft_ + x, glyphs.gap);
  }
  WriteLine(0, y, size.x, 1, axis);
  if (y + 1 < size.y) WriteLine(0, y + 1, size.x, 1, labels);
}

void TTrendPlot::Draw() {
  const uint8_t color = static_cast<uint8_t>(GetColor(1));
  const uint8_t meanColor = static_cast<uint8_t>(GetColor(2));
  TDrawBuffer b;
  b.MoveChar(0, ' ', color, size.x);
  b.MoveStr(0, TopRow().substr(0, static_cast<size_t>(std::max(size.x, 0))), color);
  WriteLine(0, 0, size.x, 1, b);
  const int rows = PlotRows(), width = PlotWidth();
  if (!Usable() || rows < 1 || width < 1) {
    b.MoveChar(0, ' ', color, size.x);
    if (size.y > 1) WriteLine(0, 1, size.x, size.y - 1, b);
    return;
  }
  const int visible = Visible();
  // The column before the first too: the line joins it.
  const int64_t first = std::max<int64_t>(delta.x - 1, 0);
  const std::vector<Column> columns = ColumnsOf(first, static_cast<int>(delta.x - first) + visible);
  cells_.assign(static_cast<size_t>(width) * static_cast<size_t>(rows), 0);
  for (int x = 0; x < visible; ++x) {
    const int64_t column = static_cast<int64_t>(delta.x) + x;
    const Column& span = columns[static_cast<size_t>(column - first)];
    if (Empty(span)) continue;  // a break in the line
    int low = Step(span.lo), high = Step(span.hi);
    if (column > first && !Empty(columns[static_cast<size_t>(column - first - 1)])) {
      // A line joins the column before: the steps between the two belong to this one.
      const Column& before = columns[static_cast<size_t>(column - first - 1)];
      const int beforeLow = Step(before.lo), beforeHigh = Step(before.hi);
      if (beforeHigh < low) low = beforeHigh + 1;
      if (beforeLow > high) high = beforeLow - 1;
    }
    for (int s = low; s <= high; ++s)
      cells_[static_cast<size_t>(rows - 1 - s / 2) * width + x] |= s % 2 ? kUpper : kLower;
  }
  const int meanRow = RowOf(0);
  const int labelWidth = plotLeft_ - 1;
  auto tick = valueTicks_.begin();
  for (int r = 0; r < rows; ++r) {
    b.MoveChar(0, ' ', color, size.x);
    while (tick != valueTicks_.end() && tick->row < r) ++tick;
    const bool labelled = tick != valueTicks_.end() && tick->row == r;
    if (labelled) {
      const int len = std::min(static_cast<int>(tick->text.size()), labelWidth);
      b.MoveStr(labelWidth - len, std::string_view(tick->text).substr(0, len), color);
    }
    if (plotLeft_ > 0) b.PutChar(labelWidth, labelled ? glyphs.vTick : glyphs.vAxis);
    const uint8_t* line = &cells_[static_cast<size_t>(r) * width];
    for (int x = 0; x < width; ++x) {
      const uint8_t bits = line[x];
      if (bits)
        b.PutChar(plotLeft_ + x, bits == (kUpper | kLower) ? glyphs.full
                                 : bits == kUpper          ? glyphs.upper
                                                           : glyphs.lower);
      else if (x == cursor_)
        b.MoveChar(plotLeft_ + x, glyphs.vAxis, meanColor, 1);
      else if (r == meanRow)
        b.MoveChar(plotLeft_ + x, glyphs.mean, meanColor, 1);
    }
    WriteLine(0, PlotTop() + r, size.x, 1, b);
  }
  DrawTimeAxis(PlotTop() + rows, visible, columns.data() + (delta.x - first));
}
