// Recorded files read back in numbered windows, in a real terminal.
#include <fstream>
#include <string>

#include "citac_session.h"

namespace {

using e2e::Cells;
using e2e::CitacTest;
using e2e::Screen;

constexpr int kLines = 60;

// Stamped readings as a logging run writes them.
std::string Stamped(int i) {
  char line[32];
  std::snprintf(line, sizeof line, "0:%02d:%02d    10.%03d", i / 60, i % 60, i);
  return line;
}

// The window's number on the top line of its frame, "" for none.
std::string Number(const Screen& s) {
  return Cells(s, 73, 1, 1) == "═" ? "" : Cells(s, 73, 1, 1);
}

class Viewer : public CitacTest {
 protected:
  void OpenRunFile() {
    ASSERT_TRUE(S().Keys({"M-o"}));
    ASSERT_TRUE(S().WaitForText("Vyber souboru")) << S().Describe();
    ASSERT_TRUE(S().WaitForText("run.mer")) << S().Describe();
    ASSERT_TRUE(S().Text("run.mer"));
    ASSERT_TRUE(S().Keys({"Enter"}));
  }
  // The first interior row shows line `top`, the window in front is number `number`.
  bool WaitForWindow(int top, const std::string& number) {
    return S().WaitFor(
        [&](const Screen& s) { return Cells(s, 1, 2, 17) == Stamped(top) && Number(s) == number; });
  }
};

TEST_F(Viewer, AltOOpensAFileTheKeysScrollToItsEndAndAltDigitsAndTheCloseIconWorkOnTwoWindows) {
  Start();
  {
    std::ofstream out(S().Dir() + "/run.mer", std::ios::binary);
    for (int i = 0; i < kLines; ++i) out << Stamped(i) << "\r\n";
  }
  OpenRunFile();
  ASSERT_TRUE(WaitForWindow(0, "1")) << S().Describe();
  EXPECT_TRUE(S().Last().Has(S().Dir() + "/run.mer")) << "the title";
  // 21 rows show: the last line at the bottom once scrolled to the end.
  ASSERT_TRUE(S().Keys({"PageDown"}));
  ASSERT_TRUE(WaitForWindow(20, "1")) << S().Describe();
  ASSERT_TRUE(S().Keys({"C-End"}));
  ASSERT_TRUE(WaitForWindow(kLines - 21, "1")) << S().Describe();
  EXPECT_EQ(Cells(S().Last(), 1, 22, 17), Stamped(kLines - 1));

  OpenRunFile();
  ASSERT_TRUE(WaitForWindow(0, "2")) << S().Describe();
  ASSERT_TRUE(S().Keys({"M-1"}));
  ASSERT_TRUE(WaitForWindow(kLines - 21, "1")) << S().Describe();
  ASSERT_TRUE(S().Keys({"M-2"}));
  ASSERT_TRUE(WaitForWindow(0, "2")) << S().Describe();

  // The close icon [■] at the left of the top line closes the front window.
  ASSERT_EQ(Cells(S().Last(), 2, 1, 3), "[■]") << S().Describe();
  ASSERT_TRUE(S().MousePress(3, 1) && S().MouseRelease(3, 1));
  ASSERT_TRUE(WaitForWindow(kLines - 21, "1")) << S().Describe();
  ASSERT_TRUE(S().Keys({"M-2"}));
  ASSERT_TRUE(S().Keys({"Up"}));
  ASSERT_TRUE(WaitForWindow(kLines - 22, "1")) << "window 2 is gone\n" << S().Describe();
}

}  // namespace
