// Online help in a real terminal: citac runs in a directory without a help file and finds the
// one the build made beside the program.
#include <sys/stat.h>

#include "citac_session.h"

namespace {

using e2e::CitacTest;
using e2e::ColumnOf;
using e2e::Screen;

// The help window is centred: its frame's top edge on row 3, its text from row 4.
bool HelpWindowShows(const Screen& s, std::string_view text) {
  return ColumnOf(s, " Help ", 3) >= 0 && s.Find(text) >= 4;
}

TEST_F(CitacTest, F1ShowsTheOverviewAndInAMenuTheHighlightedItemsTopic) {
  Start();
  struct stat st;
  ASSERT_NE(stat((S().Dir() + "/helpcit.hlp").c_str(), &st), 0) << "the directory holds none";

  ASSERT_TRUE(S().Keys({"F1"}));
  ASSERT_TRUE(S().WaitFor([](const Screen& s) {
    return HelpWindowShows(s, "CITAC - OVLADANI UNIVERZALNIHO CITACE");
  })) << S().Describe();
  ASSERT_TRUE(S().Keys({"Escape"}));
  ASSERT_TRUE(WaitForGone(" Help ")) << S().Describe();

  // "Frekvence" is the first item of "Ovladani": highlighted when the box opens.
  ASSERT_TRUE(S().Keys({"F10", "Right", "Right", "Down"}));
  ASSERT_TRUE(S().WaitForText("Delka impulsu")) << S().Describe();
  ASSERT_TRUE(S().Keys({"F1"}));
  ASSERT_TRUE(S().WaitFor([](const Screen& s) { return HelpWindowShows(s, "FREKVENCE (F2)"); }))
      << S().Describe();
  ASSERT_TRUE(S().Keys({"Escape"}));
  ASSERT_TRUE(WaitForGone("FREKVENCE (F2)")) << S().Describe();
  // The menu is still open where it was.
  EXPECT_TRUE(S().Last().Has("Delka impulsu")) << S().Describe();
}

}  // namespace
