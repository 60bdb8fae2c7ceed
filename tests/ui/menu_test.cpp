// The menu bar, its boxes and the status line, driven with keys and clicks on the memory
// screen: what is chosen, what arrives where, what is dimmed and how it is drawn.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/memory_screen.h"
#include "ui/controls.h"
#include "ui/dialog.h"
#include "ui/menu.h"
#include "ui/program.h"
#include "ui/status_line.h"
#include "ui_fixture.h"

namespace {

// Queues keys and mouse events on a memory screen, lets the application work through them, then
// looks at what came out. Chosen commands end in a probe view focused on the desktop, help
// contexts are noted as help is asked for, and colours and text are read back from the screen.
// What shows only while a menu is open is checked in steps given to RunApp, each of which sees the
// effect of the input queued before it. Screen positions in the checks follow from the menu tree
// and status labels built here.
constexpr uint16_t cmInfo = 110, cmFreq = 111, cmPeriod = 112, cmSelect = 121, cmChDir = 123;
constexpr uint16_t cmBeepOn = 134, cmBeepOff = 135;
constexpr uint16_t hcFreq = 3, hcPeriod = 4, hcBeep = 7, hcFile = 11, hcSave = 13, hcSelect = 15;

// Bar: " ☺ " at 1..3, " Ovladani " at 4..13, "   Soubor " at 14..23.
constexpr int kTitleSmile = 2, kTitleControl = 5, kTitleFile = 16;

// clang-format off
TMenuBar* MakeMenuBar(TRect r) {
  r.b.y = r.a.y + 1;
  // The last argument of an item or submenu is the rest of its list, so the tree is built from the
  // inside out and a new item has to wrap those after it. Tildes mark the shortcut letter. The
  // items under "Ovladani" and "  Soubor" have none, which the test of unmarked letters relies on.
  return new TMenuBar(r, NewMenu(
      NewSubMenu("~\x01~", hcNoContext, NewMenu(
          NewItem("~I~nfo", "", kb::NoKey, cmInfo, hcNoContext,
          NewLine(
          NewItem("~E~xit", "", kb::NoKey, cmQuit, hcNoContext)))),
      NewSubMenu("Ovladani", hcNoContext, NewMenu(
          NewItem("Frekvence", "F2", kb::F2, cmFreq, hcFreq,
          NewItem("Perioda", "F3", kb::F3, cmPeriod, hcPeriod,
          NewLine(
          NewSubMenu("Zvukovy signal pri chybe", hcBeep, NewMenu(
              NewItem("ANO", "", kb::NoKey, cmBeepOn, hcNoContext,
              NewItem("NE", "", kb::NoKey, cmBeepOff, hcNoContext)))))))),
      NewSubMenu("  Soubor", hcFile, NewMenu(
          NewSubMenu("Data ukladat", hcSave, NewMenu(
              NewItem("Soubor", "Alt+S", kb::AltS, cmSelect, hcSelect,
              NewItem("Zmena adresare", "Alt+A", kb::AltA, cmChDir, hcNoContext))))))))));
}

TStatusLine* MakeStatusLine(TRect r) {
  // Keeps just the bottom row of the rectangle: row 24 on a screen of 25, where the tests click
  // and read.
  r.a.y = r.b.y - 1;
  return new TStatusLine(r, NewStatusDef(0, 0xFFFF,
      NewStatusKey("~F1~ Napoveda", kb::F1, cmHelp,
      NewStatusKey("~F2~ Frekvence", kb::F2, cmFreq,
      NewStatusKey("~F10~ Menu", kb::F10, cmMenu,
      NewStatusKey("~Alt+X~ Exit", kb::AltX, cmQuit))))));
}
// clang-format on

constexpr int kMenuNormal = 64, kMenuDisabled = 65, kMenuShortcut = 66, kMenuSelected = 67,
              kMenuSelDisabled = 68;

// An application with the menu tree above and a probe focused in the desktop: every command
// that reaches the application's views arrives there, once.
class MenuTest : public UiTest {
 protected:
  MenuTest() { Fresh(); }

