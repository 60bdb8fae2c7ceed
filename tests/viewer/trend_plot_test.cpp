// The trend plot on the memory screen: the line's cells, the mean row, the value and time
// axes, the figures of the top row, zoom, panning and resizing.
#include "viewer/trend_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/ui/ui_fixture.h"
#include "ui/window.h"

namespace {

std::vector<std::string> Numbers(const std::vector<double>& values) {
  std::vector<std::string> out;
  for (double v : values) out.push_back(std::to_string(v));
  return out;
}

std::vector<double> Ramp(int n) {
  std::vector<double> v;
  for (int i = 1; i <= n; ++i) v.push_back(i);
  return v;
}

// Zeros with one reading of 10 at `at`.
std::vector<double> Spike(int n, int at) {
  std::vector<double> v(static_cast<size_t>(n), 0.0);
  v[static_cast<size_t>(at)] = 10;
  return v;
}

std::string Clock(int64_t t) {
  t = (t % 86400 + 86400) % 86400;
  char s[16];
  std::snprintf(s, sizeof s, "%d:%02d:%02d", static_cast<int>(t / 3600),
                static_cast<int>(t / 60 % 60), static_cast<int>(t % 60));
  return s;
}

// `n` readings `step` seconds apart from `start` (seconds of the day), or with ISO stamps from
// 2026-12-31 + `start` seconds; `skip(i)` leaves reading i out.
std::vector<std::string> Stamped(int64_t start, int64_t step, int n, bool iso = false,
                                 bool (*skip)(int) = nullptr) {
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) {
    if (skip && skip(i)) continue;
    const int64_t t = start + i * step;
    std::string stamp = Clock(t);
    if (iso) {
      char date[32];
      const int64_t day = t / 86400;  // from 31 December 2026
      std::snprintf(date, sizeof date, "%s-%02d-%02dT", day == 0 ? "2026" : "2027",
                    day == 0 ? 12 : 1, day == 0 ? 31 : static_cast<int>(day));
      stamp = date + std::string(stamp.size() < 8 ? "0" : "") + stamp + "+01:00";
    }
    lines.push_back(stamp + "    " + std::to_string(100 + i % 7));
  }
  return lines;
}

class TrendPlot : public UiTest {
 protected:
  // A desktop of 80 x 25 cells.
  TrendPlot() { Start(80, 27); }
  // A framed window over the whole desktop (a plot view of 78 x 23 cells), or `bounds`.
  // With `bound`, the plot takes a summary made within it, coarser than one of a slot a span.
  void Build(const std::vector<std::string>& texts, TRect bounds = TRect(0, 0, 80, 25),
             size_t bound = 0) {
    auto lines = std::make_shared<TDataLines>();
    for (const std::string& t : texts) ASSERT_TRUE(lines->Append(t));
    w = new TWindow(bounds, "Graf", 1);
    h = w->StandardScrollBar(sbHorizontal | sbHandleKeyboard);
    v = w->StandardScrollBar(sbVertical | sbHandleKeyboard);
    TRect r = w->GetExtent();
    r.Grow(-1, -1);
    plot = bound
               ? new TTrendPlot(r, h, v, lines,
                                readings::TrendSummary::Build(*lines, readings::Unwatched(), bound))
               : new TTrendPlot(r, h, v, lines);
    w->Insert(plot);
    DeskTop->Insert(w);
    app->Flush();
  }
  void Keys(const std::string& typed) {
    screen->Type(typed);
    RunApp();
  }
  // A cell of the plot's view, by its place in the view.
  uint8_t ViewChar(int x, int y) const {
    TPoint p = plot->MakeGlobal({x, y});
    return CharAt(p.x, p.y);
  }
  uint8_t ViewAttr(int x, int y) const {
    TPoint p = plot->MakeGlobal({x, y});
    return AttrAt(p.x, p.y);
  }
  std::string ViewRow(int y) const {
    TPoint p = plot->MakeGlobal({0, y});
    return Text(p.x, p.y, plot->size.x);
  }
  // A cell of the plot area: column x, row r from its top.
  uint8_t PlotChar(int x, int r) const {
    return ViewChar(plot->PlotLeft() + x, plot->PlotTop() + r);
  }
  bool IsLine(uint8_t ch) const {
    const TTrendPlot::Glyphs& g = plot->glyphs;
    return ch == g.full || ch == g.upper || ch == g.lower;
  }
  // Rows of the plot area whose cell in column x belongs to the line.
  std::vector<int> LineRows(int x) const {
    std::vector<int> rows;
    for (int r = 0; r < plot->PlotRows(); ++r)
      if (IsLine(PlotChar(x, r))) rows.push_back(r);
    return rows;
  }
  int DrawnColumns() const {
    int n = 0;
    for (int x = 0; x < plot->PlotWidth(); ++x) n += !LineRows(x).empty();
    return n;
  }

  TWindow* w = nullptr;
  TScrollBar* h = nullptr;
  TScrollBar* v = nullptr;
  TTrendPlot* plot = nullptr;
};

