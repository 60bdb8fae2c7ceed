// The live readouts in a real terminal against citac-sim.
#include "citac_session.h"

namespace {

using e2e::Cells;
using e2e::CitacTest;
using e2e::Screen;

constexpr const char* kTitle = "PRO UKONCENI STISKNETE LIBOVOLNOU KLAVESU";
// The value of the normal readout: column 20, row 2 of the 55 x 5 window centred at (12, 10).
constexpr int kValueX = 32, kValueY = 12;

std::string Value(const Screen& s) {
  std::string cells = Cells(s, kValueX, kValueY, 12);
  return cells.substr(0, cells.find(' '));
}

// A number with a decimal point: digits on both sides, an optional minus in front.
bool IsReading(const std::string& v) {
  auto digits = [&](size_t from) {
    size_t to = from;
    while (to < v.size() && v[to] >= '0' && v[to] <= '9') ++to;
    return to;
  };
  size_t start = !v.empty() && v[0] == '-' ? 1 : 0;
  size_t point = digits(start);
  return point > start && point < v.size() && v[point] == '.' && digits(point + 1) == v.size() &&
         v.size() > point + 1;
}

TEST_F(CitacTest, NormalReadoutShowsTheSimulatorsValueAndFollowsIt) {
  Start();
  ChoosePort();
  ASSERT_TRUE(S().Keys({"F8"}));
  ASSERT_TRUE(S().WaitFor([](const Screen& s) { return s.Has(kTitle) && IsReading(Value(s)); }))
      << S().Describe();
  std::string first = Value(S().Last());
  ASSERT_TRUE(S().WaitFor([&](const Screen& s) {
    std::string v = Value(s);
    return IsReading(v) && v != first;
  })) << "the value should follow the counter's drift from "
      << first << "\n"
      << S().Describe();
  ASSERT_TRUE(S().Keys({"Enter"}));
  EXPECT_TRUE(WaitForGone(kTitle)) << S().Describe();
}

TEST_F(CitacTest, EnlargedReadoutShowsTheDigitsAsBlockGlyphs) {
  Start();
  ChoosePort();
  ASSERT_TRUE(S().Keys({"F9"}));
  // The 69 x 12 window is centred at (5, 6); the first glyph starts at (9, 9). The frequency
  // reads 1000.05..., so it is a one: segments b and c in the glyph's column 4.
  ASSERT_TRUE(S().WaitFor([](const Screen& s) {
    return s.Has(kTitle) && s.CharAt(13, 9) == "\u2584" && s.CharAt(13, 13) == "\u2588";
  })) << S().Describe();
  const Screen& s = S().Last();
  for (int y = 10; y <= 13; ++y) EXPECT_EQ(s.CharAt(13, y), "\u2588") << y;
  for (int y = 9; y <= 13; ++y) EXPECT_EQ(Cells(s, 9, y, 4), "    ") << y;
  // The second digit is a zero: a over b..f, no g.
  EXPECT_EQ(Cells(s, 17, 9, 5), "\u2584\u2584\u2584\u2584\u2584");
  EXPECT_EQ(Cells(s, 17, 11, 5), "\u2588   \u2588");
  EXPECT_EQ(Cells(s, 17, 13, 5), "\u2588\u2584\u2584\u2584\u2588");
  ASSERT_TRUE(S().Keys({"Space"}));
  EXPECT_TRUE(WaitForGone(kTitle)) << S().Describe();
}

TEST_F(CitacTest, SilentCounterGivesTheLinkErrorNotice) {
  Start({"silent"});
  ChoosePort();
  ASSERT_TRUE(S().Keys({"F8"}));
  ASSERT_TRUE(S().WaitForText("Nastala chyba v komunikaci s")) << S().Describe();
  EXPECT_TRUE(S().Last().Has("     spravne zapojeny."));
  ASSERT_TRUE(S().Keys({"Escape"}));
  EXPECT_TRUE(S().WaitFor([](const Screen& s) { return !s.Has(kTitle) && !s.Has("Nastala"); }))
      << S().Describe();
}

TEST_F(CitacTest, AnyKeyAlsoAFunctionKeyOnlyEndsTheReadout) {
  Start();
  ChoosePort();
  for (const char* key : {"F2", "M-s", "F10"}) {
    ASSERT_TRUE(S().Keys({"F8"}));
    ASSERT_TRUE(S().WaitFor([](const Screen& s) { return IsReading(Value(s)); })) << S().Describe();
    ASSERT_TRUE(S().Keys({key}));
    ASSERT_TRUE(WaitForGone(kTitle)) << key << "\n" << S().Describe();
  }
  // Nothing of those keys reached the program: the next function key is the first selection
  // the counter sees, and no file dialog or menu is open.
  ASSERT_TRUE(S().Keys({"F3"}));
  ASSERT_TRUE(S().WaitFor([&](const Screen&) {
    std::string got = Received();
    return got.size() >= 2 && got.substr(got.size() - 2) == "S2";
  })) << Received();
  std::string got = Received();
  EXPECT_EQ(got.find('S'), got.size() - 2) << got;
  EXPECT_FALSE(S().Capture().Has("Info"));
}

}  // namespace
