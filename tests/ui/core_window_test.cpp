// Windows: their frames, and moving, resizing, zooming and closing them with the mouse.
#include "ui_fixture.h"

namespace {

// Desktop (10, 4)-(40, 14): screen columns 10-39, rows 5-14.
const TRect kBounds(10, 4, 40, 14);
// Inclusive screen cells of the window. The desktop begins under the one-row menu bar, so its row
// 4 is screen row 5, and the exclusive edges 40 and 14 give column 39 and row 13 + 1 = 14.
constexpr int kLeft = 10, kTop = 5, kRight = 39, kBottom = 14;

class Windows : public UiTest {
 protected:
  // The flush puts the window on the screen before a test reads cells. Closing the window destroys
  // it and leaves w dangling, so a test that does so must watch it through a TViewRef.
  Windows() {
    w = new TWindow(kBounds, "Okno", 3);
    DeskTop->Insert(w);
    app->Flush();
  }
  const TPalette& App() const { return StandardAppPalette(AppPalette); }
  // Runs the scripted mouse actions through the event loop.
  void Pump() { RunApp(); }

  TWindow* w;
};

// Checks one window in three states, reading the frame cell by cell. The 30 columns add up as 5
// for the corner and close icon, 7 of line, 6 of title, 5 of line, then the number, a line cell, 3
// of zoom icon, a line cell and the corner. The title starts at (30 - 6) / 2 = 12.
TEST_F(Windows, FrameShowsStateTitleNumberAndIcons) {
  // Title centred, number before the zoom icon, close icon at columns 2 to 4.
  EXPECT_EQ(Text(kLeft, kTop, 30), "\xC9\xCD[\xFE]" + std::string(7, '\xCD') + " Okno " +
                                       std::string(5, '\xCD') + "3\xCD[\x18]\xCD\xBB");
  EXPECT_EQ(CharAt(kLeft, kBottom), 200);
  EXPECT_EQ(Text(kRight - 1, kBottom, 2), "\xC4\xD9") << "the resize corner";
  EXPECT_EQ(CharAt(kLeft, kTop + 1), 186);
  EXPECT_EQ(AttrAt(kLeft, kTop), App()[9]) << "active frame";
  EXPECT_EQ(AttrAt(kLeft + 3, kTop), App()[10]) << "icon";
  EXPECT_EQ(AttrAt(kLeft + 13, kTop), App()[9]) << "title";
  EXPECT_EQ(AttrAt(kLeft + 5, kTop + 3), App()[9]) << "the interior takes the frame's colour";

  // Behind another window: passive, single lines, no icons.
  DeskTop->Insert(new TWindow(TRect(50, 10, 70, 20), "other", 4));
  app->Flush();
  EXPECT_EQ(Text(kLeft, kTop, 6), "\xDA\xC4\xC4\xC4\xC4\xC4");
  // The number keeps its column, 33 on the screen, when the zoom icon after it gives way to plain
  // line.
  EXPECT_EQ(Text(kRight - 6, kTop, 7), "3\xC4\xC4\xC4\xC4\xC4\xBF");
  EXPECT_EQ(Text(kRight - 1, kBottom, 2), "\xC4\xD9");
  EXPECT_EQ(AttrAt(kLeft, kTop), App()[8]) << "passive frame";

  // A window with no frame icons and no number: title only.
  w->flags = 0;
  w->number = wnNoNumber;
  // Selecting makes w the active window again, so the double-line frame is expected. With no icons
  // or number the title still starts at column 12, with 11 line cells on each side.
  w->Select();
  app->Flush();
  EXPECT_EQ(Text(kLeft, kTop, 30),
            std::string("\xC9").append(11, '\xCD') + " Okno " + std::string(11, '\xCD') + "\xBB");
  EXPECT_EQ(Text(kRight - 1, kBottom, 2), "\xCD\xBC");
}

TEST_F(Windows, DraggingTheTitleMovesTheWindowButNotAboveTheDesktop) {
  screen->MouseDown(20, kTop);
  screen->MouseMove(22, kTop + 2);
  screen->MouseMove(25, kTop + 3);
  screen->MouseUp(25, kTop + 3);
  Pump();
  // The mouse went from (20, 5) to (25, 8), so both corners move by (5, 3) and the size stays 30
  // by 10.
  EXPECT_EQ(w->GetBounds(), TRect(15, 7, 45, 17));
  EXPECT_EQ(CharAt(kLeft, kTop), 176) << "the desktop shows where the window was";
  EXPECT_EQ(CharAt(15, 8), 201);
  EXPECT_FALSE(w->GetState(sfDragging));

  screen->MouseDown(25, 8);
  screen->MouseMove(25, 0);  // onto the menu row
  screen->MouseUp(25, 0);
  Pump();
  // Eight rows up from row 7 would give -1; the origin is held at 0, which keeps the title bar
  // below the menu row.
  EXPECT_EQ(w->origin, (TPoint{15, 0}));
}

TEST_F(Windows, DraggingTheLowerRightCornerResizesDownToTheMinimum) {
  screen->MouseDown(kRight, kBottom);
  screen->MouseMove(kRight + 5, kBottom + 2);
  screen->MouseUp(kRight + 5, kBottom + 2);
  Pump();
  // Only the lower right corner follows the mouse, by (5, 2). It is then drawn at screen column
  // 44, row 16, where the next drag has to grab it.
  EXPECT_EQ(w->GetBounds(), TRect(10, 4, 45, 16));
  EXPECT_EQ(Text(44 - 1, 16, 2), "\xC4\xD9") << "the corner followed";

  screen->MouseDown(44, 16);
  screen->MouseMove(kLeft + 2, kTop + 1);
  screen->MouseUp(kLeft + 2, kTop + 1);
  Pump();
  // The mouse asks for 3 columns by 2 rows, from (10, 5) to (12, 6), but the size stops at 16 by 6
  // and the origin does not give way.
  EXPECT_EQ(w->size, (TPoint{16, 6}));
  EXPECT_EQ(w->origin, (TPoint{10, 4}));
}

TEST_F(Windows, ZoomByDoubleClickOnTheTitleAndBackByTheIcon) {
  screen->MouseDown(20, kTop);
  screen->MouseUp(20, kTop);
  // The last argument marks this press as the second of a double click; the ordinary click before
  // it must not zoom or move the window by itself.
  screen->MouseDown(20, kTop, 1, true);
  screen->MouseUp(20, kTop);
  Pump();
  EXPECT_EQ(w->GetBounds(), DeskTop->GetExtent());
  EXPECT_EQ(Text(75, 1, 3), "[\x12]") << "the icon now offers to restore";

  // Zoomed to 80 columns, the window has its icon at columns 75 to 77 of screen row 1, and this
  // hits the middle cell.
  screen->Click(76, 1);
  Pump();
  EXPECT_EQ(w->GetBounds(), kBounds);
  EXPECT_EQ(CharAt(0, 1), 176);
}

TEST_F(Windows, TheCloseIconClosesOnlyWhenReleasedOverIt) {
  // The reference turns false when the window is destroyed, which the raw pointer w cannot show.
  const TViewRef window(w);
  screen->MouseDown(kLeft + 3, kTop);
  screen->MouseMove(kLeft + 8, kTop);
  screen->MouseUp(kLeft + 8, kTop);
  Pump();
  ASSERT_TRUE(window) << "released elsewhere";

  screen->Click(kLeft + 3, kTop);
  Pump();
  EXPECT_FALSE(window);
  // IndexOf counts from 1, so the last view being number 1 means that it is the only one.
  EXPECT_EQ(DeskTop->IndexOf(DeskTop->Last()), 1) << "only the background is left";
  EXPECT_EQ(CharAt(20, 8), 176);
  EXPECT_FALSE(TView::CommandEnabled(cmClose)) << "no window takes it any more";
}

TEST_F(Windows, CloseCommandsActOnTheirWindowAndAskItFirst) {
  auto* other = new TWindow(TRect(50, 10, 70, 20), "other", 4);
  DeskTop->Insert(other);
  const TViewRef otherRef(other);
  // Two conditions are tested at once: other has the focus but is not the window named, and w is
  // named but does not have the focus. Neither may close.
  Message(app.get(), evCommand, cmClose, w);  // names a window that does not have the focus
  EXPECT_TRUE(TViewRef(other).Alive());
  EXPECT_TRUE(TViewRef(w).Alive()) << "only the focused window hears commands";

  class Stubborn : public TWindow {
   public:
    using TWindow::TWindow;
    // Closing asks Valid(cmClose) first, and false vetoes it; other commands are still accepted.
    bool Valid(uint16_t command) override { return command != cmClose; }
  };
  auto* stubborn = new Stubborn(TRect(0, 0, 20, 8), "s", 5);
  DeskTop->Insert(stubborn);
  Message(app.get(), evCommand, cmClose, nullptr);
  EXPECT_TRUE(TViewRef(stubborn).Alive()) << "it refused";

  Message(app.get(), evCommand, cmClose, other);
  EXPECT_TRUE(TViewRef(other).Alive()) << "other is not the focused window";
  other->Select();
  // A null target means whichever window has the focus, so other must be selected first to get
  // past the stubborn one.
  Message(app.get(), evCommand, cmClose, nullptr);
  EXPECT_FALSE(otherRef);
}

TEST_F(Windows, AClickOnAWindowBehindOnlyBringsItForward) {
  auto* front = new TWindow(TRect(20, 0, 50, 8), "front", 4);  // covers w's right part
  DeskTop->Insert(front);
  // The front window covers columns 20 to 49, so column 13 hits w. The click is used up by the
  // activation; if it were also passed on, it would close w.
  screen->Click(kLeft + 3, kTop);  // where w's close icon would be, if w were active
  Pump();
  EXPECT_TRUE(TViewRef(w).Alive());
  EXPECT_EQ(DeskTop->First(), w);
  EXPECT_TRUE(w->GetState(sfActive));
}

TEST_F(Windows, AKeyWhileTheButtonSeemsHeldEndsTheDragAndStillArrives) {
  auto* field = new ProbeView(TRect(2, 2, 10, 3));
  w->Insert(field);
  screen->MouseDown(20, kTop);
  screen->MouseMove(25, kTop + 2);
  // No MouseUp is scripted, so the key itself has to end the drag loop. It must then be handed on
  // rather than swallowed, which the probe's count of 1 shows.
  screen->Type("x");  // the release report was lost
  Pump();
  EXPECT_EQ(w->origin, (TPoint{15, 6})) << "the window stays where the mouse was last seen";
  EXPECT_FALSE(w->GetState(sfDragging));
  EXPECT_EQ(field->Count(evKeyDown, platform::KeyCodeForChar('x')), 1);
}

TEST_F(Windows, TileAndCascadeArrangeTheTileableWindows) {
  std::vector<TWindow*> all = {w};
  for (int n = 4; n <= 5; ++n) {
    all.push_back(new TWindow(TRect(0, 0, 20, 8), "t", n));
    DeskTop->Insert(all.back());
  }
  // Tile and Cascade arrange windows that carry this option, so it has to be set before either
  // call.
  for (TWindow* x : all) x->options |= ofTileable;
  const TRect area = DeskTop->GetExtent();

  DeskTop->Tile(area);
  for (size_t i = 0; i < all.size(); ++i) {
    TRect b = all[i]->GetBounds(), inside = b;
    inside.Intersect(area);
    // A rectangle equals its intersection with the area only if it lies wholly inside it.
    EXPECT_EQ(inside, b) << "within the desktop";
    for (size_t j = i + 1; j < all.size(); ++j) {
      TRect both = b;
      both.Intersect(all[j]->GetBounds());
      EXPECT_TRUE(both.Empty()) << i << " and " << j << " overlap";
    }
  }

  DeskTop->Cascade(area);
  // Front to back: the front window is the furthest down and right; all reach the corner.
  std::vector<TPoint> origins;
  DeskTop->ForEach([&](TView* v) {
    if (v == DeskTop->background) return;
    origins.push_back(v->origin);
    EXPECT_EQ(v->GetBounds().b, area.b);
  });
  // The window inserted last is in front and therefore first in the list; w, inserted first, lies
  // at the back at (0, 0).
  EXPECT_EQ(origins, (std::vector<TPoint>{{2, 2}, {1, 1}, {0, 0}}));
}

}  // namespace
