// The program's first screen, menus, notices and end, in a real terminal.
#include <unistd.h>

#include <functional>

#include "citac_session.h"

namespace {

using e2e::Cells;
using e2e::CitacTest;
using e2e::ColumnOf;
using e2e::Screen;

TEST_F(CitacTest, FirstScreenShowsTheMenusAndTheStatusLineWithPortKeysDimmed) {
  Start();
  // The last argument asks for a styled capture. A plain capture fills no styles, so StyleAt would
  // give the default for all cells and the dimming checks below could not tell F2 from F1.
  ASSERT_TRUE(
      S().WaitFor([](const Screen& s) { return s.Has("Alt+X Exit"); }, e2e::kDefaultWait, true));
  const Screen& s = S().Last();
  int at = -1;
  // Each title must stand further right than the one before it, which checks the order without
  // fixing exact columns. The start value -1 lets the first title sit at column 0.
  for (const char* title :
       {"\u263A", "Volba portu", "Ovladani", "  Data na obrazovku", "  Soubor"}) {
    int x = ColumnOf(s, title, 0);
    EXPECT_GT(x, at) << title << "\n" << s.Dump();
    at = x;
  }
  at = -1;
  for (const char* item : {"F1 Napoveda", "F2 Frekvence", "F3 Perioda", "F4 Delka Impulsu",
                           "F5 Strida", "F10 Menu", "Alt+X Exit"}) {
    int x = ColumnOf(s, item, 24);
    EXPECT_GT(x, at) << item << "\n" << s.Dump();
    at = x;
  }
  // Styles are compared with that of F1 instead of with fixed colours. No port is chosen yet, so
  // F2 to F5 must differ from it while F10 and Alt+X match it.
  auto style = [&](const char* text) { return s.StyleAt(ColumnOf(s, text, 24), 24); };
  for (const char* dimmed : {"F2", "F3", "F4", "F5"})
    EXPECT_NE(style(dimmed), style("F1")) << dimmed;
  EXPECT_EQ(style("F10"), style("F1"));
  EXPECT_EQ(style("Alt+X"), style("F1"));
}

TEST_F(CitacTest, F10AndTheArrowsReachEveryMenu) {
  Start();
  ASSERT_TRUE(S().Keys({"F10"}));
  ASSERT_TRUE(S().Keys({"Down"}));
  // The order is that of the bar: entry i is the menu reached after i presses of Right. One Down
  // opens the first box, and Right then moves on with the box open.
  const std::vector<std::vector<std::string>> menus = {
      {"Info", "Exit"},
      {"COM 1", "COM 2"},
      {"Frekvence", "Perioda", "Delka impulsu", "Strida", "Uziv. vstup 1", "Uziv. vstup 6",
       "Alt+F7", "Zvukovy signal pri chybe"},
      {"Normalni velikost", "F8", "Zvetsena velikost", "F9"},
      {"Data ukladat", "Data cist"},
  };
  for (size_t i = 0; i < menus.size(); ++i) {
    // The first menu is already open here; a Right before its check would skip Info and Exit.
    if (i > 0) {
      ASSERT_TRUE(S().Keys({"Right"}));
    }
    // All items of a menu must appear in one and the same capture, so a half-drawn box just leads
    // to another poll.
    ASSERT_TRUE(S().WaitFor([&](const Screen& s) {
      for (const std::string& item : menus[i]) {
        if (!s.Has(item)) return false;
      }
      return true;
    })) << "menu "
        << i << "\n"
        << S().Describe();
  }
  // Esc closes the box; the bar stays active, so the arrows go on from "  Soubor".
  ASSERT_TRUE(S().Keys({"Escape"}));
  ASSERT_TRUE(WaitForGone("Data ukladat")) << S().Describe();
  // Two steps left of the fifth menu is the third, menus[2], and Down opens its box.
  ASSERT_TRUE(S().Keys({"Left", "Left", "Down"}));
  // In the control menu the measuring functions are dimmed, the beep submenu is not.
  ASSERT_TRUE(S().WaitFor([](const Screen& s) { return s.Has("Zvukovy signal pri chybe"); },
                          e2e::kDefaultWait, true));
  const Screen& s = S().Last();
  // Find returns the topmost matching row. "Perioda" also stands in the status line on row 24, so
  // the open box above it is what gets found.
  int row = s.Find("Perioda"), beep = s.Find("Zvukovy");
  EXPECT_NE(s.StyleAt(ColumnOf(s, "Perioda", row), row),
            s.StyleAt(ColumnOf(s, "Zvukovy", beep), beep));
  ASSERT_TRUE(S().Keys({"Escape"}));
  ASSERT_TRUE(WaitForGone("Zvukovy")) << S().Describe();
}

TEST_F(CitacTest, Com1ThenF2AndAltF7SelectTheirFunctions) {
  Start();
  ChoosePort();
  EXPECT_EQ(Received(), "") << "choosing the port sends nothing";
  ASSERT_TRUE(S().Keys({"F2"}));
  EXPECT_TRUE(WaitForReceived("S1")) << Received();
  ASSERT_TRUE(S().Keys({"M-F7"}));
  // The expected text spells both commands in order: S1 from F2, then SA from Alt+F7.
  EXPECT_TRUE(WaitForReceived("S1SA")) << Received();
}

TEST_F(CitacTest, AboutNoticeAfterSwitchingTheBeepOn) {
  Start();
  ASSERT_TRUE(Click("Ovladani", 0));
  ASSERT_TRUE(S().WaitForText("Zvukovy signal pri chybe")) << S().Describe();
  ASSERT_TRUE(Click("Zvukovy signal pri chybe"));
  ASSERT_TRUE(S().WaitForText("ANO")) << S().Describe();
  ASSERT_TRUE(Click("ANO"));
  // The submenu must be gone before the next menu is opened, or its leftovers could cover what is
  // clicked next.
  ASSERT_TRUE(WaitForGone("ANO")) << S().Describe();

  Choose("\u263A", "Info");
  ASSERT_TRUE(S().WaitForText("Informace o programu")) << S().Describe();
  const Screen& s = S().Last();
  // The notice window covers the screen's columns 20 to 59 and rows 5 to 14.
  EXPECT_EQ(s.Find("Informace o programu"), 5) << s.Dump();
  EXPECT_EQ(Cells(s, 26, 7, 26), "  Komunikacni software pro");
  EXPECT_EQ(Cells(s, 26, 8, 23), "     UNIVERZALNI CITAC ");
  EXPECT_EQ(Cells(s, 25, 9, 33), std::string(33, ' '));
  EXPECT_EQ(Cells(s, 26, 10, 27), "(c) 2026 vyvojovy tym citac");
  // The label may start anywhere from column 35 to 44; its exact place in the button is not fixed.
  int button = ColumnOf(s, "Zavrit", 12);
  EXPECT_TRUE(button >= 35 && button < 45) << s.Dump();
  ASSERT_TRUE(S().Keys({"Enter"}));
  EXPECT_TRUE(WaitForGone("Informace o programu")) << S().Describe();
}

TEST_F(CitacTest, EnterSpaceAndEscEachCloseANotice) {
  Start();
  // Each key closes the notice it is tried on, so each round opens a fresh one.
  for (const char* key : {"Enter", "Space", "Escape"}) {
    Choose("\u263A", "Info");
    ASSERT_TRUE(S().WaitForText("Informace o programu")) << S().Describe();
    ASSERT_TRUE(S().Keys({key}));
    EXPECT_TRUE(WaitForGone("Informace o programu")) << key << "\n" << S().Describe();
  }
}

TEST_F(CitacTest, StartLoggingWithAPortButNoFileShowsTheNoOutputNotice) {
  Start();
  ChoosePort();
  ASSERT_TRUE(S().Keys({"M-m"}));
  ASSERT_TRUE(S().WaitForText("Neni urcen vystupni soubor !")) << S().Describe();
  ASSERT_TRUE(S().Keys({"Escape"}));
  EXPECT_TRUE(WaitForGone("Neni urcen")) << S().Describe();
}

TEST_F(CitacTest, AltXEndsTheProgramWithCodeZero) {
  Start();
  ASSERT_TRUE(S().Keys({"M-x"}));
  e2e::PaneState state;
  // WaitForExit also returns true for a dead pane whose exit status never became known, so the
  // status and signal are checked separately.
  ASSERT_TRUE(S().WaitForExit(state)) << S().Describe();
  EXPECT_EQ(state.status, 0);
  EXPECT_EQ(state.signal, 0);
}

TEST_F(CitacTest, ExitInTheFirstMenuEndsTheProgramWithCodeZero) {
  Start();
  Choose("\u263A", "Exit");
  e2e::PaneState state;
  ASSERT_TRUE(S().WaitForExit(state)) << S().Describe();
  EXPECT_EQ(state.status, 0);
  EXPECT_EQ(state.signal, 0);
}

}  // namespace