TEST_F(TrendPlot, ARisingRampRisesHalfACellAReading) {
  // 40 readings over 20 rows: reading i takes the i-th half row from the bottom, nothing else.
  for (bool plain : {false, true}) {
    Build(Numbers(Ramp(40)));
    if (plain) {
      plot->glyphs = TTrendPlot::kPlainGlyphs;
      plot->DrawView();
      app->Flush();
    }
    ASSERT_EQ(plot->PlotRows(), 20);
    ASSERT_EQ(plot->PerColumn(), 1);
    const TTrendPlot::Glyphs& g = plot->glyphs;
    for (int i = 0; i < 40; ++i) {
      EXPECT_EQ(LineRows(i), std::vector<int>{19 - i / 2}) << "reading " << i + 1;
      EXPECT_EQ(PlotChar(i, 19 - i / 2), i % 2 ? g.upper : g.lower) << "reading " << i + 1;
    }
    EXPECT_TRUE(LineRows(40).empty());
    DeskTop->Destroy(w);
  }
}

TEST_F(TrendPlot, TheMeanIsADottedRowWhereItsValueFalls) {
  struct Case {
    const char* what;
    std::vector<double> values;
    int meanRow;  // of 20
  };
  const std::vector<Case> cases = {
      {"ramp 1..40, mean 20.5", Ramp(40), 9},
      {"one spike of 10 among nine zeros, mean 1", Spike(10, 3), 17},
      {"a flat run sits on its mean", std::vector<double>(12, 5.0), 9},
  };
  for (const Case& c : cases) {
    Build(Numbers(c.values));
    const uint8_t meanAttr = static_cast<uint8_t>(plot->GetColor(2));
    for (int r = 0; r < plot->PlotRows(); ++r) {
      int dots = 0;
      for (int x = 0; x < plot->PlotWidth(); ++x) {
        if (PlotChar(x, r) != plot->glyphs.mean) continue;
        ++dots;
        EXPECT_EQ(ViewAttr(plot->PlotLeft() + x, plot->PlotTop() + r), meanAttr) << c.what;
      }
      // Only where the line leaves room: past the readings the whole row is dotted.
      if (r == c.meanRow)
        EXPECT_GE(dots, plot->PlotWidth() - static_cast<int>(c.values.size())) << c.what;
      else
        EXPECT_EQ(dots, 0) << c.what << ", row " << r;
    }
    DeskTop->Destroy(w);
  }
}

TEST_F(TrendPlot, ValueLabelsSitOnTheRowOfTheirValue) {
  Build(Numbers(Ramp(40)));
  const int axis = plot->PlotLeft() - 1;
  int labels = 0;
  for (int r = 0; r < plot->PlotRows(); ++r) {
    const std::string row = ViewRow(plot->PlotTop() + r);
    const std::string label = row.substr(0, static_cast<size_t>(axis));
    const size_t start = label.find_first_not_of(' ');
    if (start == std::string::npos) {
      EXPECT_EQ(static_cast<uint8_t>(row[axis]), plot->glyphs.vAxis) << "row " << r;
      continue;
    }
    ++labels;
    EXPECT_EQ(static_cast<uint8_t>(row[axis]), plot->glyphs.vTick) << "row " << r;
    // On a ramp of whole numbers the reading of the label's value lies in its row.
    const int value = std::stoi(label.substr(start));
    ASSERT_GE(value, 1);
    ASSERT_LE(value, 40);
    EXPECT_FALSE(LineRows(value - 1).empty());
    EXPECT_EQ(LineRows(value - 1).front(), r) << "label " << value;
  }
  EXPECT_GE(labels, 3);
}

TEST_F(TrendPlot, TimeLabelsNameTheStampOrLineUnderTheirTick) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    bool stamps;                      // labelled by stamps, else by line numbers
    std::vector<std::string> labels;  // among those under the ticks
  };
  std::vector<std::string> stamped, mixed;
  for (int i = 0; i < 60; ++i) {
    const int t = 24 * 3600 - 30 + i;  // past midnight after 30 readings
    char line[32];
    std::snprintf(line, sizeof line, "%d:%02d:%02d    %d.5", t / 3600 % 24, t / 60 % 60, t % 60, i);
    stamped.push_back(line);
    mixed.push_back(i == 30 ? std::to_string(i) : line);  // one reading without a stamp
  }
  const std::vector<Case> cases = {
      {"stamps, across midnight", stamped, true, {"d1 23:59:30", "d2", "0:00:15"}},
      {"line numbers when a reading lacks a stamp", mixed, false, {"10", "60"}},
  };
  for (const Case& c : cases) {
    Build(c.lines);
    const int axisRow = plot->PlotTop() + plot->PlotRows();
    const std::string axis = ViewRow(axisRow);
    const std::string labels = ViewRow(axisRow + 1);
    std::vector<int> ticks;
    for (int x = plot->PlotLeft(); x < plot->size.x; ++x)
      if (static_cast<uint8_t>(axis[x]) == plot->glyphs.hTick) ticks.push_back(x);
    EXPECT_GE(ticks.size(), 3u) << c.what;
    const std::vector<TTrendPlot::TimeTick> named = plot->TimeTicks();
    ASSERT_EQ(ticks.size(), named.size()) << c.what;
    for (const std::string& label : c.labels)
      EXPECT_NE(labels.find(label), std::string::npos)
          << c.what << ": " << label << " in " << labels;
    // Every tick's label is centred on it and names its column's reading: its time of day (a
    // midnight by the day it begins) or its line.
    for (size_t k = 0; k < ticks.size(); ++k) {
      const int x = ticks[k];
      const int column = x - plot->PlotLeft();
      const std::string& text = named[k].text;
      EXPECT_EQ(named[k].x, column);
      const std::string& line = c.lines[static_cast<size_t>(column)];
      const std::string stamp = line.substr(0, line.find(' '));
      const std::string time =
          text.substr(text.find(' ') == std::string::npos ? 0 : text.find(' ') + 1);
      if (!c.stamps)
        EXPECT_EQ(text, std::to_string(column + 1)) << c.what;
      else if (stamp == "0:00:00")
        EXPECT_EQ(text, "d2") << c.what;
      else
        EXPECT_EQ(time, stamp) << c.what << ", tick at " << column;
      const int start = x - static_cast<int>(text.size()) / 2;
      EXPECT_EQ(labels.substr(static_cast<size_t>(std::max(start, 0)), text.size()), text)
          << c.what << ", tick at " << column;
    }
    DeskTop->Destroy(w);
  }
}

