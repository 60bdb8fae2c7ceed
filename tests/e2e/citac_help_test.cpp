// Online help in a real terminal: citac runs in a directory without a help file and finds the
// one the build made beside the program.
#include <sys/stat.h>

#include <fstream>
#include <random>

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

// A help file of random bytes in the current directory, with or without the help file's
// signature, is no help file: the help-file notice says so, and the next F1 tries again.
TEST_F(CitacTest, AHelpFileOfRandomBytesShowsTheHelpFileNotice) {
  struct Case {
    const char* what;
    std::string start;  // before the random bytes
    const char* shows;
  };
  const std::vector<Case> cases = {
      {"random bytes", "", "   k souboru s napovedou !"},
      {"a signature, then random bytes", "CITAHLP\x1A", "   k souboru s napovedou !"},
  };
  Start();
  std::mt19937 random(14);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = c.start;
    for (int i = 0; i < 8192; ++i) bytes += static_cast<char>(random());
    if (c.start.empty()) bytes[0] = 'x';  // surely no signature
    std::ofstream(S().Dir() + "/helpcit.hlp", std::ios::binary | std::ios::trunc) << bytes;
    ASSERT_TRUE(S().Keys({"F1"}));
    ASSERT_TRUE(S().WaitForText(c.shows)) << S().Describe();
    ASSERT_TRUE(S().Keys({"Escape"}));
    ASSERT_TRUE(WaitForGone(c.shows)) << S().Describe();
  }
  ExpectCleanExit();
}

}  // namespace
