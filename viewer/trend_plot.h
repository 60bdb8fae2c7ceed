#pragma once
// The readings among a window's lines drawn as a trend against the time of their stamps (or
// their line numbers when not every reading is stamped).
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "readings/data_lines.h"
#include "readings/growing_array.h"
#include "readings/measurement_stats.h"
#include "readings/stamp_grid.h"
#include "ui/scroller.h"

// The top row holds the figures of the run (min, max, mean, deviation, lines skipped); below
// it the value axis with its labels on the left, the plot, the time axis and its labels. The
// readings sit on a grid of time slots (the stamps' most common step, or one line a slot);
// a column shows one slot at the finest zoom, or the span from the least to the greatest of
// the readings in the slots it covers; + and - halve and double the slots a column covers, up
// to the number that fits the whole run into the width, where the plot starts, and keep the
// middle of the view in place. Readings of any size get an axis: the plot works them scaled. A
// column with no reading is a break in the line; a column that holds a missing slot is marked on
// the time axis. The horizontal bar pans; the vertical scale is the whole run's, so panning never
// rescales. Each column's span is worked out when the zoom changes, so that a frame only draws.
class TTrendPlot : public TScroller {
 public:
  // The cells a plot is drawn with.
  struct Glyphs {
    uint8_t full, upper, lower;  // a cell with both halves of the line, the upper, the lower
    uint8_t mean;                // the dotted mean line
    uint8_t vAxis, vTick, hAxis, hTick, corner;
    uint8_t gap;  // on the time axis under a column with a missing slot
  };
  static const Glyphs kBlockGlyphs;  // half and full blocks: two points of the line a cell
  static const Glyphs kPlainGlyphs;  // plain characters: one point a cell
  // The block glyphs where the code page has them, else the plain ones.
  static const Glyphs& CodePageGlyphs();

  // Takes the readings from `lines` once.
  TTrendPlot(const TRect& bounds, TScrollBar* aHScrollBar, TScrollBar* aVScrollBar,
             std::shared_ptr<const TDataLines> lines);

  // Takes lines first .. first + n − 1 of the lines, appended to the file since, as readings
  // after the others; a plot that showed its end goes on showing it.
  void TakeLines(int64_t first, int64_t n);

  void Draw() override;
  void HandleEvent(TEvent& event) override;
  void ChangeBounds(const TRect& bounds) override;

  // Slots one column covers, 1 to FitPerColumn(): powers of two, and the fit itself.
  double PerColumn() const { return perColumn_; }
  double FitPerColumn() const;
  // The slots from the first reading to the last, both included.
  int64_t Slots() const { return series_.Count() == 0 || memoryShort_ ? 0 : lastSlot_ + 1; }
  // Whether the column (from the run's start) holds a missing slot.
  bool GapColumn(int64_t column) const;
  void ZoomIn();
  void ZoomOut();
  // Columns the whole run takes at the current zoom, or at `per` slots a column.
  int64_t Columns() const { return ColumnsAt(perColumn_); }
  int64_t ColumnsAt(double per) const;
  // The most columns a zoom may take: a long gap zoomed into would otherwise cost memory for
  // each of its slots, far beyond what the readings take.
  int64_t MostColumns() const;

  // Where the plot lies within the view: its first column and row, its width and height.
  int PlotLeft() const { return plotLeft_; }
  int PlotTop() const { return 1; }
  int PlotWidth() const { return size.x - plotLeft_; }
  int PlotRows() const { return size.y - 3; }

  const readings::MeasurementSeries& Series() const { return series_; }
  const readings::MeasurementSummary& Summary() const { return summary_; }

  Glyphs glyphs = CodePageGlyphs();

 private:
  struct Span {
    double lo, hi;  // offsets from the mean
  };
  struct Tick {
    int row;  // within the plot
    std::string text;
  };

  // What the plot draws, from the readings.
  void Prepare();
  // The value axis, the plot's place and the zoom for the current size.
  void Layout();
  void ChooseValueTicks();
  // Sets the zoom, keeping the time at the middle of the plot there; redraws.
  void SetPerColumn(double per);
  bool BuildSpans();
  Span ColumnSpan(int64_t column) const { return spans_[static_cast<size_t>(column)]; }
  static bool Empty(const Span& s) { return !(s.lo <= s.hi); }
  // The half-row step of the plot, from 0 at the bottom, that an offset falls in.
  int Step(double offset) const;
  int RowOf(double offset) const { return PlotRows() - 1 - Step(offset) / 2; }
  std::string TopRow() const;
  std::string TimeLabel(int64_t column) const;
  void DrawTimeAxis(int y, int visible);

  std::shared_ptr<const TDataLines> lines_;  // where TakeLines reads, when the plot has a file
  readings::MeasurementSeries series_;
  readings::MeasurementSummary summary_;
  // The readings are taken in parts, one on each thread: where part k begins, and the slot
  // of its first reading (the slots of all of them at the end).
  size_t PartBegin(size_t k) const { return series_.Count() * k / parts_; }
  size_t parts_ = 1;
  std::vector<int64_t> partSlots_;
  int64_t lastSlot_ = 0;  // the last reading's slot from the first
  int64_t SlotStep(int64_t d) const { return readings::SlotsOfStep(d, step_); }
  // A reading's difference from the mean, in the plot's scale, and the value of a difference.
  double Offset(size_t i) const;
  long double ValueAt(double offset) const;
  int shift_ = 0;                       // the plot's scale is the readings' × 2^−shift_
  long double factor_ = 1;              // 2^−shift_
  long double center_ = 0;              // the mean, scaled
  int64_t step_ = 1;                    // seconds a slot, with stamps
  readings::GrowingArray<Span> spans_;  // each column's; empty where it holds no reading
  std::vector<uint8_t> gapColumns_;     // each column's: does it hold a missing slot
  bool memoryShort_ = false;
  bool allStamped_ = false;
  double lo_ = 0, hi_ = 0;  // the offsets the plot spans, bottom to top, scaled
  double perColumn_ = 1;
  double spansPer_ = 0;    // the zoom spans_ was built for
  bool followFit_ = true;  // the zoom stays the fit as the width changes
  int plotLeft_ = 0;
  std::vector<Tick> valueTicks_;
  std::vector<uint8_t> cells_;  // one frame's halves of the line, row by row
};
