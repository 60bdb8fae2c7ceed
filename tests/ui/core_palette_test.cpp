// Colour lookups through the palette chain, and the standard application palettes.
#include <set>

#include "ui_fixture.h"

namespace {

using platform::ScreenMode;

class Palettes : public UiTest {
 protected:
  // A probe in a window of the given kind on the desktop.
  ProbeView* ProbeIn(TWindow* w) {
    // The window goes into the desktop first, because a colour is resolved through the chain of
    // owners up to the application. Without an owner the chain would stop at the window.
    DeskTop->Insert(w);
    auto* p = new ProbeView(TRect(1, 1, 3, 2));
    w->Insert(p);
    return p;
  }
  TWindow* Window(uint8_t palette) {
    auto* w = new TWindow(TRect(0, 0, 20, 8), "w", wnNoNumber);
    // The palette kind is chosen before insertion, so the window never shows in another colour
    // scheme.
    w->palette = palette;
    return w;
  }
  // The current palette is fetched at each call, so it stays right after Start has changed the
  // mode.
  const TPalette& App() const { return StandardAppPalette(AppPalette); }
};

TEST_F(Palettes, ColoursMapThroughEveryOwnerToTheirApplicationEntry) {
  ProbeView* inDialog = ProbeIn(new TDialog(TRect(0, 0, 30, 10), "d"));
  ProbeView* inBlue = ProbeIn(Window(wpBlueWindow));
  ProbeView* inCyan = ProbeIn(Window(wpCyanWindow));
  ProbeView* inGray = ProbeIn(Window(wpGrayWindow));
  // The colour is an index into the view's own range, and the application entry is where it must
  // end up after mapping.
  struct Case {
    const char* where;
    TView* view;
    uint8_t color;
    size_t appEntry;
  };
  // Each kind of window shifts the index by a fixed amount. In a dialog colour 1 gives 32 and 6
  // gives 37, in a blue window 1 gives 8 and 6 gives 13, and cyan and grey windows start at 16 and
  // 24.
  const Case cases[] = {
      {"dialog frame passive", inDialog, 1, 32},
      {"dialog static text", inDialog, 6, 37},
      {"dialog button normal", inDialog, 10, 41},
      {"dialog last entry", inDialog, 32, 63},
      {"blue window frame", inBlue, 1, 8},
      {"blue scroller text", inBlue, 6, 13},
      {"cyan window frame", inCyan, 1, 16},
      {"grey window frame", inGray, 1, 24},
      {"desktop background", DeskTop->background, 1, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.view->GetColor(c.color), App()[c.appEntry]) << c.where;
  // The cases above compare with the palette itself, so they would also pass with a wrong table.
  // This check fixes one real attribute.
  EXPECT_EQ(inBlue->GetColor(6), 0x1E) << "yellow on blue";
  // Both bytes map, each on its own.
  EXPECT_EQ(inDialog->GetColor(0x0601), App()[37] << 8 | App()[32]);
}

TEST_F(Palettes, FixedEntriesHoldInEveryKind) {
  struct Case {
    ScreenMode mode;
    uint8_t entry2, entry3, grayWindow1;
  };
  for (const Case& c :
       {Case{ScreenMode::Color, 0x70, 0x78, 0x70}, Case{ScreenMode::BlackWhite, 0x70, 0x78, 0x70},
        Case{ScreenMode::Monochrome, 0x07, 0x07, 0x70}}) {
    // The application is started in each mode in turn, and the windows are created afterwards so
    // that they resolve through the new palette.
    Start(80, 25, c.mode);
    EXPECT_EQ(AppPalette, static_cast<int>(c.mode));
    EXPECT_EQ(app->GetColor(2), c.entry2);
    EXPECT_EQ(app->GetColor(3), c.entry3);
    EXPECT_EQ(ProbeIn(Window(wpGrayWindow))->GetColor(1), c.grayWindow1);
  }
}

TEST_F(Palettes, ZeroAndOutOfRangeGiveTheErrorAttribute) {
  ProbeView* inDialog = ProbeIn(new TDialog(TRect(0, 0, 30, 10), "d"));
  ProbeView* inWindow = ProbeIn(Window(wpBlueWindow));
  EXPECT_EQ(inDialog->GetColor(0), 0xCF);
  // Colour 32 is the last valid one in a dialog, as the mapping test shows, so 33 is the first
  // that fails.
  EXPECT_EQ(inDialog->GetColor(33), 0xCF) << "a dialog has 32 colours";
  EXPECT_EQ(inWindow->GetColor(9), 0xCF) << "a window has 8";
  EXPECT_EQ(app->GetColor(128), 0xCF) << "the standard palette ends at 127";
  // The high byte 0x21 is 33, one past the dialog's range, and becomes 0xCF. The low byte 1 still
  // maps to entry 32.
  EXPECT_EQ(inDialog->GetColor(0x2101), 0xCF00 | App()[32]) << "only the bad byte fails";
}

TEST_F(Palettes, EachKindUsesOnlyItsOwnAttributes) {
  // The returned check keeps its own copy of the set, since the parameter is gone by the time it
  // is called.
  auto anyOf = [](std::set<uint8_t> allowed) {
    return [allowed](uint8_t a) { return allowed.count(a) != 0; };
  };
  // Black-and-white: black, greys and white only; monochrome: normal, bright, reverse, underline.
  auto blackWhite = [](uint8_t a) {
    // Background and foreground are tested separately, each as one half of the attribute. 0x70
    // passes with 7 and 0, while 0x1E fails on its background 1.
    auto ok = [](int n) { return n == 0x0 || n == 0x7 || n == 0x8 || n == 0xF; };
    return ok(a >> 4) && ok(a & 0xF);
  };
  auto monochrome = anyOf({0x07, 0x0F, 0x70, 0x01});
  // Entries are numbered from 1, as index 0 stands for an error and not for a colour.
  for (size_t i = 1; i <= 127; ++i) {
    EXPECT_TRUE(blackWhite(StandardAppPalette(apBlackWhite)[i])) << i;
    EXPECT_TRUE(monochrome(StandardAppPalette(apMonochrome)[i])) << i;
    for (int kind : {apColor, apBlackWhite, apMonochrome})
      EXPECT_NE(StandardAppPalette(kind)[i], 0) << "entry " << i << " would show as an error";
  }
  const TPalette& color = StandardAppPalette(apColor);
  EXPECT_EQ(color.Size(), 127u);
  // The shift leaves only the background half of the attribute: 0x1E gives 1. The foreground is
  // left free here.
  EXPECT_EQ(color[1] >> 4, 0x1) << "blue desktop";
  EXPECT_EQ(color[8] >> 4, 0x1) << "blue window";
  EXPECT_EQ(color[32] >> 4, 0x7) << "grey dialog";
  EXPECT_EQ(color[64] >> 4, 0x3) << "cyan menus";
}

}  // namespace
