// Drawing: clipping to what a view shows, shadows, what reaches the driver, the cursor, and
// the draw buffer.
#include "ui_fixture.h"

namespace {

class Drawing : public UiTest {
 protected:
  // Bounds are desktop coordinates, and desktop row 0 is screen row 1. Columns are the same in
  // both, so only rows shift by one when a check reads the screen.
  TWindow* Window(const TRect& r, const char* title = "w") {
    auto* w = new TWindow(r, title, wnNoNumber);
    DeskTop->Insert(w);
    return w;
  }
  // Entry 1 is the desktop background's colour. The palette is looked up at each call, so the
  // result follows the mode set by the latest Start.
  uint8_t Desk() const { return StandardAppPalette(AppPalette)[1]; }
};

TEST_F(Drawing, WritesShowOnlyWhereTheViewIsVisible) {
  TWindow* back = Window(TRect(0, 0, 40, 10));  // screen rows 1-10
  Window(TRect(20, 2, 60, 12));                 // in front: screen rows 3-12, columns 20-59
  back->Insert(new ProbeView(TRect(30, 1, 50, 2), 'p'));  // wider than its window
  app->Flush();
  const std::string frontRow5 = Text(20, 5, 40);

  // The 36 characters fill columns 1 to 36 of screen row 5. Those from column 20 on lie under the
  // front window, so only the first 19 letters may appear.
  back->WriteStr(1, 4, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghij", 1);
  // The window ends at column 39, so only five of the ten digits fit. Screen row 1 is above the
  // front window, which leaves the owner's edge as the only limit tested.
  back->WriteStr(35, 0, "0123456789", 1);  // runs past the window's right edge
  const int updates = screen->UpdateCount();
  EXPECT_NE(Text(1, 5, 19), "ABCDEFGHIJKLMNOPQRS") << "nothing reaches the driver before Flush";
  app->Flush();
  EXPECT_EQ(screen->UpdateCount(), updates + 1);

  EXPECT_EQ(Text(1, 5, 19), "ABCDEFGHIJKLMNOPQRS");
  EXPECT_EQ(Text(20, 5, 40), frontRow5) << "the window in front is untouched";
  EXPECT_EQ(Text(35, 1, 10), "01234\xB0\xB0\xB0\xB0\xB0") << "cut at the window's edge";
  // The probe spans columns 30 to 49 and its owner ends at 39: ten cells of fill, then ten of
  // desktop pattern.
  EXPECT_EQ(Text(30, 2, 20), std::string(10, 'p') + std::string(10, '\xB0'))
      << "a subview is cut at its owner's edge";
}

TEST_F(Drawing, ShadowsDarkenWhatLiesBehindButKeepItsCharacters) {
  for (auto [mode, shade] : {std::pair{platform::ScreenMode::Color, 0x08},
                             std::pair{platform::ScreenMode::Monochrome, 0x07}}) {
    // The mode is set before any window is created, as both the palette and the expected shade
    // depend on it.
    Start(80, 25, mode);
    auto* behind = new TWindow(TRect(35, 0, 60, 20), "behind", wnNoNumber);
    behind->palette = wpGrayWindow;  // reverse video in monochrome, so the shade shows
    DeskTop->Insert(behind);
    TWindow* w = Window(TRect(10, 4, 40, 14));  // screen columns 10-39, rows 5-14
    app->Flush();
    // Two columns on the right from the second row, one row below from the third column.
    for (TPoint p : {TPoint{40, 6}, TPoint{41, 15}, TPoint{12, 15}, TPoint{30, 15}})
      EXPECT_EQ(AttrAt(p.x, p.y), shade) << p.x << "," << p.y;
    EXPECT_EQ(CharAt(12, 15), 176) << "the desktop's pattern stays";
    EXPECT_EQ(CharAt(40, 8), ' ') << "the window behind shows through, darkened";
    // These cells lie just outside the shadow: (40, 5) is beside the window's first row, and (42,
    // 10) is one column past the two shaded ones. Both are inside the window behind, so they keep
    // its normal colour.
    for (TPoint p : {TPoint{40, 5}, TPoint{42, 10}})
      EXPECT_EQ(AttrAt(p.x, p.y), behind->GetColor(1)) << p.x << "," << p.y;
    // The bottom shadow starts at column 12, so column 11 keeps the desktop colour.
    EXPECT_EQ(AttrAt(11, 15), Desk());

    // The window now covers columns 0 to 29 and screen rows 1 to 10. Its new shadow ends at column
    // 31 and row 11, clear of both cells checked below.
    w->MoveTo(0, 0);
    app->Flush();
    EXPECT_EQ(AttrAt(12, 15), Desk()) << "moved away, the shadow goes with it";
    EXPECT_EQ(AttrAt(40, 8), behind->GetColor(1));
  }
}

TEST_F(Drawing, HiddenViewsDrawNothingAndLeaveWhatIsUnderThem) {
  TWindow* w = Window(TRect(10, 4, 40, 14));
  w->Hide();
  app->Flush();
  EXPECT_EQ(CharAt(10, 5), 176);
  EXPECT_EQ(AttrAt(40, 6), Desk()) << "no shadow either";
  // Drawing is asked for directly, once for the whole view and once as a single write. Neither may
  // put anything on the screen while the view is hidden.
  w->DrawView();
  w->WriteStr(1, 1, "hidden", 1);
  app->Flush();
  EXPECT_EQ(Text(11, 6, 6), std::string(6, '\xB0'));
  w->Show();
  app->Flush();
  // Character 201 is the double-line top left corner of the frame.
  EXPECT_EQ(CharAt(10, 5), 201);
}

TEST_F(Drawing, LockedGroupsDrawOnceWhenUnlocked) {
  TWindow* w = Window(TRect(10, 4, 40, 14));
  app->Flush();
  DeskTop->Lock();
  w->Hide();
  // This flush shows that the hide has not even reached the buffer yet. Unlock does the drawing
  // that was held back, and the flush after it makes it visible.
  app->Flush();
  EXPECT_EQ(CharAt(10, 5), 201) << "nothing drawn while locked";
  DeskTop->Unlock();
  app->Flush();
  EXPECT_EQ(CharAt(10, 5), 176);
}

TEST_F(Drawing, OnlyChangedCellsReachTheDriver) {
  TWindow* w = Window(TRect(10, 4, 40, 14));
  // The window's own drawing is flushed first, so that the next count covers the text alone.
  app->Flush();
  w->WriteStr(2, 2, "12.345", 1);
  app->Flush();
  EXPECT_EQ(screen->ChangedCellsLastUpdate(), 6);
  w->WriteStr(2, 2, "12.345", 1);
  app->Flush();
  EXPECT_EQ(screen->ChangedCellsLastUpdate(), 0) << "the same text again changes nothing";
  w->WriteStr(2, 2, "12.346", 1);
  app->Flush();
  EXPECT_EQ(screen->ChangedCellsLastUpdate(), 1);
}

TEST_F(Drawing, TheCursorShowsAtTheFocusedViewOnlyWhereItIsVisible) {
  TWindow* w = Window(TRect(10, 4, 40, 14));
  auto* field = new ProbeView(TRect(2, 2, 20, 3));
  auto* other = new ProbeView(TRect(2, 4, 20, 5));
  w->Insert(other);
  w->Insert(field);  // inserted last: focused
  field->SetCursor(3, 0);
  app->Flush();
  EXPECT_FALSE(screen->CursorVisible()) << "the view did not ask for a cursor";

  field->ShowCursor();
  app->Flush();
  EXPECT_TRUE(screen->CursorVisible());
  // The cursor position is relative to the view, so the window's and the view's origins are added:
  // column 10 + 2 + 3 = 15, row 5 + 2 = 7 with the window's top at screen row 5.
  EXPECT_EQ(screen->CursorX(), 10 + 2 + 3);
  EXPECT_EQ(screen->CursorY(), 5 + 2);

  other->Select();
  app->Flush();
  EXPECT_FALSE(screen->CursorVisible()) << "not focused";

  field->Select();
  // The cover takes columns 12 to 29 and screen rows 5 to 8, which includes the cursor's cell at
  // (15, 7). Closing it must bring the cursor back without another call on the field.
  TWindow* cover = Window(TRect(12, 4, 30, 8));
  app->Flush();
  EXPECT_FALSE(screen->CursorVisible()) << "another window lies over it";
  cover->Close();
  app->Flush();
  EXPECT_TRUE(screen->CursorVisible());
}

TEST(DrawBuffer, MovesTextCharactersAndColoursWithinItsCells) {
  TDrawBuffer b;
  // The buffer is filled with dots first, so that a cell which was not written can be recognised.
  b.MoveChar(0, '.', 0x07, maxViewWidth);

  // The low byte 0x07 colours normal text and the high byte 0x74 the text between tildes. Of the
  // 13 characters two are tildes, so 11 cells are written, from 2 to 12.
  EXPECT_EQ(b.MoveCStr(2, "~F1~ Napoveda", 0x7407), 11);
  EXPECT_EQ(b[2].ch, 'F');
  EXPECT_EQ(b[2].attr, 0x74) << "between tildes: the high byte";
  EXPECT_EQ(b[4].ch, ' ');
  EXPECT_EQ(b[4].attr, 0x07);
  EXPECT_EQ(b[12].ch, 'a');
  EXPECT_EQ(b[13].ch, '.') << "tildes take no cell";
  EXPECT_EQ(CStrLen("~F1~ Napoveda"), 11);

  // This replaces the characters in cells 2 to 4 only.
  b.MoveChar(2, 'x', 0, 3);
  EXPECT_EQ(b[2].ch, 'x');
  EXPECT_EQ(b[2].attr, 0x74) << "attribute 0 keeps the colours";
  b.MoveStr(2, "ab", 0);
  EXPECT_EQ(b[3].ch, 'b');
  EXPECT_EQ(b[3].attr, 0x74);
  b.PutAttribute(3, 0x1E);
  b.PutChar(3, 'z');
  EXPECT_EQ(b[3].ch, 'z');
  EXPECT_EQ(b[3].attr, 0x1E);

  // Nothing is written outside the buffer.
  EXPECT_EQ(b.MoveStr(maxViewWidth - 2, "abcdef", 0x70), 2);
  // The first two characters fall before the buffer and are dropped, so cell 0 gets 'c'. The
  // result counts the four cells really written.
  EXPECT_EQ(b.MoveStr(-2, "abcdef", 0x70), 4);
  EXPECT_EQ(b[0].ch, 'c');
  // Ten cells are asked for but only the last one exists. The two PutChar calls then aim one past
  // the end and one before the start, and both must be ignored.
  b.MoveChar(maxViewWidth - 1, '#', 0x70, 10);
  b.PutChar(maxViewWidth, '!');
  b.PutChar(-1, '!');
  EXPECT_EQ(b[maxViewWidth - 1].ch, '#');
}

}  // namespace
