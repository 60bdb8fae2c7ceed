// Function keys, Alt keys and clicks under the terminal types that terminals and multiplexers
// set. citac is started with `env TERM=...` inside the pane, since tmux sets the pane's own.
#include <string>
#include <vector>

#include "citac_session.h"

namespace {

using e2e::CitacTest;
using e2e::Screen;

class TerminalType : public CitacTest {
 protected:
  void StartUnder(const std::string& term) {
    StartSim();
    ASSERT_FALSE(HasFatalFailure());
    session_ = std::make_unique<e2e::TmuxSession>(std::vector<std::string>{
        "env", "TERM=" + term, CITAC_BIN, "--com1", link_, "--com2", dir_ + "/none"});
    ASSERT_TRUE(session_->Ok()) << session_->Error();
    ASSERT_TRUE(session_->WaitForText("Alt+X Exit")) << session_->Describe();
  }
  // Esc on a file dialog, and on the notice it brings.
  void CancelDialog(std::string_view notice) {
    ASSERT_TRUE(S().Keys({"Escape"}));
    ASSERT_TRUE(S().WaitFor([&](const Screen& s) {
      return !s.Has("Vyber souboru") && s.Has(notice);
    })) << S().Describe();
    ASSERT_TRUE(S().Keys({"Escape"}));
    ASSERT_TRUE(WaitForGone(notice)) << S().Describe();
  }
  // The dialog's input line: the row under its label "Soubor", from the input's first cell.
  std::string InputLine() {
    const Screen& s = S().Last();
    int label = -1;
    for (int y = 1; y < static_cast<int>(s.rows.size()) && label < 0; ++y)
      if (e2e::ColumnOf(s, "\u2551  Soubor", y) >= 0) label = y;
    if (label < 0) return "(no input line)";
    const std::string cells = e2e::Cells(s, 12, label + 1, 40);
    return cells.substr(0, cells.find_last_not_of(' ') + 1);
  }
};

class TerminalTypeTest : public TerminalType, public ::testing::WithParamInterface<std::string> {};

TEST_P(TerminalTypeTest, FunctionKeysAltKeysAndClicksWork) {
  StartUnder(GetParam());
  ASSERT_FALSE(HasFatalFailure());
  // F10 reaches the menu bar, Down opens its first menu.
  ASSERT_TRUE(S().Keys({"F10", "Down"}));
  ASSERT_TRUE(S().WaitForText("Info")) << S().Describe();
  ASSERT_TRUE(S().Keys({"Escape"}));
  ASSERT_TRUE(WaitForGone("Info")) << S().Describe();
  ASSERT_TRUE(S().Keys({"Escape"}));
  // Alt+O opens the file dialog.
  ASSERT_TRUE(S().Keys({"M-o"}));
  ASSERT_TRUE(S().WaitForText("Vyber souboru")) << S().Describe();
  // Cancelled, it says that no file could be opened.
  CancelDialog("k souboru !");
  // A click on a menu title opens it, one on its item chooses the port.
  ChoosePort();
  ASSERT_FALSE(HasFatalFailure());
  // In the Alt+S dialog a click on the input line types nothing into it, one on the list
  // takes the focus there (the input shows the list's entry), one on the input's first cell takes
  // it back with the cursor there.
  ASSERT_TRUE(S().Keys({"M-s"}));
  ASSERT_TRUE(S().WaitForText("Vyber souboru")) << S().Describe();
  ASSERT_TRUE(S().Text("zkouska.mer"));
  ASSERT_TRUE(S().WaitForText("zkouska.mer")) << S().Describe();
  ASSERT_TRUE(Click("zkouska.mer"));
  ASSERT_TRUE(Click("../"));
  ASSERT_TRUE(S().WaitFor([&](const Screen&) { return InputLine() == "../*.mer"; }))
      << InputLine() << "\n"
      << S().Describe();
  ASSERT_TRUE(Click("../*.mer"));
  ASSERT_TRUE(S().Text("x"));
  EXPECT_TRUE(S().WaitFor([&](const Screen&) { return InputLine() == "x../*.mer"; }))
      << InputLine() << "\n"
      << S().Describe();
  CancelDialog("Neni urcen vystupni soubor !");
  ExpectCleanExit();
}

INSTANTIATE_TEST_SUITE_P(Terms, TerminalTypeTest, ::testing::ValuesIn(e2e::kTerminalTypes),
                         e2e::TermName());

// vt100's description has no F10 where terminals send it: the xterm sequence still arrives.
TEST_F(TerminalType, F10OpensTheMenuUnderVt100) {
  StartUnder("vt100");
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(S().Keys({"F10", "Down"}));
  EXPECT_TRUE(S().WaitForText("Info")) << S().Describe();
}

}  // namespace