TEST_F(TrendPlot, TheTopRowHoldsTheFiguresAndTheLinesSkipped) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    int width;  // of the window
    std::string top;
  };
  const std::vector<std::string> run = {
      "1:00:00    10000000.001", "1:00:01    10000000.003", "citac: chyba", "", "1:00:02",
      "1:00:03    9999999.999"};
  const std::vector<Case> cases = {
      {"a run with a text line, a blank line and a stamp without a reading", run, 80,
       "min 9999999.999 max 10000000.003 prum. 10000000.0010 odch. 0.002 vyn. 2"},
      {"a narrow window cuts it", run, 60,
       "min 9999999.999 max 10000000.003 prum. 10000000.0010 odch."},
      {"one reading has no deviation",
       {"7"},
       80,
       "min 7  max 7  prumer 7.0  odchylka -  vynechano 0"},
      {"no readings at all", {"a", "", "b"}, 80, "Zadne ciselne hodnoty, vynechano radku: 2"},
  };
  for (const Case& c : cases) {
    Build(c.lines, TRect(0, 0, c.width, 25));
    const std::string top = ViewRow(0);
    EXPECT_EQ(top.substr(0, c.top.size()), c.top) << c.what;
    EXPECT_EQ(top.find_last_not_of(' ') + 1, std::min(c.top.size(), top.size())) << c.what;
    DeskTop->Destroy(w);
  }
}

TEST_F(TrendPlot, PlusAndMinusHalveAndDoubleTheSlotsAColumnCovers) {
  // 1000 readings, a spike at 370: at the start the whole run fills the width.
  Build(Numbers(Spike(1000, 370)));
  const int width = plot->PlotWidth();
  const double fit = 1000.0 / width;
  ASSERT_DOUBLE_EQ(plot->PerColumn(), fit);
  EXPECT_EQ(plot->Columns(), width) << "every column of the width";
  struct Step {
    std::string keys;
    double per;
  };
  const std::vector<Step> steps = {
      {"", fit}, {"+", 8},  {"+", 4},   {"++", 1},  {"+", 1},
      {"-", 2},  {"--", 8}, {"-", fit}, {"-", fit},
  };
  for (const Step& s : steps) {
    // The slot at the middle of the view.
    const double shown = std::min<double>(width, plot->Columns() - plot->delta.x);
    const double middle = (plot->delta.x + shown / 2) * plot->PerColumn();
    Keys(s.keys);
    ASSERT_DOUBLE_EQ(plot->PerColumn(), s.per) << "after '" << s.keys << "'";
    const int64_t columns = static_cast<int64_t>(std::ceil(1000 / s.per - 1e-9));
    EXPECT_EQ(plot->Columns(), columns);
    EXPECT_EQ(h->maxVal, std::max<int64_t>(columns - width, 0));
    EXPECT_EQ(DrawnColumns(), std::min<int64_t>(columns, width));
    // The middle stays there, within a column, unless the edge of the run holds the view.
    const double now =
        (plot->delta.x + std::min<double>(width, columns - plot->delta.x) / 2) * s.per;
    if (plot->delta.x > 0 && plot->delta.x < h->maxVal) {
      EXPECT_LE(std::abs(now - middle), 2 * std::max(s.per, 1.0)) << s.per;
    }
    // Only the spike's column reaches the top.
    const int spike = static_cast<int>(370 / s.per) - plot->delta.x;
    for (int x = 0; x < width; ++x)
      EXPECT_EQ(PlotChar(x, 0) == plot->glyphs.full, x == spike)
          << "column " << x << " at " << s.per;
  }
}

