// A terminal that changes size: the application takes the new size and lays itself out again.
#include "ui/controls.h"
#include "ui/dialog.h"
#include "ui/menu.h"
#include "ui/status_line.h"
#include "ui_fixture.h"

namespace {

class Resize : public UiTest {
 protected:
  Resize() {
    Start(
        80, 25, platform::ScreenMode::Color,
        [](TRect r) {
          r.b.y = r.a.y + 1;
          return new TMenuBar(r, NewMenu(NewItem("~M~enu", "", kb::NoKey, 200, hcNoContext)));
        },
        [](TRect r) {
          r.a.y = r.b.y - 1;
          return new TStatusLine(
              r, NewStatusDef(0, 0xFFFF, NewStatusKey("~Alt+X~ Konec", kb::AltX, cmQuit)));
        });
    window = new TWindow(TRect(10, 4, 50, 14), "w", 1);
    DeskTop->Insert(window);
    dialog = new TDialog(TRect(0, 0, 20, 6), "d");
    DeskTop->Insert(dialog);
  }
  // Every cell of the screen was drawn for the new size: no row is left blank.
  void ExpectFullyDrawn() {
    for (int y = 0; y < screen->Rows(); ++y)
      EXPECT_NE(Row(y), std::string(screen->Columns(), ' ')) << "row " << y;
  }

  TWindow* window;
  TDialog* dialog;
};

TEST_F(Resize, MenuBarStatusLineAndDesktopKeepTheirPlacesAtTheNewSize) {
  struct Case {
    int cols, rows;
    TRect window;
  };
  // Windows scale with the desktop, from where they were placed; dialogs stay where they are.
  for (const Case& c : {Case{100, 30, TRect(13, 5, 63, 17)}, Case{60, 20, TRect(8, 3, 38, 11)},
                        Case{200, 30, TRect(25, 5, 125, 17)}}) {
    screen->Resize(c.cols, c.rows);
    RunApp();
    EXPECT_EQ(app->GetBounds(), TRect(0, 0, c.cols, c.rows));
    EXPECT_EQ(MenuBar->GetBounds(), TRect(0, 0, c.cols, 1));
    EXPECT_EQ(StatusLine->GetBounds(), TRect(0, c.rows - 1, c.cols, c.rows));
    EXPECT_EQ(DeskTop->GetBounds(), TRect(0, 1, c.cols, c.rows - 1));
    EXPECT_EQ(DeskTop->background->GetBounds(), DeskTop->GetExtent());
    EXPECT_EQ(window->GetBounds(), c.window) << c.cols << "x" << c.rows;
    EXPECT_EQ(dialog->GetBounds(), TRect(0, 0, 20, 6));
    EXPECT_NE(Row(c.rows - 1).find("Alt+X Konec"), std::string::npos);
    EXPECT_EQ(AttrAt(c.cols - 1, 0), AttrAt(0, 0)) << "the menu bar spans the width";
    EXPECT_EQ(AttrAt(c.cols - 1, c.rows - 1), AttrAt(0, c.rows - 1)) << "so does the status line";
    EXPECT_EQ(CharAt(c.cols - 1, c.rows - 2), 176) << "the desktop reaches the new corner";
    ExpectFullyDrawn();
  }
}

TEST_F(Resize, ASizeReadByPollInputWaitsForTheNextEventFetch) {
  app->Flush();
  screen->Resize(100, 30);
  platform::InputEvent in;
  ASSERT_TRUE(app->PollInput(in));
  EXPECT_EQ(in.kind, platform::InputKind::Resize);
  window->WriteStr(2, 2, "12.345", 1);  // a loop writing into its window meanwhile
  app->Flush();
  EXPECT_EQ(app->size, (TPoint{80, 25})) << "not laid out again yet";
  EXPECT_EQ(Text(12, 7, 6), "12.345") << "what fits is shown at the new size";
  EXPECT_EQ(Row(29), std::string(100, ' '));

  RunApp();
  EXPECT_EQ(app->size, (TPoint{100, 30}));
  ExpectFullyDrawn();
}

// A terminal made too small for them cuts the dialog and its parts; grown again, each takes
// its own size back, also through several sizes in between.
TEST_F(Resize, DialogsAndWindowsCutToFitTakeTheirSizeBackWhenTheScreenGrows) {
  auto* wide = new TDialog(TRect(10, 2, 70, 14), "wide");
  auto* button = new TButton(TRect(40, 8, 56, 10), "Tlacitko", cmOK, bfNormal);
  wide->Insert(button);
  DeskTop->Insert(wide);
  RunApp();
  const TRect wideAt = wide->GetBounds(), buttonAt = button->GetBounds(),
              windowAt = window->GetBounds(), dialogAt = dialog->GetBounds();
  struct Size {
    int cols, rows;
  };
  const std::vector<std::vector<Size>> ways = {
      {{20, 6}, {80, 25}}, {{40, 12}, {20, 5}, {60, 18}, {80, 25}}, {{80, 8}, {80, 25}}};
  for (const auto& way : ways) {
    for (const Size& s : way) {
      screen->Resize(s.cols, s.rows);
      RunApp();
    }
    EXPECT_EQ(wide->GetBounds(), wideAt) << way.size();
    EXPECT_EQ(button->GetBounds(), buttonAt) << way.size();
    EXPECT_EQ(window->GetBounds(), windowAt) << way.size();
    EXPECT_EQ(dialog->GetBounds(), dialogAt) << way.size();
  }
  EXPECT_NE(Row(11).find("Tlacitko"), std::string::npos) << "the button shows whole again";
}

}  // namespace
