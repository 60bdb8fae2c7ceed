// Scroll bars and scrollers in a window: limits and offsets, keys, the mouse on the bars, the
// wheel, and how both follow the window when it changes size.
#include <string>
#include <vector>

#include "ui/scroller.h"
#include "ui_fixture.h"

namespace {

// Paints each row with the area coordinates of its first cell: "x,y".
class AreaView : public TScroller {
 public:
  using TScroller::TScroller;
  void Draw() override {
    ++draws;
    for (int r = 0; r < size.y; ++r) {
      std::string s = std::to_string(delta.x) + "," + std::to_string(delta.y + r);
      s.resize(static_cast<size_t>(size.x), ' ');
      WriteStr(0, r, s, 1);
    }
  }
  int draws = 0;
};

// Window at (10, 2)-(50, 14) of the desktop: screen columns 10-49, rows 3-14; the area view
// inside the frame is 38 x 10, on an area of 100 x 50 cells.
const TRect kBounds(10, 2, 50, 14);
constexpr TPoint kLimit = {100, 50};

class Scrolling : public UiTest {
 protected:
  void Build(uint16_t hOptions = sbHorizontal | sbHandleKeyboard,
             uint16_t vOptions = sbVertical | sbHandleKeyboard, bool withH = true) {
    w = new TWindow(kBounds, "Plocha", 1);
    h = withH ? w->StandardScrollBar(hOptions) : nullptr;
    v = w->StandardScrollBar(vOptions);
    TRect r = w->GetExtent();
    r.Grow(-1, -1);
    view = new AreaView(r, h, v);
    view->growMode = gfGrowHiX | gfGrowHiY;
    view->SetLimit(kLimit.x, kLimit.y);
    w->Insert(view);
    DeskTop->Insert(w);
    app->Flush();
  }
  // Screen position of a cell of the window.
  TPoint InWindow(int x, int y) const { return w->MakeGlobal({x, y}); }
  TPoint InBar(const TScrollBar* bar, int along) const {
    return bar->MakeGlobal(bar->Vertical() ? TPoint{0, along} : TPoint{along, 0});
  }
  void Wheel(TPoint at, int notches) {
    platform::InputEvent e;
    e.kind = platform::InputKind::MouseWheel;
    e.x = at.x, e.y = at.y;
    e.wheel = notches;
    screen->Push(e);
  }
  void Resize(int width, int height) {
    TRect r(w->origin.x, w->origin.y, w->origin.x + width, w->origin.y + height);
    w->Locate(r);
    app->Flush();
  }
  std::string BarText(const TScrollBar* bar) const {
    const TPoint a = InBar(bar, 0);
    std::string s;
    for (int i = 0; i < bar->Length(); ++i)
      s += static_cast<char>(bar->Vertical() ? CharAt(a.x, a.y + i) : CharAt(a.x + i, a.y));
    return s;
  }