// Readings at 9:00:00 to 9:00:09 and 10:00:00 to 10:00:09: the hour between is empty columns
// with no line across them, marked on the axis, and the labels follow the time.
TEST_F(TrendPlot, AnHourGapIsABreakInTheLineAndMarkedOnTheAxis) {
  std::vector<std::string> lines;
  for (int hour : {9, 10})
    for (int s = 0; s < 10; ++s)
      lines.push_back(std::to_string(hour) + ":00:0" + std::to_string(s) + "    " +
                      std::to_string(s % 2 ? 5 : 7));
  Build(lines);
  const int width = plot->PlotWidth();
  const double per = 3610.0 / width;  // the slots from 9:00:00 to 10:00:09
  ASSERT_DOUBLE_EQ(plot->PerColumn(), per);
  ASSERT_EQ(plot->Columns(), width);
  // A slot s lies in column s / per, rounded down: the readings in slots 0 to 9 and 3600 to
  // 3609, the missing seconds in 10 to 3599.
  std::vector<bool> drawn(static_cast<size_t>(width)), gap(static_cast<size_t>(width));
  for (int slot = 0; slot < 3610; ++slot) {
    const size_t x = static_cast<size_t>(slot / per);
    (slot < 10 || slot >= 3600 ? drawn : gap)[x] = true;
  }
  const int axisRow = plot->PlotTop() + plot->PlotRows();
  const std::string axis = ViewRow(axisRow);
  int breaks = 0;
  for (int x = 0; x < width; ++x) {
    EXPECT_EQ(!LineRows(x).empty(), drawn[static_cast<size_t>(x)]) << "column " << x;
    EXPECT_EQ(static_cast<uint8_t>(axis[plot->PlotLeft() + x]) == plot->glyphs.gap,
              gap[static_cast<size_t>(x)])
        << "column " << x;
    breaks += !drawn[static_cast<size_t>(x)];
  }
  EXPECT_GT(breaks, width * 9 / 10) << "the hour takes most of the width";
  const std::string labels = ViewRow(axisRow + 1);
  EXPECT_LE(labels.find("9:00"), static_cast<size_t>(plot->PlotLeft())) << labels;
  EXPECT_NE(labels.find("9:30"), std::string::npos) << "a label half way: " << labels;
  EXPECT_NE(labels.find("10:00"), std::string::npos) << labels;
  // Zoomed in to a second a column at the start: ten columns, then the break.
  Keys("++++++++++++");
  ASSERT_DOUBLE_EQ(plot->PerColumn(), 1);
  screen->Key(kb::Home);
  RunApp();
  for (int x = 0; x < 14; ++x) EXPECT_EQ(!LineRows(x).empty(), x < 10) << "column " << x;
  EXPECT_NE(static_cast<uint8_t>(ViewRow(axisRow)[plot->PlotLeft() + 9]), plot->glyphs.gap);
  EXPECT_EQ(static_cast<uint8_t>(ViewRow(axisRow)[plot->PlotLeft() + 10]), plot->glyphs.gap);
  // Scrolled on, the marks move with the line: the break begins five columns in.
  plot->ScrollTo(5, 0);
  RunApp();
  for (int x = 0; x < 8; ++x) {
    EXPECT_EQ(!LineRows(x).empty(), x < 5) << "column " << x;
    EXPECT_EQ(static_cast<uint8_t>(ViewRow(axisRow)[plot->PlotLeft() + x]) == plot->glyphs.gap,
              x >= 5)
        << "column " << x;
  }
}

// Ten readings a second apart, a hundred days without any, ten more: + zooms in only as far
// as the columns stay within what the readings justify, not a column for every second.
TEST_F(TrendPlot, ZoomingIntoALongGapStopsShortOfAColumnASecond) {
  std::vector<std::string> lines;
  for (const char* day : {"2026-01-01", "2026-04-11"})
    for (int s = 0; s < 10; ++s)
      lines.push_back(std::string(day) + "T00:00:0" + std::to_string(s) + "Z    " +
                      std::to_string(s % 2 ? 5 : 7));
  Build(lines);
  const int64_t slots = 100 * 86400 + 10;
  ASSERT_EQ(plot->Slots(), slots);
  Keys(std::string(30, '+'));
  EXPECT_LE(plot->Columns(), plot->MostColumns());
  EXPECT_GT(plot->Columns(), plot->MostColumns() / 2) << "as far as that allows";
  EXPECT_EQ(plot->PerColumn(), 4);
  screen->Key(kb::Home);
  RunApp();
  EXPECT_EQ(DrawnColumns(), 3) << "the first ten seconds";
  Keys("-");
  EXPECT_EQ(plot->PerColumn(), 8);
}

