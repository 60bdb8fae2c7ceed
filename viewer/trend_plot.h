#pragma once
// The readings among a window's lines drawn as a trend against their stamps (or their line
// numbers when not every reading is stamped).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/scroller.h"
#include "viewer/data_lines.h"
#include "viewer/growing_array.h"
#include "viewer/measurement_stats.h"

// The top row holds the figures of the run (min, max, mean, deviation, lines skipped); below
// it the value axis with its labels on the left, the plot, the time axis and its labels. One
// column shows one reading at the finest zoom, or the span from the least to the greatest of
// the readings it sums up; + and - halve and double that number, up to the one that fits the
// whole run into the width, where the plot starts. The horizontal bar pans; the vertical
// scale is the whole run's, so panning never rescales. Each column's span is worked out when
// the zoom changes, so that a frame only draws.
class TTrendPlot : public TScroller {
 public:
  // The cells a plot is drawn with.
  struct Glyphs {
    uint8_t full, upper, lower;  // a cell with both halves of the line, the upper, the lower
    uint8_t mean;                // the dotted mean line
    uint8_t vAxis, vTick, hAxis, hTick, corner;
  };
  static const Glyphs kBlockGlyphs;  // half and full blocks: two points of the line a cell
  static const Glyphs kPlainGlyphs;  // plain characters: one point a cell
  // The block glyphs where the code page has them, else the plain ones.
  static const Glyphs& CodePageGlyphs();

  // Takes the readings from `lines` once; the lines are shared with the window's text view.
  TTrendPlot(const TRect& bounds, TScrollBar* aHScrollBar, TScrollBar* aVScrollBar,
             std::shared_ptr<const TDataLines> lines);

  // Takes lines first .. first + n − 1 of the lines, appended to the file since, as readings
  // after the others; a plot that showed its end goes on showing it.
  void TakeLines(int64_t first, int64_t n);

  void Draw() override;
  void HandleEvent(TEvent& event) override;
  void ChangeBounds(const TRect& bounds) override;

  // Readings one column sums up, 1 to FitPerColumn(): powers of two, and the fit itself.
  int64_t PerColumn() const { return perColumn_; }
  int64_t FitPerColumn() const;
  void ZoomIn();
  void ZoomOut();
  // Columns the whole run takes at the current zoom.
  int64_t Columns() const;

  // Where the plot lies within the view: its first column and row, its width and height.
  int PlotLeft() const { return plotLeft_; }
  int PlotTop() const { return 1; }
  int PlotWidth() const { return size.x - plotLeft_; }
  int PlotRows() const { return size.y - 3; }

  const viewer::MeasurementSeries& Series() const { return series_; }
  const viewer::MeasurementSummary& Summary() const { return summary_; }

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
  // Sets the zoom, keeping the reading at the middle of the plot there; redraws.
  void SetPerColumn(int64_t per);
  bool BuildSpans();
  Span ColumnSpan(int64_t column) const;
  // The half-row step of the plot, from 0 at the bottom, that an offset falls in.
  int Step(double offset) const;
  int RowOf(double offset) const { return PlotRows() - 1 - Step(offset) / 2; }
  std::string TopRow() const;
  std::string TimeLabel(int64_t reading) const;
  void DrawTimeAxis(int y, int visible);

  std::shared_ptr<const TDataLines> lines_;
  viewer::MeasurementSeries series_;
  viewer::MeasurementSummary summary_;
  viewer::GrowingArray<double> offsets_;  // each reading's difference from the mean
  viewer::GrowingArray<Span> spans_;      // each column's, when it sums up more than one
  bool memoryShort_ = false;
  bool allStamped_ = false;
  double lo_ = 0, hi_ = 0;  // the offsets the plot spans, bottom to top
  int64_t perColumn_ = 1;
  int64_t spansPer_ = 0;   // the zoom spans_ was built for
  bool followFit_ = true;  // the zoom stays the fit as the width changes
  int plotLeft_ = 0;
  std::vector<Tick> valueTicks_;
  std::vector<uint8_t> cells_;  // one frame's halves of the line, row by row
};