  TWindow* w = nullptr;
  TScrollBar* h = nullptr;
  TScrollBar* v = nullptr;
  AreaView* view = nullptr;
};

TEST_F(Scrolling, BarsLieOnTheFrameAndTheOffsetStopsAtLimitMinusSize) {
  Build();
  EXPECT_EQ(h->GetBounds(), TRect(2, 11, 38, 12));
  EXPECT_EQ(v->GetBounds(), TRect(39, 1, 40, 11));
  // Largest offset: 100 - 38 and 50 - 10; a page is the view size less one.
  EXPECT_EQ(h->maxVal, 62);
  EXPECT_EQ(v->maxVal, 40);
  EXPECT_EQ(h->pgStep, 37);
  EXPECT_EQ(v->pgStep, 9);
  view->ScrollTo(500, -3);
  EXPECT_EQ(view->delta, (TPoint{62, 0}));
  view->ScrollTo(7, 1000);
  EXPECT_EQ(view->delta, (TPoint{7, 40}));
  app->Flush();
  EXPECT_EQ(Text(11, 4, 4), "7,40");
  EXPECT_EQ(Text(11, 13, 4), "7,49") << "the last row of the area on the last row of the view";

  // A smaller area: the offset comes back within it; an area smaller than the view: 0.
  view->SetLimit(20, 45);
  EXPECT_EQ(view->delta, (TPoint{0, 35}));
  view->SetLimit(10, 5);
  EXPECT_EQ(view->delta, (TPoint{0, 0}));
  EXPECT_EQ(v->maxVal, 0);
}

TEST_F(Scrolling, OffsetsAndLimitsFollowTheWindowWhenItChangesSize) {
  struct Case {
    int width, height;   // new window size
    TPoint view, delta;  // interior size; the offset, scrolled to the end (62, 40) before
  };
  const std::vector<Case> cases = {
      {60, 20, {58, 18}, {42, 32}},
      {30, 8, {28, 6}, {62, 40}},  // smaller: the offset stays, more is left to scroll
      {40, 12, {38, 10}, {62, 40}},
      {70, 21, {68, 19}, {32, 31}},
  };
  for (const Case& c : cases) {
    Build();
    view->ScrollTo(1000, 1000);
    Resize(c.width, c.height);
    EXPECT_EQ(view->size, c.view) << c.width << "x" << c.height;
    EXPECT_EQ(view->delta, c.delta) << c.width << "x" << c.height;
    EXPECT_EQ(h->maxVal, kLimit.x - c.view.x);
    EXPECT_EQ(v->maxVal, kLimit.y - c.view.y);
    EXPECT_EQ(v->pgStep, c.view.y - 1);
    // The bars follow the frame's edges, clear of the corners.
    EXPECT_EQ(h->GetBounds(), TRect(2, c.height - 1, c.width - 2, c.height));
    EXPECT_EQ(v->GetBounds(), TRect(c.width - 1, 1, c.width, c.height - 1));
    const TPoint up = InWindow(c.width - 1, 1), down = InWindow(c.width - 1, c.height - 2);
    EXPECT_EQ(CharAt(up.x, up.y), 30);
    EXPECT_EQ(CharAt(down.x, down.y), 31);
    const TPoint first = InWindow(1, 1);
    EXPECT_EQ(Text(first.x, first.y, 5),
              std::to_string(c.delta.x) + "," + std::to_string(c.delta.y));
    DeskTop->Destroy(w);
  }
  // Grown past the whole area, nothing is left to scroll.
  Start(140, 70);
  Build();
  view->ScrollTo(30, 30);
  Resize(120, 60);
  EXPECT_EQ(view->delta, (TPoint{0, 0}));
  EXPECT_EQ(h->maxVal, 0);
  EXPECT_EQ(v->maxVal, 0);
}

TEST_F(Scrolling, CursorPageAndEndKeysMoveTheOffsetWithinItsRange) {
  struct Case {
    const char* what;
    std::vector<uint16_t> keys;
    TPoint delta;  // from (10, 20)
  };
  const std::vector<Case> cases = {
      {"down", {kb::Down}, {10, 21}},
      {"up twice", {kb::Up, kb::Up}, {10, 18}},
      {"page down", {kb::PgDn}, {10, 29}},
      {"page up thrice stops at the top", {kb::PgUp, kb::PgUp, kb::PgUp}, {10, 0}},
      {"ctrl+page down", {kb::CtrlPgDn}, {10, 40}},
      {"ctrl+page up", {kb::CtrlPgUp}, {10, 0}},
      {"ctrl+end, then down stays", {kb::CtrlEnd, kb::Down}, {10, 40}},
      {"ctrl+home", {kb::CtrlHome}, {10, 0}},
      {"right", {kb::Right}, {11, 20}},
      {"left", {kb::Left}, {9, 20}},
      {"ctrl+right pages", {kb::CtrlRight}, {47, 20}},
      {"ctrl+left pages to the edge", {kb::CtrlLeft}, {0, 20}},
      {"end: the horizontal bar takes it", {kb::End}, {62, 20}},
      {"home", {kb::Home}, {0, 20}},
  };
  for (const Case& c : cases) {
    Build();
    view->ScrollTo(10, 20);
    for (uint16_t k : c.keys) screen->Key(k);
    RunApp();
    EXPECT_EQ(view->delta, c.delta) << c.what;
    DeskTop->Destroy(w);
  }
}

TEST_F(Scrolling, BarsWithoutKeyboardHandlingLeaveTheKeysAlone) {
  // Only a vertical bar: Home and End are its own.
  Build(sbHorizontal, sbVertical | sbHandleKeyboard, false);
  view->ScrollTo(0, 20);
  screen->Keys({kb::End});
  RunApp();
  EXPECT_EQ(view->delta.y, 40);
  screen->Keys({kb::Home});
  RunApp();
  EXPECT_EQ(view->delta.y, 0);
  DeskTop->Destroy(w);

  Build(sbHorizontal, sbVertical);
  view->ScrollTo(5, 5);
  screen->Keys({kb::Down, kb::Right, kb::End, kb::PgDn});
  RunApp();
  EXPECT_EQ(view->delta, (TPoint{5, 5}));
}

TEST_F(Scrolling, ArrowsPageAreasAndTheThumbRespondToTheMouse) {
  struct Case {
    const char* what;
    bool vertical;
    int pressAt, releaseAt;  // cells along the bar; the thumb is dragged when pressed on it
    TPoint delta;            // from (10, 20)
  };
  // The vertical track is cells 1-8 with the thumb at 1 + round(20 * 7 / 40) = 5; the horizontal
  // track cells 1-34 with the thumb at 1 + round(10 * 33 / 62) = 6.
  const std::vector<Case> cases = {
      {"up arrow", true, 0, 0, {10, 19}},
      {"down arrow", true, 9, 9, {10, 21}},
      {"page area above the thumb", true, 2, 2, {10, 11}},
      {"page area below the thumb", true, 7, 7, {10, 29}},
      {"released off the arrow still stepped once", true, 0, 5, {10, 19}},
      {"thumb dragged to the bottom", true, 5, 8, {10, 40}},
      {"thumb dragged past the end", true, 5, 12, {10, 40}},
      {"thumb dragged to the top", true, 5, 1, {10, 0}},
      {"thumb dragged to the middle", true, 5, 4, {10, 17}},
      {"thumb pressed and let go in place", true, 5, 5, {10, 20}},
      {"left arrow", false, 0, 0, {9, 20}},
      {"right arrow", false, 35, 35, {11, 20}},
      {"page area right of the thumb", false, 20, 20, {47, 20}},
      {"page area left of the thumb", false, 2, 2, {0, 20}},
      {"horizontal thumb to the end", false, 6, 34, {62, 20}},
  };
  for (const Case& c : cases) {
    Build();
    view->ScrollTo(10, 20);
    TScrollBar* bar = c.vertical ? v : h;
    const TPoint down = InBar(bar, c.pressAt), up = InBar(bar, c.releaseAt);
    screen->MouseDown(down.x, down.y);
    if (c.releaseAt != c.pressAt) screen->MouseMove(up.x, up.y);
    screen->MouseUp(up.x, up.y);
    RunApp();
    EXPECT_EQ(view->delta, c.delta) << c.what;
    DeskTop->Destroy(w);
  }
}

TEST_F(Scrolling, HeldArrowAndPageAreaRepeatUntilReleasedOrReached) {
  Build();
  int autos = 0;
  app->onEvent = [&](const TEvent& e) { autos += e.what == evMouseAuto; };
  const TPoint arrow = InBar(v, 9);
  int dry = 0;
  screen->MouseDown(arrow.x, arrow.y);
  RunApp([&] {
    if (++dry == 4) screen->MouseUp(arrow.x, arrow.y);
    return dry <= 4;
  });
  EXPECT_GT(autos, 1);
  EXPECT_EQ(view->delta.y, 1 + autos) << "one step at the press, one per repeat";

  // Held on the page area below the thumb: it pages until the thumb stands under the mouse.
  view->ScrollTo(0, 0);
  const TPoint page = InBar(v, 7);
  dry = 0;
  screen->MouseDown(page.x, page.y);
  RunApp([&] {
    if (++dry == 20) screen->MouseUp(page.x, page.y);
    return dry <= 20;
  });
  EXPECT_EQ(v->ThumbPos(), 7);
  EXPECT_EQ(view->delta.y, 36) << "four pages of nine";
}

TEST_F(Scrolling, WheelScrollsThreeLinesANotchOverTheViewOrItsBar) {
  Build();
  view->ScrollTo(0, 20);
  Wheel(InWindow(5, 5), 1);
  RunApp();
  EXPECT_EQ(view->delta.y, 23);
  Wheel(InBar(v, 3), -2);
  RunApp();
  EXPECT_EQ(view->delta.y, 17);
  Wheel(InBar(h, 3), 1);
  RunApp();
  EXPECT_EQ(view->delta, (TPoint{3, 17})) << "over the horizontal bar it scrolls sideways";
  Wheel(InWindow(5, 5), 50);
  RunApp();
  EXPECT_EQ(view->delta.y, 40);
}

TEST_F(Scrolling, BarsDrawArrowsTrackAndThumbAndHideWithTheWindowInTheBackground) {
  Build();
  view->ScrollTo(62, 40);
  app->Flush();
  EXPECT_EQ(BarText(v), "\x1E\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xFE\x1F");
  EXPECT_EQ(BarText(h), "\x11" + std::string(33, '\xB1') + "\xFE\x10");
  const TPoint top = InBar(v, 0), thumb = InBar(v, 8), track = InBar(v, 4);
  // The blue window's scroll bar entries.
  EXPECT_EQ(AttrAt(top.x, top.y), App(12));
  EXPECT_EQ(AttrAt(thumb.x, thumb.y), App(12));
  EXPECT_EQ(AttrAt(track.x, track.y), App(11));
  const int drawsBefore = view->draws;
  view->ScrollTo(0, 0);
  app->Flush();
  EXPECT_EQ(BarText(v), "\x1E\xFE\xB1\xB1\xB1\xB1\xB1\xB1\xB1\x1F");
  EXPECT_EQ(view->draws, drawsBefore + 1) << "both offsets changed, one redraw";
  EXPECT_EQ(Text(11, 4, 4), "0,0 ");

  // Another window in front: this one's bars give way to its plain frame, and come back.
  auto* other = new TWindow(TRect(60, 15, 75, 21), "Jine", 2);
  DeskTop->Insert(other);
  app->Flush();
  EXPECT_FALSE(v->GetState(sfVisible));
  EXPECT_EQ(CharAt(top.x, top.y), 179);
  EXPECT_EQ(CharAt(InBar(h, 3).x, InBar(h, 3).y), 196);
  w->Select();
  app->Flush();
  EXPECT_EQ(CharAt(top.x, top.y), 30);
  EXPECT_EQ(CharAt(InBar(h, 0).x, InBar(h, 0).y), 17);
}

TEST_F(Scrolling, ScrollerWithoutBarsKeepsItsOffsetInRange) {
  AreaView alone(TRect(0, 0, 10, 5), nullptr, nullptr);
  alone.SetLimit(30, 8);
  alone.ScrollTo(25, 9);
  EXPECT_EQ(alone.delta, (TPoint{20, 3}));
  alone.SetLimit(12, 2);
  EXPECT_EQ(alone.delta, (TPoint{2, 0}));
  alone.ScrollTo(-4, 1);
  EXPECT_EQ(alone.delta, (TPoint{0, 0}));
}

TEST_F(Scrolling, SetParamsKeepsTheValueInRangeAndTellsTheOwnerOnlyOfChanges) {
  auto* win = new TWindow(TRect(0, 0, 30, 10), "p", 0);
  auto* bar = win->StandardScrollBar(sbVertical);
  auto* probe = new ProbeView(TRect(1, 1, 5, 5));
  win->Insert(probe);
  DeskTop->Insert(win);
  struct Case {
    int value, min, max;
    int expected;
    bool told;
  };
  const std::vector<Case> cases = {
      {5, 0, 10, 5, true},  {5, 0, 10, 5, false}, {15, 0, 10, 10, true},
      {-3, 0, 10, 0, true}, {4, 6, 2, 6, true},   {6, 6, 9, 6, false},
  };
  for (const Case& c : cases) {
    const int before = probe->Count(evBroadcast, cmScrollBarChanged);
    bar->SetParams(c.value, c.min, c.max, 3, 1);
    EXPECT_EQ(bar->value, c.expected);
    EXPECT_GE(bar->maxVal, bar->minVal);
    EXPECT_EQ(probe->Count(evBroadcast, cmScrollBarChanged) - before, c.told ? 1 : 0)
        << c.value << " in " << c.min << ".." << c.max;
  }
}

}  // namespace