TEST_F(TrendPlot, TheBarPansAndTheLastColumnShowsTheLastReading) {
  Build(Numbers(Ramp(300)));
  Keys("++++++++");
  ASSERT_EQ(plot->PerColumn(), 1);
  const int width = plot->PlotWidth();
  screen->Key(kb::Home);
  RunApp();
  EXPECT_EQ(plot->delta.x, 0);
  EXPECT_EQ(LineRows(0), std::vector<int>{plot->PlotRows() - 1}) << "the first reading";
  screen->Key(kb::End);
  RunApp();
  EXPECT_EQ(plot->delta.x, 300 - width);
  EXPECT_EQ(LineRows(width - 1), std::vector<int>{0}) << "the last reading";
  const std::vector<int> before = LineRows(10);
  // The cursor at the left edge: Left moves the plot under it.
  const TPoint edge = plot->MakeGlobal({plot->PlotLeft(), plot->PlotTop()});
  screen->Click(edge.x, edge.y);
  RunApp();
  ASSERT_EQ(plot->Cursor(), 0);
  screen->Key(kb::Left);
  RunApp();
  EXPECT_EQ(plot->delta.x, 300 - width - 1);
  EXPECT_EQ(plot->Cursor(), 0);
  EXPECT_EQ(LineRows(11), before) << "the line moved one column right";
  platform::InputEvent wheel;
  wheel.kind = platform::InputKind::MouseWheel;
  const TPoint at = plot->MakeGlobal({plot->size.x / 2, plot->size.y / 2});
  wheel.x = at.x, wheel.y = at.y;
  wheel.wheel = -1;
  screen->Push(wheel);
  RunApp();
  EXPECT_EQ(plot->delta.x, 300 - width - 1 - sbWheelLines) << "the wheel pans";
}

TEST_F(TrendPlot, TheZoomFollowsTheWidthOfTheWindow) {
  Build(Numbers(Ramp(1000)));
  for (int windowWidth : {50, 30, 80}) {
    TRect r(0, 0, windowWidth, 25);
    w->Locate(r);
    app->Flush();
    const int width = plot->PlotWidth();
    EXPECT_EQ(width, windowWidth - 2 - plot->PlotLeft());
    EXPECT_DOUBLE_EQ(plot->PerColumn(), 1000.0 / width) << "still the whole run";
    EXPECT_EQ(plot->Columns(), width);
    EXPECT_EQ(DrawnColumns(), plot->Columns());
    EXPECT_EQ(LineRows(static_cast<int>(plot->Columns()) - 1).front(), 0);
  }
  // Zoomed in, it keeps its zoom as the window narrows.
  Keys("++");
  const double per = plot->PerColumn();
  ASSERT_LT(per, plot->FitPerColumn());
  TRect r(0, 0, 50, 25);
  w->Locate(r);
  app->Flush();
  EXPECT_EQ(plot->PerColumn(), per);
  EXPECT_EQ(DrawnColumns(), plot->PlotWidth());
}

}  // namespace

// Enough readings that several readers take them in parts: the slots run on across the parts
// as in one, through days of stamps, a stamp that goes back and an hour's gap.
TEST_F(TrendPlot, ALongRunReadInPartsKeepsItsSlotsAndGaps) {
  const int n = 2'200'000, back = n / 3, gapAt = n * 3 / 4;
  std::vector<std::string> lines;
  lines.reserve(n);
  for (int i = 0; i < n; ++i) {
    const int t = (i == back ? i - 5 : i) + (i >= gapAt ? 3600 : 0);
    const int s = t % 86400;
    char text[32];
    std::snprintf(text, sizeof text, "%d:%02d:%02d    %d", s / 3600, s / 60 % 60, s % 60,
                  i < n / 2 ? 0 : 6);
    lines.emplace_back(text);
  }
  Build(lines);
  ASSERT_EQ(plot->Summary().count, n);
  // One slot a reading, five more after the stamp that went back, and the hour.
  EXPECT_EQ(plot->Slots(), n + 5 + 3600);
  const double per = plot->PerColumn();
  const auto columnOf = [&](int64_t slot) { return static_cast<int64_t>(slot / per); };
  EXPECT_TRUE(plot->GapColumn(columnOf(gapAt + 5 + 1800)));
  EXPECT_TRUE(plot->GapColumn(columnOf(back + 3)));
  EXPECT_FALSE(plot->GapColumn(columnOf(n / 2)));
  EXPECT_FALSE(plot->GapColumn(columnOf(n + 5 + 3599)));
  // The readings jump from 0 to 6 in the middle of a column where two parts meet: that column
  // spans the whole height, the one after it only the top row.
  const int64_t middle = columnOf(n / 2 + 5);
  ASSERT_EQ(middle, columnOf(n / 2 + 4));
  EXPECT_EQ(LineRows(static_cast<int>(middle)).size(), static_cast<size_t>(plot->PlotRows()));
  EXPECT_EQ(LineRows(static_cast<int>(middle) + 1), std::vector<int>{0});
  EXPECT_EQ(LineRows(static_cast<int>(middle) - 1), std::vector<int>{plot->PlotRows() - 1});
}

// The slots are those of citac stats: a sampler a little off its stamps' step has its readings
// in order with no phantom gap, a repeated stamp shares its slot, a leap second takes one.
TEST_F(TrendPlot, StampsThatRepeatSkipOrLeapGetTheSlotsOfTheStatistics) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    int64_t slots;
  };
  auto sampler = [](double period) {
    std::vector<std::string> lines;
    for (int i = 0; i < 2000; ++i) {
      const int t = static_cast<int>(std::floor(36000.3 + i * period));
      char text[32];
      std::snprintf(text, sizeof text, "%d:%02d:%02d    %d", t / 3600, t / 60 % 60, t % 60, i % 3);
      lines.emplace_back(text);
    }
    return lines;
  };
  const Case cases[] = {
      {"0.998 s", sampler(0.998), 2000},
      {"1.002 s", sampler(1.002), 2000},
      {"a repeat", {"10:00:00    1", "10:00:01    2", "10:00:01    1", "10:00:02    2"}, 3},
      {"a leap second", {"23:59:59    1", "23:59:60    2", "0:00:00    1", "0:00:01    2"}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Build(c.lines);
    EXPECT_EQ(plot->Slots(), c.slots);
    for (int64_t x = 0; x < plot->Columns(); ++x) EXPECT_FALSE(plot->GapColumn(x)) << x;
    EXPECT_EQ(DrawnColumns(), std::min<int64_t>(plot->Columns(), plot->PlotWidth()));
  }
}