  // Also called for each row of a table, so that no open menu or recorded command carries over.
  // The probe must be selected, since commands go to the focused view, and it takes one cell in
  // the far corner to stay clear of the boxes and clicks.
  void Fresh() {
    Start(80, 25, platform::ScreenMode::Color, MakeMenuBar, MakeStatusLine);
    probe = new ProbeView(TRect(79, 22, 80, 23));
    DeskTop->Insert(probe);
    probe->Select();
    helpContexts.clear();
    // The context is read at the moment the help command arrives, while the menu is still open;
    // after the run it would no longer be that of the highlighted item.
    app->onEvent = [this](const TEvent& e) {
      if (e.what == evCommand && e.message.command == cmHelp)
        helpContexts.push_back(app->GetHelpCtx());
    };
  }

  // The commands in order of arrival, repeats included, so a command delivered twice fails a
  // comparison. Help is left out because helpContexts covers it.
  std::vector<uint16_t> Commands() const {
    std::vector<uint16_t> out;
    for (const ProbeView::Seen& s : probe->seen)
      if (s.what == evCommand && s.code != cmHelp) out.push_back(s.code);
    return out;
  }

  // Only queues the keys; they take effect once RunApp runs, or after the current step returns.
  void Keys(const std::vector<uint16_t>& keys) {
    for (uint16_t k : keys) screen->Key(k);
  }