namespace {

// The switch shows its state in the menu, and every notice still opens whichever way it is set.
// (Where the tone sounds depends on the machine, a tone device or the terminal's bell; the
// beep's order and length are checked without a terminal.)
TEST_F(CitacTest, TheErrorBeepSwitchShowsItsStateAndNoticesOpenEitherWay) {
  Start();
  // COM 2 has no device: a readout there ends with the link-error notice at once.
  Choose("Volba portu", "COM 2");
  // Waiting for F2 to be enabled makes sure the port choice has taken effect before the first
  // notice is asked for.
  ASSERT_TRUE(S().WaitFor(StatusF2Enabled, e2e::kDefaultWait, true)) << S().Describe();
  struct Notice {
    std::function<void()> open;
    const char* text;
  };
  // An ASSERT inside one of these lambdas leaves just that lambda. showEach then goes on and fails
  // at its own wait for the text.
  const std::vector<Notice> notices = {
      {[&] { Choose("\u263A", "Info"); }, "Informace o programu"},
      {[&] { ASSERT_TRUE(S().Keys({"M-m"})); }, "Neni urcen vystupni soubor !"},
      {[&] { ASSERT_TRUE(S().Keys({"F8"})); }, e2e::kLinkError},
  };
  auto showEach = [&] {
    for (const Notice& n : notices) {
      SCOPED_TRACE(n.text);
      n.open();
      ASSERT_TRUE(S().WaitForText(n.text)) << S().Describe();
      ASSERT_TRUE(S().Keys({"Escape"}));
      // The F8 case also puts up a readout window, so both it and the notice must be gone before
      // the next one is opened.
      ASSERT_TRUE(S().WaitFor([&](const Screen& s) {
        return !s.Has(n.text) && !s.Has(e2e::kReadoutTitle);
      })) << S().Describe();
    }
  };
  // Opens the beep submenu, checks which item is dimmed, and chooses `item`.
  auto choose = [&](const char* item, bool onDimmed) {
    ASSERT_TRUE(Click("Ovladani", 0));
    ASSERT_TRUE(S().WaitForText("Zvukovy signal pri chybe")) << S().Describe();
    ASSERT_TRUE(Click("Zvukovy signal pri chybe"));
    ASSERT_TRUE(S().WaitFor([](const Screen& s) { return s.Has("ANO"); }, e2e::kDefaultWait, true));
    const Screen& s = S().Last();
    // NE is expected on the row right below ANO, and the check that follows confirms it by
    // comparing columns. Perioda is likewise taken from the row below Frekvence; with a port
    // chosen it serves as the enabled item.
    const int ano = s.Find("ANO"), ne = ano + 1, enabled = s.Find("Frekvence");
    ASSERT_EQ(ColumnOf(s, "NE", ne), ColumnOf(s, "ANO", ano)) << s.Dump();
    // The first item is highlighted, so only the second compares with an enabled item.
    const bool neDimmed = s.StyleAt(ColumnOf(s, "NE", ne), ne) !=
                          s.StyleAt(ColumnOf(s, "Perioda", enabled + 1), enabled + 1);
    // onDimmed says whether ANO should be dimmed, and NE must be the opposite. With the beep off,
    // choose("ANO", false) expects NE dimmed and ANO free to pick.
    EXPECT_EQ(neDimmed, !onDimmed) << s.Dump();
    ASSERT_TRUE(Click(item));
    ASSERT_TRUE(WaitForGone("Zvukovy")) << S().Describe();
  };

  // The notices are shown with the beep as it starts, then on, then off. Each choose call first
  // checks the state left by the one before, so the last call is what proves that NE took effect.
  showEach();
  choose("ANO", false);
  showEach();
  choose("NE", true);
  showEach();
  choose("ANO", false);
}

}  // namespace
