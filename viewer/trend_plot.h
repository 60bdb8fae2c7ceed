#pragma once
// The readings among a window's lines drawn as a trend against the time of their stamps (or
// their line numbers when not every reading is stamped).
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "readings/data_lines.h"
#include "readings/trend_summary.h"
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
// rescales. The plot keeps a summary of the readings (readings::TrendSummary), not the
// readings: a frame takes its columns from the summary's spans, or, zoomed in finer than those,
// from the lines in view read again. Left and Right move a cursor over the columns (a click
// puts it there, Esc takes it away); the top row then tells the time and the readings of the
// column under it. The time axis has its ticks at round times.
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

  // Summarizes the readings of `lines` once.
  TTrendPlot(const TRect& bounds, TScrollBar* aHScrollBar, TScrollBar* aVScrollBar,
             std::shared_ptr<const TDataLines> lines);
  // Over a summary of `lines` already made (on another thread, as a rule).
  TTrendPlot(const TRect& bounds, TScrollBar* aHScrollBar, TScrollBar* aVScrollBar,
             std::shared_ptr<const TDataLines> lines,
             std::unique_ptr<readings::TrendSummary> summary);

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
  int64_t Slots() const { return Usable() ? summary_->Slots() : 0; }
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

  const readings::TrendSummary& Summary() const { return *summary_; }

  // The ticks of the time axis in view: their columns within the plot and their labels.
  struct TimeTick {
    int x;
    std::string text;
  };
  std::vector<TimeTick> TimeTicks() const;
  // The cursor's column within the plot, −1 while there is none.
  int Cursor() const { return cursor_; }
  void SetCursor(int x);

  Glyphs glyphs = CodePageGlyphs();

 private:
  struct Column {
    double lo, hi;  // offsets from the mean; empty (NaN) where it holds no reading
    long double least, greatest;
    int64_t count;
    bool gap;
  };
  struct Tick {
    int row;  // within the plot
    std::string text;
  };

  bool Usable() const { return summary_ && !summary_->memoryShort && summary_->count > 0; }
  // What the plot draws, from the summary.
  void Prepare();
  // The value axis, the plot's place and the zoom for the current size.
  void Layout();
  void ChooseValueTicks();
  // Sets the zoom, keeping the time at the middle of the plot there; redraws.
  void SetPerColumn(double per);
  // Columns first .. first + n − 1 of the whole run at the current zoom.
  std::vector<Column> ColumnsOf(int64_t first, int n) const;
  int64_t ColumnOf(int64_t slot) const;
  static bool Empty(const Column& c) { return !(c.lo <= c.hi); }
  int Visible() const;
  // The half-row step of the plot, from 0 at the bottom, that an offset falls in.
  int Step(double offset) const;
  int RowOf(double offset) const { return PlotRows() - 1 - Step(offset) / 2; }
  double Offset(long double value) const { return static_cast<double>(value * factor_ - center_); }
  long double ValueAt(double offset) const;
  std::string TopRow() const;
  std::string CursorRow() const;
  std::string ValueText(long double v) const;
  // The time of day (and the day) of a slot, as a label writes it.
  std::string SlotTime(int64_t slot, bool withDay) const;
  // `columns`: those in view, as Draw has them.
  void DrawTimeAxis(int y, int visible, const Column* columns);

  std::shared_ptr<const TDataLines> lines_;  // where the lines in view are read again
  std::unique_ptr<readings::TrendSummary> summary_;
  int shift_ = 0;           // the plot's scale is the readings' × 2^−shift_
  long double factor_ = 1;  // 2^−shift_
  long double center_ = 0;  // the mean, scaled
  double lo_ = 0, hi_ = 0;  // the offsets the plot spans, bottom to top, scaled
  double perColumn_ = 1;
  bool followFit_ = true;  // the zoom stays the fit as the width changes
  int plotLeft_ = 0;
  int cursor_ = -1;
  std::vector<Tick> valueTicks_;
  std::vector<uint8_t> cells_;  // one frame's halves of the line, row by row
};
