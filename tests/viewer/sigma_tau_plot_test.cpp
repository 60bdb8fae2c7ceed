// The sigma-tau plot on the memory screen with readings of any size a long double holds.
#include "viewer/sigma_tau_plot.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "tests/ui/ui_fixture.h"
#include "ui/window.h"

namespace {

class SigmaTauPlot : public UiTest {
 protected:
  // A framed window of `size` cells over the lines; the plot inside it.
  void Build(const std::vector<std::string>& texts, TPoint size) {
    Start(size.x, size.y + 2);
    lines = std::make_shared<TDataLines>();
    for (const std::string& t : texts) ASSERT_TRUE(lines->Append(t));
    auto* w = new TWindow(TRect(0, 0, size.x, size.y), "Sigma", 1);
    TRect r = w->GetExtent();
    r.Grow(-1, -1);
    plot = new TSigmaTauPlot(r, nullptr, nullptr, *lines);
    w->Insert(plot);
    DeskTop->Insert(w);
    app->Flush();
  }
  // The cell at (column, row) of the plot area, −1 for none.
  char PlotChar(int x, int r) const {
    if (x < 0 || r < 0) return 0;
    const TPoint p = plot->MakeGlobal({plot->PlotLeft() + x, plot->PlotTop() + r});
    return static_cast<char>(CharAt(p.x, p.y));
  }

  std::shared_ptr<TDataLines> lines;
  TSigmaTauPlot* plot = nullptr;
};

// 300 readings repeating a few values, one slot a line: the Allan deviation at τ = 1 by hand,
// each point drawn where it falls; where the mean is 0 the top row says there is no figure.
TEST_F(SigmaTauPlot, ReadingsOfAnySizeGiveTheirFiguresOrSayWhyNot) {
  struct Case {
    const char* what;
    std::vector<std::string> values;  // repeated in turn
    double adev1;                     // at τ = 1; 0 for no figures, −1 for any
    std::string top;                  // how the top row begins
  };
  // Two values a and b in turn: every first difference of the fractional values is
  // ±(b − a) / mean, every average of two equal to the next.
  const double alternating309 = 1 / (1.5 * std::sqrt(2.0));
  const double alternating1000 = 0.1 / (1.05 * std::sqrt(2.0));
  // 0, 0, 1e-4900 in turn are −1, −1, 2 as fractions: 199 of the 299 first differences are ±3.
  const double third = std::sqrt(199 * 9 / (2.0 * 299));
  const std::vector<Case> cases = {
      {"two readings beyond a double", {"1e309", "2e309"}, alternating309, "tau0 ? (radky)"},
      {"zeros and one reading below a double's least", {"0", "0", "1e-4900"}, third, "tau0 ?"},
      {"alternating near 1e1000", {"1e1000", "1.1e1000"}, alternating1000, "tau0 ?"},
      {"a long double's whole range", {"-1e4932", "1e4932", "1e-4900"}, -1, "tau0 ?"},
      {"a mean of 0", {"-1", "1", "0"}, 0, "Prumer je 0: sigma-tau nelze urcit"},
  };
  for (const TPoint size : {TPoint{80, 25}, TPoint{300, 100}}) {
    for (const Case& c : cases) {
      std::vector<std::string> texts;
      for (size_t i = 0; i < 300; ++i) texts.push_back(c.values[i % c.values.size()]);
      const std::string what = std::string(c.what) + " in " + std::to_string(size.x) + " columns";
      Build(texts, size);
      const TPoint top = plot->MakeGlobal({0, 0});
      EXPECT_EQ(Text(top.x, top.y, static_cast<int>(c.top.size())), c.top) << what;
      const readings::StatsReport& r = plot->Report();
      if (c.adev1 == 0) {
        EXPECT_TRUE(r.points.empty()) << what;
        continue;
      }
      ASSERT_FALSE(r.points.empty()) << what;
      if (c.adev1 > 0) {
        EXPECT_NEAR(static_cast<double>(r.points[0].adev), c.adev1, 1e-12 * c.adev1) << what;
      }
      int drawn = 0;
      for (const readings::StabilityPoint& p : r.points) {
        if (!(p.adev > 0)) continue;
        const char ch = PlotChar(plot->ColumnOf(p.tau), plot->RowOf(p.adev));
        EXPECT_TRUE(ch == 'o' || ch == '*') << what << ", tau " << p.tau;
        ++drawn;
      }
      EXPECT_GT(drawn, 0) << what;
    }
  }
}

}  // namespace