  // Belongs to the latest start. A test that calls Start itself must insert a new probe and set
  // this, or Commands() would go on reading the old one.
  ProbeView* probe = nullptr;
  std::vector<uint16_t> helpContexts;
};

// ---------------------------------------------------------------------------------------------
// Keyboard

TEST_F(MenuTest, KeysThroughTheTreeChooseTheRightCommand) {
  struct Case {
    const char* what;
    std::vector<uint16_t> keys;
    std::vector<uint16_t> commands;
  };
  const uint16_t i = platform::KeyCodeForChar('i'), I = platform::KeyCodeForChar('I');
  // Where a row ends in i after closing the menu, the letter is the check: in a first box still
  // open it would choose "Info" and deliver cmInfo. In "up goes round", Down opens the box on
  // "Frekvence", Up wraps to the submenu item, Right opens it on "ANO", Down moves to "NE" and
  // Enter gives cmBeepOff.
  const std::vector<Case> cases = {
      {"down opens, enter chooses", {kb::F10, kb::Right, kb::Down, kb::Enter}, {cmFreq}},
      {"enter opens", {kb::F10, kb::Right, kb::Enter, kb::Down, kb::Enter}, {cmPeriod}},
      {"down skips the separator",
       {kb::F10, kb::Right, kb::Down, kb::Down, kb::Down, kb::Enter, kb::Enter},
       {cmBeepOn}},
      {"up goes round; right opens a submenu",
       {kb::F10, kb::Right, kb::Down, kb::Up, kb::Right, kb::Down, kb::Enter},
       {cmBeepOff}},
      {"left in a submenu closes only it",
       {kb::F10, kb::Right, kb::Down, kb::Up, kb::Right, kb::Left, kb::Up, kb::Enter},
       {cmPeriod}},
      {"right on an item opens the next title",
       {kb::F10, kb::Right, kb::Down, kb::Right, kb::Enter, kb::Down, kb::Enter},
       {cmChDir}},
      {"right in a submenu opens the next title",
       {kb::F10, kb::Right, kb::Down, kb::Up, kb::Right, kb::Right, kb::Enter, kb::Enter},
       {cmSelect}},
      {"left opens the previous title",
       {kb::F10, kb::Right, kb::Down, kb::Left, kb::Enter},
       {cmInfo}},
      {"left from the first title goes round",
       {kb::F10, kb::Left, kb::Down, kb::Enter, kb::Enter},
       {cmSelect}},
      {"esc closes one level",
       {kb::F10, kb::Down, kb::Esc, kb::Right, kb::Down, kb::Enter},
       {cmFreq}},
      {"esc twice closes the menu", {kb::F10, kb::Down, kb::Esc, kb::Esc, i}, {}},
      {"f10 closes an open menu", {kb::F10, kb::Down, kb::F10, i}, {}},
      {"marked letter, either case",
       {kb::F10, kb::Down, i, kb::F10, kb::Down, I},
       {cmInfo, cmInfo}},
      {"unmarked letters do nothing",
       {kb::F10, kb::Right, kb::Down, platform::KeyCodeForChar('f'), kb::Esc, kb::Esc},
       {}},
      {"an item's key chooses it in an open menu",
       {kb::F10, kb::Right, kb::Down, kb::AltS},
       {cmSelect}},
      {"a status key closes the menu and arrives once", {kb::F10, kb::Down, kb::F2}, {cmFreq}},
      {"hot keys with no menu open", {kb::AltA, kb::F2, kb::F3}, {cmChDir, cmFreq, cmPeriod}},
      // Ctrl+A carries 01h, the first title's marked character: no key may open it.
      {"the smiling face has no key", {0x1E01, i, platform::AltCode('i')}, {}},
  };
  for (const Case& c : cases) {
    Fresh();
    Keys(c.keys);
    RunApp();
    EXPECT_EQ(Commands(), c.commands) << c.what;
  }
}

TEST_F(MenuTest, DisabledItemsAreDimmedAndInert) {
  TView::DisableCommands({cmPeriod, cmFreq});
  // A disabled item can still be highlighted: the first Down opens the box on "Frekvence" (row 2),
  // the second moves to "Perioda" (row 3).
  Keys({kb::F10, kb::Right, kb::Down, kb::Down});
  RunApp(Steps({[&] {
    // Frekvence dimmed; Perioda, highlighted, dimmed the highlighted way.
    EXPECT_EQ(AttrAt(8, 2), App(kMenuDisabled));
    EXPECT_EQ(AttrAt(8, 3), App(kMenuSelDisabled));
    // Enter on it; round the box over both to Perioda and Enter again; then their keys.
    Keys({kb::Enter, kb::Down, kb::Down, kb::Down, kb::Enter, kb::Esc, kb::Esc, kb::F2, kb::F3});
  }}));
  EXPECT_TRUE(Commands().empty());
}

TEST_F(MenuTest, ReEnabledItemsWorkAgain) {
  TView::DisableCommands({cmFreq});
  Keys({kb::F2});
  RunApp(Steps({[&] {
    TView::EnableCommands({cmFreq});
    Keys({kb::F10, kb::Right, kb::Down, kb::Enter, kb::F2});
  }}));
  // Exactly two: one from Enter in the menu, one from F2 after enabling. A third would mean that
  // the F2 pressed while the command was disabled had got through.
  EXPECT_EQ(Commands(), (std::vector<uint16_t>{cmFreq, cmFreq}));
}

// ---------------------------------------------------------------------------------------------
// Mouse

TEST_F(MenuTest, MouseOpensChoosesAndCloses) {
  struct Click {
    int x, y;
  };
  // The rows that expect no command end with a click at column 8, row 3, where "Perioda" was. Had
  // the box stayed open, that click would deliver cmPeriod.
  struct Case {
    const char* what;
    std::vector<Click> clicks;
    std::vector<uint16_t> commands;
  };
  // The control box lies at column 4, rows 1..6: Frekvence on row 2, Perioda on row 3, the
  // submenu item on row 5; its box opens at column 36, "NE" on row 6.
  const std::vector<Case> cases = {
      {"title then item", {{kTitleControl, 0}, {8, 3}}, {cmPeriod}},
      {"another title then its item", {{kTitleFile, 0}, {kTitleSmile, 0}, {6, 2}}, {cmInfo}},
      {"submenu item, then its item", {{kTitleControl, 0}, {8, 5}, {40, 6}}, {cmBeepOff}},
      {"outside closes", {{kTitleControl, 0}, {60, 12}, {8, 3}}, {}},
      {"the open title closes", {{kTitleControl, 0}, {kTitleControl, 0}, {8, 3}}, {}},
      {"the bar beside the titles closes", {{kTitleControl, 0}, {60, 0}, {8, 3}}, {}},
      {"the frame does nothing", {{kTitleControl, 0}, {4, 3}, {8, 2}}, {cmFreq}},
      {"a status item", {{16, 24}}, {cmFreq}},
      {"a status item while a menu is open", {{kTitleControl, 0}, {16, 24}}, {cmFreq}},
  };
  for (const Case& c : cases) {
    Fresh();
    for (const Click& k : c.clicks) screen->Click(k.x, k.y);
    RunApp();
    EXPECT_EQ(Commands(), c.commands) << c.what;
  }
}

TEST_F(MenuTest, DraggingFromTheTitleChoosesOnRelease) {
  screen->MouseDown(kTitleControl, 0);
  // Row 1 is the top frame of the box. Crossing it with the button held must neither choose
  // anything nor close the menu.
  screen->MouseMove(kTitleControl, 1);
  screen->MouseMove(8, 3);
  screen->MouseUp(8, 3);
  RunApp();
  EXPECT_EQ(Commands(), std::vector<uint16_t>{cmPeriod});
}

TEST_F(MenuTest, StatusItemReleasedElsewhereOrDisabledDoesNothing) {
  // Column 16 lies within the "F2 Frekvence" label, which covers columns 13 to 26 with its blanks;
  // column 60 is past the last label.
  screen->MouseDown(16, 24);
  screen->MouseMove(60, 24);
  screen->MouseUp(60, 24);
  RunApp(Steps({[&] {
    EXPECT_EQ(AttrAt(16, 24), App(kMenuNormal));  // no longer shown pressed
    TView::DisableCommands({cmFreq});
    screen->Click(16, 24);
  }}));
  EXPECT_TRUE(Commands().empty());
}

// ---------------------------------------------------------------------------------------------
// Help contexts and modal dialogs

TEST_F(MenuTest, HelpContextFollowsTheHighlight) {
  Keys({kb::F10,   kb::F1,                                 // the first title: none
        kb::Left,  kb::F1,                                 // "  Soubor" title
        kb::Down,  kb::F1,                                 // "Data ukladat"
        kb::Enter, kb::F1,                                 // "Soubor" inside it
        kb::Down,  kb::F1,                                 // "Zmena adresare": its submenu item's
        kb::Esc,   kb::Esc,   kb::Left, kb::Down, kb::F1,  // "Frekvence"
        kb::Up,    kb::Right, kb::F1,                      // "ANO" (none): the submenu item's
        kb::Esc,   kb::Esc,   kb::Esc,  kb::F1});          // nothing open
  RunApp();
  // One entry for each of the eight F1 presses. An item without a context of its own takes that of
  // the submenu item it was opened from: "Zmena adresare" gives hcSave and "ANO" gives hcBeep.
  // Unlike F2, F1 leaves the menu open, so the walk goes on from where it was.
  EXPECT_EQ(helpContexts, (std::vector<uint16_t>{hcNoContext, hcFile, hcSave, hcSelect, hcSave,
                                                 hcFreq, hcBeep, hcNoContext}));
  EXPECT_TRUE(Commands().empty());
}

TEST_F(MenuTest, ANoticeOpenedFromAnOpenMenuShowsOnTopAndTakesItsKeys) {
  for (uint16_t key : {kb::Enter, kb::Space}) {
    Fresh();
    uint16_t result = 0;
    // Replaces the handler set by Fresh(), so it has to come after it. ExecView runs its own event
    // loop inside this call: the first step below runs while the notice is up, the second after it
    // has closed.
    app->onEvent = [&](const TEvent& e) {
      if (e.what != evCommand || e.message.command != cmHelp) return;
      // Over the control box (column 4, rows 1..6), as the help-file notice opens.
      TDialog notice(TRect(2, 0, 42, 8), "POZOR");
      // The dialog starts at column 2 of the desktop, whose first row is screen row 1, so the
      // label begins at column 7, row 3. "Perioda" occupies the same place in the menu box, so
      // that one spot tells which of the two is on top.
      notice.Insert(new TLabel(TRect(5, 2, 38, 3), "notice text", nullptr));
      notice.Insert(new TButton(TRect(15, 5, 25, 7), "Zavrit", cmYes, bfNormal));
      notice.SelectNext(false);
      result = DeskTop->ExecView(&notice);
    };
    Keys({kb::F10, kb::Right, kb::Down, kb::F1});
    // Set in the last step and checked after the run; otherwise a step that was never reached
    // would skip its checks unnoticed.
    bool back = false;
    RunApp(Steps({[&] {
                    EXPECT_EQ(Text(8, 3, 11), "notice text") << "the menu box covers it";
                    // The key must reach the button. If the menu took Enter instead, it would
                    // choose the highlighted "Frekvence" and the notice would stay open.
                    screen->Key(key);
                  },
                  [&] {
                    EXPECT_EQ(Text(7, 3, 7), "Perioda") << "the box is back";
                    back = true;
                  }}));
    EXPECT_EQ(result, cmYes) << "key " << key;
    EXPECT_TRUE(back);
  }
}

class RecordingDialog : public TDialog {
 public:
  RecordingDialog() : TDialog(TRect(10, 5, 50, 15), "Dialog") {}
  // Records before passing the event on, because the base class may clear an event once it has
  // handled it.
  void HandleEvent(TEvent& e) override {
    if (e.what == evCommand) commands.push_back(e.message.command);
    if (e.what == evKeyDown) keys.push_back(e.keyDown.keyCode);
    TDialog::HandleEvent(e);
  }
  std::vector<uint16_t> commands, keys;
};

TEST_F(MenuTest, InAModalDialogStatusKeysGoToItAndMenuKeysDoNothing) {
  RecordingDialog dialog;
  Keys({kb::F2, kb::AltS, kb::F10, kb::Esc});
  EXPECT_EQ(ExecModal(&dialog), cmCancel);
  // The status line turns F2 and F10 into commands before the dialog sees them, so they are
  // missing from its keys. Alt+S belongs to the menu bar, which is outside the modal dialog, and
  // arrives as a plain key. Esc is in both lists: first as a key, then as the cmCancel the dialog
  // makes of it.
  EXPECT_EQ(dialog.commands, (std::vector<uint16_t>{cmFreq, cmMenu, cmCancel}));
  EXPECT_EQ(dialog.keys, (std::vector<uint16_t>{kb::AltS, kb::Esc}));
  EXPECT_TRUE(Commands().empty());

  // Once it ended, the same menu key works.
  Keys({kb::AltS});
  RunApp();
  EXPECT_EQ(Commands(), std::vector<uint16_t>{cmSelect});
}

// ---------------------------------------------------------------------------------------------
// Drawing

TEST_F(MenuTest, BarBoxAndStatusLineLookRight) {
  // Disabled before the menu opens, so one screen shows "Frekvence" dimmed in both the box and the
  // status line.
  TView::DisableCommands({cmFreq});
  Keys({kb::F10, kb::Right, kb::Down});
  bool closed = false;
  RunApp(Steps({[&] {
                  EXPECT_EQ(platform::Cp437ToUtf8(Text(0, 0, 25)), "  ☺  Ovladani    Soubor  ");
                  // The highlighted title, its blanks included.
                  for (int x = 4; x < 14; ++x) EXPECT_EQ(AttrAt(x, 0), App(kMenuSelected)) << x;
                  EXPECT_EQ(AttrAt(3, 0), App(kMenuNormal));
                  EXPECT_EQ(AttrAt(14, 0), App(kMenuNormal));
                  const char* box[] = {
                      "┌──────────────────────────────┐", "│  Frekvence                F2 │",
                      "│  Perioda                  F3 │", "├──────────────────────────────┤",
                      "│  Zvukovy signal pri chybe  ► │", "└──────────────────────────────┘",
                  };
                  for (int y = 0; y < 6; ++y)
                    EXPECT_EQ(platform::Cp437ToUtf8(Text(4, 1 + y, 32)), box[y]) << y;
                  EXPECT_EQ(AttrAt(7, 2), App(kMenuSelDisabled));  // disabled, highlighted
                  EXPECT_EQ(AttrAt(7, 3), App(kMenuNormal));
                  EXPECT_EQ(AttrAt(4, 3), App(kMenuNormal));  // the frame
                  // The shadow: two columns right of the box, one row below it.
                  EXPECT_EQ(AttrAt(36, 3), 0x08);
                  EXPECT_EQ(AttrAt(10, 7), 0x08);

                  EXPECT_EQ(Row(24).substr(0, 50),
                            " F1 Napoveda  F2 Frekvence  F10 Menu  Alt+X Exit  ");
                  // Each label starts with a blank, so "F1" is at column 1 and its text at column
                  // 4. The "F2" label starts at column 13; when disabled, its key (column 15) is
                  // dimmed just like its text (column 20).
                  EXPECT_EQ(AttrAt(1, 24), App(kMenuShortcut));
                  EXPECT_EQ(AttrAt(4, 24), App(kMenuNormal));
                  EXPECT_EQ(AttrAt(15, 24), App(kMenuDisabled));
                  EXPECT_EQ(AttrAt(20, 24), App(kMenuDisabled));
                  Keys({kb::Esc, kb::Esc});
                },
                [&] {
                  // Closed: the bar plain again, the box and its shadow gone from the desktop.
                  EXPECT_EQ(AttrAt(5, 0), App(kMenuNormal));
                  // 34 cells are the 32 of the box and the two of its shadow, all showing the
                  // desktop pattern again.
                  EXPECT_EQ(Text(4, 2, 34), std::string(34, '\xB0'));
                  EXPECT_EQ(AttrAt(36, 3), App(1));
                  closed = true;
                }}));
  EXPECT_TRUE(closed);
}

TEST_F(MenuTest, SubmenuBoxOpensBesideItsItem) {
  Keys({kb::F10, kb::Right, kb::Down, kb::Up, kb::Right});
  bool seen = false;
  RunApp(Steps({[&] {
    // The control box spans columns 4..35; the submenu's first item is level with
    // "Zvukovy signal pri chybe" on row 5.
    EXPECT_EQ(Text(36, 4, 1), "\xDA");
    EXPECT_EQ(Text(37, 5, 6), "  ANO ");
    EXPECT_EQ(Text(37, 6, 6), "  NE  ");
    EXPECT_EQ(AttrAt(40, 5), App(kMenuSelected));
    EXPECT_EQ(AttrAt(8, 5), App(kMenuSelected));  // its item stays highlighted
    seen = true;
  }}));
  EXPECT_TRUE(seen);
}

TEST_F(MenuTest, StatusItemsThatDoNotFitAreHiddenButTheirKeysWork) {
  Start(40, 25, platform::ScreenMode::Color, MakeMenuBar, MakeStatusLine);
  probe = new ProbeView(TRect(39, 22, 40, 23));
  DeskTop->Insert(probe);
  probe->Select();
  bool stillRunning = false;
  RunApp(Steps({[&] {
                  // Too narrow even without blanks: the labels close up, the last is left out.
                  EXPECT_EQ(Row(24), "F1 NapovedaF2 FrekvenceF10 Menu         ");
                  screen->Click(38, 24);  // where "Alt+X Exit" would begin: nothing
                },
                [&] {
                  stillRunning = true;
                  Keys({kb::AltX});
                }}));
  EXPECT_TRUE(stillRunning);
  EXPECT_EQ(Commands(), std::vector<uint16_t>{cmQuit});
}

TEST_F(MenuTest, StatusItemsCloseUpWhenTheLineIsNarrow) {
  // With a blank on both sides the labels take 49 cells, which fits in 52. At 45 there is room for
  // the 41 cells of text and one blank before each label. At 43 just two blanks are left, and they
  // go before the last two labels.
  for (auto [width, row] :
       {std::pair{52, std::string(" F1 Napoveda  F2 Frekvence  F10 Menu  Alt+X Exit    ")},
        std::pair{45, std::string(" F1 Napoveda F2 Frekvence F10 Menu Alt+X Exit")},
        std::pair{43, std::string("F1 NapovedaF2 Frekvence F10 Menu Alt+X Exit")}}) {
    Start(width, 25, platform::ScreenMode::Color, MakeMenuBar, MakeStatusLine);
    probe = new ProbeView(TRect(width - 1, 22, width, 23));
    DeskTop->Insert(probe);
    probe->Select();
    // Before C++20 a lambda cannot capture a structured binding, so row is copied into a capture
    // of its own.
    RunApp(Steps({[&, row = row] {
      EXPECT_EQ(Row(24), row);
      Keys({kb::AltX});
    }}));
  }
}

TEST_F(MenuTest, StatusLineShowsTheDefinitionOfTheCurrentHelpContext) {
  // The definitions meet at hcSave: contexts 0 to 12 show the first, 13 and up the second. Opening
  // "  Soubor" highlights "Data ukladat", context 13, and closing the menu goes back to
  // hcNoContext and so to the first.
  Start(80, 25, platform::ScreenMode::Color, MakeMenuBar, [](TRect r) {
    r.a.y = r.b.y - 1;
    return new TStatusLine(
        r,
        NewStatusDef(0, hcSave - 1, NewStatusKey("~F1~ Napoveda", kb::F1, cmHelp),
                     NewStatusDef(hcSave, 0xFFFF,
                                  NewStatusKey("~F1~ Pomoc", kb::F1, cmHelp,
                                               NewStatusKey("~F3~ Perioda", kb::F3, cmPeriod)))));
  });
  probe = new ProbeView(TRect(79, 22, 80, 23));
  DeskTop->Insert(probe);
  probe->Select();
  screen->Click(kTitleFile, 0);  // "Data ukladat" highlighted: a context of the second one
  bool seen = false;
  auto idlePass = [] {};  // the line follows the context in idle time
  RunApp(Steps({idlePass,
                [&] {
                  EXPECT_EQ(Row(24).substr(0, 26), " F1 Pomoc  F3 Perioda     ");
                  Keys({kb::Esc, kb::Esc});
                },
                idlePass,
                [&] {
                  EXPECT_EQ(Row(24).substr(0, 26), " F1 Napoveda              ");
                  seen = true;
                }}));
  EXPECT_TRUE(seen);
}

TEST_F(MenuTest, StatusLineRedrawsWhenTheCommandSetChanges) {
  bool redrawn = false;
  RunApp(Steps({[&] {
                  // Column 17 is the first letter of "Frekvence"; column 15, checked later, is the
                  // 2 of "F2".
                  EXPECT_EQ(AttrAt(17, 24), App(kMenuNormal));
                  TView::DisableCommands({cmFreq});
                  screen->Key(platform::KeyCodeForChar('x'));  // an idle pass comes before it
                },
                [&] {
                  EXPECT_EQ(AttrAt(15, 24), App(kMenuDisabled));
                  EXPECT_EQ(AttrAt(17, 24), App(kMenuDisabled));
                  redrawn = true;
                }}));
  EXPECT_TRUE(redrawn);
}

}  // namespace