// Readings of any size a long double holds, far beyond a double's range or below it, get a
// line where their values fall and an axis labelled in order, at any zoom and pan, in a small
// window and a large one.
TEST_F(TrendPlot, ReadingsOfAnySizeSitWhereTheirValuesFall) {
  struct Case {
    const char* what;
    std::vector<std::string> values;  // repeated in turn
    std::vector<double> heights;      // of each value: 0 at the bottom of the plot, 1 at the top
  };
  const std::vector<Case> cases = {
      {"two readings beyond a double", {"1e309", "2e309"}, {0, 1}},
      {"zeros and one reading below a double's least", {"0", "0", "1e-4900"}, {0, 0, 1}},
      {"alternating near 1e1000", {"1e1000", "1.1e1000"}, {0, 1}},
      {"a long double's whole range, its span beyond it", {"-1e4932", "1e4932", "0"}, {0, 1, 0.5}},
      {"far apart in size", {"1e-300", "1e300", "5e299"}, {0, 1, 0.5}},
      {"below a double, in three steps", {"0", "1e-4900", "5e-4901"}, {0, 1, 0.5}},
      {"a flat run beyond a double", {"1.5e309"}, {0.5}},
      {"a flat run below a double", {"1e-4900"}, {0.5}},
  };
  for (const TPoint window : {TPoint{80, 25}, TPoint{300, 100}}) {
    Start(window.x, window.y + 2);
    for (const Case& c : cases) {
      for (const size_t n : {c.values.size(), size_t{700}}) {
        std::vector<std::string> lines;
        for (size_t i = 0; i < n; ++i) lines.push_back(c.values[i % c.values.size()]);
        const std::string what = std::string(c.what) + ", " + std::to_string(n) + " readings in " +
                                 std::to_string(window.x) + " columns";
        Build(lines, TRect(0, 0, window.x, window.y));
        const int rows = plot->PlotRows(), width = plot->PlotWidth();
        EXPECT_EQ(ViewRow(0).substr(0, 4 + plot->Summary().minText.size()),
                  "min " + plot->Summary().minText)
            << what;
        // The row that the height of value k puts it in: two steps a row.
        auto rowOf = [&](size_t k) {
          return rows - 1 - std::min(static_cast<int>(c.heights[k] * 2 * rows), 2 * rows - 1) / 2;
        };
        // Reading i in column x: within a row of where its height puts it, exact at the edges.
        auto expectRow = [&](size_t i, int x) {
          const size_t k = i % c.values.size();
          const int row = rowOf(k);
          const std::vector<int> drawn = LineRows(x);
          ASSERT_FALSE(drawn.empty()) << what << ", reading " << i;
          // The column's line runs from the one before to its own reading.
          const int end = std::abs(drawn.front() - row) < std::abs(drawn.back() - row)
                              ? drawn.front()
                              : drawn.back();
          EXPECT_LE(std::abs(end - row), c.heights[k] == 0 || c.heights[k] == 1 ? 0 : 1)
              << what << ", reading " << i << " (" << lines[i] << ")";
        };
        // The labels are in order, each above the readings less than it and below the greater.
        std::vector<std::pair<int, long double>> labels;
        for (int r = 0; r < rows; ++r) {
          const std::string label = ViewRow(plot->PlotTop() + r).substr(0, plot->PlotLeft() - 1);
          const size_t start = label.find_first_not_of(' ');
          if (start == std::string::npos) continue;
          char* end = nullptr;
          const long double v = std::strtold(label.c_str() + start, &end);
          EXPECT_EQ(*end, '\0') << what << ": label " << label;
          if (!labels.empty()) {
            EXPECT_LT(v, labels.back().second) << what << ": label " << label;
          }
          labels.push_back({r, v});
        }
        EXPECT_GE(labels.size(), 2u) << what;
        for (size_t k = 0; k < c.values.size(); ++k) {
          const long double v = std::strtold(c.values[k].c_str(), nullptr);
          const int row = rowOf(k);
          for (auto [r, label] : labels) {
            if (r < row - 1) {
              EXPECT_GE(label, v) << what << ": " << c.values[k];
            }
            if (r > row + 1) {
              EXPECT_LE(label, v) << what << ": " << c.values[k];
            }
          }
        }
        // The whole run at first; at one reading a column each reading in its column, from
        // the start and from the end; back to the whole run.
        EXPECT_EQ(DrawnColumns(), std::min<int64_t>(static_cast<int64_t>(n), width)) << what;
        Keys(std::string(12, '+'));
        ASSERT_EQ(plot->PerColumn(), 1) << what;
        screen->Key(kb::Home);
        RunApp();
        for (int x = 0; x < std::min<int>(width, static_cast<int>(n)); ++x)
          expectRow(static_cast<size_t>(x), x);
        screen->Key(kb::End);
        RunApp();
        const int shown = std::min<int>(width, static_cast<int>(n));
        for (int x = 0; x < shown; ++x) expectRow(n - static_cast<size_t>(shown - x), x);
        Keys(std::string(12, '-'));
        EXPECT_EQ(plot->PerColumn(), plot->FitPerColumn()) << what;
        EXPECT_EQ(DrawnColumns(), std::min<int64_t>(static_cast<int64_t>(n), width)) << what;
        DeskTop->Destroy(w);
      }
    }
  }
}

namespace {

// Ticks at the least round step whose labels do not crowd, each label true of the column it
// stands on: the column that holds its time (its line without stamps). The date shows at
// midnight and, over midnight, on the first label.
TEST_F(TrendPlot, TimeTicksFallAtRoundTimes) {
  struct Tick {
    int64_t offset;  // seconds (or lines) from the first reading
    const char* text;
  };
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    int64_t step;  // seconds a slot
    std::vector<Tick> ticks;
  };
  const std::vector<Case> cases = {
      {"two minutes of seconds",
       Stamped(36000, 1, 120),
       1,
       {{0, "10:00:00"},
        {15, "10:00:15"},
        {30, "10:00:30"},
        {45, "10:00:45"},
        {60, "10:01:00"},
        {75, "10:01:15"},
        {90, "10:01:30"},
        {105, "10:01:45"}}},
      {"an hour and ten minutes, the last reading 11:09:59",
       Stamped(36000, 1, 4200),
       1,
       {{0, "10:00"},
        {600, "10:10"},
        {1200, "10:20"},
        {1800, "10:30"},
        {2400, "10:40"},
        {3000, "10:50"},
        {3600, "11:00"}}},
      {"two days of minutes, H:MM:SS stamps count the days",
       Stamped(0, 60, 2880),
       60,
       {{0, "d1"},
        {21600, "6:00"},
        {43200, "12:00"},
        {64800, "18:00"},
        {86400, "d2"},
        {108000, "6:00"},
        {129600, "12:00"},
        {151200, "18:00"}}},
      {"twenty minutes across midnight",
       Stamped(86400 - 600, 1, 1200),
       1,
       {{0, "d1 23:50"},
        {120, "23:52"},
        {240, "23:54"},
        {360, "23:56"},
        {480, "23:58"},
        {600, "d2"},
        {720, "0:02"},
        {840, "0:04"},
        {960, "0:06"},
        {1080, "0:08"}}},
      {"across the new year, 23:57:39 to 0:01:46",
       Stamped(86400 - 141, 1, 248, true),
       1,
       {{21, "31.12. 23:58"}, {81, "23:59"}, {141, "1.1.2027"}, {201, "0:01"}}},
      {"ten days of hours, ISO stamps give the date",
       Stamped(0, 3600, 240, true),
       3600,
       {{0, "31.12."},
        {2 * 86400, "2.1."},
        {4 * 86400, "4.1."},
        {6 * 86400, "6.1."},
        {8 * 86400, "8.1."}}},
      {"ten minutes each hour for five hours",
       Stamped(36000, 1, 5 * 3600, false, [](int i) { return i % 3600 >= 600; }),
       1,
       {{0, "10:00"},
        {1800, "10:30"},
        {3600, "11:00"},
        {5400, "11:30"},
        {7200, "12:00"},
        {9000, "12:30"},
        {10800, "13:00"},
        {12600, "13:30"},
        {14400, "14:00"}}},
      {"a thousand lines without stamps",
       Numbers(Ramp(1000)),
       1,
       {{99, "100"},
        {199, "200"},
        {299, "300"},
        {399, "400"},
        {499, "500"},
        {599, "600"},
        {699, "700"},
        {799, "800"},
        {899, "900"},
        {999, "1000"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Build(c.lines);
    const std::vector<TTrendPlot::TimeTick> ticks = plot->TimeTicks();
    ASSERT_EQ(ticks.size(), c.ticks.size());
    const std::string labels = ViewRow(plot->PlotTop() + plot->PlotRows() + 1);
    for (size_t k = 0; k < ticks.size(); ++k) {
      EXPECT_EQ(ticks[k].text, c.ticks[k].text);
      const int64_t slot = (c.ticks[k].offset + c.step - 1) / c.step;
      EXPECT_EQ(ticks[k].x, static_cast<int>(static_cast<double>(slot) / plot->PerColumn()))
          << ticks[k].text;
      EXPECT_NE(labels.find(c.ticks[k].text), std::string::npos) << labels;
    }
    DeskTop->Destroy(w);
  }
}

// Zoomed in past the summary's spans, the lines in view read again draw every column as a plot
// whose summary holds a slot a span: at each zoom, from the start, the middle and the end.
TEST_F(TrendPlot, LinesReadAgainDrawAsThePlotOfEveryReading) {
  std::vector<std::string> lines =
      Stamped(36000, 1, 6000, false, [](int i) { return i % 301 == 7 || (i > 3000 && i < 3400); });
  for (size_t i = 0; i < lines.size(); ++i)
    lines[i] = lines[i].substr(0, lines[i].find(' ')) + "    " + std::to_string(i * 37 % 101);
  auto frame = [&] {
    std::vector<std::string> rows;
    for (int y = 0; y < plot->size.y; ++y) rows.push_back(ViewRow(y));
    return rows;
  };
  std::vector<std::vector<std::string>> fine, coarse;
  for (size_t bound : {size_t{0}, size_t{300} << 10}) {
    Build(lines, TRect(0, 0, 80, 25), bound);
    if (bound) {
      EXPECT_GE(plot->Summary().SpanSlots(), 16);
    } else {
      EXPECT_EQ(plot->Summary().SpanSlots(), 1);
    }
    auto& frames = bound ? coarse : fine;
    for (int zoom = 0; zoom < 9; ++zoom) {
      Keys("+");
      for (uint16_t key : {kb::Home, kb::End}) {
        screen->Key(key);
        RunApp();
        frames.push_back(frame());
      }
      // The middle, the cursor on it.
      plot->ScrollTo(static_cast<int>(plot->Columns() / 2), 0);
      plot->SetCursor(plot->PlotWidth() / 3);
      app->Flush();
      frames.push_back(frame());
      plot->SetCursor(-1);
    }
    DeskTop->Destroy(w);
  }
  ASSERT_EQ(fine.size(), coarse.size());
  for (size_t k = 0; k < fine.size(); ++k) EXPECT_EQ(fine[k], coarse[k]) << "frame " << k;
}

// Left and Right move the cursor, a click puts it on a column; the top row tells the time and
// the reading of its column, or the least and the greatest of several; Esc takes it away.
TEST_F(TrendPlot, TheCursorTellsTheTimeAndTheReadingsOfItsColumn) {
  std::vector<std::string> lines;
  for (int i = 0; i < 300; ++i)
    lines.push_back(Clock(36000 + i) + "    " + std::to_string(i % 10) + ".5");
  Build(lines);
  const std::string figures = ViewRow(0);
  EXPECT_EQ(plot->Cursor(), -1);
  const TPoint at = plot->MakeGlobal({plot->PlotLeft() + 20, plot->PlotTop() + 3});
  screen->Click(at.x, at.y);
  RunApp();
  ASSERT_EQ(plot->Cursor(), 20);
  // At the whole run a column covers about four readings.
  const double per = plot->PerColumn();
  const int from = static_cast<int>(std::ceil(20 * per)),
            to = static_cast<int>(std::ceil(21 * per));
  int least = 10, greatest = -1;
  for (int i = from; i < to; ++i)
    least = std::min(least, i % 10), greatest = std::max(greatest, i % 10);
  EXPECT_EQ(ViewRow(0).substr(0, 64),
            std::string("cas " + Clock(36000 + from) + " az " + Clock(36000 + to - 1) + "  min " +
                        std::to_string(least) + ".5  max " + std::to_string(greatest) +
                        ".5  hodnot " + std::to_string(to - from))
                .append(64, ' ')
                .substr(0, 64));
  Keys(std::string(8, '+'));
  ASSERT_EQ(plot->PerColumn(), 1);
  screen->Key(kb::Home);
  RunApp();
  struct Step {
    uint16_t key;
    int cursor, delta;
  };
  const int width = plot->PlotWidth();
  const std::vector<Step> steps = {
      {kb::Left, 19, 0},
      {kb::Right, 20, 0},
      {kb::Right, 21, 0},
  };
  for (const Step& s : steps) {
    screen->Key(s.key);
    RunApp();
    EXPECT_EQ(plot->Cursor(), s.cursor);
    EXPECT_EQ(plot->delta.x, s.delta);
    const int i = plot->delta.x + plot->Cursor();
    const std::string row =
        "cas " + Clock(36000 + i) + "  hodnota " + std::to_string(i % 10) + ".5";
    EXPECT_EQ(ViewRow(0), row + std::string(static_cast<size_t>(plot->size.x) - row.size(), ' '))
        << "reading " << i;
  }
  // The cursor's column shows where the line leaves room, and only there.
  for (int x : {20, 21, 22}) {
    int marks = 0;
    for (int r = 0; r < plot->PlotRows(); ++r) marks += PlotChar(x, r) == plot->glyphs.vAxis;
    EXPECT_EQ(marks > plot->PlotRows() / 2, x == 21) << "column " << x;
  }
  // At the right edge the plot moves under it.
  plot->SetCursor(width - 1);
  screen->Key(kb::Right);
  RunApp();
  EXPECT_EQ(plot->Cursor(), width - 1);
  EXPECT_EQ(plot->delta.x, 1);
  screen->Key(kb::Esc);
  RunApp();
  EXPECT_EQ(plot->Cursor(), -1);
  EXPECT_EQ(ViewRow(0), figures);
  // Shown again by a key: in the middle of the plot.
  screen->Key(kb::Right);
  RunApp();
  EXPECT_EQ(plot->Cursor(), width / 2);
}

}  // namespace
